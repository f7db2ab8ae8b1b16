#pragma once
// Writes raw "animation" resources: the 16-byte header, the event table and
// the key stream (docs/content_formats.md, "animation").
//
// KeyStreamWriter appends single records byte by byte (for hand-made and
// malformed streams); write_animation turns per-bone tracks into a stream
// whose records are ordered as the decoder consumes them: a bone's key j
// (counting from 1) is due when the player reaches the time of its key j - 2,
// keys 1 and 2 at once; triggers at their own time.
//
//   AnimationSource source;  source.bones.resize(2);  source.bones[0].positions.push_back({0.5f, {1, 2, 3}});
//   std::vector<std::uint8_t> bytes = write_animation(source);

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace torven::content {

class KeyStreamWriter {
public:
    void u16(std::uint16_t value);
    void u32(std::uint32_t value);
    void f32(float value);

    // Header records; the per-bone poses follow with header_*_bone.
    void header(std::uint16_t kind) { u16(kind); }
    void header_plain_bone(const std::array<float, 3>& position, const std::array<float, 4>& rotation);
    void header_packed_bone(const std::array<float, 3>& position, const std::array<float, 4>& rotation);

    void position_key(std::uint16_t bone, float time, const std::array<float, 3>& value);
    void rotation_key(std::uint16_t bone, float time, const std::array<float, 4>& value);
    void packed_position_key(std::uint16_t bone, std::uint32_t milliseconds, const std::array<float, 3>& value);
    void packed_rotation_key(std::uint16_t bone, std::uint32_t milliseconds, const std::array<float, 4>& value);
    void trigger(std::uint32_t id, float time);
    void end() { u16(3); }

    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

// Packed encodings: a position component in [-10, 10], and the smallest-three
// quaternion (largest component left out and made positive).
std::uint16_t encode_packed_position(float value);
std::uint32_t encode_packed_quaternion(const std::array<float, 4>& q);

struct AnimationPositionKeySource {
    float time;
    std::array<float, 3> value;
};

struct AnimationRotationKeySource {
    float time;
    std::array<float, 4> value;
};

struct AnimationBoneSource {
    std::array<float, 3> position{0, 0, 0};
    std::array<float, 4> rotation{0, 0, 0, 1};
    std::vector<AnimationPositionKeySource> positions;  // strictly increasing times
    std::vector<AnimationRotationKeySource> rotations;
};

struct AnimationEventSource {
    float time;
    std::uint32_t id;
};

struct AnimationSource {
    float length = 1.0f;
    bool packed = false;  // packed keys store whole milliseconds
    std::vector<AnimationEventSource> events;    // the header's table, ascending
    std::vector<AnimationEventSource> triggers;  // trigger records in the stream
    std::vector<AnimationBoneSource> bones;
};

// The key stream alone, ending with the end record.
std::vector<std::uint8_t> write_key_stream(const AnimationSource& source);
// The whole resource: header, events, key stream.
std::vector<std::uint8_t> write_animation(const AnimationSource& source);
// A resource around a stream made by hand.
std::vector<std::uint8_t> write_animation_with_stream(std::uint32_t bone_count, float length,
                                                      const std::vector<AnimationEventSource>& events,
                                                      const std::vector<std::uint8_t>& stream);

}  // namespace torven::content

namespace torven::content {

// "bones": the names as a string array.
std::vector<std::uint8_t> write_bones(const std::vector<std::string>& names);

struct CameraTrackSource {
    std::vector<std::array<float, 4>> positions;  // {time, x, y, z}
    std::vector<std::array<float, 5>> rotations;  // {time, x, y, z, w}
    std::vector<std::array<float, 2>> scalars;    // {time, value}
};

struct CameraAnimationSource {
    std::vector<std::string> names;
    // Track counts per kind may be below the name count.
    std::vector<std::vector<std::array<float, 4>>> position_tracks;
    std::vector<std::vector<std::array<float, 5>>> rotation_tracks;
    std::vector<std::vector<std::array<float, 2>>> scalar_tracks;
    std::vector<std::pair<std::uint32_t, std::string>> first_ids, second_ids;
};
std::vector<std::uint8_t> write_camera_animation(const CameraAnimationSource& source);

struct StateTransitionSource {
    std::uint32_t event_id, target_state;
    float blend_time;
    std::uint32_t mode, sync_event_id;
};

struct StateTimedEventSource {
    float time;
    std::uint32_t event_id, kind;
};

struct StateSource {
    std::uint64_t name = 0;
    std::uint32_t type = 1;
    std::vector<std::uint64_t> animations;
    std::vector<float> random_weights;
    std::uint8_t loop = 0;
    std::uint32_t blend_kind = 0;
    std::vector<StateTransitionSource> transitions;
    std::vector<StateTimedEventSource> timed_events;
    std::vector<std::uint32_t> code;  // expression words
    std::vector<std::uint32_t> weight_expressions;
    std::uint32_t speed_expression = 0;
    std::uint32_t root_mode = 0;
    std::int32_t blend_set = -1;
};

struct StateLayerSource {
    std::vector<StateSource> states;
    std::int32_t default_state = -1;
};

struct StateMachineSource {
    std::vector<StateLayerSource> layers;
    std::vector<std::uint32_t> variable_names;
    std::vector<float> variable_defaults;
    std::vector<std::vector<float>> blend_sets;
};
std::vector<std::uint8_t> write_state_machine(const StateMachineSource& source);

// A two-layer machine using every field: animation, empty and blend states,
// transitions, timed events, expressions over two variables, a blend set.
StateMachineSource sample_state_machine();

}  // namespace torven::content
