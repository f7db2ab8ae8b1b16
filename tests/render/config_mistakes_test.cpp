// Mistakes in a render configuration name themselves: each broken variant
// of a working configuration, loaded by the render interface over the
// recording device, gives exactly one log line, which names what is wrong
// by the configuration's own text; a mistake that leaves nothing drawn ends
// start-up (the load fails).

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "content/unit_resource_writer.h"
#include "foundation/config/value_blob.h"
#include "render/generators/fullscreen_pass.h"
#include "render/render_config.h"
#include "render/render_interface.h"
#include "render/resource_generator.h"
#include "render/shader_context.h"
#include "render/shader_library_loader.h"
#include "render/shader_manager.h"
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
	{ type = "render_target" name = "shadows" width = 64 height = 64 format = "SHADOW_MAP" }
]
layer_configs = { main = [
	{ name = "lighting" resource_generator = "gen" render_targets = "hdr" sort = "NOTHING" }
	{ name = "fog" render_targets = "hdr" sort = "BACK_FRONT" }
] }
resource_generators = { gen = { modifiers = [
	{ type = "fullscreen_pass" shader = "blit" output = "hdr" }
	{ type = "deferred_shading" output = "hdr" proxy_geometry = "core/proxies"
	  light_types = [ { type = "omni" proxy_mesh = "ball" shader = "light" } ] }
] } }
viewports = { default = { layer_config = "main" output_rt = "back_buffer" } }
)";

// The templates the working configuration draws with.
void add_base_templates(content::ShaderLibraryDesc& desc) {
    // Each of these three names gets both a template and a selector. The working configuration
    // uses "blit" for its full-screen pass and "light" for its omni light type, while
    // "light:SHADOW_MAPPING" is looked up from the light type's shader name with the suffix added.
    // If it were left out, the working configuration would itself log a missing template, as the
    // table's "blit:SHADOW_MAPPING" row does, and no case could then expect exactly one line.
    for (const char* name : {"blit", "light", "light:SHADOW_MAPPING"}) {
        // The last list names the layers that the template's passes draw in. It has to match a
        // layer name in the configuration text: renaming the layer "lighting" there leaves these
        // templates without a layer, and the load fails.
        desc.templates.push_back(shader_template(name, {}, {}, {"lighting"}));
        // A selector has the single entry "default", which lists the template of the same name, so
        // a lookup by that name has just one template to arrive at.
        desc.selectors.push_back(content::SelectorDesc{name, {{"default", {name}}}});
    }
    // "haze" is here for the layer "fog", which has no resource generator. Without a template that
    // draws in it, "fog" would get the "named by no shader pass" line in the working
    // configuration. It needs no selector, since the configuration text never asks for it by name.
    // The row that removes "fog" relies on this being the one template that draws there.
    desc.templates.push_back(shader_template("haze", {}, {}, {"fog"}));
}

// The fixture puts the shader library, its group and the proxy unit into a resource manager and
// starts the render system over them. After that the tests go through lines_of, which takes one
// configuration text through a whole load and unload and returns what was logged, so a single test
// can try many texts one after another.
class ConfigMistakesTest : public ::testing::Test {
protected:
    // The content goes in before the system starts: first the library, then the group that lists
    // it, then the proxy unit. The names added on the way are those that the expected lines quote
    // as text, such as template "haze", constant buffer "lights" and shader_library "core/base". A
    // test that adds content of its own has to add its names too, as the one with "huge" does.
    void SetUp() override {
        content::ShaderLibraryDesc desc;
        // The base templates come from a shared function because one test replaces "core/base"
        // with a library of its own, and the working configuration must still find everything it
        // draws with there.
        add_base_templates(desc);
        // A template whose buffer takes 19,200 bytes (300 matrices).
        desc.templates.push_back(shader_template(
            "big", {content::ConstantBufferDesc{"lights", false, {{"poses", content::ShaderValueType::matrix, 300}}}},
            {}, {"lighting"}));
        // A composite that samples a target a layer draws.
        desc.templates.push_back(shader_template("composite", {}, {{"gbuf", 3}}, {"lighting"}));
        // "composite" gets a selector because a test puts it into the full-screen pass as its
        // shader. "big" gets none: no configuration here uses it as a shader, and it is present
        // only so that its buffer size is checked when the library is loaded.
        desc.selectors.push_back(content::SelectorDesc{"composite", {{"default", {"composite"}}}});
        // What the content tool lists beside this content.
        for (const char* name : {"test/render", "haze", "fog", "composite", "big", "lights", "core/base"})
            system.names.add(name);
        // The description is turned into bytes and goes through the real load callback, so the
        // tests cover the library's stored form as well as the configuration. The name must stay
        // "core/base": the group below lists it, and the expected lines quote it.
        add_resource(system.manager, "shader_library", "core/base", library_bytes(desc),
                     &load_shader_library_callback);
        // The configuration's shader_libraries names this group, not the library itself. That is
        // why the row with "core/missing" expects a line about a shader_library_group.
        add_resource(system.manager, "shader_library_group", "core/shaders",
                     content::write_shader_library_group({"core/base"}), &load_shader_library_group_callback);
        // The unit that the deferred_shading modifier names as its proxy_geometry. It needs one
        // mesh called "ball", the proxy_mesh of the omni light type; a name the unit lacks, such
        // as "sphre", gives a line and leaves those lights undrawn.
        content::UnitSource proxies = content::minimal_unit_source();
        proxies.geometries.push_back(content::triangle_geometry());
        // The mesh refers to its geometry through table_geometry(0), the triangle pushed just
        // before, so the geometry has to be in the source by now. A triangle is enough, as these
        // tests look at names and log lines and not at pixels.
        proxies.meshes.push_back(content::UnitMeshSource{id("ball"), 0, proxies.table_geometry(0), 0, 1});
        add_resource(system.manager, "unit", "core/proxies", content::write_unit_resource(proxies),
                     &load_unit_resource_callback);
        // The configuration is not part of the start: each lines_of call loads one later. Shader
        // libraries are read at that load, so a test may still exchange "core/base" after SetUp
        // and see its own library used.
        system.start();
    }
    // Unloads run in the reverse order of SetUp, so the group goes before the library it lists,
    // and all of it goes before the system stops. The manager is passed to its own unload as the
    // allocator, the same role it has in lines_of. A test that replaces "core/base" must leave a
    // resource of that name behind for this to unload.
    void TearDown() override {
        system.manager.unload(resource_type_id("unit"), Id64(String("core/proxies")), system.manager);
        system.manager.unload(resource_type_id("shader_library_group"), Id64(String("core/shaders")), system.manager);
        system.manager.unload(resource_type_id("shader_library"), Id64(String("core/base")), system.manager);
        system.stop();
    }

