// Resource generators over the recording device: the sequence numbers of
// leaf modifiers in a run, branches and loops, full-screen passes (targets,
// clears, inputs, texture coordinates), compute kernels (thread groups),
// mesh renderers, stereo parameters (through a fake vendor library), the
// release of what they created, and the refusal of malformed descriptions.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/config/value_blob.h"
#include "render/d3d11/command_messages.h"
#include "render/d3d11/render_context.h"
#include "render/d3d11/render_resource_context.h"
#include "render/generators/branch_loop.h"
#include "render/generators/compute_kernel.h"
#include "render/generators/fullscreen_pass.h"
#include "render/generators/stereo_params.h"
#include "render/render_config.h"
#include "render/render_settings.h"
#include "render/render_shading_environment.h"
#include "render/render_world.h"
#include "render/render_world_objects.h"
#include "render/resource_generator.h"
#include "render/shading_environment.h"
#include "render/texture_image.h"
#include "render_test_system.h"
#include "render_target_fixture.h"
#include "shader_test_fixture.h"
#include "support/counting_allocator.h"
#include "support/fake_nvapi.h"
#include "support/memory_environment.h"

namespace torven::test {
namespace {

using namespace resource_generator;

// The upper 32 bits of a sort key hold the layer's key, and the sequence number sits
// sequence_shift bits up in that half, hence the shift by the sum. Masking with
// max_modifier_sequence - 1 works as a modulus because the limit is a power of two. It also strips
// the layer bits above, so a number that spilled over would read back wrapped and not too large.
u32 sequence_of(u64 key) { return static_cast<u32>(key >> (32 + sequence_shift)) & (max_modifier_sequence - 1); }

// Shared ground for the tests: one layer named "first" that runs the generator "gen", a few
// targets under fixed names, and one table of built generators. A test calls build() with settings
// text, then run() or a helper that calls it, and compares what the device dispatched or what the
// first context recorded. The viewport, environment and world are optional inputs that a test sets
// before running.
class GeneratorTest : public ::testing::Test {
protected:
    // The shader library comes first because the layer configuration is bound against it and its
    // templates must be registered before build() can find "blit" or "cs". The "blit" template
    // declares sizes for inputs 0 to 2 but an inverse size for input 0 alone, which is why the
    // input test checks an inverse there and nowhere else.
    void SetUp() override {
        content::ShaderLibraryDesc desc;
        desc.templates.push_back(shader_template(
            "blit",
            {buffer("pass", false,
                    {variable("input_texture0_size", content::ShaderValueType::vector2),
                     variable("inv_input_texture0_size", content::ShaderValueType::vector2),
                     variable("input_texture1_size", content::ShaderValueType::vector2),
                     variable("input_texture2_size", content::ShaderValueType::vector2)})},
            {{"input_texture0", 2}, {"input_texture1", 2}, {"input_texture2", 2}}));
        desc.templates.push_back(shader_template("cs", {}));
        desc.selectors.push_back(content::SelectorDesc{"blit", {{"default", {"blit"}}}});
        desc.selectors.push_back(content::SelectorDesc{"cs", {{"default", {"cs"}}}});
        library = f.load(library_bytes(desc));
        ASSERT_NE(library, nullptr);

        // The layer's key is the value 1 in the layer bits with everything below zero, so tests
        // can check that key >> layer_key_shift is still 1 after sequence numbers were added. Its
        // resource_generator must match the name that generator() writes, or nothing would run.
        LayerRecord layer{};
        layer.name = id("first");
        layer.key = u64(1) << layer_key_shift;
        layer.resource_generator = id("gen");
        Array<LayerRecord> layers(default_allocator());
        layers.push_back(layer);
        configs.add(id("main"), layers);
        layers.free();
        config = configs.find(id("main"));
        bind_shader_passes(*library, *config);
        f.shaders.add_libraries(*library);
        f.shaders.add_selectors(library->selectors);

        // A target of 8 by 4 keeps the stereo image small enough to compare texel by texel: two
        // eyes of 8 give rows of 16.
        stereo_target.width = 8;
        stereo_target.height = 4;
        stereo_target.faces = 1;
        // Distinct handles, as if created.
        RenderResource* made[] = {&hdr, &wide, &depth, &cube, &stereo_target};
        // The order of the array fixes the handles: hdr 1000, wide 1001, depth 1002, cube 1003,
        // stereo_target 1004. Input checks compare handles, so two equal ones would hide a
        // mixed-up binding.
        for (u32 i = 0; i < 5; ++i)
            made[i]->handle = 1000 + i;
        resources.add(id("hdr"), &hdr);
        resources.add(id("wide"), &wide);
        resources.add(id("depth"), &depth);
        resources.add(id("cube"), &cube);
        resources.add(id("stereo_params"), &stereo_target);
        resource_context = f.device.new_resource_context();
    }
    // The order matters: release() still records into the resource context, so that context is
    // freed after it. The render contexts of the last run are returned here because run() gives
    // back the previous run's contexts only when it starts again.
    void TearDown() override {
        release();
        f.device.free_resource_context(resource_context);
        for (RenderContext* context : contexts)
            f.device.release_render_context(context);
    }

