// A layer being written: turns each OGR feature into the polylines of
// longitude/latitude degrees that the conversion takes, and hands them to
// the dataset, which owns the file.
#pragma once

#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "conversion/feature_writer.h"

namespace kx::gdal {

// Handed back to GDAL, which keeps recent transformations for reuse.
struct TransformDeleter {
    void operator()(OGRCoordinateTransformation* t) const {
        OGRCoordinateTransformation::DestroyCT(t);
    }
};
// Shared by the layers of a dataset that are in the same CRS (a dataset and
// its layers serve one thread at a time).
using Transform = std::shared_ptr<OGRCoordinateTransformation>;

// What a write layer needs of its dataset.
class FeatureSink {
  public:
    virtual ~FeatureSink() = default;
    // One feature of layer `index`: written whole or refused (reported).
    virtual OGRErr write_feature(int index, const OGRFeature& feature,
                                 const std::vector<conversion::Polyline>& parts,
                                 std::uint16_t layer) = 0;
    virtual void note_refused() = 0;
};

class KxbWriteLayer final : public OGRLayer {
  public:
    // transform: null when the layer is given in WGS 84 longitude/latitude;
    // inverse: its way back, for a projected CRS (else null).
    KxbWriteLayer(FeatureSink& sink, int index, const char* name, const OGRSpatialReference* srs,
                  OGRwkbGeometryType type, std::uint16_t layer_byte, std::string layer_field,
                  Transform transform, Transform inverse);
    ~KxbWriteLayer() override;
    KxbWriteLayer(const KxbWriteLayer&) = delete;
    KxbWriteLayer& operator=(const KxbWriteLayer&) = delete;

    OGRFeatureDefn* GetLayerDefn() override { return defn_; }
    void ResetReading() override {}
    // Write only: a layer being written has nothing to read back.
    OGRFeature* GetNextFeature() override { return nullptr; }
    int TestCapability(const char* cap) override;
    // Fields are kept in the definition so that features map onto it; only
    // LAYER_FIELD's values reach the file.
    OGRErr CreateField(OGRFieldDefn* field, int) override;
    OGRErr ICreateFeature(OGRFeature* feature) override;

    // A kxb file is written as it goes, so a transaction cannot take back
    // what it wrote: a rollback that no new transaction follows marks the
    // run as stopped, and the dataset then leaves no finished map behind.
    OGRErr StartTransaction() override;
    OGRErr CommitTransaction() override;
    OGRErr RollbackTransaction() override;
    bool stopped() const { return rolled_back_; }

  private:
    enum class Collected { lines, no_lines, not_linear, bad_coordinate, transform_failed };
    Collected collect(const OGRGeometry& geometry);
    Collected add_curve(const OGRSimpleCurve& curve);
    bool layer_byte_of(const OGRFeature& feature, std::uint16_t& layer);

    FeatureSink& sink_;
    const int index_;
    OGRFeatureDefn* defn_;
    OGRSpatialReference* srs_ = nullptr;
    const std::uint16_t layer_byte_;
    const std::string layer_field_;
    Transform transform_;
    // For a projected CRS, the way back: a point that does not come back to
    // its own northing lies beyond what the projection means (past a pole).
    Transform inverse_;
    // The largest magnitude a source coordinate may have before it is
    // transformed (see the constructor).
    double source_limit_ = 0;
    // The current feature's polylines; their memory is kept for the next.
    std::vector<conversion::Polyline> parts_;
    std::size_t part_count_ = 0;
    std::vector<double> xs_, ys_, zs_, back_x_, back_y_, back_z_;
    std::vector<int> ok_;
    GIntBig next_fid_ = 0;
    bool rolled_back_ = false;
};

}  // namespace kx::gdal
