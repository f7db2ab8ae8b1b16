#pragma once
// The engine's plain math records, shared with the script modules.
//
// Matrix4x4 is 16 floats, row-major, used with row vectors (a point is
// multiplied from the left): rows 0 to 2 are the x, y and z axes and row 3 the
// translation. Quaternions are (x, y, z, w). World space is Z-up.
//
//   Matrix4x4 pose = matrix4x4_identity();
//   pose.m[3][0] = 1.0f;   // translate x by 1

#include "foundation/core/types.h"

namespace torven {

struct Vector3 {
    f32 x, y, z;
};

struct Quaternion {
    f32 x, y, z, w;
};

struct Matrix4x4 {
    f32 m[4][4];
};

static_assert(sizeof(Vector3) == 12 && sizeof(Quaternion) == 16 && sizeof(Matrix4x4) == 64,
              "math records are packed floats");

constexpr Matrix4x4 matrix4x4_identity() {
    return Matrix4x4{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
}

}  // namespace torven
