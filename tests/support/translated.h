#pragma once
// A pose that only moves: the identity with (x, y, z) in its translation row.

#include "foundation/math/math_types.h"

namespace torven::test {

inline Matrix4x4 translated(f32 x, f32 y, f32 z) {
    Matrix4x4 m = matrix4x4_identity();
    m.m[3][0] = x;
    m.m[3][1] = y;
    m.m[3][2] = z;
    return m;
}

}  // namespace torven::test
