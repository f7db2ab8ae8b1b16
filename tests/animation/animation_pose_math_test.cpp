// The several-bones-at-a-time pose arithmetic (groups of eight where the
// processor has AVX, then of four, then single bones) gives bit for bit what
// the bone by bone formulas give, on every bone count, on both arcs, and on
// the degenerate quaternions.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "animation/animation_pose_math.h"

namespace torven {
namespace {

bool same_bits(const std::vector<f32>& a, const std::vector<f32>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(f32)) == 0);
}

// The formulas one bone at a time, as the blender is specified.
void reference_nlerp(f32* q, const f32* s, f32 t) {
    const f32 dot = q[0] * s[0] + q[1] * s[1] + q[2] * s[2] + q[3] * s[3];
    f32 r[4];
    for (int i = 0; i < 4; ++i)
        r[i] = dot < 0.0f ? t * (s[i] + q[i]) - q[i] : q[i] + t * (s[i] - q[i]);
    const f32 length = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2] + r[3] * r[3]);
    if (length == 0.0f) {
        const f32 identity[4] = {0, 0, 0, 1};
        std::memcpy(q, identity, sizeof identity);
        return;
    }
    const f32 inverse = 1.0f / length;
    for (int i = 0; i < 4; ++i)
        q[i] = r[i] * inverse;
}

Matrix4x4 reference_matrix(const f32* q, const f32* p) {
    const f32 x = q[0], y = q[1], z = q[2], w = q[3];
    const f32 n = x * x + y * y + z * z + w * w;
    const f32 s = n >= FLT_MIN ? 2.0f / n : 1.0f;
    return Matrix4x4{{
        {1.0f - s * (y * y + z * z), s * (x * y + w * z), s * (x * z - w * y), 0.0f},
        {s * (x * y - w * z), 1.0f - s * (x * x + z * z), s * (y * z + w * x), 0.0f},
        {s * (x * z + w * y), s * (y * z - w * x), 1.0f - s * (x * x + y * y), 0.0f},
        {p[0], p[1], p[2], 1.0f},
    }};
}

// Random rotations (unnormalised, either sign), with a zero quaternion and
// one too small to square at fixed places so the degenerate paths run.
std::vector<f32> rotations(u32 bones, std::mt19937& random) {
    std::uniform_real_distribution<f32> value(-1.5f, 1.5f);
    std::vector<f32> q(4 * bones);
    for (f32& v : q)
        v = value(random);
    if (bones > 2)
        std::memset(&q[4 * 2], 0, 16);
    if (bones > 5)
        for (u32 i = 0; i < 4; ++i)
            q[4 * 5 + i] = i == 1 ? 1e-20f : 0.0f;
    return q;
}

TEST(AnimationPoseMath, GroupsOfFourMatchTheBoneByBoneFormulas) {
    std::mt19937 random(7);
    for (u32 bones : {0u, 1u, 3u, 4u, 5u, 8u, 12u, 13u, 15u, 64u, 67u}) {
        for (f32 t : {0.0f, 0.25f, 0.7f, 1.0f}) {
            std::vector<f32> q = rotations(bones, random), s = rotations(bones, random);
            std::vector<f32> p(3 * bones), ps(3 * bones);
            for (u32 i = 0; i < 3 * bones; ++i) {
                p[i] = s[i % s.size()] * 3.0f;
                ps[i] = q[(i * 7) % q.size()] - 2.0f;
            }
            std::vector<f32> expected_q = q, expected_p = p;
            for (u32 b = 0; b < bones; ++b)
                reference_nlerp(&expected_q[4 * b], &s[4 * b], t);
            for (u32 i = 0; i < 3 * bones; ++i)
                expected_p[i] += t * (ps[i] - expected_p[i]);
            nlerp_rotations(q.data(), s.data(), bones, t);
            lerp_floats(p.data(), ps.data(), 3 * bones, t);
            EXPECT_TRUE(same_bits(q, expected_q)) << bones << " bones at t = " << t;
            EXPECT_TRUE(same_bits(p, expected_p)) << bones << " bones at t = " << t;
        }
    }
}

