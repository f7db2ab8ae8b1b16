/*
 * Tests the 4x4 matrix inverse, the quaternion taken from a rotation matrix, and the recentring of
 * oriented boxes. Vectors are rows, so a translation sits in row 3 and row i of a rotation is the
 * image of axis i. Hand-made cases have results that can be worked out on paper. Random cases use
 * fixed seeds and are checked through two local helpers, a plain matrix product and a
 * quaternion-to-matrix conversion, instead of stored results.
 */
#include "foundation/math/math_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace torven {
namespace {

// With row vectors the product applies a first and then b. out must start at zero because the
// terms are summed into it.
Matrix4x4 multiply(const Matrix4x4& a, const Matrix4x4& b) {
    Matrix4x4 out{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            for (int k = 0; k < 4; ++k)
                out.m[r][c] += a.m[r][k] * b.m[k][c];
    return out;
}

void expect_near(const Matrix4x4& a, const Matrix4x4& b, f32 tolerance) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(a.m[r][c], b.m[r][c], tolerance) << "at " << r << "," << c;
}

void expect_quaternion(const Quaternion& q, f32 x, f32 y, f32 z, f32 w) {
    EXPECT_NEAR(q.x, x, 1e-6f);
    EXPECT_NEAR(q.y, y, 1e-6f);
    EXPECT_NEAR(q.z, z, 1e-6f);
    EXPECT_NEAR(q.w, w, 1e-6f);
}

// The rotation matrix of a unit quaternion for row vectors (v' = v x M): row i
// is the image of axis i.
Matrix4x4 rotation_of(const Quaternion& q) {
    f32 x = q.x, y = q.y, z = q.z, w = q.w;
    // For example, x = y = 0 and z = w = sqrt(0.5) make row 0 equal to (0, 1, 0): a quarter turn
    // about z takes the x axis to y.
    return Matrix4x4{{{1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w), 0},
                      {2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w), 0},
                      {2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y), 0},
                      {0, 0, 0, 1}}};
}

TEST(MathHelpersTest, InverseOfTheIdentityIsTheIdentity) {
    Matrix4x4 out;
    EXPECT_TRUE(matrix4x4_try_inverse(out, matrix4x4_identity()));
    expect_near(out, matrix4x4_identity(), 0.0f);
}

TEST(MathHelpersTest, InverseNeedingARowSwapIsExact) {
    // A permutation with a zero at m[0][0]: exact in floating point.
    Matrix4x4 m{{{0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 2, 0}, {0, 0, 0, 4}}};
    Matrix4x4 out;
    matrix4x4_inverse(out, m);
    // The swap of the first two rows is its own inverse, and 2 and 4 have exact binary
    // reciprocals, which is why a tolerance of zero is fair.
    Matrix4x4 expected{{{0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 0.5f, 0}, {0, 0, 0, 0.25f}}};
    expect_near(out, expected, 0.0f);
}

TEST(MathHelpersTest, InverseOfRandomWellConditionedMatrices) {
    std::mt19937 random(3);
    std::uniform_real_distribution<f32> component(-1.0f, 1.0f);
    for (int i = 0; i < 200; ++i) {
        Matrix4x4 m;
        // A diagonal entry lies between 3 and 5, while the other three in its row add up to at
        // most 3 in size. This keeps the inverse stable enough for the 1e-5 tolerance.
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                m.m[r][c] = component(random) + (r == c ? 4.0f : 0.0f);  // diagonally dominant
        Matrix4x4 inverse;
        ASSERT_TRUE(matrix4x4_try_inverse(inverse, m));
        // Rounding can leave one product closer to the identity than the other, so both orders are
        // tested.
        expect_near(multiply(inverse, m), matrix4x4_identity(), 1e-5f);
        expect_near(multiply(m, inverse), matrix4x4_identity(), 1e-5f);
    }
}

TEST(MathHelpersTest, InverseOfARigidPose) {
    Quaternion q{0.2f, -0.4f, 0.1f, 0.0f};
    // Completes a unit quaternion: 1 - 0.04 - 0.16 - 0.01 = 0.79, so w is about 0.889. rotation_of
    // needs unit length to give a true rotation.
    q.w = std::sqrt(1.0f - q.x * q.x - q.y * q.y - q.z * q.z);
    Matrix4x4 pose = rotation_of(q);
    pose.m[3][0] = 10.0f;
    pose.m[3][1] = -3.0f;
    pose.m[3][2] = 7.5f;
    Matrix4x4 inverse;
    matrix4x4_inverse(inverse, pose);
    expect_near(multiply(pose, inverse), matrix4x4_identity(), 1e-5f);
}

TEST(MathHelpersTest, SingularMatricesAreReportedWithoutDividingByZero) {
    const Matrix4x4 singular[] = {
        Matrix4x4{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 0}}},  // a zero row
        Matrix4x4{{{1, 2, 0, 0}, {3, 4, 0, 0}, {5, 6, 0, 0}, {7, 8, 0, 1}}},  // a zero column
        Matrix4x4{},                                                          // all zero
    };
    for (const Matrix4x4& m : singular) {
        Matrix4x4 out;
        EXPECT_FALSE(matrix4x4_try_inverse(out, m));
        // The output is examined even after a refusal: it must hold no infinity or NaN.
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                EXPECT_TRUE(std::isfinite(out.m[r][c]));
        // This form has no success flag; it returns a reference to out for a singular matrix too.
        Matrix4x4& same = matrix4x4_inverse(out, m);
        EXPECT_EQ(&same, &out);
    }
}

