/*
 * Registers small written shader libraries with a ShaderManager over a recording device, then
 * checks its tables, the device commands and the log. ShaderFixture::add loads a library and
 * registers its templates and then its selectors, while load alone leaves the manager untouched.
 * Replaced libraries stay alive until the fixture ends, so the tests can still pass an older one
 * for removal. The command counts run over a whole test, so they include what earlier steps
 * recorded.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "render/d3d11/command_messages.h"
#include "render_test_system.h"
#include "shader_test_fixture.h"
#include "support/memory_environment.h"

namespace torven::test {
namespace {

using content::ShaderValueType;

// Both templates use the shared buffer "frame" and have an "object" buffer of their own, listed in
// opposite orders. The argument changes the type of "tint" in "sky" alone, so a second library can
// differ while its template names stay the same.
content::ShaderLibraryDesc two_templates(ShaderValueType extra_type = ShaderValueType::scalar) {
    content::ShaderLibraryDesc desc;
    desc.templates = {
        shader_template("mesh", {buffer("object", false, {variable("world", ShaderValueType::matrix)}),
                                 buffer("frame", true, {variable("time", ShaderValueType::scalar)})}),
        shader_template("sky", {buffer("frame", true, {variable("time", ShaderValueType::scalar)}),
                                buffer("object", false, {variable("tint", extra_type)})}),
    };
    return desc;
}

TEST(ShaderManager, RegistersAndReloadsInPlace) {
    ShaderFixture f;
    ShaderLibrary* first = f.add(two_templates());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(f.shaders.template_count(), 2u);
    ShaderResources* mesh = f.shaders.find_template_resources(id("mesh"));
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->type, render_resource_kind_shader);
    EXPECT_NE(mesh->handle, invalid_render_resource_handle);
    EXPECT_EQ(mesh->handle, mesh->program.handle);
    EXPECT_EQ(f.commands(resource_command_create_shader), 2u);

    ShaderLibrary* second = f.add(two_templates(ShaderValueType::vector3));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(f.shaders.template_count(), 2u);
    // A reload keeps the ShaderResources object and repoints its record, so pointers held by users
    // stay good.
    EXPECT_EQ(f.shaders.find_template_resources(id("mesh")), mesh);
    EXPECT_EQ(mesh->record, &second->templates[0]);
    EXPECT_EQ(mesh->passes, second->templates[0].pass_keys);
    // The reload gives back both old handles and creates two new ones: 2 releases, and 2 + 2 = 4
    // creations in total.
    EXPECT_EQ(f.commands(resource_command_release_shader), 2u);
    EXPECT_EQ(f.commands(resource_command_create_shader), 4u);
    EXPECT_NE(mesh->handle, invalid_render_resource_handle);

    f.shaders.remove_libraries(*second);
    EXPECT_EQ(f.shaders.template_count(), 0u);
    EXPECT_EQ(f.commands(resource_command_release_shader), 4u);
    EXPECT_EQ(f.shaders.shared_buffer_count(), 0u);
}

TEST(ShaderManager, SharedBuffersAreCounted) {
    ShaderFixture f;
    ShaderLibrary* library = f.add(two_templates());
    const SharedConstantBuffer* frame = f.shaders.shared_buffer(id("frame"));
    ASSERT_NE(frame, nullptr);
    // One reference for each template that lists "frame", so "mesh" and "sky" make two.
    EXPECT_EQ(frame->reference_count, 2);
    EXPECT_EQ(frame->binding_value, 0xFFFFFFFF00000001ull);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(frame->data) % 16, 0u);

    // A reload keeps the count: each template gives its buffer back and takes it again.
    f.add(two_templates());
    EXPECT_EQ(f.shaders.shared_buffer(id("frame")), frame);
    EXPECT_EQ(frame->reference_count, 2);

    content::ShaderLibraryDesc only_sky;
    only_sky.templates = {two_templates().templates[1]};
    // This library is loaded but not added. Removal goes by the template names it holds, so it
    // takes out the registered "sky" and the count drops from 2 to 1.
    ShaderLibrary* sky = f.load(library_bytes(only_sky));
    f.shaders.remove_libraries(*sky);
    EXPECT_EQ(frame->reference_count, 1);
    // The older library still names both templates. "sky" is already gone and is passed over;
    // removing "mesh" drops the last reference, after which the entry no longer exists and frame
    // must not be read.
    f.shaders.remove_libraries(*library);
    EXPECT_EQ(f.shaders.shared_buffer(id("frame")), nullptr);
}

TEST(ShaderManager, SelectorsFollowTheRenderCaps) {
    ShaderFixture f;
    // The conditions below are tested against this value: the one asking for DX11_0 fails and the
    // one asking for DX10_0 holds.
    render_caps()[String("feature_level")].set_string("DX10_0");
    content::ShaderLibraryDesc desc;
    desc.templates = {shader_template("fancy", {}), shader_template("simple", {})};
    content::ShaderLibrarySource source;
    std::string why;
    ASSERT_TRUE(content::layout_shader_library(desc, source, &why)) << why;
    const std::vector<std::uint8_t> dx11 = condition_blob("feature_level = \"DX11_0\"");
    const std::vector<std::uint8_t> dx10 = condition_blob("feature_level = \"DX10_0\"");
    // Each selector lists candidates per context, in order of preference, and the first registered
    // template whose condition holds is chosen. An empty condition holds.
    source.selectors = {
        {id("fallback"), {{id("default"), {{id("fancy"), dx11}, {id("simple"), {}}}}}},
        {id("matching"), {{id("shadow"), {{id("fancy"), dx10}, {id("simple"), {}}}}}},
        {id("unknown"), {{id("default"), {{id("nowhere"), {}}}}, {id("shadow"), {{id("fancy"), dx11}}}}},
    };
    ShaderLibrary* library = f.load(content::write_shader_library(source));
    ASSERT_NE(library, nullptr);
    f.shaders.add_libraries(*library);
    f.shaders.add_selectors(library->selectors);

    EXPECT_EQ(f.shaders.context_index(id("default")), 0);
    EXPECT_EQ(f.shaders.context_index(id("shadow")), 1);
    ShaderResources* fancy = f.shaders.find_template_resources(id("fancy"));
    ShaderResources* simple = f.shaders.find_template_resources(id("simple"));
    // "fallback" skips "fancy" because its condition fails. "unknown" ends up empty twice: its
    // default names an unregistered template, and its shadow has one candidate whose condition
    // fails.
    const struct {
        const char* selector;
        u32 index;
        ShaderResources* expected;
    } cases[] = {
        {"fallback", 0, simple}, {"matching", 1, fancy}, {"unknown", 0, nullptr}, {"unknown", 1, nullptr},
    };
    for (const auto& c : cases) {
        const Array<ShaderManager::SelectorPass>* passes = f.shaders.selector(id(c.selector));
        ASSERT_NE(passes, nullptr) << c.selector;
        // The passes are indexed by context, so "matching" has an entry 1 although it names shadow
        // alone.
        ASSERT_GT(passes->size(), c.index) << c.selector;
        EXPECT_EQ((*passes)[c.index].shader, c.expected) << c.selector << " " << c.index;
    }

    ShaderContext context(default_allocator());
    EXPECT_FALSE(f.shaders.find_template(id("absent"), context));
    EXPECT_EQ(context.valid, 0);
    EXPECT_EQ(context.passes.size(), 0u);
    ASSERT_TRUE(f.shaders.find_template(id("matching"), context));
    EXPECT_EQ(context.binding(1).shader, fancy);
    // "matching" lists nothing for the default context, which gives a null binding while the
    // lookup as a whole succeeds.
    EXPECT_EQ(context.binding(0).shader, nullptr);
    context.release();

    // A template removed while another library's selector names it leaves the choice empty.
    f.shaders.remove_libraries(*library);
    // The selector outlives its templates, so its pass has to be cleared when "fancy" goes, or it
    // would point at a removed template.
    EXPECT_EQ((*f.shaders.selector(id("matching")))[1].shader, nullptr);
    f.shaders.remove_selectors(library->selectors);
    EXPECT_EQ(f.shaders.selector_count(), 0u);
}

// A selector that is not registered is logged once, by the name the
// caller gives or as #ID[hex] without one; not while a library is missing
// (its own line stands for its templates); again after libraries change.
TEST(ShaderManager, AMissingTemplateIsLoggedOnceByName) {
    ShaderFixture f;
    ASSERT_NE(f.add(two_templates()), nullptr);
    ShaderContext context(default_allocator());
    LogCapture log("ShaderManager");
    // Six failed lookups over three rounds give two lines, one per selector.
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(f.shaders.find_template(id("absent"), context, "absent"));
        EXPECT_FALSE(f.shaders.find_template(id("nameless"), context));
    }
    char nameless[64];
    std::snprintf(nameless, sizeof nameless, "Can't find shader template: #ID[%x]", id("nameless"));
    EXPECT_EQ(LogCapture::lines(), (std::vector<std::string>{"Can't find shader template: absent", nameless}));

    LogCapture::lines().clear();
    // Adding a library forgets what was logged, so the silence checked next comes from the missing
    // flag and not from the earlier line.
    ASSERT_NE(f.add(two_templates()), nullptr);
    f.shaders.set_libraries_missing(true);
    EXPECT_FALSE(f.shaders.find_template(id("absent"), context, "absent"));
    EXPECT_TRUE(LogCapture::lines().empty());
    f.shaders.set_libraries_missing(false);
    // The lookup made while libraries were missing does not use up the line for this name.
    EXPECT_FALSE(f.shaders.find_template(id("absent"), context, "absent"));
    EXPECT_EQ(LogCapture::lines(), std::vector<std::string>{"Can't find shader template: absent"});
}

}  // namespace
}  // namespace torven::test