    // Builds the generators of settings text whose root holds
    // "resource_generators".
    bool build(const std::string& text) {
        // The bytes are kept in a member because the value tree is read in place from them; a
        // local buffer would end with this call. A second build replaces them.
        blob = condition_blob(text);
        // Relocation turns the blob into something that can be read in place, so it has to succeed
        // before root() is used. The empty check comes first and keeps relocate() from being
        // handed a blob with no bytes.
        const bool valid = !blob.empty() && ValueBlob::relocate(blob.data(), static_cast<u32>(blob.size()));
        EXPECT_TRUE(valid) << text;
        if (!valid)
            return false;
        const BuildParameters parameters{&table, &f.shaders, resource_context, nullptr, &f.device, nullptr,
                                         &resources, nullptr, nullptr};
        // A false result means that something was refused, not that nothing was built: the
        // modifiers that were accepted are in the table and can be run.
        return table.build(ValueBlob::root(blob.data()).get("resource_generators"), parameters);
    }
    // release_all only records the release commands; executing the context is what lets the device
    // see and count them. A test may call this itself and TearDown calls it again, so it has to
    // work on a table that is already empty.
    void release() {
        table.release_all(resource_context);
        f.device.execute_resource_contexts(1, &resource_context);
    }
    // Built anew for each run so that it picks up the viewport, environment and world a test has
    // set since the last one. Contexts and overrides are passed by address: the run adds to these
    // members and the tests read the results from them.
    ExecutionRecord record() {
        return ExecutionRecord{&f.device, nullptr, &contexts, &resources, config, nullptr, world,
                               viewport,  environment, &overrides};
    }
    // One render's generator runs, dispatched.
    const std::vector<DispatchRecord>& run() {
        // The contexts of the last run stay alive after it so that messages() can walk their
        // streams. They go back to the device here, before the list is emptied and their pointers
        // are lost.
        for (RenderContext* context : contexts)
            f.device.release_render_context(context);
        contexts.resize(0);
        ExecutionRecord r = record();
        run_resource_generators(*config, table, r);
        // Clearing the log first makes the returned list hold this run alone. The list belongs to
        // the device, so the reference shows the next run's records once run() is called again;
        // copy out what has to survive.
        f.device.dispatched.clear();
        f.device.dispatch(contexts.size(), contexts.data());
        return f.device.dispatched;
    }
    // Performs a whole run on each call, so two calls stand for two frames. The numbers come in
    // the order in which the device dispatched the draws.
    std::vector<u32> draw_sequences() {
        std::vector<u32> out;
        for (const DispatchRecord& record : run())
            if (record.kind == render_message_draw)
                out.push_back(sequence_of(record.key));
        return out;
    }
    // The messages of the first generator context of the last run.
    std::vector<CommandMessage> messages() {
        std::vector<CommandMessage> out;
        CommandMessage message;
        for (CommandWalk walk(contexts[0]->stream); walk.next(message);)
            out.push_back(message);
        return out;
    }
    // Nothing ties T to the kind: the caller must name the message type that belongs to it,
    // because the payload bytes are simply read as a T.
    template <class T>
    std::vector<T> payloads(u32 kind) {
        std::vector<T> out;
        for (const CommandMessage& message : messages())
            if (message.kind == kind)
                out.push_back(read_payload<T>(message.payload));
        return out;
    }
    // Indexes the generator's top-level list. Children of a dynamic branch or a loop are not in
    // it, while those a static branch chose are.
    ModifierBase& modifier(u32 index) { return *table.find(id("gen"))->modifiers[index]; }

