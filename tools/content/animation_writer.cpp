/*
 * Turns animation, bone name, camera and state machine descriptions into byte vectors. For an
 * animation, write_key_stream writes the header and bone poses, sorts triggers and keys by the
 * time they fall due, and appends them up to an end record; write_animation then puts the resource
 * header and event table in front. The other writers go through Out, which puts a count before
 * each array. Nothing in the output names a field, so the order of the append calls is the format
 * itself.
 */
#include "content/animation_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "content/byte_writer.h"

namespace torven::content {

// Low byte first: 0x1234 is stored as 0x34, 0x12.
void KeyStreamWriter::u16(std::uint16_t value) {
    bytes_.push_back(static_cast<std::uint8_t>(value));
    bytes_.push_back(static_cast<std::uint8_t>(value >> 8));
}

void KeyStreamWriter::u32(std::uint32_t value) { put_u32(bytes_, value); }

void KeyStreamWriter::f32(float value) {
    std::uint32_t bits;
    // memcpy takes the float's bit pattern without an aliasing violation; 1.0f becomes 0x3F800000.
    std::memcpy(&bits, &value, sizeof bits);
    put_u32(bytes_, bits);
}

void KeyStreamWriter::header_plain_bone(const std::array<float, 3>& position, const std::array<float, 4>& rotation) {
    for (float v : position)
        f32(v);
    for (float v : rotation)
        f32(v);
}

void KeyStreamWriter::header_packed_bone(const std::array<float, 3>& position, const std::array<float, 4>& rotation) {
    for (float v : position)
        u16(encode_packed_position(v));
    u32(encode_packed_quaternion(rotation));
}

void KeyStreamWriter::position_key(std::uint16_t bone, float time, const std::array<float, 3>& value) {
    u16(4);
    u16(bone);
    f32(time);
    for (float v : value)
        f32(v);
}

void KeyStreamWriter::rotation_key(std::uint16_t bone, float time, const std::array<float, 4>& value) {
    u16(5);
    u16(bone);
    f32(time);
    for (float v : value)
        f32(v);
}

namespace {

// Packs kind, bone and time into 32 bits: the kind in the top two, ten bits of bone from bit 20,
// twenty bits of milliseconds below. Bone 3 at 500 ms with kind 0x8000 gives 0x803001F4. The masks
// keep an oversized value out of its neighbours but wrap it: bone 1024 becomes 0, and so does a
// time of 1048576 ms.
std::uint32_t packed_word(std::uint32_t kind, std::uint16_t bone, std::uint32_t milliseconds) {
    return kind << 16 | (std::uint32_t(bone) & 0x3FFu) << 20 | (milliseconds & 0xFFFFFu);
}

}  // namespace

void KeyStreamWriter::packed_position_key(std::uint16_t bone, std::uint32_t milliseconds,
                                          const std::array<float, 3>& value) {
    const std::uint32_t word = packed_word(0x8000, bone, milliseconds);
    // The high half goes first, although each half is stored low byte first, so that the kind bits
    // sit in the record's first u16, where the plain records have their small kind numbers.
    // Writing the word with u32 would put the low time bits there.
    u16(static_cast<std::uint16_t>(word >> 16));
    u16(static_cast<std::uint16_t>(word));
    for (float v : value)
        u16(encode_packed_position(v));
}

void KeyStreamWriter::packed_rotation_key(std::uint16_t bone, std::uint32_t milliseconds,
                                          const std::array<float, 4>& value) {
    const std::uint32_t word = packed_word(0xC000, bone, milliseconds);
    u16(static_cast<std::uint16_t>(word >> 16));
    u16(static_cast<std::uint16_t>(word));
    u32(encode_packed_quaternion(value));
}

void KeyStreamWriter::trigger(std::uint32_t id, float time) {
    u16(2);
    u32(id);
    f32(time);
}

std::uint16_t encode_packed_position(float value) {
    // Maps -10 to 0, 0 to exactly 32767 and 10 to 65534, in steps of about 0.0003. Input beyond
    // the range saturates at 0 or 65535 instead of wrapping in the cast.
    const double v = std::round((double(value) + 10.0) / 20.0 * 65534.0);
    return static_cast<std::uint16_t>(std::clamp(v, 0.0, 65535.0));
}

// Bits 0 and 1 hold the index of the largest component, and three ten-bit fields from bits 2, 12
// and 22 hold the others. For the identity {0, 0, 0, 1} the index is 3 and each field is 512,
// which gives 0x80200803. On a tie the lowest index wins.
std::uint32_t encode_packed_quaternion(const std::array<float, 4>& q) {
    std::uint32_t largest = 0;
    for (std::uint32_t i = 1; i < 4; ++i)
        if (std::fabs(q[i]) > std::fabs(q[largest]))
            largest = i;
    // q and -q are the same rotation, so flipping all signs when the largest is negative lets its
    // sign go unstored.
    const double sign = q[largest] < 0 ? -1.0 : 1.0;
    std::uint32_t word = largest;
    for (std::uint32_t k = 1; k <= 3; ++k) {
        // The others are taken cyclically after the largest: with largest 1 the order is 2, 3, 0.
        // A reader has to undo the same rotation.
        const double c = sign * q[(largest + k) & 3u];
        // In a unit quaternion the three smaller components stay within about 0.7071 of zero, so
        // the fields run from 29 to 995 and fit ten bits. The limits on the next line matter only
        // for input that is not normalised.
        const double scaled = std::round((c + 0.75) * 2048.0 / 3.0);
        const double field = scaled > 0.0 ? std::min(scaled, 1023.0) : 0.0;  // NaN: 0
        word |= static_cast<std::uint32_t>(field) << (2 + 10 * (k - 1));
    }
    return word;
}

namespace {

// One record waiting to be sorted. It holds no key data: index points into source.triggers for
// kind 0, otherwise into the positions or rotations of the given bone.
struct PendingRecord {
    float due;
    std::uint32_t order;
    int kind;  // 0 trigger, 1 position, 2 rotation
    std::uint16_t bone;
    std::size_t index;
};

// Rounds to the nearest millisecond. 0.7f is slightly below 0.7, so truncating would give 699
// instead of 700.
std::uint32_t to_milliseconds(float seconds) {
    return static_cast<std::uint32_t>(std::lround(double(seconds) * 1000.0));
}

template <typename Key>
void add_track(std::vector<PendingRecord>& out, const std::vector<Key>& keys, int kind, std::uint16_t bone) {
    for (std::size_t j = 0; j < keys.size(); ++j) {
        // Keys at 0.5, 1.0 and 1.5 fall due at 0, 0 and 0.5. Key times must not decrease within a
        // track, or the sort could move a later key ahead of an earlier one.
        const float due = j < 2 ? 0.0f : keys[j - 2].time;
        out.push_back({due, static_cast<std::uint32_t>(out.size()), kind, bone, j});
    }
}

}  // namespace

std::vector<std::uint8_t> write_key_stream(const AnimationSource& source) {
    KeyStreamWriter w;
    // The kind tells plain from packed poses, so it has to follow the same flag as the loop below.
    w.header(source.packed ? 1 : 6);
    for (const AnimationBoneSource& bone : source.bones) {
        if (source.packed)
            w.header_packed_bone(bone.position, bone.rotation);
        else
            w.header_plain_bone(bone.position, bone.rotation);
    }
    std::vector<PendingRecord> records;
    for (std::size_t i = 0; i < source.triggers.size(); ++i)
        records.push_back({source.triggers[i].time, static_cast<std::uint32_t>(records.size()), 0, 0, i});
    for (std::size_t b = 0; b < source.bones.size(); ++b) {
        add_track(records, source.bones[b].positions, 1, static_cast<std::uint16_t>(b));
        add_track(records, source.bones[b].rotations, 2, static_cast<std::uint16_t>(b));
    }
    // Stability matters because the first two keys of a track share due time 0 and must keep their
    // order. Records due together stay as they were added: triggers first, then bone by bone,
    // positions before rotations.
    std::stable_sort(records.begin(), records.end(),
                     [](const PendingRecord& a, const PendingRecord& b) { return a.due < b.due; });
    for (const PendingRecord& r : records) {
        if (r.kind == 0) {
            // Triggers have no packed form; their time stays a float in seconds even in a packed
            // stream.
            w.trigger(source.triggers[r.index].id, source.triggers[r.index].time);
        } else if (r.kind == 1) {
            const AnimationPositionKeySource& key = source.bones[r.bone].positions[r.index];
            if (source.packed)
                w.packed_position_key(r.bone, to_milliseconds(key.time), key.value);
            else
                w.position_key(r.bone, key.time, key.value);
        } else {
            const AnimationRotationKeySource& key = source.bones[r.bone].rotations[r.index];
            if (source.packed)
                w.packed_rotation_key(r.bone, to_milliseconds(key.time), key.value);
            else
                w.rotation_key(r.bone, key.time, key.value);
        }
    }
    w.end();
    return w.bytes();
}

// The header is four 32-bit fields and each event adds eight bytes, so with two events the stream
// starts at byte 32. The stream is appended unchecked, and bone_count has to match the poses in it
// unless a mismatch is wanted.
std::vector<std::uint8_t> write_animation_with_stream(std::uint32_t bone_count, float length,
                                                      const std::vector<AnimationEventSource>& events,
                                                      const std::vector<std::uint8_t>& stream) {
    KeyStreamWriter w;
    w.u32(0);
    w.u32(bone_count);
    w.f32(length);
    w.u32(static_cast<std::uint32_t>(events.size()));
    for (const AnimationEventSource& e : events) {
        w.f32(e.time);
        w.u32(e.id);
    }
    std::vector<std::uint8_t> out = w.bytes();
    out.insert(out.end(), stream.begin(), stream.end());
    return out;
}

std::vector<std::uint8_t> write_animation(const AnimationSource& source) {
    return write_animation_with_stream(static_cast<std::uint32_t>(source.bones.size()), source.length, source.events,
                                       write_key_stream(source));
}

}  // namespace torven::content

