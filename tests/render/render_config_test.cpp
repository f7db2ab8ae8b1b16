// The render configuration as the render interface loads it: global
// resources with branches and alignments, layer configurations, viewport
// templates and render viewports, and the layer pass builder's recording.

#include <gtest/gtest.h>

#include <cmath>

#include "render/d3d11/render_resource_context.h"
#include "render/render_config.h"
#include "render/render_interface.h"
#include "render/render_world.h"
#include "render/render_world_proxy.h"
#include "render/state_reflection_frame.h"
#include "render/texture_image.h"
#include "render_test_system.h"
#include "support/memory_environment.h"

namespace torven {
namespace {

using test::set;

// Appends to a config array: an index equal to the current size makes the next element, and a list
// that is not yet an array starts at element 0. The returned reference points into the tree. The
// fixture finishes with each entry before adding another to the same list, so it does not depend
// on references surviving growth.
ConfigTree& resource(ConfigTree& list, const char* type, const char* name) {
    ConfigTree& entry = list.element(list.type == ConfigTree::type_array ? list.array.size() : 0);
    set(entry["type"], type);
    // Branch entries pass null, since they only choose between lists and have no name to look up.
    if (name)
        set(entry["name"], name);
    return entry;
}

// Appends as `resource` does. A null `targets` or `sort` leaves the key out altogether, while an
// empty string writes the key with an empty value; the two are different inputs to the parser.
ConfigTree& layer(ConfigTree& list, const char* name, const char* targets, const char* sort) {
    ConfigTree& entry = list.element(list.type == ConfigTree::type_array ? list.array.size() : 0);
    set(entry["name"], name);
    if (targets)
        set(entry["render_targets"], targets);
    if (sort)
        set(entry["sort"], sort);
    return entry;
}

// A configuration exercising every section this test reads.
ConfigTree fixture_config() {
    ConfigTree config(default_allocator());
    ConfigTree& resources = config["global_resources"];
    // Width 100 lies between 6 * 16 = 96 and 7 * 16 = 112, so alignment must round it up to 112.
    ConfigTree& aligned = resource(resources, "render_target", "aligned");
    set(aligned["width"], 100);
    set(aligned["width_align"], 16);
    set(aligned["height_align"], 16);  // default height -1 gives 16
    set(aligned["format"], "R16F");
    // An alignment of 0 has to leave the width at 30. No height is given, so the default of -1
    // stays and reads back as 0xFFFFFFFF in an unsigned field.
    ConfigTree& zero_align = resource(resources, "render_target", "zero_align");
    set(zero_align["width"], 30);
    set(zero_align["width_align"], 0);
    // The setting named here is not defined by the fixture, so the explicit 64 x 32 must survive
    // the failed lookup.
    ConfigTree& sized = resource(resources, "render_target", "sized");
    set(sized["width"], 64);
    set(sized["height"], 32);
    set(sized["size_from_render_setting"], "missing_setting");
    ConfigTree& half = resource(resources, "render_target", "half");
    set(half["depends_on"], "back_buffer");
    set(half["w_scale"], 0.5f);
    resource(resources, "buffer", "odd");
    // Of the three textures below only "nested_fail" may be loaded: "win" takes the outer pass
    // list, and in there "ps3" takes the inner fail list. The other two names must stay absent,
    // which shows that lists not taken are skipped.
    ConfigTree& branch = resource(resources, "static_branch", nullptr);
    set(branch["platform"], "win");
    ConfigTree& inner = resource(branch["pass"], "static_branch", nullptr);
    set(inner["platform"], "ps3");
    ConfigTree& taken = resource(inner["fail"], "texture", "nested_fail");
    set(taken["image_type"], "image_cube");
    set(taken["width"], 8);
    resource(inner["pass"], "texture", "nested_pass");
    resource(branch["fail"], "texture", "outer_fail");

    ConfigTree& main = config["layer_configs"]["main"];
    layer(main, "depth", "", "FRONT_BACK");
    // Index 1 follows "depth" at 0. A layer added before this one must move the index too, or the
    // branch would overwrite it.
    ConfigTree& layer_branch = main.element(1);
    set(layer_branch["type"], "static_branch");
    layer(layer_branch["pass"], "gbuffer", "aligned half", "NOTHING");
    // Ten target names for eight slots: "a" to "h" are kept, "i" and "j" do not fit.
    ConfigTree& limited = layer(layer_branch["pass"], "lighting", "a b c d e f g h i j", "BACK_FRONT");
    set(limited["max_resolve_count"], 2);
    set(limited["depth_stencil_target"], "aligned");
    // No sort key, to exercise the default order.
    layer(main, "transparent", "back_buffer", nullptr);
    layer(config["layer_configs"]["other"], "only", "back_buffer", "BACK_FRONT");

    ConfigTree& view = config["viewports"]["default"];
    set(view["layer_config"], "main");
    set(view["output_rt"], "back_buffer");
    // No format is given, so this target is kept as a resource but does not count among those the
    // device makes.
    ConfigTree& own = resource(view["resources"], "render_target", "scratch");
    set(own["width"], 4);
    ConfigTree& image = resource(view["resources"], "texture", "image");
    set(image["width"], 2);
    // Depends on a target of the same viewport rather than a global one, so that a copied viewport
    // must point its follower at its own "scratch" and not at the template's.
    ConfigTree& follower = resource(view["resources"], "render_target", "follower");
    set(follower["depends_on"], "scratch");
    set(config["viewports"]["empty"]["layer_config"], "other");
    return config;
}

// Each test starts with the fixture configuration freshly loaded. It has to be registered before
// the load can find it by name, and teardown undoes the steps while the renderer still exists.
class RenderConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        system.add_render_config("test/render", fixture_config());
        system.start();
        renderer().load_render_config(Id64(String("test/render")), false);
    }
    void TearDown() override {
        renderer().unload_render_config();
        system.remove_render_config("test/render");
        system.stop();
    }
    RenderInterface& renderer() { return *system.renderer; }
    // Null passes through the casts as null. They are unchecked, so the name must belong to a
    // render target and not, say, to a texture image.
    RenderTarget* target(const char* name) {
        return static_cast<RenderTarget*>(static_cast<Texture*>(renderer().global_resources().find(name_id(name))));
    }

