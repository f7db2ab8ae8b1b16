// Resources that go away or are replaced while the worlds of a running game
// still use them: packages unloaded by the script under its units, level,
// shading environments and the materials of a texture, and the game layer's
// reloads of changed loose content. Run under ASan, a read of a freed
// resource ends the test.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "application/resources/register_resource_types.h"
#include "application/resources/resource_manager.h"
#include "content/animation_writer.h"
#include "content/content_fixture.h"
#include "content/content_ids.h"
#include "content/dds_writer.h"
#include "content/font_writer.h"
#include "content/level_writer.h"
#include "content/material_writer.h"
#include "content/network_game_config_writer.h"
#include "content/particles_writer.h"
#include "content/physics_properties_writer.h"
#include "content/resource_encoders.h"
#include "content/scene_source.h"
#include "content/shader_library_writer.h"
#include "content/sound_writer.h"
#include "content/unit_resource_writer.h"
#include "content/value_blob_writer.h"
#include "game_fixture.h"
#include "render/material.h"
#include "render/shading_environment.h"
#include "world/gui.h"
#include "world/particle_world.h"
#include "world/unit.h"
#include "world/world.h"

namespace torven {
namespace {

using content::content_id;
using content::content_id32;

// A two-node unit whose bones name its nodes, animated by a state machine
// whose one state plays a swaying clip at the speed of a variable; each in
// a package of its own.
void add_animation_content(content::ContentProject& project) {
    using namespace content;
    AnimationSource sway;
    sway.bones.resize(2);
    for (float t : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}) {
        sway.bones[0].positions.push_back({t, {0, 0, 0}});
        sway.bones[0].rotations.push_back({t, {0, 0, 0, 1}});
        sway.bones[1].positions.push_back({t, {t <= 0.5f ? t : 1.0f - t, 1, 0}});
        sway.bones[1].rotations.push_back({t, {0, 0, 0, 1}});
    }
    project.add("animation", "clips/sway", write_animation(sway));
    UnitSource dancer = minimal_unit_source();
    dancer.nodes[0].name_id = content_id32("root");
    dancer.nodes.push_back(UnitNodeSource{translation_matrix(0, 1, 0), translation_matrix(0, 1, 0), 0,
                                          content_id32("arm")});
    dancer.bones = 1;
    project.add("unit", "units/dancer", write_unit_resource(dancer));
    project.add("bones", "units/dancer", write_bones({"root", "arm"}));
    StateMachineSource machine;
    std::string why;
    EXPECT_TRUE(parse_state_machine_source("variables = { pace = 1 }\n"
                                           "layers = [ { default = \"sway\" states = [ { name = \"sway\" "
                                           "animations = [\"clips/sway\"] speed = \"pace\" } ] } ]",
                                           machine, &why))
        << why;
    project.add("state_machine", "machines/dancer", write_state_machine(machine));
    CameraAnimationSource camera;
    camera.names = {"eye"};
    camera.position_tracks = {{{0, 0, 0, 0}, {1, 1, 0, 0}}};
    project.add("camera_animation", "cameras/fly", write_camera_animation(camera));

