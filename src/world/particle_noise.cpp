/*
 * Builds smooth pseudo-random vectors in layers: fractal_noise sums weighted calls of value_noise,
 * which blends two noise_hash results taken at neighbouring whole numbers. No state is kept
 * between calls.
 */
#include "world/particle_noise.h"

#include "world/particle_math.h"

namespace torven {

Vector3 noise_hash(u32 a, u32 b) {
    const u32 k = a ^ b;
    const u32 first = k * 1664525u + 1013904223u;
    const u32 second = k * 389569705u + 1196435762u;  // two generator steps at once
    return {static_cast<f32>(first) * 0x1p-31f - 1.0f, static_cast<f32>(second) * 0x1p-31f - 1.0f, 0.0f};
}

Vector3 value_noise(f32 x, u32 key) {
    using particle_detail::trunc_wrap_u32;
    const Vector3 left = noise_hash(trunc_wrap_u32(x), key);
    const Vector3 right = noise_hash(trunc_wrap_u32(x + 1.0f), key);
    const f32 f = x - std::trunc(x);
    // Weight of the right hash, level at both ends so neighbouring cells join smoothly; f = 0.25
    // gives 2.5 x 0.0625 = 0.15625.
    const f32 s = (3.0f - 2.0f * f) * f * f;
    const f32 r = 1.0f - s;
    return {left.x * r + right.x * s, left.y * r + right.y * s, 0.0f};
}

Vector3 fractal_noise(f32 x, u32 count, const f32* weights, const f32* frequencies, u32 key) {
    Vector3 sum{0, 0, 0};
    for (u32 i = 0; i < count; ++i) {
        const Vector3 n = value_noise(frequencies[i] * x, key ^ i);
        sum.x += weights[i] * n.x;
        sum.y += weights[i] * n.y;
    }
    return sum;
}

}  // namespace torven
