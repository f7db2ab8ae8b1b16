// State machines: seeds and picks, timed events, transition modes, wraps,
// and the event records the world delivers to units.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "animation/animation_blender.h"
#include "animation/animation_player.h"
#include "animation/animation_resources.h"
#include "animation/animation_state_machine.h"
#include "content/animation_writer.h"
#include "foundation/core/allocator_registry.h"
#include "foundation/memory/memory.h"
#include "foundation/threads/job_system.h"
#include "foundation/threads/thread_pool.h"
#include "foundation/threads/thread_registry.h"
#include "support/memory_environment.h"
#include "world/scene_graph.h"

namespace torven {
namespace {

using Bytes = std::vector<u8>;
using Events = std::vector<std::pair<u32, u32>>;  // {unit, event id}

// Three still bones; the header's event table holds events.
Bytes clip(f32 length, std::vector<content::AnimationEventSource> events = {}) {
    // The bone count of three matches the root, arm and hand of the fixture, whose blender plays
    // these clips.
    content::AnimationSource source;
    source.length = length;
    source.events = std::move(events);
    source.bones.resize(3);
    // Each bone gets the same value at 0 and at the end, so its pose never changes and only length
    // and events tell the clips apart.
    for (auto& bone : source.bones)
        for (f32 t : {0.0f, length}) {
            bone.positions.push_back({t, {0, 0, 0}});
            bone.rotations.push_back({t, {0, 0, 0, 1}});
        }
    return content::write_animation(source);
}

// Serves clips by the number in their name and answers an unknown name with a null, zero-sized
// clip. The returned pointer refers to the vector stored in the map, so an entry must stay in
// place and unchanged while its clip is in use.
class Clips final : public AnimationLookup {
public:
    AnimationClip animation(Id64 name) const override {
        const auto found = clips.find(name.to_u64());
        return found == clips.end() ? AnimationClip{nullptr, 0}
                                    : AnimationClip{found->second.data(), u32(found->second.size())};
    }
    std::map<u64, Bytes> clips;
};

// Expression code: a constant or a variable, then the end word.
void constant(Array<u8>& code, f32 value) {
    // The top byte of a word is its operation: 2 pushes the constant in the following word, 4 ends
    // the expression. The float's bits are copied in unchanged, giving 12 bytes in all.
    u32 words[3] = {2u << 24, 0, 4u << 24};
    std::memcpy(&words[1], &value, 4);
    // The old size is the offset of the new expression, so code can hold several one after
    // another.
    const u32 at = code.size();
    code.resize(at + sizeof words);
    std::memcpy(code.data() + at, words, sizeof words);
}
void variable(Array<u8>& code, u32 index) {
    // The shift binds before the or, so the index fills the bits below the top byte: index 0 gives
    // 0x03000000. With the end word this takes 8 bytes.
    const u32 words[2] = {3u << 24 | index, 4u << 24};
    const u32 at = code.size();
    code.resize(at + sizeof words);
    std::memcpy(code.data() + at, words, sizeof words);
}

// Keeps the events in the order they are delivered, so comparisons with got check order as well as
// content.
struct Sink final : AnimationEventSink {
    void animation_event(u32 unit, u32 event_id) override { got.push_back({unit, event_id}); }
    Events got;
};

constexpr u32 unit_handle = 0x00030007;

class StateMachineTest : public ::testing::Test {
protected:
    StateMachineTest() {
        // The seed sequence is shared beyond one fixture. Without the reset, the seeds and picks
        // expected below would depend on which tests ran before.
        reset_state_machine_seeds_for_tests();
        for (const char* name : {"root", "arm", "hand"})
            bones.names.push_back(String(name, default_allocator()));
        blender = blenders.create(graph, bones);
        // The transition cases depend on these numbers: clip 1 lasts 2 s with event 7 at 0.5 and
        // event 8 at 1.5, clip 2 lasts 4 s with event 8 at 1.0. Clips 3 and 4 have no events.
        lookup.clips[1] = clip(2.0f, {{0.5f, 7}, {1.5f, 8}});
        lookup.clips[2] = clip(4.0f, {{1.0f, 8}});
        lookup.clips[3] = clip(3.0f);
        lookup.clips[4] = clip(1.0f);
    }

