#include <cpl_conv.h>
#include <cpl_error.h>

#include <string>

#include "gdal/kxb_writer.h"
#include "gdal/ogr_kxb.h"

namespace kx::gdal {
// A map without points (what a source without features gives) is an empty
// file: one named .kxb opens as a map with no layers, so that it can be
// counted and replaced like any other.
namespace {
bool empty_kxb_file(const GDALOpenInfo* info) {
    return info->fpL != nullptr && info->nHeaderBytes == 0 &&
           EQUAL(CPLGetExtension(info->pszFilename), "kxb");
}
}  // namespace

// Plugins are asked before the built-in drivers about every file anyone
// opens: only the first record is looked at, and it must be a header.
int KxbDataset::identify(GDALOpenInfo* info) {
    if (empty_kxb_file(info)) return TRUE;
    if (info->fpL == nullptr || info->nHeaderBytes < mapfile::kRecordSize) return FALSE;
    const mapfile::MapRecord r = mapfile::decode_record(info->pabyHeader);
    return r.type == mapfile::kHeaderType && r.reserved == 0 &&
           r.fixed_word_a() == mapfile::kFixedWordA && r.fixed_word_b() == mapfile::kFixedWordB;
}

GDALDataset* KxbDataset::open(GDALOpenInfo* info) {
    if (!identify(info)) return nullptr;
    // A kxb file is written whole: opened for update, it reads as usual and
    // can only be replaced (ogr2ogr -overwrite), never appended to.
    if (info->eAccess == GA_Update)
        return open_kxb_for_update(info->pszFilename, info->papszOpenOptions);
    ReadOptions read_options;
    if (!parse_read_options(info->papszOpenOptions, read_options)) return nullptr;
    auto dataset = std::make_unique<KxbDataset>();
    if (empty_kxb_file(info)) {
        dataset->SetDescription(info->pszFilename);
        return dataset.release();
    }
    dataset->source_ = std::make_unique<VsiSource>(info->fpL);
    info->fpL = nullptr;  // the source owns it now

    // The first pass reads every record and point once, with every check of
    // the format, so that a broken file is refused here rather than read as
    // garbage later, and notes where each segment starts.
    mapfile::KxbReader reader(*dataset->source_);
    std::vector<SectionIndex> sections;
    mapfile::KxbSection section;
    mapfile::KxbSegment segment;
    mapfile::KxbProblem first_problem{0, ""};
    auto note_problems = [&] {
        if (!reader.has_problems()) return;
        std::vector<mapfile::KxbProblem> found = reader.take_problems();
        if (first_problem.message.empty()) first_problem = found.front();
    };
    GIntBig next_fid = 1;
    while (reader.next_section(section)) {
        SectionIndex s;
        s.offset = section.offset;
        s.header = section.header;
        s.first_fid = next_fid;
        while (reader.next_segment(segment)) {
            s.segments.push_back(segment.offset);
            ++next_fid;
            reader.check_points();
            note_problems();
        }
        s.end = reader.section_end();
        note_problems();
        sections.push_back(std::move(s));
    }
    note_problems();
    // What a stopped conversion left after the last section is checked too,
    // but not shown: only finished segments counted in a header are features.
    if (reader.trailing_segment()) {
        while (reader.next_segment(segment)) {  // then past it: nothing may follow
            reader.check_points();
        }
    }
    note_problems();

    const mapfile::KxbSummary& summary = reader.summary();
    if (summary.problems > 0) {
        CPLError(CE_Failure, CPLE_OpenFailed,
                 "KXB: %s: not a valid kxb file: offset %lld: %s (%lld problem%s in all; "
                 "kxbdump --check lists them)",
                 info->pszFilename, static_cast<long long>(first_problem.offset),
                 first_problem.message.c_str(), static_cast<long long>(summary.problems),
                 summary.problems == 1 ? "" : "s");
        return nullptr;
    }
    if (summary.partial) {
        CPLError(CE_Warning, CPLE_AppDefined,
                 "KXB: %s: partial file: %s; the segments before it are read, that one is not",
                 info->pszFilename, summary.partial_reason.c_str());
    }

    dataset->SetDescription(info->pszFilename);
    const std::string base = CPLGetBasename(info->pszFilename);
    const std::size_t count = sections.size();
    for (std::size_t i = 0; i < count; ++i) {
        // The usual file has one section: its layer is named after the file.
        const std::string name =
            count == 1 ? base : base + "_" + std::to_string(i + 1);
        if (i == 0) set_header_metadata(*dataset, sections[i].header);
        dataset->layers_.push_back(
            std::make_unique<KxbLayer>(*dataset->source_, std::move(sections[i]), name,
                                       read_options, dataset->degrees_));
    }
    return dataset.release();
}

OGRLayer* KxbDataset::GetLayer(int i) {
    if (i < 0 || i >= GetLayerCount()) return nullptr;
    return layers_[static_cast<std::size_t>(i)].get();
}

}  // namespace kx::gdal
