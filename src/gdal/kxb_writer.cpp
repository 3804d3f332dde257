/*
 * Provides the GDAL create, update-open and delete entry points for kxb maps, with a write dataset
 * and write layer of its own. create_kxb parses the options, creates the output exclusively and
 * attaches it. open_kxb_for_update opens the map read-only, takes its header words from the
 * metadata and keeps it as the contents that stand until a layer is deleted. Features go from the
 * layer's ICreateFeature through collect and add_curve to the dataset's write_feature and on to
 * FeatureWriter, one section per layer in order. close finishes and flushes the file, or marks it
 * unfinished, and in update mode renames a .part file over the old map.
 */
#include "gdal/kxb_writer.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <cpl_vsi.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "conversion/feature_writer.h"
#include "gdal/kxb_options.h"
#include "gdal/ogr_kxb.h"
#include "mapfile/map_writer.h"
#include "platform/console.h"
#include "platform/files.h"

namespace kx::gdal {

namespace {

// The one region every write goes to.
constexpr std::int16_t kRegion = 0;

// The output stream for GDAL's virtual file paths (/vsimem/ and the like).
class VsiStream final : public OutputStream {
  public:
    // Once the handle is closed, each method returns false, -1 or 0 instead of touching it.
    explicit VsiStream(VSILFILE* fp) : fp_(fp) {}
    ~VsiStream() override {
        if (fp_ != nullptr) VSIFCloseL(fp_);
    }
    bool seek_set(std::int64_t offset) override {
        // A negative offset is refused before the cast, where -1 would become a huge unsigned
        // offset.
        return fp_ != nullptr && offset >= 0 &&
               VSIFSeekL(fp_, static_cast<vsi_l_offset>(offset), SEEK_SET) == 0;
    }
    bool seek_end() override { return fp_ != nullptr && VSIFSeekL(fp_, 0, SEEK_END) == 0; }
    std::int64_t tell() override {
        return fp_ == nullptr ? -1 : static_cast<std::int64_t>(VSIFTellL(fp_));
    }
    bool write(const void* data, std::size_t size) override {
        // A short write counts as a failure.
        return fp_ != nullptr && VSIFWriteL(data, 1, size, fp_) == size;
    }
    std::size_t read(void* data, std::size_t size) override {
        return fp_ == nullptr ? 0 : VSIFReadL(data, 1, size, fp_);
    }
    bool at_eof() override { return fp_ == nullptr || VSIFEofL(fp_) != 0; }
    bool flush() override { return fp_ != nullptr && VSIFFlushL(fp_) == 0; }
    bool close() override {
        if (fp_ == nullptr) return false;
        const bool ok = VSIFCloseL(fp_) == 0;
        // The handle is dropped even when closing fails, so the destructor never closes it a
        // second time.
        fp_ = nullptr;
        return ok;
    }

  private:
    VSILFILE* fp_;
};

// Local files take kxatokxb's own stream and its exclusive create; virtual
// paths go through GDAL, checked for an existing file first.
CreateResult create_output(const std::string& name, std::unique_ptr<OutputStream>& stream) {
    // Anything not under /vsi is a local path; a virtual one is checked and opened for reading and
    // writing, since the stream can also read back.
    if (!STARTS_WITH(name.c_str(), "/vsi")) return PosixFileSystem().create_exclusive(name, stream);
    VSIStatBufL st;
    if (VSIStatExL(name.c_str(), &st, VSI_STAT_EXISTS_FLAG) == 0) return CreateResult::exists;
    VSILFILE* fp = VSIFOpenExL(name.c_str(), "wb+", TRUE);
    if (fp == nullptr) return CreateResult::failed;
    stream = std::make_unique<VsiStream>(fp);
    return CreateResult::created;
}

class KxbWriteDataset;

class KxbWriteLayer final : public OGRLayer {
  public:
    // Each layer owns its own transformation outright and transforms in 2D only.
    KxbWriteLayer(KxbWriteDataset& dataset, int index, const char* name,
                  const OGRSpatialReference* srs, OGRwkbGeometryType type, std::uint16_t layer_byte,
                  std::string layer_field, std::unique_ptr<OGRCoordinateTransformation> transform)
        : dataset_(dataset),
          index_(index),
          defn_(new OGRFeatureDefn(name)),
          layer_byte_(layer_byte),
          layer_field_(std::move(layer_field)),
          transform_(std::move(transform)) {
        SetDescription(name);
        defn_->Reference();
        defn_->SetGeomType(type);
        if (srs != nullptr) {
            srs_ = srs->Clone();
            defn_->GetGeomFieldDefn(0)->SetSpatialRef(srs_);
        }
    }
    ~KxbWriteLayer() override {
        defn_->Release();
        if (srs_ != nullptr) srs_->Release();
    }

