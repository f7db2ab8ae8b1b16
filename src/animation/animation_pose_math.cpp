/*
 * Blends one flat pose into another in place and turns rotations with positions into row-vector
 * matrices. nlerp_rotations and lerp_floats go through their arrays in up to three stages, eight
 * lanes wide, four wide and then one at a time, each stage taking over at the index the last one
 * reached. The stages must keep the same operations in the same order, or a bone's result would
 * depend on its place in the array. The sole shared state is have_avx, set once at start-up, which
 * decides whether the eight-lane stage runs.
 */
#include "animation/animation_pose_math.h"

#include <immintrin.h>

#include <cfloat>
#include <cmath>

namespace torven {

namespace {

// r = negative ? a : b, per lane.
inline __m128 select(__m128 negative, __m128 a, __m128 b) {
    // Each lane of the mask must be all ones or all zeros, as a compare gives it; anything else
    // would mix bits of a and b.
    return _mm_or_ps(_mm_and_ps(negative, a), _mm_andnot_ps(negative, b));
}

}  // namespace

void nlerp_rotation(f32* q, const f32* s, f32 t) {
    // q and -q are the same rotation, so a negative dot means that the straight blend would go the
    // long way round.
    const f32 dot = q[0] * s[0] + q[1] * s[1] + q[2] * s[2] + q[3] * s[3];
    f32 r[4];
    if (dot < 0.0f) {
        // This blends from -q to s. With q = (0, 0, 0, 1), s = (0, 0, 0, -1) and t = 0.5, w
        // becomes 0.5 * 0 - 1 = -1, still the same rotation, where the other branch would give 1 +
        // 0.5 * -2 = 0 and lose it. At t = 0 the result is -q, so the stored signs can flip.
        for (int i = 0; i < 4; ++i)
            r[i] = t * (s[i] + q[i]) - q[i];
    } else {
        for (int i = 0; i < 4; ++i)
            r[i] = q[i] + t * (s[i] - q[i]);
    }
    const f32 length = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2] + r[3] * r[3]);
    // Without this exit 1 / 0 is infinite and 0 times infinity puts NaN in the pose. Squares that
    // underflow to 0 end here too.
    if (length == 0.0f) {
        q[0] = q[1] = q[2] = 0.0f;
        q[3] = 1.0f;
        return;
    }
    const f32 inverse = 1.0f / length;
    for (int i = 0; i < 4; ++i)
        q[i] = r[i] * inverse;
}