    project.packages.push_back({"skel", {{"bones", "units/dancer"}}});
    project.packages.push_back({"dancer", {{"unit", "units/dancer"}}});
    project.packages.push_back({"clips", {{"animation", "clips/sway"}}});
    project.packages.push_back({"sm", {{"state_machine", "machines/dancer"}}});
    project.packages.push_back({"cam", {{"camera_animation", "cameras/fly"}}});
}

// One resource of every other type, each in a package of its own (the
// render configuration's is the one the game started with).
void add_other_content(content::ContentProject& project) {
    using namespace content;
    Value more = Value::object();
    more.set("level", Value(2));
    std::vector<std::uint8_t> blob;
    write_value_blob(more, blob, nullptr);
    project.add("config", "settings/more", blob);
    project.add("shader_library", "shaders/spare", write_shader_library(ShaderLibrarySource{}));
    project.add("shader_library_group", "shaders/spare", write_shader_library_group({"shaders/spare"}));
    project.add("lua", "extra/module", encode_lua_resource("return 'module'\n"));
    project.add("physics_properties", "physics/more", write_physics_properties(PhysicsPropertiesSource{}));
    project.add("package", "lists/spare", encode_package_resource({{content_id("data"), content_id("blob")}}));
    project.add("wav", "sounds/beep", write_wav_pcm16(1, 22050, std::vector<std::int16_t>(22050, 1000), 0));
    project.add("sound_environment", "sounds/hall", write_sound_environment(SoundEnvironment{}));
    project.add("font", "fonts/plain", write_font_resource(builtin_font()));
    project.add("spu_job", "jobs/spare", {1, 2, 3, 4});
    project.add("data", "more/blob", {5, 6, 7, 8});
    std::vector<std::uint8_t> strings;
    EXPECT_TRUE(encode_strings_resource({{"greeting", "Hallo"}}, strings, nullptr));
    project.add("strings", "lang/de", strings);
    project.add("network_game_config", "net/game", write_network_game_config(NetworkGameConfigSource{}));
    std::vector<std::uint8_t> cursor;
    std::string why;
    EXPECT_TRUE(encode_mouse_cursor_resource(CursorImage{2, 2, 0, 0, {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFF000000u, 0u}},
                                             cursor, &why))
        << why;
    project.add("mouse_cursor", "cursors/dot", cursor);

    project.packages.push_back({"rc", {{"render_config", "core/render"}}});
    // Each package is named by its resource's type.
    for (const auto& [type, name] : std::vector<std::pair<std::string, std::string>>{
             {"config", "settings/more"}, {"shader_library", "shaders/spare"},
             {"shader_library_group", "shaders/spare"}, {"lua", "extra/module"},
             {"physics_properties", "physics/more"}, {"package", "lists/spare"}, {"wav", "sounds/beep"},
             {"sound_environment", "sounds/hall"}, {"font", "fonts/plain"}, {"spu_job", "jobs/spare"},
             {"data", "more/blob"}, {"strings", "lang/de"}, {"network_game_config", "net/game"},
             {"mouse_cursor", "cursors/dot"}})
        project.packages.push_back({type, {{type, name}}});
}

// The game's content. version 2 is the same content changed on disk: the
// unit gains a mesh "n", the environment's exposure and the effect's
// capacity change, and the script module "reloaded" sets version 2.
content::ContentProject game_content(int version) {
    using namespace content;
    ContentProject project = boot_fixture_project();
    for (ProjectResource& resource : project.resources) {
        if (resource.type == "lua" && resource.name == "main")
            resource.variants[0].data = encode_lua_resource(
                "loads = (loads or 0) + 1\n"
                "require('reloaded')\n"
                "function init() end\n"
                "function update(dt) if world then World.update(world, dt) end end\n"
                "function render() end\n"
                "function shutdown() end\n");
        if (resource.type == "render_config") {
            Value render = Value::object();
            render.set("shader_libraries", Value::array());
            render.set("texture_channels", Value::array({Value("diffuse_map")}));
            resource.variants[0].data.clear();
            write_value_blob(render, resource.variants[0].data, nullptr);
        }
    }
    project.add("lua", "reloaded", encode_lua_resource("version = " + std::to_string(version) + "\n"));
    project.packages[0].resources.push_back({"lua", "reloaded"});

    UnitSource unit = minimal_unit_source();
    unit.nodes.push_back(UnitNodeSource{translation_matrix(0, 1, 0), translation_matrix(0, 1, 0), 0, 0});
    unit.geometries.push_back(triangle_geometry());
    unit.meshes.push_back(UnitMeshSource{content_id32("m"), 1, unit.table_geometry(0), 0, 1});
    if (version > 1)
        unit.meshes.push_back(UnitMeshSource{content_id32("n"), 0, unit.table_geometry(0), 0, 1});
    project.add("unit", "units/box", write_unit_resource(unit));
    MaterialSource material{content_id32("default"), 0, {}, {}, {}};
    material.add_texture(content_id32("diffuse_map"), content_id("textures/t"));
    project.add("material", "units/box", write_material_resource({material}));
    project.add("texture", "textures/t", write_dds(make_dds_image(DdsFormat::bgra8, 4, 4, 1, false)));

    ShadingEnvironmentSource environment;
    environment.materials = content_id("units/box");
    environment.add_variable(content_id32("exposure"), 0, 1, {static_cast<float>(version)});
    project.add("shading_environment", "envs/one", write_shading_environment(environment));

    LevelSource level;
    level.units.push_back({content_id("units/box"), 0, {2, 0, 0}, {0, 0, 0, 1}, {}});
    UnitSource prototype = minimal_unit_source();
    prototype.geometries.push_back(triangle_geometry());
    prototype.meshes.push_back(UnitMeshSource{content_id32("p"), 0, prototype.table_geometry(0), 0, 1});
    level.prototype = write_unit_resource(prototype);
    level.splines.push_back({content_id32("path"), {0, 0, 0, 1, 0, 0, 1, 1, 0}});
    project.add("level", "levels/one", write_level(level));

    std::vector<std::uint8_t> puff;
    std::string why;
    const std::string capacity = version > 1 ? "48" : "32";
    EXPECT_TRUE(write_particles_source("duration 100000\n"
                                       "system puff\n"
                                       "  capacity " + capacity + "\n"
                                       "  channel position vector\n"
                                       "  channel age float\n"
                                       "  channel lifetime float\n"
                                       "  spawn random_point_in_box position -0.05,-0.05,0 0.05,0.05,0.05\n"
                                       "  spawn random_float lifetime 0.5 1\n"
                                       "  simulate emit_by_rate 30 [0:1] puff\n"
                                       "  simulate age_and_kill age lifetime\n"
                                       "  billboard\n"
                                       "    element position float3 0 pos\n"
                                       "    visualise copy_vector position pos\n",
                                       puff, &why))
        << why;
    project.add("particles", "fx/puff", puff);
    MaterialSource puff_material{content_id32("puff"), 0, {}, {}, {}};
    puff_material.add_texture(content_id32("diffuse_map"), content_id("textures/t"));
    project.add("material", "fx/puff", write_material_resource({puff_material}));

    project.packages.push_back({"tex", {{"texture", "textures/t"}}});
    project.packages.push_back({"mat", {{"material", "units/box"}}});
    project.packages.push_back({"stuff", {{"unit", "units/box"}}});
    project.packages.push_back({"lvl", {{"level", "levels/one"}}});
    project.packages.push_back({"env", {{"shading_environment", "envs/one"}}});
    project.packages.push_back({"fx", {{"particles", "fx/puff"}, {"material", "fx/puff"}}});
    add_animation_content(project);
    add_other_content(project);
    return project;
}

// The script that loads every package of the content in order (the texture
// before the material that binds it).
constexpr const char* load_packages = R"(
world = Application.new_world()
packages = {}
for _, name in ipairs({'tex', 'mat', 'stuff', 'lvl', 'env', 'fx', 'skel', 'dancer', 'clips', 'sm', 'cam', 'rc',
                       'config', 'shader_library', 'shader_library_group', 'lua', 'physics_properties', 'package',
                       'wav', 'sound_environment', 'font', 'spu_job', 'data', 'strings', 'network_game_config',
                       'mouse_cursor'}) do
    packages[name] = Application.resource_package(name)
    ResourcePackage.load(packages[name])
    ResourcePackage.flush(packages[name])
end
function unload(name)
    ResourcePackage.unload(packages[name])
    Application.release_resource_package(packages[name])
    packages[name] = nil
end
)";

