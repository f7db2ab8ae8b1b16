#pragma once
// The animation resource types with load callbacks: "bones" (a skeleton's
// bone names), "camera_animation" (keyed camera tracks) and "state_machine"
// (the layers, states, variables and blend sets a state machine runs).
//
// Each loader reads little-endian data (arrays as a u32 count and elements,
// strings as a u32 length and bytes), allocates everything from the allocator
// it is given, and checks the data as it goes: counts against the bytes left,
// indices against what they index, expressions by a dry run. Malformed data
// is refused (null, the reader failed with the reason, which the resource
// loader logs) and nothing of it is kept. Load
// on the loader thread; unload with the same allocator.
//
//   BonesResource* bones = load_bones(reader, allocator);
//   unload_bones(bones, allocator);

#include "foundation/containers/murmur_hash.h"
#include "foundation/containers/string.h"
#include "foundation/core/array.h"
#include "foundation/core/types.h"

namespace torven {

class StreamReader;

struct BonesResource {
    explicit BonesResource(Allocator& allocator) : names(allocator) {}
    Array<String> names;  // name i is bone i of the skeleton's animations
};

struct CameraPositionKey {
    f32 time, x, y, z;
};
struct CameraRotationKey {
    f32 time, x, y, z, w;
};
struct CameraScalarKey {
    f32 time, value;
};
struct CameraIdString {
    explicit CameraIdString(Allocator& allocator) : text(allocator) {}
    u32 id = 0;
    String text;
};

// Track i of each kind belongs to name i; keys ascend in time.
struct CameraAnimationResource {
    explicit CameraAnimationResource(Allocator& allocator);
    Array<String> names;
    Array<Array<CameraPositionKey>> position_tracks;
    Array<Array<CameraRotationKey>> rotation_tracks;
    Array<Array<CameraScalarKey>> scalar_tracks;
    Array<CameraIdString> first_ids;
    Array<CameraIdString> second_ids;
};

struct StateMachineTransition {
    u32 event_id;
    u32 target_state;  // in the same layer
    f32 blend_time;
    u32 mode;           // 0 to 4
    u32 sync_event_id;  // 0: none
};
static_assert(sizeof(StateMachineTransition) == 20);

struct StateMachineTimedEvent {
    f32 time;
    u32 event_id;
    u32 kind;  // 0 emitted to the unit, 1 handled by the machine
};
static_assert(sizeof(StateMachineTimedEvent) == 12);

struct StateMachineState {
    static constexpr u32 animation_state = 0;
    static constexpr u32 empty_state = 1;
    static constexpr u32 blend_state = 2;

    explicit StateMachineState(Allocator& allocator);
    Id64 name;
    u32 type = 0;
    Array<Id64> animations;
    Array<f32> random_weights;
    u8 loop = 0;
    u32 blend_kind = 0;  // 0 normal, 1 offset
    Array<StateMachineTransition> transitions;
    Array<StateMachineTimedEvent> timed_events;
    Array<u8> code;
    Array<u32> weight_expressions;  // byte offsets into code, one per animation
    u32 speed_expression = 0;
    u32 root_mode = 0;   // 0 ignore, 1 delta_transform, 2 delta_position, 3 delta_rotation
    i32 blend_set = -1;  // -1: none
};

struct StateMachineLayer {
    explicit StateMachineLayer(Allocator& allocator) : states(allocator) {}
    Array<StateMachineState> states;
    i32 default_state = -1;  // -1: the layer starts without a state
};

struct StateMachineResource {
    explicit StateMachineResource(Allocator& allocator);
    Array<StateMachineLayer> layers;
    Array<u32> variable_names;  // high words of the names' ids
    Array<f32> variable_defaults;
    Array<Array<f32>> blend_sets;  // per set one weight per bone
};

// The blender plays at most this many animations in one entry.
constexpr u32 max_blend_state_animations = 15;

BonesResource* load_bones(StreamReader& data, Allocator& allocator);
void unload_bones(BonesResource* resource, Allocator& allocator);
CameraAnimationResource* load_camera_animation(StreamReader& data, Allocator& allocator);
void unload_camera_animation(CameraAnimationResource* resource, Allocator& allocator);
StateMachineResource* load_state_machine(StreamReader& data, Allocator& allocator);
void unload_state_machine(StateMachineResource* resource, Allocator& allocator);

// The resource manager's forms (user data and tag unused).
void* load_bones_callback(void* user_data, const Id64* name, StreamReader& data, Allocator& allocator, u32 tag);
void unload_bones_callback(void* user_data, void* resource, Allocator& allocator, u32 tag);
void* load_camera_animation_callback(void* user_data, const Id64* name, StreamReader& data, Allocator& allocator,
                                     u32 tag);
void unload_camera_animation_callback(void* user_data, void* resource, Allocator& allocator, u32 tag);
void* load_state_machine_callback(void* user_data, const Id64* name, StreamReader& data, Allocator& allocator,
                                  u32 tag);
void unload_state_machine_callback(void* user_data, void* resource, Allocator& allocator, u32 tag);

}  // namespace torven
