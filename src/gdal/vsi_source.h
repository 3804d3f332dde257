// The bytes of a kxb file through GDAL's virtual file API, so that the
// driver reads /vsimem/, /vsizip/, /vsigzip/ and the rest as it reads plain
// files. Small reads are served from one bounded window.
#pragma once

#include <cpl_vsi.h>

#include <cstdint>

#include "mapfile/kxb_reader.h"

namespace kx::gdal {

class VsiSource final : public mapfile::WindowedSource {
  public:
    // Takes ownership of fp (closed by the destructor).
    explicit VsiSource(VSILFILE* fp, std::size_t window = 256 * 1024);
    ~VsiSource() override;
    VsiSource(const VsiSource&) = delete;
    VsiSource& operator=(const VsiSource&) = delete;

  private:
    std::int64_t read_direct(std::int64_t offset, std::uint8_t* out, std::int64_t n) override;

    VSILFILE* fp_;
};

}  // namespace kx::gdal
