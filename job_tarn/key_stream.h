#pragma once
// Reading the animation key stream: the packed value encodings and the key
// stream's place in a raw "animation" resource. One source, compiled into the
// engine and into the job module alike (no FMA contraction), so both unpack
// bit for bit the same values.
//
//   const u8* stream = animation_key_stream(resource, &length, &bones);
//   const u8* next = state->reset(stream);

#include "foundation/core/types.h"
#include "job_tarn/animation_records.h"

namespace torven {

// Smallest-three quaternion: bits 0-1 the left-out component, then three
// 10-bit fields each mapped to value x 3/2048 - 0.75. The left-out component
// is sqrt(1 - a^2 - b^2 - c^2), taken as 0 when the sum exceeds 1.
void decode_packed_quaternion(u32 packed, f32 out[4]);
// A packed position component: v x F x 20 - 10 in single precision, F the
// float nearest 1/65534 (0 -> -10, 65534 -> 10).
f32 decode_packed_position(u16 value);
// A 20-bit millisecond key time in seconds.
f32 decode_packed_time(u32 milliseconds);

// The largest magnitude of a key value (header poses included) for which the
// kernel's curves and root motion stay finite. A curve value is at most 43/27
// of the largest key magnitude it spans (on a segment the two end weights
// sum to 1 and each tangent weight is at most 4/27, and a tangent is at most
// twice the largest value because its time ratio is at most 1); the root's
// rotation is squared and summed, and 4 x (43/27 x 1e18)^2 is about 1e37,
// well below the f32 maximum 3.4e38.
constexpr f32 max_animation_key_value = 1e18f;

// Length and bone count of a raw "animation" resource; returns its key
// stream (16 + 8 x event count bytes from the start). The header is trusted:
// check the block first (validate_animation in the engine).
const u8* animation_key_stream(const void* resource, f32* length, u32* bone_count);

// Unaligned little-endian reads, shared by the decoder and the validator.
inline u16 read_u16(const u8* p) {
    return u16(p[0] | (u16(p[1]) << 8));
}
u32 read_u32(const u8* p);
f32 read_f32(const u8* p);

}  // namespace torven
