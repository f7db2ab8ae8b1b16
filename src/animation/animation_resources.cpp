/*
 * Reads resource data into objects made from the caller's allocator, or returns null with the
 * object deleted and the reader marked failed. Small readers take one piece each and bound a count
 * by the bytes left before an array is resized to it. In the camera and state machine loaders a
 * shared why pointer carries the outcome: null means good so far, and the first reason set is the
 * one reported. State machines get a second pass once everything is in memory, since a state
 * refers to variables and blend sets stored after the layers. The callbacks at the end adapt the
 * typed functions to void pointers.
 */
#include "animation/animation_resources.h"

#include <cmath>

#include "animation/animation_expression.h"
#include "foundation/io/read_string_array.h"
#include "foundation/io/stream_reader.h"

namespace torven {

namespace {

// Fails the reader with a reason (logged once by the loader).
bool refuse(StreamReader& data, const char** why, const char* text) {
    // Keeps the first reason. A caller may refuse again on the way out, as when a failed state
    // also ends its layer, and the more precise text has to survive.
    if (!*why)
        *why = text;
    data.mark_failed(*why);
    return false;
}

bool read_u32(StreamReader& data, u32* value) { return data.read(value, sizeof *value); }

// A count of elements of at least min_size bytes each that can still be there.
bool read_count(StreamReader& data, u32 min_size, u32* count) {
    // The product is taken in 64 bits: 0x40000000 elements of 4 bytes would wrap to 0 in 32 bits
    // and pass. Callers resize to the count right after, so this bound also limits what a corrupt
    // count can allocate.
    return read_u32(data, count) && u64(*count) * min_size <= data.remaining();
}

// Reads one kind of track: a count, then a key array per track. There may be fewer tracks than
// names, and the last names then have none. Key must consist of f32 members alone with time first,
// because keys are checked as plain runs of floats.
template <typename Key>
bool read_tracks(StreamReader& data, Array<Array<Key>>& tracks, u32 name_count, const char** why) {
    u32 count;
    // Four bytes is the smallest track, a key count of 0 with nothing after it.
    if (!read_count(data, 4, &count))
        return refuse(data, why, "track count runs past the data");
    if (count > name_count)
        return refuse(data, why, "more tracks than names");
    tracks.resize(count);
    for (Array<Key>& keys : tracks) {
        if (!data.read_array(keys))
            return refuse(data, why, "track keys run past the data");
        // Minus infinity lets the first key have any finite time, negative ones included.
        f32 previous = -INFINITY;
        for (const Key& key : keys) {
            // Walks the key from time onwards, so a 20 byte rotation key has 5 values checked.
            const f32* values = &key.time;
            for (u32 i = 0; i < sizeof(Key) / 4; ++i)
                if (!std::isfinite(values[i]))
                    return refuse(data, why, "camera key is not finite");
            // Equal times pass, so two keys may share a moment. The finite check has to come
            // first, as a NaN time would compare false here and slip through.
            if (key.time < previous)
                return refuse(data, why, "camera keys do not ascend in time");
            previous = key.time;
        }
    }
    return true;
}

bool read_id_strings(StreamReader& data, Array<CameraIdString>& table, const char** why) {
    u32 count;
    // Eight bytes is the smallest entry, an id and a text length of 0.
    if (!read_count(data, 8, &count))
        return refuse(data, why, "id table runs past the data");
    table.resize(count);
    for (CameraIdString& entry : table) {
        u32 length;
        if (!read_u32(data, &entry.id) || !read_u32(data, &length) || !data.read_text(entry.text, length))
            return refuse(data, why, "id table text runs past the data");
    }
    return true;
}

// The chain of reads is the stored order of the fields, so moving one shifts everything after it.
// No value is judged here; a state must pass check_state before its indices and offsets are used.
bool read_state(StreamReader& data, StateMachineState& state, const char** why) {
    u64 name;
    if (!data.read(&name, 8) || !read_u32(data, &state.type) || !data.read_array(state.animations) ||
        !data.read_array(state.random_weights) || !data.read(&state.loop, 1) || !read_u32(data, &state.blend_kind) ||
        !data.read_array(state.transitions) || !data.read_array(state.timed_events) || !data.read_array(state.code) ||
        !data.read_array(state.weight_expressions) || !read_u32(data, &state.speed_expression) ||
        !read_u32(data, &state.root_mode) || !data.read(&state.blend_set, 4))
        return refuse(data, why, "state runs past the data");
    state.name = Id64(name);
    return true;
}

// Everything a state machine indexes or runs, once the whole resource is read.
bool check_state(const StateMachineState& state, u32 state_count, const StateMachineResource& r, const char** why) {
    // Sets the reason without touching the reader; load_state_machine marks the reader failed at
    // its end when why is set.
    auto fail = [why](const char* text) {
        *why = text;
        return false;
    };
    if (state.type > StateMachineState::blend_state)
        return fail("state type is not 0, 1 or 2");
    if (state.type != StateMachineState::empty_state && state.animations.empty())
        return fail("animation or blend state without animations");
    if (state.type == StateMachineState::blend_state && state.animations.size() > max_blend_state_animations)
        return fail("blend state with more animations than a blender entry holds");
    if (state.blend_kind > 1 || state.root_mode > 3)
        return fail("blend kind or root mode out of range");
    // The cast to u32 is reached only for an index of 0 or more, so -1 cannot turn into a huge
    // index.
    if (state.blend_set < -1 || (state.blend_set >= 0 && u32(state.blend_set) >= r.blend_sets.size()))
        return fail("blend set index out of range");
    for (f32 w : state.random_weights)
        if (!std::isfinite(w))
            return fail("random weight is not finite");
    // Targets index the states of the same layer, so they are held against that layer's count. The
    // machine later indexes with them without a test of its own.
    for (const StateMachineTransition& t : state.transitions)
        if (t.target_state >= state_count || t.mode > 4 || !std::isfinite(t.blend_time))
            return fail("transition target or mode out of range");
    for (const StateMachineTimedEvent& e : state.timed_events)
        if (!std::isfinite(e.time) || e.kind > 1)
            return fail("timed event time or kind invalid");
    const u32 variables = r.variable_names.size();
    const char* expression_why = nullptr;
    if (state.type == StateMachineState::blend_state) {
        if (state.weight_expressions.size() < state.animations.size())
            return fail("blend state without a weight expression per animation");
        for (u32 j = 0; j < state.animations.size(); ++j)
            if (!validate_expression(state.code.data(), state.code.size(), state.weight_expressions[j], variables,
                                     &expression_why))
                return fail(expression_why);
    }
    if ((state.type != StateMachineState::empty_state || !state.code.empty()) &&
        !validate_expression(state.code.data(), state.code.size(), state.speed_expression, variables, &expression_why))
        return fail(expression_why);
    return true;
}

}  // namespace

CameraAnimationResource::CameraAnimationResource(Allocator& allocator)
    : names(allocator),
      position_tracks(allocator),
      rotation_tracks(allocator),
      scalar_tracks(allocator),
      first_ids(allocator),
      second_ids(allocator) {}

StateMachineState::StateMachineState(Allocator& allocator)
    : animations(allocator),
      random_weights(allocator),
      transitions(allocator),
      timed_events(allocator),
      code(allocator),
      weight_expressions(allocator) {}

StateMachineResource::StateMachineResource(Allocator& allocator)
    : layers(allocator), variable_names(allocator), variable_defaults(allocator), blend_sets(allocator) {}

BonesResource* load_bones(StreamReader& data, Allocator& allocator) {
    BonesResource* resource = allocator.make_new<BonesResource>(allocator);
    if (!read_string_array(resource->names, data)) {
        data.mark_failed("names run past the data");
        allocator.delete_object(resource);
        return nullptr;
    }
    return resource;
}

void unload_bones(BonesResource* resource, Allocator& allocator) { allocator.delete_object(resource); }

CameraAnimationResource* load_camera_animation(StreamReader& data, Allocator& allocator) {
    CameraAnimationResource* r = allocator.make_new<CameraAnimationResource>(allocator);
    const char* why = nullptr;
    if (!read_string_array(r->names, data))
        refuse(data, &why, "names run past the data");
    // After a failed names read this count means nothing; the test of why below keeps it from
    // being used.
    const u32 names = r->names.size();
    // The calls run in stored order and stop at the first that fails, which has then set why.
    if (!why && read_tracks(data, r->position_tracks, names, &why) && read_tracks(data, r->rotation_tracks, names, &why) &&
        read_tracks(data, r->scalar_tracks, names, &why) && read_id_strings(data, r->first_ids, &why) &&
        read_id_strings(data, r->second_ids, &why))
        return r;
    data.mark_failed(why);
    allocator.delete_object(r);
    return nullptr;
}

void unload_camera_animation(CameraAnimationResource* resource, Allocator& allocator) {
    allocator.delete_object(resource);
}

// Reads layers, then variables, then blend sets, and last checks the states against the finished
// object. The later steps are guarded by why, so after a failure nothing more is read and control
// falls through to the single cleanup at the end.
StateMachineResource* load_state_machine(StreamReader& data, Allocator& allocator) {
    StateMachineResource* r = allocator.make_new<StateMachineResource>(allocator);
    const char* why = nullptr;
    u32 layer_count = 0;
    // A layer takes at least 8 bytes, a state at least 53.
    constexpr u32 min_layer_size = 8;
    // The size of what read_state takes when its arrays are empty: the 8 byte name, the loop byte
    // and eleven 4 byte fields or array counts, 8 + 1 + 44 = 53. It has to change along with
    // read_state.
    constexpr u32 min_state_size = 53;
    if (!read_count(data, min_layer_size, &layer_count))
        refuse(data, &why, "layer count runs past the data");
    if (!why) {
        r->layers.resize(layer_count);
        for (StateMachineLayer& layer : r->layers) {
            u32 state_count;
            if (!read_count(data, min_state_size, &state_count)) {
                refuse(data, &why, "state count runs past the data");
                break;
            }
            layer.states.resize(state_count);
            for (StateMachineState& state : layer.states)
                if (!read_state(data, state, &why))
                    break;
            // The break above leaves only the state loop, so why is tested again before the
            // default state is read.
            if (why || !data.read(&layer.default_state, 4)) {
                refuse(data, &why, "layer runs past the data");
                break;
            }
        }
    }
    if (!why && (!data.read_array(r->variable_names) || !data.read_array(r->variable_defaults)))
        refuse(data, &why, "variables run past the data");
    // Expressions are validated against the number of names but run on values copied from the
    // defaults, so a shorter default array would let a validated index run past the values.
    if (!why && r->variable_defaults.size() != r->variable_names.size())
        why = "variable default count differs from the variable count";
    u32 set_count = 0;
    if (!why && !read_count(data, 4, &set_count))
        refuse(data, &why, "blend sets run past the data");
    if (!why) {
        r->blend_sets.resize(set_count);
        for (Array<f32>& set : r->blend_sets)
            if (!data.read_array(set)) {
                refuse(data, &why, "blend set runs past the data");
                break;
            }
    }
    for (u32 l = 0; !why && l < r->layers.size(); ++l) {
        const StateMachineLayer& layer = r->layers[l];
        const i32 d = layer.default_state;
        if (d < -1 || (d >= 0 && u32(d) >= layer.states.size()))
            why = "default state out of range";
        // The result of check_state is dropped because its reason lands in why, which ends both
        // loops.
        for (u32 s = 0; !why && s < layer.states.size(); ++s)
            check_state(layer.states[s], layer.states.size(), *r, &why);
    }
    if (!why)
        return r;
    // Reasons set without refuse, such as those from check_state, reach the reader only here.
    data.mark_failed(why);
    allocator.delete_object(r);
    return nullptr;
}

void unload_state_machine(StateMachineResource* resource, Allocator& allocator) { allocator.delete_object(resource); }

void* load_bones_callback(void*, const Id64*, StreamReader& data, Allocator& allocator, u32) {
    return load_bones(data, allocator);
}
// The cast is unchecked, so each unload callback has to be paired with the load callback of the
// same type.
void unload_bones_callback(void*, void* resource, Allocator& allocator, u32) {
    unload_bones(static_cast<BonesResource*>(resource), allocator);
}
void* load_camera_animation_callback(void*, const Id64*, StreamReader& data, Allocator& allocator, u32) {
    return load_camera_animation(data, allocator);
}
void unload_camera_animation_callback(void*, void* resource, Allocator& allocator, u32) {
    unload_camera_animation(static_cast<CameraAnimationResource*>(resource), allocator);
}
void* load_state_machine_callback(void*, const Id64*, StreamReader& data, Allocator& allocator, u32) {
    return load_state_machine(data, allocator);
}
void unload_state_machine_callback(void*, void* resource, Allocator& allocator, u32) {
    unload_state_machine(static_cast<StateMachineResource*>(resource), allocator);
}

}  // namespace torven