    // The lines of every system that loading the configuration text gives,
    // and whether it loaded.
    // while_loaded runs with the configuration loaded, its lines counted.
    std::vector<std::string> lines_of(const std::string& text, bool* loaded = nullptr,
                                      const std::function<void()>& while_loaded = {}) {
        // The text is conditioned into the binary form that the engine loads. From here to the
        // complete call, the function does by hand what a file load would do: fill in a request,
        // supply its bytes and hand it to the manager. Every variant uses the name "test/render",
        // which is the name the expected lines quote.
        const std::vector<std::uint8_t> blob = condition_blob(text);
        ResourceLoadRequest request;
        request.type = resource_type_id("render_config");
        request.name = Id64(String("test/render"));
        request.allocator = &system.manager;
        // The bytes are copied out of the local vector into memory from the manager, the same
        // allocator that the request names, because the resource must not depend on a vector that
        // this function owns. The block is aligned to 16 bytes.
        void* stored = system.manager.allocate(static_cast<u32>(blob.size()), 16);
        std::memcpy(stored, blob.data(), blob.size());
        // This runs on the copy, at the address where the blob will stay, so it comes after the
        // memcpy and before the request is completed. The EXPECT only records a failure; the load
        // is still tried.
        EXPECT_TRUE(ValueBlob::relocate(stored, static_cast<u32>(blob.size())));
        request.result = stored;
        request.result_size = static_cast<u32>(blob.size());
        // From here on the manager knows the configuration under its name, and load_render_config
        // below can find it. Type, name, allocator, result and size all have to be set before this
        // call.
        system.manager.complete(request);
        // Each load is a first start: no user settings saved by the last.
        system.user_settings->make_object();
        // Declared outside the inner block so that the lines outlive the capture. The block sets
        // what is counted: the load, the callback and the unload are inside it, while adding and
        // removing the resource are outside, so their lines do not reach the expected lists.
        std::vector<std::string> lines;
        {
            LogCapture capture(nullptr);
            const bool made = system.renderer->load_render_config(Id64(String("test/render")), false);
            // Written on every call that passes a pointer, whether the load succeeded or not, so a
            // caller may use one variable for many loads and never sees a stale result from the
            // one before.
            if (loaded)
                *loaded = made;
            // The callback runs even when the load returned false, so it has to check what it
            // looks up before using it. Lines it causes are counted with the load's own, which is
            // how the test of the empty configuration shows that its lookups log nothing. An
            // ASSERT in the callback leaves only the callback; the unload below still happens.
            if (while_loaded)
                while_loaded();
            // Called after a failed load as well, so that nothing of one variant is left in the
            // renderer when the next is loaded. It is inside the capture: an unload that logged
            // something would fail the comparison too.
            system.renderer->unload_render_config();
            // Read while the capture still exists, as the last step in its scope.
            lines = LogCapture::lines();
        }
        // The resource goes only after the renderer has unloaded the configuration made from it.
        // Removing it frees the name "test/render" for the next call, which adds a new blob under
        // the same name.
        system.remove_render_config("test/render");
        return lines;
    }

    // GoogleTest makes a new fixture object for each TEST_F, so a device limit or a settings file
    // set in one test does not reach another. Within one test the system is shared by all loads,
    // which is why lines_of clears up after itself.
    RenderTestSystem system;
};

// One replacement in the configuration text. Both pointers are borrowed, so the strings behind
// them have to live until the variant call that uses them returns. Temporaries written inside the
// call itself last long enough.
struct Edit {
    const char* from;
    const char* to;
};

// working with the first occurrence of each edit's `from` replaced by its
// `to`, in order.
std::string variant(std::initializer_list<Edit> edits) {
    // Starts from a fresh copy each time, so mistakes do not add up from one case to the next.
    std::string text = working;
    // Each edit searches the text as the edits before it left it, inserted text included. Only the
    // first occurrence changes, which decides whom a mistake belongs to: "width = 64 height = 64"
    // stands in both "hdr" and "shadows", and the edit reaches "hdr"; render_targets = "hdr"
    // stands in both layers, and the edit reaches "lighting".
    for (const Edit& edit : edits) {
        const std::size_t at = text.find(edit.from);
        // A fragment that is no longer in the working text fails the test and is printed. Without
        // this check, rewording the working configuration could turn a case into a load of
        // unchanged text.
        EXPECT_NE(at, std::string::npos) << edit.from;
        // The edit is skipped when nothing was found, because std::string::replace throws for a
        // position past the end, which npos is. The remaining edits are still applied, so one run
        // reports every fragment that does not match.
        if (at != std::string::npos)
            text.replace(at, std::strlen(edit.from), edit.to);
    }
    return text;
}
// The form for a single edit, used by the table's loop. With working.c_str() as `from`, the match
// is at 0 and spans the whole text, so `to` becomes the entire configuration. The rows that need
// several edits, or an empty text, are written that way.
std::string variant(const char* from, const char* to) { return variant({Edit{from, to}}); }