class ResourcesInUseTest : public test::GameFixture {
protected:
    ResourcesInUseTest() { factory = &make_my_game; }

    void write(int version, content::ContentMode mode = content::ContentMode::loose) {
        write(game_content(version), mode);
    }
    void write(const content::ContentProject& project, content::ContentMode mode = content::ContentMode::loose) {
        std::string error;
        ASSERT_TRUE(content::write_project(project, data.path(), mode, {}, &error)) << error;
    }
    void start_game(content::ContentMode mode = content::ContentMode::loose) {
        write(1, mode);
        if (mode == content::ContentMode::bundle)
            start({"-bundle-dir", data.path()});
        else
            start();
        ASSERT_EQ(run(load_packages), "");
    }
    std::string run(const std::string& code) { return test::run_lua(game().environment(), code); }
    std::string eval(const std::string& expression) { return test::eval_lua(game().environment(), expression); }
    bool logged(const std::string& text) const { return test::LogRecorder::holds(text); }
    World& world() { return *app->worlds()[0]; }
    // The textures that materials of the worlds and of the loaded "material"
    // resources name and that are not loaded (as text, for a message).
    std::string textures_named_but_not_loaded() {
        ResourceManager& resources = *app->resource_manager();
        std::vector<const void*> loaded;
        resources.for_each_resource(resource_type_id("texture"), [&](void* texture) { loaded.push_back(texture); });
        std::string gone;
        auto check = [&](const Material& material, const char* where) {
            for (const TextureImage* texture : material.textures)
                if (texture && std::find(loaded.begin(), loaded.end(), texture) == loaded.end())
                    gone += std::string(where) + " ";
        };
        resources.for_each_resource(resource_type_id("material"), [&](void* resource) {
            for (const MaterialEntry* entry : static_cast<MaterialResource*>(resource)->entries)
                check(entry->material, "resource");
        });
        for (World* w : app->worlds()) {
            for (Unit* u : w->units())
                for (Mesh* mesh : u->meshes)
                    for (const Material& material : mesh->materials)
                        check(material, "unit");
            for (ShadingEnvironment* environment : w->shading_environments())
                for (const ShadingEnvironment::MaterialSlot& slot : environment->materials)
                    check(slot.material, "environment");
            for (const auto& table : w->particle_world()->material_map)
                for (const ParticleMaterialEntry& entry : table.value->entries)
                    check(*entry.material, "particles");
            for (Gui* gui : w->gui_world().guis())
                if (const Material* material = gui->find_material(content_id32("default")))
                    check(*material, "gui");
        }
        return gone;
    }
};