TEST(AnimationPoseMath, EitherArcAndAZeroResultAreTakenAsOneBoneWould) {
    // Bone 0 on the long arc (dot < 0), bone 1 on the short one, bone 2
    // blending to a zero length, bone 3 with a NaN component; repeated at
    // every place of a group of eight and of the group of four after it.
    const f32 nan = std::nanf("");
    const std::vector<f32> q4 = {0, 0, 0.6f, 0.8f, 0, 0.6f, 0, 0.8f, 0, 0, 0, 0, nan, 0, 0, 1};
    const std::vector<f32> s4 = {0, 0, -0.8f, -0.6f, 0, 0.8f, 0, 0.6f, 0, 0, 0, 0, 0, 0, 0, 1};
    for (u32 bones : {4u, 12u}) {
        for (u32 shift = 0; shift < 4; ++shift) {
            std::vector<f32> q(4 * bones), s(4 * bones);
            for (u32 b = 0; b < bones; ++b) {
                const u32 kind = (b + shift) % 4;
                std::memcpy(&q[4 * b], &q4[4 * kind], 16);
                std::memcpy(&s[4 * b], &s4[4 * kind], 16);
            }
            std::vector<f32> expected = q;
            for (u32 b = 0; b < bones; ++b)
                reference_nlerp(&expected[4 * b], &s[4 * b], 0.5f);
            nlerp_rotations(q.data(), s.data(), bones, 0.5f);
            EXPECT_TRUE(same_bits(q, expected)) << bones << " bones, shift " << shift;
            for (u32 b = 0; b < bones; ++b) {
                if ((b + shift) % 4 == 2) {
                    EXPECT_EQ(q[4 * b + 3], 1.0f) << "a zero result becomes the identity";
                }
                if ((b + shift) % 4 == 3) {
                    EXPECT_TRUE(std::isnan(q[4 * b]));
                }
            }
        }
    }
}

TEST(AnimationPoseMath, FourMatricesAtOnceMatchOneByOne) {
    std::mt19937 random(11);
    const u32 bones = 8;
    std::vector<f32> q = rotations(bones, random);
    std::vector<f32> p(3 * bones);
    for (u32 i = 0; i < p.size(); ++i)
        p[i] = f32(i) * 0.5f - 3.0f;
    for (u32 first : {0u, 4u}) {
        Matrix4x4 got[4];
        // Bone 2 has the zero quaternion; bone 1 has no target.
        Matrix4x4* targets[4] = {&got[0], nullptr, &got[2], &got[3]};
        std::memset(&got[1], 0x7f, sizeof got[1]);
        pose_matrices4(q.data(), p.data(), first, targets);
        for (u32 k = 0; k < 4; ++k) {
            const Matrix4x4 expected = reference_matrix(&q[4 * (first + k)], &p[3 * (first + k)]);
            const Matrix4x4 single = pose_matrix(&q[4 * (first + k)], &p[3 * (first + k)]);
            EXPECT_EQ(std::memcmp(&single, &expected, sizeof expected), 0) << "bone " << first + k;
            if (k == 1) {
                EXPECT_EQ(got[1].m[0][0], got[1].m[3][3]) << "a null target is left alone";
                continue;
            }
            EXPECT_EQ(std::memcmp(&got[k], &expected, sizeof expected), 0) << "bone " << first + k;
        }
    }
    // The zero quaternion and the one too small to square give the identity.
    for (u32 bone : {2u, 5u}) {
        const Matrix4x4 m = pose_matrix(&q[4 * bone], &p[3 * bone]);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(m.m[r][c], r == c ? 1.0f : 0.0f) << "bone " << bone;
    }
}

}  // namespace
}  // namespace torven
