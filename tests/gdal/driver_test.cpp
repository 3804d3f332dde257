// The KXB driver through GDAL's C++ API, registered in-process (no plugin
// loading): the sample against kxbdump's own export, the layer contract,
// spatial and attribute filters, sections, partial and broken files, and the
// fuzz target's seeds and past findings.
#include <cpl_error.h>
#include <cpl_vsi.h>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/gdal_harness.h"
#include "gdal/ogr_kxb.h"
#include "kxbdump/kxb_maker.h"
#include "support/process.h"

namespace kx::gdal {
namespace {

using kxbdump::test::Bytes;
using kxbdump::test::make_section;
using kxbdump::test::SegmentPlan;
using kxbdump::test::unfinished_segment;
using kxbdump::test::operator+;
using mapfile::PointDelta;

struct DatasetCloser {
    void operator()(GDALDataset* d) const { GDALClose(d); }
};
using Dataset = std::unique_ptr<GDALDataset, DatasetCloser>;
using Feature = std::unique_ptr<OGRFeature>;

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Puts bytes at a /vsimem/ path for as long as the object lives.
class MemFile {
  public:
    MemFile(std::string path, const Bytes& bytes) : path_(std::move(path)) {
        VSILFILE* fp = VSIFOpenL(path_.c_str(), "wb");
        VSIFWriteL(bytes.data(), 1, bytes.size(), fp);
        VSIFCloseL(fp);
    }
    ~MemFile() { VSIUnlink(path_.c_str()); }
    const char* path() const { return path_.c_str(); }

