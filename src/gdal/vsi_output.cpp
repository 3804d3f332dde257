/*
 * Creates the driver's output file without ever replacing one. Local paths use PosixFileSystem's
 * exclusive create, and /vsi paths use GDAL's file API wrapped in a VsiStream. When the name is
 * already taken, the error depends on whether KxbDataset::identify recognises a kxb map there.
 * Every refusal raises a CE_Failure and returns false.
 */
#include "gdal/vsi_output.h"

#include <cpl_error.h>
#include <cpl_vsi.h>
#include <cpl_vsi_error.h>
#include <gdal_priv.h>

#include <cerrno>
#include <cstdint>

#include "gdal/ogr_kxb.h"

namespace kx::gdal {
namespace {

// Owns the handle until close() or destruction. Once it is closed, every call fails or reports end
// of file instead of touching the released handle.
class VsiStream final : public OutputStream {
  public:
    explicit VsiStream(VSILFILE* fp) : fp_(fp) {}
    ~VsiStream() override {
        if (fp_ != nullptr) VSIFCloseL(fp_);
    }
    VsiStream(const VsiStream&) = delete;
    VsiStream& operator=(const VsiStream&) = delete;
    // A negative offset is refused before the cast to the unsigned vsi_l_offset, which would
    // otherwise turn -1 into a huge position.
    bool seek_set(std::int64_t offset) override {
        return fp_ != nullptr && offset >= 0 &&
               VSIFSeekL(fp_, static_cast<vsi_l_offset>(offset), SEEK_SET) == 0;
    }
    bool seek_end() override { return fp_ != nullptr && VSIFSeekL(fp_, 0, SEEK_END) == 0; }
    std::int64_t tell() override {
        return fp_ == nullptr ? -1 : static_cast<std::int64_t>(VSIFTellL(fp_));
    }
    bool write(const void* data, std::size_t size) override {
        return fp_ != nullptr && VSIFWriteL(data, 1, size, fp_) == size;
    }
    std::size_t read(void* data, std::size_t size) override {
        return fp_ == nullptr ? 0 : VSIFReadL(data, 1, size, fp_);
    }
    bool at_eof() override { return fp_ == nullptr || VSIFEofL(fp_) != 0; }
    bool flush() override { return fp_ != nullptr && VSIFFlushL(fp_) == 0; }
    // fp_ is cleared even when closing fails, so the destructor never closes the handle a second
    // time.
    bool close() override {
        if (fp_ == nullptr) return false;
        const bool ok = VSIFCloseL(fp_) == 0;
        fp_ = nullptr;
        return ok;
    }

  private:
    VSILFILE* fp_;
};

// Always returns false, so a caller can return its result as its own failure.
bool exists_message(const std::string& name) {
    if (holds_kxb_map(name))
        CPLError(CE_Failure, CPLE_FileIO,
                 "KXB: %s already exists; it is never overwritten (ogr2ogr -overwrite replaces "
                 "it)",
                 name.c_str());
    else
        CPLError(CE_Failure, CPLE_FileIO,
                 "KXB: %s already exists and is not a kxb map; it is never overwritten: remove "
                 "or rename it first",
                 name.c_str());
    return false;
}

}  // namespace

bool holds_kxb_map(const std::string& name) {
    GDALOpenInfo info(name.c_str(), GA_ReadOnly);
    return KxbDataset::identify(&info) != FALSE;
}

bool create_output(const std::string& name, std::unique_ptr<OutputStream>& stream) {
    // Only names beginning with "/vsi" go to GDAL's virtual file API; everything else is a local
    // path.
    if (!STARTS_WITH(name.c_str(), "/vsi")) {
        switch (PosixFileSystem().create_exclusive(name, stream)) {
            case CreateResult::created:
                return true;
            case CreateResult::exists:
                return exists_message(name);
            case CreateResult::failed:
                break;
        }
        CPLError(CE_Failure, CPLE_OpenFailed, "KXB: cannot create %s: %s", name.c_str(),
                 VSIStrerror(errno));
        return false;
    }
    // The writer goes back to each section's header: a file system that
    // only appends (zip, gzip, tar, the cloud ones) cannot take a kxb file.
    if (!VSISupportsRandomWrite(name.c_str(), FALSE)) {
        CPLError(CE_Failure, CPLE_NotSupported,
                 "KXB: cannot write %s: a kxb file is written with seeks back to its headers, "
                 "which this virtual file system does not allow; write a local file and pack "
                 "it afterwards",
                 name.c_str());
        return false;
    }
    VSIStatBufL st;
    // The existence check must come first, because opening with "wb+" would truncate a file
    // already standing there.
    if (VSIStatExL(name.c_str(), &st, VSI_STAT_EXISTS_FLAG) == 0) return exists_message(name);
    // "wb+" allows reading and seeking as well as writing, which the stream's read and seek_set
    // need. The TRUE makes GDAL record the error message that is reported below.
    VSILFILE* fp = VSIFOpenExL(name.c_str(), "wb+", TRUE);
    if (fp == nullptr) {
        CPLError(CE_Failure, CPLE_OpenFailed, "KXB: cannot create %s: %s", name.c_str(),
                 VSIGetLastErrorMsg());
        return false;
    }
    stream = std::make_unique<VsiStream>(fp);
    return true;
}

}  // namespace kx::gdal
