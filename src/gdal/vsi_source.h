// The bytes of a kxb file through GDAL's virtual file API, so that the
// driver reads /vsimem/, /vsizip/, /vsigzip/ and the rest as it reads plain
// files. Small reads are served from one bounded window.
#pragma once

#include <cpl_vsi.h>

#include <cstdint>
#include <vector>

#include "mapfile/kxb_reader.h"

namespace kx::gdal {

class VsiSource final : public mapfile::ByteSource {
  public:
    // Takes ownership of fp (closed by the destructor).
    explicit VsiSource(VSILFILE* fp, std::size_t window = 256 * 1024);
    ~VsiSource() override;
    VsiSource(const VsiSource&) = delete;
    VsiSource& operator=(const VsiSource&) = delete;

    std::int64_t size() override { return size_; }
    std::int64_t read_at(std::int64_t offset, std::uint8_t* out, std::int64_t n) override;

  private:
    std::int64_t read_direct(std::int64_t offset, std::uint8_t* out, std::int64_t n);

    VSILFILE* fp_;
    std::int64_t size_ = -1;
    std::vector<std::uint8_t> window_;
    std::int64_t window_offset_ = 0;
    std::int64_t window_count_ = 0;
};

}  // namespace kx::gdal
