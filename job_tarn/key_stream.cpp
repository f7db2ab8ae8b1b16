/*
 * Decodes a byte stream of animation keys into a sliding window of four position and four rotation
 * keys per bone. animation_key_stream finds the stream inside a resource, reset loads the header
 * pose into the windows, and advance pushes the keys due at a target time. Both return the
 * position to resume from, which the caller must keep beside the state because the state does not
 * store it. The windows only slide forwards, so going to an earlier time takes a reset first.
 */
#include "job_tarn/key_stream.h"

#include <cmath>
#include <cstring>

namespace torven {

namespace {

// 1/65534 rounded to single precision, and 0.001 as a float (the packed
// formats were written with these exact constants).
constexpr u32 packed_position_scale_bits = 0x37800100u;
constexpr u32 packed_time_scale_bits = 0x3A83126Fu;

f32 float_from_bits(u32 bits) {
    f32 value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// A packed key starts with 32 bits: kind in the top two, bone in the next ten, milliseconds in the
// low twenty. Bone 5 at 1000 ms as a position key is 0x805003E8.
constexpr u32 packed_bone_shift = 20;
constexpr u32 packed_bone_mask = 0x3FFu;
constexpr u32 packed_time_mask = 0xFFFFFu;

void set_position_keys(AnimationKeyWindow& window, f32 x, f32 y, f32 z) {
    for (AnimationPositionKey& key : window.positions)
        key = AnimationPositionKey{0.0f, x, y, z};
}

void set_rotation_keys(AnimationKeyWindow& window, const f32 q[4]) {
    for (AnimationRotationKey& key : window.rotations)
        key = AnimationRotationKey{0.0f, q[0], q[1], q[2], q[3]};
}

// The shift runs from the oldest key up, so each slot is copied before it is overwritten; the key
// in slot 0 drops out.
void push_position(AnimationKeyWindow& window, f32 time, f32 x, f32 y, f32 z) {
    window.positions[0] = window.positions[1];
    window.positions[1] = window.positions[2];
    window.positions[2] = window.positions[3];
    window.positions[3] = AnimationPositionKey{time, x, y, z};
}

// Keeps the newest key on the hemisphere of the one before it, so the
// component-wise spline never crosses the long way round.
void push_rotation(AnimationKeyWindow& window, f32 time, const f32 q[4]) {
    window.rotations[0] = window.rotations[1];
    window.rotations[1] = window.rotations[2];
    window.rotations[2] = window.rotations[3];
    AnimationRotationKey key{time, q[0], q[1], q[2], q[3]};
    // After the shift slot 2 holds the former newest key, with any flip it was given, so signs
    // stay consistent along the whole chain. Previous (0, 0, 0, 1) and new (0, 0, 0, -1) give a
    // dot product of -1, and the new key is stored as (0, 0, 0, 1), the same rotation.
    const AnimationRotationKey& previous = window.rotations[2];
    if (previous.x * key.x + previous.y * key.y + previous.z * key.z + previous.w * key.w < 0.0f) {
        key.x = -key.x;
        key.y = -key.y;
        key.z = -key.z;
        key.w = -key.w;
    }
    window.rotations[3] = key;
}

}  // namespace

u32 read_u32(const u8* p) {
    u32 value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

f32 read_f32(const u8* p) {
    f32 value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// The low two bits index the omitted component; the other three follow it cyclically in ten bits
// each, where 0 gives -0.75, 512 gives 0 and 1023 about 0.7485. With index 3 the fields are x, y,
// z and w is rebuilt from unit length. The rebuilt component is never negative, so signs can jump
// between keys, which push_rotation evens out.
void decode_packed_quaternion(u32 packed, f32 out[4]) {
    const u32 missing = packed & 3u;
    const f64 a = f64((packed >> 2) & 0x3FFu) * 3.0 / 2048.0 - 0.75;
    const f64 b = f64((packed >> 12) & 0x3FFu) * 3.0 / 2048.0 - 0.75;
    const f64 c = f64(packed >> 22) * 3.0 / 2048.0 - 0.75;
    const f64 rest = 1.0 - a * a - b * b - c * c;
    out[(missing + 1) & 3u] = f32(a);
    out[(missing + 2) & 3u] = f32(b);
    out[(missing + 3) & 3u] = f32(c);
    // Three fields near the ends of their range can have squares summing past 1; the root is then
    // taken as 0 instead of NaN.
    out[missing] = f32(rest > 0.0 ? std::sqrt(rest) : 0.0);
}

// Maps 0 to -10, 32767 to about 0 and 65534 to about 10. Each step rounds to single precision, so
// regrouping the arithmetic can change the low bits.
f32 decode_packed_position(u16 value) {
    const f32 scale = float_from_bits(packed_position_scale_bits);
    f32 v = f32(value) * scale;
    v = v * 20.0f;
    return v - 10.0f;
}

// The product is formed in double and rounded once; 1000 gives 1.0.
f32 decode_packed_time(u32 milliseconds) {
    return f32(f64(milliseconds) * f64(float_from_bits(packed_time_scale_bits)));
}

const u8* animation_key_stream(const void* resource, f32* length, u32* bone_count) {
    AnimationResourceHeader header;
    std::memcpy(&header, resource, sizeof header);
    *length = header.length;
    *bone_count = header.bone_count;
    // Skips the events that precede the keys: with 3 events the stream starts 16 + 3 x 8 = 40
    // bytes in.
    return static_cast<const u8*>(resource) + sizeof header + u64(sizeof(AnimationEvent)) * header.event_count;
}

void AnimationDecoderState::initialise(u32 bones) {
    // Clears header and windows together, so the two fields set below must come after it. The
    // windows pointer refers into this same block; a bytewise copy elsewhere would still point at
    // the old one.
    std::memset(static_cast<void*>(this), 0, size_for(bones));
    bone_count = bones;
    windows = reinterpret_cast<AnimationKeyWindow*>(reinterpret_cast<u8*>(this) + window_offset);
}

const u8* AnimationDecoderState::reset(const u8* stream_start) {
    time = 0.0f;
    ended = 0;
    const u16 kind = read_u16(stream_start);
    const u8* p = stream_start + 2;
    if (kind == animation_op::header_packed) {
        // bone_count must match the stream, as it alone decides where the header ends and the
        // first record begins.
        for (u32 bone = 0; bone < bone_count; ++bone, p += animation_record_size::header_packed_bone) {
            set_position_keys(windows[bone], decode_packed_position(read_u16(p)),
                              decode_packed_position(read_u16(p + 2)), decode_packed_position(read_u16(p + 4)));
            f32 q[4];
            decode_packed_quaternion(read_u32(p + 6), q);
            set_rotation_keys(windows[bone], q);
        }
    } else if (kind == animation_op::header_plain) {
        for (u32 bone = 0; bone < bone_count; ++bone, p += animation_record_size::header_plain_bone) {
            set_position_keys(windows[bone], read_f32(p), read_f32(p + 4), read_f32(p + 8));
            const f32 q[4] = {read_f32(p + 12), read_f32(p + 16), read_f32(p + 20), read_f32(p + 24)};
            set_rotation_keys(windows[bone], q);
        }
    }
    return p;
}

// The loop ends only at a record that is not due or at the end record, so the stream must contain
// one. The first record not due stops the walk for every bone.
const u8* AnimationDecoderState::advance(const u8* position, f32 target) {
    time = target;
    const u8* p = position;
    for (;;) {
        const u16 op = read_u16(p);
        // A packed op carries bone bits below its kind, so they are masked off: 0x8050 becomes
        // 0x8000.
        const u16 kind = (op & animation_op::packed_mask) ? u16(op & animation_op::packed_mask) : op;
        switch (kind) {
        case animation_op::trigger: {
            if (read_f32(p + 6) > target)
                return p;
            // Once all slots are used the count stays at 16 and each further trigger replaces the
            // last id.
            if (trigger_count < max_triggers)
                ++trigger_count;
            trigger_ids[trigger_count - 1] = read_u32(p + 2);
            p += animation_record_size::trigger;
            break;
        }
        case animation_op::end:
            ended = 1;
            // The position stays on the end record, so a later call stops here again.
            return p;
        case animation_op::position:
        case animation_op::packed_position: {
            u32 bone;
            f32 key_time, x, y, z;
            u32 size;
            if (kind == animation_op::position) {
                bone = read_u16(p + 2);
                key_time = read_f32(p + 4);
                x = read_f32(p + 8);
                y = read_f32(p + 12);
                z = read_f32(p + 16);
                size = animation_record_size::position;
            } else {
                const u32 word = u32(op) << 16 | read_u16(p + 2);
                bone = (word >> packed_bone_shift) & packed_bone_mask;
                key_time = decode_packed_time(word & packed_time_mask);
                x = decode_packed_position(read_u16(p + 4));
                y = decode_packed_position(read_u16(p + 6));
                z = decode_packed_position(read_u16(p + 8));
                size = animation_record_size::packed_position;
            }
            // Checked content never names a bone past the count; such a
            // record is passed over rather than written outside the state.
            if (bone < bone_count) {
                // Keys are read ahead until slot 2 is past the target, leaving the target between
                // slots 1 and 2 with slot 3 as the next neighbour. From a reset, with keys at 0,
                // 1, 2, 3 and target 0.5, the window ends as 0, 0, 1, 2 and the key at 3 waits.
                if (windows[bone].positions[2].time > target)
                    return p;
                push_position(windows[bone], key_time, x, y, z);
            }
            p += size;
            break;
        }
        case animation_op::rotation:
        case animation_op::packed_rotation: {
            u32 bone;
            f32 key_time;
            f32 q[4];
            u32 size;
            if (kind == animation_op::rotation) {
                bone = read_u16(p + 2);
                key_time = read_f32(p + 4);
                for (u32 i = 0; i < 4; ++i)
                    q[i] = read_f32(p + 8 + 4 * i);
                size = animation_record_size::rotation;
            } else {
                const u32 word = u32(op) << 16 | read_u16(p + 2);
                bone = (word >> packed_bone_shift) & packed_bone_mask;
                key_time = decode_packed_time(word & packed_time_mask);
                decode_packed_quaternion(read_u32(p + 4), q);
                size = animation_record_size::packed_rotation;
            }
            if (bone < bone_count) {
                // Rotations have their own window and test, so the two tracks of a bone may have
                // different key times.
                if (windows[bone].rotations[2].time > target)
                    return p;
                push_rotation(windows[bone], key_time, q);
            }
            p += size;
            break;
        }
        default:
            p += animation_record_size::other;
            break;
        }
    }
}

}  // namespace torven
