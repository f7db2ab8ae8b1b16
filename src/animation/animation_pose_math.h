#pragma once
// The per-bone arithmetic of blending and writing poses, four bones at a time.
//
// Each function gives bit for bit the result of doing its bones one at a
// time with the same f32 operations in the same order: four bones share one
// SSE register per component (eight share an AVX register where the
// processor has AVX), so every lane runs exactly the scalar sequence (no
// fused or reordered operations), and the bones past the last full group of
// four take the scalar path. Poses are flat arrays:
// rotations {x, y, z, w} and positions {x, y, z} per bone.

#include "foundation/core/types.h"
#include "foundation/math/math_types.h"

namespace torven {

// Moves bone b's rotation towards source by t: along the shorter arc
// (t (source + q) - q when dot(q, source) < 0, else q + t (source - q)),
// normalised, and (0, 0, 0, 1) when that has length 0.
void nlerp_rotation(f32* q, const f32* source, f32 t);
// nlerp_rotation of bones [0, bone_count).
void nlerp_rotations(f32* rotations, const f32* source, u32 bone_count, f32 t);
// p += t (source - p) for every one of count floats.
void lerp_floats(f32* p, const f32* source, u32 count, f32 t);

// The row-vector matrix of one bone: rows x, y, z from the rotation (scaled
// by 2 / its squared length, or by 1 when that is below FLT_MIN: such a
// quaternion names no rotation and gives the identity block), the position
// as the translation.
Matrix4x4 pose_matrix(const f32* rotation, const f32* position);
// pose_matrix of bones [first, first + 4), written to out[k] for bone
// first + k; a null out[k] is skipped.
void pose_matrices4(const f32* rotations, const f32* positions, u32 first, Matrix4x4* const out[4]);

}  // namespace torven
