#pragma once
// Animation state machines: a unit's animations driven by a "state_machine"
// resource.
//
// Each layer of the resource has one current state, which plays its
// animations on the unit's AnimationBlender in the blender layer of the same
// number, computes its speed and blend weights from the machine's variables
// through expressions, fires its timed events and leaves for another state
// when an event matches one of its transitions. Events the machine emits go
// to the world's event stream as AnimationEventRecords, which the world hands
// to the unit's flow after its animation step.
//
// Threads: main thread only (the world runs the machines before the animation
// player and the blender job).
//
//   AnimationStateMachines machines(lookup);
//   AnimationStateMachine* machine = machines.create(*resource, *blender, unit_handle);
//   machine->trigger_event(id32("jump"));  machines.update(dt);  world reads machines.events()

#include "animation/animation_blender.h"
#include "foundation/containers/murmur_hash.h"
#include "foundation/core/array.h"
#include "foundation/core/types.h"
#include "foundation/memory/trace_allocator.h"
#include "job_tarn/animation_records.h"

namespace torven {

class ResourceManager;
struct StateMachineResource;
struct StateMachineState;

// The record type of animation events in a world's event stream.
constexpr u32 animation_event_type = 0x15b691b2;

// One emitted event: an 8-byte header {payload size, type} and its payload.
// The unit is named by its handle, so a unit destroyed by the flow of an
// earlier event is skipped when the world delivers the later ones.
struct AnimationEventRecord {
    u32 payload_size;  // 8: the bytes after the header
    u32 type;          // animation_event_type
    u32 event_id;
    u32 unit;  // the owning unit's handle
};
static_assert(sizeof(AnimationEventRecord) == 16);

// Receives the animation events of a stream (the world: the unit's flow).
class AnimationEventSink {
public:
    virtual ~AnimationEventSink() = default;
    virtual void animation_event(u32 unit, u32 event_id) = 0;
};

// Hands every animation_event_type record of events to sink in order,
// stepping by payload size + 8; records of other types are passed over and a
// record that overruns the stream ends the walk.
void deliver_animation_events(const Array<u8>& events, AnimationEventSink& sink);

// Where a machine finds the raw "animation" blocks its states name.
class AnimationLookup {
public:
    virtual ~AnimationLookup() = default;
    // {null, 0} when the name is not loaded.
    virtual AnimationClip animation(Id64 name) const = 0;
};

// The "animation" blocks loaded in a resource manager (none without one).
// Reads only; the manager must outlive the lookup.
class ResourceAnimationLookup final : public AnimationLookup {
public:
    explicit ResourceAnimationLookup(const ResourceManager* resources) : resources_(resources) {}
    AnimationClip animation(Id64 name) const override;

private:
    const ResourceManager* resources_;
};

// The animation's length from its header; 0 for a missing block.
f32 animation_length(AnimationClip clip);

// The machines' random numbers: advances seed (seed x 1664525 + 1013904223,
// mod 2^32) and yields seed x 2^-32 rounded to an f32 in [0, 1].
f32 draw_random(u32& seed);

// The animation a draw r picks among animation_count animations from their
// stored thresholds (ascending cumulative weights ending at 1): the first
// whose threshold is >= r; the last animation when none reaches r (a missing
// threshold reaches nothing).
u32 pick_random_animation(const Array<f32>& thresholds, u32 animation_count, f32 r);

// Per-layer playback of the current state.
struct AnimationLayerPlayback {
    u32 entry = 0xFFFFFFFFu;  // blend entry id in the blender; none
    f32 length = no_fade;     // length of the chosen animation
    f32 time = 0.0f;          // state time
    i32 loop_count = 0;
    u32 next_event = 0;  // index of the next timed event
    f32 ratio = 1.0f;    // chosen animation's length / the state's first animation's
    f32 speed = 1.0f;
    f32 delay = 0.0f;  // time left before the pending transition
    u32 target = 0;
    f32 blend_time = 0.0f;
    u32 sync_event = 0;
    u8 pending = 0;
};

class AnimationStateMachine {
public:
    // Draws the seed and enters every layer's default state.
    AnimationStateMachine(const AnimationLookup& lookup, const StateMachineResource& resource,
                          AnimationBlender& blender, u32 unit);
    AnimationStateMachine(const AnimationStateMachine&) = delete;
    AnimationStateMachine& operator=(const AnimationStateMachine&) = delete;

    // -1 when no variable has the name.
    i32 find_variable(u32 name_id) const;
    void trigger_event(u32 event_id);
    // Advances every layer; emitted events are appended to events.
    void update(f32 dt, Array<u8>& events);
    AnimationClip animation(Id64 name) const { return lookup_->animation(name); }
    // The "state_machine" resource it runs, which must stay loaded while it
    // lives.
    const StateMachineResource* resource() const { return resource_; }

    Array<f32>& variables() { return variables_; }
    const StateMachineState* current_state(u32 layer) const { return current_[layer]; }
    const AnimationLayerPlayback& playback(u32 layer) const { return playback_[layer]; }
    u32 seed() const { return seed_; }

private:
    AnimationClip pick_animation(const StateMachineState& state, f32* ratio);
    void enter_state(u32 layer, f32 blend_time);
    f32 evaluate(const StateMachineState& state, u32 offset);
    void emit(u32 event_id, Array<u8>& events) const;
    bool passes_sync(u32 layer, u32 mode, u32 sync_event, AnimationEvent* found) const;
    void set_state_time(u32 layer, f32 time);

    u32 unit_;
    const AnimationLookup* lookup_;
    const StateMachineResource* resource_;
    AnimationBlender* blender_;
    TraceAllocator allocator_;
    Array<const StateMachineState*> current_;
    Array<f32> variables_;
    Array<f32> stack_;
    u32 seed_;
    Array<AnimationLayerPlayback> playback_;
};

class AnimationStateMachines {
public:
    explicit AnimationStateMachines(const AnimationLookup& lookup);
    ~AnimationStateMachines();
    AnimationStateMachines(const AnimationStateMachines&) = delete;
    AnimationStateMachines& operator=(const AnimationStateMachines&) = delete;

    AnimationStateMachine* create(const StateMachineResource& resource, AnimationBlender& blender, u32 unit);
    void destroy(AnimationStateMachine* machine);
    // Every machine in creation order.
    void update(f32 dt);
    // The emitted AnimationEventRecords; the world empties it after reading.
    Array<u8>& events() { return events_; }

private:
    TraceAllocator allocator_;
    const AnimationLookup* lookup_;
    Array<AnimationStateMachine*> machines_;
    Array<u8> events_;
};

// Restarts the process-wide seed generator, so the next machine made gets the
// first seed again. For tests.
void reset_state_machine_seeds_for_tests();

}  // namespace torven
