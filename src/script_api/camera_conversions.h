#pragma once
// Conversions between a camera's screen and the world, as the Camera script
// module offers them: screen points are (x, depth, y) in pixels of a w x h
// target, x to the right and y up from the bottom edge; depth is the
// distance along the view direction for a perspective camera and 0 at the
// near plane to 1 at the far plane for an orthographic one. pose is the
// camera node's world pose (rows: x axis, view direction, up, position).
// Pure functions: any thread.
//
//   Vector3 screen;
//   if (camera_world_to_screen(camera.state, pose, 1280, 720, point, screen)) ...

#include "foundation/math/math_types.h"

namespace torven {

struct CameraState;

// False (out untouched) for a projection type other than perspective and
// orthographic.
bool camera_world_to_screen(const CameraState& state, const Matrix4x4& pose, f32 width, f32 height,
                            const Vector3& point, Vector3& out);
bool camera_screen_to_world(const CameraState& state, const Matrix4x4& pose, f32 width, f32 height,
                            const Vector3& screen, Vector3& out);
// The smallest signed distance of point to the camera's six frustum planes
// for a w x h target: positive inside, negative outside.
f32 camera_inside_frustum(const CameraState& state, const Matrix4x4& pose, f32 width, f32 height,
                          const Vector3& point);

}  // namespace torven
