/*
 * Builds the light camera of a shadow cascade and the matrices that lead into its map. The fit
 * takes the slice's corners in camera space, measures the radius there, moves the corners to world
 * space in place, then places, snaps and bounds the light box. The axes it stores are read again
 * for the world-to-light matrix, against which a slice's full matrix is reduced to a scale and an
 * offset.
 */
#include "render/shadow_cascades.h"

#include <cmath>

namespace torven {

namespace {

Vector3 add(const Vector3& a, const Vector3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vector3 subtract(const Vector3& a, const Vector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vector3 scale(const Vector3& a, f32 s) { return {a.x * s, a.y * s, a.z * s}; }
f32 dot(const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
f32 length(const Vector3& a) { return std::sqrt(dot(a, a)); }
Vector3 cross(const Vector3& a, const Vector3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

Vector3 transform_point(const Vector3& p, const Matrix4x4& m) {
    return {p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0],
            p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1],
            p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2]};
}

Vector3 row(const Matrix4x4& m, int r) { return {m.m[r][0], m.m[r][1], m.m[r][2]}; }

void set_row(Matrix4x4& m, int r, const Vector3& v, f32 w) {
    m.m[r][0] = v.x;
    m.m[r][1] = v.y;
    m.m[r][2] = v.z;
    m.m[r][3] = w;
}

// The world axis with its part along direction removed, normalised (zero
// when too short).
Vector3 perpendicular_part(const Vector3& axis, const Vector3& direction) {
    return cascade_normalised(subtract(axis, scale(direction, dot(axis, direction))));
}

}  // namespace

Vector3 cascade_normalised(const Vector3& v) {
    const f32 l = length(v);
    return l < cascade_axis_epsilon ? Vector3{0, 0, 0} : scale(v, 1.0f / l);
}

void cascade_slice_corners(const RenderCamera& camera, f32 start, f32 end, Vector3 corners[8]) {
    const CameraState& s = camera.state;
    // start and end count from the near plane, not from the camera: with near 0.5, a slice from 0
    // to 20 has its corners at depths 0.5 and 20.5.
    const f32 depths[2] = {s.near_range + start, s.near_range + end};
    for (int i = 0; i < 2; ++i) {
        const f32 d = depths[i];
        f32 x0, x1, z0, z1;
        if (s.projection_type == camera_projection_perspective) {
            // The cross-section grows with depth: at d = 10 and a field of view of 90 degrees
            // (held in radians) half is 10, and an aspect of 2 gives x from -20 to 20.
            const f32 half = d * std::tan(s.vertical_fov * 0.5f);
            x1 = half * camera.aspect;
            x0 = -x1;
            z1 = half;
            z0 = -half;
        } else {
            x0 = s.left * camera.aspect;
            x1 = s.right * camera.aspect;
            z0 = s.bottom;
            z1 = s.top;
        }
        corners[i * 4 + 0] = {x0, d, z0};
        corners[i * 4 + 1] = {x1, d, z0};
        corners[i * 4 + 2] = {x0, d, z1};
        corners[i * 4 + 3] = {x1, d, z1};
    }
}

void cascade_light_axes(const Vector3& direction, Vector3& x_axis, Vector3& z_axis) {
    if (length(direction) < cascade_axis_epsilon) {
        z_axis = {1, 0, 0};
        x_axis = {0, 0, 0};
        return;
    }
    z_axis = perpendicular_part({1, 0, 0}, direction);
    // The exact comparison works because cascade_normalised returns exact zeros for a vector that
    // is too short.
    if (length(z_axis) == 0.0f)
        z_axis = perpendicular_part({0, 0, 1}, direction);
    x_axis = cross(direction, z_axis);
}

Vector3 snap_to_texels(const Vector3& position, const Vector3& x_axis, const Vector3& z_axis, f32 radius, f32 width,
                       f32 height) {
    Vector3 p = position;
    // One texel is 2 radius / width wide. fmod keeps the sign of its first argument, so the
    // component moves towards zero: with radius 8 and width 4 a texel is 4, and 10 becomes 8, -10
    // becomes -8. A width of zero or less leaves this axis unsnapped.
    if (width > 0)
        p = subtract(p, scale(x_axis, std::fmod(dot(p, x_axis), 2.0f * radius / width)));
    if (height > 0)
        p = subtract(p, scale(z_axis, std::fmod(dot(p, z_axis), 2.0f * radius / height)));
    return p;
}

CascadeFit fit_cascade(const RenderCamera& main_camera, const Vector3& direction, f32 start, f32 end,
                       f32 target_width, f32 target_height) {
    CascadeFit fit;
    Vector3 corners[8];
    cascade_slice_corners(main_camera, start, end, corners);

    Vector3 low = corners[0], high = corners[0];
    for (const Vector3& c : corners) {
        low = {std::fmin(low.x, c.x), std::fmin(low.y, c.y), std::fmin(low.z, c.z)};
        high = {std::fmax(high.x, c.x), std::fmax(high.y, c.y), std::fmax(high.z, c.z)};
    }
    // Measured before the corners go to world space, where a turn of the camera would change the
    // box: extents of 6, 4 and 12 give a diagonal of 14 and a radius of 7.
    fit.radius = 0.5f * length(subtract(high, low));

    Vector3 world_low{}, world_high{};
    for (int i = 0; i < 8; ++i) {
        corners[i] = transform_point(corners[i], main_camera.pose);
        if (i == 0) {
            world_low = world_high = corners[0];
            continue;
        }
        const Vector3& c = corners[i];
        world_low = {std::fmin(world_low.x, c.x), std::fmin(world_low.y, c.y), std::fmin(world_low.z, c.z)};
        world_high = {std::fmax(world_high.x, c.x), std::fmax(world_high.y, c.y), std::fmax(world_high.z, c.z)};
    }
    fit.centre = scale(add(world_low, world_high), 0.5f);

    fit.y_axis = direction;
    cascade_light_axes(direction, fit.x_axis, fit.z_axis);
    Vector3 position = subtract(fit.centre, scale(direction, cascade_light_pullback));
    const Vector3 camera_position = row(main_camera.pose, 3);
    const Vector3 view_direction = row(main_camera.pose, 1);
    // With the centre straight ahead of the camera, this puts the light, pullback aside, radius
    // ahead of the camera: a centre 12 ahead and a radius of 15 shift it by 3 along the view.
    position = add(position, scale(view_direction, fit.radius - length(subtract(camera_position, fit.centre))));
    position = snap_to_texels(position, fit.x_axis, fit.z_axis, fit.radius, target_width, target_height);

    // The deepest corner past the centre along the light. The far range adds it to the distance
    // from the snapped position to the centre, so that no corner lies beyond the far plane.
    f32 reach = dot(subtract(corners[0], fit.centre), direction);
    for (const Vector3& c : corners)
        reach = std::fmax(reach, dot(subtract(c, fit.centre), direction));

    fit.light_pose = matrix4x4_identity();
    set_row(fit.light_pose, 0, fit.x_axis, 0);
    set_row(fit.light_pose, 1, fit.y_axis, 0);
    set_row(fit.light_pose, 2, fit.z_axis, 0);
    set_row(fit.light_pose, 3, position, 1);
    fit.light_state = CameraState{};
    fit.light_state.projection_type = camera_projection_orthographic;
    fit.light_state.near_range = cascade_light_near;
    fit.light_state.far_range = length(subtract(position, fit.centre)) + reach;
    fit.light_state.left = -fit.radius;
    fit.light_state.right = fit.radius;
    fit.light_state.bottom = -fit.radius;
    fit.light_state.top = fit.radius;
    return fit;
}

Matrix4x4 slice_viewport_transform(const f32 rect[4]) {
    Matrix4x4 t = matrix4x4_identity();
    t.m[0][0] = rect[2] * 0.5f;
    t.m[1][1] = -rect[3] * 0.5f;
    // Clip -1 to 1 lands on the rectangle's edges: for {0.5, 0, 0.5, 0.5}, x runs from 0.5 to 1,
    // and y = 1 maps to v = 0, the top.
    t.m[3][0] = rect[0] + rect[2] * 0.5f;
    t.m[3][1] = rect[1] + rect[3] * 0.5f;
    return t;
}

Matrix4x4 cascade_world_to_light(const CascadeFit& fit) {
    // The projection takes the light camera's x to u, its up axis to v
    // (negated by the viewport transform: v runs down) and its view
    // direction to depth.
    const Vector3 axes[3] = {fit.x_axis, scale(fit.z_axis, -1.0f), fit.y_axis};
    Matrix4x4 m{};
    for (int j = 0; j < 3; ++j) {
        m.m[0][j] = axes[j].x;
        m.m[1][j] = axes[j].y;
        m.m[2][j] = axes[j].z;
    }
    m.m[3][3] = 1;
    return m;
}

Matrix4x4 cascade_light_to_shadow_map(const Matrix4x4& world_to_light, const Matrix4x4& world_to_shadow_map) {
    Matrix4x4 m{};
    for (int j = 0; j < 3; ++j) {
        // Column j of the map's matrix lies along the unit axis j of light
        // space: their dot product is its length, signed.
        m.m[j][j] = world_to_shadow_map.m[0][j] * world_to_light.m[0][j] +
                    world_to_shadow_map.m[1][j] * world_to_light.m[1][j] +
                    world_to_shadow_map.m[2][j] * world_to_light.m[2][j];
        // world_to_light has no translation, so the world origin is the origin of light space too
        // and the map's offset carries over unchanged.
        m.m[3][j] = world_to_shadow_map.m[3][j];
    }
    m.m[3][3] = 1;
    return m;
}

}  // namespace torven