namespace {

// The same lane program as the four-bone loop below on eight bones: each
// 128-bit half of a register holds four bones, so the usual 4x4 transpose
// works on both halves at once. Only AVX instructions are enabled here (no
// fused multiply-add), so every lane still rounds exactly as the scalar
// sequence does.
__attribute__((target("avx"))) inline void transpose8(__m256& a, __m256& b, __m256& c, __m256& d) {
    // Within each half, t0 is a0 b0 a1 b1 and t1 is c0 d0 c1 d1. Shuffle 0x44 joins their low
    // pairs to a0 b0 c0 d0, and 0xEE their high pairs to a1 b1 c1 d1. A second call undoes the
    // first, which is how the blended bones get back into order.
    const __m256 t0 = _mm256_unpacklo_ps(a, b), t1 = _mm256_unpacklo_ps(c, d);
    const __m256 t2 = _mm256_unpackhi_ps(a, b), t3 = _mm256_unpackhi_ps(c, d);
    a = _mm256_shuffle_ps(t0, t1, 0x44);
    b = _mm256_shuffle_ps(t0, t1, 0xEE);
    c = _mm256_shuffle_ps(t2, t3, 0x44);
    d = _mm256_shuffle_ps(t2, t3, 0xEE);
}

__attribute__((target("avx"))) inline __m256 select8(__m256 negative, __m256 a, __m256 b) {
    return _mm256_or_ps(_mm256_and_ps(negative, a), _mm256_andnot_ps(negative, b));
}

// Bones [0, returned count) in groups of eight.
__attribute__((target("avx"))) u32 nlerp_rotations8(f32* rotations, const f32* source, u32 bone_count, f32 t) {
    // The caller must have checked have_avx, since these instructions fault on a processor without
    // AVX.
    const __m256 tt = _mm256_set1_ps(t);
    const __m256 zero = _mm256_setzero_ps();
    const __m256 one = _mm256_set1_ps(1.0f);
    u32 b = 0;
    for (; b + 8 <= bone_count; b += 8) {
        f32* q = rotations + 4 * b;
        const f32* s = source + 4 * b;
        // Bones 0-1 in register 0, 2-3 in register 1 and so on: after the
        // transpose lane i of the low halves is bone 2i, of the high halves
        // bone 2i + 1, and the transpose back restores the order.
        __m256 x = _mm256_loadu_ps(q), y = _mm256_loadu_ps(q + 8), z = _mm256_loadu_ps(q + 16),
               w = _mm256_loadu_ps(q + 24);
        __m256 sx = _mm256_loadu_ps(s), sy = _mm256_loadu_ps(s + 8), sz = _mm256_loadu_ps(s + 16),
               sw = _mm256_loadu_ps(s + 24);
        transpose8(x, y, z, w);
        transpose8(sx, sy, sz, sw);
        // Summed x, y, z, w from the left like the scalar expression; float addition is not
        // associative, so another grouping could change the last bits.
        __m256 dot = _mm256_mul_ps(x, sx);
        dot = _mm256_add_ps(dot, _mm256_mul_ps(y, sy));
        dot = _mm256_add_ps(dot, _mm256_mul_ps(z, sz));
        dot = _mm256_add_ps(dot, _mm256_mul_ps(w, sw));
        // The ordered compare is false for a NaN dot, so such a lane takes the same branch as the
        // scalar test.
        const __m256 negative = _mm256_cmp_ps(dot, zero, _CMP_LT_OQ);
        // A lambda is a function of its own, so it needs the target attribute again to use AVX
        // intrinsics. Both blends are computed because neighbouring lanes may need different ones.
        const auto blend = [&](__m256 a, __m256 sa) __attribute__((target("avx"))) {
            const __m256 opposite = _mm256_sub_ps(_mm256_mul_ps(tt, _mm256_add_ps(sa, a)), a);
            const __m256 same = _mm256_add_ps(a, _mm256_mul_ps(tt, _mm256_sub_ps(sa, a)));
            return select8(negative, opposite, same);
        };
        const __m256 rx = blend(x, sx), ry = blend(y, sy), rz = blend(z, sz), rw = blend(w, sw);
        __m256 length = _mm256_mul_ps(rx, rx);
        length = _mm256_add_ps(length, _mm256_mul_ps(ry, ry));
        length = _mm256_add_ps(length, _mm256_mul_ps(rz, rz));
        length = _mm256_add_ps(length, _mm256_mul_ps(rw, rw));
        length = _mm256_sqrt_ps(length);
        const __m256 degenerate = _mm256_cmp_ps(length, zero, _CMP_EQ_OQ);
        // Lanes of length 0 divide to infinity here and their products are NaN; the masks below
        // replace these with 0, and w with 1.
        const __m256 inverse = _mm256_div_ps(one, length);
        x = _mm256_andnot_ps(degenerate, _mm256_mul_ps(rx, inverse));
        y = _mm256_andnot_ps(degenerate, _mm256_mul_ps(ry, inverse));
        z = _mm256_andnot_ps(degenerate, _mm256_mul_ps(rz, inverse));
        w = select8(degenerate, one, _mm256_mul_ps(rw, inverse));
        transpose8(x, y, z, w);
        _mm256_storeu_ps(q, x);
        _mm256_storeu_ps(q + 8, y);
        _mm256_storeu_ps(q + 16, z);
        _mm256_storeu_ps(q + 24, w);
    }
    return b;
}

// Returns the index of the first float not yet blended, at most seven short of count, for the
// caller to go on from.
__attribute__((target("avx"))) u32 lerp_floats8(f32* p, const f32* source, u32 count, f32 t) {
    const __m256 tt = _mm256_set1_ps(t);
    u32 i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256 a = _mm256_loadu_ps(p + i);
        _mm256_storeu_ps(p + i, _mm256_add_ps(a, _mm256_mul_ps(tt, _mm256_sub_ps(_mm256_loadu_ps(source + i), a))));
    }
    return i;
}

bool detect_avx() {
    // This runs during static initialisation, when the processor data may not have been gathered
    // yet, so it is requested before the query.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx");
}

// Code that runs before this initialiser reads false and takes the narrower loops, with the same
// result.
const bool have_avx = detect_avx();

}  // namespace

