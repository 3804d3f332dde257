#include "fuzz/gdal_harness.h"

#include <cpl_error.h>
#include <cpl_vsi.h>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <ogr_geometry.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "conversion/conversion_loop.h"
#include "gdal/ogr_kxb.h"
#include "mapfile/kxb_check.h"
#include "mapfile/projection.h"
#include "platform/console.h"

namespace kx::fuzz {
namespace {

using PointUnits = std::pair<std::int32_t, std::int32_t>;

struct QuietErrors {
    QuietErrors() { CPLPushErrorHandler(CPLQuietErrorHandler); }
    ~QuietErrors() {
        CPLPopErrorHandler();
        CPLErrorReset();
    }
};

struct MemFile {
    explicit MemFile(const std::uint8_t* data, std::size_t size) {
        // GDAL's virtual file only reads: the bytes are not copied.
        VSIFCloseL(VSIFileFromMemBuffer(path, const_cast<GByte*>(data), size, FALSE));
    }
    ~MemFile() { VSIUnlink(path); }
    const char* path = "/vsimem/fuzz_kxb_driver.kxb";
};

struct DatasetCloser {
    void operator()(GDALDataset* d) const { GDALClose(d); }
};

// Reads a layer through; returns an error text, or empty.
std::string read_layer(OGRLayer& layer) {
    std::vector<GIntBig> fids;
    layer.ResetReading();
    for (std::unique_ptr<OGRFeature> f(layer.GetNextFeature()); f != nullptr;
         f.reset(layer.GetNextFeature())) {
        if (f->GetGeometryRef() == nullptr) return "a feature without geometry";
        fids.push_back(f->GetFID());
    }
    if (layer.GetFeatureCount(TRUE) != static_cast<GIntBig>(fids.size()))
        return "feature count differs from the features read";
    for (std::size_t i = 1; i < fids.size(); ++i)
        if (fids[i] != fids[i - 1] + 1) return "FIDs not consecutive";
    if (!fids.empty()) {
        std::unique_ptr<OGRFeature> last(layer.GetFeature(fids.back()));
        if (last == nullptr || last->GetFID() != fids.back()) return "GetFeature of a read FID";
        std::unique_ptr<OGRFeature> beyond(layer.GetFeature(fids.back() + 1));
        if (beyond != nullptr) return "GetFeature beyond the last FID";
    }
    OGREnvelope extent;
    if (layer.GetExtent(&extent, TRUE) == OGRERR_NONE) {
        // A quarter of the extent: what it gives must be among the features.
        layer.SetSpatialFilterRect(extent.MinX, extent.MinY, (extent.MinX + extent.MaxX) / 2,
                                   (extent.MinY + extent.MaxY) / 2);
        const std::set<GIntBig> all(fids.begin(), fids.end());
        for (std::unique_ptr<OGRFeature> f(layer.GetNextFeature()); f != nullptr;
             f.reset(layer.GetNextFeature()))
            if (all.count(f->GetFID()) == 0) return "the spatial filter gave a new feature";
        layer.SetSpatialFilter(nullptr);
    }
    return {};
}

}  // namespace

std::string check_kxb_driver(const std::uint8_t* data, std::size_t size) {
    kx::gdal::register_kxb_driver();
    QuietErrors quiet;
    const MemFile file(data, size);

    const std::vector<std::uint8_t> bytes(data, data + size);
    mapfile::KxbSummary summary;
    mapfile::check_kxb(bytes, &summary);
    const bool header = size >= 32 && data[0] == 1 && data[1] == 0 && data[22] == 0xB0 &&
                        data[23] == 0xBB && data[24] == 4 && data[25] == 0;

    const char* const drivers[] = {"KXB", nullptr};
    std::unique_ptr<GDALDataset, DatasetCloser> dataset(
        GDALDataset::Open(file.path, GDAL_OF_VECTOR | GDAL_OF_READONLY, drivers, nullptr, nullptr));
    // An empty .kxb is the map of a source without features: no layers.
    if (size == 0) {
        if (!dataset) return "an empty .kxb file was refused";
        return dataset->GetLayerCount() == 0 ? "" : "an empty .kxb file with layers";
    }
    const bool should_open = header && summary.problems == 0;
    if (!dataset) return should_open ? "a file without problems was refused" : "";
    if (!should_open) return "a file with problems was opened";
    if (dataset->GetLayerCount() != summary.sections) return "a layer per section";
    GIntBig features = 0;
    for (int i = 0; i < dataset->GetLayerCount(); ++i) {
        OGRLayer* layer = dataset->GetLayer(i);
        if (std::string e = read_layer(*layer); !e.empty()) return e;
        features += layer->GetFeatureCount(TRUE);
    }
    // The segment a stopped conversion left is not shown.
    if (features != summary.segments - (summary.partial ? 1 : 0)) return "a feature per segment";
    return {};
}

// --- features ----------------------------------------------------------------

namespace {

// The CRSs a layer can be in. The objects and their transformations are
// made once: PROJ's database is far slower than anything else a run does.
struct CrsCase {
    std::unique_ptr<OGRSpatialReference> srs;  // null: a layer without CRS
    // To and from WGS 84 longitude/latitude; null forward: the points are
    // longitude/latitude already. `lonlat` false: no transformation exists,
    // so the layer must be refused.
    std::unique_ptr<OGRCoordinateTransformation> forward, inverse;
    bool lonlat = true;
    // X round the globe once, for CRSs whose x wraps (0: it does not).
    double x_period = 0;
    bool projected = false;
};

// All on WGS 84's datum: a transformation between datums makes PROJ weigh
// candidate operations in its database, some 50 ms for each layer.
constexpr const char* kCrsDefinitions[] = {
    "",  // none
    "EPSG:4326", "EPSG:4326 lat/lon", "EPSG:3857",
    "EPSG:4978", "EPSG:32631",        "EPSG:3413",
    "EPSG:3031", "EPSG:4979",         R"(LOCAL_CS["arbitrary",UNIT["metre",1]])",
};

const std::vector<CrsCase>& crs_cases() {
    static const std::vector<CrsCase> cases = [] {
        OGRSpatialReference wgs84;
        wgs84.importFromEPSG(4326);
        wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        std::vector<CrsCase> out;
        for (const char* definition : kCrsDefinitions) {
            CrsCase c;
            std::string text = definition;
            if (!text.empty()) {
                const bool authority_order = text.find(" lat/lon") != std::string::npos;
                if (authority_order) text.erase(text.find(' '));
                c.srs = std::make_unique<OGRSpatialReference>();
                c.srs->SetFromUserInput(text.c_str());
                c.srs->SetAxisMappingStrategy(authority_order ? OAMS_AUTHORITY_COMPLIANT
                                                              : OAMS_TRADITIONAL_GIS_ORDER);
                const char* same[] = {"IGNORE_DATA_AXIS_TO_SRS_AXIS_MAPPING=NO", nullptr};
                if (!c.srs->IsSame(&wgs84, same)) {
                    QuietErrors quiet;
                    c.forward.reset(OGRCreateCoordinateTransformation(c.srs.get(), &wgs84));
                    c.inverse.reset(OGRCreateCoordinateTransformation(&wgs84, c.srs.get()));
                    c.lonlat = c.forward != nullptr && c.inverse != nullptr;
                }
            }
            // Longitudes and Mercator's x go round the globe: a point a few
            // turns out is still a place.
            if (c.srs && c.srs->IsGeographic()) c.x_period = 360;
            if (text == "EPSG:3857") c.x_period = 2 * M_PI * 6378137;
            c.projected = c.srs && c.srs->IsProjected();
            out.push_back(std::move(c));
        }
        return out;
    }();
    return cases;
}

// CLAMP_LATITUDE values: ordinary ones, and the edge of what the option takes.
constexpr const char* kClampValues[] = {"89.9", "85.0511",  "89.99999", "89.999999",
                                        "0",    "89.99998", "89.99995"};

// One line of a feature as the driver must see it, in its layer's CRS.
struct Part {
    std::vector<double> x, y, z;
};

// The lines of a geometry in the order the driver writes them: lines,
// rings, patches and the members of collections, curves as GDAL linearizes
// them. False for anything holding points, which no map can draw.
bool model_parts(const OGRGeometry& geometry, std::vector<Part>& parts) {
    switch (wkbFlatten(geometry.getGeometryType())) {
        case wkbLineString:
        case wkbLinearRing: {
            const OGRSimpleCurve& curve = *geometry.toSimpleCurve();
            const int n = curve.getNumPoints();
            if (n == 0) return true;
            Part part;
            part.x.resize(static_cast<std::size_t>(n));
            part.y.resize(part.x.size());
            part.z.resize(part.x.size());
            curve.getPoints(part.x.data(), sizeof(double), part.y.data(), sizeof(double),
                            part.z.data(), sizeof(double));
            parts.push_back(std::move(part));
            return true;
        }
        case wkbPolygon:
        case wkbTriangle:
            for (const OGRLinearRing* ring : *geometry.toPolygon())
                if (!model_parts(*ring, parts)) return false;
            return true;
        case wkbPolyhedralSurface:
        case wkbTIN: {
            const OGRPolyhedralSurface& surface = *geometry.toPolyhedralSurface();
            for (int i = 0; i < surface.getNumGeometries(); ++i)
                if (!model_parts(*surface.getGeometryRef(i), parts)) return false;
            return true;
        }
        case wkbMultiLineString:
        case wkbMultiPolygon:
        case wkbGeometryCollection:
        case wkbMultiCurve:
        case wkbMultiSurface:
            for (const OGRGeometry* member : *geometry.toGeometryCollection())
                if (!model_parts(*member, parts)) return false;
            return true;
        case wkbCircularString:
        case wkbCompoundCurve:
        case wkbCurvePolygon: {
            const std::unique_ptr<OGRGeometry> linear(geometry.getLinearGeometry());
            return linear && model_parts(*linear, parts);
        }
        default:
            return false;
    }
}

struct Errors {
    std::vector<std::pair<CPLErr, std::string>> seen;
    static void CPL_STDCALL handler(CPLErr type, CPLErrorNum, const char* message) {
        auto* self = static_cast<Errors*>(CPLGetErrorHandlerUserData());
        self->seen.emplace_back(type, message);
    }
    Errors() { CPLPushErrorHandlerEx(handler, this); }
    ~Errors() {
        CPLPopErrorHandler();
        CPLErrorReset();
    }
    bool failure(std::string* text = nullptr) const {
        for (const auto& [type, message] : seen)
            if (type >= CE_Failure) {
                if (text != nullptr) *text = message;
                return true;
            }
        return false;
    }
};

// What the file must hold of a feature that was written.
struct Written {
    std::size_t call = 0;  // its CreateFeature call, from 0
    int layer_byte = -1;   // -1: not predicted
    std::vector<std::vector<PointUnits>> parts;
};

// The file's points, all in one array, and its segments as ranges of it
// (a vector a segment took an allocation every few points).
struct Segment {
    int layer_byte = 0;
    std::size_t begin = 0, end = 0;  // in FileSegments::points
    bool unfinished = false;
};

struct FileSegments : mapfile::KxbVisitor {
    void on_segment_begin(std::int64_t, const mapfile::MapRecord& segment, std::int64_t,
                          bool unfinished) override {
        all.push_back({segment.layer(), points.size(), points.size(), unfinished});
    }
    void on_point(std::int32_t x, std::int32_t y, const mapfile::PointDelta&) override {
        if (all.empty()) return;
        points.emplace_back(x, y);
        all.back().end = points.size();
    }
    void on_problem(const mapfile::KxbProblem& problem) override {
        if (first_problem.empty())
            first_problem = std::to_string(problem.offset) + ": " + problem.message;
    }
    std::vector<PointUnits> points;
    std::vector<Segment> all;
    std::string first_problem;
};

// The file's segments, in order, must be exactly the written features'
// lines: each line begins a segment at its first point and ends one at its
// last; between them its points in order, with whatever points the writer
// inserted on long steps, at meridian crossings and restarts.
std::string match_file(const FileSegments& file, const std::vector<Written>& written) {
    const std::vector<Segment>& segments = file.all;
    const auto point = [&](const Segment& segment, std::size_t i) {
        return file.points[segment.begin + i];
    };
    std::size_t s = 0;
    for (const Written& w : written) {
        for (std::size_t k = 0; k < w.parts.size(); ++k) {
            const std::vector<PointUnits>& part = w.parts[k];
            const auto where = [&](const char* what) {
                return format("feature %zu (written), line %zu: %s", w.call, k, what);
            };
            if (s == segments.size()) return where("not in the file");
            if (segments[s].begin == segments[s].end || point(segments[s], 0) != part.front())
                return where("no segment begins at its first point");
            std::size_t next = 1;  // the next point of the line to find
            std::size_t p = 1;
            for (;;) {
                const Segment& segment = segments[s];
                const std::size_t size = segment.end - segment.begin;
                if (w.layer_byte >= 0 && segment.layer_byte != w.layer_byte)
                    return where("segment with another layer byte");
                for (; p < size && next + 1 < part.size(); ++p)
                    if (point(segment, p) == part[next]) ++next;
                // The last point ends a segment.
                if (next + 1 >= part.size() && size > 0 &&
                    point(segment, size - 1) == part.back() && (part.size() > 1 || size == 1))
                    break;
                if (++s == segments.size()) return where("points missing from the file");
                p = 0;
            }
            ++s;
        }
    }
    if (s != segments.size())
        return format("segment %zu of the file belongs to no written feature (%zu segments)", s,
                      segments.size());
    return "";
}

// The finished file, read where it lies in memory.
class BufferSource : public mapfile::ByteSource {
  public:
    BufferSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::int64_t size() override { return static_cast<std::int64_t>(size_); }
    std::int64_t read_at(std::int64_t offset, std::uint8_t* out, std::int64_t n) override {
        if (offset < 0 || n < 0) return -1;
        const auto at = static_cast<std::size_t>(std::min(offset, size()));
        const std::size_t count = std::min(static_cast<std::size_t>(n), size_ - at);
        if (count > 0) std::memcpy(out, data_ + at, count);
        return static_cast<std::int64_t>(count);
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
};

}  // namespace

namespace {

// Coordinates worth hitting exactly, in degrees or metres: poles and the
// steps no inserted point can bridge near them, the meridian, beyond it,
// geocentric and Mercator metres, what no CRS can mean, and non-numbers.
constexpr double kSpecial[] = {
    0,       180,      -180,    90,       -90,         89.99999,     89.99995, -89.99999,
    85.0511, -85.0511, 89.9,    80,       190,         -190,         360,      1e12,
    -1e12,   1e20,     -1e20,   NAN,      INFINITY,    -INFINITY,    1e-30,    4000000,
    500000,  510000,   4900000, 6378137,  20037508.34, -20037508.34, 32767,    17,
    163,     0.5,      179.999, -179.999, 1e308,       -0.0};

class FeatureBytes {
  public:
    FeatureBytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool more() const { return at_ < size_; }
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    const std::uint8_t* here() const { return data_ + at_; }
    std::size_t left() const { return size_ - at_; }
    void skip(std::size_t n) { at_ += std::min(n, left()); }
    double coordinate() {
        const std::uint8_t kind = byte();
        if (kind < 64) return kSpecial[kind % std::size(kSpecial)];
        if (kind < 224) {
            const auto v = static_cast<std::int16_t>(byte() | byte() << 8);
            if (kind < 160) return (kind & 1) ? v / 100.0 : v / 10.0;
            return v * 1000.0;  // metres
        }
        std::uint32_t bits = 0;
        for (int i = 0; i < 4; ++i) bits |= static_cast<std::uint32_t>(byte()) << (8 * i);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    // NUL-terminated text.
    std::string text() {
        std::string out;
        while (more()) {
            const char c = static_cast<char>(byte());
            if (c == '\0') break;
            out += c;
        }
        return out;
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

constexpr OGRwkbGeometryType kLayerTypes[] = {wkbUnknown, wkbLineString, wkbMultiPolygon,
                                              wkbTINZ,    wkbPoint,      wkbCircularStringZM};

struct LayerState {
    OGRLayer* layer = nullptr;  // null: refused at creation
    const CrsCase* crs = nullptr;
    int mode = 0;
    int fixed_byte = 0;
    bool rolled_back = false;  // its last transaction was rolled back
};

std::string units_of(const CrsCase& crs, const OGRGeometry& geometry, std::optional<double> clamp,
                     std::vector<std::vector<PointUnits>>& out) {
    std::vector<Part> parts;
    if (!model_parts(geometry, parts)) return "written, though it holds points";
    if (!crs.lonlat) return "written in a layer whose CRS has no longitude/latitude";
    const bool with_z = geometry.Is3D();
    for (Part& part : parts) {
        const std::size_t n = part.x.size();
        std::vector<double> lon = part.x, lat = part.y, h = part.z;
        if (!with_z) std::fill(h.begin(), h.end(), 0.0);
        if (crs.forward) {
            std::vector<int> ok(n, 0);
            // A missing height is 0, as for the driver; the height found
            // comes back in h for the way back.
            crs.forward->Transform(static_cast<int>(n), lon.data(), lat.data(), h.data(), nullptr,
                                   ok.data());
            for (std::size_t i = 0; i < n; ++i)
                if (!ok[i]) return format("written, though point %zu does not transform", i);
            // What the CRS cannot mean comes back as something else. A
            // point the transformation puts on a pole comes back from
            // nowhere: without CLAMP_LATITUDE it is refused anyway.
            std::vector<double> bx = lon, by = lat, bz = h;
            crs.inverse->Transform(static_cast<int>(n), bx.data(), by.data(), bz.data(), nullptr,
                                   ok.data());
            for (std::size_t i = 0; i < n; ++i) {
                if (std::fabs(lat[i]) >= 90) continue;
                double dx = std::fabs(bx[i] - part.x[i]);
                if (crs.x_period > 0)
                    dx = std::fabs(std::remainder(bx[i] - part.x[i], crs.x_period));
                const double dy = std::fabs(by[i] - part.y[i]);
                // The driver's rule for projected CRSs: far from where a
                // projection is exact its way back drifts by metres, a fold
                // past a pole by thousands of kilometres.
                const double slack = crs.projected ? 1000 : 0;
                const auto off = [slack](double d, double v) {
                    return !(d <= std::max({1e-3, 1e-6 * std::fabs(v), slack}));
                };
                if (!ok[i] || off(dx, part.x[i]) || off(dy, part.y[i]))
                    return format(
                        "written, though point %zu (%.17g %.17g) is not a place in its "
                        "CRS: it comes back as (%.17g %.17g)",
                        i, part.x[i], part.y[i], bx[i], by[i]);
            }
        }
        std::vector<PointUnits> units;
        units.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            const double x = static_cast<float>(lon[i]);
            double y = static_cast<float>(lat[i]);
            if (clamp && std::isfinite(y)) y = static_cast<float>(std::clamp(y, -*clamp, *clamp));
            if (!conversion::representable(y, x))
                return format("written, though point %zu (%.17g %.17g) has no place in a map", i, x,
                              y);
            units.emplace_back(mapfile::point_x(x), mapfile::point_y(y));
        }
        out.push_back(std::move(units));
    }
    return "";
}

}  // namespace

std::string check_features(const std::uint8_t* data, std::size_t size) {
    kx::gdal::register_kxb_driver();
    // GDAL checks option names against the driver's lists by parsing their
    // XML at every Create and CreateLayer; the driver checks the values.
    static const bool unchecked =
        (CPLSetConfigOption("GDAL_VALIDATE_CREATION_OPTIONS", "NO"), true);
    (void)unchecked;
    const std::vector<CrsCase>& crs_list = crs_cases();
    Errors errors;
    FeatureBytes in(data, size);
    const char* const path = "/vsimem/fuzz_features.kxb";
    VSIUnlink(path);

    const std::uint8_t flags = in.byte();
    char** options = nullptr;
    if (flags & 1) options = CSLSetNameValue(options, "SPLIT_LONG_STEPS", "NO");
    std::optional<double> clamp;
    if (const int c = (flags >> 1) & 7; c != 0) {
        options = CSLSetNameValue(options, "CLAMP_LATITUDE", kClampValues[c - 1]);
        clamp = std::strtod(kClampValues[c - 1], nullptr);
    }
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("KXB");
    std::unique_ptr<GDALDataset, DatasetCloser> dataset(
        driver->Create(path, 0, 0, 0, GDT_Unknown, options));
    CSLDestroy(options);
    VSIStatBufL st;
    if (!dataset) {
        const bool left = VSIStatL(path, &st) == 0;
        VSIUnlink(path);
        return left ? "Create failed and left a file" : "";
    }

    std::vector<LayerState> layers;
    std::vector<Written> written;
    std::size_t calls = 0;
    const auto new_layer = [&](std::uint8_t crs_byte, std::uint8_t mode, std::uint8_t type) {
        LayerState s;
        s.crs = &crs_list[crs_byte % crs_list.size()];
        s.mode = mode % 8;
        char** layer_options = nullptr;
        if (s.mode <= 2 || s.mode == 7)
            layer_options = CSLSetNameValue(layer_options, "LAYER_FIELD", "tag");
        if (s.mode == 3) {
            s.fixed_byte = (mode >> 3) * 9;  // up to 279: past 255 refused
            layer_options =
                CSLSetNameValue(layer_options, "LAYER", std::to_string(s.fixed_byte).c_str());
        }
        if (s.mode == 5) layer_options = CSLSetNameValue(layer_options, "LAYER_FIELD", "cls");
        if (s.mode == 6) layer_options = CSLSetNameValue(layer_options, "LAYER_FIELD", "val");
        const std::string name = "layer" + std::to_string(layers.size());
        s.layer = dataset->CreateLayer(name.c_str(), s.crs->srs.get(),
                                       kLayerTypes[type % std::size(kLayerTypes)], layer_options);
        CSLDestroy(layer_options);
        if (s.layer != nullptr) {
            for (const auto& [field, field_type] :
                 {std::pair{"tag", OFTInteger}, {"cls", OFTString}, {"val", OFTReal}}) {
                OGRFieldDefn defn(field, field_type);
                s.layer->CreateField(&defn);
            }
        }
        layers.push_back(s);
    };

    // A feature into layer `which`; null geometry: none.
    const auto add_feature = [&](std::uint8_t which,
                                 std::unique_ptr<OGRGeometry> geometry) -> std::string {
        if (layers.empty()) new_layer(0, 0, 0);
        const LayerState& s = layers[which % layers.size()];
        if (s.layer == nullptr) return "";
        const std::size_t call = calls++;
        OGRFeature feature(s.layer->GetLayerDefn());
        const int tag = static_cast<int>(call % 256);
        int layer_byte = -1;
        if (s.mode <= 2 || (s.mode == 7 && call % 2 == 0)) {
            feature.SetField("tag", tag);
            layer_byte = tag;
        }
        if (s.mode == 3 || s.mode == 4) layer_byte = s.fixed_byte;
        feature.SetField("cls", std::to_string(tag).c_str());
        feature.SetField("val", tag + (call % 3 == 0 ? 0.5 : 0.0));
        feature.SetGeometryDirectly(geometry.release());
        errors.seen.clear();
        const OGRErr result = s.layer->CreateFeature(&feature);
        std::string message;
        if (result == OGRERR_NONE && errors.failure(&message))
            return format("feature %zu: written, and a failure reported: %s", call,
                          message.c_str());
        if (result != OGRERR_NONE && !errors.failure())
            return format("feature %zu: refused (%d) without a message", call, result);
        for (const auto& [type, text] : errors.seen)
            if (text.find("write error") != std::string::npos ||
                text.find("failed earlier") != std::string::npos)
                return format("feature %zu: the file failed, though in memory: %s", call,
                              text.c_str());
        if (result != OGRERR_NONE) return "";
        Written w;
        w.call = call;
        w.layer_byte = layer_byte;
        // The geometry as the layer left it: what it was given to write.
        if (const OGRGeometry* g = feature.GetGeometryRef(); g != nullptr) {
            if (std::string e = units_of(*s.crs, *g, clamp, w.parts); !e.empty())
                return format("feature %zu: %s", call, e.c_str());
        }
        written.push_back(std::move(w));
        return "";
    };

    while (in.more() && calls < 64) {
        const std::uint8_t op = in.byte();
        const std::uint8_t which = op >> 3;
        std::unique_ptr<OGRGeometry> geometry;
        switch (op % 8) {
            case 0: {
                if (layers.size() >= 8) break;
                const std::uint8_t crs = in.byte(), mode = in.byte();
                new_layer(crs, mode, in.byte());
                continue;
            }
            case 1:
            case 2:
            case 3: {  // WKB, ISO or GDAL's extended
                OGRGeometry* parsed = nullptr;
                std::size_t used = 0;
                if (OGRGeometryFactory::createFromWkb(in.here(), nullptr, &parsed, in.left(),
                                                      wkbVariantIso, used) != OGRERR_NONE) {
                    in.skip(in.left());
                    continue;
                }
                in.skip(used);
                geometry.reset(parsed);
                break;
            }
            case 4: {
                const std::string wkt = in.text();
                OGRGeometry* parsed = nullptr;
                if (OGRGeometryFactory::createFromWkt(wkt.c_str(), nullptr, &parsed) != OGRERR_NONE)
                    continue;
                geometry.reset(parsed);
                break;
            }
            case 5: {  // no geometry, or a transaction of the layer
                const int what = which & 3;
                if (what == 0) break;
                if (layers.empty()) continue;
                LayerState& s = layers[static_cast<std::size_t>(which >> 2) % layers.size()];
                if (s.layer == nullptr) continue;
                // ogr2ogr's way to say that a translation stops: a rollback
                // that no new transaction follows.
                const OGRErr done = what == 1   ? s.layer->StartTransaction()
                                    : what == 2 ? s.layer->CommitTransaction()
                                                : s.layer->RollbackTransaction();
                if (done == OGRERR_NONE) s.rolled_back = what == 3;
                continue;
            }
            case 6:
            case 7: {  // a line of chosen coordinates, with heights for 7
                auto line = std::make_unique<OGRLineString>();
                const int n = in.byte() % 64;
                for (int i = 0; i < n && in.more(); ++i) {
                    const double x = in.coordinate(), y = in.coordinate();
                    if (op % 8 == 7)
                        line->addPoint(x, y, in.coordinate());
                    else
                        line->addPoint(x, y);
                }
                geometry = std::move(line);
                break;
            }
        }
        const std::uint8_t layer = op % 8 == 5 ? which >> 2 : which;
        if (std::string e = add_feature(layer, std::move(geometry)); !e.empty()) {
            dataset.reset();
            VSIUnlink(path);
            return e;
        }
    }

    errors.seen.clear();
    dataset.reset();
    std::string closing;
    const bool close_failed = errors.failure(&closing);
    vsi_l_offset length = 0;
    // The file's bytes, taken from /vsimem/ rather than copied.
    const std::unique_ptr<GByte, decltype(&VSIFree)> buffer(
        VSIGetMemFileBuffer(path, &length, TRUE), &VSIFree);
    const bool exists = buffer != nullptr;
    VSIUnlink(path);
    if (close_failed) return "closing the file reported: " + closing;
    std::size_t lines = 0;
    for (const Written& w : written) lines += w.parts.size();
    // A stopped translation leaves no map that looks finished.
    const bool stopped = std::any_of(layers.begin(), layers.end(),
                                     [](const LayerState& s) { return s.rolled_back; });
    // Nothing written: no map, or an empty one.
    if (lines == 0 && (!exists || length == 0)) return "";
    if (!exists) return "no file, though features were written";

    FileSegments file;
    BufferSource source(buffer.get(), static_cast<std::size_t>(length));
    const mapfile::KxbSummary summary = mapfile::walk_kxb(source, file);
    if (!file.first_problem.empty()) return "the file checker: " + file.first_problem;
    if (stopped && lines > 0 && !summary.partial)
        return "a stopped translation left a map that looks finished";
    if (!stopped && summary.partial)
        return "the finished file is partial: " + summary.partial_reason;
    // A stop right after a section closed leaves an unfinished segment of
    // no points after it, which belongs to no feature.
    if (stopped && !file.all.empty() && file.all.back().unfinished &&
        file.all.back().begin == file.all.back().end)
        file.all.pop_back();
    return match_file(file, written);
}

}  // namespace kx::fuzz