TEST_F(ConfigMistakesTest, EachMistakeGivesOneLineThatNamesIt) {
    bool loaded = false;
    // The control for the whole table. Only because the unchanged text loads without a line can
    // the one line of a variant be put down to its edit.
    EXPECT_EQ(lines_of(working, &loaded), std::vector<std::string>{}) << "the working configuration";
    EXPECT_TRUE(loaded);
    // Readable values for the table's last column. They say what load_render_config is expected to
    // return: false for ends_start_up, true for runs_on.
    constexpr bool ends_start_up = true;
    constexpr bool runs_on = false;
    // 256 layers: "lighting", "fog" and 254 that run the generator.
    std::string past_layer_limit = "{ name = \"fog\" render_targets = \"hdr\" sort = \"BACK_FRONT\" }";
    // "lighting" stays in the text before the replaced piece, so it is layer 1, "fog" is layer 2,
    // and "post0" to "post252" are layers 3 to 255. "post253" is the 256th, one past the limit,
    // and is the name the expected line gives. The generator on each of them keeps the "named by
    // no shader pass" line away.
    for (int i = 0; i < 254; ++i)
        past_layer_limit += "\n\t{ name = \"post" + std::to_string(i) + "\" resource_generator = \"gen\" }";
    // 10,000 layers: the 255 kept, then 9,745 that no pass names, each of
    // which would have its own line if it were kept.
    std::string far_past_layer_limit = "{ name = \"fog\" render_targets = \"hdr\" sort = \"BACK_FRONT\" }";
    // One layer fewer than above: "lighting", "fog" and "post0" to "post252" make exactly 255, so
    // the first of the extra layers is the first one dropped, and the line names "extra0".
    for (int i = 0; i < 253; ++i)
        far_past_layer_limit += "\n\t{ name = \"post" + std::to_string(i) + "\" resource_generator = \"gen\" }";
    // These have render targets but no generator, and no template draws in them, like the "decals"
    // layer of the last row. The case therefore shows that a dropped layer is not examined any
    // further: 9,745 dropped layers still give a single line.
    for (int i = 0; i < 9745; ++i)
        far_past_layer_limit += "\n\t{ name = \"extra" + std::to_string(i) + "\" render_targets = \"hdr\" }";
    // Mistakes that take more than one edit: the whole text is replaced.
    const std::string layer_sizes_apart = variant(
        {{"name = \"shadows\" width = 64 height = 64", "name = \"shadows\" width = 32 height = 32"},
         {"{ name = \"fog\" render_targets = \"hdr\"", "{ name = \"fog\" render_targets = \"hdr\" depth_stencil_target = \"shadows\""}});
    // The empty layer configuration is added beside "main" rather than in its place. "main" must
    // stay, or the templates would find no layer to draw in and the load would give other lines.
    // Only the viewport is pointed at "none".
    const std::string viewport_on_no_layers =
        variant({{"layer_configs = { main = [", "layer_configs = { none = [ ]\nmain = ["},
                 {"layer_config = \"main\"", "layer_config = \"none\""}});
    // A configuration that declares settings and reads them in a dynamic
    // branch of its generator.
    const auto with_branch = [](const char* settings, const char* branch) {
        // Puts a render_settings block after the shader libraries and a dynamic_branch modifier
        // after the full-screen pass. The strings built here are temporaries whose c_str()
        // pointers go into the edits; they live until the end of the full expression, so through
        // the variant call, which returns a string of its own. The branch's pass_modifiers is
        // empty, so only its condition can give a line.
        return variant({{"shader_libraries = [\"core/shaders\"]",
                         (std::string("shader_libraries = [\"core/shaders\"]\nrender_settings = { ") + settings + " }")
                             .c_str()},
                        {"{ type = \"fullscreen_pass\" shader = \"blit\" output = \"hdr\" }",
                         (std::string("{ type = \"fullscreen_pass\" shader = \"blit\" output = \"hdr\" }\n\t{ type = "
                                      "\"dynamic_branch\" ") +
                          branch + " pass_modifiers = [] }")
                             .c_str()}});
    };
    // The next four texts pair a setting with a condition that cannot use its value as meant. In
    // the first, the condition needs a number and the setting holds false, so the expected line
    // says that it never holds.
    const std::string lights_by_flag =
        with_branch("per_light_shading = false", "lights_in_view_at_least = \"per_light_shading\"");
    // Here the setting is a number, but below 0. The count of lights in view is at least -3 in
    // every frame, so this condition is always met, the opposite outcome to its neighbours.
    const std::string lights_below_0 =
        with_branch("tiled_shading_min_lights = -3", "lights_in_view_at_least = \"tiled_shading_min_lights\"");
    const std::string lights_by_text =
        with_branch("tiled_shading_min_lights = \"many\"", "lights_in_view_at_least = \"tiled_shading_min_lights\"");
    // This one compares through the branch's own render_settings instead of a light count: the
    // branch asks for false while the setting holds the text "maybe", and values of different
    // kinds never match.
    const std::string maybe_shading =
        with_branch("per_light_shading = \"maybe\"", "render_settings = { per_light_shading = false }");
    // A pass that draws into the back buffer and a 1024 x 1024 target.
    const std::string outputs_sized_apart =
        variant({{"{ type = \"texture\" name = \"lut\"",
                  "{ type = \"render_target\" name = \"small\" width = 1024 height = 1024 format = \"R8G8B8A8\" }\n"
                  "\t{ type = \"texture\" name = \"lut\""},
                 {"shader = \"blit\" output = \"hdr\"", "shader = \"blit\" output = \"back_buffer small\""}});
    // The working text does not have the key at all and loads without a line. Only a list that is
    // present and empty is named, so leaving the key out and leaving it empty are two different
    // things here.
    const std::string texture_channels_empty =
        variant("shader_libraries = [\"core/shaders\"]", "shader_libraries = [\"core/shaders\"]\ntexture_channels = [ ]");
    // One row of the table. The pointers are borrowed: literals, the working text, or the strings
    // built above. Those strings therefore have to be named variables that are complete before the
    // table is made and are not changed while the loop runs.
    struct Case {
        // The first occurrence of this is replaced, so it has to be long enough to hit the
        // intended place. Rows that add a resource use the start of the "lut" declaration as their
        // anchor.
        const char* from;
        // Rows that add something repeat the anchor text at its place in the replacement, so that
        // the resource, pass or layer they hook onto is kept. Dropping it would bring in a second
        // mistake and with it a second line.
        const char* to;
        // The entire line, compared word for word. It shows values as the loader holds them: a
        // target without a width is printed as -1 x 64, and a format as its number. In the row
        // with nine targets, "hdr" and "t1" to "t7" fill the 8 slots, so the name given is "t8",
        // the first one that does not fit.
        const char* line;
        // Whether the load is expected to fail. Similar edits can differ here: shader_libraries
        // given as an empty array logs a line and runs on, while the same key given as a text is
        // ignored with a line and ends start-up.
        bool fatal;
    };
    // Each row must give one line even where the broken name is used in several places, so a new
    // row has to avoid side effects. For shadow slices, "viewport" is x, y, width, height: [0.0,
    // 0.0, 0.5, 0.5] covers 0 to 0.5 on both axes and [0.25, 0.25, 0.5, 0.5] covers 0.25 to 0.75,
    // so they share 0.25 to 0.5. Slices are counted from 1 in the lines. A width of -0.5 is named
    // for itself, before any overlap.
    const Case cases[] = {
        {"shader = \"blit\"", "shader = \"blitt\"", "[ShaderManager] Can't find shader template: blitt", runs_on},
        {"[\"core/shaders\"]", "[\"core/missing\"]",
         "[ShaderLibraryLoader] shader_library_group \"core/missing\" is not loaded", ends_start_up},
        // The per-light modifier's shadowed lights take the ":SHADOW_MAPPING"
        // variant of the light type's shader.
        {"shader = \"light\"", "shader = \"blit\"", "[ShaderManager] Can't find shader template: blit:SHADOW_MAPPING",
         runs_on},
        {"resource_generator = \"gen\"", "resource_generator = \"genn\"",
         "[RenderConfig] layer \"lighting\" of layer configuration \"main\" names the unknown resource generator "
         "\"genn\"",
         runs_on},
        {"render_targets = \"hdr\"", "render_targets = \"hdrr\"",
         "[RenderConfig] layer \"lighting\" of layer configuration \"main\" names the unknown render target "
         "\"hdrr\"",
         runs_on},
        {"layer_config = \"main\"", "layer_config = \"mian\"",
         "[RenderConfig] viewport \"default\" names the unknown layer configuration \"mian\"", runs_on},
        {"64 format = \"R8G8B8A8\"", "64 format = \"RGBA8\"",
         "[RenderConfig] render target \"hdr\" has the unknown format \"RGBA8\": it is made R8G8B8A8", runs_on},
        {"width = 64 height = 64", "height = 64",
         "[RenderConfig] render target \"hdr\" (-1 x 64, format 0) is refused: a side is 0 or above 16384", runs_on},
        {"16 format = \"R8G8B8A8\"", "16",
         "[RenderConfig] texture \"lut\" (16 x 16, format 15) is refused: its format has no storage", runs_on},
        {"shader = \"blit\" output = \"hdr\"", "shader = \"blit\" output = \"hdr hdrr\"",
         "[ResourceGenerator] resource generator \"gen\": a full-screen pass's \"output\" names \"hdrr\", which is "
         "not a resource of the render configuration",
         runs_on},
        // A layer renamed: no shader pass draws in it.
        {"name = \"lighting\"", "name = \"lightning\"",
         "[RenderConfig] layer \"lightning\" of layer configuration \"main\" is named by no shader pass: nothing "
         "draws in it",
         ends_start_up},
        // A layer gone that a template's only pass names.
        {"{ name = \"fog\" render_targets = \"hdr\" sort = \"BACK_FRONT\" }", "",
         "[RenderConfig] shader template \"haze\" draws in no layer: no layer configuration has its layer \"fog\"",
         ends_start_up},
        {"resource_generator = \"gen\"", "resource_generater = \"gen\"",
         "[RenderConfig] layer \"lighting\" of layer configuration \"main\" has the unknown key "
         "\"resource_generater\"",
         runs_on},
        {"sort = \"NOTHING\"", "sort = \"FRONT_TO_BACK\"",
         "[RenderConfig] layer \"lighting\" of layer configuration \"main\" has the unknown sort \"FRONT_TO_BACK\": "
         "it sorts front to back",
         runs_on},
        {"render_targets = \"hdr\"", "render_targets = [\"hdr\"]",
         "[RenderConfig] layer \"lighting\" of layer configuration \"main\": \"render_targets\" takes a text, not an "
         "array; it is ignored",
         runs_on},
        // Each member of a cycle is named once, by the cycle.
        {"{ type = \"texture\"",
         "{ type = \"render_target\" name = \"a\" depends_on = \"b\" format = \"R8G8B8A8\" }\n"
         "\t{ type = \"render_target\" name = \"b\" depends_on = \"a\" format = \"R8G8B8A8\" }\n"
         "\t{ type = \"texture\"",
         "[RenderInterface] render_config \"test/render\" refused: its render targets depend on each other in a "
         "cycle: \"a\" -> \"b\" -> \"a\"",
         ends_start_up},
        // An unknown type enters the name alone: the layer and the modifiers
        // that name "hdr" say nothing more.
        {"type = \"render_target\" name = \"hdr\"", "type = \"render_targt\" name = \"hdr\"",
         "[RenderConfig] resource \"hdr\" has the unknown type \"render_targt\"", runs_on},
        {"width = 64 height = 64", "width = \"64\" height = 64",
         "[RenderConfig] render target \"hdr\": \"width\" takes a whole number, not the text \"64\"; it is ignored",
         runs_on},
        {"layer_configs = { main = [\n\t{ name = \"lighting\" resource_generator = \"gen\" render_targets = \"hdr\" "
         "sort = \"NOTHING\" }\n\t{ name = \"fog\" render_targets = \"hdr\" sort = \"BACK_FRONT\" }\n] }",
         "layer_configs = 5",
         "[RenderConfig] render_config \"test/render\": \"layer_configs\" takes an object, not the number 5; it is "
         "ignored",
         ends_start_up},
        {"viewports = {", "viewport = {",
         "[RenderConfig] render_config \"test/render\" has the unknown key \"viewport\"", runs_on},
        {"name = \"lut\" width", "name = \"lut\" size = 16 width",
         "[RenderConfig] texture \"lut\" has the unknown key \"size\"", runs_on},
        {"shader = \"blit\" output = \"hdr\"", "shader = \"blit\" output = \"hdr\" respect_viewport = false",
         "[ResourceGenerator] resource generator \"gen\": the \"fullscreen_pass\" modifier has the unknown key "
         "\"respect_viewport\"",
         runs_on},
        {"proxy_mesh = \"ball\"", "proxy_mesh = \"ball\" cast_shadows = true",
         "[ResourceGenerator] resource generator \"gen\": a light type of the \"deferred_shading\" modifier has the "
         "unknown key \"cast_shadows\"",
         runs_on},
        {"output_rt = \"back_buffer\"", "output_rt = \"back_buffer\" rect = [0, 0, 1, 1]",
         "[RenderConfig] viewport \"default\" has the unknown key \"rect\"", runs_on},
        // Values that ruin the frame: each is named, and the default (or
        // nothing) stands for it.
        {"{ type = \"texture\" name = \"lut\"",
         "{ type = \"render_target\" name = \"half\" depends_on = \"hdr\" w_scale = -1 format = \"R8G8B8A8\" }\n"
         "\t{ type = \"texture\" name = \"lut\"",
         "[RenderConfig] render target \"half\": \"w_scale\" takes a number above 0, not the number -1; it is ignored",
         runs_on},
        {"{ type = \"texture\" name = \"lut\"",
         "{ type = \"render_target\" name = \"hdr\" width = 32 height = 32 format = \"R8G8B8A8\" }\n"
         "\t{ type = \"texture\" name = \"lut\"",
         "[RenderConfig] render target \"hdr\" is declared twice: the later one is ignored", runs_on},
        {"name = \"hdr\" width", "name = \"hdr\" image_type = \"image_cub\" width",
         "[RenderConfig] render target \"hdr\" has the unknown image_type \"image_cub\": it is made image_2d", runs_on},
        {"name = \"lut\" width", "name = \"lut\" mip_levels = 0 width",
         "[RenderConfig] texture \"lut\": \"mip_levels\" takes a whole number above 0, not the number 0; it is ignored",
         runs_on},
        {"name = \"hdr\" width = 64 height = 64", "name = \"hdr\" size_from_render_setting = \"res\"",
         "[RenderConfig] render target \"hdr\": \"size_from_render_setting\" names \"res\", which is no render "
         "setting of the configuration",
         runs_on},
        {"render_targets = \"hdr\"", "render_targets = \"hdr hdr\"",
         "[RenderConfig] layer \"lighting\" of layer configuration \"main\" names the render target \"hdr\" twice",
         runs_on},
        {"{ type = \"texture\" name = \"lut\" width = 16 height = 16 format = \"R8G8B8A8\" }\n\t{ type = \"render_target\" name = \"shadows\" width = 64 height = 64 format = \"SHADOW_MAP\" }\n]\nlayer_configs = { main = [\n"
         "\t{ name = \"lighting\" resource_generator = \"gen\" render_targets = \"hdr\"",
         "{ type = \"render_target\" name = \"t1\" width = 8 height = 8 format = \"R8G8B8A8\" }\n"
         "\t{ type = \"render_target\" name = \"t2\" width = 8 height = 8 format = \"R8G8B8A8\" }\n"
         "\t{ type = \"render_target\" name = \"t3\" width = 8 height = 8 format = \"R8G8B8A8\" }\n"
         "\t{ type = \"render_target\" name = \"t4\" width = 8 height = 8 format = \"R8G8B8A8\" }\n"
         "\t{ type = \"render_target\" name = \"t5\" width = 8 height = 8 format = \"R8G8B8A8\" }\n"
         "\t{ type = \"render_target\" name = \"t6\" width = 8 height = 8 format = \"R8G8B8A8\" }\n"
         "\t{ type = \"render_target\" name = \"t7\" width = 8 height = 8 format = \"R8G8B8A8\" }\n"
         "\t{ type = \"render_target\" name = \"t8\" width = 8 height = 8 format = \"R8G8B8A8\" }\n"
         "\t{ type = \"texture\" name = \"lut\" width = 16 height = 16 format = \"R8G8B8A8\" }\n\t{ type = \"render_target\" name = \"shadows\" width = 64 height = 64 format = \"SHADOW_MAP\" }\n]\n"
         "layer_configs = { main = [\n"
         "\t{ name = \"lighting\" resource_generator = \"gen\" render_targets = \"hdr t1 t2 t3 t4 t5 t6 t7 t8\"",
         "[RenderConfig] layer \"lighting\" of layer configuration \"main\" names more than 8 render targets: \"t8\" "
         "and those after it are ignored",
         runs_on},
        {"{ name = \"fog\" render_targets = \"hdr\" sort = \"BACK_FRONT\" }",
         "{ name = \"fog\" render_targets = \"hdr\" sort = \"BACK_FRONT\" }\n"
         "\t{ name = \"fog\" render_targets = \"hdr\" sort = \"BACK_FRONT\" }",
         "[RenderConfig] layer configuration \"main\" has two layers named \"fog\"", runs_on},
        {"shader = \"blit\" output = \"hdr\"", "shader = \"blit\" output = \"hdr\" clear_flags = \"SURFACE COLOR\"",
         "[ResourceGenerator] resource generator \"gen\": the \"fullscreen_pass\" modifier: \"clear_flags\" names "
         "\"COLOR\", which is not SURFACE, DEPTH or STENCIL; it is ignored",
         runs_on},
        {"{ type = \"fullscreen_pass\" shader = \"blit\" output = \"hdr\" }",
         "{ type = \"fullscreen_pass\" shader = \"blit\" output = \"hdr\" }\n"
         "\t{ type = \"dynamic_branch\" render_settings = \"bloom\" pass_modifiers = [] }",
         "[ResourceGenerator] resource generator \"gen\": the \"dynamic_branch\" modifier: \"render_settings\" takes "
         "an object, not the text \"bloom\"; it is ignored",
         runs_on},
        {"{ type = \"fullscreen_pass\" shader = \"blit\" output = \"hdr\" }",
         "{ type = \"fullscreen_pass\" shader = \"blit\" output = \"hdr\" }\n"
         "\t{ type = \"dynamic_branch\" render_settings = { bloom = true } pass_modifiers = [] }",
         "[ResourceGenerator] resource generator \"gen\": the \"dynamic_branch\" modifier: \"render_settings\" names "
         "\"bloom\", which is no render setting of the configuration: the condition never holds",
         runs_on},
        {"{ name = \"fog\"", "{ type = \"static_branch\" render_settings = { bloom = true } pass = [] }\n\t{ name = \"fog\"",
         "[RenderConfig] a static branch of layer configuration \"main\": \"render_settings\" names \"bloom\", which "
         "is no render setting of the configuration: the condition never holds",
         runs_on},
        {"{ type = \"fullscreen_pass\" shader = \"blit\" output = \"hdr\" }",
         "{ type = \"fullscreen_pass\" shader = \"blit\" output = \"hdr\" }\n"
         "\t{ type = \"cascaded_shadow_mapping\" light_direction = \"sun:direction\" slices = [\n"
         "\t\t{ output = \"hdr\" depth_start = 0 depth_end = 5 viewport = [0.0, 0.0, 0.5, 0.5] }\n"
         "\t\t{ output = \"hdr\" depth_start = 5 depth_end = 10 viewport = [0.5, 0.0, 0.5, 0.5] }\n"
         "\t\t{ output = \"hdr\" depth_start = 10 depth_end = 20 viewport = [0.0, 0.5, 0.5, 0.5] }\n"
         "\t\t{ output = \"hdr\" depth_start = 20 depth_end = 40 viewport = [0.5, 0.5, 0.5, 0.5] }\n"
         "\t\t{ output = \"hdr\" depth_start = 40 depth_end = 80 viewport = [0.5, 0.5, 0.5, 0.5] }\n"
         "\t] }",
         "[ResourceGenerator] resource generator \"gen\": the \"cascaded_shadow_mapping\" modifier: \"slices\" "
         "lists 5 slices; at most 4 fit: the modifier is refused",
         runs_on},
        {"{ type = \"fullscreen_pass\" shader = \"blit\" output = \"hdr\" }",
         "{ type = \"fullscreen_pass\" shader = \"blit\" output = \"hdr\" }\n"
         "\t{ type = \"cascaded_shadow_mapping\" light_direction = \"sun:direction\" slices = [\n"
         "\t\t{ output = \"shadows\" depth_start = 10 depth_end = 5 viewport = [0.0, 0.0, 1.0, 1.0] }\n\t] }",
         "[ResourceGenerator] resource generator \"gen\": a slice of the \"cascaded_shadow_mapping\" modifier: "
         "\"depth_start\" is 10, after its depth_end 5: the slice holds no depth",
         runs_on},
        {"{ type = \"fullscreen_pass\" shader = \"blit\" output = \"hdr\" }",
         "{ type = \"fullscreen_pass\" shader = \"blit\" output = \"hdr\" }\n"
         "\t{ type = \"cascaded_shadow_mapping\" light_direction = \"sun:direction\" slices = [\n"
         "\t\t{ output = \"shadows\" depth_range = \"split\" viewport = [0.0, 0.0, 1.0, 1.0] }\n\t] }",
         "[ResourceGenerator] resource generator \"gen\": a slice of the \"cascaded_shadow_mapping\" modifier: "
         "\"depth_range\" names \"split\", which no loop around the modifier sets: the slice keeps depth_start and "
         "depth_end",
         runs_on},
        {"{ type = \"omni\" proxy_mesh", "{ type = \"point\" proxy_mesh",
         "[ResourceGenerator] resource generator \"gen\": a light type of the \"deferred_shading\" modifier: \"type\" "
         "names \"point\", which is neither \"omni\" nor \"spot\": it is lit as \"omni\"",
         runs_on},
        // Lines that named the wrong thing.
        {"proxy_mesh = \"ball\"", "proxy_mesh = \"sphre\"",
         "[ResourceGenerator] resource generator \"gen\": a light type of the \"deferred_shading\" modifier: "
         "\"proxy_mesh\" names \"sphre\", which the proxy geometry \"core/proxies\" has no mesh of: these lights "
         "are not drawn",
         runs_on},
        {"layer_config = \"main\" output_rt", "output_rt",
         "[RenderConfig] viewport \"default\": \"layer_config\" is missing: the viewport draws no layer configuration",
         runs_on},
        {"shader_libraries = [\"core/shaders\"]", "shader_libraries = \"core/shaders\"",
         "[RenderConfig] render_config \"test/render\": \"shader_libraries\" takes an array, not the text "
         "\"core/shaders\"; it is ignored",
         ends_start_up},
        {"{ name = \"fog\" render_targets = \"hdr\" sort = \"BACK_FRONT\" }", past_layer_limit.c_str(),
         "[RenderConfig] layer configuration \"main\" has more than 255 layers: \"post253\" and those after it are "
         "ignored",
         runs_on},
        {"{ name = \"fog\" render_targets = \"hdr\" sort = \"BACK_FRONT\" }", far_past_layer_limit.c_str(),
         "[RenderConfig] layer configuration \"main\" has more than 255 layers: \"extra0\" and those after it are "
         "ignored",
         runs_on},
        // Order and feedback: depth drawn into colour targets.
        {"{ type = \"fullscreen_pass\" shader = \"blit\" output = \"hdr\" }",
         "{ type = \"fullscreen_pass\" shader = \"blit\" output = \"hdr\" }\n"
         "\t{ type = \"cascaded_shadow_mapping\" light_direction = \"sun:direction\" slices = [\n"
         "\t\t{ output = \"hdr\" depth_start = 0 depth_end = 5 viewport = [0.0, 0.0, 1.0, 1.0] }\n\t] }",
         "[ResourceGenerator] resource generator \"gen\": a slice of the \"cascaded_shadow_mapping\" modifier: "
         "\"output\" names \"hdr\", a colour target (format 0), not a DEPTH_STENCIL or SHADOW_MAP one: the slice "
         "casts no shadow",
         runs_on},
        {"{ name = \"fog\" render_targets = \"hdr\"", "{ name = \"fog\" render_targets = \"hdr\" depth_stencil_target = \"hdr\"",
         "[RenderConfig] layer \"fog\" of layer configuration \"main\": \"depth_stencil_target\" names \"hdr\", a "
         "colour target (format 0), not a DEPTH_STENCIL or SHADOW_MAP one; it is ignored",
         runs_on},
        // Lights that would be lost without a word.
        {"{ type = \"texture\" name = \"lut\"",
         "{ type = \"render_target\" name = \"cube\" width = 512 height = 256 image_type = \"image_cube\" "
         "format = \"SHADOW_MAP\" }\n\t{ type = \"texture\" name = \"lut\"",
         "[RenderConfig] render target \"cube\" (512 x 256, format 10) is refused: a cube's faces must be square",
         runs_on},
        {"light_types = [ { type = \"omni\" proxy_mesh = \"ball\" shader = \"light\" } ]", "light_types = [ ]",
         "[ResourceGenerator] resource generator \"gen\": the \"deferred_shading\" modifier lists no light types: "
         "it lights nothing",
         runs_on},
        // A configuration with nothing to draw with says so once, not once
        // per template its layers and generators miss.
        {"shader_libraries = [\"core/shaders\"]", "shader_libraries = []",
         "[RenderConfig] render_config \"test/render\" names no shader library: nothing is drawn", runs_on},
        {working.c_str(), "", "[RenderConfig] render_config \"test/render\" is empty: nothing is drawn", runs_on},
        {working.c_str(), "\n// Nothing yet.\n", "[RenderConfig] render_config \"test/render\" is empty: nothing is drawn",
         runs_on},
        // Targets that cannot be drawn as the layer or pass asks.
        {working.c_str(), layer_sizes_apart.c_str(),
         "[RenderConfig] layer \"fog\" of layer configuration \"main\": its render target \"hdr\" (64 x 64) and its "
         "depth_stencil_target \"shadows\" (32 x 32) differ in size: the layer draws at most where both reach",
         runs_on},
        {"{ name = \"fog\" render_targets = \"hdr\"", "{ name = \"fog\" render_targets = \"shadows\"",
         "[RenderConfig] layer \"fog\" of layer configuration \"main\": \"render_targets\" names \"shadows\", a "
         "depth target (format 10), not a colour one: nothing is drawn into it",
         runs_on},
        {"shader = \"blit\" output = \"hdr\"", "shader = \"blit\" output = \"shadows\"",
         "[ResourceGenerator] resource generator \"gen\": the \"fullscreen_pass\" modifier: \"output\" names "
         "\"shadows\", a depth target (format 10), not a colour one: nothing is drawn into it",
         runs_on},
        {"{ type = \"fullscreen_pass\" shader = \"blit\" output = \"hdr\" }",
         "{ type = \"fullscreen_pass\" shader = \"blit\" output = \"hdr\" }\n"
         "\t{ type = \"cascaded_shadow_mapping\" light_direction = \"sun:direction\" slices = [\n"
         "\t\t{ output = \"shadows\" depth_start = 0 depth_end = 5 viewport = [0.0, 0.0, 0.5, 0.5] }\n"
         "\t\t{ output = \"shadows\" depth_start = 5 depth_end = 10 viewport = [0.25, 0.25, 0.5, 0.5] }\n\t] }",
         "[ResourceGenerator] resource generator \"gen\": a slice of the \"cascaded_shadow_mapping\" modifier: "
         "\"viewport\" [0.25, 0.25, 0.5, 0.5] overlaps that of slice 1 on \"shadows\": each draws over the other's "
         "shadows",
         runs_on},
        // Harmless, but not what was meant.
        {"{ type = \"fullscreen_pass\" shader = \"blit\" output = \"hdr\" }",
         "{ type = \"fullscreen_pass\" shader = \"blit\" output = \"hdr\" }\n"
         "\t{ type = \"cascaded_shadow_mapping\" light_direction = \"sun:direction\" slices = [\n"
         "\t\t{ output = \"shadows\" depth_start = -5 depth_end = 5 viewport = [0.0, 0.0, 1.0, 1.0] }\n\t] }",
         "[ResourceGenerator] resource generator \"gen\": a slice of the \"cascaded_shadow_mapping\" modifier: "
         "\"depth_start\" is -5, below 0: the slice also covers the depths before the camera's near range, where "
         "nothing is seen",
         runs_on},
        {"{ type = \"fullscreen_pass\" shader = \"blit\" output = \"hdr\" }",
         "{ type = \"fullscreen_pass\" shader = \"blit\" output = \"hdr\" }\n"
         "\t{ type = \"cascaded_shadow_mapping\" light_direction = \"sun:direction\" slices = [ ] }",
         "[ResourceGenerator] resource generator \"gen\": the \"cascaded_shadow_mapping\" modifier: \"slices\" is "
         "empty: the light casts no shadows",
         runs_on},
        {working.c_str(), lights_by_flag.c_str(),
         "[ResourceGenerator] resource generator \"gen\": the \"dynamic_branch\" modifier: \"lights_in_view_at_least\" "
         "names \"per_light_shading\", a render setting that holds false, not a number: the condition never holds",
         runs_on},
        {working.c_str(), lights_below_0.c_str(),
         "[ResourceGenerator] resource generator \"gen\": the \"dynamic_branch\" modifier: \"lights_in_view_at_least\" "
         "names \"tiled_shading_min_lights\", a render setting that holds the number -3, below 0: any number of "
         "lights is enough",
         runs_on},
        {working.c_str(), lights_by_text.c_str(),
         "[ResourceGenerator] resource generator \"gen\": the \"dynamic_branch\" modifier: \"lights_in_view_at_least\" "
         "names \"tiled_shading_min_lights\", a render setting that holds the text \"many\", not a number: the "
         "condition never holds",
         runs_on},
        {working.c_str(), maybe_shading.c_str(),
         "[ResourceGenerator] resource generator \"gen\": the \"dynamic_branch\" modifier: \"render_settings\" "
         "compares \"per_light_shading\" with false, but the setting holds the text \"maybe\": the condition never "
         "holds",
         runs_on},
        {"output_rt = \"back_buffer\"", "output_rt = \"lut\"",
         "[RenderConfig] viewport \"default\": \"output_rt\" names \"lut\", which is no render target: the viewport "
         "draws nothing",
         runs_on},
        {"output_rt = \"back_buffer\"", "output_rt = \"shadows\"",
         "[RenderConfig] viewport \"default\": \"output_rt\" names \"shadows\", which no layer of layer "
         "configuration \"main\" draws into: it only sizes the camera's view",
         runs_on},
        {working.c_str(), viewport_on_no_layers.c_str(),
         "[RenderConfig] viewport \"default\": \"layer_config\" names \"none\", a layer configuration without "
         "layers: the viewport draws nothing",
         runs_on},
        // A branch on another platform than this engine's, with nothing in
        // its fail arm: its layers (a g-buffer) or modifiers are left out.
        {"{ name = \"fog\" render_targets = \"hdr\" sort = \"BACK_FRONT\" }",
         "{ type = \"static_branch\" platform = \"linux\" pass = [ { name = \"fog\" render_targets = \"hdr\" sort = "
         "\"BACK_FRONT\" } ] }",
         "[RenderConfig] a static branch of layer configuration \"main\": \"platform\" names \"linux\", which is not "
         "this engine's platform (\"win\"): what \"pass\" holds is never used, and no \"fail\" stands for it",
         runs_on},
        {"{ type = \"fullscreen_pass\" shader = \"blit\" output = \"hdr\" }",
         "{ type = \"static_branch\" platform = \"linux\" pass_modifiers = [ { type = \"fullscreen_pass\" shader = "
         "\"blit\" output = \"hdr\" } ] fail_modifiers = [ ] }",
         "[ResourceGenerator] resource generator \"gen\": the \"static_branch\" modifier: \"platform\" names \"linux\", "
         "which is not this engine's platform (\"win\"): what \"pass_modifiers\" holds is never used, and no "
         "\"fail_modifiers\" stands for it",
         runs_on},
        // A texture is only read; an empty list binds nothing.
        {"render_targets = \"hdr\"", "render_targets = \"lut\"",
         "[RenderConfig] layer \"lighting\" of layer configuration \"main\": \"render_targets\" names \"lut\", which "
         "is no render target: nothing is drawn into it",
         runs_on},
        {"{ name = \"fog\" render_targets = \"hdr\"", "{ name = \"fog\" render_targets = \"\"",
         "[RenderConfig] layer \"fog\" of layer configuration \"main\": \"render_targets\" names no target: nothing "
         "its shader passes draw is seen",
         runs_on},
        {working.c_str(), texture_channels_empty.c_str(),
         "[RenderConfig] render_config \"test/render\": \"texture_channels\" is empty: no texture is bound by "
         "channel, so materials and gui text draw without their textures",
         runs_on},
        {working.c_str(), outputs_sized_apart.c_str(),
         "[ResourceGenerator] resource generator \"gen\": the \"fullscreen_pass\" modifier: \"output\" names "
         "\"back_buffer\" (1 x 1 of the back buffer) and \"small\" (1024 x 1024), which differ in size: the pass "
         "draws at most where both reach",
         runs_on},
        // A slice with a negative width draws mirrored over its neighbour:
        // named for its rectangle, not passed as overlapping nothing.
        {"{ type = \"fullscreen_pass\" shader = \"blit\" output = \"hdr\" }",
         "{ type = \"fullscreen_pass\" shader = \"blit\" output = \"hdr\" }\n"
         "\t{ type = \"cascaded_shadow_mapping\" light_direction = \"sun:direction\" slices = [\n"
         "\t\t{ output = \"shadows\" depth_start = 0 depth_end = 5 viewport = [0.0, 0.0, 0.5, 0.5] }\n"
         "\t\t{ output = \"shadows\" depth_start = 5 depth_end = 10 viewport = [0.5, 0.0, -0.5, 0.5] }\n\t] }",
         "[ResourceGenerator] resource generator \"gen\": a slice of the \"cascaded_shadow_mapping\" modifier: "
         "\"viewport\" [0.5, 0, -0.5, 0.5] has a width or height of 0 or below: the slice casts no shadow",
         runs_on},
        // The layers draw with the global "hdr", not the viewport's.
        {"output_rt = \"back_buffer\" }",
         "output_rt = \"back_buffer\" resources = [ { type = \"render_target\" name = \"hdr\" depends_on = "
         "\"back_buffer\" format = \"R8G8B8A8\" } ] }",
         "[RenderConfig] viewport \"default\": its resource \"hdr\" has the name of a global resource, which the "
         "layers and generators draw with: this one is not used",
         runs_on},
        // A layer that neither a shader pass nor a generator draws in is
        // harmless.
        {"{ name = \"fog\"", "{ name = \"decals\" render_targets = \"hdr\" }\n\t{ name = \"fog\"",
         "[RenderConfig] layer \"decals\" of layer configuration \"main\" is named by no shader pass: nothing draws "
         "in it",
         runs_on},
    };
    // All rows run in one test on one system, one after another, and a failed row does not stop
    // those after it. The edit is printed with each failure, since the row number is not.
    for (const Case& c : cases) {
        loaded = !c.fatal;
        // Comparing the whole vector makes the test fail for a missing line, for other wording and
        // for any further line alike. The call also sets the load result, which the next check
        // reads.
        EXPECT_EQ(lines_of(variant(c.from, c.to), &loaded), std::vector<std::string>{c.line})
            << c.from << " -> " << c.to;
        EXPECT_EQ(loaded, !c.fatal) << c.from << " -> " << c.to;
    }
}

