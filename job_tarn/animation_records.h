#pragma once
// The records the engine and the job module job_tarn share: the animation
// player's job input and output, the decoder state with its per-bone key
// windows, and the header of a raw "animation" resource. The module reads
// and writes only these and the pose arrays; nothing here owns memory.
//
// Field order is fixed; pointers are 64-bit with natural alignment, so every
// offset is checked below (docs/layout.md lists them). Types only: the module
// includes this header and nothing of the engine beyond the kernel records.
//
//   AnimationPlayerJobInput input{};  input.decoder_state = state;  ...
//   update_kernel(&slice);            // the module's one export

#include <cstddef>

#include "foundation/core/types.h"

namespace torven {

// One key of a bone's position track: {time, x, y, z}.
struct AnimationPositionKey {
    f32 time;
    f32 x, y, z;
};

// One key of a bone's rotation track: {time, quaternion x, y, z, w}.
struct AnimationRotationKey {
    f32 time;
    f32 x, y, z, w;
};

// The four most recent keys of each half of one bone; index 3 is the newest.
struct AnimationKeyWindow {
    AnimationPositionKey positions[4];
    AnimationRotationKey rotations[4];
};

// Where a player's decoder stands in its key stream. Allocated as
// size_for(bone count) bytes; the windows follow the header at window_offset.
struct AnimationDecoderState {
    static constexpr u32 max_triggers = 16;
    static constexpr u32 window_offset = 96;

    static constexpr u64 size_for(u32 bone_count) {
        return window_offset + u64(sizeof(AnimationKeyWindow)) * bone_count;
    }

    // Time 0, not ended, no triggers, windows zeroed; the state must be
    // size_for(bone_count) bytes.
    void initialise(u32 bones);
    // Rewinds to the start of the stream (the key stream's header) and puts
    // every bone's header pose into all keys of its window at time 0.
    // Returns the first record after the header. Triggers are kept.
    const u8* reset(const u8* stream_start);
    // Consumes every record due at target; returns the first record that is
    // not due (or the end record).
    const u8* advance(const u8* position, f32 target);

    f32 time;                // the time the windows were last advanced to
    u8 ended;                // the end record was reached
    u8 unused_ended[3];
    u32 bone_count;
    AnimationKeyWindow* windows;  // always this + window_offset
    u32 trigger_count;            // 0 to max_triggers
    u32 trigger_ids[max_triggers];
    u32 unused_tail;
};

// One playing animation as the kernel sees it (stream 0, one per item).
struct AnimationPlayerJobInput {
    f32 new_time;
    f32 length;
    u8 loop;
    u8 unused_loop[3];
    i32 loop_count;
    u32 bone_count;
    const u8* stream_position;
    const u8* stream_start;
    f32* rotations;  // bone count x {x, y, z, w}
    f32* positions;  // bone count x {x, y, z}
    AnimationDecoderState* decoder_state;
    u8 seek;
    u8 unused_seek[3];
    f32 seek_time;
};

// What the kernel hands back per item (stream 1).
struct AnimationPlayerJobOutput {
    f32 time;
    const u8* stream_position;
    i32 loop_count;
};

// The head of a raw "animation" resource: events of {f32 time, u32 id}
// follow, then the key stream. Read with memcpy: the block has no alignment
// promise.
struct AnimationResourceHeader {
    u32 unused;
    u32 bone_count;
    f32 length;
    u32 event_count;
};

struct AnimationEvent {
    f32 time;
    u32 id;
};

// Key stream record kinds (the first u16 of a record; packed keys keep their
// kind in the top two bits).
namespace animation_op {
constexpr u16 header_packed = 1;
constexpr u16 header_plain = 6;
constexpr u16 trigger = 2;
constexpr u16 end = 3;
constexpr u16 position = 4;
constexpr u16 rotation = 5;
constexpr u16 packed_mask = 0xC000;
constexpr u16 packed_position = 0x8000;
constexpr u16 packed_rotation = 0xC000;
}  // namespace animation_op

// Record sizes in bytes, and the per-bone size of the two header kinds.
namespace animation_record_size {
constexpr u32 trigger = 10;
constexpr u32 end = 2;
constexpr u32 position = 20;
constexpr u32 rotation = 24;
constexpr u32 packed_position = 10;
constexpr u32 packed_rotation = 8;
constexpr u32 other = 2;
constexpr u32 header_packed_bone = 10;
constexpr u32 header_plain_bone = 28;
}  // namespace animation_record_size

static_assert(sizeof(void*) == 8, "the records below have the 64-bit layout");
static_assert(sizeof(AnimationPositionKey) == 16);
static_assert(sizeof(AnimationRotationKey) == 20);
static_assert(offsetof(AnimationKeyWindow, positions) == 0);
static_assert(offsetof(AnimationKeyWindow, rotations) == 64);
static_assert(sizeof(AnimationKeyWindow) == 144);

static_assert(offsetof(AnimationDecoderState, time) == 0);
static_assert(offsetof(AnimationDecoderState, ended) == 4);
static_assert(offsetof(AnimationDecoderState, bone_count) == 8);
static_assert(offsetof(AnimationDecoderState, windows) == 16);
static_assert(offsetof(AnimationDecoderState, trigger_count) == 24);
static_assert(offsetof(AnimationDecoderState, trigger_ids) == 28);
static_assert(sizeof(AnimationDecoderState) == AnimationDecoderState::window_offset);

static_assert(offsetof(AnimationPlayerJobInput, new_time) == 0);
static_assert(offsetof(AnimationPlayerJobInput, length) == 4);
static_assert(offsetof(AnimationPlayerJobInput, loop) == 8);
static_assert(offsetof(AnimationPlayerJobInput, loop_count) == 12);
static_assert(offsetof(AnimationPlayerJobInput, bone_count) == 16);
static_assert(offsetof(AnimationPlayerJobInput, stream_position) == 24);
static_assert(offsetof(AnimationPlayerJobInput, stream_start) == 32);
static_assert(offsetof(AnimationPlayerJobInput, rotations) == 40);
static_assert(offsetof(AnimationPlayerJobInput, positions) == 48);
static_assert(offsetof(AnimationPlayerJobInput, decoder_state) == 56);
static_assert(offsetof(AnimationPlayerJobInput, seek) == 64);
static_assert(offsetof(AnimationPlayerJobInput, seek_time) == 68);
static_assert(sizeof(AnimationPlayerJobInput) == 72);

static_assert(offsetof(AnimationPlayerJobOutput, time) == 0);
static_assert(offsetof(AnimationPlayerJobOutput, stream_position) == 8);
static_assert(offsetof(AnimationPlayerJobOutput, loop_count) == 16);
static_assert(sizeof(AnimationPlayerJobOutput) == 24);

static_assert(sizeof(AnimationResourceHeader) == 16);
static_assert(sizeof(AnimationEvent) == 8);

}  // namespace torven
