/*
 * Runs layered animation state machines on an AnimationBlender and gathers the events they raise.
 * Each layer pairs a current state, a pointer into the resource, with a playback record of time,
 * speed, loops and a queued transition. Entering a state starts its clips in the blender and
 * resets that record; update advances it, fires timed events and carries out queued transitions,
 * while trigger_event chooses transitions. Events travel as byte records that emit writes and
 * deliver_animation_events reads. AnimationStateMachines owns the machines and collects their
 * events in one buffer. Resource, lookup and blender are held by pointer and must outlive the
 * machines.
 */
#include "animation/animation_state_machine.h"

#include <atomic>
#include <cstring>

#include "animation/animation_expression.h"
#include "animation/animation_resource.h"
#include "animation/animation_resources.h"
#include "application/resources/resource_manager.h"
#include "foundation/containers/string.h"
#include "foundation/memory/memory.h"
#include "job_tarn/key_stream.h"

namespace torven {

namespace {

constexpr u32 lcg_multiplier = 1664525u;
constexpr u32 lcg_increment = 1013904223u;

// Advanced once per machine made; machines are made on the main thread, the
// atomic only keeps tests on several worlds honest.
std::atomic<u32> seed_generator{0};

// The wrap of u32 arithmetic is the generator's modulo 2^32, so a given seed leads to the same
// sequence on every run.
u32 next_seed(u32 seed) { return seed * lcg_multiplier + lcg_increment; }

}  // namespace

// Machines made after this in the same order get the same seeds again, the first one 1013904223.
void reset_state_machine_seeds_for_tests() { seed_generator.store(0); }

// Steps the seed, then scales it by 2^-32. A seed of 0 becomes 1013904223 and gives about 0.236.
// The highest seeds round up to 1.0f in the narrowing to f32, so the range includes 1.
f32 draw_random(u32& seed) {
    seed = next_seed(seed);
    return static_cast<f32>(static_cast<double>(seed) * (1.0 / 4294967296.0));
}

// The thresholds act as running totals, not separate weights: the first one at or above r wins.
// With {0.25, 1.0}, r = 0.2 picks 0 and r = 0.6 picks 1. When none reaches r the last animation is
// taken. animation_count must be at least 1, or the subtraction wraps.
u32 pick_random_animation(const Array<f32>& thresholds, u32 animation_count, f32 r) {
    for (u32 j = 0; j < animation_count && j < thresholds.size(); ++j)
        if (thresholds[j] >= r)
            return j;
    return animation_count - 1;
}

AnimationClip ResourceAnimationLookup::animation(Id64 name) const {
    if (!resources_)
        return AnimationClip{nullptr, 0};
    // Static, so the type name is hashed on the first call only.
    static const Id64 animation_type(String("animation"));
    const ResourceManager::RawBlock raw = resources_->get_raw(animation_type, name);
    return AnimationClip{raw.data, raw.data ? raw.size : 0};
}

// Gives 0 for a missing, short or invalid block, and callers test for that before they divide by a
// length. The whole block is validated on every call, so the cost grows with the animation.
f32 animation_length(AnimationClip clip) {
    if (!clip.block || clip.size < 16 || !validate_animation(clip.block, clip.size, nullptr))
        return 0.0f;
    f32 length = 0.0f;
    u32 bones = 0;
    animation_key_stream(clip.block, &length, &bones);
    return length;
}

AnimationStateMachine::AnimationStateMachine(const AnimationLookup& lookup, const StateMachineResource& resource,
                                             AnimationBlender& blender, u32 unit)
    : unit_(unit),
      lookup_(&lookup),
      resource_(&resource),
      blender_(&blender),
      allocator_("AnimationStateMachine", default_allocator()),
      current_(allocator_),
      variables_(allocator_),
      stack_(allocator_),
      playback_(allocator_) {
    // Takes a distinct step of the shared sequence. A failed exchange reloads g; after a
    // successful one g still holds the old value, so next_seed(g) is the value just stored.
    u32 g = seed_generator.load();
    while (!seed_generator.compare_exchange_weak(g, next_seed(g))) {
    }
    seed_ = next_seed(g);
    const u32 layers = resource.layers.size();
    current_.resize(layers);
    playback_.resize(layers);
    variables_ = resource.variable_defaults;
    stack_.reserve(max_expression_stack);
    // enter_state needs the playback records, the variable values and the seed, so the default
    // states are entered last. A null current state marks a layer that has none, and update and
    // trigger_event skip it.
    for (u32 i = 0; i < layers; ++i) {
        const i32 d = resource.layers[i].default_state;
        current_[i] = d == -1 ? nullptr : &resource.layers[i].states[u32(d)];
        if (current_[i])
            enter_state(i, 0.0f);
    }
}

// The index found also fits variables_, which is filled from the defaults in the same order.
i32 AnimationStateMachine::find_variable(u32 name_id) const {
    for (u32 i = 0; i < resource_->variable_names.size(); ++i)
        if (resource_->variable_names[i] == name_id)
            return i32(i);
    return -1;
}

// Shares one stack between evaluations, so it is emptied first. The result is the top of the
// stack, or 0 when the expression leaves nothing.
f32 AnimationStateMachine::evaluate(const StateMachineState& state, u32 offset) {
    stack_.resize(0);
    evaluate_expression(state.code.data() + offset, variables_, stack_);
    return stack_.size() > 0 ? stack_[stack_.size() - 1] : 0.0f;
}

AnimationClip AnimationStateMachine::pick_animation(const StateMachineState& state, f32* ratio) {
    *ratio = 1.0f;
    const u32 count = state.animations.size();
    if (count == 0)
        return AnimationClip{nullptr, 0};
    AnimationClip chosen = animation(state.animations[count - 1]);
    if (count > 1) {
        const AnimationClip clip =
            animation(state.animations[pick_random_animation(state.random_weights, count, draw_random(seed_))]);
        if (clip.block)
            chosen = clip;
    }
    const f32 first = animation_length(animation(state.animations[0]));
    if (first > 0.0f)
        *ratio = animation_length(chosen) / first;
    return chosen;
}

// The caller sets current_[layer] first. The record is wiped at once, which also cancels a queued
// transition, so anything needed from the old state has to be read before the call.
void AnimationStateMachine::enter_state(u32 layer, f32 blend_time) {
    AnimationLayerPlayback& p = playback_[layer];
    p = AnimationLayerPlayback{};
    const StateMachineState& state = *current_[layer];
    const i32 layer_number = i32(layer);
    // A blend set is used only when it covers every bone of the blender.
    const f32* blend_set = nullptr;
    if (state.blend_set >= 0) {
        const Array<f32>& set = resource_->blend_sets[u32(state.blend_set)];
        if (set.size() >= blender_->bone_count())
            blend_set = set.data();
    }
    if (state.type == StateMachineState::empty_state || state.animations.size() == 0) {
        blender_->fade_out_layer(layer_number, blend_time);
        return;
    }
    if (state.type == StateMachineState::blend_state) {
        const u32 count = state.animations.size() < max_blend_animations ? state.animations.size()
                                                                           : max_blend_animations;
        AnimationClip clips[max_blend_animations];
        f32 weights[max_blend_animations], scales[max_blend_animations];
        p.length = animation_length(animation(state.animations[0]));
        for (u32 j = 0; j < count; ++j) {
            clips[j] = animation(state.animations[j]);
            weights[j] = j < state.weight_expressions.size() ? evaluate(state, state.weight_expressions[j]) : 0.0f;
            // Scales map state time to each clip's own time, so the clips stay in phase. With a
            // first clip of 1.0 and another of 1.5 the scale is 1.5, and state time 0.5 is 0.75 in
            // the other clip, halfway in both.
            scales[j] = p.length > 0.0f ? animation_length(clips[j]) / p.length : 1.0f;
        }
        p.entry = blender_->crossfade_many(count, clips, weights, scales, layer_number, blend_time, state.loop != 0,
                                           state.blend_kind, blend_set);
    } else {
        const AnimationClip clip = pick_animation(state, &p.ratio);
        p.length = animation_length(clip);
        p.entry = blender_->crossfade(clip, layer_number, blend_time, state.loop != 0, state.blend_kind, blend_set);
    }
    // The root mode is a single value on the blender, shared by the layers, so a masked state sets
    // it only when its blend set gives bone 0 the full weight of 1. The last such state entered
    // wins.
    const Array<f32>* stored_set = state.blend_set >= 0 ? &resource_->blend_sets[u32(state.blend_set)] : nullptr;
    if (!stored_set || (stored_set->size() > 0 && (*stored_set)[0] == 1.0f))
        blender_->root_mode = state.root_mode;
    const f32 speed = evaluate(state, state.speed_expression);
    // A negative speed is held at 0, so time does not run backwards.
    p.speed = speed < 0.0f ? 0.0f : speed;
    blender_->set_speed(p.entry, p.speed);
}

// The record is a payload size of 8, the type, the event id and the unit, 16 bytes in all. It is
// copied bytewise because the buffer promises no alignment.
void AnimationStateMachine::emit(u32 event_id, Array<u8>& events) const {
    const AnimationEventRecord record{8, animation_event_type, event_id, unit_};
    const u32 at = events.size();
    events.resize(at + sizeof record);
    std::memcpy(events.data() + at, &record, sizeof record);
}

// The time is kept both here and in the blender, and a jump has to set both or they drift apart.
void AnimationStateMachine::set_state_time(u32 layer, f32 time) {
    playback_[layer].time = time;
    blender_->set_time(playback_[layer].entry, time);
}

void AnimationStateMachine::update(f32 dt, Array<u8>& events) {
    for (u32 layer = 0; layer < current_.size(); ++layer) {
        if (!current_[layer])
            continue;
        const StateMachineState& state = *current_[layer];
        AnimationLayerPlayback& p = playback_[layer];

        if (state.type == StateMachineState::blend_state) {
            f32 weights[max_blend_animations] = {};
            const u32 count = state.weight_expressions.size() < max_blend_animations
                                  ? state.weight_expressions.size()
                                  : max_blend_animations;
            for (u32 j = 0; j < count; ++j) {
                const f32 w = evaluate(state, state.weight_expressions[j]);
                weights[j] = w > 0.0f ? w : 0.0f;
            }
            blender_->set_weights(p.entry, weights);
        }

        // Uses the speed worked out by the previous update or on entry. With dt 0.1, a time scale
        // of 1.25 and speed 2, time grows by 0.1 / 1.25 * 2 = 0.16.
        p.time += dt / blender_->weighted_time_scale(p.entry) * p.speed;
        // Converts to the first animation's time, in which the timed events are given.
        const f32 nt = p.time / p.ratio;

        bool has_pending_event = false;
        u32 pending_event = 0;
        // The scan stops at the first event not yet due, so an earlier time listed after a later
        // one waits for it. It runs before the wrap below resets next_event, which lets events
        // near the end of a loop still fire.
        while (p.next_event < state.timed_events.size() && nt >= state.timed_events[p.next_event].time) {
            const StateMachineTimedEvent& timed = state.timed_events[p.next_event];
            if (timed.kind == 0) {
                emit(timed.event_id, events);
            } else if (timed.kind == 1) {
                // Only one event per update is handled by the machine. The break comes before
                // next_event advances, so the second one is left in place.
                if (has_pending_event)
                    break;
                has_pending_event = true;
                pending_event = timed.event_id;
            }
            ++p.next_event;
        }

        if (p.time > p.length) {
            f32 t = p.time;
            i32 loops = p.loop_count;
            blender_->time_and_loop_count(p.entry, &t, &loops);
            // Passing the length alone is no wrap: only a changed loop count from the blender
            // restarts the events and, with several animations, draws a new one.
            if (loops != p.loop_count) {
                p.time = t;
                p.loop_count = loops;
                p.next_event = 0;
                if (state.type == StateMachineState::animation_state && state.animations.size() > 1) {
                    const AnimationClip clip = pick_animation(state, &p.ratio);
                    blender_->replace_animation(p.entry, clip, true);
                }
            }
        }

        const f32 speed = evaluate(state, state.speed_expression);
        p.speed = speed < 0.0f ? 0.0f : speed;
        blender_->set_speed(p.entry, p.speed);

        // Held back until here because it may enter another state, after which state and p would
        // no longer belong together. It reaches all layers, so a later layer may be updated below
        // in a state it has just entered.
        if (has_pending_event)
            trigger_event(pending_event);

        // The event may have changed the state; the record then starts over.
        AnimationLayerPlayback& q = playback_[layer];
        if (!q.pending)
            continue;
        q.delay -= dt * q.speed;
        // A delay of exactly 0 still waits. From 0.5 with dt 0.25 and speed 1 it goes 0.25, 0,
        // -0.25, and the third update makes the change.
        if (q.delay >= 0.0f)
            continue;
        // These are copied out first because enter_state resets the record they come from.
        const bool left_loop = current_[layer]->loop != 0;
        const u32 sync = q.sync_event;
        const f32 blend_time = q.blend_time;
        current_[layer] = &resource_->layers[layer].states[q.target];
        enter_state(layer, blend_time);
        // Starts the new state at its own event with the same id, so both motions line up. The
        // event time is in clip time, and dividing by the scale gives state time. Without such an
        // event the lookup gives time 0.
        if (sync != 0) {
            f32 scale = 1.0f;
            const void* resource = blender_->heaviest_animation(playback_[layer].entry, &scale);
            if (resource) {
                const AnimationEvent e = animation_next_event_with_id(resource, sync, 0.0f, left_loop);
                set_state_time(layer, e.time / scale);
            }
        }
    }
    // Triggers found by the blender follow the timed events of all layers in the buffer.
    for (u32 id : blender_->triggers())
        emit(id, events);
}

// Finds the event in the heaviest clip even when no sync is asked for, as modes 2 and 3 need it.
// State time is scaled to clip time for the search and back after it: 0.4 at scale 1.5 searches
// from 0.6, and an event at 0.9 comes back as 0.6. With a sync id set, the event found must carry
// that id.
bool AnimationStateMachine::passes_sync(u32 layer, u32 mode, u32 sync_event, AnimationEvent* found) const {
    const AnimationLayerPlayback& p = playback_[layer];
    f32 scale = 1.0f;
    const void* resource = blender_->heaviest_animation(p.entry, &scale);
    *found = AnimationEvent{0.0f, 0};
    if (resource) {
        const bool loop = current_[layer]->loop != 0;
        *found = mode == 2 ? animation_nearest_event(resource, p.time * scale, loop)
                           : animation_next_event(resource, p.time * scale, loop);
        found->time /= scale;
    }
    return sync_event == 0 || (resource && found->id == sync_event);
}

void AnimationStateMachine::trigger_event(u32 event_id) {
    for (u32 layer = 0; layer < current_.size(); ++layer) {
        if (!current_[layer])
            continue;
        const StateMachineState& state = *current_[layer];
        // The first transition that matches both the event and its sync condition wins, so their
        // order in the resource matters.
        for (const StateMachineTransition& t : state.transitions) {
            AnimationEvent found;
            if (t.event_id != event_id || !passes_sync(layer, t.mode, t.sync_event_id, &found))
                continue;
            AnimationLayerPlayback& p = playback_[layer];
            const bool left_loop = state.loop != 0;
            const StateMachineState* target = &resource_->layers[layer].states[t.target_state];
            switch (t.mode) {
            case 0:
                current_[layer] = target;
                enter_state(layer, t.blend_time);
                break;
            case 1:
                p.pending = 1;
                p.target = t.target_state;
                p.blend_time = t.blend_time;
                // Starts the blend so that it ends with the animation: length 2, blend 0.25 and
                // time 1.25 give a delay of 0.5. Too little time left makes it negative, and the
                // change happens at the next countdown.
                p.delay = p.length - t.blend_time - p.time;
                p.sync_event = 0;
                break;
            case 2: {
                // Mode 2 changes at once and starts the new state at its event with the id nearest
                // to the old position.
                const u32 nearest = found.id;
                current_[layer] = target;
                enter_state(layer, t.blend_time);
                f32 scale = 1.0f;
                if (const void* resource = blender_->heaviest_animation(playback_[layer].entry, &scale)) {
                    const AnimationEvent e = animation_next_event_with_id(resource, nearest, 0.0f, left_loop);
                    set_state_time(layer, e.time / scale);
                }
                break;
            }
            case 3: {
                f32 u = found.time;
                // A time before the current one belongs to the next loop: at 1.75 of 2.0, an event
                // at 0.25 becomes 2.25, a delay of 0.5. Without an event the time is 0, so the
                // wait runs to the end.
                if (u < p.time)
                    u += p.length;
                p.pending = 1;
                p.target = t.target_state;
                p.blend_time = t.blend_time;
                p.delay = u - p.time;
                p.sync_event = found.id;
                break;
            }
            case 4: {
                // Keeps the relative position, taken before enter_state clears p: 0.5 of 2.0 is
                // 0.25, which becomes 0.75 in a state of length 3.0.
                const f32 phase = p.length > 0.0f ? p.time / p.length : 0.0f;
                current_[layer] = target;
                enter_state(layer, t.blend_time);
                set_state_time(layer, playback_[layer].length * phase);
                break;
            }
            default:
                break;
            }
            // Leaves the transition loop, as the breaks above only leave the switch. One event
            // thus causes at most one transition per layer.
            break;
        }
    }
}

void deliver_animation_events(const Array<u8>& events, AnimationEventSink& sink) {
    const u8* at = events.data();
    const u8* end = at + events.size();
    while (end - at >= 8) {
        u32 header[2];
        std::memcpy(header, at, sizeof header);
        // A record whose payload runs past the buffer ends the walk. The loop condition leaves at
        // least 8 bytes here, so the subtraction cannot go below zero.
        if (header[0] > static_cast<u64>(end - at) - 8)
            break;
        // Other record types are stepped over by their size. The payload holds the event id before
        // the unit, while the sink takes the unit first.
        if (header[1] == animation_event_type && header[0] >= 8) {
            u32 payload[2];
            std::memcpy(payload, at + 8, sizeof payload);
            sink.animation_event(payload[1], payload[0]);
        }
        at += 8 + header[0];
    }
}

// ---------------------------------------------------------------- machines

AnimationStateMachines::AnimationStateMachines(const AnimationLookup& lookup)
    : allocator_("animation_blenders", default_allocator()),
      lookup_(&lookup),
      machines_(allocator_),
      events_(allocator_) {}

// Machines not yet destroyed are deleted here, so pointers from create end with this object.
AnimationStateMachines::~AnimationStateMachines() {
    for (AnimationStateMachine* machine : machines_)
        allocator_.delete_object(machine);
    machines_.free();
    events_.free();
}

AnimationStateMachine* AnimationStateMachines::create(const StateMachineResource& resource,
                                                      AnimationBlender& blender, u32 unit) {
    auto* machine = allocator_.make_new<AnimationStateMachine>(*lookup_, resource, blender, unit);
    machines_.push_back(machine);
    return machine;
}

// The pointer is only compared until it is found, so one that is not in the list is ignored.
void AnimationStateMachines::destroy(AnimationStateMachine* machine) {
    for (u32 i = 0; i < machines_.size(); ++i)
        if (machines_[i] == machine) {
            allocator_.delete_object(machine);
            machines_.erase(machines_.begin() + i);
            return;
        }
}

// Machines append in list order, and the buffer is not emptied here.
void AnimationStateMachines::update(f32 dt) {
    for (AnimationStateMachine* machine : machines_)
        machine->update(dt, events_);
}

}  // namespace torven