// An empty configuration says so once: the templates its materials, lines
// and guis look for and the viewports and frames of the game are not named
// one by one, frame after frame. Its viewports draw nothing.
TEST_F(ConfigMistakesTest, AnEmptyConfigurationSaysSoOnceAndNothingMore) {
    // The second text holds only a comment. It has to behave like the empty one, so what counts as
    // empty is whether the configuration declares something, not whether the text has characters.
    for (const char* text : {"", "\n// Nothing yet.\n"}) {
        // The lookups run inside the callback because lines are counted only while the
        // configuration is loaded. The one expected line then covers both the load and everything
        // asked for below.
        const std::vector<std::string> lines = lines_of(text, nullptr, [this] {
            ShaderContext context(default_allocator());
            // The lookups must fail, since no shader library was named, and they must do so
            // without a line. Against a configuration that has content, a shader that is not found
            // is named, as the "blitt" row shows.
            for (const char* name : {"mesh", "gui", "line_object"})
                EXPECT_FALSE(system.renderer->shader_manager().find_template(name_id(name), context, name));
            // Even with nothing declared, the viewport "default" is found, so code that asks for
            // it gets a template and not null. That template refers to a layer configuration that
            // does not exist, which is what makes the viewport draw nothing.
            const ViewportTemplate* viewport = system.renderer->find_viewport_template(name_id("default"));
            // A null result would be dereferenced on the next line. The ASSERT returns from the
            // lambda, which works because the lambda returns void, as GoogleTest requires for
            // fatal assertions.
            ASSERT_NE(viewport, nullptr);
            EXPECT_EQ(system.renderer->layer_configs().find(viewport->layer_config), nullptr);
        });
        EXPECT_EQ(lines, std::vector<std::string>{"[RenderConfig] render_config \"test/render\" is empty: nothing is "
                                                  "drawn"})
            << text;
    }
    // A configuration with something in it names the viewports it lacks.
    lines_of(working, nullptr, [this] {
        // The opposite of the empty configuration: once a configuration has content, a viewport it
        // does not declare is reported as null, so a caller has to check the result.
        EXPECT_EQ(system.renderer->find_viewport_template(name_id("elsewhere")), nullptr);
    });
}

