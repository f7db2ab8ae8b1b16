// The render configuration's shader library groups: registered when it loads,
// their passes rebound when it reloads, unregistered when it unloads.
#include <gtest/gtest.h>

#include "render/render_config.h"
#include "render/shader_library_loader.h"
#include "render_test_system.h"
#include "shader_test_fixture.h"
#include "support/memory_environment.h"

namespace torven::test {
namespace {

// Appends one entry to `list` and fills in its three fields. While the node is not an array yet,
// index 0 is used; afterwards the current size is the index, so entries keep the order of the
// calls.
ConfigTree& layer(ConfigTree& list, const char* name, const char* sort) {
    ConfigTree& entry = list.element(list.type == ConfigTree::type_array ? list.array.size() : 0);
    set(entry["name"], name);
    set(entry["render_targets"], "back_buffer");
    set(entry["sort"], sort);
    return entry;
}

// One configuration "main" with "opaque", after `before` extra layers.
ConfigTree config_with(u32 before) {
    ConfigTree config(default_allocator());
    config["shader_libraries"].element(0).set_string("core/shaders");
    ConfigTree& main = config["layer_configs"]["main"];
    // The extra layers go in ahead of "opaque", whose place in the list decides its key. With
    // `before` at 2 it is the third layer, and its key starts with 3ull << 55.
    for (u32 i = 0; i < before; ++i)
        layer(main, "depth", "NOTHING");
    layer(main, "opaque", "BACK_FRONT");
    return config;
}

class ShaderConfigTest : public ::testing::Test {
protected:
    // The library and the group naming it are added before the configuration is loaded, because
    // loading it brings in the group "core/shaders".
    void SetUp() override {
        content::ShaderLibraryDesc desc;
        // One pass names a layer that the configuration has and one names a layer it lacks, so
        // both outcomes of binding can be seen through pass(0) and pass(1).
        desc.templates = {shader_template("mesh", {}, {}, {"opaque", "nowhere"})};
        desc.selectors = {{"mesh", {{"default", {"mesh"}}}}};
        add_resource(system.manager, "shader_library", "core/base", library_bytes(desc),
                     &load_shader_library_callback);
        add_resource(system.manager, "shader_library_group", "core/shaders",
                     content::write_shader_library_group({"core/base"}), &load_shader_library_group_callback);
        system.add_render_config("test/render", config_with(0));
        system.start();
        system.renderer->load_render_config(Id64(String("test/render")), false);
    }
    // The configuration goes first, and the template must be gone from the manager while its
    // library is still loaded. Only then are the group and the library unloaded.
    void TearDown() override {
        system.renderer->unload_render_config();
        EXPECT_EQ(system.renderer->shader_manager().template_count(), 0u);
        system.remove_render_config("test/render");
        system.manager.unload(resource_type_id("shader_library_group"), Id64(String("core/shaders")), system.manager);
        system.manager.unload(resource_type_id("shader_library"), Id64(String("core/base")), system.manager);
        system.stop();
    }

    // Looks everything up afresh on each call, so after a reload it shows the new binding. The
    // configuration's own index picks the slot within the pass.
    const ShaderPassLayer& pass(u32 index) {
        const LayerConfig* main = system.renderer->layer_configs().find(name_id("main"));
        ShaderResources* mesh = system.renderer->shader_manager().find_template_resources(id("mesh"));
        EXPECT_NE(mesh, nullptr);
        return mesh->passes[index].layers[main->index];
    }

    RenderTestSystem system;
};

TEST_F(ShaderConfigTest, GroupsRegisterWithPassesBoundToTheLayers) {
    ShaderManager& shaders = system.renderer->shader_manager();
    EXPECT_EQ(shaders.template_count(), 1u);
    EXPECT_EQ(shaders.selector_count(), 1u);
    EXPECT_EQ(pass(0).sort_mode, sort_back_front);
    // The layer's number sits from bit 55 up and the pass number in the low bits: first layer,
    // first pass.
    EXPECT_EQ(pass(0).key, (1ull << 55) | 1u);
    EXPECT_EQ(pass(1).sort_mode, sort_nothing);
    EXPECT_EQ(pass(1).key, 0u);
    ShaderContext context(default_allocator());
    EXPECT_TRUE(shaders.find_template(id("mesh"), context));
    context.release();

    // The same group again: one entry, the libraries reloaded in place.
    ShaderLibraryLoader& loader = system.renderer->shader_library_loader();
    // Kept to compare addresses: a reload must update the ShaderResources object where it stands,
    // not replace it.
    ShaderResources* mesh = shaders.find_template_resources(id("mesh"));
    EXPECT_TRUE(loader.load_group("core/shaders", system.renderer->layer_configs()));
    EXPECT_EQ(loader.groups().size(), 1u);
    EXPECT_EQ(shaders.find_template_resources(id("mesh")), mesh);
    // A group that cannot be found must leave the list of groups as it was.
    EXPECT_FALSE(loader.load_group("absent", system.renderer->layer_configs()));
    EXPECT_EQ(loader.groups().size(), 1u);
}

TEST_F(ShaderConfigTest, ReloadRebindsPassesToRenumberedLayers) {
    system.remove_render_config("test/render");
    system.add_render_config("test/render", config_with(2));
    system.renderer->load_render_config(Id64(String("test/render")), true);
    EXPECT_EQ(pass(0).key, (3ull << 55) | 1u) << "opaque is the third layer now";
    // Still one template: the reload did not register it a second time.
    EXPECT_EQ(system.renderer->shader_manager().template_count(), 1u);
}

}  // namespace
}  // namespace torven::test