namespace torven::content {

namespace {

// Little-endian appenders for the resources read with the engine's stream
// reader (arrays as a count and elements, strings as a length and bytes).
class Out {
public:
    void u8(std::uint8_t v) { bytes.push_back(v); }
    void u32(std::uint32_t v) { put_u32(bytes, v); }
    void u64(std::uint64_t v) { put_u64(bytes, v); }
    void f32(float v) {
        std::uint32_t bits;
        std::memcpy(&bits, &v, 4);
        u32(bits);
    }
    // The length counts bytes, and no terminator follows.
    void text(const std::string& s) {
        u32(static_cast<std::uint32_t>(s.size()));
        bytes.insert(bytes.end(), s.begin(), s.end());
    }
    void names(const std::vector<std::string>& list) {
        u32(static_cast<std::uint32_t>(list.size()));
        for (const std::string& s : list)
            text(s);
    }
    template <typename T, typename Put>
    void array(const std::vector<T>& list, Put put) {
        u32(static_cast<std::uint32_t>(list.size()));
        for (const T& v : list)
            put(v);
    }
    // Tracks and keys each get a count, but the N floats of a key do not, as N is fixed by the
    // type. One track of two keys with N = 2 writes 1, 2 and four floats, 24 bytes in all.
    template <std::size_t N>
    void floats(const std::vector<std::vector<std::array<float, N>>>& tracks) {
        array(tracks, [this](const std::vector<std::array<float, N>>& keys) {
            array(keys, [this](const std::array<float, N>& key) {
                for (float v : key)
                    f32(v);
            });
        });
    }
    std::vector<std::uint8_t> bytes;
};

}  // namespace

std::vector<std::uint8_t> write_bones(const std::vector<std::string>& names) {
    Out out;
    out.names(names);
    return out.bytes;
}

std::vector<std::uint8_t> write_camera_animation(const CameraAnimationSource& source) {
    Out out;
    out.names(source.names);
    out.floats(source.position_tracks);
    out.floats(source.rotation_tracks);
    out.floats(source.scalar_tracks);
    // Looping over pointers avoids copying the tables into the initializer list. The first table
    // is written whole before the second.
    for (const auto* table : {&source.first_ids, &source.second_ids})
        out.array(*table, [&out](const std::pair<std::uint32_t, std::string>& entry) {
            out.u32(entry.first);
            out.text(entry.second);
        });
    return out.bytes;
}

std::vector<std::uint8_t> write_state_machine(const StateMachineSource& source) {
    Out out;
    auto u32_of = [&out](std::uint32_t v) { out.u32(v); };
    auto f32_of = [&out](float v) { out.f32(v); };
    out.array(source.layers, [&](const StateLayerSource& layer) {
        out.array(layer.states, [&](const StateSource& s) {
            out.u64(s.name);
            out.u32(s.type);
            out.array(s.animations, [&out](std::uint64_t id) { out.u64(id); });
            out.array(s.random_weights, f32_of);
            out.u8(s.loop);
            out.u32(s.blend_kind);
            out.array(s.transitions, [&out](const StateTransitionSource& t) {
                // Comma operators run left to right, which fixes the field order.
                out.u32(t.event_id), out.u32(t.target_state), out.f32(t.blend_time), out.u32(t.mode),
                    out.u32(t.sync_event_id);
            });
            out.array(s.timed_events, [&out](const StateTimedEventSource& e) {
                out.f32(e.time), out.u32(e.event_id), out.u32(e.kind);
            });
            // The code is prefixed with its size in bytes, not its word count, so out.array does
            // not fit here: ten words are announced as 40.
            out.u32(static_cast<std::uint32_t>(s.code.size() * 4));
            for (std::uint32_t word : s.code)
                put_u32(out.bytes, word);
            out.array(s.weight_expressions, u32_of);
            out.u32(s.speed_expression);
            out.u32(s.root_mode);
            // The default of -1 goes out as 0xFFFFFFFF, as does default_state below.
            out.u32(static_cast<std::uint32_t>(s.blend_set));
        });
        out.u32(static_cast<std::uint32_t>(layer.default_state));
    });
    out.array(source.variable_names, u32_of);
    out.array(source.variable_defaults, f32_of);
    out.array(source.blend_sets, [&](const std::vector<float>& set) { out.array(set, f32_of); });
    return out.bytes;
}

StateMachineSource sample_state_machine() {
    StateMachineSource m;
    m.variable_names = {0x1111, 0x2222};
    m.variable_defaults = {0.5f, 1.0f};
    m.blend_sets = {{1.0f, 0.5f, 0.0f}};
    StateSource idle;
    idle.name = 1;
    idle.type = 0;
    idle.animations = {0xA1, 0xA2};
    idle.random_weights = {0.25f, 1.0f};
    idle.loop = 1;
    idle.transitions = {{0x77, 2, 0.2f, 0, 0}, {0x78, 1, 0.0f, 4, 0x99}};
    idle.timed_events = {{0.1f, 0x55, 0}, {0.5f, 0x56, 1}};
    idle.code = {0x03000001, 0x04000000};  // speed = variable 1
    idle.speed_expression = 0;
    idle.root_mode = 1;
    StateSource empty;
    empty.name = 2;
    StateSource blend;
    blend.name = 3;
    blend.type = 2;
    blend.animations = {0xB1, 0xB2};
    blend.blend_kind = 1;
    // weight 0 = match(variable 0, 0), weight 1 = match(variable 0, 1), speed 1
    blend.code = {0x03000000, 0x01000000, 0x00000008, 0x04000000, 0x03000000, 0x01000001,
                  0x00000008, 0x04000000, 0x01000001, 0x04000000};
    // Expression starts are byte offsets into code: 16 is word 4 and 32 is word 8. Adding or
    // removing a word above shifts the offsets after it.
    blend.weight_expressions = {0, 16};
    blend.speed_expression = 32;
    blend.blend_set = 0;
    m.layers.push_back({{idle, empty, blend}, 0});
    // A layer without states, to cover an empty array and the -1 default.
    m.layers.push_back({{}, -1});
    return m;
}

}  // namespace torven::content
