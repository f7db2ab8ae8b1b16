/*
 * Moves points between world space and screen pixels by way of camera space, where x is right, y
 * is depth and z is up. One direction takes dot products with the pose rows and then projects; the
 * other undoes the projection and then sums the rows. The frustum test instead lets a temporary
 * RenderCamera work out the planes and measures the point against them.
 */
#include "script_api/camera_conversions.h"

#include <cfloat>
#include <cmath>

#include "foundation/math/math_helpers.h"
#include "render/render_world_objects.h"

namespace torven {

namespace {

Vector3 row(const Matrix4x4& m, int r) { return {m.m[r][0], m.m[r][1], m.m[r][2]}; }
f32 dot(const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

}  // namespace

bool camera_world_to_screen(const CameraState& s, const Matrix4x4& pose, f32 w, f32 h, const Vector3& p,
                            Vector3& out) {
    const Vector3 t = row(pose, 3);
    const Vector3 d{p.x - t.x, p.y - t.y, p.z - t.z};
    // Dot products undo the pose only while its first three rows are perpendicular and of unit
    // length.
    const Vector3 l{dot(d, row(pose, 0)), dot(d, row(pose, 1)), dot(d, row(pose, 2))};
    if (s.projection_type == camera_projection_perspective) {
        const f32 f = 1.0f / std::tan(s.vertical_fov * 0.5f) / l.y;
        // Both axes scale by h because the field of view is vertical. With a field of pi / 2, l =
        // (1, 2, 0) and a 1280 x 720 target, f is 0.5 and the result is (820, 2, 360).
        out = Vector3{(f * l.x * h + w) / 2, l.y, (f * l.z + 1) * h / 2};
        return true;
    }
    if (s.projection_type == camera_projection_orthographic) {
        const f32 x0 = s.left, x1 = s.right, y0 = s.bottom, y1 = s.top;
        // Only the width is divided by the aspect ratio. Extents of -10 to 10 on 1280 x 720 put
        // l.x = 10 at pixel 1000. Left and right, bottom and top, and near and far must differ.
        out = Vector3{(l.x * 2 / (x1 - x0) / (w / h) - (x0 + x1) / (x1 - x0) + 1) * w / 2,
                      (l.y - s.near_range) / (s.far_range - s.near_range),
                      (l.z * 2 / (y1 - y0) - (y0 + y1) / (y1 - y0) + 1) * h / 2};
        return true;
    }
    return false;
}

bool camera_screen_to_world(const CameraState& s, const Matrix4x4& pose, f32 w, f32 h, const Vector3& screen,
                            Vector3& out) {
    const f32 sx = screen.x, d = screen.y, sy = screen.z;
    Vector3 l;
    if (s.projection_type == camera_projection_perspective) {
        const f32 t = std::tan(s.vertical_fov * 0.5f);
        // Reverses the example above: pixel 820 at depth 2 gives 2 * 360 / 720 = 1.
        l = Vector3{d * (2 * sx - w) / h * t, d, d * (2 * sy - h) / h * t};
    } else if (s.projection_type == camera_projection_orthographic) {
        const f32 x0 = s.left, x1 = s.right, y0 = s.bottom, y1 = s.top, n = s.near_range, f = s.far_range;
        // The orthographic projection for row vectors: up goes to column 1 and depth to column 2,
        // so inverting it also swaps them back.
        Matrix4x4 p{};
        p.m[0][0] = 2 / (x1 - x0) / (w / h);
        p.m[2][1] = 2 / (y1 - y0);
        p.m[1][2] = 1 / (f - n);
        p.m[3][0] = -(x0 + x1) / (x1 - x0);
        p.m[3][1] = -(y0 + y1) / (y1 - y0);
        p.m[3][2] = -n / (f - n);
        p.m[3][3] = 1;
        Matrix4x4 inverse;
        matrix4x4_inverse(inverse, p);
        // Pixels become -1 to 1; the final 1 brings in the translation row.
        const f32 v[4] = {(2 * sx - w) / w, (2 * sy - h) / h, d, 1};
        f32 r[3] = {};
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 4; ++k)
                r[c] += v[k] * inverse.m[k][c];
        l = Vector3{r[0], r[1], r[2]};
    } else {
        return false;
    }
    const Vector3 x = row(pose, 0), y = row(pose, 1), z = row(pose, 2), t = row(pose, 3);
    out = Vector3{l.x * x.x + l.y * y.x + l.z * z.x + t.x, l.x * x.y + l.y * y.y + l.z * z.y + t.y,
                  l.x * x.z + l.y * y.z + l.z * z.z + t.z};
    return true;
}

f32 camera_inside_frustum(const CameraState& state, const Matrix4x4& pose, f32 w, f32 h, const Vector3& p) {
    RenderCamera camera(state, pose);
    // The planes are read after this update for the given target size.
    camera.update(w, h, -1.0f);
    f32 smallest = FLT_MAX;
    for (const f32* plane : camera.planes) {
        const f32 distance = plane[0] * p.x + plane[1] * p.y + plane[2] * p.z - plane[3];
        if (distance < smallest)
            smallest = distance;
    }
    // The smallest distance decides: 5, 2 and -1 give -1, outside.
    return smallest;
}

}  // namespace torven
