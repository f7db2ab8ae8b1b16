#include "content/animation_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "content/byte_writer.h"

namespace torven::content {

void KeyStreamWriter::u16(std::uint16_t value) {
    bytes_.push_back(static_cast<std::uint8_t>(value));
    bytes_.push_back(static_cast<std::uint8_t>(value >> 8));
}

void KeyStreamWriter::u32(std::uint32_t value) { put_u32(bytes_, value); }

void KeyStreamWriter::f32(float value) {
    std::uint32_t bits;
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

std::uint32_t packed_word(std::uint32_t kind, std::uint16_t bone, std::uint32_t milliseconds) {
    return kind << 16 | (std::uint32_t(bone) & 0x3FFu) << 20 | (milliseconds & 0xFFFFFu);
}

}  // namespace

void KeyStreamWriter::packed_position_key(std::uint16_t bone, std::uint32_t milliseconds,
                                          const std::array<float, 3>& value) {
    const std::uint32_t word = packed_word(0x8000, bone, milliseconds);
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
    const double v = std::round((double(value) + 10.0) / 20.0 * 65534.0);
    return static_cast<std::uint16_t>(std::clamp(v, 0.0, 65535.0));
}

std::uint32_t encode_packed_quaternion(const std::array<float, 4>& q) {
    std::uint32_t largest = 0;
    for (std::uint32_t i = 1; i < 4; ++i)
        if (std::fabs(q[i]) > std::fabs(q[largest]))
            largest = i;
    const double sign = q[largest] < 0 ? -1.0 : 1.0;
    std::uint32_t word = largest;
    for (std::uint32_t k = 1; k <= 3; ++k) {
        const double c = sign * q[(largest + k) & 3u];
        const double field = std::clamp(std::round((c + 0.75) * 2048.0 / 3.0), 0.0, 1023.0);
        word |= static_cast<std::uint32_t>(field) << (2 + 10 * (k - 1));
    }
    return word;
}

namespace {

struct PendingRecord {
    float due;
    std::uint32_t order;
    int kind;  // 0 trigger, 1 position, 2 rotation
    std::uint16_t bone;
    std::size_t index;
};

std::uint32_t to_milliseconds(float seconds) {
    return static_cast<std::uint32_t>(std::lround(double(seconds) * 1000.0));
}

template <typename Key>
void add_track(std::vector<PendingRecord>& out, const std::vector<Key>& keys, int kind, std::uint16_t bone) {
    for (std::size_t j = 0; j < keys.size(); ++j) {
        const float due = j < 2 ? 0.0f : keys[j - 2].time;
        out.push_back({due, static_cast<std::uint32_t>(out.size()), kind, bone, j});
    }
}

}  // namespace

std::vector<std::uint8_t> write_key_stream(const AnimationSource& source) {
    KeyStreamWriter w;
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
    std::stable_sort(records.begin(), records.end(),
                     [](const PendingRecord& a, const PendingRecord& b) { return a.due < b.due; });
    for (const PendingRecord& r : records) {
        if (r.kind == 0) {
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
