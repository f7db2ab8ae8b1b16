// Camera animation samples before, at and between keys, across a cut, and
// for tracks without keys or outside the resource.

#include <gtest/gtest.h>

#include <cmath>

#include "foundation/memory/memory.h"
#include "script_api/camera_animation_sampling.h"
#include "support/memory_environment.h"

namespace torven {
namespace {

class CameraAnimationSamplingTest : public ::testing::Test {
protected:
    CameraAnimationSamplingTest() : animation(default_allocator()) {
        // Track 0 moves 0.5 between its first keys and jumps 10 at t = 3.
        add_track({{0, 0, 0, 0}, {2, 0.5f, 0, 0}, {3, 10.5f, 0, 0}},
                  {{0, 0, 0, 0, 1}, {2, 0, 0, std::sqrt(0.5f), std::sqrt(0.5f)}, {3, 0, 0, 1, 0}},
                  {{0, 1}, {2, 3}, {3, 5}});
        // Track 1 has no keys.
        add_track({}, {}, {});
    }
    void add_track(std::initializer_list<CameraPositionKey> p, std::initializer_list<CameraRotationKey> r,
                   std::initializer_list<CameraScalarKey> s) {
        animation.names.push_back(String("track", default_allocator()));
        animation.position_tracks.push_back(Array<CameraPositionKey>(default_allocator()));
        animation.rotation_tracks.push_back(Array<CameraRotationKey>(default_allocator()));
        animation.scalar_tracks.push_back(Array<CameraScalarKey>(default_allocator()));
        for (const auto& k : p)
            animation.position_tracks[animation.position_tracks.size() - 1].push_back(k);
        for (const auto& k : r)
            animation.rotation_tracks[animation.rotation_tracks.size() - 1].push_back(k);
        for (const auto& k : s)
            animation.scalar_tracks[animation.scalar_tracks.size() - 1].push_back(k);
    }

    CameraAnimationResource animation;
};

struct SampleCase {
    u32 track;
    f32 time;
    f32 position_x;
    f32 rotation[4];
    f32 scalar;
};

TEST_F(CameraAnimationSamplingTest, SamplesFollowTheKeys) {
    const f32 h = std::sqrt(0.5f);
    // Halfway between identity and a quarter turn about z: an eighth turn.
    const f32 c8 = std::cos(3.14159265f / 8), s8 = std::sin(3.14159265f / 8);
    const SampleCase cases[] = {
        {0, -1, 0, {0, 0, 0, 1}, 1},        // before the first key
        {0, 0, 0, {0, 0, 0, 1}, 1},         // at the first key
        {0, 1, 0.25f, {0, 0, s8, c8}, 2},   // between keys, blended
        {0, 2, 0.5f, {0, 0, h, h}, 3},      // at a key
        {0, 2.5f, 10.5f, {0, 0, 1, 0}, 5},  // across the cut: the later key
        {0, 3, 10.5f, {0, 0, 1, 0}, 5},     // at the last key
        {0, 9, 10.5f, {0, 0, 1, 0}, 5},     // after the last key
        {1, 1, 0, {0, 0, 0, 1}, 0},         // a track without keys
        {7, 1, 0, {0, 0, 0, 1}, 0},         // a track the resource lacks
    };
    for (const SampleCase& c : cases) {
        const CameraSample s = sample_camera_animation(animation, c.track, c.time);
        EXPECT_NEAR(s.position[0], c.position_x, 1e-5f) << c.track << " at " << c.time;
        EXPECT_EQ(s.position[1], 0.0f);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(s.rotation[i], c.rotation[i], 1e-5f) << c.track << " at " << c.time << " component " << i;
        EXPECT_NEAR(s.scalar, c.scalar, 1e-5f) << c.track << " at " << c.time;
    }
}

TEST_F(CameraAnimationSamplingTest, RotationsBlendTheShorterWay) {
    // The second key is the first negated: the same orientation.
    animation.rotation_tracks[0][1] = CameraRotationKey{2, 0, 0, 0, -1};
    const CameraSample s = sample_camera_animation(animation, 0, 1);
    EXPECT_NEAR(std::fabs(s.rotation[3]), 1.0f, 1e-6f);
}

}  // namespace
}  // namespace torven
