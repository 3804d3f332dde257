// The dataset that writes a kxb file: made by Create, or by an update-mode
// Open of an existing map, which it then replaces whole when it closes.
#pragma once

#include <gdal_priv.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "conversion/feature_writer.h"
#include "gdal/kxb_options.h"
#include "gdal/kxb_write_layer.h"
#include "mapfile/map_writer.h"
#include "platform/console.h"

namespace kx::gdal {

class KxbWriteDataset final : public GDALDataset, public FeatureSink {
  public:
    // header_given: which header words the options set (they then win over
    // the metadata ogr2ogr copies from its source).
    KxbWriteDataset(const char* name, const Settings& settings, const bool (&header_given)[3]);
    ~KxbWriteDataset() override;

    // Create: the file the map goes into.
    void attach(std::unique_ptr<OutputStream> stream, const std::string& file_name);
    // Update mode: `existing` is the map opened for reading. Its sections
    // stand as read-only layers; deleting one drops that section, creating
    // one adds a section. (A layer created here or by Create can be deleted
    // while none of its features is in the file.) The new map (kept sections first, copied as they
    // are) goes to a file beside the old one, renamed over it on a close
    // that nothing stopped; otherwise the old map stays as it was.
    void replace_existing(std::unique_ptr<GDALDataset> existing);

    int GetLayerCount() override { return static_cast<int>(visible_.size()); }
    OGRLayer* GetLayer(int i) override;
    OGRLayer* GetLayerByName(const char* name) override;
    OGRErr DeleteLayer(int i) override;
    int TestCapability(const char* cap) override;
    CPLErr SetMetadata(char** metadata, const char* domain) override;
    CPLErr SetMetadataItem(const char* name, const char* value, const char* domain) override;
    OGRLayer* ICreateLayer(const char* name, OGRSpatialReference* srs, OGRwkbGeometryType type,
                           char** options) override;

    OGRErr write_feature(int index, const OGRFeature& feature,
                         const std::vector<conversion::Polyline>& parts,
                         std::uint16_t layer) override;
    void note_refused() override { ++refused_; }

  private:
    OGRErr write_failed(const char* what);
    bool take_header_word(const char* key, const char* value);
    bool stopped() const;
    void close();
    void close_update();
    bool begin_replacement();
    bool copy_kept_sections();
    std::string replacement_name() const;

    // The transformations of each CRS a layer was created in, shared by the
    // later layers in it: GDAL's cache hands its one copy of a transformation
    // to a single holder, so each later layer would search PROJ's database
    // again, which costs far more than the rest of a layer.
    struct SrsReleaser {
        void operator()(OGRSpatialReference* srs) const { srs->Release(); }
    };
    struct CrsTransforms {
        std::unique_ptr<OGRSpatialReference, SrsReleaser> srs;
        Transform forward, inverse;
    };
    const CrsTransforms* transforms_of(const OGRSpatialReference& srs) const;
    std::vector<CrsTransforms> crs_transforms_;

    StringConsole console_;
    mapfile::MapWriter writer_;
    conversion::FeatureWriter features_;
    bool header_given_[3];

    // Every layer the dataset ever showed lives as long as it does, so that
    // no handle a caller holds dangles; visible_ are those not deleted.
    std::vector<std::unique_ptr<OGRLayer>> owned_;
    std::vector<OGRLayer*> visible_;
    std::vector<KxbWriteLayer*> write_layers_;
    std::vector<bool> write_deleted_;  // per write layer

    // Update mode.
    bool updating_ = false;
    std::unique_ptr<GDALDataset> existing_;
    std::vector<bool> kept_;  // per section of the old map
    bool changed_ = false;
    bool replacement_begun_ = false;
    std::string replacement_;

    // The write layer whose features the open section holds; -1 before the first.
    int section_layer_ = -1;
    bool section_written_ = false;
    bool failed_ = false;
    bool layer_refused_ = false;
    bool closed_ = false;
    std::int64_t written_ = 0, refused_ = 0, sections_ = 0;
};

}  // namespace kx::gdal
