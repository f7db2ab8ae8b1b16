#pragma once
// The matrix inverse, the rotation quaternion of a matrix, and the re-centring
// of an oriented box. Pure functions: any thread.
//
//   Matrix4x4 inverse;
//   if (!matrix4x4_try_inverse(inverse, world)) use_fallback();

#include "foundation/math/math_types.h"

namespace torven {

// An oriented box: the corners min and max are in the pose's local frame.
struct Oobb {
    Matrix4x4 pose;
    Vector3 min;
    Vector3 max;
};

// The inverse of m by Gauss-Jordan elimination with partial pivoting (the
// first of equal pivots wins), in single precision. For a singular m the
// elimination stops at the first zero pivot and out is left partly reduced.
Matrix4x4& matrix4x4_inverse(Matrix4x4& out, const Matrix4x4& m);

// As matrix4x4_inverse; returns false when m is singular (out partly reduced).
bool matrix4x4_try_inverse(Matrix4x4& out, const Matrix4x4& m);

// The rotation of m's upper-left 3x3 block (with m[3][3]) as a quaternion.
// The identity gives (0, 0, 0, -1): the trace branch yields w <= 0, the
// largest-diagonal branch the other sign; both describe the same rotation.
Quaternion& quaternion_from_matrix(Quaternion& out, const Matrix4x4& m);

// The same box with the pose's translation at the box's centre and symmetric
// corners (min = -max).
Oobb& center_oobb(Oobb& out, const Oobb& in);

}  // namespace torven