    OGRFeatureDefn* GetLayerDefn() override { return defn_; }
    void ResetReading() override {}
    // Write only: a layer being written has nothing to read back.
    OGRFeature* GetNextFeature() override { return nullptr; }
    // Unlike layers that record rollbacks, this one advertises no transactions.
    int TestCapability(const char* cap) override {
        return EQUAL(cap, OLCSequentialWrite) || EQUAL(cap, OLCCreateField) ||
               EQUAL(cap, OLCCurveGeometries);
    }
    // Fields are kept in the definition so that features map onto it; only
    // LAYER_FIELD's values reach the file.
    OGRErr CreateField(OGRFieldDefn* field, int) override {
        defn_->AddFieldDefn(field);
        return OGRERR_NONE;
    }
    OGRErr ICreateFeature(OGRFeature* feature) override;

  private:
    bool collect(const OGRGeometry& geometry);
    void add_curve(const OGRSimpleCurve& curve);
    bool layer_byte_of(const OGRFeature& feature, std::uint16_t& layer);

    KxbWriteDataset& dataset_;
    const int index_;
    OGRFeatureDefn* defn_;
    OGRSpatialReference* srs_ = nullptr;
    const std::uint16_t layer_byte_;
    const std::string layer_field_;
    std::unique_ptr<OGRCoordinateTransformation> transform_;
    // The current feature's polylines; their memory is kept for the next.
    std::vector<conversion::Polyline> parts_;
    std::size_t part_count_ = 0;
    std::vector<double> xs_, ys_;
    std::vector<int> ok_;
    // Set by add_curve for any point that did not transform; checked once the whole geometry is
    // collected.
    bool transform_failed_ = false;
    GIntBig next_fid_ = 0;
};

// An existing file gets its own message; any other failure is reported with the current errno.
bool create_reported(const std::string& name, std::unique_ptr<OutputStream>& stream) {
    switch (create_output(name, stream)) {
        case CreateResult::created:
            return true;
        case CreateResult::exists:
            CPLError(CE_Failure, CPLE_FileIO,
                     "KXB: %s already exists; it is never overwritten (ogr2ogr -overwrite "
                     "replaces it)",
                     name.c_str());
            return false;
        case CreateResult::failed:
            break;
    }
    CPLError(CE_Failure, CPLE_OpenFailed, "KXB: cannot create %s: %s", name.c_str(),
             VSIStrerror(errno));
    return false;
}

// Header words from the settings are narrowed to 16 bits for the region's header image. console_
// is declared before writer_ and writer_ before features_, so each exists before the member built
// on it.
class KxbWriteDataset final : public GDALDataset {
  public:
    KxbWriteDataset(const char* name, const Settings& settings)
        : writer_(console_), features_(writer_, kRegion, settings.features) {
        SetDescription(name);
        mapfile::RegionState& region = writer_.region(kRegion);
        region.header_image.map_id() = static_cast<std::uint16_t>(settings.header[0]);
        region.header_image.min_zoom() = static_cast<std::uint16_t>(settings.header[1]);
        region.header_image.max_zoom() = static_cast<std::uint16_t>(settings.header[2]);
        writer_.current_region = &region;
    }
    // Closing from the destructor makes GDALClose finish the file.
    ~KxbWriteDataset() override { close(); }

    void attach(std::unique_ptr<OutputStream> stream, const std::string& file_name) {
        writer_.region(kRegion).file = std::move(stream);
        writer_.region(kRegion).file_name = file_name;
    }
    // Update mode: `existing` is the file opened for reading. Its layers
    // stand until one is deleted, which drops them all (a kxb file is
    // written whole); layers created then go to a file beside it, renamed
    // over it on a successful close.
    void replace_existing(std::unique_ptr<GDALDataset> existing) {
        existing_ = std::move(existing);
        replacing_ = true;
    }