  private:
    std::string path_;
};

struct Opened {
    Dataset dataset;
    CPLErr error_type = CE_None;
    std::string error;
};

// Opens with the KXB driver alone, keeping the last error or warning.
Opened open_kxb(const char* path) {
    register_kxb_driver();
    CPLPushErrorHandler(CPLQuietErrorHandler);
    CPLErrorReset();
    const char* const drivers[] = {"KXB", nullptr};
    Opened o;
    o.dataset.reset(
        GDALDataset::Open(path, GDAL_OF_VECTOR | GDAL_OF_READONLY, drivers, nullptr, nullptr));
    o.error_type = CPLGetLastErrorType();
    o.error = CPLGetLastErrorMsg();
    CPLPopErrorHandler();
    return o;
}

std::vector<Feature> read_all(OGRLayer& layer) {
    std::vector<Feature> out;
    layer.ResetReading();
    for (Feature f(layer.GetNextFeature()); f; f.reset(layer.GetNextFeature()))
        out.push_back(std::move(f));
    return out;
}

const OGRLineString& line_of(const OGRFeature& f) {
    return *f.GetGeometryRef()->toLineString();
}

// The polylines of kxa text as its numbers, one vector of (lat, lon) per polyline.
std::vector<std::vector<std::pair<double, double>>> kxa_polylines(const std::string& text) {
    std::vector<std::vector<std::pair<double, double>>> lines(1);
    std::istringstream in(text);
    for (std::string row; std::getline(in, row);) {
        if (row.empty()) {
            lines.emplace_back();
            continue;
        }
        std::istringstream numbers(row);
        double lat = 0, lon = 0;
        numbers >> lat >> lon;
        lines.back().emplace_back(lat, lon);
    }
    return lines;
}

// kxatokxb itself on kxa text: the bytes of the kxb file it leaves.
Bytes convert(const std::string& kxa, std::vector<std::string> modifiers = {}) {
    const kx::test::TempDir dir;
    kx::test::write_file(dir / "map.kxa", kxa);
    modifiers.insert(modifiers.begin(), "map");
    kx::test::run_process(KXATOKXB_PATH, modifiers, dir.path());
    const std::string kxb = kx::test::read_file(dir / "map.kxb");
    return Bytes(kxb.begin(), kxb.end());
}

// The bundled sample, converted with header settings.
const Bytes& sample() {
    static const Bytes bytes =
        convert(read_text(std::filesystem::path(KX_SOURCE_DIR) / "data" / "ne_110m_land.kxa"),
                {"/id=7", "/minzoom=2", "/maxzoom=9"});
    return bytes;
}

TEST(KxbDriver, SampleReadsAsKxbdumpExportsIt) {
    const MemFile file("/vsimem/ne_110m_land.kxb", sample());
    const Opened o = open_kxb(file.path());
    ASSERT_TRUE(o.dataset) << o.error;
    EXPECT_EQ(o.error_type, CE_None) << o.error;
    EXPECT_STREQ(o.dataset->GetMetadataItem("MAP_ID"), "7");
    EXPECT_STREQ(o.dataset->GetMetadataItem("MIN_ZOOM"), "2");
    EXPECT_STREQ(o.dataset->GetMetadataItem("MAX_ZOOM"), "9");
    ASSERT_EQ(o.dataset->GetLayerCount(), 1);
    OGRLayer& layer = *o.dataset->GetLayer(0);
    EXPECT_STREQ(layer.GetName(), "ne_110m_land");
    EXPECT_EQ(layer.GetGeomType(), wkbLineString);
    ASSERT_NE(layer.GetSpatialRef(), nullptr);
    EXPECT_STREQ(layer.GetSpatialRef()->GetAuthorityCode(nullptr), "4326");
    EXPECT_EQ(layer.GetSpatialRef()->GetDataAxisToSRSAxisMapping(), (std::vector<int>{2, 1}));

    // kxbdump --kxa gives the floats that convert back to the same file; the
    // driver reports each as the same shortest decimal.
    const kx::test::TempDir dir;
    kx::test::write_file(dir / "map.kxb", std::string(sample().begin(), sample().end()));
    const kx::test::ProcessResult dump =
        kx::test::run_process(KXBDUMP_PATH, {"--kxa", "map.kxb"}, dir.path());
    ASSERT_EQ(dump.status, 0) << dump.err;
    const auto polylines = kxa_polylines(dump.out);
    const std::vector<Feature> features = read_all(layer);
    ASSERT_EQ(features.size(), polylines.size());
    for (std::size_t i = 0; i < features.size(); ++i) {
        const OGRFeature& f = *features[i];
        EXPECT_EQ(f.GetFID(), static_cast<GIntBig>(i + 1));
        EXPECT_EQ(f.GetFieldAsInteger("layer"), 0);
        const OGRLineString& line = line_of(f);
        // A one-point segment reads as its point twice, a line GEOS takes.
        const std::size_t n = polylines[i].size();
        ASSERT_EQ(line.getNumPoints(), static_cast<int>(n == 1 ? 2 : n)) << "feature " << i;
        for (int k = 0; k < line.getNumPoints(); ++k) {
            const auto [lat, lon] = polylines[i][std::min(static_cast<std::size_t>(k), n - 1)];
            ASSERT_EQ(line.getX(k), lon) << "feature " << i << " point " << k;
            ASSERT_EQ(line.getY(k), lat) << "feature " << i << " point " << k;
        }
    }
}

TEST(KxbDriver, LayerKeepsItsContract) {
    const MemFile file("/vsimem/contract.kxb", sample());
    const Opened o = open_kxb(file.path());
    ASSERT_TRUE(o.dataset) << o.error;
    OGRLayer& layer = *o.dataset->GetLayer(0);

    const std::vector<Feature> first = read_all(layer);
    const std::vector<Feature> again = read_all(layer);  // ResetReading restarts
    ASSERT_EQ(first.size(), again.size());
    EXPECT_EQ(layer.GetFeatureCount(TRUE), static_cast<GIntBig>(first.size()));
    EXPECT_TRUE(layer.TestCapability(OLCFastFeatureCount));
    EXPECT_TRUE(layer.TestCapability(OLCRandomRead));

    OGREnvelope extent;
    ASSERT_EQ(layer.GetExtent(&extent, FALSE), OGRERR_NONE);
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_TRUE(first[i]->Equal(again[i].get())) << i;
        // Out of turn, from the end backwards: the same feature by its FID.
        const std::size_t back = first.size() - 1 - i;
        const Feature by_fid(layer.GetFeature(first[back]->GetFID()));
        ASSERT_TRUE(by_fid) << back;
        EXPECT_TRUE(by_fid->Equal(first[back].get())) << back;
        OGREnvelope e;
        first[i]->GetGeometryRef()->getEnvelope(&e);
        EXPECT_TRUE(extent.Contains(e)) << i;
    }
    ASSERT_EQ(layer.SetNextByIndex(10), OGRERR_NONE);
    EXPECT_TRUE(Feature(layer.GetNextFeature())->Equal(first[10].get()));
    EXPECT_EQ(Feature(layer.GetFeature(0)), nullptr);
    EXPECT_EQ(Feature(layer.GetFeature(static_cast<GIntBig>(first.size()) + 1)), nullptr);
}

// OGR's rule: a spatial filter keeps the features whose geometry intersects
// it (a one-point line as its point, which GEOS takes). The driver skips
// segments by their record's box first; nothing it skips may be one that
// intersects.
TEST(KxbDriver, SpatialFilterKeepsExactlyTheSegmentsThatIntersectIt) {
    const MemFile file("/vsimem/filter.kxb", sample());
    const Opened o = open_kxb(file.path());
    ASSERT_TRUE(o.dataset) << o.error;
    OGRLayer& layer = *o.dataset->GetLayer(0);
    const std::vector<Feature> all = read_all(layer);

    const char* const filters[] = {
        "POLYGON ((-10 35,30 35,30 60,-10 60,-10 35))",              // Europe
        "POLYGON ((170 -50,180 -50,180 80,170 80,170 -50))",         // up to the meridian
        "POLYGON ((-150 -20,-140 -20,-140 -10,-150 -10,-150 -20))",  // open sea: nothing
        "POLYGON ((-180 -90,180 -90,180 90,-180 90,-180 -90))",      // everything
        "POLYGON ((0 0,60 70,-30 50,0 0))",                          // not a rectangle
        "LINESTRING (-100 -60,100 60)",                              // a line across the map
    };
    for (const char* wkt : filters) {
        OGRGeometry* parsed = nullptr;
        ASSERT_EQ(OGRGeometryFactory::createFromWkt(wkt, nullptr, &parsed), OGRERR_NONE);
        const std::unique_ptr<OGRGeometry> filter(parsed);
        std::set<GIntBig> expected;
        for (const Feature& f : all) {
            const OGRLineString& line = line_of(*f);
            if (line.getNumPoints() == 0) continue;
            const OGRPoint first(line.getX(0), line.getY(0));
            const OGRGeometry* shape = &line;
            if (line.getNumPoints() == 1) shape = &first;
            if (shape->Intersects(filter.get())) expected.insert(f->GetFID());
        }
        layer.SetSpatialFilter(filter.get());
        std::set<GIntBig> got;
        for (const Feature& f : read_all(layer)) got.insert(f->GetFID());
        EXPECT_EQ(got, expected) << wkt;
        EXPECT_EQ(layer.GetFeatureCount(TRUE), static_cast<GIntBig>(expected.size())) << wkt;
    }
    layer.SetSpatialFilter(nullptr);
    EXPECT_EQ(read_all(layer).size(), all.size());
}

TEST(KxbDriver, SectionsAreLayersAndTheLayerByteAField) {
    // Two sections, as a region closed and begun again leaves them; the
    // second holds a one-point and a pointless segment.
    const Bytes bytes = make_section({{0, 0, {{100, 200}, {300, 400}}, 3},
                                      {10, 50, {{0, 0}, {-50, 60}, {70, -80}}, 5}},
                                     1, 2, 3) +
                        make_section({{1, 88, {{-1800, 137}}, 5},  // 0.5 E, 45 N
                                      {2, 0, {}, 0}},
                                     4, 5, 6);
    const MemFile file("/vsimem/two.kxb", bytes);
    const Opened o = open_kxb(file.path());
    ASSERT_TRUE(o.dataset) << o.error;
    ASSERT_EQ(o.dataset->GetLayerCount(), 2);
    OGRLayer& one = *o.dataset->GetLayer(0);
    OGRLayer& two = *o.dataset->GetLayer(1);
    EXPECT_STREQ(one.GetName(), "two_1");
    EXPECT_STREQ(two.GetName(), "two_2");
    EXPECT_STREQ(one.GetMetadataItem("MAP_ID"), "1");
    EXPECT_STREQ(two.GetMetadataItem("MAX_ZOOM"), "6");
    EXPECT_STREQ(o.dataset->GetMetadataItem("MIN_ZOOM"), "2");  // the first section's

    // FIDs number the segments of the whole file.
    const std::vector<Feature> second = read_all(two);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0]->GetFID(), 3);
    EXPECT_EQ(Feature(two.GetFeature(1)), nullptr);  // the first layer's
    EXPECT_TRUE(Feature(one.GetFeature(2)));

    // A one-point segment is a LineString of its point twice (GEOS takes no
    // line of one point); one without points an empty LineString (the
    // layer's type allows nothing else).
    const OGRLineString& point = line_of(*second[0]);
    ASSERT_EQ(point.getNumPoints(), 2);
    EXPECT_TRUE(point.getX(1) == point.getX(0) && point.getY(1) == point.getY(0));
    EXPECT_NEAR(point.getX(0), 0.5, 0.5 / 3600);
    EXPECT_NEAR(point.getY(0), 45.0, 3e-4);  // half a unit of the Mercator ordinate
    EXPECT_EQ(second[0]->GetFieldAsInteger("points"), 1);
    EXPECT_TRUE(second[1]->GetGeometryRef()->IsEmpty());
    OGREnvelope extent;
    EXPECT_EQ(two.GetExtent(&extent, TRUE), OGRERR_NONE);
    EXPECT_TRUE(extent.MinX <= 0.5 && 0.5 <= extent.MaxX && extent.MinY <= 45 && 45 <= extent.MaxY);

    one.SetAttributeFilter("layer = 5");
    const std::vector<Feature> fives = read_all(one);
    ASSERT_EQ(fives.size(), 1u);
    EXPECT_EQ(fives[0]->GetFID(), 2);
    EXPECT_EQ(fives[0]->GetFieldAsInteger64("offset"), 32 + 32 + 8);
}

