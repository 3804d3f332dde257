#include "gdal/kxb_write_dataset.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <cpl_vsi.h>
#include <ogr_spatialref.h>

#include <cinttypes>
#include <cstring>
#include <string>

#include "gdal/kxb_writer.h"
#include "gdal/ogr_kxb.h"
#include "gdal/vsi_output.h"

namespace kx::gdal {
namespace {

constexpr std::int16_t kRegion = 0;

// A failed run leaves no empty file to block the next one (kxatokxb's rule).
void remove_if_empty(const std::string& name) {
    VSIStatBufL st;
    if (VSIStatL(name.c_str(), &st) == 0 && VSI_ISREG(st.st_mode) && st.st_size == 0)
        VSIUnlink(name.c_str());
}

}  // namespace

KxbWriteDataset::KxbWriteDataset(const char* name, const Settings& settings,
                                 const bool (&header_given)[3])
    : writer_(console_), features_(writer_, kRegion, settings.features) {
    SetDescription(name);
    mapfile::RegionState& region = writer_.region(kRegion);
    region.header_image.map_id() = static_cast<std::uint16_t>(settings.header[0]);
    region.header_image.min_zoom() = static_cast<std::uint16_t>(settings.header[1]);
    region.header_image.max_zoom() = static_cast<std::uint16_t>(settings.header[2]);
    writer_.current_region = &region;
    for (int i = 0; i < 3; ++i) {
        header_given_[i] = header_given[i];
        GDALDataset::SetMetadataItem(kHeaderKeys[i], std::to_string(settings.header[i]).c_str());
    }
}

KxbWriteDataset::~KxbWriteDataset() {
    close();
}

void KxbWriteDataset::attach(std::unique_ptr<OutputStream> stream, const std::string& file_name) {
    writer_.region(kRegion).file = std::move(stream);
    writer_.region(kRegion).file_name = file_name;
}

OGRLayer* KxbWriteDataset::GetLayer(int i) {
    if (i < 0 || i >= GetLayerCount()) return nullptr;
    return visible_[static_cast<std::size_t>(i)];
}

int KxbWriteDataset::TestCapability(const char* cap) {
    if (EQUAL(cap, ODsCCreateLayer)) return !failed_;
    if (EQUAL(cap, ODsCCurveGeometries)) return TRUE;
    if (EQUAL(cap, ODsCDeleteLayer)) {
        for (std::size_t i = 0; i < write_layers_.size(); ++i)
            if (!write_deleted_[i] && static_cast<int>(i) > section_layer_) return TRUE;
        if (replacement_begun_) return FALSE;
        for (const bool kept : kept_)
            if (kept) return TRUE;
    }
    return FALSE;
}

// ogr2ogr copies its source's dataset metadata: a kxb source's header words
// carry over to the copy unless the options set them.
bool KxbWriteDataset::take_header_word(const char* key, const char* value) {
    for (int i = 0; i < 3; ++i) {
        if (!EQUAL(key, kHeaderKeys[i]) || header_given_[i]) continue;
        long word = 0;
        if (value == nullptr || !parse_int(value, 0, 65535, word)) {
            CPLError(CE_Warning, CPLE_IllegalArg,
                     "KXB: metadata %s=%s ignored: not a whole number from 0 to 65535", key,
                     value == nullptr ? "" : value);
            return false;
        }
        if (sections_ > 0) {
            CPLError(CE_Warning, CPLE_AppDefined,
                     "KXB: metadata %s ignored: the map's first section is already written", key);
            return false;
        }
        mapfile::MapRecord& header = writer_.region(kRegion).header_image;
        const auto w = static_cast<std::uint16_t>(word);
        (i == 0 ? header.map_id() : i == 1 ? header.min_zoom() : header.max_zoom()) = w;
        return true;
    }
    return false;
}

CPLErr KxbWriteDataset::SetMetadata(char** metadata, const char* domain) {
    if (domain == nullptr || *domain == '\0') {
        for (char** item = metadata; item != nullptr && *item != nullptr; ++item) {
            char* key = nullptr;
            const char* value = CPLParseNameValue(*item, &key);
            if (key != nullptr) take_header_word(key, value);
            CPLFree(key);
        }
        // What the file holds stays what the metadata says.
        CPLStringList merged(CSLDuplicate(metadata));
        const mapfile::MapRecord& header = writer_.region(kRegion).header_image;
        merged.SetNameValue("MAP_ID", std::to_string(header.map_id()).c_str());
        merged.SetNameValue("MIN_ZOOM", std::to_string(header.min_zoom()).c_str());
        merged.SetNameValue("MAX_ZOOM", std::to_string(header.max_zoom()).c_str());
        return GDALDataset::SetMetadata(merged.List(), domain);
    }
    return GDALDataset::SetMetadata(metadata, domain);
}

CPLErr KxbWriteDataset::SetMetadataItem(const char* name, const char* value, const char* domain) {
    if ((domain == nullptr || *domain == '\0') && name != nullptr) {
        for (const char* key : kHeaderKeys)
            if (EQUAL(name, key) && !take_header_word(name, value)) return CE_None;
    }
    return GDALDataset::SetMetadataItem(name, value, domain);
}

namespace {

Transform adopt(OGRCoordinateTransformation* t) {
    return t == nullptr ? nullptr : Transform(t, TransformDeleter());
}

bool same_text(const char* a, const char* b) {
    return a == nullptr ? b == nullptr : b != nullptr && std::strcmp(a, b) == 0;
}

}  // namespace

// The transformations made for an earlier layer in the same CRS, if any.
const KxbWriteDataset::CrsTransforms* KxbWriteDataset::transforms_of(
    const OGRSpatialReference& srs) const {
    // The strict comparison tells apart names, areas of use and PROJ.4
    // extensions (+lon_wrap); GDAL also makes a transformation from the
    // CRS's authority entry when it has one.
    const char* const strict[] = {"CRITERION=STRICT", "IGNORE_DATA_AXIS_TO_SRS_AXIS_MAPPING=NO",
                                  nullptr};
    for (const CrsTransforms& known : crs_transforms_)
        if (srs.IsSame(known.srs.get(), strict) &&
            srs.GetCoordinateEpoch() == known.srs->GetCoordinateEpoch() &&
            same_text(srs.GetAuthorityName(nullptr), known.srs->GetAuthorityName(nullptr)) &&
            same_text(srs.GetAuthorityCode(nullptr), known.srs->GetAuthorityCode(nullptr)))
            return &known;
    return nullptr;
}

OGRLayer* KxbWriteDataset::ICreateLayer(const char* name, OGRSpatialReference* srs,
                                        OGRwkbGeometryType type, char** options) {
    if (failed_) {
        CPLError(CE_Failure, CPLE_FileIO, "KXB: %s: no layer created, the file failed earlier",
                 GetDescription());
        return nullptr;
    }
    long layer_byte = 0;
    if (!option_int(options, "LAYER", 0, 255, layer_byte)) {
        layer_refused_ = true;
        return nullptr;
    }
    const char* field = CSLFetchNameValue(options, "LAYER_FIELD");

    // Points go to the map as longitude/latitude in degrees; a layer
    // without a CRS is taken to be given so.
    Transform transform, inverse;
    if (srs != nullptr) {
        // Looked up in PROJ's database once a thread, not once a layer;
        // never destroyed, as PROJ may be gone when threads and the
        // program end.
        thread_local const OGRSpatialReference& wgs84 = *[] {
            auto* s = new OGRSpatialReference();
            s->importFromEPSG(4326);
            s->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
            return s;
        }();
        const char* same_criteria[] = {"IGNORE_DATA_AXIS_TO_SRS_AXIS_MAPPING=NO", nullptr};
        if (!srs->IsSame(&wgs84, same_criteria)) {
            if (const CrsTransforms* known = transforms_of(*srs)) {
                transform = known->forward;
                inverse = known->inverse;
            } else {
                transform = adopt(OGRCreateCoordinateTransformation(srs, &wgs84));
                if (!transform) {
                    layer_refused_ = true;
                    CPLError(CE_Failure, CPLE_AppDefined,
                             "KXB: layer %s: no transformation from its CRS to WGS 84 "
                             "longitude/latitude",
                             name);
                    return nullptr;
                }
                // For a projected CRS, the way back: a point that does not
                // come back to its own northing lies beyond what the
                // projection means (past a pole).
                if (srs->IsProjected()) inverse = adopt(transform->GetInverse());
                crs_transforms_.push_back({{srs->Clone(), {}}, transform, inverse});
            }
        }
    }
    auto layer = std::make_unique<KxbWriteLayer>(
        *this, static_cast<int>(write_layers_.size()), name, srs, type,
        static_cast<std::uint16_t>(layer_byte), field == nullptr ? "" : field, std::move(transform),
        std::move(inverse));
    write_layers_.push_back(layer.get());
    write_deleted_.push_back(false);
    visible_.push_back(layer.get());
    owned_.push_back(std::move(layer));
    changed_ = true;
    return visible_.back();
}

OGRErr KxbWriteDataset::write_feature(int index, const OGRFeature& feature,
                                      const std::vector<conversion::Polyline>& parts,
                                      std::uint16_t layer) {
    if (failed_) {
        ++refused_;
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
                 write_layers_[static_cast<std::size_t>(index)]->GetDescription());
        return OGRERR_FAILURE;
    }
    if (write_deleted_[static_cast<std::size_t>(index)]) {
        ++refused_;
        CPLError(CE_Failure, CPLE_NotSupported, "KXB: layer %s was deleted",
                 write_layers_[static_cast<std::size_t>(index)]->GetDescription());
        return OGRERR_FAILURE;
    }
    if (updating_ && !begin_replacement()) {
        ++refused_;
        return OGRERR_FAILURE;
    }
    if (index > section_layer_) {
        if (section_written_ && !features_.end_section()) return write_failed("ending a section");
        section_layer_ = index;
        section_written_ = false;
    }
    conversion::FeatureProblem problem;
    switch (features_.add_feature(parts, layer, problem)) {
        case conversion::FeatureResult::written:
            ++written_;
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

// The file failed: reported with what the writer said, and the feature
// that met it counted as not written.
OGRErr KxbWriteDataset::write_failed(const char* what) {
    failed_ = true;
    std::string said = console_.text;
    while (!said.empty() && (said.front() == '\n' || said.front() == '\r')) said.erase(0, 1);
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
    console_.text.clear();
    CPLError(CE_Failure, CPLE_FileIO, "KXB: write error on %s while %s%s%s",
             writer_.region(kRegion).file_name.c_str(), what, said.empty() ? "" : ": ",
             said.c_str());
    return OGRERR_FAILURE;
}

bool KxbWriteDataset::stopped() const {
    for (const KxbWriteLayer* layer : write_layers_)
        if (layer->stopped()) return true;
    return false;
}

// The end of the map, as kxatokxb ends a run: the last segment finished and
// flushed; after a failure, or a translation that stopped (a rollback that
// no new transaction followed), the file is left ending in an unfinished
// segment, and a file with nothing in it is removed.
void KxbWriteDataset::close() {
    if (closed_) return;
    closed_ = true;
    const bool stop = stopped();
    if (updating_) {
        close_update();
    } else {
        mapfile::RegionState& region = writer_.region(kRegion);
        if (!failed_ && !stop) {
            if (!features_.finish() || !region.file->flush())
                write_failed("finishing the file");
            else if (!region.file->close())
                write_failed("closing the file");
        }
        if (stop && !failed_ && region.file_end > 0 && region.has_header == 0) {
            // The last section was closed when a later layer began with a
            // feature that was then refused: an unfinished segment after it
            // keeps the map from passing for whole.
            const mapfile::RecordBytes bytes = mapfile::encode_record(writer_.last_segment_record);
            if (!region.file->seek_end() || !region.file->write(bytes.data(), bytes.size()))
                write_failed("marking the file unfinished");
            region.file->close();
        } else if (failed_ || stop || writer_.file_error_reported) {
            if (region.file && writer_.leave_unfinished(kRegion) != 0)
                CPLError(CE_Failure, CPLE_FileIO,
                         "KXB: unable to mark %s unfinished: it is incomplete",
                         region.file_name.c_str());
            if (region.file) region.file->close();
        }
        region.file.reset();
        if (failed_ || stop || layer_refused_) remove_if_empty(GetDescription());
    }
    const conversion::ConversionLoop& loop = features_.loop();
    CPLDebug("KXB",
             "%s: %" PRId64 " features written, %" PRId64 " refused, %" PRId64 " sections, %" PRId64
             " segments, %" PRId64 " points (%" PRId64
             " inserted on long steps), %d latitude and %d longitude restarts%s",
             GetDescription(), written_, refused_, sections_, loop.segment_count(),
             loop.point_count(), features_.inserted_points(), static_cast<int>(loop.lat_restarts()),
             static_cast<int>(loop.lon_restarts()), stop ? "; the translation stopped" : "");
}

namespace {

// Which header words the options set.
void header_given_by(char** options, bool (&given)[3]) {
    for (int i = 0; i < 3; ++i) given[i] = CSLFetchNameValue(options, kHeaderKeys[i]) != nullptr;
}

}  // namespace

GDALDataset* create_kxb(const char* name, int, int, int, GDALDataType, char** options) {
    Settings settings;
    if (!parse_settings(options, settings)) return nullptr;
    std::unique_ptr<OutputStream> stream;
    if (!create_output(name, stream)) return nullptr;
    bool given[3];
    header_given_by(options, given);
    auto* dataset = new KxbWriteDataset(name, settings, given);
    dataset->attach(std::move(stream), name);
    return dataset;
}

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
    for (int i = 0; i < 3; ++i) {
        long value = 0;
        if (parse_int(existing->GetMetadataItem(kHeaderKeys[i]), 0, 65535, value))
            settings.header[i] = value;
    }
    if (!parse_settings(open_options, settings)) return nullptr;
    const bool given[3] = {true, true, true};
    auto* dataset = new KxbWriteDataset(name, settings, given);
    dataset->replace_existing(std::move(existing));
    return dataset;
}

}  // namespace kx::gdal
