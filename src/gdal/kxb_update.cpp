// Update mode: the sections of an existing map as read-only layers, deleted
// one by one, and the replacement file that takes the kept ones and the new.
// DeleteLayer lives here too: it also takes back a layer Create made while
// nothing of it is in the file.
#include <cpl_error.h>
#include <cpl_vsi.h>

#include <cerrno>
#include <vector>

#include "gdal/kxb_write_dataset.h"
#include "gdal/vsi_output.h"
#include "mapfile/map_record.h"

namespace kx::gdal {
namespace {

constexpr std::int16_t kRegion = 0;

// A section of the old map: read as the read side reads it, never written.
class ExistingLayer final : public OGRLayer {
  public:
    ExistingLayer(OGRLayer& inner, const char* file) : inner_(inner), file_(file) {
        SetDescription(inner.GetDescription());
    }
    OGRFeatureDefn* GetLayerDefn() override { return inner_.GetLayerDefn(); }
    void ResetReading() override { inner_.ResetReading(); }
    OGRFeature* GetNextFeature() override { return inner_.GetNextFeature(); }
    OGRFeature* GetFeature(GIntBig fid) override { return inner_.GetFeature(fid); }
    OGRErr SetNextByIndex(GIntBig index) override { return inner_.SetNextByIndex(index); }
    GIntBig GetFeatureCount(int force) override { return inner_.GetFeatureCount(force); }
    using OGRLayer::GetExtent;
    OGRErr GetExtent(OGREnvelope* extent, int force) override {
        return inner_.GetExtent(extent, force);
    }
    void SetSpatialFilter(OGRGeometry* filter) override {
        OGRLayer::SetSpatialFilter(filter);
        inner_.SetSpatialFilter(filter);
    }
    void SetSpatialFilter(int field, OGRGeometry* filter) override {
        OGRLayer::SetSpatialFilter(field, filter);
        inner_.SetSpatialFilter(field, filter);
    }
    OGRErr SetAttributeFilter(const char* query) override {
        return inner_.SetAttributeFilter(query);
    }
    char** GetMetadata(const char* domain) override { return inner_.GetMetadata(domain); }
    const char* GetMetadataItem(const char* name, const char* domain) override {
        return inner_.GetMetadataItem(name, domain);
    }
    int TestCapability(const char* cap) override {
        if (EQUAL(cap, OLCSequentialWrite) || EQUAL(cap, OLCRandomWrite) ||
            EQUAL(cap, OLCCreateField) || EQUAL(cap, OLCDeleteFeature))
            return FALSE;
        return inner_.TestCapability(cap);
    }
    OGRErr ICreateFeature(OGRFeature*) override { return refuse(); }
    OGRErr ISetFeature(OGRFeature*) override { return refuse(); }
    OGRErr DeleteFeature(GIntBig) override { return refuse(); }
    OGRErr CreateField(OGRFieldDefn*, int) override { return refuse(); }

  private:
    OGRErr refuse() {
        CPLError(CE_Failure, CPLE_NotSupported,
                 "KXB: layer %s of %s cannot change: a kxb file is written whole, so its "
                 "sections take no features afterwards; ogr2ogr -overwrite replaces the map",
                 GetDescription(), file_.c_str());
        return OGRERR_UNSUPPORTED_OPERATION;
    }