TEST(MathHelpersTest, QuaternionOfTheIdentity) {
    Quaternion q;
    // w = -1 is the same rotation as w = +1, since q and -q turn vectors alike.
    expect_quaternion(quaternion_from_matrix(q, matrix4x4_identity()), 0, 0, 0, -1);
}

TEST(MathHelpersTest, QuaternionOfAHalfTurnAboutZTakesTheDiagonalBranch) {
    // The four diagonal entries add up to 0, so w is 0 and cannot serve as a divisor. The result
    // has to come from the largest diagonal entry, here m[2][2], which belongs to z.
    Matrix4x4 m{{{-1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    Quaternion q;
    expect_quaternion(quaternion_from_matrix(q, m), 0, 0, 1, 0);
}

TEST(MathHelpersTest, QuaternionHalfTurnsAboutEachAxis) {
    struct Case {
        Matrix4x4 m;
        Quaternion expected;
    };
    // The same situation with the largest diagonal entry at m[0][0] and then at m[1][1], so that x
    // and y each lead once.
    const Case cases[] = {
        {Matrix4x4{{{1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, -1, 0}, {0, 0, 0, 1}}}, {1, 0, 0, 0}},
        {Matrix4x4{{{-1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, -1, 0}, {0, 0, 0, 1}}}, {0, 1, 0, 0}},
    };
    for (const Case& c : cases) {
        Quaternion q;
        quaternion_from_matrix(q, c.m);
        expect_quaternion(q, c.expected.x, c.expected.y, c.expected.z, c.expected.w);
    }
}

// Any rotation gives back its quaternion up to sign; the trace branch gives
// the one with w <= 0.
TEST(MathHelpersTest, QuaternionOfRandomRotations) {
    std::mt19937 random(9);
    std::normal_distribution<f32> normal;
    for (int i = 0; i < 500; ++i) {
        // Four normal values scaled to unit length give rotations spread evenly, with no preferred
        // axis.
        Quaternion q{normal(random), normal(random), normal(random), normal(random)};
        f32 n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
        q = Quaternion{q.x / n, q.y / n, q.z / n, q.w / n};
        Matrix4x4 m = rotation_of(q);
        Quaternion out;
        quaternion_from_matrix(out, m);
        // A negative dot product means that the opposite sign came back, so the expected
        // components are flipped before comparing.
        f32 dot = out.x * q.x + out.y * q.y + out.z * q.z + out.w * q.w;
        f32 sign = dot < 0 ? -1.0f : 1.0f;
        EXPECT_NEAR(out.x, sign * q.x, 1e-4f);
        EXPECT_NEAR(out.y, sign * q.y, 1e-4f);
        EXPECT_NEAR(out.z, sign * q.z, 1e-4f);
        EXPECT_NEAR(out.w, sign * q.w, 1e-4f);
        // For a unit quaternion this sum equals 4w², so 1 or more means that w is at least 0.5 in
        // size. Here the sign is fixed too, not only the rotation.
        if (m.m[0][0] + m.m[1][1] + m.m[2][2] + m.m[3][3] >= 1.0f) {
            EXPECT_LE(out.w, 0.0f);
        }
    }
}

TEST(MathHelpersTest, CenterOobbUnderTheIdentity) {
    Oobb box{matrix4x4_identity(), {0, 0, 0}, {2, 4, 6}};
    Oobb out;
    center_oobb(out, box);
    // The centre of (0, 0, 0) to (2, 4, 6) is (1, 2, 3). It moves into the pose, and the bounds
    // become plus and minus the half sizes.
    EXPECT_EQ(out.pose.m[3][0], 1.0f);
    EXPECT_EQ(out.pose.m[3][1], 2.0f);
    EXPECT_EQ(out.pose.m[3][2], 3.0f);
    EXPECT_EQ(out.min.x, -1.0f);
    EXPECT_EQ(out.min.y, -2.0f);
    EXPECT_EQ(out.min.z, -3.0f);
    EXPECT_EQ(out.max.x, 1.0f);
    EXPECT_EQ(out.max.y, 2.0f);
    EXPECT_EQ(out.max.z, 3.0f);
}

TEST(MathHelpersTest, CenterOobbMovesTheCentreThroughThePoseRotation) {
    // A quarter turn about z: local x maps to world y, local y to world -x.
    Matrix4x4 pose{{{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}, {5, 5, 5, 1}}};
    Oobb box{pose, {2, 0, -1}, {4, 2, 1}};
    Oobb out;
    center_oobb(out, box);  // local centre (3, 1, 0)
    // The centre goes through the rotation as 3 x (0, 1, 0) + 1 x (-1, 0, 0) = (-1, 3, 0), which
    // is added to the old origin (5, 5, 5).
    EXPECT_FLOAT_EQ(out.pose.m[3][0], 5.0f - 1.0f);
    EXPECT_FLOAT_EQ(out.pose.m[3][1], 5.0f + 3.0f);
    EXPECT_FLOAT_EQ(out.pose.m[3][2], 5.0f);
    // The box measures 2 along each axis, so each half size is 1.
    EXPECT_FLOAT_EQ(out.max.x, 1.0f);
    EXPECT_FLOAT_EQ(out.max.y, 1.0f);
    EXPECT_FLOAT_EQ(out.max.z, 1.0f);
    EXPECT_FLOAT_EQ(out.min.z, -1.0f);
    EXPECT_EQ(out.pose.m[0][1], 1.0f);  // the rotation stays
    // Input and output are the same object, so the centre and half sizes must be taken before min,
    // max or the pose is overwritten.
    center_oobb(box, box);  // in place
    EXPECT_FLOAT_EQ(box.pose.m[3][1], 8.0f);
}

}  // namespace
}  // namespace torven
