#pragma once
// Curves sampled by the particle operators: ten keys, times ascending.
//
// A t equal to a key time belongs to the segment that ends there; t before
// the first time gives values[0]; t past the ninth segment gives values[9];
// a segment of zero length gives its first value.
//
//   f32 size = evaluate_curve(curve, age / lifetime);

#include "foundation/math/math_types.h"

namespace torven {

struct ParticleCurve {
    f32 times[10];
    f32 values[10];
};
static_assert(sizeof(ParticleCurve) == 80, "resource layout");

struct ParticleCurve3 {
    f32 times[10];
    Vector3 values[10];
};
static_assert(sizeof(ParticleCurve3) == 160, "resource layout");

f32 evaluate_curve(const ParticleCurve& curve, f32 t);
Vector3 evaluate_curve3(const ParticleCurve3& curve, f32 t);

}  // namespace torven
