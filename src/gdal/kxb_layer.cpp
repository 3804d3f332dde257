#include <cpl_error.h>

#include <cmath>
#include <optional>
#include <string>

#include "gdal/ogr_kxb.h"
#include "mapfile/projection.h"
#include "mapfile/reported_coords.h"

namespace kx::gdal {
namespace {

// Field order of the layer definition.
constexpr int kLayerField = 0;
constexpr int kOffsetField = 1;
constexpr int kPointsField = 2;

// Room for the rounding of the degree conversions themselves.
constexpr double kSlack = 1e-9;

// Point entries taken from the reader at a time.
constexpr std::int64_t kBatch = 4096;
// Segments up to this many points are built in a buffer and handed to the
// line in one piece; longer ones point by point, so that the buffer stays
// at 256 KiB whatever the file holds.
constexpr std::int64_t kBufferedPoints = 16384;

}  // namespace

void set_header_metadata(GDALMajorObject& object, const mapfile::MapRecord& header) {
    object.SetMetadataItem("MAP_ID", std::to_string(header.map_id()).c_str());
    object.SetMetadataItem("MIN_ZOOM", std::to_string(header.min_zoom()).c_str());
    object.SetMetadataItem("MAX_ZOOM", std::to_string(header.max_zoom()).c_str());
}

bool record_envelope(const mapfile::MapRecord& r, OGREnvelope& envelope) {
    if (r.min_x > r.max_x || r.min_y > r.max_y) return false;
    // A point unit holds the degrees that round to it: half a unit each way.
    envelope.MinX = (r.min_x - 0.5) / mapfile::kXScale - kSlack;
    envelope.MaxX = (r.max_x + 0.5) / mapfile::kXScale + kSlack;
    envelope.MinY = mapfile::inverse_mercator((r.min_y - 0.5) / mapfile::kYScale) - kSlack;
    envelope.MaxY = mapfile::inverse_mercator((r.max_y + 0.5) / mapfile::kYScale) + kSlack;
    return true;
}

KxbLayer::KxbLayer(mapfile::ByteSource& source, SectionIndex index, const std::string& name,
                   const ReadOptions& options, DegreesMemory& degrees)
    : reader_(source), index_(std::move(index)), options_(options), degrees_(degrees) {
    SetDescription(name.c_str());
    srs_ = new OGRSpatialReference();
    srs_->importFromEPSG(4326);
    srs_->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);  // longitude first
    defn_ = new OGRFeatureDefn(name.c_str());
    defn_->Reference();
    defn_->SetGeomType(wkbLineString);
    defn_->GetGeomFieldDefn(0)->SetSpatialRef(srs_);
    OGRFieldDefn layer("layer", OFTInteger);  // the segment's layer byte
    defn_->AddFieldDefn(&layer);
    OGRFieldDefn offset("offset", OFTInteger64);  // where its record starts in the file
    defn_->AddFieldDefn(&offset);
    // Its point count in the file, which tells a one-point segment from its
    // LineString of the point given twice.
    OGRFieldDefn points("points", OFTInteger);
    defn_->AddFieldDefn(&points);
    set_header_metadata(*this, index_.header);
}

KxbLayer::~KxbLayer() {
    defn_->Release();
    srs_->Release();
}

void KxbLayer::ResetReading() {
    next_ = 0;
}

OGRFeature* KxbLayer::read_feature(std::size_t index, bool skip_outside, bool& failed) {
    failed = false;
    mapfile::KxbSegment segment;
    if (!reader_.segment_at(index_.segments[index], index_.end, segment)) {
        failed = true;
    } else if (skip_outside) {
        OGREnvelope box;
        if (!record_envelope(segment.record, box) || !box.Intersects(m_sFilterEnvelope))
            return nullptr;
    }
    auto line = std::make_unique<OGRLineString>();
    if (!failed) {
        failed = !read_points(segment, *line);
        // GEOS (so shapely and geopandas) refuses a line of one point: by
        // default it is given as that point twice, the same place.
        if (!failed && segment.points == 1 && !options_.exact_one_point)
            line->addPoint(line->getX(0), line->getY(0));
    }
    if (failed) {
        // The file was whole at the first pass: it changed or cannot be read now.
        const std::vector<mapfile::KxbProblem> problems = reader_.take_problems();
        const mapfile::KxbProblem p =
            problems.empty() ? mapfile::KxbProblem{index_.segments[index], "read error"}
                             : problems.front();
        CPLError(CE_Failure, CPLE_FileIO, "KXB: %s: offset %lld: %s", GetDescription(),
                 static_cast<long long>(p.offset), p.message.c_str());
        return nullptr;
    }
    reader_.take_problems();
    line->assignSpatialReference(srs_);
    auto* feature = new OGRFeature(defn_);
    feature->SetFID(index_.first_fid + static_cast<GIntBig>(index));
    feature->SetField(kLayerField, static_cast<int>(segment.record.layer()));
    feature->SetField(kOffsetField, static_cast<GIntBig>(segment.offset));
    feature->SetField(kPointsField, static_cast<int>(segment.points));
    feature->SetGeometryDirectly(line.release());
    return feature;
}

