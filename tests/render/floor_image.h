#pragma once
// A read-back image of a scene on a floor (z = 0) seen through the sample's
// camera (near 0.1, far 100, vertical field of view 0.8) at a given pose:
// where floor points land, and the mean of a channel around them.
//
//   FloorImage image(pixels, 160, 96, camera_pose());
//   f32 blue = image.floor_channel(2, 5, 2);

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "render/render_world_objects.h"

namespace torven::test {

class FloorImage {
public:
    FloorImage(std::vector<std::uint8_t> rgba, u32 image_width, u32 image_height, const Matrix4x4& camera_pose)
        : pixels(std::move(rgba)), width(image_width), height(image_height) {
        CameraState state;
        state.near_range = 0.1f;
        state.far_range = 100;
        state.vertical_fov = 0.8f;
        RenderCamera camera(state, camera_pose);
        camera.update(static_cast<f32>(width), static_cast<f32>(height), -1);
        view_projection = matrix_product(camera.view, camera.projection);
    }

    // The mean of one channel over the 3 x 3 pixels around a floor point.
    f32 floor_channel(f32 x, f32 y, int channel) const {
        f32 clip[4];
        for (int c = 0; c < 4; ++c)
            clip[c] = x * view_projection.m[0][c] + y * view_projection.m[1][c] + view_projection.m[3][c];
        const int px = static_cast<int>((clip[0] / clip[3] + 1) * 0.5f * width);
        const int py = static_cast<int>((1 - clip[1] / clip[3]) * 0.5f * height);
        EXPECT_TRUE(px >= 1 && py >= 1 && px + 1 < int(width) && py + 1 < int(height))
            << "(" << x << ", " << y << ") is off the image";
        f32 sum = 0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int qx = std::clamp(px + dx, 0, int(width) - 1), qy = std::clamp(py + dy, 0, int(height) - 1);
                sum += pixels[(std::size_t(qy) * width + qx) * 4 + channel];
            }
        return sum / 9;
    }

    std::vector<std::uint8_t> pixels;
    u32 width, height;
    Matrix4x4 view_projection;
};

}  // namespace torven::test