    OGRLayer& inner_;
    const std::string file_;
};

}  // namespace

void KxbWriteDataset::replace_existing(std::unique_ptr<GDALDataset> existing) {
    updating_ = true;
    existing_ = std::move(existing);
    const int count = existing_->GetLayerCount();
    kept_.assign(static_cast<std::size_t>(count), true);
    for (int i = 0; i < count; ++i) {
        auto layer = std::make_unique<ExistingLayer>(*existing_->GetLayer(i), GetDescription());
        visible_.push_back(layer.get());
        owned_.push_back(std::move(layer));
    }
}

// The one departure from GDAL's rule that an unknown name finds no layer:
// ogr2ogr -overwrite deletes only a layer it finds by the source layer's
// name, so while the usual one-section map stands alone, any name finds it,
// and -overwrite replaces the map whatever its source layer is called.
OGRLayer* KxbWriteDataset::GetLayerByName(const char* name) {
    if (OGRLayer* layer = GDALDataset::GetLayerByName(name)) return layer;
    if (updating_ && kept_.size() == 1 && kept_[0] && write_layers_.empty()) return visible_[0];
    return nullptr;
}

OGRErr KxbWriteDataset::DeleteLayer(int i) {
    if (i < 0 || i >= GetLayerCount()) {
        CPLError(CE_Failure, CPLE_IllegalArg, "KXB: no layer %d to delete", i);
        return OGRERR_FAILURE;
    }
    OGRLayer* layer = visible_[static_cast<std::size_t>(i)];
    std::size_t section = 0;
    while (section < kept_.size() && owned_[section].get() != layer) ++section;
    if (section == kept_.size()) {
        // A new layer can go while nothing of it is in the file.
        std::size_t index = 0;
        while (write_layers_[index] != layer) ++index;
        if (static_cast<int>(index) <= section_layer_) {
            CPLError(CE_Failure, CPLE_NotSupported,
                     "KXB: layer %s cannot be deleted: its features are in the file",
                     layer->GetDescription());
            return OGRERR_UNSUPPORTED_OPERATION;
        }
        write_deleted_[index] = true;
        visible_.erase(visible_.begin() + i);
        return OGRERR_NONE;
    }
    if (replacement_begun_) {
        CPLError(CE_Failure, CPLE_NotSupported,
                 "KXB: layer %s cannot be deleted: the new map has begun, with it",
                 layer->GetDescription());
        return OGRERR_UNSUPPORTED_OPERATION;
    }
    kept_[section] = false;
    visible_.erase(visible_.begin() + i);
    changed_ = true;
    return OGRERR_NONE;
}

// Beside the map, under a name that is only ever this driver's: a leftover
// of an interrupted run is never anyone's data and is replaced.
std::string KxbWriteDataset::replacement_name() const {
    return std::string(GetDescription()) + ".kxb-part";
}

bool KxbWriteDataset::begin_replacement() {
    if (replacement_begun_) return writer_.region(kRegion).file != nullptr;
    replacement_begun_ = true;
    replacement_ = replacement_name();
    VSIStatBufL st;
    if (VSIStatL(replacement_.c_str(), &st) == 0 && VSI_ISREG(st.st_mode)) {
        CPLDebug("KXB", "%s: replacing a leftover of an earlier run", replacement_.c_str());
        VSIUnlink(replacement_.c_str());
    }
    std::unique_ptr<OutputStream> stream;
    if (!create_output(replacement_, stream)) {
        failed_ = true;
        replacement_.clear();  // not ours: never removed
        return false;
    }
    attach(std::move(stream), replacement_);
    if (!copy_kept_sections()) {
        failed_ = true;
        return false;
    }
    return true;
}

// The kept sections of the old map, byte for byte, in their order; the
// writer then appends the new ones after them.
bool KxbWriteDataset::copy_kept_sections() {
    mapfile::RegionState& region = writer_.region(kRegion);
    VSILFILE* in = VSIFOpenL(GetDescription(), "rb");
    if (in == nullptr) {
        CPLError(CE_Failure, CPLE_OpenFailed, "KXB: cannot read %s again: %s", GetDescription(),
                 VSIStrerror(errno));
        return false;
    }
    std::vector<std::uint8_t> buffer(1 << 16);
    std::int64_t offset = 0, copied = 0;
    bool ok = true;
    for (std::size_t section = 0; ok && section < kept_.size(); ++section) {
        std::uint8_t bytes[mapfile::kRecordSize];
        ok = VSIFSeekL(in, static_cast<vsi_l_offset>(offset), SEEK_SET) == 0 &&
             VSIFReadL(bytes, 1, sizeof bytes, in) == sizeof bytes;
        const mapfile::MapRecord header = ok ? mapfile::decode_record(bytes) : mapfile::MapRecord{};
        ok = ok && header.type == mapfile::kHeaderType && header.length >= mapfile::kRecordSize;
        if (ok && kept_[section]) {
            ok = VSIFSeekL(in, static_cast<vsi_l_offset>(offset), SEEK_SET) == 0;
            for (std::int64_t left = header.length; ok && left > 0;) {
                const auto n = static_cast<std::size_t>(
                    std::min<std::int64_t>(left, static_cast<std::int64_t>(buffer.size())));
                ok = VSIFReadL(buffer.data(), 1, n, in) == n && region.file->write(buffer.data(), n);
                left -= static_cast<std::int64_t>(n);
            }
            copied += header.length;
        }
        offset += header.length;
    }
    VSIFCloseL(in);
    if (!ok) {
        CPLError(CE_Failure, CPLE_FileIO, "KXB: cannot copy the kept sections of %s to %s",
                 GetDescription(), replacement_.c_str());
        return false;
    }
    region.file_end = copied;
    return true;
}

// The old map goes only for a whole new one; a failure or a stopped
// translation keeps it as it was.
void KxbWriteDataset::close_update() {
    if (!changed_) return;
    mapfile::RegionState& region = writer_.region(kRegion);
    const bool whole = !failed_ && !stopped() && begin_replacement();
    if (whole) {
        if (!features_.finish() || !region.file->flush())
            write_failed("finishing the file");
        else if (!region.file->close())
            write_failed("closing the file");
    }
    region.file.reset();
    if (!whole || failed_) {
        if (!replacement_.empty()) VSIUnlink(replacement_.c_str());
        CPLError(failed_ ? CE_Failure : CE_Warning, CPLE_AppDefined,
                 "KXB: %s left as it was: the new map is not complete", GetDescription());
        return;
    }
    if (VSIRename(replacement_.c_str(), GetDescription()) != 0) {
        CPLError(CE_Failure, CPLE_FileIO, "KXB: cannot rename %s to %s: %s", replacement_.c_str(),
                 GetDescription(), VSIStrerror(errno));
        VSIUnlink(replacement_.c_str());
    }
}

}  // namespace kx::gdal
