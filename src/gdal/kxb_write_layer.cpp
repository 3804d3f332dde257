/*
 * Turns each feature given to a write layer into polylines of longitude/latitude degrees and hands
 * them to the FeatureSink. ICreateFeature gives the feature an FID and finds its layer byte, then
 * collect walks the geometry down to simple curves. add_curve copies each curve into a reused part
 * and, when a transform is set, range-checks it, transforms it and, with an inverse, checks the
 * round trip. A feature with any bad part is counted through note_refused, reported with CPLError
 * and not written. The transaction methods only record whether the last step was a rollback, which
 * stopped() reports.
 */
#include "gdal/kxb_write_layer.h"

#include <cpl_error.h>

#include <cmath>

namespace kx::gdal {
namespace {

// Beyond these no place on Earth lies in any CRS: about 25 times round the
// globe, or 10,000 degrees of angle. A coordinate past them (or not finite)
// is refused before it reaches PROJ, which wraps some of them silently and
// never returns from others.
constexpr double kMetresLimit = 1e9;
constexpr double kDegreesLimit = 1e4;
// How far a projected point's northing may move on the way there and back:
// far more than any projection's own error, far less than a fold.
constexpr double kFoldTolerance = 1000;

// Turns the limits into the source CRS's own units. GetAngularUnits gives radians per unit, so
// degrees keep 1e4 while grads (pi/200 radians) give 1e4*(pi/180)/(pi/200), about 11,111. A linear
// unit of 0.3048 metres gives about 3.28e9. A unit that is not positive falls back to the bare
// limit; no CRS means metres.
double source_limit(const OGRSpatialReference* srs) {
    if (srs == nullptr) return kMetresLimit;
    if (srs->IsGeographic()) {
        const double radians = srs->GetAngularUnits(nullptr);
        return radians > 0 ? kDegreesLimit * (M_PI / 180) / radians : kDegreesLimit;
    }
    const double metres = srs->GetLinearUnits(nullptr);
    return metres > 0 ? kMetresLimit / metres : kMetresLimit;
}

// NaN and infinities fail isfinite, so they are refused whatever the limit; the limit itself is
// allowed.
bool within(double v, double limit) {
    return std::isfinite(v) && std::fabs(v) <= limit;
}

}  // namespace

// The source limit is worked out once here, so add_curve need not query the CRS for each curve.
KxbWriteLayer::KxbWriteLayer(FeatureSink& sink, int index, const char* name,
                             const OGRSpatialReference* srs, OGRwkbGeometryType type,
                             std::uint16_t layer_byte, std::string layer_field, Transform transform,
                             Transform inverse)
    : sink_(sink),
      index_(index),
      defn_(new OGRFeatureDefn(name)),
      layer_byte_(layer_byte),
      layer_field_(std::move(layer_field)),
      transform_(std::move(transform)),
      inverse_(std::move(inverse)),
      source_limit_(source_limit(srs)) {
    SetDescription(name);
    // The definition is owned through its reference count: Reference here, Release in the
    // destructor.
    defn_->Reference();
    defn_->SetGeomType(type);
    if (srs != nullptr) {
        // The layer keeps its own clone, released in the destructor; the geometry field takes its
        // own reference to it.
        srs_ = srs->Clone();
        defn_->GetGeomFieldDefn(0)->SetSpatialRef(srs_);
    }
}

KxbWriteLayer::~KxbWriteLayer() {
    defn_->Release();
    if (srs_ != nullptr) srs_->Release();
}

// Transactions are advertised only so that a rollback can be seen; they take nothing back.
int KxbWriteLayer::TestCapability(const char* cap) {
    return EQUAL(cap, OLCSequentialWrite) || EQUAL(cap, OLCCreateField) ||
           EQUAL(cap, OLCCurveGeometries) || EQUAL(cap, OLCTransactions);
}

OGRErr KxbWriteLayer::CreateField(OGRFieldDefn* field, int) {
    defn_->AddFieldDefn(field);
    return OGRERR_NONE;
}

// Starting or committing clears the mark, so only a rollback left as the last step counts as
// stopped.
OGRErr KxbWriteLayer::StartTransaction() {
    rolled_back_ = false;
    return OGRERR_NONE;
}

OGRErr KxbWriteLayer::CommitTransaction() {
    rolled_back_ = false;
    return OGRERR_NONE;
}

OGRErr KxbWriteLayer::RollbackTransaction() {
    rolled_back_ = true;
    return OGRERR_NONE;
}

// Without LAYER_FIELD every feature takes the layer's own byte. The field's type is checked before
// its value, so a Real field is refused even on a feature where it is null, while an unset or null
// integer keeps the default byte. An Integer64 value of 300 is refused; 17 gives byte 17.
bool KxbWriteLayer::layer_byte_of(const OGRFeature& feature, std::uint16_t& layer) {
    layer = layer_byte_;
    if (layer_field_.empty()) return true;
    const int i = defn_->GetFieldIndex(layer_field_.c_str());
    if (i < 0) {
        CPLError(CE_Failure, CPLE_AppDefined, "KXB: layer %s has no field %s (LAYER_FIELD)",
                 GetDescription(), layer_field_.c_str());
        return false;
    }
    const OGRFieldType type = defn_->GetFieldDefn(i)->GetType();
    if (type != OFTInteger && type != OFTInteger64) {
        CPLError(CE_Failure, CPLE_AppDefined,
                 "KXB: feature " CPL_FRMT_GIB
                 ": LAYER_FIELD %s is a %s field; it must be an "
                 "Integer or Integer64 field (values 0 to 255)",
                 feature.GetFID(), layer_field_.c_str(), OGRFieldDefn::GetFieldTypeName(type));
        return false;
    }
    if (!feature.IsFieldSetAndNotNull(i)) return true;
    const GIntBig value = feature.GetFieldAsInteger64(i);
    if (value < 0 || value > 255) {
        CPLError(CE_Failure, CPLE_AppDefined,
                 "KXB: feature " CPL_FRMT_GIB ": field %s must be from 0 to 255, not " CPL_FRMT_GIB,
                 feature.GetFID(), layer_field_.c_str(), value);
        return false;
    }
    layer = static_cast<std::uint16_t>(value);
    return true;
}

// Returns lines for an empty curve without taking a part. part_count_ grows before any check, so
// after a failure part_count_ - 1 names the failing part in the caller's message. Without a
// transform the points are copied as longitude/latitude with no range check.
KxbWriteLayer::Collected KxbWriteLayer::add_curve(const OGRSimpleCurve& curve) {
    const int n = curve.getNumPoints();
    if (n == 0) return Collected::lines;
    if (parts_.size() <= part_count_) parts_.emplace_back();
    conversion::Polyline& line = parts_[part_count_++];
    const auto size = static_cast<std::size_t>(n);
    line.resize(size);
    if (!transform_) {
        for (int i = 0; i < n; ++i)
            line[static_cast<std::size_t>(i)] = {curve.getX(i), curve.getY(i)};
        return Collected::lines;
    }
    // Heights matter to some transformations (geocentric ones above all).
    const bool has_z = curve.Is3D();
    xs_.resize(size);
    ys_.resize(size);
    // Z is kept only for 3D curves; a null Z pointer makes getPoints and Transform work in 2D.
    zs_.resize(has_z ? size : 0);
    ok_.resize(size);
    curve.getPoints(xs_.data(), sizeof(double), ys_.data(), sizeof(double),
                    has_z ? zs_.data() : nullptr, sizeof(double));
    // Every point is checked before any is transformed; one bad point refuses the whole curve.
    // Heights are held to the metres limit even in a geographic CRS.
    for (std::size_t i = 0; i < size; ++i)
        if (!within(xs_[i], source_limit_) || !within(ys_[i], source_limit_) ||
            (has_z && !within(zs_[i], kMetresLimit)))
            return Collected::bad_coordinate;
    // Either a false return or any point's ok flag left at zero counts as a failed transformation.
    if (!transform_->Transform(n, xs_.data(), ys_.data(), has_z ? zs_.data() : nullptr, nullptr,
                               ok_.data()))
        return Collected::transform_failed;
    for (std::size_t i = 0; i < size; ++i) {
        if (!ok_[i]) return Collected::transform_failed;
        line[i] = {xs_[i], ys_[i]};
    }
    if (inverse_) {
        // Projections fold what lies past a pole back onto the map; a
        // longitude that comes back whole turns away is the same place.
        back_x_.resize(size);
        back_y_.resize(size);
        back_z_.resize(has_z ? size : 0);
        // Transform changed zs_ in place, so the inverse gets the transformed heights back with
        // the transformed positions.
        for (std::size_t i = 0; i < size; ++i) {
            back_x_[i] = line[i].lon;
            back_y_[i] = line[i].lat;
            if (has_z) back_z_[i] = zs_[i];
        }
        // A point the inverse cannot take back is treated as lying beyond the CRS, not as a
        // transformation failure.
        if (!inverse_->Transform(n, back_x_.data(), back_y_.data(),
                                 has_z ? back_z_.data() : nullptr, nullptr, ok_.data()))
            return Collected::bad_coordinate;
        for (int i = 0; i < n; ++i) {
            const auto k = static_cast<std::size_t>(i);
            // Only the northing is compared, in the source units: 9,000,000 coming back as
            // 9,000,400 passes, one 1,001 away fails. The negated comparison also refuses a NaN
            // result.
            if (!ok_[k] || !(std::fabs(back_y_[k] - curve.getY(i)) <= kFoldTolerance))
                return Collected::bad_coordinate;
        }
    }
    return Collected::lines;
}

// Every line of the geometry, in order: lines, rings, the patches of
// surfaces, the members of collections.
KxbWriteLayer::Collected KxbWriteLayer::collect(const OGRGeometry& geometry) {
    // The walk stops at the first result other than lines; parts added before it stay in parts_,
    // but the caller then writes nothing.
    switch (wkbFlatten(geometry.getGeometryType())) {
        case wkbLineString:
        case wkbLinearRing:
            return add_curve(*geometry.toLineString());
        case wkbPolygon:
        case wkbTriangle:
            for (const OGRLinearRing* ring : *geometry.toPolygon())
                if (const Collected c = add_curve(*ring); c != Collected::lines) return c;
            return Collected::lines;
        // Not collections: a polyhedral surface holds its patches itself.
        case wkbPolyhedralSurface:
        case wkbTIN:
            // Patches go back through collect, where polygon and triangle patches take the polygon
            // case.
            for (const OGRPolygon* patch : *geometry.toPolyhedralSurface())
                if (const Collected c = collect(*patch); c != Collected::lines) return c;
            return Collected::lines;
        case wkbMultiLineString:
        case wkbMultiPolygon:
        case wkbGeometryCollection:
        case wkbMultiCurve:
        case wkbMultiSurface:
            // Members can themselves be collections or curves, so each goes back through collect.
            for (const OGRGeometry* member : *geometry.toGeometryCollection())
                if (const Collected c = collect(*member); c != Collected::lines) return c;
            return Collected::lines;
        case wkbCircularString:
        case wkbCompoundCurve:
        case wkbCurvePolygon: {
            // GDAL reports a curve it cannot linearise and gives an empty
            // geometry: that is no line, not a line with nothing in it.
            CPLErrorReset();
            const std::unique_ptr<OGRGeometry> linear(geometry.getLinearGeometry());
            // An empty curve that linearises to an empty geometry is accepted and gives no parts.
            if (!linear || CPLGetLastErrorType() == CE_Failure ||
                (linear->IsEmpty() && !geometry.IsEmpty()))
                return Collected::not_linear;
            return collect(*linear);
        }
        // Points, multipoints and any other type have no line.
        default:
            return Collected::no_lines;
    }
}

OGRErr KxbWriteLayer::ICreateFeature(OGRFeature* feature) {
    // A feature without an FID (ogr2ogr without -preserve_fid) takes its
    // position in the layer from 0, which the messages then name.
    if (feature->GetFID() == OGRNullFID) feature->SetFID(next_fid_);
    // The counter moves on for every feature, even one with its own FID, so it stays the feature's
    // position.
    ++next_fid_;
    std::uint16_t layer = 0;
    // The layer byte is checked first, so a bad LAYER_FIELD value refuses the feature before its
    // geometry is looked at.
    if (!layer_byte_of(*feature, layer)) {
        sink_.note_refused();
        return OGRERR_FAILURE;
    }
    part_count_ = 0;
    const OGRGeometry* geometry = feature->GetGeometryRef();
    // A feature without geometry goes on to the sink with no parts.
    switch (geometry == nullptr ? Collected::lines : collect(*geometry)) {
        case Collected::lines:
            break;
        case Collected::no_lines:
            sink_.note_refused();
            CPLError(CE_Failure, CPLE_NotSupported,
                     "KXB: feature " CPL_FRMT_GIB
                     ": %s geometry not supported: a kxb map holds lines (line strings, polygon "
                     "rings, surface patches and their curves and collections)",
                     feature->GetFID(), OGRGeometryTypeToName(geometry->getGeometryType()));
            return OGRERR_UNSUPPORTED_GEOMETRY_TYPE;
        case Collected::not_linear:
            sink_.note_refused();
            CPLError(CE_Failure, CPLE_AppDefined,
                     "KXB: feature " CPL_FRMT_GIB ": its %s cannot be made into lines",
                     feature->GetFID(), OGRGeometryTypeToName(geometry->getGeometryType()));
            return OGRERR_FAILURE;
        case Collected::bad_coordinate:
            sink_.note_refused();
            CPLError(CE_Failure, CPLE_AppDefined,
                     "KXB: feature " CPL_FRMT_GIB
                     ", part %zu: a coordinate is not finite or lies beyond any place its CRS "
                     "can mean",
                     feature->GetFID(), part_count_ - 1);
            return OGRERR_FAILURE;
        case Collected::transform_failed:
            sink_.note_refused();
            CPLError(CE_Failure, CPLE_AppDefined,
                     "KXB: feature " CPL_FRMT_GIB
                     ", part %zu: a point cannot be transformed to longitude/latitude",
                     feature->GetFID(), part_count_ - 1);
            return OGRERR_FAILURE;
    }
    // Trims parts_ to this feature's parts, dropping those left over from a feature with more.
    parts_.resize(part_count_);
    return sink_.write_feature(index_, *feature, parts_, layer);
}

}  // namespace kx::gdal