// A settings file's render setting of another kind than the configuration
// declares is named and ignored: the declared value stays, and the
// configuration's conditions on it keep working.
TEST_F(ConfigMistakesTest, ASettingsFileValueOfAnotherKindIsIgnoredByName) {
    // The tree is built with the same path that the expected line prints,
    // win32.renderer.render_settings. The value 7 is a number where the configuration declares
    // false, so it is the kind that differs and not merely the value.
    ConfigTree settings(default_allocator());
    set(settings[String("win32")][String("renderer")][String("render_settings")][String("per_light_shading")], 7);
    // Given before the load, because the settings file's values are laid over the declared ones
    // while a configuration loads. The user settings that lines_of empties are separate, so this
    // value is still there when the load reads it.
    system.set_settings(settings);
    // The working text declares no render settings, so one is added. The declaration fixes the
    // kind that a settings file has to keep to.
    const std::string declared = variant(
        "shader_libraries = [\"core/shaders\"]",
        "shader_libraries = [\"core/shaders\"]\nrender_settings = { per_light_shading = false }");
    // The callback looks at the value the renderer actually holds, since the line alone would not
    // show that the number was left out.
    EXPECT_EQ(lines_of(declared, nullptr,
                       [this] {
                           const ConfigTree* value = system.renderer->render_config_value(true, "per_light_shading");
                           ASSERT_NE(value, nullptr);
                           // The kind is the proof: had the 7 been taken over, the value would be
                           // a number here.
                           EXPECT_EQ(value->type, ConfigTree::type_bool);
                       }),
              std::vector<std::string>{"[RenderConfig] the settings file's win32.renderer.render_settings: "
                                       "\"per_light_shading\" takes true or false, as render_config \"test/render\" "
                                       "declares it, not the number 7; it is ignored"});
    set(settings[String("win32")][String("renderer")][String("render_settings")][String("per_light_shading")], true);
    // The tree was changed after it was first handed over, so it is handed over again before the
    // next load.
    system.set_settings(settings);
    // The settings file now says true where the configuration says false. A different value of the
    // same kind is what a settings file is for, so nothing is logged.
    EXPECT_EQ(lines_of(declared), std::vector<std::string>{});
}