    int GetLayerCount() override { return existing_count() + static_cast<int>(layers_.size()); }
    // The old map's layers come first: with one there, GetLayer(1) is layers_[0].
    OGRLayer* GetLayer(int i) override {
        if (i >= 0 && i < existing_count()) return existing_->GetLayer(i);
        i -= existing_count();
        return i >= 0 && i < static_cast<int>(layers_.size())
                   ? layers_[static_cast<std::size_t>(i)].get()
                   : nullptr;
    }
    // While the file's contents stand, a name that is not theirs finds the
    // first layer, so that ogr2ogr -overwrite deletes the old map whatever
    // the source layer is called (and -append is refused by that layer).
    OGRLayer* GetLayerByName(const char* name) override {
        // The base class searches by name through GetLayer, so names of both old and new layers
        // are found.
        OGRLayer* layer = GDALDataset::GetLayerByName(name);
        if (layer == nullptr && existing_count() > 0) return existing_->GetLayer(0);
        return layer;
    }
    // Deleting any old layer drops the whole old map, so all its layers go at once and
    // existing_count becomes 0. Created layers are never deleted.
    OGRErr DeleteLayer(int i) override {
        if (i >= 0 && i < existing_count()) {
            existing_.reset();
            return OGRERR_NONE;
        }
        CPLError(CE_Failure, CPLE_NotSupported, "KXB: a layer being written cannot be deleted");
        return OGRERR_UNSUPPORTED_OPERATION;
    }
    int TestCapability(const char* cap) override {
        // Deleting is offered only while the old map stands.
        return EQUAL(cap, ODsCCreateLayer) || EQUAL(cap, ODsCCurveGeometries) ||
               (EQUAL(cap, ODsCDeleteLayer) && existing_);
    }
    // While the old map stands its metadata is what callers see.
    char** GetMetadata(const char* domain) override {
        return existing_ ? existing_->GetMetadata(domain) : GDALDataset::GetMetadata(domain);
    }
    const char* GetMetadataItem(const char* name, const char* domain) override {
        return existing_ ? existing_->GetMetadataItem(name, domain)
                         : GDALDataset::GetMetadataItem(name, domain);
    }
    OGRLayer* ICreateLayer(const char* name, OGRSpatialReference* srs, OGRwkbGeometryType type,
                           char** options) override;

    // One feature of layer `index`: its polylines in longitude/latitude.
    OGRErr write_feature(int index, const OGRFeature& feature,
                         const std::vector<conversion::Polyline>& parts, std::uint16_t layer);
    void note_refused() { ++refused_; }

  private:
    bool write_failed(const char* what);
    bool begin_replacement();
    void close();

    StringConsole console_;
    mapfile::MapWriter writer_;
    conversion::FeatureWriter features_;
    int existing_count() { return existing_ ? existing_->GetLayerCount() : 0; }