    // Declared first and so destroyed last: the members below use its device and shader manager.
    ShaderFixture f;
    ShaderLibrary* library = nullptr;
    LayerConfigTable configs{default_allocator()};
    // Points into configs, which is declared before it and must not be changed while a test runs.
    const LayerConfig* config = nullptr;
    RenderTarget hdr = make_target(1280, 720);
    RenderTarget wide = make_target(800, 600);
    RenderTarget depth = make_target(1280, 720);
    RenderTarget cube = make_target(64, 64, 6);
    TextureImage stereo_target{default_allocator()};
    RenderResourceSet resources{default_allocator()};
    RenderResourceContext* resource_context = nullptr;
    ResourceGeneratorTable table{default_allocator()};
    std::vector<std::uint8_t> blob;
    Array<RenderContext*> contexts{default_allocator()};
    // Loops write their indexed variables here. The fixture does not empty it between runs, and
    // the values of the last iteration stay readable after a run.
    VariableOverrides overrides{default_allocator()};
    // This pointer and the two below are null unless a test needs them. Tests point them at their
    // own locals and set them back to null at the end, since TearDown runs after those locals are
    // gone.
    const RenderViewport* viewport = nullptr;
    RenderShadingEnvironment* environment = nullptr;
    RenderWorld* world = nullptr;
};

// The smallest description that builds and draws once. Copies can be joined without a separator,
// because the list syntax accepts objects placed side by side.
constexpr const char* pass = R"({type = "fullscreen_pass" shader = "blit" output = "hdr"})";

// The name "gen" is the one the layer in SetUp refers to and the one modifier() looks up, so it
// has to change in all three places together.
std::string generator(const std::string& modifiers) {
    return "resource_generators = { gen = { modifiers = [" + modifiers + "] } }";
}

// Three passes give 1, 2 and 3, because 0 is left to the layer's own group. They share a single
// context: one is taken for the generator, not one for each modifier.
TEST_F(GeneratorTest, LeafModifiersTakeConsecutiveSequenceNumbersAfterTheLayersOwnGroup) {
    ASSERT_TRUE(build(generator(std::string(pass) + pass + pass)));
    EXPECT_EQ(draw_sequences(), (std::vector<u32>{1, 2, 3}));
    // Every draw sorts inside the layer, after its group (n = 0).
    for (const DispatchRecord& record : f.device.dispatched)
        EXPECT_EQ(record.key >> layer_key_shift, 1u);
    EXPECT_EQ(contexts.size(), 1u);
}

// The children take 1 and 2, the branch itself uses 3, and the pass after it gets 4. The gap keeps
// what follows a branch sorted behind its children. With no condition given, the pass list is the
// one that runs.
TEST_F(GeneratorTest, ABranchUsesUpTheNumberAfterItsChildren) {
    ASSERT_TRUE(build(generator(std::string("{type = \"dynamic_branch\" pass_modifiers = [") + pass + pass +
                                "] fail_modifiers = []}" + pass)));
    EXPECT_EQ(draw_sequences(), (std::vector<u32>{1, 2, 4}));
}

// The generator is built once and the setting changes between runs, so the choice has to be made
// while running. The two lists differ in length, which makes the number of draws tell which was
// taken: two for the fail list, one for the pass list.
TEST_F(GeneratorTest, ADynamicBranchFollowsTheRenderSettingsFromFrameToFrame) {
    ASSERT_TRUE(build(generator(std::string("{type = \"dynamic_branch\" render_settings = {bloom = true} "
                                            "pass_modifiers = [") +
                                pass + "] fail_modifiers = [" + pass + pass + "]}")));
    render_settings()[String("bloom")].type = ConfigTree::type_bool;
    render_settings()[String("bloom")].bool_value = false;
    EXPECT_EQ(draw_sequences(), (std::vector<u32>{1, 2}));
    render_settings()[String("bloom")].bool_value = true;
    EXPECT_EQ(draw_sequences(), (std::vector<u32>{1}));
}

// "lights_in_view_at_least" takes the pass list only for a frame with at
// least as many lights in view as its render setting says, or with one in
// view that casts shadows (the picture of the other list would lack that
// shadow); a setting that is no number never holds.
TEST_F(GeneratorTest, ADynamicBranchFollowsTheLightsInViewFromFrameToFrame) {
    // A whole number of 2 is in place before the build; the loop over the cases then replaces the
    // whole setting, type included, without building again.
    render_settings()[String("min_lights")].type = ConfigTree::type_int;
    render_settings()[String("min_lights")].int_value = 2;
    ASSERT_TRUE(build(generator(std::string("{type = \"dynamic_branch\" lights_in_view_at_least = \"min_lights\" "
                                            "pass_modifiers = [") +
                                pass + "] fail_modifiers = [" + pass + pass + "]}")));
    RenderWorld lights(default_allocator());
    world = &lights;
    struct Case {
        const char* what;
        u32 plain, shadowed;
        const ConfigTree& setting;
        bool pass;
    };
    // One setting for each kind of value: a whole number, zero, a fraction and a text. The
    // fraction shows that the count is compared without rounding the setting, as 2 lights satisfy
    // 1.5. The text reads "2" and still fails with three lights in view, because its type is what
    // counts.
    ConfigTree two(default_allocator()), none(default_allocator()), fraction(default_allocator()),
        text(default_allocator());
    two.type = ConfigTree::type_int;
    two.int_value = 2;
    none.type = ConfigTree::type_int;
    none.int_value = 0;
    fraction.type = ConfigTree::type_float;
    fraction.float_value = 1.5f;
    text.set_string("2");
    const Case cases[] = {
        {"no light, two wanted", 0, 0, two, false},
        {"one light, two wanted", 1, 0, two, false},
        {"two lights, two wanted", 2, 0, two, true},
        {"three lights, two wanted", 3, 0, two, true},
        {"one light that casts shadows", 0, 1, two, true},
        {"no light, none wanted", 0, 0, none, true},
        {"two lights, 1.5 wanted", 2, 0, fraction, true},
        {"three lights, a text wanted", 3, 0, text, false},
    };
    for (const Case& c : cases) {
        // The lights were made with the world's object allocator and are deleted through it before
        // the lists are emptied; after resize(0) their pointers would be gone. For the first case
        // the list is empty and nothing happens.
        for (RenderObject* object : lights.objects)
            lights.object_allocator().delete_object(object);
        lights.objects.resize(0);
        lights.light_results.resize(0);
        for (u32 i = 0; i < c.plain + c.shadowed; ++i) {
            LightState state;
            // The first c.shadowed lights cast shadows and the rest are plain, so one loop makes
            // both sorts.
            state.flags = i < c.shadowed ? light_flag_casts_shadows : 0;
            CullObject result{};
            result.type_id = render_object_type_light;
            // Taken before the push below, so the size is the very slot the new light will land
            // in. The cull result and the object list must agree on this index for the light's
            // flags to be found.
            result.object_index = lights.objects.size();
            lights.objects.push_back(lights.object_allocator().make_new<RenderLight>(0, 0, state));
            lights.light_results.push_back(result);
        }
        render_settings()[String("min_lights")] = c.setting;
        // The pass list holds one pass and the fail list two, so the expected numbers are 1 alone
        // or 1 and 2.
        const std::vector<u32> expected = c.pass ? std::vector<u32>{1} : std::vector<u32>{1, 2};
        EXPECT_EQ(draw_sequences(), expected) << c.what;
    }
    // The lights of the last case are still there, as the loop deletes a case's lights only when
    // the next one begins. This has to happen while the world and its allocator exist.
    for (RenderObject* object : lights.objects)
        lights.object_allocator().delete_object(object);
    lights.objects.resize(0);
    lights.light_results.resize(0);
    world = nullptr;
}

// A static branch is decided at build time and leaves no modifier of its own. The platform does
// not match here, so the fail list of a pass and a kernel goes straight into the generator's list:
// two entries, where the pass list would have given one.
TEST_F(GeneratorTest, AStaticBranchAddsItsChosenModifiersInItsPlace) {
    ASSERT_TRUE(build(generator(std::string("{type = \"static_branch\" platform = \"ps3\" pass_modifiers = [") +
                                pass + "] fail_modifiers = [" + pass + R"({type = "compute_kernel" shader = "cs"
                                thread_count_x = 1 thread_count_y = 1 thread_count_z = 1}]})")));
    const ResourceGenerator& made = *table.find(id("gen"));
    ASSERT_EQ(made.modifiers.size(), 2u);
    EXPECT_EQ(made.modifiers[0]->type, modifier_fullscreen_pass);
    EXPECT_EQ(made.modifiers[1]->type, modifier_compute_kernel);
}

// A context is taken even when there is nothing to record, which is what lets messages() use
// contexts[0] after a run of any built generator.
TEST_F(GeneratorTest, AnEmptyGeneratorStillTakesItsContext) {
    ASSERT_TRUE(build(generator("")));
    EXPECT_TRUE(run().empty());
    EXPECT_EQ(contexts.size(), 1u);
}

// The loop runs as often as its count variable has elements, here 3. Two passes in 3 iterations
// take 1 to 6, the loop itself uses 7, and the pass after it gets 8.
TEST_F(GeneratorTest, LoopChildrenGetConsecutiveNumbersAndSeeEachElement) {
    ShadingEnvironment game_side(default_allocator());
    RenderShadingEnvironment render_side(default_allocator(), game_side);
    render_side.raw_block.resize(64);
    render_side.descriptors.push_back({6, 3, id("directions"), 16});  // three 3-vectors
    render_side.descriptors.push_back({4, 3, id("count"), 0});
    environment = &render_side;
    ASSERT_TRUE(build(generator(std::string(R"({type = "loop" count_variable = "count"
        indexed_variables = [{source_array = "directions" variable = "direction"}] modifiers = [)") +
                                pass + pass + "]}" + pass)));

    EXPECT_EQ(draw_sequences(), (std::vector<u32>{1, 2, 3, 4, 5, 6, 8}));
    ASSERT_TRUE(overrides.contains(id("direction")));
    // The override left behind is that of the last iteration, element 2: 16 bytes of offset plus 2
    // times 12 bytes gives byte 40 of the block. It points into the environment's block, so it is
    // valid only as long as that block is.
    EXPECT_EQ(overrides.find(id("direction"))->value.value, render_side.raw_block.data() + 16 + 24);
    EXPECT_EQ(overrides.find(id("direction"))->value.size, 12u);
    environment = nullptr;
}

// Covers three sorts of source array: one that steps by element, one of a type that has no element
// size, and one whose data does not fit in the block.
TEST_F(GeneratorTest, LoopOverridesStepByTheElementSize) {
    ShadingEnvironment game_side(default_allocator());
    RenderShadingEnvironment render_side(default_allocator(), game_side);
    render_side.raw_block.resize(64);
    render_side.descriptors.push_back({6, 3, id("directions"), 16});
    render_side.descriptors.push_back({9, 1, id("matrix"), 0});  // not indexable: element 0 each time
    render_side.descriptors.push_back({6, 3, id("outside"), 60});  // past the block from element 0 on
    environment = &render_side;
    // The count comes from the same array the loop steps through, so changing that one descriptor
    // changes both.
    ASSERT_TRUE(build(generator(std::string(R"({type = "loop" count_variable = "directions"
        indexed_variables = [{source_array = "directions" variable = "d"} {source_array = "matrix" variable = "m"}
                             {source_array = "outside" variable = "o"}] modifiers = [)") + pass + "]}")));
    auto& loop = static_cast<LoopModifier&>(modifier(0));
    // The variables that cannot be stepped or read are still accepted at build time; whether an
    // element lies inside the block is decided when the loop runs.
    ASSERT_EQ(loop.indexed_variables.size(), 3u);
    // After a run of e + 1 iterations the overrides point at element e.
    for (u32 e = 0; e < 3; ++e) {
        // Changed without a new build, which shows that the count is read at each run. With e = 2
        // the loop runs 3 times and ends on element 2, at byte 16 + 24 = 40.
        render_side.descriptors[0].element_count = e + 1;
        run();
        EXPECT_EQ(overrides.find(id("d"))->value.value, render_side.raw_block.data() + 16 + 12 * e) << e;
        EXPECT_EQ(overrides.find(id("m"))->value.value, render_side.raw_block.data()) << e;
        EXPECT_EQ(overrides.find(id("m"))->value.size, 0u) << "a type without elements: nothing to read";
        // An element of 12 bytes at offset 60 would end at 72, past the 64 bytes of the block, so
        // no override is set and nothing points outside.
        EXPECT_FALSE(overrides.contains(id("o")));
    }
    environment = nullptr;
}

// Names are separated by spaces and their order gives the slot, so "hdr hdr wide" fills slots 0 to
// 2 and keeps the repeated name.
TEST_F(GeneratorTest, FullscreenPassBindsItsTargetsClearsAndDraws) {
    ASSERT_TRUE(build(generator(R"({type = "fullscreen_pass" shader = "blit" output = "hdr hdr wide"
        depth_stencil_target = "depth" clear_flags = "DEPTH STENCIL BOGUS" input = "wide cube hdr"})")));
    run();
    const auto targets = payloads<SetRenderTargetMessage>(render_message_set_render_target);
    // A message is recorded for each of the 8 slots, the unused ones with null, so that no target
    // of an earlier pass stays bound.
    ASSERT_EQ(targets.size(), 8u);
    EXPECT_EQ(targets[0].target, &hdr);
    EXPECT_EQ(targets[1].target, &hdr);
    EXPECT_EQ(targets[2].target, &wide);
    for (u32 slot = 3; slot < 8; ++slot)
        EXPECT_EQ(targets[slot].target, nullptr);
    const auto depth_targets = payloads<SetDepthStencilTargetMessage>(render_message_set_depth_stencil_target);
    ASSERT_EQ(depth_targets.size(), 1u);
    EXPECT_EQ(depth_targets[0].target, &depth);
    const auto clears = payloads<ClearMessage>(render_message_clear);
    ASSERT_EQ(clears.size(), 1u);
    // The word BOGUS adds no bit and does not make the build fail; the value is what DEPTH and
    // STENCIL give together.
    EXPECT_EQ(clears[0].flags, 6u);

    // Inputs by number, with their sizes.
    const auto& pass_modifier = static_cast<FullscreenPass&>(modifier(0));
    const VariableBlock& block = *pass_modifier.shader_context.binding(0).variables;
    const RenderResource* inputs[3] = {&wide, &cube, &hdr};
    for (u32 i = 0; i < 3; ++i) {
        const std::string name = "input_texture" + std::to_string(i);
        // The slot is a plain byte address inside the variable block, so the handle is copied out
        // of it instead of being read through a cast pointer.
        const u8* slot = block.find_resource(name.c_str());
        ASSERT_NE(slot, nullptr);
        RenderResourceHandle handle;
        std::memcpy(&handle, slot, sizeof handle);
        EXPECT_EQ(handle, inputs[i]->handle) << i;
    }
    const VariableLocation size = block.find_variable(id("input_texture0_size"));
    const VariableLocation inverse = block.find_variable(id("inv_input_texture0_size"));
    // Two pairs of floats, 8 bytes each: the size goes into the first two entries and the inverse
    // into the last two. Input 0 is "wide", hence 800 by 600.
    f32 values[4];
    std::memcpy(values, size.buffer + size.offset, 8);
    std::memcpy(values + 2, inverse.buffer + inverse.offset, 8);
    EXPECT_EQ(values[0], 800.0f);
    EXPECT_EQ(values[1], 600.0f);
    EXPECT_FLOAT_EQ(values[2], 1.0f / 800.0f);
    EXPECT_FLOAT_EQ(values[3], 1.0f / 600.0f);
}

// A material the shading environment does not hold: the pass binds its
// targets and draws nothing, and says so once, by the material's name. (An
// environment with neither values nor materials, one whose resource was not
// loaded, is named where it is made, not by every pass.)
TEST_F(GeneratorTest, FullscreenPassNamesAMaterialTheEnvironmentLacksOnce) {
    ShadingEnvironment game_side(default_allocator());
    RenderShadingEnvironment render_side(default_allocator(), game_side);
    // One value is enough to make the environment count as loaded. Without it the pass would stay
    // silent, and the line expected below would not appear.
    render_side.descriptors.push_back({4, 1, id("exposure"), 0});
    environment = &render_side;
    ASSERT_TRUE(build(generator(R"({type = "fullscreen_pass" material = "no_such_material" output = "hdr"})")));
    // Opened after the build, so the line it captures must come from the runs.
    LogCapture log("ResourceGenerator");
    for (int frame = 0; frame < 2; ++frame) {
        u32 draws = 0, targets = 0;
        // The range expression is evaluated once, so this is one frame for each turn of the outer
        // loop. The 8 target messages show that the pass still binds although it has nothing to
        // draw with.
        for (const DispatchRecord& record : run()) {
            draws += record.kind == render_message_draw;
            targets += record.kind == render_message_set_render_target;
        }
        EXPECT_EQ(draws, 0u);
        EXPECT_EQ(targets, 8u);
    }
    EXPECT_EQ(LogCapture::lines(),
              std::vector<std::string>{"resource generator: a full-screen pass's material \"no_such_material\" is "
                                       "not a material of the shading environment; the pass draws nothing"});
    environment = nullptr;
}

// The counterpart of the test above that clears: leaving out clear_flags records no clear message
// at all, not one with empty flags, and the draw is unaffected.
TEST_F(GeneratorTest, FullscreenPassWithoutClearFlagsRecordsNoClear) {
    ASSERT_TRUE(build(generator(pass)));
    run();
    EXPECT_TRUE(payloads<ClearMessage>(render_message_clear).empty());
    EXPECT_EQ(payloads<DrawMessage>(render_message_draw).size(), 1u);
}

// The viewport covers the right half of the target. On the 800 wide target its edge at 0.5 falls
// on pixel 400 exactly, so snapping to pixels does not shift the expected coordinates.
TEST_F(GeneratorTest, FullscreenPassSnapsItsTextureCoordinatesToTheViewportOnce) {
    ViewportTemplate from(default_allocator(), ViewportRect{0.5f, 0.0f, 0.5f, 1.0f}, id("main"), id("wide"), 0);
    GameViewport game(from);
    RenderViewport render_viewport(game, default_allocator());
    viewport = &render_viewport;
    ASSERT_TRUE(build(generator(R"({type = "fullscreen_pass" shader = "blit" output = "wide"}
                                   {type = "fullscreen_pass" shader = "blit" output = "wide"
                                    respect_src_viewport = false})")));
    // Each call is one frame and counts the vertex buffers updated in it. Both passes run, but the
    // second does not respect the viewport, so the first frame has one upload and not two.
    auto updates = [&] {
        u32 n = 0;
        for (const DispatchRecord& record : run())
            n += record.kind == render_message_update_vertex_buffer;
        return n;
    };
    EXPECT_EQ(updates(), 1u);
    EXPECT_EQ(updates(), 0u) << "an unchanged viewport uploads nothing";
    f32 u = 0, v = 0;
    fullscreen_texcoord(static_cast<FullscreenPass&>(modifier(0)), 1, u, v);
    // The fixed coordinate is scaled by the width and moved by the left edge: vertex 1 has u = 2,
    // which gives 0.5 + 2 * 0.5 = 1.5. Vertices 0 and 2 have u = 0 and land on 0.5.
    EXPECT_FLOAT_EQ(u, 1.5f);
    for (u32 vertex : {0u, 2u}) {
        fullscreen_texcoord(static_cast<FullscreenPass&>(modifier(0)), vertex, u, v);
        EXPECT_FLOAT_EQ(u, 0.5f) << vertex;
    }
    // Not respecting the viewport: the coordinates of the fixed triangle.
    const f32 fixed[3][2] = {{0, 2}, {2, 0}, {0, 0}};
    for (u32 vertex = 0; vertex < 3; ++vertex) {
        fullscreen_texcoord(static_cast<FullscreenPass&>(modifier(1)), vertex, u, v);
        EXPECT_EQ(u, fixed[vertex][0]);
        EXPECT_EQ(v, fixed[vertex][1]);
    }
    viewport = nullptr;
}

// A count is a number or the name of a target, which then supplies its width for x, its height for
// y and its faces for z. The divider rounds up so that the edge is covered: 1280 / 15 is 85.3 and
// gives 86 groups, and the 6 faces of the cube divided by 16 give 1. A list of three divides each
// axis by its own number; without a divider the counts stay as they are.
TEST_F(GeneratorTest, ComputeKernelGroupsFollowNumbersOrTargetSizes) {
    struct Case {
        const char* counts;
        const char* divider;
        u32 groups[3];
    } cases[] = {
        {R"(thread_count_x = "hdr" thread_count_y = "hdr" thread_count_z = "cube")", "thread_count_divider = 16",
         {80, 45, 1}},
        {R"(thread_count_x = "hdr" thread_count_y = 1 thread_count_z = 1)", "thread_count_divider = 15", {86, 1, 1}},
        {R"(thread_count_x = 64 thread_count_y = 64 thread_count_z = 64)", "thread_count_divider = 8", {8, 8, 8}},
        {R"(thread_count_x = "hdr" thread_count_y = "hdr" thread_count_z = 2)", "thread_count_divider = [16 16 1]",
         {80, 45, 2}},
        {R"(thread_count_x = 3 thread_count_y = 5 thread_count_z = "cube")", "", {3, 5, 6}},
    };
    // Each case builds under the same name, so it replaces the generator of the case before, and
    // exactly one draw is expected.
    for (const Case& c : cases) {
        ASSERT_TRUE(build(generator(std::string("{type = \"compute_kernel\" shader = \"cs\" ") + c.counts + " " +
                                    c.divider + "}")))
            << c.counts;
        run();
        const auto draws = payloads<DrawMessage>(render_message_draw);
        ASSERT_EQ(draws.size(), 1u) << c.counts;
        for (u32 axis = 0; axis < 3; ++axis)
            EXPECT_EQ(draws[0].thread_groups[axis], c.groups[axis]) << c.counts << " axis " << axis;
        // Its own group leaves every target slot unbound.
        const auto targets = payloads<SetRenderTargetMessage>(render_message_set_render_target);
        ASSERT_EQ(targets.size(), 8u);
        for (const SetRenderTargetMessage& target : targets)
            EXPECT_EQ(target.target, nullptr);
    }
}

// Each bad description is followed by a good pass. The build must report the failure and still
// keep that pass, so one mistake does not take down the rest of the generator. Among the mistakes
// are nine outputs for eight slots, a divider of 0, a divider list with two of the three axes, a
// fractional count, a loop without a count, and a modifier without a type.
TEST_F(GeneratorTest, MalformedDescriptionsAreRefusedAndTheRestIsBuilt) {
    const char* refused[] = {
        R"({type = "blur_everything"})",
        R"({type = "fullscreen_pass" shader = "blit" output = "nowhere"})",
        R"({type = "fullscreen_pass" shader = "blit" output = "hdr" input = "missing"})",
        R"({type = "fullscreen_pass" shader = "blit" output = "hdr" depth_stencil_target = "missing"})",
        R"({type = "fullscreen_pass" shader = "blit" output = "a b c d e f g h i"})",
        R"({type = "fullscreen_pass" shader = "blit"})",
        R"({type = "compute_kernel" shader = "cs" thread_count_x = "missing" thread_count_y = 1 thread_count_z = 1})",
        R"({type = "compute_kernel" shader = "cs" thread_count_x = 1 thread_count_y = 1 thread_count_z = 1
            thread_count_divider = 0})",
        R"({type = "compute_kernel" shader = "cs" thread_count_x = 1 thread_count_y = 1 thread_count_z = 1
            thread_count_divider = [16 16]})",
        R"({type = "compute_kernel" shader = "cs" thread_count_x = 1.5 thread_count_y = 1 thread_count_z = 1})",
        R"({type = "mesh_renderer" unit_resource = "units/none" mesh = "m" material = "x"})",
        R"({type = "loop" modifiers = []})",
        R"({type = "nv_stereo_params" output = "missing"})",
        R"({modifiers = []})",
    };
    for (const char* description : refused) {
        LogCapture log("ResourceGenerator");
        EXPECT_FALSE(build(generator(std::string(description) + pass))) << description;
        ASSERT_EQ(table.find(id("gen"))->modifiers.size(), 1u) << description;
        EXPECT_EQ(modifier(0).type, modifier_fullscreen_pass) << description;
        ASSERT_FALSE(LogCapture::lines().empty()) << description;
        // A refusal, or a name the resources lack, named by the generator.
        const std::string& line = LogCapture::lines()[0];
        // Two forms are accepted: the general prefix anywhere in the line, or the prefix with the
        // generator's name at its very start, which is what rfind with position 0 tests.
        EXPECT_TRUE(line.find("resource generator: ") != std::string::npos ||
                    line.rfind("resource generator \"gen\": ", 0) == 0)
            << description << ": " << line;
    }
    // A shader that is not registered: the shader manager's one line names it.
    {
        // Listens to the shader manager's channel, because that is where a missing shader is
        // reported. Comparing the whole list also shows that it is said once there.
        LogCapture log("ShaderManager");
        EXPECT_FALSE(build(generator(std::string(R"({type = "fullscreen_pass" shader = "no_such_shader"
            output = "hdr"})") + pass)));
        EXPECT_EQ(table.find(id("gen"))->modifiers.size(), 1u);
        EXPECT_EQ(LogCapture::lines(), std::vector<std::string>{"Can't find shader template: no_such_shader"});
    }
    // A generator without a modifiers list makes the build fail, yet the entry exists and is
    // empty. A lookup by name therefore finds it instead of returning null.
    EXPECT_FALSE(build("resource_generators = { gen = { } }"));
    EXPECT_TRUE(table.find(id("gen"))->modifiers.empty());
}

// Calls the kernel's reader directly instead of going through build(), so that no other allocation
// of the table can use up the one failure that is set.
TEST_F(GeneratorTest, AComputeKernelIsRefusedWhenItsMemoryRunsOut) {
    blob = condition_blob(R"(kernel = {type = "compute_kernel" shader = "cs" thread_count_x = 1 thread_count_y = 1
                                       thread_count_z = 1 thread_count_divider = 1})");
    ASSERT_TRUE(ValueBlob::relocate(blob.data(), static_cast<u32>(blob.size())));
    CountingAllocator memory;
    // A table of its own, over the failing allocator, keeps the fixture's table out of this. It is
    // made before the failure is set, so its own construction cannot trigger it.
    ResourceGeneratorTable failing(memory);
    // The generator's name is passed by hand here, since there is no table.build() to supply it
    // for messages.
    const BuildParameters parameters{&failing, &f.shaders, resource_context, nullptr, &f.device, nullptr,
                                     &resources, "gen", nullptr};
    // The next allocation fails, and that is the one for the kernel. The reader must answer with
    // null and one line in the log, not with a half-made modifier.
    memory.fail_next = 1;
    LogCapture log("ResourceGenerator");
    ConfigReader kernel(ValueBlob::root(blob.data()).get("kernel"), "ResourceGenerator", "a modifier");
    EXPECT_EQ(read_compute_kernel(kernel, parameters), nullptr);
    ASSERT_EQ(LogCapture::lines().size(), 1u);
    EXPECT_NE(LogCapture::lines()[0].find("no memory for a compute kernel"), std::string::npos);
}

TEST_F(GeneratorTest, SequenceNumbersStayBelowThePassBits) {
    // As many leaves as fit, then one more: the last is refused.
    std::string fitting;
    // Starts at 1 because 0 belongs to the layer's group, so the text holds max_modifier_sequence
    // - 1 passes and the last one takes the highest number that fits.
    for (u32 i = 1; i < max_modifier_sequence; ++i)
        fitting += pass;
    ASSERT_TRUE(build(generator(fitting)));
    const std::vector<u32> numbers = draw_sequences();
    ASSERT_EQ(numbers.size(), max_modifier_sequence - 1);
    EXPECT_EQ(numbers.back(), max_modifier_sequence - 1);
    // With the highest number in use, the layer bits must still read 1: one step further would
    // carry out of the sequence bits.
    for (const DispatchRecord& record : f.device.dispatched)
        EXPECT_EQ(record.key >> layer_key_shift, 1u);
    {
        LogCapture log("ResourceGenerator");
        // The count of leaves is known at build time here, so the pass too many is refused then,
        // and those that fit are kept.
        EXPECT_FALSE(build(generator(fitting + pass)));
        EXPECT_EQ(table.find(id("gen"))->modifiers.size(), max_modifier_sequence - 1);
    }

    // A loop's iterations are only known when it runs: leaves past the limit
    // record nothing and the run says so once.
    ShadingEnvironment game_side(default_allocator());
    RenderShadingEnvironment render_side(default_allocator(), game_side);
    // 40 iterations of two passes ask for 80 numbers, more than the limit allows.
    render_side.descriptors.push_back({4, 40, id("count"), 0});
    environment = &render_side;
    ASSERT_TRUE(build(generator(std::string(R"({type = "loop" count_variable = "count" modifiers = [)") + pass +
                                pass + "]}")));
    LogCapture log("ResourceGenerator");
    // The second run below must record just as many draws, so reaching the limit leaves nothing
    // behind that changes the next frame.
    const std::vector<u32> looped = draw_sequences();
    EXPECT_EQ(looped.size(), max_modifier_sequence - 1);
    EXPECT_EQ(draw_sequences().size(), max_modifier_sequence - 1);
    EXPECT_EQ(LogCapture::lines().size(), 1u) << "said once, not every frame";
    environment = nullptr;
}

// The pass and the stereo modifier sit in different lists of one branch, and nothing is run at
// all. The release must therefore reach both lists, whichever the condition would choose.
TEST_F(GeneratorTest, ReleaseRecordsTheReleaseOfWhatThePassesAndStereoCreated) {
    ASSERT_TRUE(build(generator(std::string("{type = \"dynamic_branch\" pass_modifiers = [") + pass +
                                R"(] fail_modifiers = [{type = "nv_stereo_params" output = "stereo_params"}]})")));
    // Building only records the creations; they are counted once the context is executed. The pass
    // makes one vertex buffer and one vertex declaration, the stereo modifier two textures: its
    // stereo image and its zero image.
    f.device.execute_resource_contexts(1, &resource_context);
    auto count = [&](u32 kind) { return f.commands(kind); };
    EXPECT_EQ(count(resource_command_create_vertex_buffer), 1u);
    EXPECT_EQ(count(resource_command_create_vertex_declaration), 1u);
    EXPECT_EQ(count(resource_command_create_texture), 2u);
    release();
    EXPECT_EQ(count(resource_command_release_vertex_buffer), 1u);
    EXPECT_EQ(count(resource_command_release_vertex_declaration), 1u);
    EXPECT_EQ(count(resource_command_release_texture), 2u);
    EXPECT_TRUE(table.entries().empty());
    // Checks that the memory of the modifiers went back as well, including those nested in the
    // branch, and not just their device resources.
    EXPECT_EQ(table.total_allocated(), 0u);
}

// Puts a stereo modifier in front of one pass and stands a fake in for the vendor library. The
// modifier is at index 0, which stereo() relies on for its cast.
class StereoTest : public GeneratorTest {
protected:
    // The base comes first, as build() needs its device, shaders and resources. The fake is one
    // shared object, so it is reset to keep settings and the query count of an earlier test out of
    // this one.
    void SetUp() override {
        GeneratorTest::SetUp();
        fake_stereo() = FakeStereo{};
        f.device.stereo_handle = &fake_stereo();
        ASSERT_TRUE(build(generator(R"({type = "nv_stereo_params" output = "stereo_params"})" + std::string(pass))));
    }
    void TearDown() override {
        f.device.stereo_handle = nullptr;
        GeneratorTest::TearDown();
    }
    struct Logged {
        u32 uploads = 0;
        std::vector<CopyMessage> copies;
        std::vector<u64> copy_keys;
    };
    // One frame, seen from two sides: uploads and sort keys come from the dispatch records, the
    // copies with their boxes from the recorded stream. The run has to come first, because
    // payloads() reads the contexts it leaves behind.
    Logged frame() {
        Logged out;
        for (const DispatchRecord& record : run()) {
            out.uploads += record.kind == render_message_update_texture;
            if (record.kind == render_message_copy)
                out.copy_keys.push_back(record.key);
        }
        out.copies = payloads<CopyMessage>(render_message_copy);
        return out;
    }
    NVStereoParamsModifier& stereo() { return static_cast<NVStereoParamsModifier&>(modifier(0)); }
};

TEST_F(StereoTest, ActiveStereoWritesThePerEyeTexelsAndTheHeaderOnce) {
    fake_stereo().activated = true;
    fake_stereo().eye_separation = 0.06f;
    fake_stereo().separation = 50.0f;
    fake_stereo().convergence = 4.0f;
    const Logged first = frame();
    EXPECT_EQ(first.uploads, 1u);
    ASSERT_EQ(first.copies.size(), 1u);
    EXPECT_EQ(first.copies[0].destination, stereo_target.handle);
    EXPECT_EQ(first.copies[0].source, stereo().stereo_image->handle);
    // The box has the size of the target, 8 by 4, although the source image is twice as wide and
    // one row taller.
    EXPECT_EQ(first.copies[0].box.right, 8u);
    EXPECT_EQ(first.copies[0].box.bottom, 4u);
    EXPECT_EQ(first.copies[0].box.back, 1u);
    // At the very start of the layer, before every numbered modifier.
    ASSERT_EQ(first.copy_keys.size(), 1u);
    EXPECT_EQ(first.copy_keys[0], (u64(1) << layer_key_shift) | u64(early_step_bit) << 32);

    // The separation is a percentage: 50 becomes 0.5, and times 0.06 that gives 0.03. The second
    // component is -4 * 0.03 = -0.12 for the left half, and both signs flip for the right half.
    const f32 s = 0.06f * (50.0f * 0.01f);
    for (u32 y = 0; y < 4; ++y)
        for (u32 x = 0; x < 16; ++x) {
            f32 texel[4];
            // A row has 16 texels of 16 bytes, four floats each. Texels 0 to 7 belong to one eye
            // and 8 to 15 to the other.
            std::memcpy(texel, stereo().stereo_data + (y * 16 + x) * 16, sizeof texel);
            const f32 sign = x < 8 ? 1.0f : -1.0f;
            EXPECT_FLOAT_EQ(texel[0], sign * s) << x << "," << y;
            EXPECT_FLOAT_EQ(texel[1], -sign * 4.0f * s) << x << "," << y;
            EXPECT_EQ(texel[2], 0.0f);
            EXPECT_EQ(texel[3], 0.0f);
        }
    EXPECT_FLOAT_EQ(s, 0.03f);
    u32 header[5];
    // The header follows the four rows of texels, at byte 4 * 16 * 16 = 1024. Its 16 and 5 agree
    // with two eyes of 8 texels and with four rows plus the header's own.
    std::memcpy(header, stereo().stereo_data + 4 * 16 * 16, sizeof header);
    EXPECT_EQ(header[0], 0x4433564Eu);
    EXPECT_EQ(header[1], 16u);
    EXPECT_EQ(header[2], 5u);
    EXPECT_EQ(header[3], 128u);
    EXPECT_EQ(header[4], 0u);

    // Nothing changed since the first frame, so neither an upload nor a copy is recorded.
    const Logged steady = frame();
    EXPECT_EQ(steady.uploads, 0u);
    EXPECT_TRUE(steady.copies.empty());
}

// The first frame with stereo on is needed so that there is something to reset. Switching off
// uploads nothing, because the zeros come from an image of their own, and the frame after that
// copies nothing more.
TEST_F(StereoTest, SwitchingStereoOffCopiesZerosOnce) {
    fake_stereo().activated = true;
    fake_stereo().eye_separation = 0.06f;
    fake_stereo().separation = 50.0f;
    fake_stereo().convergence = 4.0f;
    frame();
    fake_stereo().activated = false;
    const Logged off = frame();
    EXPECT_EQ(off.uploads, 0u);
    ASSERT_EQ(off.copies.size(), 1u);
    EXPECT_EQ(off.copies[0].source, stereo().zero_image->handle);
    EXPECT_TRUE(frame().copies.empty());
    // The pass after it still takes number 2.
    EXPECT_EQ(draw_sequences(), (std::vector<u32>{2}));
}

// The handle is removed after the build, so the check has to be made when the generator runs. The
// fake is set to active to show that its state is not even looked at: the query count stays 0.
TEST_F(StereoTest, WithoutAStereoHandleNothingIsAsked) {
    f.device.stereo_handle = nullptr;
    fake_stereo().activated = true;
    const Logged logged = frame();
    EXPECT_EQ(logged.uploads, 0u);
    EXPECT_TRUE(logged.copies.empty());
    EXPECT_EQ(fake_stereo().queries, 0u);
}

}  // namespace
}  // namespace torven::test