// Unloading a package under each type of resource the application
// registers, while the game uses it. users says what becomes of the uses:
//   ends     what the worlds or the application made of it ends first, in one
//            log line that names the resource, and the script calls that used
//            it are refused or find nothing, without a read of the freed
//            resource;
//   lets_go  what was made of it keeps a copy and lets go of the resource;
//   none     nothing outlives the call that used it (nothing ends, nothing
//            is logged as ended);
//   held     the application holds the resource for as long as it runs, so
//            the package's unload leaves it loaded.
enum class Users { ends, lets_go, none, held };

struct UnloadCase {
    const char* name;
    const char* type;      // the registered type
    const char* resource;  // its name
    const char* package;
    const char* setup;     // run before a frame and the unload
    const char* after;     // run after it and two frames: sets result
    const char* expected;  // result as text
    Users users;
    const char* log;  // users ends: the line that must have been written
};

class UnloadInUseTest : public ResourcesInUseTest, public ::testing::WithParamInterface<UnloadCase> {};

TEST_P(UnloadInUseTest, WhatWasMadeFromTheResourceGoesFirst) {
    const UnloadCase& c = GetParam();
    start_game();
    ASSERT_EQ(run(c.setup), "");
    EXPECT_EQ(run_frames(1), 1);
    ASSERT_EQ(run(std::string("unload('") + c.package + "')"), "");
    EXPECT_EQ(run_frames(2), 2);
    ASSERT_EQ(run(c.after), "");
    EXPECT_EQ(eval("result"), c.expected);
    const bool loaded = app->resource_manager()->can_get(resource_type_id(c.type), Id64(String(c.resource)));
    EXPECT_EQ(loaded, c.users == Users::held);
    // What is made of a type's resources ends in the one function the
    // application set for the type.
    EXPECT_EQ(app->resource_manager()->has_users(resource_type_id(c.type)),
              c.users == Users::ends || c.users == Users::lets_go);
    if (c.users == Users::ends)
        EXPECT_TRUE(logged(c.log)) << c.log;
    else
        EXPECT_FALSE(logged(" is unloaded")) << "nothing was made of it that had to end";
    EXPECT_EQ(textures_named_but_not_loaded(), "");
}

