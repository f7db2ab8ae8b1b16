// check_source_references on small folders: each row adds one mistake (or
// one correct reference) to a folder that holds every kind of resource the
// check reads, and expects the refusal the tool prints, or none.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "content/content_references.h"
#include "content/content_source.h"
#include "support/temp_directory.h"

namespace torven::test {
namespace {

using namespace torven::content;

// A folder whose references all hold: a unit with an actor and its
// material resource, a texture, an animation and a state machine, a
// shading environment, physics properties, a particle effect and its
// material resource, a shader library group and a render configuration.
const std::map<std::string, std::string> correct_folder = {
    {"game/crate.unit",
     "meshes = [ { name = \"body\" box = [0.5 0.5 0.5] material = \"stone\" } ]\n"
     "actors = [ { name = \"body\" template = \"falling\"\n"
     "             shapes = [ { box = [0.5 0.5 0.5] material = \"default\" template = \"solid\" } ] } ]\n"},
    {"game/crate.material", "stone = { shader = \"mesh\" textures = { diffuse_map = \"game/checker\" } }\n"},
    {"game/checker.texture", "width = 1 height = 1 rows = [\"FF808080\"]\n"},
    {"game/walk.animation", "length = 1 bones = [ {} ]\n"},
    {"game/walker.state_machine",
     "layers = [ { states = [ { name = \"walk\" animations = [\"game/walk\"] } ] } ]\n"},
    {"game/sky.shading_environment",
     "materials = \"game/crate\"\nvariables = { sun_direction = [0.3, 0.5, -0.8] sun_color = [1, 0.95, 0.85]\n"
     "  ambient_color = [0.15, 0.17, 0.2] fog = 0.5 }\n"},
    {"game/physics.physics_properties",
     "materials = { default = {} }\nshape_templates = { solid = { masks = [1 1] } }\n"
     "actor_templates = { falling = { dynamic = true } }\n"},
    {"game/spark.particles", "system s\n  capacity 4\n  channel position vector\n  billboard material=glow\n"},
    {"game/spark.material", "glow = { shader = \"billboard\" }\n"},
    {"game/shaders.shader_library_group", "libraries = []\n"},
    // The shading environment's values are those this library reads.
    {"game/base.shader_library",
     "templates = [ { name = \"sun\" buffers = [ { name = \"sun\" variables = [\n"
     "  { name = \"sun_direction\" type = \"vector3\" } { name = \"sun_color\" type = \"vector3\" }\n"
     "  { name = \"ambient_color\" type = \"vector3\" } { name = \"fog\" type = \"scalar\" } ] } ] } ]\n"},
    {"game/render.render_config",
     "shader_libraries = [\"game/shaders\"]\nrender_settings = { default_shading_environment = \"game/sky\" }\n"},
};

// One row of the table below. The members are bare pointers that own nothing, so what they point
// at must outlive the tests: string literals, or text held by correct_folder, which is const and
// lives as long as the program.
struct ReferenceRow {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores, as GoogleTest requires.
    const char* label;
    // A path from the folder's root, spelt exactly as its key in correct_folder when the row means
    // to replace that file. Any other spelling adds a second file and leaves the correct one in
    // place.
    const char* file;
    const char* text;  // replaces the file, or adds it
    // How the refusal begins; empty: the folder passes.
    const char* refusal;
};

// The first row takes its text from correct_folder while this table is being initialised, so the
// map has to stay defined above it in the same file. A replaced file loses everything it held
// before, so a row's text must repeat the correct references it still wants: group_missing lists
// "game/shaders" first, and its refusal therefore names entry 1, counted from 0.
const ReferenceRow reference_rows[] = {
    {"as_it_stands", "game/crate.unit", correct_folder.at("game/crate.unit").c_str(), ""},
    {"texture_missing", "game/crate.material",
     "stone = { shader = \"mesh\" textures = { diffuse_map = \"game/chekcer\" } }\n",
     "game/crate.material: material stone: its diffuse_map \"game/chekcer\" is not a texture of the content"},
    {"animation_missing", "game/walker.state_machine",
     "layers = [ { states = [ { name = \"walk\" animations = [\"game/walk\" \"game/run\"] } ] } ]\n",
     "game/walker.state_machine: layer 0: state \"walk\": the animation \"game/run\" is not an animation of the "
     "content"},
    {"environment_value_short", "game/sky.shading_environment",
     "materials = \"game/crate\"\nvariables = { sun_direction = [0.3, 0.5] }\n",
     "game/sky.shading_environment: variables: \"sun_direction\" has 2 numbers; the shaders read it as a vector3 (3 "
     "numbers)"},
    {"environment_value_single", "game/sky.shading_environment",
     "materials = \"game/crate\"\nvariables = { sun_color = 0.5 }\n",
     "game/sky.shading_environment: variables: \"sun_color\" has 1 number; the shaders read it as a vector3 (3 "
     "numbers)"},
    {"environment_value_misspelt", "game/sky.shading_environment",
     "materials = \"game/crate\"\nvariables = { ambient_colour = [0.1, 0.1, 0.1] }\n",
     "game/sky.shading_environment: variables: \"ambient_colour\" is read by no shader of the content's libraries "
     "and no loop of a render configuration"},
    {"environment_sun_without_direction", "game/sky.shading_environment",
     "materials = \"game/crate\"\nvariables = { sun_direction = [0, 0, 0.0] }\n",
     "game/sky.shading_environment: variables: \"sun_direction\" is 0 in every axis: the sun shines from no "
     "direction"},
    {"environment_value_of_a_loop", "game/render.render_config",
     "shader_libraries = [\"game/shaders\"]\nrender_settings = { default_shading_environment = \"game/sky\" }\n"
     "resource_generators = { g = { modifiers = [ { type = \"loop\" count_variable = \"fog\" modifiers = [] } ] } }\n",
     ""},
    {"environment_materials_missing", "game/sky.shading_environment", "materials = \"game/crates\"\n",
     "game/sky.shading_environment: materials: \"game/crates\" is not a material resource of the content"},
    {"actor_template_missing", "game/crate.unit",
     "actors = [ { name = \"body\" template = \"fallen\"\n"
     "             shapes = [ { box = [1 1 1] material = \"default\" template = \"solid\" } ] } ]\n",
     "game/crate.unit: actor \"body\": the template \"fallen\" is not an actor template of the content's physics "
     "properties"},
    {"shape_material_missing", "game/crate.unit",
     "actors = [ { name = \"body\" template = \"falling\"\n"
     "             shapes = [ { box = [1 1 1] material = \"ice\" template = \"solid\" } ] } ]\n",
     "game/crate.unit: actor \"body\": shape 0: the material \"ice\" is not a material of the content's physics "
     "properties"},
    {"shape_template_missing", "game/crate.unit",
     "actors = [ { name = \"body\" template = \"falling\"\n"
     "             shapes = [ { box = [1 1 1] material = \"default\" template = \"solids\" } ] } ]\n",
     "game/crate.unit: actor \"body\": shape 0: the template \"solids\" is not a shape template of the content's "
     "physics properties"},
    {"billboard_material_missing", "game/spark.particles",
     "system s\n  capacity 4\n  billboard sort material=flare\n",
     "game/spark.particles: line 3: billboard 0 of system \"s\": the material \"flare\" is not a material of "
     "game/spark.material"},
    {"billboard_key_missing", "game/spark.particles", "system s\n  capacity 4\n  billboard material=999\n",
     "game/spark.particles: line 3: billboard 0 of system \"s\": the material key 999 is not a material of "
     "game/spark.material"},
    {"billboard_material_resource_missing", "game/flash.particles", "system s\n  billboard material=glow\n",
     "game/flash.particles: line 2: billboard 0 of system \"s\": it draws with the material \"glow\", but there is "
     "no material resource \"game/flash\""},
    {"billboard_renderers_own_material", "game/flash.particles", "system s\n  billboard material=0\n", ""},
    {"group_missing", "game/render.render_config", "shader_libraries = [\"game/shaders\" \"game/shaderz\"]\n",
     "game/render.render_config: shader_libraries 1: \"game/shaderz\" is not a shader library group of the content"},
    {"default_environment_missing", "game/render.render_config",
     "render_settings = { default_shading_environment = \"game/skies\" }\n",
     "game/render.render_config: render_settings: default_shading_environment \"game/skies\" is not a shading "
     "environment of the content"},
};

// Carries no state; it only ties the tests to the row type. Each row gets a fresh instance.
class ContentReferences : public ::testing::TestWithParam<ReferenceRow> {};

// Writes the row's folder to disk, reads it into an index and runs the check on that index. A
// row's text must therefore be well formed enough for the reader: a syntax mistake would stop the
// test at the read, before any reference is checked.
TEST_P(ContentReferences, RefusesWhatWouldDangleNamingTheFileAndTheRecord) {
    const ReferenceRow& row = GetParam();
    TempDirectory folder;
    // A copy, since the shared map is const and one row's mistake must not reach the next.
    std::map<std::string, std::string> files = correct_folder;
    // Overwrites the entry or inserts a new one: "game/crate.material" swaps the correct material,
    // while "game/flash.particles" joins the files already there.
    files[row.file] = row.text;
    for (const auto& [path, text] : files) {
        // Makes the "game" folder for the first file; for the later ones it already exists, which
        // create_directories accepts without an error.
        std::filesystem::create_directories(std::filesystem::path(folder / path).parent_path());
        folder.write_file(path, text);
    }
    ContentProject project;
    SourceIndex sources;
    std::string why;
    // An assertion that ends the test, because after a failed read the index could not be relied
    // on and the verdict below would say nothing about references.
    ASSERT_TRUE(read_source_folder(folder.path(), project, &why, {}, &sources)) << why;
    // Kept in a variable so that the check runs once and why belongs to the same run as the
    // verdict.
    const bool held = check_source_references(sources, &why);
    if (*row.refusal == 0) {
        EXPECT_TRUE(held) << why;
    } else {
        EXPECT_FALSE(held);
        // A search backwards from position 0 can match only at the very start, so this is a prefix
        // test: 0 when why begins with the row's text, npos otherwise. Whatever follows the prefix
        // is not compared.
        EXPECT_EQ(why.rfind(row.refusal, 0), 0u) << why;
    }
}

// The prefix makes the suite Rows/ContentReferences, which keeps it apart from the plain tests
// below that use the name ContentReferences with no fixture.
INSTANTIATE_TEST_SUITE_P(Rows, ContentReferences, ::testing::ValuesIn(reference_rows),
                         [](const ::testing::TestParamInfo<ReferenceRow>& info) { return info.param.label; });

// Without physics properties in the folder there is nothing to hold the
// actors against: they come from elsewhere.
TEST(ContentReferences, ActorsAreHeldOnlyAgainstPhysicsPropertiesOfTheFolder) {
    TempDirectory folder;
    // The actor template, the shape material and the shape template are all named "any", and
    // nothing in this folder defines them. In the table's folder, names without a definition, such
    // as "fallen", "ice" and "solids", are refused.
    folder.write_file("crate.unit",
                      "actors = [ { name = \"body\" template = \"any\"\n"
                      "             shapes = [ { box = [1 1 1] material = \"any\" template = \"any\" } ] } ]\n");
    ContentProject project;
    SourceIndex sources;
    std::string why;
    ASSERT_TRUE(read_source_folder(folder.path(), project, &why, {}, &sources)) << why;
    EXPECT_TRUE(check_source_references(sources, &why)) << why;
}

// The check reads the index it is given, not the folder: one filled by hand
// is checked the same.
TEST(ContentReferences, HoldsTheIndexItIsGivenWithoutReadingAFolder) {
    SourceIndex sources;
    // The path given first is what the refusal below begins with; the empty object is the root
    // that the next lines fill.
    SourceFile level{"yard.level", "yard", Value::object(), {}};
    // Builds by hand what the text units = [ { unit = "lantern" } ] would say.
    Value placement = Value::object();
    placement.set("unit", Value("lantern"));
    level.root.set("units", Value::array({placement}));
    // The file is moved into the index, so its root has to be complete by now and level must not
    // be used afterwards.
    sources.keep("level", std::move(level));
    std::string why;
    EXPECT_FALSE(check_source_references(sources, &why));
    // The whole message is compared here, not only its beginning. Unit 0 is the placement's
    // position in the units array.
    EXPECT_EQ(why, "yard.level: unit 0: \"lantern\" is not a unit of the content");
    // A type and a name are enough for the reference to hold; no unit file is supplied. Checking
    // the same index again also shows that the earlier refusal does not stick.
    sources.add("unit", "lantern");
    EXPECT_TRUE(check_source_references(sources, &why)) << why;
}

}  // namespace
}  // namespace torven::test