    // A state of layer (made on demand) playing the named animations, each
    // as likely as the others.
    StateMachineState& state(u32 layer, std::vector<u64> animations, bool loop = true, u32 type = 0) {
        while (resource.layers.size() <= layer)
            resource.layers.push_back(StateMachineLayer(default_allocator()));
        StateMachineLayer& l = resource.layers[layer];
        // A layer without states has -1; its first state becomes the default, and later ones leave
        // that choice alone.
        if (l.default_state == -1)
            l.default_state = 0;
        l.states.push_back(StateMachineState(default_allocator()));
        // The reference points into the layer's array. Adding another state or layer can move it,
        // so callers finish with one state before they make the next.
        StateMachineState& s = l.states[l.states.size() - 1];
        s.type = type;
        s.loop = loop;
        for (u64 a : animations) {
            s.animations.push_back(Id64(a));
            // The size after the push is the animation's position counted from 1, so the
            // thresholds are cumulative: two animations give 0.5 and 1.0, and the last is exactly
            // 1.
            s.random_weights.push_back(f32(s.animations.size()) / f32(animations.size()));
        }
        // These 12 bytes come first, so a test that adds weight expressions must note code.size()
        // before each one.
        constant(s.code, 1.0f);  // speed 1 at offset 0
        return s;
    }
    void transition(StateMachineState& s, u32 event, u32 target, u32 mode, f32 blend = 0.0f, u32 sync = 0) {
        // The struct takes the blend time before the mode, while this helper takes the mode first.
        s.transitions.push_back(StateMachineTransition{event, target, blend, mode, sync});
    }
    // Creating a machine enters the default states and makes their random picks at once, so the
    // resource has to be complete before this call.
    AnimationStateMachine* make() { return machines.create(resource, *blender, unit_handle); }
    // current_state gives addresses inside the resource, so tests compare pointers. Adding states
    // afterwards can make such an address stale.
    const StateMachineState* state_at(u32 layer, u32 index) { return &resource.layers[layer].states[index]; }
    Events take_events() {
        Sink sink;
        deliver_animation_events(machines.events(), sink);
        // Delivery leaves the records in the stream; without emptying it, the next call would
        // return the same events again.
        machines.events().resize(0);
        return sink.got;
    }
    // The machines run before the player decodes, so a wrap made by the player in one frame is
    // seen by the state in the next.
    void frame(f32 dt) {
        machines.update(dt);
        player.update();
        blenders.update(dt);
    }