    std::unique_ptr<GDALDataset> existing_;
    bool replacing_ = false;
    std::string replacement_;  // the file being written in update mode
    std::vector<std::unique_ptr<KxbWriteLayer>> layers_;
    // The layer whose features the open section holds; -1 before the first.
    int section_layer_ = -1;
    bool section_written_ = false;
    bool failed_ = false;
    bool closed_ = false;
    std::int64_t written_ = 0, refused_ = 0, sections_ = 0;
};

// Does nothing once a file is attached, so it can be called from ICreateLayer and again from
// close. A leftover .part file makes create_reported refuse.
bool KxbWriteDataset::begin_replacement() {
    if (writer_.region(kRegion).file) return true;
    replacement_ = std::string(GetDescription()) + ".part";
    std::unique_ptr<OutputStream> stream;
    if (!create_reported(replacement_, stream)) return false;
    attach(std::move(stream), replacement_);
    return true;
}

OGRLayer* KxbWriteDataset::ICreateLayer(const char* name, OGRSpatialReference* srs,
                                        OGRwkbGeometryType type, char** options) {
    // New layers are refused while the old map stands, so the old layers must be deleted first.
    if (existing_) {
        CPLError(CE_Failure, CPLE_NotSupported,
                 "KXB: %s already holds a map, and a kxb file is written whole: "
                 "ogr2ogr -overwrite replaces it",
                 GetDescription());
        return nullptr;
    }
    // In update mode the replacement file is created by the first layer, or by close when no layer
    // is created.
    if (replacing_ && !begin_replacement()) return nullptr;
    long layer_byte = 0;
    if (!option_int(options, "LAYER", 0, 255, layer_byte)) return nullptr;
    const char* field = CSLFetchNameValue(options, "LAYER_FIELD");

    // Points go to the map as longitude/latitude in degrees; a layer
    // without a CRS is taken to be given so.
    std::unique_ptr<OGRCoordinateTransformation> transform;
    if (srs != nullptr) {
        OGRSpatialReference wgs84;
        // EPSG 4326 with traditional GIS order makes x the longitude and y the latitude.
        wgs84.importFromEPSG(4326);
        wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        // Axis mapping counts in the comparison, so a 4326 CRS in latitude/longitude order still
        // gets a transformation, which swaps the axes.
        const char* same_criteria[] = {"IGNORE_DATA_AXIS_TO_SRS_AXIS_MAPPING=NO", nullptr};
        if (!srs->IsSame(&wgs84, same_criteria)) {
            transform.reset(OGRCreateCoordinateTransformation(srs, &wgs84));
            if (!transform) {
                CPLError(
                    CE_Failure, CPLE_AppDefined,
                    "KXB: layer %s: no transformation from its CRS to WGS 84 longitude/latitude",
                    name);
                return nullptr;
            }
        }
    }
    // The index is the layer's position in creation order, which write_feature uses to order
    // sections.
    layers_.push_back(
        std::make_unique<KxbWriteLayer>(*this, static_cast<int>(layers_.size()), name, srs, type,
                                        static_cast<std::uint16_t>(layer_byte),
                                        field == nullptr ? "" : field, std::move(transform)));
    return layers_.back().get();
}

OGRErr KxbWriteDataset::write_feature(int index, const OGRFeature& feature,
                                      const std::vector<conversion::Polyline>& parts,
                                      std::uint16_t layer) {
    // After a file failure every later feature is refused without touching the file.
    if (failed_) {
        CPLError(CE_Failure, CPLE_FileIO, "KXB: %s: not written, the file failed earlier",
                 GetDescription());
        return OGRERR_FAILURE;
    }
    // Sections follow the layers in the order they are written; a layer is
    // closed once a later one has begun.
    if (index < section_layer_) {
        ++refused_;
        CPLError(CE_Failure, CPLE_NotSupported,
                 "KXB: layer %s is closed: a layer created after it has begun its section, and "
                 "each layer is written whole, in order",
                 layers_[static_cast<std::size_t>(index)]->GetDescription());
        return OGRERR_FAILURE;
    }
    if (index > section_layer_) {
        // A section is ended only if it holds a feature, so a layer whose features were all
        // refused leaves no empty section.
        if (section_written_ && !features_.end_section()) return write_failed("ending a section");
        section_layer_ = index;
        section_written_ = false;
    }
    conversion::FeatureProblem problem;
    switch (features_.add_feature(parts, layer, problem)) {
        case conversion::FeatureResult::written:
            ++written_;
            // sections_ counts a section on its first written feature.
            if (!section_written_) ++sections_;
            section_written_ = true;
            return OGRERR_NONE;
        case conversion::FeatureResult::refused:
            ++refused_;
            CPLError(CE_Failure, CPLE_AppDefined,
                     "KXB: feature " CPL_FRMT_GIB ", part %zu, point %zu: %s", feature.GetFID(),
                     problem.part, problem.point, problem.message.c_str());
            return OGRERR_FAILURE;
        case conversion::FeatureResult::write_failed:
            break;
    }
    return write_failed("writing a feature");
}

bool KxbWriteDataset::write_failed(const char* what) {
    failed_ = true;
    // Whatever the map writer printed to the console is trimmed of surrounding line breaks and
    // added to the message, then cleared so a later message does not repeat it.
    std::string said = console_.text;
    while (!said.empty() && (said.front() == '\n' || said.front() == '\r')) said.erase(0, 1);
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
    console_.text.clear();
    CPLError(CE_Failure, CPLE_FileIO, "KXB: write error on %s while %s%s%s", GetDescription(), what,
             said.empty() ? "" : ": ", said.c_str());
    return false;
}

// The end of the map, as kxatokxb ends a run: the last segment finished and
// flushed, or after a failure the file left ending in an unfinished segment.
void KxbWriteDataset::close() {
    if (closed_) return;
    closed_ = true;
    // Update mode with the contents left standing: nothing changes.
    if (replacing_ && (existing_ || !begin_replacement())) return;
    mapfile::RegionState& region = writer_.region(kRegion);
    // Finishing and flushing happen only if nothing failed before.
    if (!failed_ && (!features_.finish() || !region.file->flush()))
        write_failed("finishing the file");
    if (!failed_ && !region.file->close()) write_failed("closing the file");
    // A failure here or one the writer reported itself leaves the file marked unfinished.
    if (failed_ || writer_.file_error_reported) {
        if (writer_.leave_unfinished(kRegion) != 0)
            CPLError(CE_Failure, CPLE_FileIO, "KXB: unable to mark %s unfinished: it is incomplete",
                     region.file_name.c_str());
        region.file->close();
    }
    region.file.reset();
    // As kxatokxb: a failed run leaves no empty file to block the next one.
    VSIStatBufL st;
    // Only when creating: a failed run's zero-length regular file is removed so the next exclusive
    // create does not find it.
    if (failed_ && !replacing_ && VSIStatL(GetDescription(), &st) == 0 && VSI_ISREG(st.st_mode) &&
        st.st_size == 0)
        VSIUnlink(GetDescription());
    // On failure the .part file is removed and the old map kept; otherwise the .part file is
    // renamed over it.
    if (replacing_) {
        // The old map goes only for a whole new one.
        if (failed_) {
            VSIUnlink(replacement_.c_str());
        } else if (VSIRename(replacement_.c_str(), GetDescription()) != 0) {
            CPLError(CE_Failure, CPLE_FileIO, "KXB: cannot rename %s to %s: %s",
                     replacement_.c_str(), GetDescription(), VSIStrerror(errno));
        }
    }
    const conversion::ConversionLoop& loop = features_.loop();
    // The run's counts go to GDAL's debug output only.
    CPLDebug("KXB",
             "%s: %" PRId64 " features written, %" PRId64 " refused, %" PRId64 " sections, %" PRId64
             " segments, %" PRId64 " points (%" PRId64
             " inserted on long steps), %d latitude and %d longitude restarts",
             GetDescription(), written_, refused_, sections_, loop.segment_count(),
             loop.point_count(), features_.inserted_points(), static_cast<int>(loop.lat_restarts()),
             static_cast<int>(loop.lon_restarts()));
}

bool KxbWriteLayer::layer_byte_of(const OGRFeature& feature, std::uint16_t& layer) {
    layer = layer_byte_;
    if (layer_field_.empty()) return true;
    const int i = defn_->GetFieldIndex(layer_field_.c_str());
    if (i < 0) {
        CPLError(CE_Failure, CPLE_AppDefined, "KXB: layer %s has no field %s (LAYER_FIELD)",
                 GetDescription(), layer_field_.c_str());
        return false;
    }
    // Here the null check comes first, so a null value passes with the default byte whatever the
    // field's type. Type and range are checked together and the message shows the value as text,
    // so a Real of 3.0 is refused as "3".
    if (!feature.IsFieldSetAndNotNull(i)) return true;
    const OGRFieldType type = defn_->GetFieldDefn(i)->GetType();
    const GIntBig value = feature.GetFieldAsInteger64(i);
    if ((type != OFTInteger && type != OFTInteger64) || value < 0 || value > 255) {
        CPLError(CE_Failure, CPLE_AppDefined,
                 "KXB: feature " CPL_FRMT_GIB ": field %s must be an integer from 0 to 255, not %s",
                 feature.GetFID(), layer_field_.c_str(), feature.GetFieldAsString(i));
        return false;
    }
    layer = static_cast<std::uint16_t>(value);
    return true;
}

// No range check here; a failed point is still stored, and the feature is refused as a whole after
// collection.
void KxbWriteLayer::add_curve(const OGRSimpleCurve& curve) {
    const int n = curve.getNumPoints();
    if (n == 0) return;
    if (parts_.size() <= part_count_) parts_.emplace_back();
    conversion::Polyline& line = parts_[part_count_++];
    line.resize(static_cast<std::size_t>(n));
    if (!transform_) {
        for (int i = 0; i < n; ++i)
            line[static_cast<std::size_t>(i)] = {curve.getX(i), curve.getY(i)};
        return;
    }
    xs_.resize(static_cast<std::size_t>(n));
    ys_.resize(static_cast<std::size_t>(n));
    ok_.resize(static_cast<std::size_t>(n));
    curve.getPoints(xs_.data(), sizeof(double), ys_.data(), sizeof(double));
    if (!transform_->Transform(n, xs_.data(), ys_.data(), nullptr, nullptr, ok_.data()))
        transform_failed_ = true;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (!ok_[i]) transform_failed_ = true;
        line[i] = {xs_[i], ys_[i]};
    }
}

// Every line of the geometry, in order: lines, rings, the members of
// collections. False for a geometry with points, which has no line to draw.
bool KxbWriteLayer::collect(const OGRGeometry& geometry) {
    // Recursion stops at the first member with no line.
    switch (wkbFlatten(geometry.getGeometryType())) {
        case wkbLineString:
        case wkbLinearRing:
            add_curve(*geometry.toLineString());
            return true;
        case wkbPolygon:
        case wkbTriangle:
            for (const OGRLinearRing* ring : *geometry.toPolygon()) add_curve(*ring);
            return true;
        case wkbMultiLineString:
        case wkbMultiPolygon:
        case wkbGeometryCollection:
        case wkbMultiCurve:
        case wkbMultiSurface:
        case wkbPolyhedralSurface:
        case wkbTIN:
            for (const OGRGeometry* member : *geometry.toGeometryCollection())
                if (!collect(*member)) return false;
            return true;
        case wkbCircularString:
        case wkbCompoundCurve:
        case wkbCurvePolygon: {
            // A null result from linearisation counts as no line and is reported as an unsupported
            // geometry.
            const std::unique_ptr<OGRGeometry> linear(geometry.getLinearGeometry());
            return linear && collect(*linear);
        }
        default:
            return false;
    }
}

OGRErr KxbWriteLayer::ICreateFeature(OGRFeature* feature) {
    // A feature without an FID (ogr2ogr without -preserve_fid) takes its
    // position in the layer from 0, which the messages then name.
    if (feature->GetFID() == OGRNullFID) feature->SetFID(next_fid_);
    ++next_fid_;
    std::uint16_t layer = 0;
    if (!layer_byte_of(*feature, layer)) {
        dataset_.note_refused();
        return OGRERR_FAILURE;
    }
    part_count_ = 0;
    transform_failed_ = false;
    const OGRGeometry* geometry = feature->GetGeometryRef();
    // A geometry problem is reported before a transform failure; a feature without geometry goes
    // on with no parts.
    if (geometry != nullptr && !collect(*geometry)) {
        dataset_.note_refused();
        CPLError(CE_Failure, CPLE_NotSupported,
                 "KXB: feature " CPL_FRMT_GIB
                 ": %s geometry not supported: a kxb map holds "
                 "lines (line strings, polygon rings and their curves and collections)",
                 feature->GetFID(), OGRGeometryTypeToName(geometry->getGeometryType()));
        return OGRERR_UNSUPPORTED_GEOMETRY_TYPE;
    }
    if (transform_failed_) {
        dataset_.note_refused();
        CPLError(CE_Failure, CPLE_AppDefined,
                 "KXB: feature " CPL_FRMT_GIB
                 ": a point cannot be transformed to longitude/latitude",
                 feature->GetFID());
        return OGRERR_FAILURE;
    }
    parts_.resize(part_count_);
    return dataset_.write_feature(index_, *feature, parts_, layer);
}

}  // namespace