TEST(KxbDriver, FileLeftByAStoppedConversionOpensWithAWarning) {
    const Bytes finished = make_section({{0, 0, {{100, 200}, {300, 400}}}});
    Bytes uncounted = make_section({{1, 1, {{5, 5}}}});
    uncounted.erase(uncounted.begin(), uncounted.begin() + 32);  // finished, header not updated
    struct Case {
        const char* name;
        Bytes bytes;
        const char* warning;
    };
    const Case cases[] = {
        {"unfinished", finished + unfinished_segment(1, 1, {{5, 5}, {6, 6}}),
         "unfinished segment at offset 72"},
        {"uncounted", finished + uncounted, "segment at offset 72 is not counted in its header"},
        // A conversion stopped by an out-of-range point, in-process.
        {"converted", convert("10 20\n10.5 20.5\n\n11 21\n11 21.5\n95 0\n"),
         "unfinished segment at offset 72"},
    };
    for (const Case& c : cases) {
        const MemFile file(std::string("/vsimem/") + c.name + ".kxb", c.bytes);
        const Opened o = open_kxb(file.path());
        ASSERT_TRUE(o.dataset) << c.name << ": " << o.error;
        EXPECT_EQ(o.error_type, CE_Warning) << c.name;
        EXPECT_NE(o.error.find(c.warning), std::string::npos) << c.name << ": " << o.error;
        // Only the segments its header counts.
        EXPECT_EQ(read_all(*o.dataset->GetLayer(0)).size(), 1u) << c.name;
    }
}

