// Mistakes in a render configuration name themselves: each broken variant
// of a working configuration, loaded by the render interface over the
// recording device, gives exactly one log line, which names what is wrong
// by the configuration's own text.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "content/unit_resource_writer.h"
#include "foundation/config/value_blob.h"
#include "render/render_interface.h"
#include "render/shader_library_loader.h"
#include "render_test_system.h"
#include "shader_test_fixture.h"
#include "support/memory_environment.h"
#include "world/unit_resource.h"

namespace torven::test {
namespace {

// A configuration that loads without a line; the cases replace one piece of
// its text.
const std::string working = R"(
shader_libraries = ["core/shaders"]
global_resources = [
	{ type = "render_target" name = "hdr" width = 64 height = 64 format = "R8G8B8A8" }
	{ type = "texture" name = "lut" width = 16 height = 16 format = "R8G8B8A8" }
]
layer_configs = { main = [ { name = "lighting" resource_generator = "gen" render_targets = "hdr" sort = "NOTHING" } ] }
resource_generators = { gen = { modifiers = [
	{ type = "fullscreen_pass" shader = "blit" output = "hdr" }
	{ type = "deferred_shading" output = "hdr" proxy_geometry = "core/proxies"
	  light_types = [ { type = "omni" proxy_mesh = "ball" shader = "light" } ] }
] } }
viewports = { default = { layer_config = "main" output_rt = "back_buffer" } }
)";

class ConfigMistakesTest : public ::testing::Test {
protected:
    void SetUp() override {
        content::ShaderLibraryDesc desc;
        for (const char* name : {"blit", "light", "light:SHADOW_MAPPING"}) {
            desc.templates.push_back(shader_template(name, {}, {}, {"lighting"}));
            desc.selectors.push_back(content::SelectorDesc{name, {{"default", {name}}}});
        }
        add_resource(system.manager, "shader_library", "core/base", library_bytes(desc),
                     &load_shader_library_callback);
        add_resource(system.manager, "shader_library_group", "core/shaders",
                     content::write_shader_library_group({"core/base"}), &load_shader_library_group_callback);
        content::UnitSource proxies = content::minimal_unit_source();
        proxies.geometries.push_back(content::triangle_geometry());
        proxies.meshes.push_back(content::UnitMeshSource{id("ball"), 0, proxies.table_geometry(0), 0, 1});
        add_resource(system.manager, "unit", "core/proxies", content::write_unit_resource(proxies),
                     &load_unit_resource_callback);
        system.start();
    }
    void TearDown() override {
        system.manager.unload(resource_type_id("unit"), Id64(String("core/proxies")), system.manager);
        system.manager.unload(resource_type_id("shader_library_group"), Id64(String("core/shaders")), system.manager);
        system.manager.unload(resource_type_id("shader_library"), Id64(String("core/base")), system.manager);
        system.stop();
    }

    // The lines of every system that loading the configuration text gives.
    std::vector<std::string> lines_of(const std::string& text) {
        const std::vector<std::uint8_t> blob = condition_blob(text);
        ResourceLoadRequest request;
        request.type = resource_type_id("render_config");
        request.name = Id64(String("test/render"));
        request.allocator = &system.manager;
        void* stored = system.manager.allocate(static_cast<u32>(blob.size()), 16);
        std::memcpy(stored, blob.data(), blob.size());
        EXPECT_TRUE(ValueBlob::relocate(stored, static_cast<u32>(blob.size())));
        request.result = stored;
        request.result_size = static_cast<u32>(blob.size());
        system.manager.complete(request);
        std::vector<std::string> lines;
        {
            LogCapture capture(nullptr);
            system.renderer->load_render_config(Id64(String("test/render")), false);
            system.renderer->unload_render_config();
            lines = LogCapture::lines();
        }
        system.remove_render_config("test/render");
        return lines;
    }

    RenderTestSystem system;
};

// working with the first occurrence of `from` replaced by `to`.
std::string variant(const char* from, const char* to) {
    std::string text = working;
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, std::strlen(from), to);
}

TEST_F(ConfigMistakesTest, EachMistakeGivesOneLineThatNamesIt) {
    EXPECT_EQ(lines_of(working), std::vector<std::string>{}) << "the working configuration";
    struct Case {
        const char* from;
        const char* to;
        const char* line;
    };
    const Case cases[] = {
        {"shader = \"blit\"", "shader = \"blitt\"", "[ShaderManager] Can't find shader template: blitt"},
        {"[\"core/shaders\"]", "[\"core/missing\"]",
         "[ShaderLibraryLoader] shader_library_group \"core/missing\" is not loaded"},
        // The per-light modifier's shadowed lights take the ":SHADOW_MAPPING"
        // variant of the light type's shader.
        {"shader = \"light\"", "shader = \"blit\"", "[ShaderManager] Can't find shader template: blit:SHADOW_MAPPING"},
        {"resource_generator = \"gen\"", "resource_generator = \"genn\"",
         "[RenderConfig] layer \"lighting\" of layer configuration \"main\" names the unknown resource generator "
         "\"genn\""},
        {"render_targets = \"hdr\"", "render_targets = \"hdrr\"",
         "[RenderConfig] layer \"lighting\" of layer configuration \"main\" names the unknown render target "
         "\"hdrr\""},
        {"layer_config = \"main\"", "layer_config = \"mian\"",
         "[RenderConfig] viewport \"default\" names the unknown layer configuration \"mian\""},
        {"64 format = \"R8G8B8A8\"", "64 format = \"RGBA8\"",
         "[RenderConfig] render target \"hdr\" has the unknown format \"RGBA8\": it is made R8G8B8A8"},
        {"width = 64 height = 64", "height = 64",
         "[RenderConfig] render target \"hdr\" (-1 x 64, format 0) is refused: a side is 0 or above 16384"},
        {"16 format = \"R8G8B8A8\"", "16",
         "[RenderConfig] texture \"lut\" (16 x 16, format 15) is refused: its format has no storage"},
        {"shader = \"blit\" output = \"hdr\"", "shader = \"blit\" output = \"hdr hdrr\"",
         "[ResourceGenerator] resource generator: a full-screen pass's \"output\" names \"hdrr\", which is not a "
         "resource of the render configuration"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lines_of(variant(c.from, c.to)), std::vector<std::string>{c.line}) << c.from << " -> " << c.to;
}

}  // namespace
}  // namespace torven::test