// A layer whose generator reads a target that a later layer draws is named
// once, with the layer that draws it; the same layers in the right order
// load without a line.
TEST_F(ConfigMistakesTest, ALayerThatReadsWhatALaterLayerDrawsIsNamed) {
    // The two edits that both orders share: a target "gbuf" is declared, and the generator's
    // full-screen pass uses "composite", the template that samples "gbuf". Each load below adds a
    // third edit that makes "fog" draw into it. For the swapped order, that edit stops short of
    // the end of the old "fog" entry, so the remaining sort = "BACK_FRONT" closes the "lighting"
    // entry instead.
    const Edit reads_gbuf[] = {
        {"{ type = \"texture\" name = \"lut\"",
         "{ type = \"render_target\" name = \"gbuf\" width = 64 height = 64 format = \"R8G8B8A8\" }\n"
         "\t{ type = \"texture\" name = \"lut\""},
        {"shader = \"blit\" output = \"hdr\"", "shader = \"composite\" output = \"hdr\""},
    };
    bool loaded = false;
    // "lighting" stands first in "main" and its generator reads "gbuf", which "fog" draws only
    // afterwards. To see this, the loader has to connect the layer's generator, the shader of its
    // pass and the texture that shader samples with the targets of the later layers.
    EXPECT_EQ(lines_of(variant({reads_gbuf[0], reads_gbuf[1],
                                {"{ name = \"fog\" render_targets = \"hdr\"", "{ name = \"fog\" render_targets = \"gbuf\""}}),
                       &loaded),
              std::vector<std::string>{"[RenderConfig] layer \"lighting\" of layer configuration \"main\" runs "
                                       "before layer \"fog\", which draws \"gbuf\" that its resource generator "
                                       "reads: it reads what that layer drew the frame before"});
    // Reading a target one frame late still gives a picture, so the configuration loads in spite
    // of the line.
    EXPECT_TRUE(loaded);
    // "fog" first: it draws "gbuf" before the generator reads it.
    EXPECT_EQ(lines_of(variant({reads_gbuf[0], reads_gbuf[1],
                                {"{ name = \"lighting\" resource_generator = \"gen\" render_targets = \"hdr\" sort = "
                                 "\"NOTHING\" }\n\t{ name = \"fog\" render_targets = \"hdr\"",
                                 "{ name = \"fog\" render_targets = \"gbuf\" sort = \"BACK_FRONT\" }\n"
                                 "\t{ name = \"lighting\" resource_generator = \"gen\" render_targets = \"hdr\""}}),
                       &loaded),
              std::vector<std::string>{});
}