// Options are parsed before the file is created, so bad options leave no file; size, band and data
// type are not used.
GDALDataset* create_kxb(const char* name, int, int, int, GDALDataType, char** options) {
    Settings settings;
    if (!parse_settings(options, settings)) return nullptr;
    std::unique_ptr<OutputStream> stream;
    if (!create_reported(name, stream)) return nullptr;
    auto* dataset = new KxbWriteDataset(name, settings);
    dataset->attach(std::move(stream), name);
    return dataset;
}

// Always refuses, with only a debug message, so GDAL's delete never removes a map.
CPLErr delete_kxb(const char* name) {
    CPLDebug("KXB", "%s: not deleted: a kxb map is only ever replaced by ogr2ogr -overwrite", name);
    return CE_Failure;
}

GDALDataset* open_kxb_for_update(const char* name, char** open_options) {
    GDALOpenInfo read_only(name, GA_ReadOnly);
    std::unique_ptr<GDALDataset> existing(KxbDataset::open(&read_only));
    if (!existing) return nullptr;
    // The header of the map replaced (its first header's words, which the
    // read side gives as metadata), unless the open options say otherwise.
    Settings settings;
    // Each header word read from the old map's metadata that parses within 0 to 65535 becomes the
    // default; a missing or unparsable one keeps the settings' own. The open options are parsed
    // after and can override them.
    for (int i = 0; i < 3; ++i) {
        long value = 0;
        if (parse_int(existing->GetMetadataItem(kHeaderKeys[i]), 0, 65535, value))
            settings.header[i] = value;
    }
    if (!parse_settings(open_options, settings)) return nullptr;
    auto* dataset = new KxbWriteDataset(name, settings);
    dataset->replace_existing(std::move(existing));
    return dataset;
}

}  // namespace kx::gdal
