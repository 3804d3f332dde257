// The KXB vector driver, read side: a kxb file as a GDAL dataset. Each
// section of the file is a layer, each segment a LineString feature in
// WGS 84 longitude/latitude whose FID is the segment's number in the file
// (from 1). Everything is read through the map file library's KxbReader.
#pragma once

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gdal/kxb_options.h"
#include "gdal/vsi_source.h"
#include "mapfile/kxb_reader.h"
#include "mapfile/reported_coords.h"

namespace kx::gdal {

// Registers the driver with GDAL's driver manager (once).
void register_kxb_driver();

// What the first pass over the file learnt about one section.
struct SectionIndex {
    std::int64_t offset = 0;
    mapfile::MapRecord header;
    std::int64_t end = 0;
    GIntBig first_fid = 1;
    // The offset of every segment record: 8 bytes a segment, the only memory
    // that grows with the file.
    std::vector<std::int64_t> segments;
};

// The degrees of a record's box, widened by half a point unit on each side
// so that it holds every coordinate reported for a point inside it. False
// for the empty box.
bool record_envelope(const mapfile::MapRecord& record, OGREnvelope& envelope);

// MAP_ID, MIN_ZOOM and MAX_ZOOM: the header's words, as metadata items.
void set_header_metadata(GDALMajorObject& object, const mapfile::MapRecord& header);

// The degrees of the point units met so far (mapfile::ReportedDegrees,
// 2 MiB): one for all the layers of a dataset, however many sections the
// file has, made when the first point is read.
class DegreesMemory {
  public:
    mapfile::ReportedDegrees& get() {
        if (!table_) table_ = std::make_unique<mapfile::ReportedDegrees>();
        return *table_;
    }

  private:
    std::unique_ptr<mapfile::ReportedDegrees> table_;
};

class KxbLayer final : public OGRLayer {
  public:
    KxbLayer(mapfile::ByteSource& source, SectionIndex index, const std::string& name,
             const ReadOptions& options, DegreesMemory& degrees);
    ~KxbLayer() override;
    KxbLayer(const KxbLayer&) = delete;
    KxbLayer& operator=(const KxbLayer&) = delete;

    void ResetReading() override;
    OGRErr SetNextByIndex(GIntBig index) override;
    OGRFeature* GetNextFeature() override;
    OGRFeature* GetFeature(GIntBig fid) override;
    GIntBig GetFeatureCount(int force) override;
    using OGRLayer::GetExtent;
    OGRErr GetExtent(OGREnvelope* extent, int force) override;
    OGRFeatureDefn* GetLayerDefn() override { return defn_; }
    int TestCapability(const char* capability) override;

  private:
    // The feature of the index-th segment of the section; null on a read
    // error (reported). With skip_outside, null also when the record's box
    // misses the spatial filter, without reading the points.
    OGRFeature* read_feature(std::size_t index, bool skip_outside, bool& failed);
    // The points of the segment that segment_at gave, in degrees, into line;
    // false when the reading stopped.
    bool read_points(const mapfile::KxbSegment& segment, OGRLineString& line);
    bool intersects_filter(OGRGeometry& geometry);

    mapfile::KxbReader reader_;
    SectionIndex index_;
    const ReadOptions options_;
    OGRFeatureDefn* defn_;
    OGRSpatialReference* srs_;
    std::size_t next_ = 0;
    // A short segment's points in degrees.
    std::vector<OGRRawPoint> buffer_;
    DegreesMemory& degrees_;
};

class KxbDataset final : public GDALDataset {
  public:
    static int identify(GDALOpenInfo* info);
    static GDALDataset* open(GDALOpenInfo* info);

    int GetLayerCount() override { return static_cast<int>(layers_.size()); }
    OGRLayer* GetLayer(int i) override;
    int TestCapability(const char*) override { return FALSE; }

  private:
    std::unique_ptr<VsiSource> source_;
    DegreesMemory degrees_;
    std::vector<std::unique_ptr<KxbLayer>> layers_;
};

}  // namespace kx::gdal