    test::RenderTestSystem system;
};

TEST_F(RenderConfigTest, GlobalResourcesFollowBranchesAndAlignments) {
    const RenderResourceSet& set = renderer().global_resources();
    // "back_buffer" is not in the fixture; the name resolves to the device's placeholder, the same
    // object "half" depends on below.
    EXPECT_EQ(set.find(name_id("back_buffer")), &renderer().device().placeholder());
    for (u32 i = 1; i < set.entries().size(); ++i)
        EXPECT_LE(set.entries()[i - 1].name, set.entries()[i].name) << "sorted by name id";
    struct Case {
        const char* name;
        u32 width, height;
    };
    for (const Case c : {Case{"aligned", 112, 16}, Case{"zero_align", 30, 0xFFFFFFFFu}, Case{"sized", 64, 32}}) {
        RenderTarget* made = target(c.name);
        ASSERT_NE(made, nullptr) << c.name;
        EXPECT_EQ(made->width, c.width) << c.name;
        EXPECT_EQ(made->height, c.height) << c.name;
    }
    // "zero_align" (height -1) and "sized" (no format) are logged as refused
    // and not handed to the device.
    EXPECT_EQ(renderer().device().dependent_target_count(), 2u) << "every target the device makes, per swap chain";
    EXPECT_EQ(target("aligned")->format, texture_format_r16f);
    auto* half = static_cast<DependentRenderTarget*>(target("half"));
    EXPECT_EQ(half->type, render_resource_kind_dependent_render_target);
    EXPECT_EQ(half->depends_on, &renderer().device().placeholder());
    EXPECT_FLOAT_EQ(half->w_scale, 0.5f);

    // Walks the entries because a null from `find` could not tell an entry without a resource from
    // a missing name.
    bool odd = false;
    for (const RenderResourceSet::Entry& entry : set.entries())
        odd = odd || (entry.name == name_id("odd") && entry.resource == nullptr);
    EXPECT_TRUE(odd) << "an unknown type enters its name without a resource";
    auto* cube = static_cast<TextureImage*>(renderer().global_resources().find(name_id("nested_fail")));
    ASSERT_NE(cube, nullptr) << "a branch inside a taken branch is evaluated in turn";
    EXPECT_EQ(cube->faces, 6u);
    EXPECT_EQ(cube->width, 8u);
    EXPECT_EQ(renderer().global_resources().find(name_id("nested_pass")), nullptr);
    EXPECT_EQ(renderer().global_resources().find(name_id("outer_fail")), nullptr);
}