void nlerp_rotations(f32* rotations, const f32* source, u32 bone_count, f32 t) {
    const __m128 tt = _mm_set1_ps(t);
    const __m128 zero = _mm_setzero_ps();
    const __m128 one = _mm_set1_ps(1.0f);
    // For 15 bones the AVX call does 0 to 7 and returns 8, the loop below does 8 to 11 and the
    // scalar tail 12 to 14. Without AVX the loop below starts at 0.
    u32 b = have_avx ? nlerp_rotations8(rotations, source, bone_count, t) : 0;
    for (; b + 4 <= bone_count; b += 4) {
        f32* q = rotations + 4 * b;
        const f32* s = source + 4 * b;
        __m128 x = _mm_loadu_ps(q), y = _mm_loadu_ps(q + 4), z = _mm_loadu_ps(q + 8), w = _mm_loadu_ps(q + 12);
        __m128 sx = _mm_loadu_ps(s), sy = _mm_loadu_ps(s + 4), sz = _mm_loadu_ps(s + 8), sw = _mm_loadu_ps(s + 12);
        _MM_TRANSPOSE4_PS(x, y, z, w);
        _MM_TRANSPOSE4_PS(sx, sy, sz, sw);
        __m128 dot = _mm_mul_ps(x, sx);
        dot = _mm_add_ps(dot, _mm_mul_ps(y, sy));
        dot = _mm_add_ps(dot, _mm_mul_ps(z, sz));
        dot = _mm_add_ps(dot, _mm_mul_ps(w, sw));
        const __m128 negative = _mm_cmplt_ps(dot, zero);
        const auto blend = [&](__m128 a, __m128 sa) {
            const __m128 opposite = _mm_sub_ps(_mm_mul_ps(tt, _mm_add_ps(sa, a)), a);
            const __m128 same = _mm_add_ps(a, _mm_mul_ps(tt, _mm_sub_ps(sa, a)));
            return select(negative, opposite, same);
        };
        const __m128 rx = blend(x, sx), ry = blend(y, sy), rz = blend(z, sz), rw = blend(w, sw);
        __m128 length = _mm_mul_ps(rx, rx);
        length = _mm_add_ps(length, _mm_mul_ps(ry, ry));
        length = _mm_add_ps(length, _mm_mul_ps(rz, rz));
        length = _mm_add_ps(length, _mm_mul_ps(rw, rw));
        length = _mm_sqrt_ps(length);
        // As in the eight-lane version, the mask is taken before the division so that the NaN
        // lanes can be overwritten with (0, 0, 0, 1).
        const __m128 degenerate = _mm_cmpeq_ps(length, zero);
        const __m128 inverse = _mm_div_ps(one, length);
        x = _mm_andnot_ps(degenerate, _mm_mul_ps(rx, inverse));
        y = _mm_andnot_ps(degenerate, _mm_mul_ps(ry, inverse));
        z = _mm_andnot_ps(degenerate, _mm_mul_ps(rz, inverse));
        w = select(degenerate, one, _mm_mul_ps(rw, inverse));
        _MM_TRANSPOSE4_PS(x, y, z, w);
        _mm_storeu_ps(q, x);
        _mm_storeu_ps(q + 4, y);
        _mm_storeu_ps(q + 8, z);
        _mm_storeu_ps(q + 12, w);
    }
    // Another four-bone load would run past the end of the arrays here.
    for (; b < bone_count; ++b)
        nlerp_rotation(rotations + 4 * b, source + 4 * b, t);
}

void lerp_floats(f32* p, const f32* source, u32 count, f32 t) {
    const __m128 tt = _mm_set1_ps(t);
    // Floats are independent, so a group may end in the middle of a position: 13 positions are 39
    // floats, done as 32, then 4, then 3.
    u32 i = have_avx ? lerp_floats8(p, source, count, t) : 0;
    for (; i + 4 <= count; i += 4) {
        const __m128 a = _mm_loadu_ps(p + i);
        _mm_storeu_ps(p + i, _mm_add_ps(a, _mm_mul_ps(tt, _mm_sub_ps(_mm_loadu_ps(source + i), a))));
    }
    for (; i < count; ++i)
        p[i] += t * (source[i] - p[i]);
}

Matrix4x4 pose_matrix(const f32* q, const f32* p) {
    const f32 x = q[0], y = q[1], z = q[2], w = q[3];
    const f32 n = x * x + y * y + z * z + w * w;
    // Dividing by n makes normalising q unnecessary: (0, 0, 1, 1) has n = 2 and s = 1, giving rows
    // (0, 1, 0) and (-1, 0, 0), a quarter turn about z. At FLT_MIN the quotient is about 1.7e38
    // and still finite; a smaller n could overflow it.
    const f32 s = n >= FLT_MIN ? 2.0f / n : 1.0f;
    return Matrix4x4{{
        {1.0f - s * (y * y + z * z), s * (x * y + w * z), s * (x * z - w * y), 0.0f},
        {s * (x * y - w * z), 1.0f - s * (x * x + z * z), s * (y * z + w * x), 0.0f},
        {s * (x * z + w * y), s * (y * z - w * x), 1.0f - s * (x * x + y * y), 0.0f},
        {p[0], p[1], p[2], 1.0f},
    }};
}

