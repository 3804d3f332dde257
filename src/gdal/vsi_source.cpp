/*
 * Feeds mapfile::WindowedSource from a GDAL virtual file, which is closed on destruction. The
 * constructor measures the size by seeking to the end. It leaves size_ at the base's -1 when that
 * seek fails or the end does not fit an int64. read_direct seeks and reads on each call.
 */
#include "gdal/vsi_source.h"

#include <algorithm>
#include <limits>

namespace kx::gdal {

VsiSource::VsiSource(VSILFILE* fp, std::size_t window) : WindowedSource(-1, window), fp_(fp) {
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

}  // namespace kx::gdal