TEST(KxbDriver, BrokenFilesAreRefusedNamingTheProblemAndItsOffset) {
    const Bytes good = make_section({{0, 0, {{100, 200}, {300, 400}}}, {1, 1, {{5, 5}}}});
    auto with = [&](std::size_t at, std::vector<std::uint8_t> patch) {
        Bytes b = good;
        for (std::size_t i = 0; i < patch.size(); ++i) b.at(at + i) = patch[i];
        return b;
    };
    struct Case {
        const char* name;
        Bytes bytes;
        const char* message;
    };
    const Case cases[] = {
        {"marker", with(58, {0, 0}), "offset 58: marker word is 0x0000"},
        {"box", with(38, {0, 0, 0, 0}), "offset 38: segment box"},
        {"sync", with(72, {9}), "offset 72: lost sync: record type 9"},
        {"offset", with(64, {0, 0x80}), "offset 64: point offset of -32768"},
        {"truncated", Bytes(good.begin(), good.end() - 4), "offset 2: header length 108 runs past"},
        {"short section", with(2, {64}),
         "offset 34: segment length 40 runs past the end of its section at 64"},
    };
    for (const Case& c : cases) {
        const MemFile file(std::string("/vsimem/") + c.name + ".kxb", c.bytes);
        const Opened o = open_kxb(file.path());
        EXPECT_FALSE(o.dataset) << c.name;
        EXPECT_EQ(o.error_type, CE_Failure) << c.name;
        EXPECT_NE(o.error.find(c.message), std::string::npos) << c.name << ": " << o.error;
    }

    // Not a kxb header at all: not this driver's file, whatever its name.
    register_kxb_driver();
    for (const Bytes& other :
         {Bytes(good.begin(), good.begin() + 31), with(22, {0, 0}), with(0, {2})}) {
        const MemFile file("/vsimem/other.kxb", other);
        EXPECT_EQ(GDALIdentifyDriver(file.path(), nullptr), nullptr) << other.size();
    }
    // An empty file is the map of a source without points when it is named
    // .kxb (no layers), and anyone's otherwise.
    const MemFile empty("/vsimem/empty.kxb", Bytes{});
    const Opened o = open_kxb(empty.path());
    ASSERT_TRUE(o.dataset);
    EXPECT_EQ(o.dataset->GetLayerCount(), 0);
    const MemFile empty_other("/vsimem/empty.dat", Bytes{});
    EXPECT_EQ(GDALIdentifyDriver(empty_other.path(), nullptr), nullptr);
}

TEST(KxbDriver, FuzzSeedsAndPastFindingsPass) {
    namespace fs = std::filesystem;
    for (const auto& [target, check] : {std::pair{fuzz::kDriverTarget, &fuzz::check_kxb_driver},
                                        {fuzz::kFeaturesTarget, &fuzz::check_features}}) {
        int inputs = 0;
        for (const char* kind : {"corpus", "regressions"}) {
            const fs::path dir = fs::path(KX_SOURCE_DIR) / "fuzz" / kind / target;
            if (!fs::is_directory(dir)) continue;
            for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
                const std::string bytes = read_text(entry.path());
                EXPECT_EQ(check(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                          "")
                    << entry.path();
                ++inputs;
            }
        }
        EXPECT_GT(inputs, 0) << target;
    }
}

}  // namespace
}  // namespace kx::gdal
