// The KXB driver's write side through GDAL's own API: the file it makes is
// kxatokxb's on the same points, whatever shape the geometries come in.
#include <gtest/gtest.h>

#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <memory>
#include <string>
#include <vector>

#include "conversion/feature_writer.h"
#include "gdal/kxb_writer.h"
#include "gdal/ogr_kxb.h"
#include "input/reader.h"
#include "kxatokxb/converter.h"
#include "mapfile/kxb_check.h"
#include "support/memory_stream.h"
#include "support/kxatokxb_run.h"
#include "support/process.h"

namespace kx::gdal {
namespace {

using conversion::LonLat;
using conversion::Polyline;

// Registers the driver before looking it up by name, so a test run on its own still finds it.
GDALDriver* kxb_driver() {
    register_kxb_driver();
    return GetGDALDriverManager()->GetDriverByName("KXB");
}

// kxatokxb's bytes for dir/map.kxa with the given modifiers.
std::string kxatokxb(const std::string& dir, const std::vector<std::string>& modifiers) {
    // EXPECT rather than ASSERT, so a failed run still hands back its bytes and the later
    // comparison fails with the console text on record.
    const test::KxatokxbRun run = test::run_kxatokxb_on(dir, modifiers);
    EXPECT_EQ(run.status, 0) << run.console;
    return run.kxb;
}

// Longitude goes in as x and latitude as y, with no Z or M, so the feature is a plain 2D line.
std::unique_ptr<OGRLineString> line_string(const Polyline& line) {
    auto ls = std::make_unique<OGRLineString>();
    for (const LonLat& p : line) ls->addPoint(p.lon, p.lat);
    return ls;
}

using Dataset = std::unique_ptr<GDALDataset>;

// Options are taken by value so that data() yields the non-const char* GDAL's option list needs.
// The pointers stay valid until Create returns, and the list must end with a null entry. Zero
// size, zero bands and GDT_Unknown make a vector-only dataset. The result is null when the driver
// refuses.
Dataset create(const std::string& path, std::vector<std::string> options = {}) {
    std::vector<char*> argv;
    for (auto& o : options) argv.push_back(o.data());
    argv.push_back(nullptr);
    return Dataset(kxb_driver()->Create(path.c_str(), 0, 0, 0, GDT_Unknown, argv.data()));
}

// CreateLayer takes a non-const spatial reference, hence the cast. wkbUnknown lets the layer take
// any geometry type.
OGRLayer* create_layer(GDALDataset& ds, const char* name, std::vector<std::string> options = {},
                       const OGRSpatialReference* srs = nullptr) {
    std::vector<char*> argv;
    for (auto& o : options) argv.push_back(o.data());
    argv.push_back(nullptr);
    return ds.CreateLayer(name, const_cast<OGRSpatialReference*>(srs), wkbUnknown, argv.data());
}

// OGRNullFID leaves the FID to the layer. A negative layer_value leaves the "layer" field unset,
// which is how a null value is tested. It must only be non-negative on a layer that has that
// field.
OGRErr add(OGRLayer& layer, const OGRGeometry& geometry, GIntBig fid = OGRNullFID,
           int layer_value = -1) {
    OGRFeature feature(layer.GetLayerDefn());
    feature.SetFID(fid);
    feature.SetGeometry(&geometry);
    if (layer_value >= 0) feature.SetField("layer", layer_value);
    return layer.CreateFeature(&feature);
}

std::vector<std::uint8_t> bytes_of(const std::string& path) {
    const std::string s = test::read_file(path);
    return {s.begin(), s.end()};
}

// The same points as kxatokxb reads them, one LineString feature per polyline.
TEST(KxbWriter, SameBytesAsKxatokxb) {
    // The sources are one real coastline file, one hand-made text and, below, three generated
    // ones.
    std::vector<std::string> sources = {
        test::read_file(std::string(KX_SOURCE_DIR) + "/data/ne_110m_land.kxa"),
        // Restarts on both axes, crossings, points on ±180.
        "0 0\n0 5\n0 10\n0 15\n\n0 0\n10 0\n20 0\n\n10 179.5\n11 -179.5\n\n-10 -180\n-11 180\n"
        "-12 179.5\n\n0 179\n18 179.9\n22 -179.9\n\n10 167\n10 175\n10 -177\n\n45 180\n45 -180\n"};
    // Seeds 11 to 13 give three more sources of 20000 points each from the generator.
    for (int seed = 11; seed <= 13; ++seed) {
        test::TempDir dir;
        const auto run = test::run_process(
            KXAGEN_PATH, {"--seed", std::to_string(seed), "--points", "20000", "-o", dir / "g.kxa"},
            dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        sources.push_back(test::read_file(dir / "g.kxa"));
    }
    for (std::size_t i = 0; i < sources.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "source " << i);
        test::TempDir dir;
        test::write_file(dir / "map.kxa", sources[i]);
        // Each modifier matches one creation option below: /layer to LAYER, /id to MAP_ID, and the
        // two zoom bounds.
        const std::string reference =
            kxatokxb(dir.path(), {"/layer=7", "/id=4242", "/minzoom=3", "/maxzoom=12"});
        Dataset ds = create(dir / "out.kxb", {"MAP_ID=4242", "MIN_ZOOM=3", "MAX_ZOOM=12"});
        ASSERT_TRUE(ds);
        OGRLayer* layer = create_layer(*ds, "lines", {"LAYER=7"});
        ASSERT_NE(layer, nullptr);
        // The polylines are read back from the same text kxatokxb just converted, so both writers
        // see identical points.
        for (const Polyline& line : test::kxa_polylines(dir / "map"))
            ASSERT_EQ(add(*layer, *line_string(line)), OGRERR_NONE) << CPLGetLastErrorMsg();
        // Closing the dataset finishes the file; it is only complete on disk after this.
        ds.reset();
        EXPECT_TRUE(test::read_file(dir / "out.kxb") == reference);
    }
}

// Rings, collection members and curves become polylines in order; Z and M
// are dropped; several layers are sections; LAYER_FIELD sets each feature's
// byte. The reference is the feature writer fed the same polylines.
TEST(KxbWriter, GeometriesLayersAndSections) {
    // The outer ring is closed (first point equals last); the hole is a closed triangle inside it.
    const Polyline outer = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
    const Polyline hole = {{2, 2}, {3, 2}, {3, 3}, {2, 2}};
    const Polyline a = {{20, 20}, {21, 21}}, b = {{30, -5}, {31, -6}, {32, -5}};

    // A raw pointer is kept because the region takes ownership of the stream, and its bytes are
    // compared after the writer is done.
    test::MemoryStream* stream = nullptr;
    StringConsole console;
    mapfile::MapWriter writer(console);
    {
        auto out = std::make_unique<test::MemoryStream>();
        stream = out.get();
        writer.region(0).file = std::move(out);
        writer.current_region = &writer.region(0);
        // Map id 5 matches the MAP_ID=5 option given to the GDAL dataset below.
        writer.region(0).header_image.map_id() = 5;
        conversion::FeatureWriter reference(writer, 0, {});
        conversion::FeatureProblem problem;
        // The polygon's expected polylines: outer ring then hole, layer byte 1.
        ASSERT_EQ(reference.add_feature({outer, hole}, 1, problem),
                  conversion::FeatureResult::written);
        // The collection's expected polylines in member order: the line a, the multi-line's b,
        // then the polygon's ring.
        ASSERT_EQ(reference.add_feature({a, b, outer}, 1, problem),
                  conversion::FeatureResult::written);
        // One section boundary only: the empty layer "nothing" between the two adds none.
        ASSERT_TRUE(reference.end_section());
        // b carries field value 2; a has a null field and so falls back to LAYER=3.
        ASSERT_EQ(reference.add_feature({b}, 2, problem), conversion::FeatureResult::written);
        ASSERT_EQ(reference.add_feature({a}, 3, problem), conversion::FeatureResult::written);
        ASSERT_TRUE(reference.finish());
    }

    test::TempDir dir;
    Dataset ds = create(dir / "out.kxb", {"MAP_ID=5"});
    ASSERT_TRUE(ds);
    OGRLayer* first = create_layer(*ds, "shapes", {"LAYER=1"});
    OGRLayer* empty = create_layer(*ds, "nothing", {"LAYER=4"});
    OGRLayer* second = create_layer(*ds, "by_field", {"LAYER=3", "LAYER_FIELD=layer"});
    ASSERT_TRUE(first && empty && second);
    OGRFieldDefn field("layer", OFTInteger);
    // The field is created after the layer, and LAYER_FIELD names it; the first layer never gets
    // one.
    ASSERT_EQ(second->CreateField(&field), OGRERR_NONE);

    OGRPolygon polygon;
    // CastToLinearRing takes the line string and returns a ring in its place; addRingDirectly then
    // owns that ring.
    polygon.addRingDirectly(OGRCurve::CastToLinearRing(line_string(outer).release()));
    polygon.addRingDirectly(OGRCurve::CastToLinearRing(line_string(hole).release()));
    ASSERT_EQ(add(*first, polygon), OGRERR_NONE);
    // A collection of a line with Z and M, a multi-line and the polygon's outer ring.
    OGRGeometryCollection collection;
    OGRLineString zm;
    // Z values 100 and 200 and M values 7 and 8 must vanish; the reference has plain a.
    zm.addPoint(a[0].lon, a[0].lat, 100.0, 7.0);
    zm.addPoint(a[1].lon, a[1].lat, 200.0, 8.0);
    // addGeometry copies the member, so the local zm may go out of scope afterwards.
    collection.addGeometry(&zm);
    OGRMultiLineString multi;
    multi.addGeometryDirectly(line_string(b).release());
    collection.addGeometry(&multi);
    OGRPolygon plain;
    plain.addRingDirectly(OGRCurve::CastToLinearRing(line_string(outer).release()));
    collection.addGeometry(&plain);
    ASSERT_EQ(add(*first, collection), OGRERR_NONE);
    ASSERT_EQ(first->GetLayerDefn()->GetFieldIndex("layer"), -1);
    // LAYER_FIELD: the value, or LAYER where it is null.
    ASSERT_EQ(add(*second, *line_string(b), 1, 2), OGRERR_NONE);
    ASSERT_EQ(add(*second, *line_string(a), 2), OGRERR_NONE);
    CPLPushErrorHandler(CPLQuietErrorHandler);
    // 256 does not fit the layer byte and is refused.
    EXPECT_EQ(add(*second, *line_string(a), 3, 256), OGRERR_FAILURE);
    // A layer written before is closed once a later one has begun.
    EXPECT_EQ(add(*first, *line_string(a)), OGRERR_FAILURE);
    CPLPopErrorHandler();
    // The error message survives the handler pop and still comes from the last refusal.
    EXPECT_NE(std::string(CPLGetLastErrorMsg()).find("closed"), std::string::npos);
    ds.reset();

    const std::vector<std::uint8_t> ours = bytes_of(dir / "out.kxb");
    // Byte-for-byte equal to the reference FeatureWriter's output.
    EXPECT_TRUE(ours == stream->data);
    mapfile::KxbSummary summary;
    EXPECT_TRUE(mapfile::check_kxb(ours, &summary).empty());
    EXPECT_EQ(summary.sections, 2);  // the empty layer left nothing
}

TEST(KxbWriter, CurvesAreLinearisedAndPointsRefused) {
    test::TempDir dir;
    Dataset ds = create(dir / "out.kxb");
    ASSERT_TRUE(ds);
    OGRLayer* layer = create_layer(*ds, "l");
    OGRCircularString arc;
    arc.addPoint(0, 0);
    arc.addPoint(1, 1);
    arc.addPoint(2, 0);
    // A three-point circular arc is accepted and becomes a line string of more points.
    ASSERT_EQ(add(*layer, arc), OGRERR_NONE);
    OGRPoint point(1, 2);
    OGRMultiPoint points;
    points.addGeometry(&point);
    OGRGeometryCollection mixed;
    mixed.addGeometryDirectly(line_string({{5, 5}, {6, 6}}).release());
    mixed.addGeometry(&point);
    CPLPushErrorHandler(CPLQuietErrorHandler);
    // A point, a multi-point, and a collection holding a line plus a point are all refused whole,
    // with the FID in the message.
    for (const OGRGeometry* g : std::vector<const OGRGeometry*>{&point, &points, &mixed})
        EXPECT_EQ(add(*layer, *g, 17), OGRERR_UNSUPPORTED_GEOMETRY_TYPE);
    CPLPopErrorHandler();
    EXPECT_NE(std::string(CPLGetLastErrorMsg()).find("feature 17"), std::string::npos);
    ds.reset();
    mapfile::KxbSummary summary;
    EXPECT_TRUE(mapfile::check_kxb(bytes_of(dir / "out.kxb"), &summary).empty());
    // One segment: only the arc was written, and the mixed collection's line did not get through.
    EXPECT_EQ(summary.segments, 1);
    EXPECT_GT(summary.points, 3);  // the arc, as a line of many points
}

// A projected layer is written as its points transformed to longitude/latitude.
TEST(KxbWriter, ProjectedLayerIsTransformed) {
    OGRSpatialReference utm;
    // UTM zone 32N. Traditional GIS order makes easting the first coordinate.
    ASSERT_EQ(utm.importFromEPSG(32632), OGRERR_NONE);
    utm.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    OGRSpatialReference wgs84;
    wgs84.importFromEPSG(4326);
    wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    std::unique_ptr<OGRCoordinateTransformation> to_wgs84(
        OGRCreateCoordinateTransformation(&utm, &wgs84));
    ASSERT_TRUE(to_wgs84);

    std::vector<double> x = {500000, 510000, 530000, 560000},
                        y = {5000000, 5020000, 5010000, 5100000};
    OGRLineString projected, northing_first;
    for (std::size_t i = 0; i < x.size(); ++i) {
        projected.addPoint(x[i], y[i]);
        // The same points with northing first, for the layer whose axis mapping is swapped.
        northing_first.addPoint(y[i], x[i]);
    }
    // Transforms in place: x and y now hold longitude and latitude of the four points.
    ASSERT_TRUE(to_wgs84->Transform(static_cast<int>(x.size()), x.data(), y.data()));
    OGRLineString lonlat;
    for (std::size_t i = 0; i < x.size(); ++i) lonlat.addPoint(x[i], y[i]);
    // The same CRS with its data axes the other way round: a layer in it
    // must not take the transformation of the first layer.
    OGRSpatialReference utm_yx(utm);
    // Mapping {2, 1} says the data's first value is the SRS's second axis, so northing_first
    // describes the same places in utm_yx.
    utm_yx.SetDataAxisToSRSAxisMapping({2, 1});

    test::TempDir dir;
    // File a has UTM, swapped UTM and UTM again; file b has the lon/lat points in three layers.
    // Equal files show each layer used its own transformation.
    Dataset a = create(dir / "utm.kxb"), b = create(dir / "lonlat.kxb");
    ASSERT_EQ(add(*create_layer(*a, "utm", {}, &utm), projected), OGRERR_NONE);
    ASSERT_EQ(add(*create_layer(*a, "utm_yx", {}, &utm_yx), northing_first), OGRERR_NONE);
    ASSERT_EQ(add(*create_layer(*a, "utm_again", {}, &utm), projected), OGRERR_NONE);
    for (const char* name : {"plain", "plain_yx", "plain_again"})
        ASSERT_EQ(add(*create_layer(*b, name, {}, &wgs84), lonlat), OGRERR_NONE);
    a.reset();
    b.reset();
    // Guards against both files being equally empty.
    EXPECT_FALSE(test::read_file(dir / "utm.kxb").empty());
    EXPECT_EQ(test::read_file(dir / "utm.kxb"), test::read_file(dir / "lonlat.kxb"));
}

TEST(KxbWriter, BadOptionsAndExistingFilesAreRefused) {
    test::TempDir dir;
    // Each option is refused: MAP_ID outside 0..65535 or with trailing text, a non-number zoom,
    // zoom 70000, and CLAMP_LATITUDE at 90, at 0 or not a number.
    const std::vector<std::vector<std::string>> bad = {
        {"MAP_ID=65536"}, {"MAP_ID=-1"},         {"MIN_ZOOM=x"},       {"MAX_ZOOM=70000"},
        {"MAP_ID=12z"},   {"CLAMP_LATITUDE=90"}, {"CLAMP_LATITUDE=0"}, {"CLAMP_LATITUDE=abc"}};
    CPLPushErrorHandler(CPLQuietErrorHandler);
    for (const auto& options : bad) {
        SCOPED_TRACE(options[0]);
        // Each refusal must set CE_Failure and leave no file behind.
        EXPECT_FALSE(create(dir / "bad.kxb", options));
        EXPECT_EQ(CPLGetLastErrorType(), CE_Failure);
        bool exists = true;
        test::read_file(dir / "bad.kxb", &exists);
        EXPECT_FALSE(exists);
    }
    // 65535 is the highest accepted map id.
    Dataset ds = create(dir / "ok.kxb", {"MAP_ID=65535"});
    ASSERT_TRUE(ds);
    // LAYER is range-checked when the layer is created, not at the first feature.
    EXPECT_EQ(create_layer(*ds, "l", {"LAYER=256"}), nullptr);

    // Never overwritten, on disk or in GDAL's virtual files.
    test::write_file(dir / "old.kxb", "precious");
    EXPECT_FALSE(create(dir / "old.kxb"));
    // A null buffer of size 0 makes an empty in-memory file that exists once closed.
    VSILFILE* fp = VSIFileFromMemBuffer("/vsimem/old.kxb", nullptr, 0, FALSE);
    VSIFCloseL(fp);
    EXPECT_FALSE(create("/vsimem/old.kxb"));
    CPLPopErrorHandler();
    EXPECT_EQ(test::read_file(dir / "old.kxb"), "precious");
    // Removes the in-memory file so it does not outlive the test.
    VSIUnlink("/vsimem/old.kxb");
}

// /vsimem/ gives the same bytes as a local file; a refused feature (a pole,
// a long step with splitting off) leaves nothing of itself; the pole option
// clamps.
TEST(KxbWriter, RefusedFeaturesLeaveNothingAndOptionsApply) {
    struct Case {
        std::vector<std::string> options;
        bool refused;
    };
    const Polyline good = {{1, 1}, {2, 2}};
    // Point 1, at latitude 90, is the pole that the default options refuse.
    const Polyline polar = {{0, 80}, {10, 90}, {20, 80}};
    // One 40-degree step along the equator, for the SPLIT_LONG_STEPS test.
    const Polyline long_step = {{0, 0}, {40, 0}};
    const Case cases[] = {
        {{}, true},
        {{"CLAMP_LATITUDE=85.0511"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.empty() ? "default" : c.options[0]);
        // The same /vsimem path serves both cases; it is removed when its buffer is taken below,
        // so the second Create does not find an existing file.
        Dataset ds = create("/vsimem/kxb_test.kxb", c.options);
        ASSERT_TRUE(ds);
        OGRLayer* layer = create_layer(*ds, "l");
        ASSERT_EQ(add(*layer, *line_string(good)), OGRERR_NONE);
        CPLPushErrorHandler(CPLQuietErrorHandler);
        const OGRErr err = add(*layer, *line_string(polar), 42);
        CPLPopErrorHandler();
        EXPECT_EQ(err, c.refused ? OGRERR_FAILURE : OGRERR_NONE);
        if (c.refused) {
            const std::string message = CPLGetLastErrorMsg();
            // Part 0, point 1 locates the pole within the feature's only polyline.
            EXPECT_NE(message.find("feature 42, part 0, point 1"), std::string::npos) << message;
        }
        ds.reset();
        vsi_l_offset size = 0;
        // TRUE hands over the buffer and unlinks the file; CPLFree releases it.
        GByte* data = VSIGetMemFileBuffer("/vsimem/kxb_test.kxb", &size, TRUE);
        const std::vector<std::uint8_t> bytes(data, data + size);
        CPLFree(data);
        mapfile::KxbSummary summary;
        EXPECT_TRUE(mapfile::check_kxb(bytes, &summary).empty());
        // Clamped, the line runs along the limit in steps that need restarts.
        if (c.refused)
            EXPECT_EQ(summary.segments, 1);
        else
            EXPECT_GT(summary.segments, 1);
    }

    test::TempDir dir;
    Dataset split = create(dir / "split.kxb"),
            strict = create(dir / "strict.kxb", {"SPLIT_LONG_STEPS=NO"});
    ASSERT_EQ(add(*create_layer(*split, "l"), *line_string(long_step)), OGRERR_NONE);
    CPLPushErrorHandler(CPLQuietErrorHandler);
    EXPECT_EQ(add(*create_layer(*strict, "l"), *line_string(long_step)), OGRERR_FAILURE);
    CPLPopErrorHandler();
    split.reset();
    strict.reset();
    EXPECT_TRUE(mapfile::check_kxb(bytes_of(dir / "split.kxb")).empty());
    // The refused feature was the only one, so the strict file reads back with no bytes.
    EXPECT_EQ(test::read_file(dir / "strict.kxb"), "");
}

}  // namespace
}  // namespace kx::gdal

namespace kx::gdal {
namespace {

// Update mode replaces the file whole, and only once its contents were deleted.
TEST(KxbWriter, UpdateModeReplacesTheFileWhole) {
    test::TempDir dir;
    const std::string path = dir / "map.kxb";
    {
        // An old map with MAP_ID 77 and MAX_ZOOM 9 and one section.
        Dataset ds = create(path, {"MAP_ID=77", "MAX_ZOOM=9"});
        ASSERT_EQ(add(*create_layer(*ds, "old"), *line_string({{1, 1}, {2, 2}})), OGRERR_NONE);
    }
    const std::string old_map = test::read_file(path);
    // GDAL deletes what a driver recognises before Create: not a kxb map.
    CPLPushErrorHandler(CPLQuietErrorHandler);
    // Create refuses the existing path, and the old map must survive that refusal untouched.
    EXPECT_FALSE(create(path));
    CPLPopErrorHandler();
    EXPECT_EQ(test::read_file(path), old_map);
    {
        Dataset ds(open_kxb_for_update(path.c_str(), nullptr));
        ASSERT_TRUE(ds);
        ASSERT_EQ(ds->GetLayerCount(), 1);
        // While the dataset holds only the existing map, any layer name returns that one layer.
        EXPECT_EQ(ds->GetLayerByName("whatever"), ds->GetLayer(0));
        CPLPushErrorHandler(CPLQuietErrorHandler);
        // Features cannot be added to the existing map's layer.
        EXPECT_NE(add(*ds->GetLayer(0), *line_string({{5, 5}, {6, 6}})), OGRERR_NONE);
        CPLPopErrorHandler();
        // A layer created without a feature adds no section.
        EXPECT_NE(create_layer(*ds, "new"), nullptr);
        EXPECT_EQ(ds->GetLayerByName("whatever"), nullptr);  // no longer the map alone
    }
    EXPECT_EQ(test::read_file(path), old_map);  // left standing: unchanged

    {
        Dataset ds(open_kxb_for_update(path.c_str(), nullptr));
        // Deleting the old contents is what allows the file to be rewritten on close.
        ASSERT_EQ(ds->DeleteLayer(0), OGRERR_NONE);
        OGRLayer* layer = create_layer(*ds, "new", {"LAYER=4"});
        ASSERT_NE(layer, nullptr);
        ASSERT_EQ(add(*layer, *line_string({{5, 5}, {6, 6}})), OGRERR_NONE);
    }
    // Equal to a fresh file made with the old MAP_ID and MAX_ZOOM, so the replaced file kept the
    // old header values.
    Dataset fresh = create(dir / "fresh.kxb", {"MAP_ID=77", "MAX_ZOOM=9"});
    ASSERT_EQ(add(*create_layer(*fresh, "new", {"LAYER=4"}), *line_string({{5, 5}, {6, 6}})),
              OGRERR_NONE);
    fresh.reset();
    EXPECT_EQ(test::read_file(path), test::read_file(dir / "fresh.kxb"));  // header kept
    bool part_left = true;
    // The temporary ".kxb-part" file used while replacing must not remain.
    test::read_file(path + ".kxb-part", &part_left);
    EXPECT_FALSE(part_left);
}

}  // namespace
}  // namespace kx::gdal
