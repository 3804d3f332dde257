// The driver's options: the lists GDAL shows (ogrinfo --format KXB) and
// checks names against, and their parsing. Values out of range are refused
// here, where GDAL itself would only warn.
#pragma once

#include <optional>

#include "conversion/feature_writer.h"

namespace kx::gdal {

// GDAL_DMD_CREATIONOPTIONLIST, GDAL_DS_LAYER_CREATIONOPTIONLIST and
// GDAL_DMD_OPENOPTIONLIST of the driver.
extern const char* const kKxbCreationOptionList;
extern const char* const kKxbLayerCreationOptionList;
extern const char* const kKxbOpenOptionList;

// The header words as options and as the read side's metadata.
constexpr const char* kHeaderKeys[3] = {"MAP_ID", "MIN_ZOOM", "MAX_ZOOM"};

// What Create takes from its options, and an update-mode Open from its open options.
struct Settings {
    long header[3] = {0, 0, 0};  // map id, lowest and highest zoom
    conversion::FeatureOptions features;
};

// How the read side presents a file (its open options).
struct ReadOptions {
    // ONE_POINT_SEGMENTS=EXACT: a segment of one point is a LineString of
    // one point, as in the file; by default (REPEAT) it is that point twice,
    // a line GEOS accepts.
    bool exact_one_point = false;
};

// A whole decimal number within [low, high], or false.
bool parse_int(const char* text, long low, long high, long& value);
// The option `key` of `options` into value when set; false (reported) when
// it is set but no whole number from low to high.
bool option_int(char** options, const char* key, long low, long high, long& value);

// The writer's settings from creation or open options; false (reported) for
// a value out of range.
bool parse_settings(char** options, Settings& settings);
// The reader's options from open options; false (reported) for a bad value.
bool parse_read_options(char** options, ReadOptions& read);

}  // namespace kx::gdal
