/*
 * Holds the option lists the driver shows for creation, layer creation and update-mode opening,
 * and turns option strings into checked values. parse_settings reads the three header words
 * through option_int, which relies on parse_int, then the long-step switch and the latitude limit,
 * stopping with a CPLError at the first bad value. Integer and latitude options that are unset
 * leave the caller's value untouched, so the caller's prefilled Settings (zeros, or an old map's
 * header words in update mode) act as defaults. parse_read_options separately picks how one-point
 * segments are read back.
 */
#include "gdal/kxb_options.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>

#include <cerrno>
#include <cstdlib>

namespace kx::gdal {

const char* const kKxbCreationOptionList =
    "<CreationOptionList>"
    "  <Option name='MAP_ID' type='int' min='0' max='65535' default='0' "
    "description='Map id stored in each section header'/>"
    "  <Option name='MIN_ZOOM' type='int' min='0' max='65535' default='0' "
    "description='Lowest zoom level stored in each section header'/>"
    "  <Option name='MAX_ZOOM' type='int' min='0' max='65535' default='0' "
    "description='Highest zoom level stored in each section header'/>"
    "  <Option name='SPLIT_LONG_STEPS' type='boolean' default='YES' "
    "description='Insert points on the map&apos;s straight line into a step too long for any "
    "segment; NO refuses such a feature'/>"
    "  <Option name='CLAMP_LATITUDE' type='float' min='0' max='89.99998' "
    "description='Move latitudes beyond this limit onto it (e.g. 85.0511), above 0 and at most "
    "89.99998, the highest limit from which every step can be bridged; unset refuses points at "
    "or beyond a pole'/>"
    "</CreationOptionList>";

// The 0 to 255 range shown for LAYER is the same one ICreateLayer checks the option against before
// making a layer.
const char* const kKxbLayerCreationOptionList =
    "<LayerCreationOptionList>"
    "  <Option name='LAYER' type='int' min='0' max='255' default='0' "
    "description='Layer byte of every segment'/>"
    "  <Option name='LAYER_FIELD' type='string' "
    "description='Integer field giving each feature its own layer byte (0 to 255); a null "
    "value takes LAYER'/>"
    "</LayerCreationOptionList>";

// Update mode (ogr2ogr -overwrite) takes the creation options' header and
// conversion settings as open options.
const char* const kKxbOpenOptionList =
    "<OpenOptionList>"
    "  <Option name='MAP_ID' type='int' min='0' max='65535' "
    "description='Update mode: map id of the replacing map (default: the old map&apos;s)'/>"
    "  <Option name='MIN_ZOOM' type='int' min='0' max='65535' "
    "description='Update mode: lowest zoom level of the replacing map (default: the old "
    "map&apos;s)'/>"
    "  <Option name='MAX_ZOOM' type='int' min='0' max='65535' "
    "description='Update mode: highest zoom level of the replacing map (default: the old "
    "map&apos;s)'/>"
    "  <Option name='SPLIT_LONG_STEPS' type='boolean' default='YES' "
    "description='Update mode: as the creation option'/>"
    "  <Option name='CLAMP_LATITUDE' type='float' min='0' max='89.99998' "
    "description='Update mode: as the creation option (above 0, at most 89.99998)'/>"
    "  <Option name='ONE_POINT_SEGMENTS' type='string-select' default='REPEAT' "
    "description='A segment of one point: REPEAT gives a LineString of that point twice, which "
    "GEOS-based tools (shapely, geopandas) accept; EXACT gives a LineString of one point, "
    "which writes back to the same file'>"
    "    <Value>REPEAT</Value>"
    "    <Value>EXACT</Value>"
    "  </Option>"
    "</OpenOptionList>";

// strtol skips leading blanks and takes a sign, so " 7" and "+7" pass while "7x" fails on the end
// check; value is stored before the range test, so "70000" against 65535 returns false with value
// already 70000.
bool parse_int(const char* text, long low, long high, long& value) {
    // Without this, strtol would turn an empty string into 0 with end at the terminator, and it
    // would pass as zero.
    if (text == nullptr || *text == '\0') return false;
    // strtol sets ERANGE on overflow but never clears errno, so an earlier error would otherwise
    // refuse a good number.
    errno = 0;
    char* end = nullptr;
    value = std::strtol(text, &end, 10);
    return errno == 0 && *end == '\0' && value >= low && value <= high;
}

// Returns true for an absent key without touching value, which is how callers' preset defaults
// survive.
bool option_int(char** options, const char* key, long low, long high, long& value) {
    const char* text = CSLFetchNameValue(options, key);
    if (text == nullptr) return true;
    if (parse_int(text, low, high, value)) return true;
    CPLError(CE_Failure, CPLE_IllegalArg, "KXB: %s=%s is not a whole number from %ld to %ld", key,
             text, low, high);
    return false;
}

namespace {

// GDAL's own spellings of a boolean; anything else is refused rather than
// taken as YES.
bool option_bool(char** options, const char* key, bool fallback, bool& value) {
    const char* text = CSLFetchNameValue(options, key);
    if (text == nullptr) {
        value = fallback;
        return true;
    }
    // The assignment inside the return stores true and reports success at once; EQUAL ignores
    // case, so "yes" matches too.
    for (const char* yes : {"YES", "TRUE", "ON", "1"})
        if (EQUAL(text, yes)) return value = true;
    // Stores false, then negates it so the call still reports success.
    for (const char* no : {"NO", "FALSE", "OFF", "0"})
        if (EQUAL(text, no)) return !(value = false);
    CPLError(CE_Failure, CPLE_IllegalArg, "KXB: %s=%s is not YES or NO", key, text);
    return false;
}

}  // namespace

bool parse_settings(char** options, Settings& settings) {
    // kHeaderKeys and header share one order, so index 0 is the map id, 1 the lowest zoom and 2
    // the highest.
    for (int i = 0; i < 3; ++i)
        if (!option_int(options, kHeaderKeys[i], 0, 65535, settings.header[i])) return false;
    if (!option_bool(options, "SPLIT_LONG_STEPS", true, settings.features.split_long_steps))
        return false;
    // When unset, clamp_latitude keeps whatever FeatureOptions starts with.
    if (const char* clamp = CSLFetchNameValue(options, "CLAMP_LATITUDE")) {
        char* end = nullptr;
        // CPLStrtod reads '.' as the decimal point whatever the locale, so "85.0511" parses the
        // same everywhere.
        const double limit = CPLStrtod(clamp, &end);
        // A higher limit rounds to a float latitude so near the pole that
        // no step onto it can be bridged: clamped features would be refused.
        if (end == clamp || *end != '\0' ||
            !(limit > 0 && limit <= conversion::kMaxClampLatitude)) {
            // Reached for text with no number, trailing characters, 0, a negative, NaN (every
            // comparison with it is false) or anything above kMaxClampLatitude; "85.0511" passes,
            // "90" and "85deg" do not.
            CPLError(CE_Failure, CPLE_IllegalArg,
                     "KXB: CLAMP_LATITUDE=%s is not a latitude above 0 and at most %.10g", clamp,
                     conversion::kMaxClampLatitude);
            return false;
        }
        settings.features.clamp_latitude = limit;
    }
    return true;
}

// An unset option means REPEAT; EQUAL ignores case, so "exact" selects EXACT.
bool parse_read_options(char** options, ReadOptions& read) {
    const char* one_point = CSLFetchNameValue(options, "ONE_POINT_SEGMENTS");
    if (one_point == nullptr || EQUAL(one_point, "REPEAT")) {
        read.exact_one_point = false;
    } else if (EQUAL(one_point, "EXACT")) {
        read.exact_one_point = true;
    } else {
        CPLError(CE_Failure, CPLE_IllegalArg, "KXB: ONE_POINT_SEGMENTS=%s is not REPEAT or EXACT",
                 one_point);
        return false;
    }
    return true;
}

}  // namespace kx::gdal