TEST_F(RenderConfigTest, LayerKeysIndexesAndTheTemplateTable) {
    const LayerConfigTable& table = renderer().layer_configs();
    ASSERT_EQ(table.size(), 3u) << "main, other and the debug configuration";
    // A configuration's index equals its position in the table. Names must strictly increase, so
    // duplicates fail here, whereas the resource list above tolerates equal neighbours.
    for (u32 i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table.at(i).index, i);
        if (i > 0) {
            EXPECT_LT(table.at(i - 1).name, table.at(i).name) << "indexes follow the name hashes";
        }
    }
    const LayerConfig* main = table.find(name_id("main"));
    ASSERT_NE(main, nullptr);
    ASSERT_EQ(main->layers.size(), 4u);
    const LayerRecord& gbuffer = main->layers[1];
    // The layer's place, counted from 1, sits from bit 32 + 23 = 55 of the key upwards. "gbuffer"
    // is at index 1, hence 2 << 23.
    EXPECT_EQ(gbuffer.key >> 32, 2u << 23);
    EXPECT_EQ(gbuffer.sort, sort_nothing);
    EXPECT_EQ(gbuffer.render_targets[0], name_id("aligned"));
    EXPECT_EQ(gbuffer.render_targets[1], name_id("half"));
    // Slots beyond the listed names hold 0, and a layer without a resolve limit holds -1.
    EXPECT_EQ(gbuffer.render_targets[2], 0u);
    EXPECT_EQ(gbuffer.max_resolve_count, -1);
    const LayerRecord& lighting = main->layers[2];
    EXPECT_EQ(lighting.render_targets[7], name_id("h")) << "names past the eighth are dropped";
    EXPECT_EQ(lighting.max_resolve_count, 2);
    const LayerRecord& transparent = main->layers[3];
    EXPECT_EQ(transparent.key >> 32, 4u << 23) << "the branch's two layers count";
    EXPECT_EQ(transparent.sort, sort_front_back) << "no sort: front to back";
    const LayerConfig* debug = table.find(name_id("zeltech_debug"));
    ASSERT_NE(debug, nullptr);
    EXPECT_EQ(debug->layers[0].sort, sort_back_front);
    EXPECT_EQ(debug->layers[0].render_targets[0], name_id("back_buffer"));

    // "default" and "empty" from the fixture, plus the debug viewport that the fixture does not
    // define.
    EXPECT_EQ(renderer().viewport_template_count(), 3u);
    const ViewportTemplate* view = renderer().find_viewport_template(name_id("default"));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->layer_config, name_id("main"));
    EXPECT_EQ(view->output_rt, name_id("back_buffer"));
    // The fixture sets no rectangle, so this is the default: the full width as a fraction of 1.
    EXPECT_FLOAT_EQ(view->rect.width, 1.0f);
    EXPECT_NE(renderer().find_viewport_template(name_id("zeltech_debug")), nullptr);
    EXPECT_EQ(renderer().find_viewport_template(name_id("nothing")), nullptr);
}

TEST_F(RenderConfigTest, AReloadKeepsTheBackBufferAndReplacesOwnedEntries) {
    RenderTarget* before = target("aligned");
    // An equal count after the reload shows that old entries were replaced, not joined by a second
    // set.
    const u32 entries = renderer().global_resources().entries().size();
    renderer().load_render_config(Id64(String("test/render")), true);
    EXPECT_EQ(renderer().global_resources().entries().size(), entries);
    EXPECT_EQ(renderer().global_resources().find(name_id("back_buffer")), &renderer().device().placeholder());
    ASSERT_NE(target("aligned"), nullptr);
    EXPECT_EQ(renderer().layer_configs().size(), 3u);
    (void)before;
}

