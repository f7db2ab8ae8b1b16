// The scene-graph walk with AVX products; this file alone is compiled for
// AVX, and its walk runs only where the processor has it.

#include <immintrin.h>

#include "world/scene_graph_walk.h"

namespace torven {

namespace {

// out = a x b, rows r and r + 1 of the product in one eight-lane register:
// each is a weighted sum of b's rows, the terms multiplied and added in the
// order the four-lane product uses.
[[gnu::always_inline]] inline void multiply_two_rows_at_once(const Matrix4x4& a, const Matrix4x4& b,
                                                             Matrix4x4& out) {
    const __m256 b0 = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(b.m[0]));
    const __m256 b1 = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(b.m[1]));
    const __m256 b2 = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(b.m[2]));
    const __m256 b3 = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(b.m[3]));
    for (int r = 0; r < 4; r += 2) {
        const __m256 rows = _mm256_loadu_ps(a.m[r]);
        __m256 sum = _mm256_mul_ps(_mm256_permute_ps(rows, 0x00), b0);
        sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_permute_ps(rows, 0x55), b1));
        sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_permute_ps(rows, 0xAA), b2));
        sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_permute_ps(rows, 0xFF), b3));
        _mm256_storeu_ps(out.m[r], sum);
    }
}

}  // namespace

void update_world_transforms_wide(SceneGraph& graph, u8* mask_out) {
    walk_world_transforms(graph, mask_out, [](const Matrix4x4& a, const Matrix4x4& b, Matrix4x4& out) {
        multiply_two_rows_at_once(a, b, out);
    });
}

}  // namespace torven