void pose_matrices4(const f32* rotations, const f32* positions, u32 first, Matrix4x4* const out[4]) {
    const f32* q = rotations + 4 * first;
    // All four rotations are read even where out[k] is null, so first + 4 must not exceed the bone
    // count.
    __m128 x = _mm_loadu_ps(q), y = _mm_loadu_ps(q + 4), z = _mm_loadu_ps(q + 8), w = _mm_loadu_ps(q + 12);
    _MM_TRANSPOSE4_PS(x, y, z, w);
    const __m128 zero = _mm_setzero_ps();
    const __m128 one = _mm_set1_ps(1.0f);
    __m128 n = _mm_mul_ps(x, x);
    n = _mm_add_ps(n, _mm_mul_ps(y, y));
    n = _mm_add_ps(n, _mm_mul_ps(z, z));
    n = _mm_add_ps(n, _mm_mul_ps(w, w));
    // The division runs in every lane, and the infinity from n = 0 is dropped by the select.
    const __m128 s = select(_mm_cmpge_ps(n, _mm_set1_ps(FLT_MIN)), _mm_div_ps(_mm_set1_ps(2.0f), n), one);
    const __m128 xx = _mm_mul_ps(x, x), yy = _mm_mul_ps(y, y), zz = _mm_mul_ps(z, z);
    const __m128 xy = _mm_mul_ps(x, y), xz = _mm_mul_ps(x, z), yz = _mm_mul_ps(y, z);
    const __m128 wx = _mm_mul_ps(w, x), wy = _mm_mul_ps(w, y), wz = _mm_mul_ps(w, z);
    // The products are commutative, so w x = x w and so on match the scalar
    // builder's operands exactly.
    __m128 r00 = _mm_sub_ps(one, _mm_mul_ps(s, _mm_add_ps(yy, zz)));
    __m128 r01 = _mm_mul_ps(s, _mm_add_ps(xy, wz));
    __m128 r02 = _mm_mul_ps(s, _mm_sub_ps(xz, wy));
    __m128 r03 = zero;
    __m128 r10 = _mm_mul_ps(s, _mm_sub_ps(xy, wz));
    __m128 r11 = _mm_sub_ps(one, _mm_mul_ps(s, _mm_add_ps(xx, zz)));
    __m128 r12 = _mm_mul_ps(s, _mm_add_ps(yz, wx));
    __m128 r13 = zero;
    __m128 r20 = _mm_mul_ps(s, _mm_add_ps(xz, wy));
    __m128 r21 = _mm_mul_ps(s, _mm_sub_ps(yz, wx));
    __m128 r22 = _mm_sub_ps(one, _mm_mul_ps(s, _mm_add_ps(xx, yy)));
    __m128 r23 = zero;
    // Before this, r00 to r03 each hold one matrix element for four bones; afterwards each holds
    // the whole first row of one bone, with the zero from r03 as its last element.
    _MM_TRANSPOSE4_PS(r00, r01, r02, r03);
    _MM_TRANSPOSE4_PS(r10, r11, r12, r13);
    _MM_TRANSPOSE4_PS(r20, r21, r22, r23);
    const __m128 rows0[4] = {r00, r01, r02, r03};
    const __m128 rows1[4] = {r10, r11, r12, r13};
    const __m128 rows2[4] = {r20, r21, r22, r23};
    const f32* p = positions + 3 * first;
    for (int k = 0; k < 4; ++k) {
        Matrix4x4* m = out[k];
        if (!m)
            continue;
        _mm_storeu_ps(m->m[0], rows0[k]);
        _mm_storeu_ps(m->m[1], rows1[k]);
        _mm_storeu_ps(m->m[2], rows2[k]);
        // Read float by float, since a four-float load at the last bone could pass the end of the
        // positions.
        m->m[3][0] = p[3 * k];
        m->m[3][1] = p[3 * k + 1];
        m->m[3][2] = p[3 * k + 2];
        m->m[3][3] = 1.0f;
    }
}

}  // namespace torven
