/*
 * Inverts 4x4 matrices, turns rotation matrices into quaternions and re-centres oriented boxes.
 * Both inverse functions run the same elimination; matrix4x4_inverse drops the result that tells
 * whether it completed.
 */
#include "foundation/math/math_helpers.h"

#include <cmath>

namespace torven {

namespace {

void swap_rows(Matrix4x4& a, u32 r, u32 s) {
    for (u32 c = 0; c < 4; ++c) {
        f32 t = a.m[r][c];
        a.m[r][c] = a.m[s][c];
        a.m[s][c] = t;
    }
}

}  // namespace

bool matrix4x4_try_inverse(Matrix4x4& out, const Matrix4x4& m) {
    // Copying m before out is overwritten lets both name the same matrix.
    Matrix4x4 a = m;
    out = matrix4x4_identity();
    for (u32 i = 0; i < 4; ++i) {
        u32 pivot = i;
        for (u32 row = i + 1; row < 4; ++row) {
            if (std::fabs(a.m[row][i]) > std::fabs(a.m[pivot][i]))
                pivot = row;
        }
        if (pivot != i) {
            swap_rows(a, i, pivot);
            swap_rows(out, i, pivot);
        }
        f32 d = a.m[i][i];
        if (d == 0.0f)
            return false;
        f32 scale = 1.0f / d;
        for (u32 c = 0; c < 4; ++c) {
            a.m[i][c] *= scale;
            out.m[i][c] *= scale;
        }
        // Clearing column i above the pivot as well as below it turns a into the identity, so no
        // back substitution follows.
        for (u32 k = 0; k < 4; ++k) {
            if (k == i)
                continue;
            // Saved first, because the loop below overwrites this element at c == i.
            f32 f = a.m[k][i];
            for (u32 c = 0; c < 4; ++c) {
                a.m[k][c] -= f * a.m[i][c];
                out.m[k][c] -= f * out.m[i][c];
            }
        }
    }
    return true;
}

Matrix4x4& matrix4x4_inverse(Matrix4x4& out, const Matrix4x4& m) {
    matrix4x4_try_inverse(out, m);
    return out;
}

Quaternion& quaternion_from_matrix(Quaternion& out, const Matrix4x4& m) {
    f32 trace = m.m[0][0] + m.m[1][1] + m.m[2][2] + m.m[3][3];
    // With m[3][3] equal to 1, this holds when the 3x3 diagonal sums to at least 0; s is then at
    // least 2 and the division is well conditioned.
    if (trace >= 1.0f) {
        f32 s = 2.0f * std::sqrt(trace);
        f32 inv = 1.0f / s;
        out.x = (m.m[2][1] - m.m[1][2]) * inv;
        out.y = (m.m[0][2] - m.m[2][0]) * inv;
        out.z = (m.m[1][0] - m.m[0][1]) * inv;
        out.w = -s / 4.0f;
        return out;
    }
    // Starting from the largest diagonal element keeps the root's argument well above zero for a
    // rotation. A half turn about z has the diagonal (-1, -1, 1), so e is 2, h is 4 and the result
    // is (0, 0, 1, 0).
    u32 e = m.m[0][0] > m.m[1][1] ? 0 : 1;
    if (m.m[2][2] > m.m[e][e])
        e = 2;
    u32 f = (e + 1) % 3;
    u32 g = (f + 1) % 3;
    f32 h = 2.0f * std::sqrt(m.m[e][e] - m.m[f][f] - m.m[g][g] + 1.0f);
    f32 inv = 1.0f / h;
    f32 q[3];
    q[e] = h / 4.0f;
    q[f] = (m.m[e][f] + m.m[f][e]) * inv;
    q[g] = (m.m[e][g] + m.m[g][e]) * inv;
    out.x = q[0];
    out.y = q[1];
    out.z = q[2];
    out.w = (m.m[f][g] - m.m[g][f]) * inv;
    return out;
}

Oobb& center_oobb(Oobb& out, const Oobb& in) {
    out = in;
    // The centre is in the local frame, so it passes through the pose's axes before it is added to
    // the translation. With an identity pose and x from 0 to 2, the translation moves by 1 and the
    // corners become -1 and 1.
    Vector3 c{(in.min.x + in.max.x) * 0.5f, (in.min.y + in.max.y) * 0.5f, (in.min.z + in.max.z) * 0.5f};
    for (u32 col = 0; col < 3; ++col)
        out.pose.m[3][col] += c.x * in.pose.m[0][col] + c.y * in.pose.m[1][col] + c.z * in.pose.m[2][col];
    Vector3 h{(in.max.x - in.min.x) * 0.5f, (in.max.y - in.min.y) * 0.5f, (in.max.z - in.min.z) * 0.5f};
    out.max = h;
    out.min = Vector3{-h.x, -h.y, -h.z};
    return out;
}

}  // namespace torven