// A library that holds a constant buffer past what any device binds whole
// (the content tool refuses to write one; an older tool did not) loads: that
// template alone is left out, with one line naming it and its buffer, and
// the configuration loads with the library's other templates.
TEST_F(ConfigMistakesTest, AConstantBufferPastTheFormatsCeilingLeavesOutItsTemplateAlone) {
    // This library takes the place of the fixture's "core/base" and holds only the base templates
    // and "huge". That is all the working configuration needs, and it keeps "composite" and "big"
    // out of the result.
    content::ShaderLibraryDesc desc;
    add_base_templates(desc);
    // 1,024 matrices fill 65,536 bytes; one more is written in below.
    desc.templates.push_back(shader_template(
        "huge", {content::ConstantBufferDesc{"huge_lights", false, {{"poses", content::ShaderValueType::matrix, 1024}}}},
        {}, {"lighting"}));
    // The library is made in two steps here: the description is laid out into rows, the rows are
    // changed, and only then are they written. The layout gets a buffer of exactly the allowed
    // size, and the size past it is written into the rows afterwards, so the load has to deal with
    // it.
    content::ShaderLibrarySource rows;
    std::string why;
    ASSERT_TRUE(content::layout_shader_library(desc, rows, &why)) << why;
    // "huge" was added to the description last, so its row is the last one. The size check below
    // would fail if this were another template's row.
    content::TemplateRow& huge = rows.templates.back();
    // A matrix takes 64 bytes, and 1,024 x 64 = 65,536, so the buffer sits exactly on the limit
    // before the change. The test stops here if the layout gives another size, because the
    // additions below count on this one.
    ASSERT_EQ(huge.constant_buffers.at(0).size, 65536u);
    // Three numbers describe the same buffer and have to grow together: the count goes from 1,024
    // to 1,025, the buffer's size from 65,536 to 65,600, and the template's variable block by the
    // same 64 bytes. Changing just one would give a library that contradicts itself, and the test
    // would no longer be about size.
    huge.constant_buffers[0].variables.at(0).count = 1025;
    huge.constant_buffers[0].size += 64;
    huge.variable_block_size += 64;
    // SetUp did not add these two, and the expected line quotes both as text.
    for (const char* name : {"huge", "huge_lights"})
        system.names.add(name);
    // The fixture's library has to go before another is added under the same name. The group needs
    // no change, because it refers to the library by name, and TearDown later unloads the new one
    // in its place.
    system.manager.unload(resource_type_id("shader_library"), Id64(String("core/base")), system.manager);
    add_resource(system.manager, "shader_library", "core/base", content::write_shader_library(rows),
                 &load_shader_library_callback);
    bool loaded = false;
    // The expected 65600 is the changed size from the row, one matrix above the 65536 that the
    // line gives as the limit.
    EXPECT_EQ(lines_of(working, &loaded,
                       [this] {
                           ShaderContext context(default_allocator());
                           // Finding "blit" while the configuration is loaded shows that the rest
                           // of the library was kept. If the whole library had been dropped, the
                           // pass and the lights would have logged missing templates as well.
                           EXPECT_TRUE(system.renderer->shader_manager().find_template(name_id("blit"), context));
                       }),
              std::vector<std::string>{"[ShaderManager] shader_library \"core/base\", template \"huge\": its constant "
                                       "buffer \"huge_lights\" takes 65600 bytes, more than the 65536 this device's "
                                       "shaders read whole; the template draws nothing"});
    // "huge" is drawn with by nothing in the working configuration, so losing it does not end
    // start-up.
    EXPECT_TRUE(loaded);
}

