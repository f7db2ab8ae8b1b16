#pragma once
// The raw "animation" resource: its check and the lookups on its event table.
//
// The block has no load callback, so it is checked where it is first used
// (AnimationPlayer::create_player): a block that fails plays nothing. The
// layout is in job_tarn/animation_records.h and docs/content_formats.md.
//
//   const char* why;
//   if (!validate_animation(block, size, &why)) log_message("Animation", "%s", why);
//   AnimationEvent next = animation_next_event(block, t, true);

#include "foundation/core/types.h"
#include "job_tarn/animation_records.h"

namespace torven {

// The packed key records name bones with 10 bits.
constexpr u32 max_animation_bones = 1024;

// True when block (size bytes) can be played: the header and event table fit;
// at most max_animation_bones bones; a finite, non-negative length; a key
// stream with a kind 1 or 6 header whose poses fit; every record inside the
// block and before an end record; key bones below the bone count; key
// values (header poses included) finite and at most max_animation_key_value
// in magnitude, so the kernel's curves cannot overflow; key times finite,
// non-negative and strictly increasing per bone and track; finite trigger
// times. On false, *why (when given) names the fault.
bool validate_animation(const void* block, u32 size, const char** why);

// {0, 0} is "none".
AnimationEvent animation_next_event(const void* resource, f32 t, bool loop);
AnimationEvent animation_next_event_with_id(const void* resource, u32 id, f32 t, bool loop);
AnimationEvent animation_nearest_event(const void* resource, f32 t, bool loop);

}  // namespace torven
