/*
 * Turns a listener and an emitter into speaker levels, low-pass coefficients and a reverb level.
 * x3d_calculate first reduces the two positions to one scaled distance, which feeds the curves
 * read through x3d_curve_value. Direction matters only to the matrix, where it is split into left
 * against right and front against rear. Results whose flag is clear keep the defaults of
 * X3dOutput, and the matrix is then not touched.
 */
#include "audio/x3d_audio.h"

#include <cmath>

namespace torven::audio {

namespace {

Vector3 sub(const Vector3& a, const Vector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
f32 dot(const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vector3 cross(const Vector3& a, const Vector3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// The direct low-pass: (0, 1), (1, 0.75); the reverb low-pass stays 0.75.
constexpr X3dCurvePoint lpf_direct_points[] = {{0.0f, 1.0f}, {1.0f, 0.75f}};
constexpr f32 lpf_reverb_value = 0.75f;

// The rear pair of an output layout, or -1 when it has none.
i32 rear_left(u32 d) {
    if (d < 4)
        return -1;
    if (d == 4)
        return 2;
    if (d == 5)
        return 3;
    return 4;
}

}  // namespace

// Points must be in ascending distance, since the first one at or beyond d ends the search. With
// (0, 1) and (1, 0.75), d = 0.5 gives t = 0.5 and a value of 0.875. An empty curve gives 1.
f32 x3d_curve_value(const X3dCurve& curve, f32 d) {
    if (curve.count == 0 || !curve.points)
        return 1.0f;
    // Written as a negation so that a NaN distance also takes the first point.
    if (!(d > curve.points[0].distance))
        return curve.points[0].value;
    for (u32 i = 1; i < curve.count; ++i) {
        const X3dCurvePoint& p0 = curve.points[i - 1];
        const X3dCurvePoint& p1 = curve.points[i];
        if (d <= p1.distance) {
            f32 span = p1.distance - p0.distance;
            f32 t = span > 0 ? (d - p0.distance) / span : 1.0f;
            return p0.value + (p1.value - p0.value) * t;
        }
    }
    return curve.points[curve.count - 1].value;
}

X3dOutput x3d_calculate(const X3dListener& listener, const X3dEmitter& emitter, u32 flags, u32 sources,
                        u32 destinations, f32* matrix) {
    X3dOutput out;
    Vector3 rel = sub(emitter.position, listener.position);
    f32 distance = std::sqrt(dot(rel, rel));
    f32 scaler = emitter.curve_distance_scaler > 0 ? emitter.curve_distance_scaler : 1.0f;
    // An infinite or NaN distance becomes a huge finite one, which lands on the last point of an
    // ordinary curve.
    f32 nd = std::isfinite(distance) ? distance / scaler : 1e30f;

    if (flags & x3d_calculate_matrix) {
        f32 gain = x3d_curve_value(emitter.volume_curve, nd);
        f32 pan[8] = {};
        if (destinations == 1) {
            pan[0] = gain;
        } else {
            // With top at -z and front at +y this yields +x. Height along top drops out of the pan
            // below.
            Vector3 right = cross(listener.top, listener.front);
            f32 x = dot(rel, right);
            f32 y = dot(rel, listener.front);
            f32 len = std::sqrt(x * x + y * y);
            // Directly above, below or at the listener there is no azimuth, so the sound is placed
            // straight ahead.
            f32 s = len > 1e-6f ? x / len : 0.0f;  // sine of the azimuth
            f32 c = len > 1e-6f ? y / len : 1.0f;  // cosine
            // Maps the sine from -1..1 to 0..pi/2. Hard left gives l = 1, r = 0; straight ahead
            // gives about 0.707 for both, so l and r squared always sum to 1.
            f32 theta = (s + 1.0f) * 0.7853981634f;
            f32 l = std::cos(theta), r = std::sin(theta);
            i32 rear = rear_left(destinations);
            // The squares of the two shares sum to 1 as well: ahead is all front, directly behind
            // all rear, and at the side each gets about 0.707.
            f32 front_share = rear < 0 ? 1.0f : std::sqrt(0.5f * (1.0f + c));
            f32 rear_share = rear < 0 ? 0.0f : std::sqrt(0.5f * (1.0f - c));
            pan[0] = gain * l * front_share;
            pan[1] = gain * r * front_share;
            if (rear >= 0) {
                pan[rear] += gain * l * rear_share;
                pan[rear + 1] += gain * r * rear_share;
            }
        }
        for (u32 si = 0; si < sources; ++si)
            for (u32 d = 0; d < destinations; ++d)
                matrix[si * destinations + d] = pan[d];
    }
    if (flags & x3d_calculate_lpf_direct)
        out.lpf_direct_coefficient = x3d_curve_value(X3dCurve{lpf_direct_points, 2}, nd);
    if (flags & x3d_calculate_lpf_reverb)
        out.lpf_reverb_coefficient = lpf_reverb_value;
    if (flags & x3d_calculate_reverb)
        out.reverb_level = x3d_curve_value(emitter.reverb_curve, nd);
    return out;
}

}  // namespace torven::audio
