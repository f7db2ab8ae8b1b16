/*
 * Checks a raw animation block of header, event table and key stream, and answers queries on its
 * event table. validate_animation walks the block front to back, proving that each part lies
 * inside the size before reading it. The query functions get no size and rely on the header's
 * event count, so a block has to pass validation before they are used on it. They scan events in
 * table order and return {0, 0} when nothing matches, which looks the same as a real event with id
 * 0 at time 0.
 */
#include "animation/animation_resource.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "job_tarn/key_stream.h"

namespace torven {

namespace {

// Returns false so that a check can report and leave in one statement. Only the pointer is stored,
// so text must outlive the call, as the string literals here do.
bool fail(const char** why, const char* text) {
    if (why)
        *why = text;
    return false;
}

bool finite(f32 v) { return std::isfinite(v); }

// The last key time seen per bone and track while checking a stream.
struct TrackTimes {
    // Indexed by bone number without a check, so the bone count and each key's bone must be tested
    // first.
    f32 position[max_animation_bones];
    f32 rotation[max_animation_bones];
};

bool check_key_time(f32* last, f32 time) {
    // Equal times are refused as well as falling ones, and *last moves only when a key is
    // accepted.
    if (!finite(time) || time < 0.0f || time <= *last)
        return false;
    *last = time;
    return true;
}

// count key values at p, each finite and within the kernel's reach.
bool all_within_reach(const u8* p, u32 count) {
    for (u32 i = 0; i < count; ++i)
        if (!(std::fabs(read_f32(p + 4 * i)) <= max_animation_key_value))
            return false;
    return true;
}

// The header is a copy but events points into the block, so a view is usable only while the block
// stays in memory.
struct AnimationHeaderView {
    AnimationResourceHeader header;
    const u8* events;
};

AnimationHeaderView read_header(const void* resource) {
    AnimationHeaderView view;
    // Copied rather than cast, so the block needs no particular alignment.
    std::memcpy(&view.header, resource, sizeof view.header);
    view.events = static_cast<const u8*>(resource) + sizeof(AnimationResourceHeader);
    return view;
}

AnimationEvent event_at(const AnimationHeaderView& view, u32 i) {
    AnimationEvent event;
    std::memcpy(&event, view.events + sizeof(AnimationEvent) * i, sizeof event);
    return event;
}

}  // namespace

bool validate_animation(const void* block, u32 size, const char** why) {
    if (!block || size < sizeof(AnimationResourceHeader))
        return fail(why, "animation shorter than its header");
    const AnimationHeaderView view = read_header(block);
    const AnimationResourceHeader& h = view.header;
    // This also keeps the bone indices inside the TrackTimes arrays below.
    if (h.bone_count > max_animation_bones)
        return fail(why, "animation has more bones than key records can name");
    if (!finite(h.length) || h.length < 0.0f)
        return fail(why, "animation length is not a finite time");
    // Computed in 64 bits so that a huge event count cannot wrap round to a small offset. The 2
    // bytes added in the test are the stream's kind field.
    const u64 stream_offset = sizeof(AnimationResourceHeader) + u64(sizeof(AnimationEvent)) * h.event_count;
    if (stream_offset + 2 > size)
        return fail(why, "animation event table or key stream header runs past the data");
    for (u32 i = 0; i < h.event_count; ++i)
        if (!finite(event_at(view, i).time))
            return fail(why, "animation event time is not finite");

    const u8* start = static_cast<const u8*>(block);
    const u8* end = start + size;
    const u8* p = start + stream_offset;
    const u16 kind = read_u16(p);
    u32 bone_size;
    if (kind == animation_op::header_packed)
        bone_size = animation_record_size::header_packed_bone;
    else if (kind == animation_op::header_plain)
        bone_size = animation_record_size::header_plain_bone;
    else
        return fail(why, "key stream header kind is neither packed nor plain");
    p += 2;
    if (u64(end - p) < u64(bone_size) * h.bone_count)
        return fail(why, "key stream header poses run past the data");
    // A plain pose is seven raw floats per bone, checked here; a packed one is checked for size
    // only.
    if (kind == animation_op::header_plain && !all_within_reach(p, 7 * h.bone_count))
        return fail(why, "key stream header pose is not finite or has a value beyond 1e18 in magnitude");
    p += u64(bone_size) * h.bone_count;

    TrackTimes times;
    // Starting below zero lets a first key at time 0 pass the strictly increasing test.
    for (u32 b = 0; b < h.bone_count; ++b)
        times.position[b] = times.rotation[b] = -1.0f;
    for (;;) {
        if (end - p < 2)
            return fail(why, "key stream has no end record");
        const u16 op = read_u16(p);
        // A packed record shares its first 16 bits with bone and time bits, so only the masked
        // part identifies it; when that part is zero the whole value is the kind.
        const u16 record = (op & animation_op::packed_mask) ? u16(op & animation_op::packed_mask) : op;
        // Kinds not listed in the switch keep this size and are stepped over with only the bounds
        // check.
        u32 record_size = animation_record_size::other;
        switch (record) {
        case animation_op::end:
            // Bytes after the end record are not looked at.
            return true;
        case animation_op::trigger: record_size = animation_record_size::trigger; break;
        case animation_op::position: record_size = animation_record_size::position; break;
        case animation_op::rotation: record_size = animation_record_size::rotation; break;
        case animation_op::packed_position: record_size = animation_record_size::packed_position; break;
        case animation_op::packed_rotation: record_size = animation_record_size::packed_rotation; break;
        default: break;
        }
        // This has to come before the field reads below, which go beyond the two bytes checked so
        // far.
        if (u64(end - p) < record_size)
            return fail(why, "key stream record runs past the data");
        if (record == animation_op::trigger) {
            if (!finite(read_f32(p + 6)))
                return fail(why, "trigger time is not finite");
        } else if (record == animation_op::position || record == animation_op::rotation) {
            const u32 bone = read_u16(p + 2);
            if (bone >= h.bone_count)
                return fail(why, "key names a bone past the bone count");
            const bool position = record == animation_op::position;
            if (!all_within_reach(p + 8, position ? 3 : 4))
                return fail(why, "key value is not finite or is beyond 1e18 in magnitude");
            // Positions and rotations have separate clocks, so one bone may have a key of each at
            // the same time. Plain and packed keys of a track share one clock and must increase
            // together.
            if (!check_key_time(position ? &times.position[bone] : &times.rotation[bone], read_f32(p + 4)))
                return fail(why, "key times of a bone are not finite, increasing and non-negative");
        } else if (record == animation_op::packed_position || record == animation_op::packed_rotation) {
            // Bone is bits 20 to 29 and time the low 20 bits. Leaving out the record's kind bits,
            // halves 0x0035 and 0x0010 join to 0x00350010: bone 3, packed time 0x50010.
            const u32 word = u32(op) << 16 | read_u16(p + 2);
            const u32 bone = (word >> 20) & 0x3FFu;
            if (bone >= h.bone_count)
                return fail(why, "key names a bone past the bone count");
            f32* last = record == animation_op::packed_position ? &times.position[bone] : &times.rotation[bone];
            if (!check_key_time(last, decode_packed_time(word & 0xFFFFFu)))
                return fail(why, "key times of a bone are not increasing");
        }
        p += record_size;
    }
}

AnimationEvent animation_next_event(const void* resource, f32 t, bool loop) {
    const AnimationHeaderView view = read_header(resource);
    const u32 n = view.header.event_count;
    for (u32 i = 0; i < n; ++i) {
        const AnimationEvent event = event_at(view, i);
        // An event exactly at t counts as next. With events at 0.2 and 0.8 and t = 0.9, a looping
        // query goes on to the one at 0.2 and a non-looping one finds nothing.
        if (event.time >= t)
            return event;
    }
    if (n > 0 && loop)
        return event_at(view, 0);
    return AnimationEvent{0.0f, 0};
}

AnimationEvent animation_next_event_with_id(const void* resource, u32 id, f32 t, bool loop) {
    const AnimationHeaderView view = read_header(resource);
    const u32 n = view.header.event_count;
    u32 first = 0;
    while (first < n && event_at(view, first).time < t)
        ++first;
    // With four events and first = 3, looping visits 3, 0, 1, 2 and not looping visits only 3.
    // When there are no events this is 0, so the modulo by n is never reached.
    const u32 scanned = loop ? n : n - first;
    for (u32 k = 0; k < scanned; ++k) {
        const AnimationEvent event = event_at(view, (first + k) % n);
        if (event.id == id)
            return event;
    }
    return AnimationEvent{0.0f, 0};
}

AnimationEvent animation_nearest_event(const void* resource, f32 t, bool loop) {
    const AnimationHeaderView view = read_header(resource);
    const u32 n = view.header.event_count;
    // Also protects the n - 1 below, which would wrap for an empty table.
    if (n == 0)
        return AnimationEvent{0.0f, 0};
    AnimationEvent best{0.0f, 0};
    f32 best_distance = FLT_MAX;
    for (u32 i = 0; i < n; ++i) {
        const AnimationEvent event = event_at(view, i);
        const f32 distance = std::fabs(event.time - t);
        // On a tie the earlier table entry stays. If t is NaN no comparison succeeds and {0, 0} is
        // returned.
        if (distance < best_distance) {
            best_distance = distance;
            best = event;
        }
    }
    if (loop) {
        const f32 length = view.header.length;
        const AnimationEvent first = event_at(view, 0);
        // Measures to the first event of the following pass. With length 2, events at 0.1 and 1.0
        // and t = 1.9, the direct best is 0.9 away, but the first event is |0.1 - (-0.1)| = 0.2
        // away and wins. The event is returned with its own time, not shifted by the length.
        if (std::fabs(first.time - (t - length)) < best_distance) {
            best_distance = std::fabs(first.time - (t - length));
            best = first;
        }
        // The mirror case, the last event of the previous pass: at t = 0.1 with length 2, an event
        // at 1.8 is |1.8 - 2.1| = 0.3 away.
        const AnimationEvent last = event_at(view, n - 1);
        if (std::fabs(last.time - (t + length)) < best_distance)
            best = last;
    }
    return best;
}

}  // namespace torven
