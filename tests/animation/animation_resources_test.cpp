// Loading and unloading bones, camera_animation and state_machine
// resources, and the malformed forms each loader refuses.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "animation/animation_resources.h"
#include "content/animation_writer.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/io/shared_buffer.h"
#include "foundation/io/stream_reader.h"
#include "foundation/memory/trace_allocator.h"
#include "support/memory_environment.h"

namespace torven {
namespace {

using Bytes = std::vector<u8>;

// The buffer and reader end with this call, and some callers pass temporary bytes as well, so a
// returned resource must hold its own copies of what it keeps. The caller owns the result and has
// to unload it with the same allocator.
template <typename Resource>
Resource* load(Resource* (*loader)(StreamReader&, Allocator&), const Bytes& bytes, Allocator& allocator) {
    MemoryInputBuffer buffer(bytes.data(), u32(bytes.size()));
    StreamReader reader(SharedBuffer::view(buffer));
    return loader(reader, allocator);
}

// Loads, checks, unloads; the allocator is back to zero afterwards; every
// cut of the bytes is refused without a leak.
template <typename Resource>
void round_trip(Resource* (*loader)(StreamReader&, Allocator&), void (*unloader)(Resource*, Allocator&),
                const Bytes& bytes, const std::function<void(const Resource&)>& check) {
    // A trace allocator of its own per call, so live_blocks counts this resource and nothing from
    // other tests.
    TraceAllocator allocator("animation_resource_test", default_allocator());
    Resource* r = load(loader, bytes, allocator);
    ASSERT_NE(r, nullptr);
    // An ASSERT that fails inside check returns from the lambda only, so the unload and the block
    // count still run.
    check(*r);
    unloader(r, allocator);
    EXPECT_EQ(allocator.live_blocks(), 0u);
    // The step grows with the size: 150 bytes are cut at every length, 1000 bytes at every sixth
    // (1 + 1000 / 200), which keeps the loop to at most 200 loads. The full length is not among
    // the cuts, so each one must be refused.
    for (size_t n = 0; n < bytes.size(); n += 1 + bytes.size() / 200) {
        const Bytes cut(bytes.begin(), bytes.begin() + n);
        EXPECT_EQ(load(loader, cut, allocator), nullptr) << n;
        // A cut can end after some names or arrays were already allocated, so the loader has to
        // give those back before it returns null.
        EXPECT_EQ(allocator.live_blocks(), 0u) << n;
    }
}

TEST(AnimationResources, BonesLoadAndUnload) {
    round_trip<BonesResource>(&load_bones, &unload_bones, content::write_bones({"root", "spine", "head"}),
                              [](const BonesResource& r) {
                                  ASSERT_EQ(r.names.size(), 3u);
                                  EXPECT_STREQ(r.names[2].c_str(), "head");
                              });
    // An empty bone list is valid and must not be confused with a refusal: the result is a real
    // resource with no names, and it needs unloading like the others.
    TraceAllocator allocator("bones_test", default_allocator());
    BonesResource* empty = load(&load_bones, content::write_bones({}), allocator);
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->names.empty());
    unload_bones(empty, allocator);
    EXPECT_EQ(allocator.live_blocks(), 0u);
}

// A valid source that both camera tests start from. It has two names, with two position tracks, no
// rotation tracks and one scalar track, so a kind may have fewer tracks than there are names. One
// id carries an empty text.
content::CameraAnimationSource camera() {
    content::CameraAnimationSource c;
    c.names = {"camera", "target"};
    c.position_tracks = {{{0, 1, 2, 3}, {1, 4, 5, 6}}, {{0, 0, 0, 0}}};
    c.rotation_tracks = {};  // no rotation tracks at all
    c.scalar_tracks = {{{0, 60}, {2, 45}}};
    c.first_ids = {{7, "fov"}};
    c.second_ids = {{8, "near"}, {9, ""}};
    return c;
}

TEST(AnimationResources, CameraAnimationLoadsAndUnloads) {
    round_trip<CameraAnimationResource>(&load_camera_animation, &unload_camera_animation,
                                        content::write_camera_animation(camera()),
                                        [](const CameraAnimationResource& r) {
                                            ASSERT_EQ(r.names.size(), 2u);
                                            ASSERT_EQ(r.position_tracks.size(), 2u);
                                            // Source keys are {time, x, y, z}, so the second key
                                            // {1, 4, 5, 6} gives z = 6.
                                            EXPECT_EQ(r.position_tracks[0][1].z, 6.0f);
                                            EXPECT_TRUE(r.rotation_tracks.empty());
                                            ASSERT_EQ(r.scalar_tracks.size(), 1u);
                                            // Scalar keys are {time, value}: the second key {2,
                                            // 45} gives 45.
                                            EXPECT_EQ(r.scalar_tracks[0][1].value, 45.0f);
                                            ASSERT_EQ(r.second_ids.size(), 2u);
                                            EXPECT_STREQ(r.first_ids[0].text.c_str(), "fov");
                                        });
}

TEST(AnimationResources, StateMachineLoadsAndUnloads) {
    round_trip<StateMachineResource>(
        &load_state_machine, &unload_state_machine, content::write_state_machine(content::sample_state_machine()),
        [](const StateMachineResource& r) {
            ASSERT_EQ(r.layers.size(), 2u);
            ASSERT_EQ(r.layers[0].states.size(), 3u);
            // -1 is the default of a layer without states; the refusal table below shows that 0 is
            // not accepted there.
            EXPECT_EQ(r.layers[1].default_state, -1);
            const StateMachineState& idle = r.layers[0].states[0];
            EXPECT_EQ(idle.animations.size(), 2u);
            // 4 is the highest transition mode that loads; 5 is refused below.
            EXPECT_EQ(idle.transitions[1].mode, 4u);
            EXPECT_EQ(idle.timed_events[1].event_id, 0x56u);
            EXPECT_EQ(idle.root_mode, 1u);
            const StateMachineState& blend = r.layers[0].states[2];
            EXPECT_EQ(blend.code.size(), 40u);
            // Weight expressions are byte offsets into the state's code. The second starts at 16
            // of 40 bytes, and an offset of 40 would already be past the end.
            EXPECT_EQ(blend.weight_expressions[1], 16u);
            EXPECT_EQ(blend.blend_set, 0);
            EXPECT_EQ(r.variable_defaults[1], 1.0f);
            EXPECT_EQ(r.blend_sets[0].size(), 3u);
        });
}

TEST(AnimationResources, StateMachineRefusesBadIndices) {
    using Edit = std::function<void(content::StateMachineSource&)>;
    // Each row breaks one rule in a sample that loads unedited, so a refusal comes from that edit.
    // Several sit right at the limit: layer 0 has states 0 to 2, so index 3 is the first bad one.
    // In the speed row, 0x03000002 holds 3 in its top byte, the variable read, and index 2 below
    // it, one past the sample's variables 0 and 1.
    const struct {
        const char* name;
        Edit edit;
    } rows[] = {
        {"default state past the states", [](auto& m) { m.layers[0].default_state = 3; }},
        {"empty layer with a default", [](auto& m) { m.layers[1].default_state = 0; }},
        {"transition target", [](auto& m) { m.layers[0].states[0].transitions[0].target_state = 3; }},
        {"transition mode", [](auto& m) { m.layers[0].states[0].transitions[0].mode = 5; }},
        {"blend set index", [](auto& m) { m.layers[0].states[2].blend_set = 1; }},
        {"state type", [](auto& m) { m.layers[0].states[1].type = 3; }},
        {"animation state without animations", [](auto& m) { m.layers[0].states[0].animations.clear(); }},
        {"sixteen blended animations",
         [](auto& m) {
             // Both lists grow to 16 together, so their lengths still agree and the row tests the
             // count rather than a missing weight.
             auto& s = m.layers[0].states[2];
             s.animations.assign(16, 0xB1);
             s.weight_expressions.assign(16, 0);
         }},
        {"missing weight expression", [](auto& m) { m.layers[0].states[2].weight_expressions.pop_back(); }},
        {"weight expression offset past code", [](auto& m) { m.layers[0].states[2].weight_expressions[0] = 40; }},
        {"speed expression reads a missing variable", [](auto& m) { m.layers[0].states[0].code[0] = 0x03000002; }},
        {"speed expression without end", [](auto& m) { m.layers[0].states[0].code.pop_back(); }},
        {"defaults differ from variables", [](auto& m) { m.variable_defaults.pop_back(); }},
        {"root mode", [](auto& m) { m.layers[0].states[0].root_mode = 4; }},
    };
    TraceAllocator allocator("state_machine_test", default_allocator());
    for (const auto& row : rows) {
        // A fresh sample for each row; edits left over from an earlier row would cause a refusal
        // by themselves.
        content::StateMachineSource m = content::sample_state_machine();
        row.edit(m);
        EXPECT_EQ(load(&load_state_machine, content::write_state_machine(m), allocator), nullptr) << row.name;
        // The allocator is shared by the rows, so a leak in one would also show in those after it.
        EXPECT_EQ(allocator.live_blocks(), 0u) << row.name;
    }
}

TEST(AnimationResources, CameraAnimationRefusesBadTracks) {
    TraceAllocator allocator("camera_test", default_allocator());
    content::CameraAnimationSource more_tracks = camera();
    // Three scalar tracks against two names: a track must have a name to belong to.
    more_tracks.scalar_tracks.resize(3);
    content::CameraAnimationSource descending = camera();
    // The indices are track, key and time. The first key is at 0, so a second at -1 breaks the
    // ascending order of times.
    descending.position_tracks[0][1][0] = -1.0f;
    for (const auto& c : {more_tracks, descending}) {
        EXPECT_EQ(load(&load_camera_animation, content::write_camera_animation(c), allocator), nullptr);
        EXPECT_EQ(allocator.live_blocks(), 0u);
    }
}

}  // namespace
}  // namespace torven
