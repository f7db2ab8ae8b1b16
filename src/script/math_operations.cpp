/*
 * Implements the vector, quaternion and matrix arithmetic that the script functions call after
 * reading their arguments. Larger operations are built from smaller ones: the look rotation goes
 * through a matrix to a quaternion, and transforming a point is transforming a vector plus row 3.
 * Results are returned by value and no state is kept between calls. The order of the float
 * operations is part of the contract, since regrouping terms can change the last bit of a result.
 */
#include "script/math_operations.h"

#include <cmath>

#include "foundation/math/math_helpers.h"

namespace torven {

f32 vector3_length(const Vector3& v) { return std::sqrt(vector3_dot(v, v)); }

Vector3 vector3_normalize(const Vector3& v) {
    const f32 length = vector3_length(v);
    if (length < min_normalize_length)
        return {0.0f, 0.0f, 0.0f};
    return vector3_scale(v, 1.0f / length);
}

Vector3 vector3_lerp(const Vector3& a, const Vector3& b, f32 t) {
    return vector3_add(vector3_scale(a, 1.0f - t), vector3_scale(b, t));
}

Quaternion quaternion_multiply(const Quaternion& a, const Quaternion& b) {
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

f32 quaternion_dot(const Quaternion& a, const Quaternion& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }

f32 quaternion_norm(const Quaternion& q) { return std::sqrt(quaternion_dot(q, q)); }

Quaternion quaternion_normalize(const Quaternion& q) {
    const f32 norm = quaternion_norm(q);
    // Only an exact zero is replaced, unlike vector3_normalize with its length threshold, so very
    // short quaternions are still scaled up.
    if (norm == 0.0f)
        return {0.0f, 0.0f, 0.0f, 1.0f};
    const f32 s = 1.0f / norm;
    return {q.x * s, q.y * s, q.z * s, q.w * s};
}

Quaternion quaternion_lerp(const Quaternion& a, const Quaternion& b, f32 t) {
    Quaternion q;
    // q and -q are the same rotation, so flipping a keeps the blend short. For a = (0, 0, 0, 1)
    // and b = (0, 0, 0, -1) every t then gives b, where the plain blend would pass through zero at
    // t = 0.5.
    if (quaternion_dot(a, b) < 0.0f)
        q = {-a.x + (a.x + b.x) * t, -a.y + (a.y + b.y) * t, -a.z + (a.z + b.z) * t, -a.w + (a.w + b.w) * t};
    else
        q = {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t};
    return quaternion_normalize(q);
}

Vector3 quaternion_rotate(const Quaternion& q, const Vector3& v) {
    // The conjugate is the inverse only for a unit q; otherwise the result is scaled by |q|^2, so
    // q = (0, 0, 0, 2) returns 4v.
    const Quaternion conjugate{-q.x, -q.y, -q.z, q.w};
    const Quaternion r = quaternion_multiply(quaternion_multiply(q, Quaternion{v.x, v.y, v.z, 0.0f}), conjugate);
    return {r.x, r.y, r.z};
}

// The axis is used as given, so it must have length 1 for the result to be a unit quaternion.
Quaternion quaternion_from_axis_angle(const Vector3& axis, f32 angle) {
    const f32 half = angle * 0.5f;
    const f32 s = std::sin(half);
    return {axis.x * s, axis.y * s, axis.z * s, std::cos(half)};
}

Quaternion quaternion_look(const Vector3& direction, const Vector3& up) {
    const Vector3 f = vector3_normalize(direction);
    // Removes the part of up that lies along f: f = (0, 1, 0) and up = (0, 1, 1) give u = (0, 0,
    // 1) and r = (1, 0, 0). up must not be parallel to direction, or u and r both become zero.
    const Vector3 u = vector3_normalize(vector3_subtract(up, vector3_scale(f, vector3_dot(up, f))));
    const Vector3 r = vector3_cross(f, u);
    Matrix4x4 m = matrix4x4_identity();
    set_row(m, 0, r);
    set_row(m, 1, f);
    set_row(m, 2, u);
    Quaternion q;
    return quaternion_from_matrix(q, m);
}

Matrix4x4 rotation_matrix(const Quaternion& q) {
    const f32 sum = quaternion_dot(q, q);
    // Dividing by |q|^2 means q need not be normalised: (0, 0, 1, 1) gives s = 1 and row 0 = (0,
    // 1, 0), a quarter turn from x to y. For a zero q the products vanish and the identity
    // remains.
    const f32 s = sum == 0.0f ? 1.0f : 2.0f / sum;
    const f32 x = q.x, y = q.y, z = q.z, w = q.w;
    return Matrix4x4{{{1.0f - s * (y * y + z * z), s * (x * y + w * z), s * (x * z - w * y), 0.0f},
                      {s * (x * y - w * z), 1.0f - s * (x * x + z * z), s * (y * z + w * x), 0.0f},
                      {s * (x * z + w * y), s * (y * z - w * x), 1.0f - s * (x * x + y * y), 0.0f},
                      {0.0f, 0.0f, 0.0f, 1.0f}}};
}

Matrix4x4 matrix4x4_multiply(const Matrix4x4& a, const Matrix4x4& b) {
    Matrix4x4 out;
    for (u32 i = 0; i < 4; ++i)
        for (u32 j = 0; j < 4; ++j)
            out.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j];
    return out;
}

Vector3 transform_point(const Matrix4x4& m, const Vector3& p) {
    return vector3_add(transform_vector(m, p), row(m, 3));
}

Vector3 transform_vector(const Matrix4x4& m, const Vector3& v) {
    return {v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0], v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1],
            v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2]};
}

}  // namespace torven