    // Members are built from top to bottom and destroyed in reverse. Each one that takes a
    // reference stands below what it refers to, and this order has to be kept.
    ThreadRegistry registry{default_allocator(), "main"};
    ThreadPool pool{default_allocator(), 2, registry};
    JobSystem jobs{pool};
    AnimationPlayer player{jobs};
    AnimationBlenders blenders{jobs, player};
    SceneGraph graph{0};
    BonesResource bones{default_allocator()};
    AnimationBlender* blender = nullptr;
    Clips lookup;
    StateMachineResource resource{default_allocator()};
    AnimationStateMachines machines{lookup};
};

TEST_F(StateMachineTest, TheFirstMachineSeedsAndPicksByCumulativeWeight) {
    state(0, {1, 3});  // thresholds 0.5, 1.0
    // The draw steps the seed as seed * 1664525 + 1013904223 modulo 2^32 and divides by 2^32. The
    // result, 0.27857, is below the first threshold of 0.5, so animation 0 is picked: clip 1, 2 s
    // long.
    AnimationStateMachine* machine = make();
    // Seed 1013904223; the pick's draw makes it 1196435762, r = 0.27857.
    EXPECT_EQ(machine->seed(), 1196435762u);
    EXPECT_NEAR(1196435762.0 / 4294967296.0, 0.27857, 1e-5);
    EXPECT_FLOAT_EQ(machine->playback(0).length, 2.0f);  // animation 0
    EXPECT_FLOAT_EQ(machine->playback(0).ratio, 1.0f);
    AnimationStateMachine* second = make();  // seed 1196435762, then its own draw
    // The first machine's last seed is the second's starting point. The product overflows u32, and
    // the wrap is part of the sequence.
    EXPECT_EQ(second->seed(), 1196435762u * 1664525u + 1013904223u);
}

// The stored weights are already cumulative: the draw 0.27857 passes 0.2
// and 0.25 and is first reached by the third threshold.
TEST_F(StateMachineTest, ThePickTakesTheFirstStoredThresholdThatReachesTheDraw) {
    // The helper's even thresholds are replaced here. The values tell the two readings apart:
    // summed as separate weights they would give 0.2 and 0.45, and 0.27857 would pick animation 1,
    // the 3 s clip.
    StateMachineState& s = state(0, {1, 3, 4});
    s.random_weights[0] = 0.2f;
    s.random_weights[1] = 0.25f;
    s.random_weights[2] = 1.0f;
    AnimationStateMachine* machine = make();
    EXPECT_FLOAT_EQ(machine->playback(0).length, 1.0f) << "animation 2 (clip 4)";
    // The picked clip lasts 1 s against 2 s for clip 1, the state's first animation.
    EXPECT_FLOAT_EQ(machine->playback(0).ratio, 0.5f);
}

// Thresholds, the animation count, a draw, and the animation it picks.
TEST(RandomAnimationPick, TheFirstThresholdAtOrAboveTheDrawPicks) {
    // Two equal thresholds leave their second animation no range: with 0.25 and 0.25, a draw up to
    // 0.25 takes index 0 and 0.26 goes on to index 2. When no threshold reaches the draw the
    // answer is count - 1, even if fewer thresholds than animations are stored.
    const struct Case {
        std::vector<f32> thresholds;
        u32 count;
        f32 r;
        u32 expected;
    } cases[] = {
        {{0.2f, 0.25f, 1.0f}, 3, 0.27857f, 2},
        {{0.2f, 0.25f, 1.0f}, 3, 0.2f, 0},  // equal reaches
        {{0.2f, 0.25f, 1.0f}, 3, 0.22f, 1},
        {{0.2f, 0.25f, 1.0f}, 3, 0.0f, 0},
        {{0.2f, 0.5f, 1.0f}, 3, 0.3f, 1},
        {{0.2f, 0.5f, 1.0f}, 3, 0.51f, 2},
        {{0.1f, 0.4f, 0.7f, 1.0f}, 4, 0.05f, 0},
        {{0.1f, 0.4f, 0.7f, 1.0f}, 4, 0.4f, 1},
        {{0.1f, 0.4f, 0.7f, 1.0f}, 4, 0.69f, 2},
        {{0.1f, 0.4f, 0.7f, 1.0f}, 4, 0.99f, 3},
        {{0.25f, 0.25f, 0.75f, 1.0f}, 4, 0.26f, 2},  // a zero weight is passed over
        {{0.1f, 0.2f, 0.3f, 0.4f}, 4, 0.9f, 3},      // none reaches: the last
        {{0.1f, 0.2f}, 4, 0.5f, 3},                  // missing thresholds reach nothing
    };
    for (const Case& c : cases) {
        Array<f32> thresholds(default_allocator());
        for (f32 t : c.thresholds)
            thresholds.push_back(t);
        EXPECT_EQ(pick_random_animation(thresholds, c.count, c.r), c.expected) << c.r;
    }
}

// Over many draws from a fixed seed each animation comes up as often as its
// share of the cumulative thresholds says.
TEST(RandomAnimationPick, ManyDrawsFollowTheWeights) {
    Array<f32> thresholds(default_allocator());
    for (f32 t : {0.2f, 0.5f, 1.0f})
        thresholds.push_back(t);
    // At this count the standard deviation of a share of one half is about 0.0011, so the
    // tolerance of 0.005 is more than four times that. The fixed seed makes each run give the same
    // counts.
    constexpr u32 draws = 200000;
    u32 seed = 1013904223u;
    u32 picked[3] = {};
    for (u32 i = 0; i < draws; ++i)
        ++picked[pick_random_animation(thresholds, 3, draw_random(seed))];
    // Each share is a threshold minus the one before: 0.2, 0.5 - 0.2 = 0.3, 1.0 - 0.5 = 0.5.
    const f64 shares[3] = {0.2, 0.3, 0.5};
    for (u32 j = 0; j < 3; ++j)
        EXPECT_NEAR(f64(picked[j]) / draws, shares[j], 0.005) << "animation " << j;
}

// The machines share the blender manager's allocator name.
TEST_F(StateMachineTest, TheMachinesAllocatorIsNamedAnimationBlenders) {
    Array<const char*> names(default_allocator());
    allocator_registry()->names(names);
    u32 blenders_named = 0;
    for (const char* name : names) {
        // A registered name may be null, so it is tested before strcmp reads it; the comparison
        // then adds 0 or 1.
        blenders_named += name && std::strcmp(name, "animation_blenders") == 0;
        EXPECT_FALSE(name && std::strcmp(name, "animation_state_machines") == 0);
    }
    EXPECT_EQ(blenders_named, 2u) << "the blenders' and the machines'";
}

TEST_F(StateMachineTest, TimedEventsOfKindZeroAreEmittedInOrder) {
    StateMachineState& s = state(0, {1});
    // The fields are time, event id and kind.
    s.timed_events.push_back({0.2f, 21, 0});
    s.timed_events.push_back({0.25f, 22, 0});
    make();
    machines.update(0.1f);
    EXPECT_TRUE(take_events().empty());
    // The state time goes from 0.1 to 0.3 in this step and passes both 0.2 and 0.25, so one update
    // has to emit two events in time order.
    machines.update(0.2f);
    EXPECT_EQ(take_events(), (Events{{unit_handle, 21}, {unit_handle, 22}}));
}

TEST_F(StateMachineTest, TwoDueEventsOfKindOneAreTriggeredInTurn) {
    StateMachineState& driver = state(0, {1});
    // Both events fall due within the single 0.4 s update below, but the machine triggers only one
    // per update and keeps the other for the next.
    driver.timed_events.push_back({0.3f, 100, 1});
    driver.timed_events.push_back({0.35f, 101, 1});
    // Layer 1 is a chain: event 100 leads from state 0 to 1, event 101 from state 1 to 2.
    // Triggering both in one update would already show state 2 at the first check, and the wrong
    // order would stop the chain early.
    transition(state(1, {3}), 100, 1, 0);
    transition(state(1, {3}), 101, 2, 0);
    state(1, {3});
    AnimationStateMachine* machine = make();
    machine->update(0.4f, machines.events());
    EXPECT_EQ(machine->current_state(1), state_at(1, 1));
    machine->update(0.1f, machines.events());
    EXPECT_EQ(machine->current_state(1), state_at(1, 2));
    EXPECT_TRUE(take_events().empty());  // kind 1 events stay with the machine
}

TEST_F(StateMachineTest, TransitionModesEnterTheirTargets) {
    struct Case {
        const char* what;
        u32 mode;
        f32 at;  // state time when the event comes
        u32 sync;
        f32 then;          // time that passes afterwards
        bool entered;      // the target is current afterwards
        f32 target_time;   // its state time then (negative: not checked)
    };
    // The times follow from the clips. Mode 2 at 1.4 is nearest to event 8 at 1.5, which clip 2
    // has at 1.0. Mode 3 at 1.05 has event 8 as its next, 0.45 s away, so 0.4 s is too short and
    // 0.5 s is enough; asking for event 7 does not match. Mode 4 at 1.5 of 2 s is at phase 0.75,
    // which is 3.0 of clip 2's 4 s.
    const Case cases[] = {
        {"mode 0 enters at once", 0, 0.5f, 0, 0.0f, true, 0.0f},
        {"mode 1 waits for the fade to end with the animation", 1, 0.5f, 0, 1.1f, false, 0.0f},
        {"mode 1 enters after 1.2 s", 1, 0.5f, 0, 1.3f, true, -1.0f},
        {"mode 2 continues at the nearest event's match", 2, 1.4f, 0, 0.0f, true, 1.0f},
        {"mode 3 waits for the next event", 3, 1.05f, 8, 0.4f, false, 0.0f},
        {"mode 3 enters at the synchronised event", 3, 1.05f, 8, 0.5f, true, 1.0f},
        {"mode 3 with another next event does nothing", 3, 1.05f, 7, 2.0f, false, 0.0f},
        {"mode 4 keeps the phase", 4, 1.5f, 0, 0.0f, true, 3.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Drops the previous case's states, so the helper builds layer 0 again from an empty one.
        // The machine using them was destroyed at the end of that case.
        resource.layers.resize(0);
        transition(state(0, {1}), 50, 1, c.mode, 0.3f, c.sync);
        state(0, {2});
        AnimationStateMachine* machine = make();
        machine->update(c.at, machines.events());
        machine->trigger_event(99);  // no transition names it
        EXPECT_EQ(machine->current_state(0), state_at(0, 0));
        machine->trigger_event(50);
        if (c.mode == 1) {
            // The 2 s clip has 1.5 s left at 0.5; taking off the 0.3 s fade leaves a delay of 1.2
            // s. That is why 1.1 s is too early and 1.3 s is enough in the table.
            EXPECT_NEAR(machine->playback(0).delay, 1.2f, 1e-6f);
        }
        // Steps are at most 0.1 s and the last takes the remainder. The 1e-4 limit keeps a
        // rounding residue from adding one more update, and a case with 0 s gets none.
        for (f32 left = c.then; left > 1e-4f; left -= 0.1f)
            machine->update(std::min(left, 0.1f), machines.events());
        EXPECT_EQ(machine->current_state(0), state_at(0, c.entered ? 1 : 0));
        if (c.entered && c.target_time >= 0.0f) {
            EXPECT_NEAR(machine->playback(0).time, c.target_time, 1e-5f);
        }
        // The machine goes first, while its states still exist; then the blender, shared by the
        // cases, is emptied so that no animation plays on into the next one.
        machines.destroy(machine);
        blender->stop_all();
    }
}

TEST_F(StateMachineTest, AWrapRestartsTimedEventsAndPicksAgain) {
    // Both animations are the same 1 s clip, so the loop's timing is the same whichever is picked,
    // and the changed seed is what shows the second pick.
    StateMachineState& s = state(0, {4, 4});
    s.timed_events.push_back({0.1f, 30, 0});
    AnimationStateMachine* machine = make();
    const u32 seed = machine->seed();
    u32 fired = 0;
    for (int i = 0; i < 8; ++i) {  // 2.4 s of a 1 s loop
        frame(0.3f);
        // Events are taken every frame, so each firing is counted once.
        for (const auto& event : take_events())
            fired += event.second == 30;
    }
    // The player wraps at its decode of 1.2 s (frame 6); the state sees it
    // in frame 7 and fires the event again in frame 8.
    EXPECT_EQ(fired, 2u);
    EXPECT_EQ(machine->playback(0).loop_count, 1);
    EXPECT_NE(machine->seed(), seed);
    // The new pick must not leave the old instance behind in the player.
    EXPECT_EQ(player.instance_count(), 1u);
}

TEST_F(StateMachineTest, BlendWeightsAreTakenRawAtEntryAndClampedByUpdates) {
    StateMachineState& s = state(0, {1, 2}, true, StateMachineState::blend_state);
    // Offsets are noted before each expression is added: speed fills bytes 0 to 11, the variable
    // starts at 12 and the constant at 20.
    s.weight_expressions.push_back(s.code.size());
    variable(s.code, 0);
    s.weight_expressions.push_back(s.code.size());
    constant(s.code, 1.0f);
    // Names and defaults are parallel arrays, so both grow together; a resource whose counts
    // differ is refused by the loader.
    resource.variable_names.push_back(77);
    resource.variable_defaults.push_back(-0.5f);
    AnimationStateMachine* machine = make();
    EXPECT_EQ(machine->find_variable(77), 0);
    EXPECT_EQ(machine->find_variable(78), -1);
    const AnimationBlendEntry& entry = blender->layers()[0].entries[0];
    // Entry uses the default of -0.5 as it stands; the update below evaluates the same expression
    // and raises it to 0.
    EXPECT_FLOAT_EQ(entry.weights[0], -0.5f);
    // Clip 2 lasts 4 s and clip 1 lasts 2 s, so the second animation runs at twice the rate to
    // keep in phase with the first.
    EXPECT_FLOAT_EQ(entry.time_scales[1], 2.0f);
    machine->update(0.1f, machines.events());
    EXPECT_FLOAT_EQ(blender->layers()[0].entries[0].weights[0], 0.0f);
}

TEST_F(StateMachineTest, AStateSetsTheRootModeUnlessItsBlendSetHalvesTheRoot) {
    resource.blend_sets.push_back(Array<f32>(default_allocator()));
    // One weight per bone, the root first: 0.5 for the root and full weight for arm and hand.
    for (f32 w : {0.5f, 1.0f, 1.0f})
        resource.blend_sets[0].push_back(w);
    StateMachineState& first = state(0, {1});
    first.root_mode = root_delta_position;
    // Added before the second state is made, because that can move the first and leave this
    // reference stale.
    transition(first, 60, 1, 0);
    StateMachineState& second = state(0, {1});
    second.root_mode = root_delta_rotation;
    second.blend_set = 0;
    AnimationStateMachine* machine = make();
    EXPECT_EQ(blender->root_mode, u32(root_delta_position));
    machine->trigger_event(60);
    EXPECT_EQ(machine->current_state(0), state_at(0, 1));
    // The second state asks for root_delta_rotation, but its blend set gives the root only 0.5, so
    // the mode set by the first state stays.
    EXPECT_EQ(blender->root_mode, u32(root_delta_position));
    // The entry points at the resource's own weights, so the resource has to outlive the blending.
    EXPECT_EQ(blender->layers()[0].entries[0].blend_set, resource.blend_sets[0].data());
}

TEST_F(StateMachineTest, BlenderTriggersAndMalformedStreamsReachTheSinkSafely) {
    Array<u8> events(default_allocator());
    // A record is its payload size in bytes, its type and then the payload, so the next one starts
    // 8 + size bytes on. For an animation event the payload is the event id followed by the unit,
    // the reverse of the sink's arguments. The last record claims 16 bytes where only 8 remain.
    const u32 records[] = {8, animation_event_type, 5, unit_handle,  // delivered
                           4, 0x1234, 9,                              // another type, passed over
                           8, animation_event_type, 6, 42,            // delivered
                           16, animation_event_type, 7, 1};           // overruns: the walk ends
    events.resize(sizeof records);
    std::memcpy(events.data(), records, sizeof records);
    Sink sink;
    deliver_animation_events(events, sink);
    EXPECT_EQ(sink.got, (Events{{unit_handle, 5}, {42, 6}}));
}

}  // namespace
}  // namespace torven