const UnloadCase unload_cases[] = {
    {"Unit", "unit", "units/box", "stuff",
     "u = World.spawn_unit(world, 'units/box') Unit.set_data(u, 'k', 7) mesh = Unit.mesh(u, 'm')",
     "result = table.concat({tostring(Unit.alive(u)), World.num_units(world), tostring(Unit.mesh(u, 'm')), "
     "tostring(Mesh.material(mesh, 1))}, ' ')",
     "false 0 nil nil", Users::ends, "1 units destroyed: their unit resource is unloaded"},
    {"Level", "level", "levels/one", "lvl",
     "level = World.load_level(world, 'levels/one') points = #Level.spline(level, 'path')",
     "result = table.concat({points, tostring(Level.spline(level, 'path')), World.num_units(world)}, ' ')", "3 nil 1",
     Users::ends, "level unloaded: its level resource is unloaded"},
    {"ShadingEnvironment", "shading_environment", "envs/one", "env",
     "environment = World.create_shading_environment(world, 'envs/one') ShadingEnvironment.update(environment)",
     "ShadingEnvironment.update(environment) result = tostring(ShadingEnvironment.material(environment, 'default'))",
     "nil", Users::ends, "1 shading environments destroyed: their shading_environment resource is unloaded"},
    {"Texture", "texture", "textures/t", "tex",
     "u = World.spawn_unit(world, 'units/box') environment = World.create_shading_environment(world, 'envs/one') "
     "World.create_particles(world, 'fx/puff', Vector3(0, 0, 0)) "
     "World.create_screen_gui(world, 'material', 'units/box')",
     "result = table.concat({World.num_units(world), tostring(Unit.alive(World.spawn_unit(world, 'units/box'))), "
     "tostring(World.create_shading_environment(world, 'envs/one') ~= nil)}, ' ')",
     "1 true true", Users::ends, "4 materials have no texture in its place: their texture resource is unloaded"},
    // The unit keeps its copies of the materials; units spawned later get none.
    {"Material", "material", "units/box", "mat", "u = World.spawn_unit(world, 'units/box') mesh = Unit.mesh(u, 'm')",
     "result = table.concat({tostring(Mesh.material(mesh, 'default') ~= nil), "
     "tostring(Mesh.material(Unit.mesh(World.spawn_unit(world, 'units/box'), 'm'), 'default'))}, ' ')",
     "true nil", Users::lets_go, nullptr},
    {"Particles", "particles", "fx/puff", "fx", "effect = World.create_particles(world, 'fx/puff', Vector3(0, 0, 0))",
     "result = World.create_particles(world, 'fx/puff', Vector3(0, 0, 0))", "nil", Users::ends,
     "particle effects ended: their particles \"fx/puff\" is unloaded"},
    {"StateMachine", "state_machine", "machines/dancer", "sm",
     "d = World.spawn_unit(world, 'units/dancer') Unit.set_animation_state_machine(d, 'machines/dancer')",
     "result = Unit.animation_find_variable(d, 'pace')", "-1", Users::ends,
     "1 animation state machines stopped: their state_machine \"machines/dancer\" is unloaded"},
    {"Animation", "animation", "clips/sway", "clips",
     "d = World.spawn_unit(world, 'units/dancer') Unit.crossfade_animation(d, 'clips/sway', 0, 0, true)",
     "result = tostring(Unit.crossfade_animation(d, 'clips/sway', 0, 0, true))", "nil", Users::ends,
     "1 animations stopped: their animation \"clips/sway\" is unloaded"},
    // The state machine that played it runs on without it.
    {"AnimationOfAStateMachine", "animation", "clips/sway", "clips",
     "d = World.spawn_unit(world, 'units/dancer') Unit.set_animation_state_machine(d, 'machines/dancer')",
     "result = Unit.animation_find_variable(d, 'pace')", "0", Users::ends,
     "1 animations stopped: their animation \"clips/sway\" is unloaded"},
    // The blender took the node of each bone when it was made.
    {"Bones", "bones", "units/dancer", "skel", "d = World.spawn_unit(world, 'units/dancer')",
     "result = tostring(Unit.crossfade_animation(d, 'clips/sway', 0, 0, true) ~= nil)", "true", Users::none, nullptr},
    {"CameraAnimation", "camera_animation", "cameras/fly", "cam",
     "before = Application.camera_animation_bones('cameras/fly').eye",
     "result = table.concat({before, tostring(Application.camera_animation_bones('cameras/fly'))}, ' ')", "0 nil",
     Users::none, nullptr},
    {"RenderConfig", "render_config", "core/render", "rc", "", "result = ''", "", Users::held, nullptr},
    {"Config", "config", "settings/more", "config", "", "result = ''", "", Users::none, nullptr},
    {"ShaderLibrary", "shader_library", "shaders/spare", "shader_library", "", "result = ''", "", Users::none,
     nullptr},
    {"ShaderLibraryGroup", "shader_library_group", "shaders/spare", "shader_library_group", "", "result = ''", "",
     Users::none, nullptr},
    {"Lua", "lua", "extra/module", "lua", "module = require('extra/module')",
     "package.loaded['extra/module'] = nil "
     "result = table.concat({module, tostring(pcall(require, 'extra/module'))}, ' ')",
     "module false", Users::none, nullptr},
    // The physics worlds copy the values they use.
    {"PhysicsProperties", "physics_properties", "physics/more", "physics_properties", "", "result = ''", "",
     Users::none, nullptr},
    // Opening a package reads its list anew.
    {"Package", "package", "lists/spare", "package", "",
     "result = tostring(Application.resource_package('lists/spare') ~= nil)", "true", Users::none, nullptr},
    {"Wav", "wav", "sounds/beep", "wav", "sound = World.play_sound(world, 'sounds/beep', true)",
     "result = tostring(World.play_sound(world, 'sounds/beep'))", "nil", Users::ends,
     "1 sounds stopped: their wav \"sounds/beep\" is unloaded"},
    {"SoundEnvironment", "sound_environment", "sounds/hall", "sound_environment",
     "World.set_sound_environment(world, 'sounds/hall')", "result = ''", "", Users::none, nullptr},
    {"Font", "font", "fonts/plain", "font",
     "gui = World.create_screen_gui(world, 'material', 'units/box') "
     "before = Gui.has_all_glyphs(gui, 'A', 'fonts/plain')",
     "result = table.concat({tostring(before), tostring(Gui.has_all_glyphs(gui, 'A', 'fonts/plain'))}, ' ')",
     "true false", Users::none, nullptr},
    {"SpuJob", "spu_job", "jobs/spare", "spu_job", "", "result = ''", "", Users::none, nullptr},
    {"Data", "data", "more/blob", "data", "", "result = ''", "", Users::none, nullptr},
    {"Strings", "strings", "lang/de", "strings",
     "german = Localizer('lang/de') before = Localizer.lookup(german, 'greeting')",
     "result = table.concat({before, tostring(Localizer.lookup(german, 'greeting'))}, ' ')", "Hallo nil",
     Users::none, nullptr},
    {"NetworkGameConfig", "network_game_config", "net/game", "network_game_config",
     "client = Network.init_lan_client('net/game', 0) game = Network.create_game()",
     "NetworkGame.create_game_object(game, 'thing') "
     "result = table.concat({tostring(game ~= nil), tostring(Network.game()), tostring(Network.create_game())}, ' ') "
     "Network.shutdown_lan_client(client)",
     "true nil nil", Users::ends, "the network game is shut down: its network_game_config \"net/game\" is unloaded"},
    {"MouseCursor", "mouse_cursor", "cursors/dot", "mouse_cursor", "Window.set_cursor('cursors/dot')",
     "result = ''", "", Users::ends,
     "the window shows the arrow: its mouse_cursor \"cursors/dot\" is unloaded"},
};

