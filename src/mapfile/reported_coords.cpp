/*
 * Computes the degrees reported for a point's units. The exact path finds the float with
 * longitude_for or latitude_for and then shortens it with shortest_decimal. ReportedDegrees tries
 * the fast functions first, falls back to the exact ones, and keeps the answer in the unit's slot.
 */
#include "mapfile/reported_coords.h"

#include <new>

#include "mapfile/float_coords.h"

namespace kx::mapfile {

// Tries 0, 1, ... 22 decimals in turn and returns the first rounding that converts back to f. For
// f = 0.5f, 0 decimals gives 0, which fails, and 1 decimal gives 5/10 = 0.5, which matches.
double shortest_decimal(float f) {
    // m / 10^n is one correctly rounded division, so it is the double that
    // the text of that number reads as (10^n is exact up to 10^22).
    const double v = f;
    for (const double power : detail::kPowersOfTen) {
        const double d = std::nearbyint(v * power) / power;
        if (static_cast<float>(d) == f) return d;
    }
    return v;
}

double reported_longitude(std::int32_t x, std::optional<std::int32_t> origin_x) {
    const FloatCoordinate c = longitude_for(x, origin_x);
    // When no float gives this unit, the result is the unit's middle in degrees.
    return c.point_exact ? shortest_decimal(c.value) : x / kXScale;
}

double reported_latitude(std::int32_t y, std::optional<std::int32_t> origin_y) {
    const FloatCoordinate c = latitude_for(y, origin_y);
    return c.point_exact ? shortest_decimal(c.value) : inverse_mercator(y / kYScale);
}

ReportedDegrees::ReportedDegrees() : x_(make_table()), y_(make_table()) {}

std::unique_ptr<ReportedDegrees::Slot, ReportedDegrees::Free> ReportedDegrees::make_table() {
    // calloc zeroes every slot, so each key starts at 0, which no unit's key equals. A failed
    // allocation throws, as new would.
    auto* slots = static_cast<Slot*>(std::calloc(kMask + 1, sizeof(Slot)));
    if (slots == nullptr) throw std::bad_alloc();
    return std::unique_ptr<Slot, Free>(slots);
}

double ReportedDegrees::remember_longitude(std::int32_t x) {
    double degrees;
    if (!fast_reported_longitude(x, degrees)) degrees = reported_longitude(x);
    // Overwrites whichever unit held this slot. For example, x = 5 and x = 65541 share slot 5 and
    // evict each other.
    x_.get()[index(x)] = {key(x), degrees};
    return degrees;
}

double ReportedDegrees::remember_latitude(std::int32_t y) {
    double degrees;
    if (!fast_reported_latitude(y, degrees)) degrees = reported_latitude(y);
    y_.get()[index(y)] = {key(y), degrees};
    return degrees;
}

}  // namespace kx::mapfile
