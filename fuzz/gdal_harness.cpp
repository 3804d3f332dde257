#include "fuzz/gdal_harness.h"

#include <cpl_error.h>
#include <cpl_vsi.h>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <memory>
#include <set>
#include <vector>

#include "gdal/ogr_kxb.h"
#include "mapfile/kxb_check.h"

namespace kx::fuzz {
namespace {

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
    std::unique_ptr<GDALDataset, DatasetCloser> dataset(GDALDataset::Open(
        file.path, GDAL_OF_VECTOR | GDAL_OF_READONLY, drivers, nullptr, nullptr));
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

}  // namespace kx::fuzz
