#pragma once
// The single-precision arithmetic behind the math script modules: vectors,
// quaternions (x, y, z, w) and row-major matrices used with row vectors
// (p x M, A x B applies A first; row 3 is the translation).
//
// Every operation computes in f32 in the order its comment gives, so script
// results are reproducible to the bit. Pure functions: any thread.
//
//   Matrix4x4 pose = rotation_matrix(q);  set_row(pose, 3, position);
//   Vector3 world = transform_point(pose, local);

#include "foundation/core/types.h"
#include "foundation/math/math_types.h"

namespace torven {

// Vectors shorter than this normalise to (0, 0, 0).
constexpr f32 min_normalize_length = 0.0001f;

inline Vector3 vector3_add(const Vector3& a, const Vector3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vector3 vector3_subtract(const Vector3& a, const Vector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vector3 vector3_scale(const Vector3& v, f32 s) { return {v.x * s, v.y * s, v.z * s}; }
inline f32 vector3_dot(const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vector3 vector3_cross(const Vector3& a, const Vector3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
f32 vector3_length(const Vector3& v);
// v / |v|, or (0, 0, 0) when |v| is below min_normalize_length.
Vector3 vector3_normalize(const Vector3& v);
// a x (1 - t) + b x t.
Vector3 vector3_lerp(const Vector3& a, const Vector3& b, f32 t);

// The product a (x) b (b's rotation, then a's when rotating vectors).
Quaternion quaternion_multiply(const Quaternion& a, const Quaternion& b);
f32 quaternion_dot(const Quaternion& a, const Quaternion& b);
f32 quaternion_norm(const Quaternion& q);
// q / |q|, or the identity (0, 0, 0, 1) when |q| is 0.
Quaternion quaternion_normalize(const Quaternion& q);
// The normalised blend along the shorter arc: from -a when dot(a, b) < 0.
Quaternion quaternion_lerp(const Quaternion& a, const Quaternion& b, f32 t);
// q (x) (v, 0) (x) conjugate(q), as a vector.
Vector3 quaternion_rotate(const Quaternion& q, const Vector3& v);
// (axis x sin(angle / 2), cos(angle / 2)).
Quaternion quaternion_from_axis_angle(const Vector3& axis, f32 angle);
// The rotation whose forward (row 1) is direction and whose up (row 2) lies
// in the plane of direction and up.
Quaternion quaternion_look(const Vector3& direction, const Vector3& up);

// The rotation of q as rows 0 to 2 (s = 2 / |q|^2, or 1 when |q|^2 is 0),
// with row 3 = (0, 0, 0, 1).
Matrix4x4 rotation_matrix(const Quaternion& q);
Matrix4x4 matrix4x4_multiply(const Matrix4x4& a, const Matrix4x4& b);
// p x m including the translation (no projective divide).
Vector3 transform_point(const Matrix4x4& m, const Vector3& p);
// v x m without the translation.
Vector3 transform_vector(const Matrix4x4& m, const Vector3& v);
// The first three elements of row i (0 to 3).
inline Vector3 row(const Matrix4x4& m, u32 i) { return {m.m[i][0], m.m[i][1], m.m[i][2]}; }
// Sets the first three elements of row i (0 to 3); the fourth is kept.
inline void set_row(Matrix4x4& m, u32 i, const Vector3& v) {
    m.m[i][0] = v.x;
    m.m[i][1] = v.y;
    m.m[i][2] = v.z;
}

}  // namespace torven