// The degrees reported for each point: the 32-bit float that kxatokxb turns
// back into the same point unit (and, for a segment's first point, the same
// origin), which is what kxbdump --kxa writes, so that the points convert
// back to the very same file; as the double of its shortest decimal
// (mapfile/reported_coords.h). The first point goes the exact way, the
// others through the dataset's memory of the units met (DegreesMemory).
bool KxbLayer::read_points(const mapfile::KxbSegment& segment, OGRLineString& line) {
    const std::int64_t count = segment.points;
    const bool buffered = count <= kBufferedPoints;
    if (buffered) {
        if (buffer_.size() < static_cast<std::size_t>(count))
            buffer_.resize(static_cast<std::size_t>(count));
    } else {
        line.setNumPoints(static_cast<int>(count), FALSE);
    }
    const auto origin_x = static_cast<std::int16_t>(segment.record.origin_x());
    const auto origin_y = static_cast<std::int16_t>(segment.record.origin_y());
    const std::int32_t base_x = origin_x * mapfile::kOriginXMultiplier;
    const std::int32_t base_y = origin_y * mapfile::kOriginYMultiplier;
    mapfile::ReportedDegrees& degrees = degrees_.get();
    // Points [i, i + n) from the entries, into the buffer or the line.
    auto convert = [&](auto put, std::int64_t i, std::int64_t n, const std::uint8_t* entries) {
        if (i == 0 && n > 0) {
            // The converter takes a segment's origin from its first point.
            const mapfile::PointDelta d = mapfile::decode_point(entries);
            put(0, mapfile::reported_longitude(base_x + d.dx, origin_x),
                mapfile::reported_latitude(base_y + d.dy, origin_y));
            ++i, --n, entries += mapfile::kPointSize;
        }
        for (const std::int64_t end = i + n; i < end; ++i, entries += mapfile::kPointSize) {
            const mapfile::PointDelta d = mapfile::decode_point(entries);
            const std::int32_t x = base_x + d.dx;
            const std::int32_t y = base_y + d.dy;
            put(i, degrees.longitude(x), degrees.latitude(y));
        }
    };
    std::int64_t read = 0;
    const std::uint8_t* entries = nullptr;
    for (std::int64_t n; (n = reader_.next_entries(entries, kBatch)) > 0; read += n) {
        if (buffered) {
            OGRRawPoint* points = buffer_.data();
            convert(
                [points](std::int64_t i, double x, double y) {
                    points[i] = {x, y};
                },
                read, n, entries);
        } else {
            convert([&line](std::int64_t i, double x,
                            double y) { line.setPoint(static_cast<int>(i), x, y); },
                    read, n, entries);
        }
    }
    if (reader_.stopped() || read != count) return false;
    if (buffered) line.setPoints(static_cast<int>(count), buffer_.data());
    return true;
}

OGRErr KxbLayer::SetNextByIndex(GIntBig index) {
    if (m_poFilterGeom != nullptr || m_poAttrQuery != nullptr)
        return OGRLayer::SetNextByIndex(index);
    if (index < 0 || index > static_cast<GIntBig>(index_.segments.size())) return OGRERR_FAILURE;
    next_ = static_cast<std::size_t>(index);
    return OGRERR_NONE;
}

// OGR's rule, FilterGeometry, with a one-point segment taken as its point
// (GEOS refuses a LineString of one point, and would take the point given
// twice as a line of no length).
bool KxbLayer::intersects_filter(OGRGeometry& geometry) {
    const OGRLineString& line = *geometry.toLineString();
    const int n = line.getNumPoints();
    const bool one_place =
        n == 1 || (n == 2 && line.getX(0) == line.getX(1) && line.getY(0) == line.getY(1));
    if (!one_place) return FilterGeometry(&geometry);
    OGRPoint point(line.getX(0), line.getY(0));
    return FilterGeometry(&point);
}

OGRFeature* KxbLayer::GetNextFeature() {
    while (next_ < index_.segments.size()) {
        bool failed = false;
        OGRFeature* feature = read_feature(next_++, m_poFilterGeom != nullptr, failed);
        if (failed) {
            next_ = index_.segments.size();  // no garbage after a failure
            return nullptr;
        }
        if (feature == nullptr) continue;  // its box misses the spatial filter
        if ((m_poFilterGeom == nullptr || intersects_filter(*feature->GetGeometryRef())) &&
            (m_poAttrQuery == nullptr || m_poAttrQuery->Evaluate(feature)))
            return feature;
        delete feature;
    }
    return nullptr;
}

OGRFeature* KxbLayer::GetFeature(GIntBig fid) {
    if (fid < index_.first_fid ||
        fid - index_.first_fid >= static_cast<GIntBig>(index_.segments.size()))
        return nullptr;
    bool failed = false;
    return read_feature(static_cast<std::size_t>(fid - index_.first_fid), false, failed);
}

GIntBig KxbLayer::GetFeatureCount(int force) {
    if (m_poFilterGeom != nullptr || m_poAttrQuery != nullptr)
        return OGRLayer::GetFeatureCount(force);
    return static_cast<GIntBig>(index_.segments.size());
}

OGRErr KxbLayer::GetExtent(OGREnvelope* extent, int) {
    return record_envelope(index_.header, *extent) ? OGRERR_NONE : OGRERR_FAILURE;
}

int KxbLayer::TestCapability(const char* capability) {
    if (EQUAL(capability, OLCRandomRead) || EQUAL(capability, OLCFastGetExtent)) return TRUE;
    if (EQUAL(capability, OLCFastFeatureCount) || EQUAL(capability, OLCFastSetNextByIndex))
        return m_poFilterGeom == nullptr && m_poAttrQuery == nullptr;
    return FALSE;
}

}  // namespace kx::gdal
