// The fuzz check of the GDAL driver, apart from harness.h so that the other
// targets build without GDAL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kx::fuzz {

// The KXB driver's Open and a full read of arbitrary bytes through /vsimem/:
// opened exactly when the file checker finds no problem, every feature
// readable in turn and by its FID, a spatial filter giving a subset.
std::string check_kxb_driver(const std::uint8_t* data, std::size_t size);

inline constexpr const char* kDriverTarget = "kxb_driver";  // its corpus directory

}  // namespace kx::fuzz
