#pragma once
// The geometry of one cascade of a directional light's shadow: the part of
// the main camera's frustum between two depths, an orthographic light camera
// fitted around it, and the matrix from world space into the cascade's
// rectangle of its shadow map.
//
// The light camera's box is fitted to a sphere whose radius does not depend
// on the main camera's rotation, and its position is snapped to whole
// shadow-map texels, so the shadow does not shimmer as the camera turns or
// moves. Camera space is x right, y forward, z up; matrices are row-major
// with row vectors.
//
//   CascadeFit fit = fit_cascade(main_camera, light_direction, 0, 20, 2048, 2048);
//   RenderCamera light(fit.light_state, fit.light_pose);
//   light.update(1, 1, 1);
//   Matrix4x4 m = matrix_product(matrix_product(light.view, light.projection),
//                                slice_viewport_transform(rect));

#include "foundation/math/math_types.h"
#include "render/render_world_objects.h"

namespace torven {

// Light directions shorter than this count as none; the same bound decides
// when the light camera's up axis needs the fallback.
constexpr f32 cascade_axis_epsilon = 0.0001f;
constexpr f32 cascade_light_near = 0.1f;
// How far behind the slice's centre the light camera starts, before it is
// moved onto the sphere.
constexpr f32 cascade_light_pullback = 250.0f;

// The eight corners, in the main camera's space, of the slice between the
// distances near + start and near + end: the near four first, each set in
// the order (-x, -z), (+x, -z), (-x, +z), (+x, +z).
void cascade_slice_corners(const RenderCamera& camera, f32 start, f32 end, Vector3 corners[8]);

// The light camera's axes for a light looking along direction (normalised, or
// zero): y the direction, z (up) the world x axis with its part along the
// direction removed, x = y cross z. A direction along the world x axis would
// leave no up axis; the world z axis, treated the same way, is taken
// instead. A zero direction gives zero x and y axes and the up axis (1, 0, 0).
void cascade_light_axes(const Vector3& direction, Vector3& x_axis, Vector3& z_axis);

// The vector normalised, or zero when shorter than cascade_axis_epsilon.
Vector3 cascade_normalised(const Vector3& v);

// Moves position to whole texels of a 2 radius wide square seen through a
// width x height target: its components along x_axis and z_axis drop their
// remainders of 2 radius / width and 2 radius / height.
Vector3 snap_to_texels(const Vector3& position, const Vector3& x_axis, const Vector3& z_axis, f32 radius, f32 width,
                       f32 height);

struct CascadeFit {
    Vector3 centre;          // of the corners' world-space box
    f32 radius;              // half the diagonal of their camera-space box
    Matrix4x4 light_pose;    // rows x, view direction, up, position
    CameraState light_state; // orthographic, -radius to radius
    Vector3 x_axis, y_axis, z_axis;
};

// The light camera for the slice of main_camera (updated) between depths
// start and end, for a light along direction (normalised or zero) and a
// shadow map of target_width x target_height texels.
CascadeFit fit_cascade(const RenderCamera& main_camera, const Vector3& direction, f32 start, f32 end,
                       f32 target_width, f32 target_height);

// The transform after a projection that maps clip x and y into a rectangle
// {x, y, width, height} of texture space (0 to 1, v down); z and w are kept.
Matrix4x4 slice_viewport_transform(const f32 rect[4]);

// The slices of one light share its axes, so each slice's world-to-shadow-map
// matrix is one world-to-light matrix, the same for every slice, followed by
// a scale and an offset of the slice's own along each of u, v and depth: a
// shader takes a point into light space once and into any slice's map with
// three multiply-adds.
//
// Light space measures a point along the unit directions in which the map's
// u, v and depth grow: the light camera's x axis, its up axis turned down
// (v runs down) and its view direction. Column j of the result (row vectors:
// p' = p x m) is the direction of map coordinate j; row 3 is 0 but m[3][3] 1.
Matrix4x4 cascade_world_to_light(const CascadeFit& fit);

// The scale (the diagonal's first three elements) and the offset (row 3,
// with m[3][3] 1) that take a point from world_to_light's space to the map
// coordinates world_to_shadow_map gives it, for a slice fitted with the same
// axes: world_to_shadow_map = world_to_light x the result. Every other
// element is 0.
Matrix4x4 cascade_light_to_shadow_map(const Matrix4x4& world_to_light, const Matrix4x4& world_to_shadow_map);

}  // namespace torven
