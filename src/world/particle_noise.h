#pragma once
// The hash and value noise of the turbulence operator. Deterministic: the
// same arguments give the same result on every thread and every run.
//
//   f32 n = fractal_noise(time, 4, weights, frequencies, key).x;

#include "foundation/math/math_types.h"

namespace torven {

// Two generator steps of a XOR b, each mapped to [-1, 1); z is 0.
Vector3 noise_hash(u32 a, u32 b);

// Smoothstep blend of the hashes at trunc(x) and trunc(x + 1).
Vector3 value_noise(f32 x, u32 key);

// Sum over i < count of weights[i] x value_noise(frequencies[i] x x, key ^ i).
Vector3 fractal_noise(f32 x, u32 count, const f32* weights, const f32* frequencies, u32 key);

}  // namespace torven