TEST_F(RenderConfigTest, RenderViewportsOwnCopiesOfTheTemplateResources) {
    const ViewportTemplate* view = renderer().find_viewport_template(name_id("default"));
    ASSERT_NE(view, nullptr);
    GameViewport viewport(*view);
    RenderWorld world(default_allocator());
    RenderWorldProxy proxy(default_allocator(), nullptr);
    // Gives the proxy its first frame to record into. Later exchanges hand over an empty frame and
    // get the filled one back.
    proxy.exchange_frame(world.take_frame());
    create_render_viewport(proxy, viewport);
    viewport.set_rect(0, 0, 0.5f, 1);
    RenderResourceContext* context = renderer().device().new_resource_context();
    // The render viewport exists only after `update` has applied the recorded frame, so the handle
    // can be resolved no earlier. The rectangle set above travels in this frame too.
    StateReflectionFrame* filled = proxy.exchange_frame(world.take_frame());
    world.update(*filled, context);
    world.return_frame(filled);
    auto* render = static_cast<RenderViewport*>(world.object(viewport.owner.render_handle));
    ASSERT_NE(render, nullptr);
    // Half the width at full height halves the aspect: 1280 / 720 is about 1.778, so about 0.889
    // is expected.
    EXPECT_FLOAT_EQ(render->aspect(1280.0f / 720.0f), 0.5f * 1280.0f / 720.0f);
    RenderResource* scratch = render->resources.find(name_id("scratch"));
    ASSERT_NE(scratch, nullptr);
    EXPECT_NE(scratch, view->resources.find(name_id("scratch"))) << "an object of its own";
    // Its "scratch" has no format: only "follower" goes to the device.
    EXPECT_EQ(renderer().device().dependent_target_count(), 2u + 1u) << "the viewport's targets were created";
    auto* follower = static_cast<DependentRenderTarget*>(
        static_cast<Texture*>(render->resources.find(name_id("follower"))));
    EXPECT_EQ(follower->depends_on, scratch) << "sized from its own copy";
    auto* image = static_cast<TextureImage*>(render->resources.find(name_id("image")));
    ASSERT_NE(image, nullptr);
    EXPECT_NE(image, view->resources.find(name_id("image")));
    EXPECT_EQ(image->width, 2u);

    // A reload frees the templates; the viewport keeps working.
    renderer().load_render_config(Id64(String("test/render")), true);
    // The reload has freed what `view` points to, so nothing below may read it. Destruction is
    // recorded like creation and takes effect in the next `update`.
    proxy.destroy_object(viewport.owner);
    filled = proxy.exchange_frame(world.take_frame());
    world.update(*filled, context);
    world.return_frame(filled);
    // Takes back the frame the proxy still holds without giving it another, so that the world gets
    // all its frames back.
    world.return_frame(proxy.exchange_frame(nullptr));
    renderer().execute_and_release_resource_context(context);
    EXPECT_EQ(renderer().device().dependent_target_count(), 2u) << "and released with the viewport";
}

TEST_F(RenderConfigTest, LayerPassesAreRecordedPerLayer) {
    const ViewportTemplate* view = renderer().find_viewport_template(name_id("default"));
    GameViewport viewport(*view);
    RenderViewport render(viewport, default_allocator());
    const LayerConfig* main = renderer().layer_configs().find(name_id("main"));
    // Lets earlier render work finish before the test drives the device itself.
    renderer().wait_until_idle();
    RenderDevice& device = renderer().device();
    RenderContext* context = device.acquire_render_context();
    record_layer_passes(*context, device, renderer().global_resources(), main->layers, render);
    device.dispatch(1, &context);
    device.release_render_context(context);
    const auto& dispatched = system.device->dispatched;
    // 1 + 8 + 1 + 1 = 11 messages for each of the four layers, 44 in all. Layers with fewer
    // targets, such as "depth" with none, still record all eight slots.
    ASSERT_EQ(dispatched.size(), 4u * 11u) << "viewport, 8 slots, depth-stencil, budget per layer";
    for (u32 l = 0; l < 4; ++l) {
        // Layer 2, for example, starts at message 22 with key 3 << 23. Its slots are messages 23
        // to 30, then depth-stencil at 31 and the copy count at 32.
        const u32 first = l * 11;
        EXPECT_EQ(dispatched[first].key >> 32, (l + 1) << 23);
        EXPECT_EQ(dispatched[first].kind, render_message_set_viewports);
        for (u32 s = 0; s < 8; ++s)
            EXPECT_EQ(dispatched[first + 1 + s].kind, render_message_set_render_target);
        EXPECT_EQ(dispatched[first + 9].kind, render_message_set_depth_stencil_target);
        EXPECT_EQ(dispatched[first + 10].kind, render_message_set_copy_count);
    }
}

}  // namespace
}  // namespace torven
