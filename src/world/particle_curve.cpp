#include "world/particle_curve.h"

namespace torven {
namespace {

// The blend of key i toward key i + 1 at t, or which key stands alone.
struct CurveSegment {
    u32 index;
    f32 c;  // weight of key index + 1
};

CurveSegment find_segment(const f32 (&times)[10], f32 t) {
    // The bound test comes first: the last key has no segment after it.
    u32 i = 0;
    while (i < 9 && t > times[i + 1])
        ++i;
    if (i == 9)
        return {9, 0.0f};
    if (t < times[0])
        return {0, 0.0f};
    if (times[i + 1] == times[i])
        return {i, 0.0f};
    return {i, (t - times[i]) / (times[i + 1] - times[i])};
}

}  // namespace

f32 evaluate_curve(const ParticleCurve& curve, f32 t) {
    const CurveSegment s = find_segment(curve.times, t);
    if (s.c == 0.0f)
        return curve.values[s.index];
    return (1.0f - s.c) * curve.values[s.index] + s.c * curve.values[s.index + 1];
}

Vector3 evaluate_curve3(const ParticleCurve3& curve, f32 t) {
    const CurveSegment s = find_segment(curve.times, t);
    const Vector3& a = curve.values[s.index];
    if (s.c == 0.0f)
        return a;
    const Vector3& b = curve.values[s.index + 1];
    const f32 k = 1.0f - s.c;
    return {k * a.x + s.c * b.x, k * a.y + s.c * b.y, k * a.z + s.c * b.z};
}

}  // namespace torven
