#pragma once
// Sampling of a "camera_animation" resource at a time: the position,
// rotation and scalar of one track.
//
// A track without keys gives (0, 0, 0), (0, 0, 0, 1) and 0; a time at or
// before the first key gives the first key's value, at or after the last the
// last key's value. In between, the keys i and i + 1 with
// time(i) < t <= time(i + 1) are blended linearly (rotations take the
// shorter way and are normalised), except across a cut: when position track
// 0 moves at least 1.0 between its two keys around t, every track steps to
// the value of its later key. A track index past the resource's tracks
// samples as a track without keys. Pure; any thread.
//
//   CameraSample s = sample_camera_animation(resource, 0, 1.5f);

#include "animation/animation_resources.h"

namespace torven {

struct CameraSample {
    f32 position[3];
    f32 rotation[4];
    f32 scalar;
};

CameraSample sample_camera_animation(const CameraAnimationResource& animation, u32 track, f32 time);

}  // namespace torven
