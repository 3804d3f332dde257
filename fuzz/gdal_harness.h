// The fuzz check of the GDAL driver, apart from harness.h so that the other
// targets build without GDAL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kx::fuzz {

// The KXB driver's Open and a full read of arbitrary bytes through /vsimem/:
// opened exactly when the file checker finds no problem (an empty file is a
// map without layers), every feature readable in turn and by its FID, a
// spatial filter giving a subset.
std::string check_kxb_driver(const std::uint8_t* data, std::size_t size);

inline constexpr const char* kDriverTarget = "kxb_driver";  // its corpus directory

// The driver's write side on arbitrary features: layers in several CRSs and
// geometries of every OGR type (parsed from WKB and WKT in the input, or
// lines of chosen coordinates). Each feature is written whole or refused
// whole, as CreateFeature's code says: nothing of a refused one and every
// line of a written one is in the file, which passes the file checker. The
// first byte picks the dataset's options; then each byte is an operation (a
// new layer, a feature in one of the layers).
std::string check_features(const std::uint8_t* data, std::size_t size);

inline constexpr const char* kFeaturesTarget = "features";

}  // namespace kx::fuzz