// A constant buffer larger than the device's shaders read whole (GL
// guarantees 16,384 bytes) leaves its template out with one line; where it
// fits, nothing is said.
TEST_F(ConfigMistakesTest, AConstantBufferPastTheDeviceLimitIsNamed) {
    // The fixture's "big" has a buffer of 300 matrices, 300 x 64 = 19,200 bytes, which is above
    // this limit. The limit is set before the load because the check is made when the library's
    // templates are taken in. The configuration never uses "big", so the line comes from the
    // library alone.
    system.device->set_max_constant_buffer_bytes(16384);
    EXPECT_EQ(lines_of(working), std::vector<std::string>{"[ShaderManager] shader_library \"core/base\", template "
                                                          "\"big\": its constant buffer \"lights\" takes 19200 "
                                                          "bytes, more than the 16384 this device's shaders read "
                                                          "whole; the template draws nothing"});
    // Exactly the size of the buffer: the limit is inclusive, so 19,200 bytes fit into 19,200. The
    // configuration is loaded anew below, and the check is made again with the new limit.
    system.device->set_max_constant_buffer_bytes(19200);
    EXPECT_EQ(lines_of(working), std::vector<std::string>{});
}

// A full-screen pass told to draw into a depth target beside a colour one
// names it and still draws into the colour one: the depth target's slot is
// left empty rather than leaving the pass drawing nowhere.
TEST_F(ConfigMistakesTest, APassDrawsIntoItsColourOutputsBesideADepthOne) {
    // "output" holds several names separated by spaces, and their order gives the slots: "hdr" is
    // slot 0 and "shadows" is slot 1.
    const std::string text = variant("shader = \"blit\" output = \"hdr\"", "shader = \"blit\" output = \"hdr shadows\"");
    // The made generator is examined in the callback, because the objects it reaches belong to the
    // loaded configuration and are gone once lines_of unloads it.
    EXPECT_EQ(lines_of(text, nullptr,
                       [this] {
                           const ResourceGenerator* made = system.renderer->resource_generators().find(id("gen"));
                           ASSERT_NE(made, nullptr);
                           // Stops the callback before modifiers[0] is read from an empty list.
                           // The full-screen pass is the first modifier in the text, so it is
                           // expected at index 0.
                           ASSERT_FALSE(made->modifiers.empty());
                           // The cast below is a static_cast, which checks nothing at run time, so
                           // the type has to be confirmed first.
                           ASSERT_EQ(made->modifiers[0]->type, resource_generator::modifier_fullscreen_pass);
                           const auto& pass = static_cast<const resource_generator::FullscreenPass&>(*made->modifiers[0]);
                           // The slots keep the positions they have in the text. The colour target
                           // stays in slot 0, and the refused depth target leaves the id 0 in slot
                           // 1, which stands for no target.
                           EXPECT_EQ(pass.outputs[0], id("hdr"));
                           EXPECT_EQ(pass.outputs[1], 0u);
                       }),
              std::vector<std::string>{"[ResourceGenerator] resource generator \"gen\": the \"fullscreen_pass\" "
                                       "modifier: \"output\" names \"shadows\", a depth target (format 10), not a "
                                       "colour one: nothing is drawn into it"});
}

// Configurations that are valid however unusual they look load without a
// line: what no viewport or layer uses, settings no branch reads, a layer
// that only runs a generator, a target that depends on one declared after it.
TEST_F(ConfigMistakesTest, UnusualButValidConfigurationsLoadWithoutALine) {
    // Several of these sit right beside a mistake of the table. The spare viewport may output to
    // "hdr" because the layers of "main" draw into it, unlike "shadows". The viewport's own target
    // "mine" is accepted because no global resource has that name, unlike "hdr". The branch on
    // another platform is accepted because its fail arm supplies "fog", the layer that "haze"
    // needs. The "post" layer has a generator, unlike "decals". A check that is made stricter has
    // to leave all of these alone.
    const std::string cases[] = {
        variant("{ type = \"texture\" name = \"lut\"",
                "{ type = \"render_target\" name = \"spare\" width = 8 height = 8 format = \"R8G8B8A8\" }\n"
                "\t{ type = \"texture\" name = \"lut\""),
        variant("layer_configs = { main = [",
                "layer_configs = { spare = [ { name = \"fog\" render_targets = \"hdr\" } ]\nmain = ["),
        variant("resource_generators = { gen = {",
                "resource_generators = { spare = { modifiers = [ { type = \"fullscreen_pass\" shader = \"blit\" "
                "output = \"hdr\" } ] }\ngen = {"),
        variant("viewports = { default =",
                "viewports = { spare = { layer_config = \"main\" output_rt = \"hdr\" }\ndefault ="),
        variant("shader_libraries = [\"core/shaders\"]",
                "shader_libraries = [\"core/shaders\"]\nrender_settings = { spare = 2 quality = 0.5 }"),
        variant("shader_libraries = [\"core/shaders\"]",
                "shader_libraries = [\"core/shaders\"]\nrender_settings = { default_shading_environment = \"core/env\" }"),
        variant("{ type = \"texture\" name = \"lut\"",
                "{ type = \"render_target\" name = \"half\" depends_on = \"later\" format = \"R8G8B8A8\" }\n"
                "\t{ type = \"render_target\" name = \"later\" width = 32 height = 32 format = \"R8G8B8A8\" }\n"
                "\t{ type = \"texture\" name = \"lut\""),
        // A viewport's own target sized from the back buffer.
        variant("output_rt = \"back_buffer\" }",
                "output_rt = \"back_buffer\" resources = [ { type = \"render_target\" name = \"mine\" depends_on = "
                "\"back_buffer\" w_scale = 0.5 format = \"R8G8B8A8\" } ] }"),
        // A platform branch whose fail arm stands for it.
        variant("{ name = \"fog\" render_targets = \"hdr\" sort = \"BACK_FRONT\" }",
                "{ type = \"static_branch\" platform = \"linux\" pass = [ { name = \"fog\" render_targets = \"hdr\" } ]\n"
                "\t  fail = [ { name = \"fog\" render_targets = \"hdr\" sort = \"BACK_FRONT\" } ] }"),
        // A post-process layer: its generator draws, no shader pass names it.
        variant({{"{ name = \"fog\"", "{ name = \"post\" resource_generator = \"post\" }\n\t{ name = \"fog\""},
                 {"resource_generators = { gen = {",
                  "resource_generators = { post = { modifiers = [ { type = \"fullscreen_pass\" shader = \"blit\" "
                  "output = \"hdr\" } ] }\ngen = {"}}),
    };
    // Each text is complete in itself and is printed whole on failure, because the list keeps only
    // the finished texts and not the edits that made them.
    for (const std::string& text : cases) {
        bool loaded = false;
        // Both checks are needed: an empty list of lines alone would also be the result of a load
        // that failed without saying so.
        EXPECT_EQ(lines_of(text, &loaded), std::vector<std::string>{}) << text;
        EXPECT_TRUE(loaded) << text;
    }
}

}  // namespace
}  // namespace torven::test
