#include "gdal/vsi_source.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace kx::gdal {

VsiSource::VsiSource(VSILFILE* fp, std::size_t window)
    : fp_(fp), window_(std::max<std::size_t>(window, 1)) {
    if (fp_ != nullptr && VSIFSeekL(fp_, 0, SEEK_END) == 0) {
        const vsi_l_offset end = VSIFTellL(fp_);
        if (end <= static_cast<vsi_l_offset>(std::numeric_limits<std::int64_t>::max()))
            size_ = static_cast<std::int64_t>(end);
    }
}

VsiSource::~VsiSource() {
    if (fp_ != nullptr) VSIFCloseL(fp_);
}

std::int64_t VsiSource::read_direct(std::int64_t offset, std::uint8_t* out, std::int64_t n) {
    if (VSIFSeekL(fp_, static_cast<vsi_l_offset>(offset), SEEK_SET) != 0) return -1;
    const std::size_t got = VSIFReadL(out, 1, static_cast<std::size_t>(n), fp_);
    // A short count is an error unless the file really ends there.
    if (got < static_cast<std::size_t>(n) && !VSIFEofL(fp_)) return -1;
    return static_cast<std::int64_t>(got);
}

std::int64_t VsiSource::read_at(std::int64_t offset, std::uint8_t* out, std::int64_t n) {
    if (size_ < 0 || offset < 0 || offset > size_ || n < 0) return -1;
    n = std::min(n, size_ - offset);
    if (n == 0) return 0;
    const auto window = static_cast<std::int64_t>(window_.size());
    if (n >= window) return read_direct(offset, out, n);
    // The reader goes front to back in small pieces: serve them from the window.
    if (offset < window_offset_ || offset + n > window_offset_ + window_count_) {
        window_count_ = 0;
        const std::int64_t got =
            read_direct(offset, window_.data(), std::min(window, size_ - offset));
        if (got < 0) return -1;
        window_offset_ = offset;
        window_count_ = got;
    }
    const std::int64_t count = std::min(n, window_offset_ + window_count_ - offset);
    std::memcpy(out, window_.data() + (offset - window_offset_), static_cast<std::size_t>(count));
    return count;
}

}  // namespace kx::gdal