INSTANTIATE_TEST_SUITE_P(EachType, UnloadInUseTest, ::testing::ValuesIn(unload_cases),
                         [](const ::testing::TestParamInfo<UnloadCase>& info) { return std::string(info.param.name); });

// A normal exit with a network game still running ends the game with the
// scripts: the line about an unloaded configuration is for a script that
// unloads it under a running game, not for the exit.
TEST_F(ResourcesInUseTest, ANormalExitEndsALiveNetworkGameWithoutALine) {
    start_game();
    ASSERT_EQ(run("client = Network.init_lan_client('net/game', 0) game = Network.create_game() "
                  "NetworkGame.make_server(game) NetworkGame.create_game_object(game, 'thing')"),
              "");
    EXPECT_EQ(run_frames(1), 1);
    stop();
    EXPECT_FALSE(logged("the network game is shut down")) << "no misuse at a normal exit";
}

// A type registered later has a row above.
TEST(UnloadInUseCases, CoverEveryRegisteredType) {
    ASSERT_GT(resource_type_count(), 0u);
    for (u32 i = 0; i < resource_type_count(); ++i) {
        const char* type = resource_type_name(i);
        const bool covered = std::any_of(std::begin(unload_cases), std::end(unload_cases),
                                         [type](const UnloadCase& c) { return std::strcmp(c.type, type) == 0; });
        EXPECT_TRUE(covered) << "no unload case for the type \"" << type << "\"";
    }
}

