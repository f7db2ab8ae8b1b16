// The Camera module's screen and world conversions as pure functions: the
// view axis maps to the screen's centre, the two conversions invert each
// other for both projections, and the frustum test changes sign at the
// near plane.

#include <gtest/gtest.h>

#include <cmath>

#include "render/render_world_objects.h"
#include "script_api/camera_conversions.h"

namespace torven {
namespace {

// The screen's centre is (320, 180). The unequal sides make a mix-up of width and height show.
constexpr f32 width = 640, height = 360;

// A camera at (1, 2, 3) turned a quarter about z: it looks along -x.
Matrix4x4 turned_pose() {
    // The rows of the pose are the camera's axes and row 3 is its position. Row 1, the view axis,
    // becomes (-1, 0, 0), and row 0 becomes (0, 1, 0).
    Matrix4x4 pose = matrix4x4_identity();
    pose.m[0][0] = 0, pose.m[0][1] = 1;
    pose.m[1][0] = -1, pose.m[1][1] = 0;
    pose.m[3][0] = 1, pose.m[3][1] = 2, pose.m[3][2] = 3;
    return pose;
}

CameraState perspective() { return CameraState{0.5f, 100, 1.2f, -1, 1, -1, 1, camera_projection_perspective}; }
// The extents, -8 to 6 and -3 to 5, are off centre on purpose of the round trip below: a
// conversion that assumed a symmetric box would not return the same point.
CameraState orthographic() { return CameraState{0.5f, 100, 1.2f, -8, 6, -3, 5, camera_projection_orthographic}; }

TEST(CameraConversions, APointOnTheViewAxisIsTheScreensCentre) {
    Vector3 screen;
    // The point is 10 units in front of the camera, from x = 1 to x = -9. Under perspective
    // screen.y holds that distance in world units, while x and z hold the pixel position.
    ASSERT_TRUE(camera_world_to_screen(perspective(), turned_pose(), width, height, Vector3{-9, 2, 3}, screen));
    EXPECT_NEAR(screen.x, width / 2, 1e-3f);
    EXPECT_NEAR(screen.y, 10, 1e-4f);
    EXPECT_NEAR(screen.z, height / 2, 1e-3f);
}

TEST(CameraConversions, ScreenToWorldInvertsWorldToScreenForBothProjections) {
    const Vector3 points[] = {{-9, 2, 3}, {-4, 5, 1}, {-20, -3, 7}, {-1.5f, 2.2f, 2.9f}};
    for (const CameraState& state : {perspective(), orthographic()})
        for (const Vector3& p : points) {
            // The whole screen vector goes back in, because its y carries the depth that fixes the
            // point along the view ray.
            Vector3 screen, back;
            ASSERT_TRUE(camera_world_to_screen(state, turned_pose(), width, height, p, screen));
            ASSERT_TRUE(camera_screen_to_world(state, turned_pose(), width, height, screen, back));
            EXPECT_NEAR(back.x, p.x, 1e-3f) << state.projection_type;
            EXPECT_NEAR(back.y, p.y, 1e-3f) << state.projection_type;
            EXPECT_NEAR(back.z, p.z, 1e-3f) << state.projection_type;
        }
}

TEST(CameraConversions, OrthographicDepthRunsFromNearToFar) {
    Vector3 screen;
    // Here depth is a fraction, unlike the perspective distance: 0.5 in front of the camera, the
    // near distance, gives 0 and 100, the far distance, gives 1.
    ASSERT_TRUE(camera_world_to_screen(orthographic(), turned_pose(), width, height, Vector3{1 - 0.5f, 2, 3}, screen));
    EXPECT_NEAR(screen.y, 0, 1e-5f);
    ASSERT_TRUE(camera_world_to_screen(orthographic(), turned_pose(), width, height, Vector3{1 - 100, 2, 3}, screen));
    EXPECT_NEAR(screen.y, 1, 1e-5f);
}

TEST(CameraConversions, AnUnknownProjectionHasNoResult) {
    CameraState state = perspective();
    // 7 is neither projection type. Both conversions must return false and leave the output as it
    // was, which the 42 shows.
    state.projection_type = 7;
    Vector3 out{42, 42, 42};
    EXPECT_FALSE(camera_world_to_screen(state, turned_pose(), width, height, Vector3{0, 0, 0}, out));
    EXPECT_FALSE(camera_screen_to_world(state, turned_pose(), width, height, Vector3{0, 0, 0}, out));
    EXPECT_EQ(out.x, 42);
}

TEST(CameraConversions, InsideFrustumChangesSignAtTheNearPlane) {
    // With the near distance at 0.5, a depth of 0.49 must be negative and 0.51 positive. The last
    // point has depth -1.
    for (const CameraState& state : {perspective(), orthographic()}) {
        EXPECT_LT(camera_inside_frustum(state, turned_pose(), width, height, Vector3{1 - 0.49f, 2, 3}), 0);
        EXPECT_GT(camera_inside_frustum(state, turned_pose(), width, height, Vector3{1 - 0.51f, 2, 3}), 0);
        EXPECT_LT(camera_inside_frustum(state, turned_pose(), width, height, Vector3{2, 2, 3}), 0) << "behind";
    }
}

}  // namespace
}  // namespace torven
