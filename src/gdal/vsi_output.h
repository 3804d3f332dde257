// Where the driver writes: local files through kxatokxb's own exclusive
// create and write-back stream, GDAL's virtual paths (/vsimem/ and the like)
// through GDAL's file API.
#pragma once

#include <memory>
#include <string>

#include "platform/files.h"

namespace kx::gdal {

// Creates name, never replacing anything that stands there. False when it
// exists or cannot be created, with a CE_Failure saying why and nothing
// left behind.
bool create_output(const std::string& name, std::unique_ptr<OutputStream>& stream);

// Whether a kxb map (or the empty file a map without points is) stands at name.
bool holds_kxb_map(const std::string& name);

}  // namespace kx::gdal