// Reloading each type the game layer hands to the worlds (and "lua") after
// its loose content changed on disk: what was made of the old resource moves
// onto the new one before the old one is freed.
struct ReloadCase {
    const char* name;
    const char* type;
    const char* resource;
    const char* setup;     // run before the content changes
    const char* after;     // run after the reload and two frames: sets result
    const char* expected;  // result as text
    // What the world holds of the new resource, as text (null: nothing to
    // look at).
    std::string (*probe)(World& world, ResourceManager& resources);
};

class ReloadTest : public ResourcesInUseTest, public ::testing::WithParamInterface<ReloadCase> {};

TEST_P(ReloadTest, WhatWasMadeOfTheOldResourceMovesOntoTheNewOne) {
    const ReloadCase& c = GetParam();
    start_game();
    ASSERT_EQ(run(c.setup), "");
    EXPECT_EQ(run_frames(1), 1);
    write(2);
    game().reload(resource_type_id(c.type), Id64(String(c.resource)));
    EXPECT_EQ(run_frames(2), 2);
    ASSERT_EQ(run(c.after), "");
    EXPECT_EQ(eval("result"), c.expected);
    if (c.probe) {
        EXPECT_EQ(c.probe(world(), *app->resource_manager()), "new");
    }
}

std::string exposure(World& world, ResourceManager&) {
    const Array<u8>& block = world.shading_environments()[0]->block;
    f32 value = 0;
    if (block.size() >= 4)
        std::memcpy(&value, block.data(), 4);
    return value == 2.0f ? "new" : std::to_string(value);
}

std::string effect_block(World& world, ResourceManager& resources) {
    const void* current = resources.get(resource_type_id("particles"), Id64(String("fx/puff")));
    const Array<const void*>& blocks = world.particle_world()->effect_resources;
    return blocks.size() == 1 && blocks[0] == current ? "new" : std::to_string(blocks.size()) + " blocks";
}

INSTANTIATE_TEST_SUITE_P(
    EachType, ReloadTest,
    ::testing::Values(
        ReloadCase{"Lua", "lua", "reloaded", "kept = 'kept'",
                   "result = table.concat({version, loads, kept}, ' ')", "2 2 kept", nullptr},
        ReloadCase{"Unit", "unit", "units/box",
                   "u = World.spawn_unit(world, 'units/box') Unit.set_data(u, 'k', 7) "
                   "had_n = Unit.mesh(u, 'n') ~= nil",
                   "result = table.concat({tostring(had_n), tostring(Unit.alive(u)), World.num_units(world), "
                   "tostring(World.units(world)[1] == u), Unit.get_data(u, 'k'), "
                   "tostring(Unit.mesh(u, 'n') ~= nil)}, ' ')",
                   "false true 1 true 7 true", nullptr},
        ReloadCase{"Particles", "particles", "fx/puff",
                   "effect = World.create_particles(world, 'fx/puff', Vector3(0, 0, 0))",
                   "result = effect", "1", &effect_block},
        ReloadCase{"ShadingEnvironment", "shading_environment", "envs/one",
                   "environment = World.create_shading_environment(world, 'envs/one') "
                   "ShadingEnvironment.update(environment)",
                   "ShadingEnvironment.update(environment) "
                   "result = tostring(ShadingEnvironment.material(environment, 'default') ~= nil)",
                   "true", &exposure}),
    [](const ::testing::TestParamInfo<ReloadCase>& info) { return std::string(info.param.name); });

// A type the game layer does not hand to the worlds: what was made of the
// old copy ends before it is freed, as for an unload.
TEST_F(ResourcesInUseTest, ALevelReloadUnloadsTheLevelMadeFromTheOldCopy) {
    start_game();
    ASSERT_EQ(run("level = World.load_level(world, 'levels/one')"), "");
    write(2);
    game().reload(resource_type_id("level"), Id64(String("levels/one")));
    EXPECT_EQ(run_frames(2), 2);
    EXPECT_EQ(eval("table.concat({tostring(Level.spline(level, 'path')), World.num_units(world)}, ' ')"), "nil 1");
    EXPECT_TRUE(logged("level unloaded: its level resource is unloaded"));
}

// A changed unit resource that fails to load leaves nothing to rebuild on:
// the units of the old copy go with it.
TEST_F(ResourcesInUseTest, AUnitReloadThatFailsDestroysTheUnitsOfTheOldCopy) {
    start_game();
    ASSERT_EQ(run("u = World.spawn_unit(world, 'units/box')"), "");
    content::ContentProject changed = game_content(2);
    for (content::ProjectResource& resource : changed.resources)
        if (resource.type == "unit")
            resource.variants[0].data = {1, 2, 3};
    write(changed);
    game().reload(resource_type_id("unit"), Id64(String("units/box")));
    EXPECT_EQ(run_frames(2), 2);
    EXPECT_EQ(eval("table.concat({tostring(Unit.alive(u)), World.num_units(world)}, ' ')"), "false 0");
    EXPECT_TRUE(logged("1 units destroyed: their unit resource failed to reload"));
}

// Bundles are read once: a "lua" reload finds nothing to reload and runs no
// script again.
TEST_F(ResourcesInUseTest, ALuaReloadInBundleModeRunsNoScriptAgain) {
    start_game(content::ContentMode::bundle);
    ASSERT_EQ(eval("loads"), "1");
    game().reload(resource_type_id("lua"), Id64());
    game().reload(resource_type_id("lua"), Id64(String("reloaded")));
    EXPECT_EQ(eval("loads"), "1");
    EXPECT_TRUE(logged("cannot be reloaded without loose data"));
}

}  // namespace
}  // namespace torven
