// The World and Level modules and the Application's world functions inside a
// running (headless) application whose content is a loose-data package
// "test" that the scripts open with Application.resource_package: worlds in
// creation order, released worlds' boxes, spawn poses, time steps, levels
// (splines, data, flow events), guis and particles through a recording
// service, sounds, and wrong arguments.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "content/content_project.h"
#include "content/flow_graph_writer.h"
#include "content/level_writer.h"
#include "content/material_writer.h"
#include "content/network_game_config_writer.h"
#include "content/sound_writer.h"
#include "content/unit_resource_writer.h"
#include "game_fixture.h"
#include "network_game_support.h"
#include "network/lan_client.h"
#include "network/network_manager.h"
#include "network/unit_synchronizer.h"
#include "network_test_support.h"
#include "render/render_interface.h"
#include "script_api/network_binding.h"
#include "sound/audio_device.h"
#include "support/memory_environment.h"
#include "support/render_config_content.h"
#include "world/level.h"
#include "world/unit.h"
#include "world/world.h"

namespace torven {
namespace {

using content::FlowPayload;

// Plays small Lua games in a headless application and compares what they print, what is logged and
// what the C++ objects hold. The first functions build units, levels and flow graphs; write_game
// stores them with a script as loose content, and start, run_frames and stop play the game. Many
// of the graphs call functions of the script's Hooks table, which lets a script act in the middle
// of a spawn, an event or an update. Tests that need a second player use RemotePeer, which the
// scripts step by hand between their own network updates.
u32 id32_of(const char* name) { return Id64(String(name)).id32(); }

// Gives the minimal unit a second node, a child of the root one unit along x. Tests count on both
// facts: node index 1 is valid and 2 is refused, and a unit whose root is at x = 5 has this node
// at x = 6.
content::UnitSource box_unit() {
    content::UnitSource unit = content::minimal_unit_source();
    unit.nodes.push_back(
        content::UnitNodeSource{content::translation_matrix(1, 0, 0), content::translation_matrix(1, 0, 0), 0, 11});
    return unit;
}

// The camera sits on node 1 and not on the root, so a test can tell the camera's pose from the
// unit's own.
content::UnitSource camera_unit() {
    content::UnitSource unit = box_unit();
    unit.cameras.push_back(content::UnitCameraSource{0x77, 1, 0.1f, 100.0f, 1.0f, 1});
    return unit;
}

std::vector<u8> test_level() {
    content::LevelSource level;
    // An entry's key is a path of ids, one for each text the script passes: get_data(level,
    // "answer") finds 42 and get_data(level, "nested", "value") finds 7, while "nested", "other"
    // names no entry.
    level.data.push_back({{id32_of("answer")}, 42.0f});
    level.data.push_back({{id32_of("nested"), id32_of("value")}, 7.0f});
    // Points are stored as flat triples. Nine floats give the script three, from (1, 2, 3) to (7,
    // 8, 9), and the three floats of "short" give it one.
    level.splines.push_back({id32_of("path"), {1, 2, 3, 4, 5, 6, 7, 8, 9}});
    level.splines.push_back({id32_of("short"), {-1, 0, 0.5f}});
    // The placed unit is linked into the graph's unit variable; the event
    // "bang" calls the level object's on_bang with it.
    level.units.push_back({Id64(String("units/box")).to_u64(), 0, {0, 0, 0}, {0, 0, 0, 1}, {}});
    content::FlowGraphWriter flow;
    // Two nodes share this variable: the link's node stores the placed unit in it when the level
    // is loaded, and the callback node reads it from there to pass to on_bang.
    const u32 placed = flow.u32_variable(0, 0);
    level.links.push_back({0, flow.node(7, FlowPayload().u32(placed).list({})), 0});
    const u32 callback = flow.node(5, FlowPayload().u32(flow.string("on_bang")).u32(placed).list({}));
    flow.event(id32_of("bang"),
               flow.node(7, FlowPayload().u32(0xffffffffu).list({content::flow_input(callback)})));
    level.flow_graph = flow.graph();
    level.flow_variables = flow.variables();
    return content::write_level(level);
}

// Event event_id runs inputs (through a node that keeps no event data).
void on_event(content::FlowGraphWriter& flow, u32 event_id, std::vector<u32> inputs) {
    // Node type 7 takes the number of a variable for the event's unit, and 0xffffffff stands for
    // none. With a real variable, as in unspawning_unit, the same node stores the unit there
    // before its list of inputs is run.
    flow.event(event_id, flow.node(7, FlowPayload().u32(0xffffffffu).list(inputs)));
}

// The input that unspawns the unit whose handle is in var.
u32 unspawn_input(content::FlowGraphWriter& flow, u32 var) {
    // The spawn node has two inputs. Input 0 spawns, as doomed_level uses it, and input 1, chosen
    // here, unspawns what the variable holds. The name and the pose belong to spawning, so this
    // use needs neither.
    return content::flow_input(
        flow.node(2, FlowPayload().u64(0).matrix(content::identity_matrix().data()).u32(var).list({}).list({})), 1);
}

// A node calling the global function Hooks[name] with no arguments.
u32 hook_node(content::FlowGraphWriter& flow, const char* name) {
    FlowPayload call;
    call.u32(flow.string("Hooks")).u32(flow.string(name));
    // The payload has a fixed length: the two names are followed by ten more words, and leaving
    // them zero makes it a call without arguments.
    for (int i = 0; i < 10; ++i)
        call.u32(0);
    return flow.node(16, call);
}

std::vector<u8> box_with_flow(const content::FlowGraphWriter& flow) {
    content::UnitSource unit = box_unit();
    // The variables go along with the graph because its nodes refer to them by number. Both are
    // taken from the writer after the caller has added its last node.
    unit.flow_graph = flow.graph();
    unit.flow_variables = flow.variables();
    return content::write_unit_resource(unit);
}

// A level placing one unit of name, linked into the graph's variable placed
// (when given).
std::vector<u8> level_with_flow(const char* unit_name, const content::FlowGraphWriter& flow, u32 placed_link) {
    content::LevelSource level;
    level.units.push_back({Id64(String(unit_name)).to_u64(), 0, {0, 0, 0}, {0, 0, 0, 1}, {}});
    // placed_link is the number of the node that stores the unit, not of the variable it is stored
    // in. With 0xffffffff the unit is placed all the same, but the graph has no hold on it.
    if (placed_link != 0xffffffffu)
        level.links.push_back({0, placed_link, 0});
    level.flow_graph = flow.graph();
    level.flow_variables = flow.variables();
    return content::write_level(level);
}

// A unit that unspawns itself on its flow event "go".
std::vector<u8> unspawning_unit() {
    content::FlowGraphWriter flow;
    // The spawn event stores the unit in self, and "go" reads it from there. The order is sure,
    // because a script can send "go" only to a unit whose spawn, and with it that event, is over.
    const u32 self = flow.u32_variable(0, 0);
    flow.event(unit_spawn_event, flow.node(7, FlowPayload().u32(self).list({})));
    on_event(flow, id32_of("go"), {unspawn_input(flow, self)});
    return box_with_flow(flow);
}

// A level placing one box, which its event "drop" unspawns.
std::vector<u8> unspawning_level() {
    content::FlowGraphWriter flow;
    const u32 placed = flow.u32_variable(0, 0);
    // This node fills the variable when the level links its placed unit, before a script can
    // trigger "drop". The event then unspawns through the same variable.
    const u32 link = flow.node(7, FlowPayload().u32(placed).list({}));
    on_event(flow, id32_of("drop"), {unspawn_input(flow, placed)});
    return level_with_flow("units/box", flow, link);
}

// A unit calling Hooks.spawned from its spawn event and Hooks.updated a
// twentieth of a second later.
std::vector<u8> hooked_unit() {
    content::FlowGraphWriter flow;
    // Nodes are made from the inside out, since a node must have its number before another can
    // list it as an input. The delay of 0.05 s is shorter than the step of 0.1 s the scripts give
    // World.update, so one such step runs Hooks.updated.
    const u32 later = flow.node(6, FlowPayload().u32(flow.float_variable(0, 0.05f)).list(
                                       {content::flow_input(hook_node(flow, "updated"))}));
    on_event(flow, unit_spawn_event, {content::flow_input(hook_node(flow, "spawned")), content::flow_input(later)});
    return box_with_flow(flow);
}

// A level placing a hooked unit whose event "bang" calls Hooks.banged.
std::vector<u8> hooked_level() {
    content::FlowGraphWriter flow;
    // Loading this level already calls Hooks.spawned once, for the placed unit, and leaves that
    // unit's timer pending. Scripts that count their hook calls have to include both.
    on_event(flow, id32_of("bang"), {content::flow_input(hook_node(flow, "banged"))});
    return level_with_flow("units/hooked", flow, 0xffffffffu);
}

// A level placing a hooked unit whose event "bang" calls Hooks.banged twice
// and, a twentieth of a second later, Hooks.updated twice: what a hook frees
// would be read by the next.
std::vector<u8> twice_hooked_level() {
    content::FlowGraphWriter flow;
    // These two calls come on top of the placed unit's own timer, so after "bang" a step of 0.1 s
    // runs Hooks.updated three times.
    const u32 later = flow.node(6, FlowPayload().u32(flow.float_variable(0, 0.05f)).list(
                                       {content::flow_input(hook_node(flow, "updated")),
                                        content::flow_input(hook_node(flow, "updated"))}));
    on_event(flow, id32_of("bang"),
             {content::flow_input(hook_node(flow, "banged")), content::flow_input(hook_node(flow, "banged")),
              content::flow_input(later)});
    return level_with_flow("units/hooked", flow, 0xffffffffu);
}

// A unit whose spawn event calls Hooks.doomed (which destroys it again).
std::vector<u8> doomed_unit() {
    content::FlowGraphWriter flow;
    on_event(flow, unit_spawn_event, {content::flow_input(hook_node(flow, "doomed"))});
    return box_with_flow(flow);
}

// A level placing a doomed unit, with one as its prototype, whose event
// "breed" spawns one more from its flow.
std::vector<u8> doomed_level() {
    content::FlowGraphWriter flow;
    const u32 spawned = flow.u32_variable(0, 0);
    // Unlike the node in unspawn_input this one carries a real unit name, since its input 0 is the
    // one triggered. What it spawns would go into the variable spawned.
    const u32 spawn = flow.node(2, FlowPayload()
                                       .u64(Id64(String("units/doomed")).to_u64())
                                       .matrix(content::identity_matrix().data())
                                       .u32(spawned)
                                       .list({})
                                       .list({}));
    on_event(flow, id32_of("breed"), {content::flow_input(spawn)});
    content::LevelSource level;
    level.units.push_back({Id64(String("units/doomed")).to_u64(), 0, {0, 0, 0}, {0, 0, 0, 1}, {}});
    // The prototype is a whole written unit inside the level. With the placed record and the spawn
    // node this covers three ways in which a level makes units, and each has to cope with a unit
    // gone before its spawn returns.
    level.prototype = doomed_unit();
    level.flow_graph = flow.graph();
    level.flow_variables = flow.variables();
    return content::write_level(level);
}

// Records the gui and particle calls a world makes.
class RecordingServices : public WorldServices {
public:
    using WorldServices::link_particles;
    // Ids are the running count, so the first effect is 1 and the second 2. The gui test's script
    // relies on it when it moves effect 1 and links effect 2.
    u32 create_particles(const Id64& effect, const Matrix4x4& pose) override {
        particles.push_back({effect, pose});
        return static_cast<u32>(particles.size());
    }
    void move_particles(u32 id, const Matrix4x4& pose) override { moves.push_back({id, pose}); }
    // The using declaration above keeps the base class's other overloads of this name visible,
    // which the override would otherwise hide. The offset matrix is dropped; the tests look at id,
    // node and mode.
    void link_particles(u32 id, Unit&, i32 node, const Matrix4x4&, u32 mode) override {
        links.push_back({id, static_cast<u32>(node), mode});
    }
    void* create_gui(const GuiDescription& description, const void* const*, u32 material_count) override {
        guis.push_back(description);
        material_counts.push_back(material_count);
        // The handle is the address of the slot with the gui's index, so a test can tell which gui
        // was destroyed: the second one made is &gui_objects[1].
        return &gui_objects[guis.size() - 1];
    }
    void destroy_gui(void* gui) override { destroyed_guis.push_back(gui); }

    struct Particles {
        Id64 effect;
        Matrix4x4 pose;
    };
    struct Move {
        u32 id;
        Matrix4x4 pose;
    };
    struct Link {
        u32 id, node, mode;
    };
    std::vector<Particles> particles;
    std::vector<Move> moves;
    std::vector<Link> links;
    std::vector<GuiDescription> guis;
    std::vector<u32> material_counts;
    std::vector<void*> destroyed_guis;
    // Nothing is stored here; the slots lend their addresses as gui handles. A plain array keeps
    // those addresses fixed, where a growing vector could move them, and it has room for 16 guis
    // per test.
    u64 gui_objects[16] = {};
};

// The script functions a game needs besides the ones a test defines, and
// the package every test opens first.
constexpr const char* game_base = R"(
function init() end  function update() end  function render() end  function shutdown() end
function open_test_package()
    local package = Application.resource_package("test")
    package:load()
    package:flush()
    return package
end
)";

class WorldScriptApiTest : public test::GameFixture {
protected:
    // Runs the game written for five frames, its scripts given the remote
    // peer's functions; the peer is gone afterwards, also when the script
    // left it behind.
    void run_with_remote_peer();

    // The script comes after game_base, so a function it defines replaces the empty one of the
    // same name. The content is the same whatever the script is, which lets tests share names such
    // as units/box.
    void write_game(const std::string& script) {
        write_content(std::string(game_base) + script);
        content::ContentProject project;
        project.add("unit", "units/box", content::write_unit_resource(box_unit()));
        project.add("unit", "units/camera", content::write_unit_resource(camera_unit()));
        project.add("render_config", "core/rc", test::back_buffer_render_config());
        // The render config gets a package of its own, so a script that unloads or releases "test"
        // does not take it along.
        project.packages.push_back({"core/rc", {{"render_config", "core/rc"}}});
        // 441 samples at 44,100 a second last ten milliseconds.
        project.add("wav", "sounds/beep", content::write_wav_pcm16(1, 44100, std::vector<i16>(441, 1000), 0));
        project.add("level", "levels/first", test_level());
        project.add("level", "levels/second", content::write_level(content::LevelSource{}));
        project.add("unit", "units/unspawning", unspawning_unit());
        project.add("level", "levels/unspawning", unspawning_level());
        project.add("unit", "units/hooked", hooked_unit());
        project.add("level", "levels/hooked", hooked_level());
        project.add("level", "levels/hooked_twice", twice_hooked_level());
        project.add("unit", "units/doomed", doomed_unit());
        project.add("level", "levels/doomed", doomed_level());
        project.add("network_game_config", "net/game", test::test_config_block());
        content::MaterialSource plain;
        plain.name = id32_of("plain");
        project.add("material", "materials/plain", content::write_material_resource({plain}));
        // Content has to be added to the project above and listed here to be loaded by
        // open_test_package. Names the tests expect to be refused, such as units/absent or
        // levels/nope, are in neither place.
        project.packages.push_back({"test",
                                    {{"unit", "units/box"},
                                     {"unit", "units/camera"},
                                     {"wav", "sounds/beep"},
                                     {"level", "levels/first"},
                                     {"level", "levels/second"},
                                     {"unit", "units/unspawning"},
                                     {"level", "levels/unspawning"},
                                     {"unit", "units/hooked"},
                                     {"level", "levels/hooked"},
                                     {"level", "levels/hooked_twice"},
                                     {"unit", "units/doomed"},
                                     {"level", "levels/doomed"},
                                     {"network_game_config", "net/game"},
                                     {"material", "materials/plain"}}});
        std::string why;
        ASSERT_TRUE(content::write_project(project, data.path(), content::ContentMode::loose, {}, &why)) << why;
    }
    // What body prints when it runs once in the game's update with the test
    // package open as `package` and a new world as `world`; both are
    // released after it and the game quits.
    std::vector<std::string> run_in_world(const std::string& body) {
        // body is pasted into the function as text, so it sees the locals package and world, and
        // an error in it would skip the releases and the quit below it. As the quit ends the first
        // update, the five frames are only an upper bound.
        write_game("function update()\n    local package = open_test_package()\n"
                   "    local world = Application.new_world()\n" +
                   body +
                   "\n    Application.release_world(world)\n    Application.release_resource_package(package)\n"
                   "    Application.quit()\nend\n");
        start();
        run_frames(5);
        stop();
        return lua_lines();
    }
    bool logged(const std::string& text) const { return test::LogRecorder::holds(text); }
    // A world made with the recording services, entered into the
    // application's worlds (and released by it) like a script's own.
    World* add_recording_world() {
        RenderWorld* render_world = nullptr;
        RenderWorldProxy* proxy = nullptr;
        // Fills both pointers. The proxy goes into the world's constructor, and the render world
        // is registered with the finished world afterwards, so the two calls cannot change places.
        app->render_interface()->create_render_world(render_world, proxy);
        WorldSubsystems subsystems;
        // The world gets a plain pointer to the fixture's recorder, and the other subsystems keep
        // their defaults. Such a world has to be released before the fixture is destroyed.
        subsystems.services = &services;
        World* world =
            app->make_new<World>(app->resource_manager(), app->job_system(), proxy, subsystems, &game().environment());
        app->render_interface()->register_world(world, render_world);
        // From here on the world is the application's: scripts find it through Application.worlds,
        // and a test ends it with app->release_world and does not delete it.
        app->worlds().push_back(world);
        return world;
    }

    void TearDown() override {
        // The log is printed just for a failed test, and before the base class takes the game
        // down.
        if (HasFailure())
            for (const std::string& line : test::LogRecorder::lines())
                std::printf("log: %s\n", line.c_str());
        test::GameFixture::TearDown();
    }

    RecordingServices services;
    // As a member it is in place before a test's body runs and until after TearDown, so the LAN
    // clients made by scripts and by RemotePeer all fall within its life.
    test::ScopedMemoryNetwork network;
};

TEST_F(WorldScriptApiTest, WorldsKeepCreationOrderAndReleasedBoxesReadAsNothing) {
    write_game(R"(
function update()
    local package = open_test_package()
    local a, b, c = Application.new_world(), Application.new_world(), Application.new_world()
    World.spawn_unit(a, "units/box")
    for i = 1, 3 do c:spawn_unit("units/box") end
    Application.release_world(b)
    local worlds = Application.worlds()
    print(#worlds, World.num_units(worlds[1]), worlds[2]:num_units())
    print(select('#', World.num_units(b)), select('#', b:units()), select('#', Application.release_world(b)))
    Application.release_world(a)
    print(#Application.worlds(), World.num_units(Application.worlds()[1]))
    Application.release_world(c)
    Application.release_resource_package(package)
    print(select('#', Application.release_resource_package(package)))
    -- Two empty worlds are left for shutdown to release.
    Application.new_world()
    Application.new_world():set_data("f", function() end)
    Application.quit()
end
)");
    start();
    run_frames(5);
    // Read before stop, which has to release these two. One of them holds a Lua function in its
    // data, so the release also has a script value to let go.
    EXPECT_EQ(app->worlds().size(), 2u);
    stop();
    // With b released the list is a and c: two worlds, one unit in the first and three in the
    // second. Once a is gone too, c comes first with its three. The zeros are from select('#'),
    // which counts results: a refused call returns none at all, not a nil.
    const std::vector<std::string> expected = {"2\t1\t3", "0\t0\t0", "1\t3", "0"};
    EXPECT_EQ(lua_lines(), expected);
    EXPECT_TRUE(logged("World.num_units: argument 1 is a released world"));
    EXPECT_TRUE(logged("Application.release_world: argument 1 is a released world"));
    EXPECT_TRUE(logged("Application.release_resource_package: argument 1 is not a ResourcePackage"));
}

// Each row spawns one unit; the C++ side reads its root node's world pose.
TEST_F(WorldScriptApiTest, SpawnUnitBuildsThePoseFromItsOptionalArguments) {
    write_game(R"(
function update()
    if not world then
        package = open_test_package()
        world = Application.new_world()
        local s = math.sqrt(0.5)
        local rows = {
            function() return World.spawn_unit(world, "units/box") end,
            function() return World.spawn_unit(world, "units/box", Vector3(1, 2, 3)) end,
            function() return World.spawn_unit(world, "units/box", Vector3(1, 2, 3), Quaternion.from_elements(0, 0, s, s)) end,
            function() return World.spawn_unit(world, "units/box", Vector3(0, 0, 1), Quaternion.from_elements(0, 0, 0, 0), nil) end,
            function() return World.spawn_unit(world, "units/box", Vector3(0, 0, 2), Quaternion.from_elements(0, 0, 0, 1), "materials/plain") end,
            -- Optional arguments left out as nil before a later one.
            function() return World.spawn_unit(world, "units/box", nil, nil, "materials/plain") end,
            function() return World.spawn_unit(world, "units/box", Vector3(1, 2, 3), nil, "materials/plain") end,
        }
        for i, row in ipairs(rows) do print(i, type(row())) end
        print(select('#', World.spawn_unit(world, "units/absent")), select('#', World.spawn_unit(world, "units/box", 5)),
              select('#', World.spawn_unit(world, "units/box", Vector3(0, 0, 0), Vector3(0, 0, 1))),
              select('#', World.spawn_unit(world, "units/box", Vector3(0, 0, 0), nil, "materials/absent")))
        local units = World.units(world)
        print(#units, World.num_units(world), units[2] == units[2])
        World.update(world, 1 / 60)
        return
    end
    for _, unit in ipairs(World.units(world)) do World.destroy_unit(world, unit) end
    print(World.num_units(world), #World.units(world))
    Application.release_world(world)
    Application.release_resource_package(package)
    Application.quit()
end
)");
    start();
    // Runs a single frame. The script returns early from its first update and leaves the world and
    // its units alive for the C++ side to read; the branch that destroys them runs in the frames
    // further down.
    ASSERT_TRUE(app->update_frame());
    ASSERT_EQ(app->worlds().size(), 1u);
    const Array<Unit*>& units = app->worlds()[0]->units();
    struct Row {
        f32 x_axis[3];
        f32 position[3];
    };
    // A row holds the expected x axis and position of the root. In the third, (0, 0, s, s) with s
    // = sqrt(0.5) is a quarter turn about z, which takes the x axis to (0, 1, 0). The fourth
    // passes a quaternion of zeros and still expects unturned axes, as the rows with a nil
    // rotation do.
    const Row rows[] = {
        {{1, 0, 0}, {0, 0, 0}}, {{1, 0, 0}, {1, 2, 3}}, {{0, 1, 0}, {1, 2, 3}}, {{1, 0, 0}, {0, 0, 1}},
        {{1, 0, 0}, {0, 0, 2}}, {{1, 0, 0}, {0, 0, 0}}, {{1, 0, 0}, {1, 2, 3}},
    };
    // Seven spawns succeed. The four refused ones, for an absent unit, two arguments of the wrong
    // kind and an absent material, must not leave a unit behind.
    ASSERT_EQ(units.size(), std::size(rows));
    for (u32 i = 0; i < std::size(rows); ++i) {
        // Row 0 of the matrix is the x axis and row 3 the translation.
        const Matrix4x4& pose = units[i]->scene_graph.world[0];
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(pose.m[0][c], rows[i].x_axis[c], 1e-5f) << "row " << i << " column " << c;
            EXPECT_NEAR(pose.m[3][c], rows[i].position[c], 1e-5f) << "row " << i << " column " << c;
        }
    }
    run_frames(5);
    stop();
    // After the seven handles come the result counts of the four refused spawns, then the number
    // of units by both functions, 7 and 7. The last line is from the second frame, when the units
    // have been destroyed.
    const std::vector<std::string> expected = {"1\tuserdata", "2\tuserdata", "3\tuserdata", "4\tuserdata",
                                               "5\tuserdata", "6\tuserdata", "7\tuserdata", "0\t0\t0\t0",
                                               "7\t7\ttrue",  "0\t0"};
    EXPECT_EQ(lua_lines(), expected);
    EXPECT_TRUE(logged("World.spawn_unit: unit units/absent is not loaded"));
    EXPECT_TRUE(logged("World.spawn_unit: material materials/absent is not loaded"));
    EXPECT_TRUE(logged("World.spawn_unit: argument 3 is not a Vector3"));
    EXPECT_TRUE(logged("World.spawn_unit: argument 4 is not a Quaternion"));
}

TEST_F(WorldScriptApiTest, UpdateTakesTheFrameStepUnlessGivenOne) {
    write_game(R"(
function update(dt)
    local world = Application.new_world()
    World.update(world, 0.25)
    print(World.time(world), World.delta_time(world))
    World.update(world, 0)
    print(World.time(world), World.delta_time(world))
    World.update_animations(world, 0.5)
    World.update_scene(world, 0.5)
    print(World.time(world), World.delta_time(world))
    World.update(world)
    print(World.delta_time(world) == dt, math.abs(World.time(world) - (0.75 + dt)) < 1e-6)
    World.update_animations(world, nil)
    print(World.delta_time(world) == dt, math.abs(World.time(world) - (0.75 + 2 * dt)) < 1e-6)
    local before = World.time(world)
    for _, step in ipairs({0 / 0, -0.5, math.huge, -math.huge, 1e39}) do
        World.update(world, step)
        World.update_animations(world, step)
        World.update_scene(world, step)
    end
    print(World.time(world) == before, World.delta_time(world) == dt)
    Application.release_world(world)
    Application.quit()
end
)");
    start();
    run_frames(5);
    stop();
    // A step of 0.25 is followed by one of 0, which leaves the time and sets the delta to 0. Then
    // update_animations(0.5) brings the time to 0.75, and update_scene(0.5) does not add to it
    // again. Without a step, or with nil, the frame's dt is used, so the time ends at 0.75 + 2 *
    // dt. None of the refused steps moves the time or the delta.
    const std::vector<std::string> expected = {"0.25\t0.25", "0.25\t0", "0.75\t0.5", "true\ttrue", "true\ttrue",
                                               "true\ttrue"};
    EXPECT_EQ(lua_lines(), expected);
    for (const char* function : {"World.update", "World.update_animations", "World.update_scene"})
        EXPECT_TRUE(logged(std::string(function) + ": the time step -0.5 is not a finite number of at least 0"))
            << function;
    // This text comes from math.huge. The script also passes 1e39, which is finite in Lua but
    // beyond the range of a 32-bit float.
    EXPECT_TRUE(logged("World.update: the time step inf is not a finite number of at least 0"));
}

// The whole path a game takes: a unit spawned by the World module, moved by
// the Unit module and read back after the world's next step.
TEST_F(WorldScriptApiTest, AUnitMovedByTheUnitModuleHasItsNewWorldPositionAfterTheWorldUpdate) {
    write_game(R"(
function update()
    local package = open_test_package()
    local world = Application.new_world()
    local s = math.sqrt(0.5)
    local unit = World.spawn_unit(world, "units/box", Vector3(1, 2, 3), Quaternion.from_elements(0, 0, s, s))
    World.update(world, 1 / 60)
    local p = Unit.world_position(unit, 0)
    print(p.x, p.y, p.z)
    Unit.set_local_position(unit, 0, Vector3(4, 5, 6))
    local l, w = Unit.local_position(unit, 0), Unit.world_position(unit, 0)
    print(l.x, l.y, l.z, w.x, w.y, w.z)
    World.update(world, 1 / 60)
    p = Unit.world_position(unit, 0)
    print(p.x, p.y, p.z)
    print(world:num_units() == World.num_units(world), world:time() == World.time(world))
    Application.release_world(world)
    Application.release_resource_package(package)
    Application.quit()
end
)");
    start();
    run_frames(5);
    stop();
    // Setting the local position shows at once in local_position, while world_position still
    // answers 1, 2, 3 until the next World.update carries the change over. Hence the middle line
    // holds both the new and the old position.
    const std::vector<std::string> expected = {"1\t2\t3", "4\t5\t6\t1\t2\t3", "4\t5\t6", "true\ttrue"};
    EXPECT_EQ(lua_lines(), expected);
}

TEST_F(WorldScriptApiTest, LevelsGiveSplinesReadOnlyDataAndFireFlowEvents) {
    // on_bang adds self.weight and not a plain 1, so a sum of 2 after two events shows that it ran
    // twice and that self was the object given to load_level. An event the graph does not know
    // adds nothing.
    write_game(R"(
function update()
    local package = open_test_package()
    local world = Application.new_world()
    bangs = 0
    local object = {on_bang = function(self, unit) bangs = bangs + (self.weight or 0) end, weight = 1}
    print(World.level(world) == nil, type(World.level(world)))
    local level = World.load_level(world, "levels/first", object)
    print(level == World.level(world))
    local path = Level.spline(level, "path")
    print(#path, path[1].x, path[1].y, path[1].z, path[3].x, path[3].z)
    print(#Level.spline(level, "absent"), #Level.spline(level, "short"), type(Level.navigation_mesh(level)))
    print(Level.get_data(level, "answer"), Level.get_data(level, "nested", "value"), Level.has_data(level, "answer"))
    print(Level.has_data(level, "x", "y"), Level.get_data(level, "x", "y"), Level.has_data(level, "x"))
    print(Level.has_data(level, "nested", "other"), Level.get_data(level, "nested", "other", "deeper"),
          Level.has_data(level, "nested", "other"))
    Level.trigger_event(level, "bang")
    Level.trigger_event(level, "bang")
    Level.trigger_event(level, "nobody_listens")
    print(bangs)
    print(select('#', World.load_level(world, "levels/absent", {})), World.level(world) == level)
    local second = World.load_level(world, "levels/second")
    print(#Level.spline(second, "path"), World.level(world) == second, bangs)
    Application.release_world(world)
    print(select('#', Level.spline(second, "path")))
    Application.release_resource_package(package)
    Application.quit()
end
)");
    start();
    run_frames(5);
    stop();
    // A world without a level answers a null userdata and not nil, hence "false, userdata". An
    // unknown spline is an empty table, and unknown data is nil, however deep the path. A failed
    // load returns nothing and keeps the level; a successful one replaces it, and the new level
    // has no "path". The last 0 counts the results for a level whose world has been released.
    const std::vector<std::string> expected = {
        "false\tuserdata", "true", "3\t1\t2\t3\t7\t9", "0\t1\tuserdata", "42\t7\ttrue", "false\tnil\tfalse",
        "false\tnil\tfalse", "2",  "0\ttrue",          "0\ttrue\t2",      "0"};
    EXPECT_EQ(lua_lines(), expected);
    EXPECT_TRUE(logged("Level.spline: argument 1 is not a loaded level"));
}

TEST_F(WorldScriptApiTest, GuiOptionsAndParticlePosesReachTheWorldServices) {
    write_game(R"(
function update()
    local package = open_test_package()
    local world = Application.worlds()[1]
    local a = World.create_screen_gui(world, "scale", 2, 2, "dock_top")
    local b = World.create_screen_gui(world, 10, 20, "dock_right", "unknown", 3, "immediate")
    local pose = Matrix4x4.from_translation(Vector3(1, 2, 3))
    World.create_world_gui(world, pose, 3, 4, "dock_top", "scale", 5, 6)
    print(select('#', World.create_screen_gui(world, "material", "materials/absent")), type(a), a ~= b)
    World.destroy_gui(world, b)
    local s = math.sqrt(0.5)
    print(World.create_particles(world, "fx/smoke", Vector3(1, 2, 3), nil),
          World.create_particles(world, "fx/smoke", Vector3(0, 0, 0), Quaternion.from_elements(0, 0, s, s)))
    World.move_particles(world, 1, Vector3(4, 5, 6))
    local unit = World.spawn_unit(world, "units/box")
    for _, mode in ipairs({"destroy", "stop", "unlink", "other"}) do
        World.link_particles(world, 2, unit, 1, Matrix4x4.identity(), mode)
    end
    World.link_particles(world, 2, unit, 2, Matrix4x4.identity(), "stop")
    World.destroy_unit(world, unit)
    Application.release_resource_package(package)
    Application.quit()
end
)");
    start();
    // Added before the first frame, because the script takes Application.worlds()[1] and does not
    // make a world itself.
    add_recording_world();
    run_frames(5);
    ASSERT_EQ(app->worlds().size(), 1u);
    // The script leaves this world alive, so it is released here, while the game is still running
    // and the recorder it points to exists.
    app->release_world(app->worlds()[0]);
    stop();
    // The script asks for four guis. The one whose material is not loaded is refused before the
    // services hear of it.
    ASSERT_EQ(services.guis.size(), 3u);
    const GuiDescription& scaled = services.guis[0];
    EXPECT_EQ(scaled.kind, 1);
    EXPECT_EQ(scaled.x, 0.0f);
    EXPECT_EQ(scaled.y, 0.0f);
    EXPECT_EQ(scaled.scale_x, 2.0f);
    EXPECT_EQ(scaled.scale_y, 2.0f);
    EXPECT_EQ(scaled.dock_top, 1);
    EXPECT_EQ(scaled.dock_right, 0);
    // The position is optional: the gui above starts with its options and sits at 0, 0, while this
    // one gives 10 and 20 first. The option "unknown" with its value 3 has to leave dock_right,
    // read before it, as it was.
    const GuiDescription& placed = services.guis[1];
    EXPECT_EQ(placed.x, 10.0f);
    EXPECT_EQ(placed.y, 20.0f);
    EXPECT_EQ(placed.scale_x, 1.0f);
    EXPECT_EQ(placed.dock_right, 1);
    EXPECT_EQ(placed.dock_top, 0);
    EXPECT_EQ(placed.width, scaled.width);
    // The world gui's call passes dock_top and a scale of 5, 6 as well; both are expected to have
    // no effect, while its pose and its extents of 3 and 4 arrive.
    const GuiDescription& world_gui = services.guis[2];
    EXPECT_EQ(world_gui.kind, 0);
    EXPECT_EQ(world_gui.pose.m[3][1], 2.0f);
    EXPECT_EQ(world_gui.extent_x, 3.0f);
    EXPECT_EQ(world_gui.extent_y, 4.0f);
    EXPECT_EQ(world_gui.dock_top, 0) << "a world gui has no docking";
    EXPECT_EQ(world_gui.scale_x, 1.0f) << "nor a scale";
    ASSERT_EQ(services.destroyed_guis.size(), 1u);
    EXPECT_EQ(services.destroyed_guis[0], &services.gui_objects[1]);

    ASSERT_EQ(services.particles.size(), 2u);
    EXPECT_EQ(services.particles[0].effect, Id64(String("fx/smoke")));
    EXPECT_EQ(services.particles[0].pose.m[0][0], 1.0f) << "a nil rotation is the identity";
    EXPECT_EQ(services.particles[0].pose.m[3][2], 3.0f);
    // The quarter turn about z again: the x axis now points along y, so its second component is 1.
    EXPECT_NEAR(services.particles[1].pose.m[0][1], 1.0f, 1e-6f);
    ASSERT_EQ(services.moves.size(), 1u);
    EXPECT_EQ(services.moves[0].pose.m[3][0], 4.0f);
    ASSERT_EQ(services.links.size(), 4u) << "node 2 is not a node of the two-node unit";
    // In the order of the script's calls: "destroy" is 0, "stop" 1 and "unlink" 2. The unknown
    // word "other" is not refused but taken as 2, like "unlink".
    const u32 modes[] = {0, 1, 2, 2};
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_EQ(services.links[i].mode, modes[i]);
        EXPECT_EQ(services.links[i].node, 1u);
    }
    EXPECT_TRUE(logged("World.create_screen_gui: material materials/absent is not loaded"));
    EXPECT_TRUE(logged("World.link_particles: argument 4 is not a node of the unit"));
}

// A table and a function stored on a unit (or the world) are collectable
// once it is destroyed, whichever path destroys it.
TEST_F(WorldScriptApiTest, DestroyingAUnitReleasesTheScriptValuesStoredOnIt) {
    // The table weak does not keep its keys alive, so live() counts a stored value only while
    // something else, here the object's script data, refers to it. store leaves a table and a
    // closure over that table, the second under a nested key; a count of 0 means that both were
    // let go.
    const std::vector<std::string> lines = run_in_world(R"(
    local weak = setmetatable({}, {__mode = "k"})
    local function store(object, set_data)
        local t = {}
        local f = function() return t end
        weak[t], weak[f] = true, true
        set_data(object, "t", t)
        set_data(object, "nested", "f", f)
    end
    local function live()
        collectgarbage()
        collectgarbage()
        local n = 0
        for _ in pairs(weak) do n = n + 1 end
        return n
    end
    local unit = World.spawn_unit(world, "units/box")
    store(unit, Unit.set_data)
    World.destroy_unit(world, unit)
    print("script", live())
    unit = World.spawn_unit(world, "units/unspawning")
    store(unit, Unit.set_data)
    Unit.flow_event(unit, "go")
    print("unit flow", Unit.alive(unit), live())
    local level = World.load_level(world, "levels/unspawning", {unspawn_unit = function() end})
    store(World.units(world)[1], Unit.set_data)
    Level.trigger_event(level, "drop")
    print("level flow", World.num_units(world), live())
    store(World.spawn_unit(world, "units/box"), Unit.set_data)
    store(world, World.set_data)
    Application.release_world(world)
    print("world release", live())
)");
    // The four paths are a call to destroy_unit, the unit's own flow, the level's flow and the
    // release of the world. In the third, the box the level placed is the only unit in the world,
    // so "drop" leaves 0 units.
    const std::vector<std::string> expected = {"script\t0", "unit flow\tfalse\t0", "level flow\t0\t0",
                                               "world release\t0"};
    EXPECT_EQ(lines, expected);
}

// A unit whose spawn event destroys it is spawned by every caller: the World
// module and the visualiser's add_unit answer nothing (logged), a
// visualiser's respawn leaves its instance without a unit (logged), and a
// level's records, its prototype and its flow's spawn node go on without it.
TEST_F(WorldScriptApiTest, AUnitItsSpawnEventDestroysIsGivenToNoCaller) {
    // Hooks.doomed destroys the last of World.units, which is the unit being spawned: it is
    // already listed when its spawn event runs. The flag doom is lowered for a moment so that the
    // visualiser can get one such unit alive and has something to exchange later.
    write_game(R"(
doom = true
Hooks = {}
Hooks.doomed = function()
    if doom then
        local units = World.units(world)
        World.destroy_unit(world, units[#units])
    end
end
function update()
    local package = open_test_package()
    world = Application.new_world()
    print(select('#', World.spawn_unit(world, "units/doomed")), World.num_units(world))
    local level = World.load_level(world, "levels/doomed")
    Level.trigger_event(level, "breed")
    print(World.num_units(world))

    -- The farther agent shows the doomed unit, the nearer the box: the first
    -- visualisation exchanges them and respawns both with the other's
    -- material.
    local flock = Flock()
    flock:add_agent(Vector3(30, 0, 0), 0.5, 2)
    flock:add_agent(Vector3(5, 0, 0), 0.5, 2)
    local visualizer = FlockVisualizer(flock, world, 0)
    print(select('#', visualizer:add_unit("units/doomed", "looks/a")), World.num_units(world))
    doom = false
    visualizer:add_unit("units/doomed", "looks/a")
    visualizer:add_unit("units/box", "looks/b")
    doom = true
    visualizer:set_camera(Vector3(0, 0, 0), Vector3(1, 0, 0))
    visualizer:visualize(1 / 60)
    visualizer:visualize(1 / 60)
    local units = World.units(world)
    print(#units, Unit.is_a(units[1], "units/box"))
    Application.release_world(world)
    Application.release_resource_package(package)
    Application.quit()
end
)");
    start();
    run_frames(5);
    stop();
    // The first three lines have no unit left: after the plain spawn, after the level with its
    // breeding event, and after the refused add_unit. With doom lowered two units are added; then
    // it is raised, the visualiser respawns both agents, the doomed one dies in its spawn event,
    // and the box stays as the single unit.
    const std::vector<std::string> expected = {"0\t0", "0", "0\t0", "1\ttrue"};
    EXPECT_EQ(lua_lines(), expected);
    EXPECT_TRUE(logged("World.spawn_unit: unit units/doomed was destroyed by its own spawn event"));
    EXPECT_TRUE(logged("FlockVisualizer.add_unit: unit units/doomed was destroyed by its own spawn event; nothing added"));
    EXPECT_TRUE(logged("was destroyed by its own spawn event; its instance shows nothing"));
}

// The other player of the network rows: a LAN client of its own on the
// test's memory network, known to the script's client as a lobby would make
// it known, and a network game (unless it plays without one) that joins the
// script's. The scripts drive it through the globals remote_join(with_game)
// (its peer id), remote_step(), remote_in_game(), remote_send(message) and
// remote_leave().
class RemotePeer {
public:
    // The script function migrated names a peer by the text "7e57", this id in hexadecimal; the
    // two have to be changed together.
    static constexpr u64 id = 0x7e57;

    RemotePeer(LanClient& local, bool with_game) : client_(0, id), server_(local.peer_id()) {
        manager_.init_lan_client(&client_, &config_);
        // Each transport is told the other's id and port, as no lobby introduces them. The local
        // client therefore has to exist before this peer is made.
        local.lan_transport().add_peer(id, loopback_ip, client_.lan_transport().port());
        client_.lan_transport().add_peer(server_, loopback_ip, local.lan_transport().port());
        if (with_game)
            manager_.create_game();
    }
    // Shuts the client down while client_ and manager_ are both still whole; the members are
    // destroyed after this body.
    ~RemotePeer() { manager_.shutdown_lan_client(); }
    // manager_ holds on to the addresses of client_ and config_, which in a copy would still be
    // those of the first object.
    RemotePeer(const RemotePeer&) = delete;
    RemotePeer& operator=(const RemotePeer&) = delete;

    // One network update, a millisecond after the last: the game steps its
    // connection on the real clock.
    void step() {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        manager_.update(0.001f, {}, {});
    }
    // Also false for a peer that was made without a game.
    bool in_game() const { return manager_.game() && manager_.game()->in_game(); }

    // Sends message in a packet of its own: "crate" creates a crate whose
    // unit is units/hooked, "migrate" hands that crate to the script's copy,
    // "destroy" destroys it, "marker" creates a marker, "say" calls
    // say(13, true) there (on the bare connection when there is no game),
    // "say twice" does so in two packets.
    void send(const std::string& message) {
        INetworkGame* game = manager_.game();
        if (message == "say twice") {
            // Each inner send runs through its own wait below, so the calls leave in two packets.
            // The script's networking stands still meanwhile, so both can be waiting for its next
            // Network.update.
            send("say");
            send("say");
            return;
        }
        if (message == "say") {
            // The leading 0 is sent only on the bare connection; send_rpc gets the three bytes
            // after it, which are the call's number and its two arguments.
            const u8 call[] = {0, say_number(), 3, 1};  // 13 - 10 in 8 bits, then true
            if (game)
                game->send_rpc(server_, call + 1, sizeof call - 1);
            else
                manager_.connection()->send(server_, true, call, sizeof call);
        } else if (message == "migrate") {
            // crate_ is the object made by the last "crate", so that message has to come first, as
            // it does in the rows {'crate', 'migrate'} and {"crate", "destroy"}.
            game->migrate_game_object(crate_, server_, {});
        } else if (message == "destroy") {
            game->destroy_game_object(crate_);
        } else {
            // Whatever is left, "crate" or "marker", is also the name of the object type to
            // create.
            const u32 type = test::type_index_of(config_, message.c_str());
            const GameObjectType& record = config_.object_type(type);
            // Starts from a copy of the type's default values, so that the fields not written
            // below are valid and the configuration itself stays unchanged.
            std::vector<u8> values(config_.default_values(record), config_.default_values(record) + record.value_size);
            if (message == "crate") {
                // A field lies at a byte offset in the buffer, with no promise of alignment, so
                // the 64-bit unit name is copied in as bytes. It is this name that makes the
                // receiving side spawn a hooked unit and run Hooks.spawned.
                const u64 unit = Id64(String("units/hooked")).to_u64();
                std::memcpy(&values[record.field_offset(record.field_index(unit_name_field_id))], &unit, 8);
                std::memset(&values[record.field_offset(record.field_index(synchronizer_id_field_id))], 0, 4);
            }
            const u32 object = game->create_game_object(type, values.data());
            if (message == "crate")
                crate_ = object;
        }
        // The connection sends what is queued on its next tick (every 0.03 s).
        const auto sent = std::chrono::steady_clock::now() + std::chrono::milliseconds(40);
        // 40 ms is longer than the 30 ms between two ticks, so at least one tick falls into the
        // wait and the message is on its way when send returns. Each step sleeps for a millisecond
        // or more, so there are at most about forty.
        while (std::chrono::steady_clock::now() < sent)
            step();
    }

private:
    u8 say_number() const {
        // A call is known by its place in the configuration's list, which is the distance between
        // its record and the first one.
        return static_cast<u8>(config_.find_rpc(content::content_id32("say")) - &config_.rpc(0));
    }

    // Members are initialised in this order: config_ is built from the bytes of block_, so block_
    // has to come before it and is destroyed after it.
    std::vector<u8> block_ = test::test_config_block();
    NetworkGameConfig config_{block_.data(), static_cast<u32>(block_.size())};
    LanClient client_;
    NetworkManager manager_;
    u64 server_;
    u32 crate_ = 0;
};

// Global because the functions given to Lua below capture nothing and have no other way to reach
// the peer. run_with_remote_peer empties it, so that no peer lives on into the next test.
std::unique_ptr<RemotePeer> g_remote;

// Lua: pump(done) updates this copy's networking with the global handlers,
// and steps the remote peer, until done() holds (at most 2,000 times).
constexpr const char* remote_pump_script = R"(
function pump(done)
    for i = 1, 2000 do
        if done() then return end
        Network.update(0.01, handlers)
        remote_step()
    end
end
)";

void add_remote_peer_functions(LuaEnvironment& environment) {
    // Needs the script's own LAN client to be live, since the peer registers with it, so
    // init_lan_client comes before remote_join in the scripts. The returned id is what they hand
    // to NetworkGame.add_client. The other functions need a peer that has joined.
    environment.set_global_function("remote_join", [](lua_State* L) {
        g_remote = std::make_unique<RemotePeer>(*live_lan_client(), lua_toboolean(L, 1));
        push_peer_id(L, RemotePeer::id);
        return 1;
    });
    environment.set_global_function("remote_step", [](lua_State*) {
        g_remote->step();
        return 0;
    });
    // Returns a plain boolean, so the scripts can pass the function itself to pump as its
    // condition.
    environment.set_global_function("remote_in_game", [](lua_State* L) {
        lua_pushboolean(L, g_remote->in_game());
        return 1;
    });
    environment.set_global_function("remote_send", [](lua_State* L) {
        g_remote->send(lua_tostring(L, 1));
        return 0;
    });
    environment.set_global_function("remote_leave", [](lua_State*) {
        g_remote.reset();
        return 0;
    });
}

void WorldScriptApiTest::run_with_remote_peer() {
    start();
    // The Lua environment exists once the game has started, and the scripts first call these
    // functions in their update, so they are added between the two.
    add_remote_peer_functions(game().environment());
    run_frames(5);
    stop();
    // Does nothing if the script has called remote_leave; otherwise this is where its peer ends.
    g_remote.reset();
}

// A call that spawns a unit (or steps the world) runs scripts in the middle:
// the unit's spawn event, a timed flow event, a raycast's callback. What
// such a script would free or step under the running call is refused
// (logged), or the call finds out and stops touching what is gone; each row
// runs one such script in a world of its own and prints what is left.
struct ReentrantCall {
    // Written into the Lua table between single quotes, and printed in front of the row's results,
    // so it must not contain a quote itself.
    const char* name;
    const char* body;  // a Lua function(world) whose results are printed
    // The results as print joins them, with tabs between and without the name.
    const char* printed;
    const char* logged;
};

// A body arms a reaction with react and then makes the call whose hook runs it. In the first row
// the spawn event tries World.update(world, 1); the world's time is still 0 afterwards, so the
// step was refused. In the raycast row two updates of 0.1 s give 0.200, although the callback
// asked for a further second.
const ReentrantCall reentrant_calls[] = {
    {"update in a spawn event",
     "function(world) react(function() World.update(world, 1) end) World.spawn_unit(world, 'units/hooked') "
     "return World.time(world) end",
     "0", "A world cannot be stepped while it is updating, spawning or running flow"},
    {"update in a timed event",
     "function(world) World.spawn_unit(world, 'units/hooked') react(function() World.update_scene(world, 1) end) "
     "World.update(world, 0.1) return ('%.3f'):format(World.time(world)), World.num_units(world) end",
     "0.100\t1", "A world cannot be stepped while it is updating, spawning or running flow"},
    {"update in a raycast callback",
     "function(world) local ray = PhysicsWorld.make_raycast(World.physics_world(world), function() "
     "World.update_animations(world, 1) end, 'any') Raycast.cast(ray, Vector3(0, 0, 0), Vector3(1, 0, 0), 1) "
     "World.update(world, 0.1) World.update(world, 0.1) return ('%.3f'):format(World.time(world)) end",
     "0.200", "A world cannot be stepped while it is updating, spawning or running flow"},
    {"visualiser cleared by a respawn",
     "function(world) local flock, vis = respawning(world) react(function() vis:clear_units() end) "
     "vis:visualize(1 / 60) vis:visualize(1 / 60) return #World.units(world) end",
     "2", "FlockVisualizer.clear_units: a visualiser cannot be cleared while it is spawning units"},
    {"visualiser freed by a respawn",
     "function(world) local flock, vis = respawning(world) react(function() FlockVisualizer.__gc(vis) end) "
     "vis:visualize(1 / 60) vis:visualize(1 / 60) return #World.units(world) end",
     "2", "FlockVisualizer.__gc: a visualiser cannot be freed while it is spawning units"},
    {"visualiser freed by an added unit",
     "function(world) local flock, vis = visualiser(world) react(function() FlockVisualizer.__gc(vis) end) "
     "vis:add_unit('units/hooked', 'looks/a') vis:visualize(1 / 60) return #World.units(world) end",
     "1", "FlockVisualizer.__gc: a visualiser cannot be freed while it is spawning units"},
    {"flock freed by a respawn",
     "function(world) local flock, vis = respawning(world) react(function() Flock.__gc(flock) end) "
     "vis:visualize(1 / 60) vis:visualize(1 / 60) return #World.units(world), flock:num_agents() end",
     "2\t2", "Flock.__gc: a flock cannot be freed while a visualiser of it is spawning units"},
    {"flock freed by an added unit",
     "function(world) local flock, vis = visualiser(world) react(function() Flock.__gc(flock) end) "
     "vis:add_unit('units/hooked', 'looks/a') vis:visualize(1 / 60) return #World.units(world), flock:num_agents() "
     "end",
     "1\t2", "Flock.__gc: a flock cannot be freed while a visualiser of it is spawning units"},
    {"synchronised unit ending its game",
     "function(world) return synchronised(world, function() Network.shutdown_game() end) end", "0\t0",
     "the game was shut down by the spawn event of unit"},
    {"synchronised unit ending its LAN client",
     "function(world) return synchronised(world, function(client) Network.shutdown_lan_client(client) end) end",
     "0\t0", "the game was shut down by the spawn event of unit"},
    {"synchronised unit destroying itself",
     "function(world) return synchronised(world, function(client) "
     "World.destroy_unit(world, World.units(world)[1]) end) end",
     "0\t0", "was destroyed by its own spawn event"},
    {"served unit leaving its game",
     "function(world) return served(world, function() local game = Network.game() NetworkGame.leave(game) "
     "NetworkGame.shutdown_server(game) end) end",
     "0\t0", "UnitSynchronizer.spawn_unit: no game object could be made for unit"},
    {"served unit moving its synchroniser",
     "function(world) return served(world, function() "
     "UnitSynchronizer.set_world(NetworkGame.unit_synchronizer(Network.game()), elsewhere) end) end",
     "0\t0", "gave the synchroniser another world; the unit is destroyed"},
    {"migrated unit ending its game",
     "function(world) return migrated(world, function() Network.shutdown_game() end) end", "true\t1",
     "Network.shutdown_game: the network game cannot be shut down while Network.update or "
     "NetworkGame.migrate_game_object is running"},
    {"remote unit ending its game",
     "function(world) return received(world, {'crate'}, function() Network.shutdown_game() end) end",
     "true\ttrue\t1\t0", "Network.shutdown_game: the network game cannot be shut down while Network.update"},
    {"remote unit ending its LAN client",
     "function(world) return received(world, {'crate'}, function(client) Network.shutdown_lan_client(client) end) "
     "end",
     "true\ttrue\t1\t0",
     "Network.shutdown_lan_client: the LAN client cannot be shut down while Network.update or "
     "NetworkGame.migrate_game_object is running"},
    {"unit migrated here ending its game",
     "function(world) return received(world, {'crate', 'migrate'}, function() Network.shutdown_game() end) end",
     "true\ttrue\t1\t0", "Network.shutdown_game: the network game cannot be shut down while Network.update"},
    {"object event ending its game",
     "function(world) return received(world, {'marker'}, function() Network.shutdown_game() end) end",
     "true\ttrue\t0\t0", "Network.shutdown_game: the network game cannot be shut down while Network.update"},
    {"received call ending its LAN client",
     "function(world) return received(world, {'say'}, function(client) Network.shutdown_lan_client(client) end) end",
     "true\ttrue\t0\t1", "Network.shutdown_lan_client: the LAN client cannot be shut down while Network.update"},
    {"received call without a game ending its LAN client",
     "function(world) return received(nil, {'say'}, function(client) Network.shutdown_lan_client(client) end) end",
     "false\ttrue\t0\t1", "Network.shutdown_lan_client: the LAN client cannot be shut down while Network.update"},
    {"received call unloading the package",
     "function(world) return received(world, {'say'}, function() "
     "Application.release_resource_package(test_package) end) end",
     "true\ttrue\t0\t1",
     "cannot be unloaded while Network.update or NetworkGame.migrate_game_object is running"},
    {"received call updating the network again",
     "function(world) local inner = 0 local game, client, units, said = received(world, {'say twice'}, function() "
     "Network.update(0, {say = function() inner = inner + 1 end}) end) return said, inner end",
     "2\t0",
     "Network.update: networking cannot be updated while Network.update or NetworkGame.migrate_game_object is "
     "running"},
};

TEST_F(WorldScriptApiTest, WhatAScriptRunByASpawnOrStepWouldEndUnderItIsRefused) {
    // Turns the table above into Lua source: each entry becomes a pair of a quoted name and a
    // function, which update then calls one by one, with a new world for each.
    std::string rows = "rows = {\n";
    for (const ReentrantCall& call : reentrant_calls)
        rows += std::string("    {'") + call.name + "', " + call.body + "},\n";
    // Hooks.spawned clears the reaction before calling it, so hooks that the reaction itself sets
    // off find none, and it runs once for each react. Hooks.updated is the same function, which
    // lets a timer fire it too. In received the reaction is armed just before the last message, so
    // that earlier ones, such as the 'crate' before a 'migrate', pass undisturbed.
    write_game(rows + "}\n" + remote_pump_script + R"(
-- react(f): the next spawn event or timed event of a hooked unit calls f.
local reaction
function react(f) reaction = f end
Hooks = {}
function Hooks.spawned()
    local f = reaction
    reaction = nil
    if f then f(lan_client) end
end
Hooks.updated = Hooks.spawned
-- A visualiser of two agents; with respawning, the farther agent shows a
-- hooked unit and the nearer a box, so that visualize exchanges and
-- respawns them.
function visualiser(world)
    local flock = Flock()
    flock:add_agent(Vector3(30, 0, 0), 0.5, 2)
    flock:add_agent(Vector3(5, 0, 0), 0.5, 2)
    local vis = FlockVisualizer(flock, world, 0)
    vis:set_camera(Vector3(0, 0, 0), Vector3(1, 0, 0))
    return flock, vis
end
function respawning(world)
    local flock, vis = visualiser(world)
    vis:add_unit('units/hooked', 'looks/a')
    vis:add_unit('units/box', 'looks/b')
    return flock, vis
end
-- Spawns a hooked unit through a running game's synchroniser; f runs in its
-- spawn event.
function synchronised(world, f)
    lan_client = Network.init_lan_client("net/game")
    local sync = NetworkGame.unit_synchronizer(Network.create_game())
    UnitSynchronizer.set_world(sync, world)
    react(f)
    local results = select('#', UnitSynchronizer.spawn_unit(sync, "crate", "units/hooked"))
    Network.shutdown_lan_client(lan_client)
    return results, World.num_units(world)
end
-- Spawns a hooked unit through the synchroniser of a game served here; f
-- runs in its spawn event, with another world at hand as elsewhere. Returns
-- what the spawn returned and the units of both worlds.
function served(world, f)
    lan_client = Network.init_lan_client("net/game")
    local game = Network.create_game()
    NetworkGame.make_server(game)
    local sync = NetworkGame.unit_synchronizer(game)
    UnitSynchronizer.set_world(sync, world)
    elsewhere = Application.new_world()
    react(f)
    local results = select('#', UnitSynchronizer.spawn_unit(sync, "crate", "units/hooked"))
    local units = World.num_units(world) + World.num_units(elsewhere)
    Application.release_world(elsewhere)
    Network.shutdown_lan_client(lan_client)
    return results, units
end
-- Migrates the game object of a unit spawned through a running game's
-- synchroniser to another peer; f runs in the spawn event of the unit that
-- replaces it.
function migrated(world, f)
    lan_client = Network.init_lan_client("net/game")
    local game = Network.create_game()
    NetworkGame.make_server(game)
    local sync = NetworkGame.unit_synchronizer(game)
    UnitSynchronizer.set_world(sync, world)
    local unit = UnitSynchronizer.spawn_unit(sync, "crate", "units/hooked")
    react(f)
    NetworkGame.migrate_game_object(game, UnitSynchronizer.unit_to_game_object_id(sync, unit), "7e57", {})
    local results = {Network.game() ~= nil, World.num_units(world)}
    Network.shutdown_lan_client(lan_client)
    return unpack(results)
end
-- Network.update's handlers: each counts its calls, then reacts.
handlers = {}
for _, name in ipairs({'game_object_created', 'game_object_migrated_to_me', 'say'}) do
    handlers[name] = function()
        heard[name] = (heard[name] or 0) + 1
        Hooks.spawned()
    end
end
local function heard_count()
    local n = 0
    for _, calls in pairs(heard) do n = n + calls end
    return n
end
-- The remote peer joins a game served here (its synchroniser on world), or
-- without a world only reaches this copy's LAN client; then it sends each
-- of sends in turn, f reacting to the first hook or handler the last one
-- reaches. Returns whether the game and the client are still there, the
-- world's units and the calls of say heard.
function received(world, sends, f)
    heard = {}
    lan_client = Network.init_lan_client("net/game")
    local remote = remote_join(world ~= nil)
    if world then
        local game = Network.create_game()
        NetworkGame.make_server(game)
        UnitSynchronizer.set_world(NetworkGame.unit_synchronizer(game), world)
        NetworkGame.add_client(game, remote)
        pump(remote_in_game)
    end
    for i, message in ipairs(sends) do
        if i == #sends then react(f) end
        local before = heard_count()
        remote_send(message)
        pump(function() return heard_count() > before end)
    end
    local results = {Network.game() ~= nil, LanClient.lobby_browser(lan_client) ~= nil,
                     world and World.num_units(world) or 0, heard.say or 0}
    Network.shutdown_lan_client(lan_client)
    remote_leave()
    return unpack(results)
end
function update()
    test_package = open_test_package()
    for _, row in ipairs(rows) do
        local world = Application.new_world()
        print(row[1], row[2](world))
        Application.release_world(world)
        collectgarbage()
    end
    Application.release_resource_package(test_package)
    Application.quit()
end
)");
    // The rows built on received give four results: whether the game is there, whether the client
    // is there, the world's units and the calls of say. For {'crate'} that is true, true, 1, 0, as
    // the shutdown asked for in the spawn event was refused. For {'say'} without a world no game
    // is made, which gives false, true, 0, 1.
    run_with_remote_peer();
    std::vector<std::string> expected;
    for (const ReentrantCall& call : reentrant_calls)
        expected.push_back(std::string(call.name) + "\t" + call.printed);
    EXPECT_EQ(lua_lines(), expected);
    // The printed results could look right even if a reaction had not run at all; the logged text
    // shows that it ran and was turned away.
    for (const ReentrantCall& call : reentrant_calls)
        EXPECT_TRUE(logged(call.logged)) << call.name;
}

// A network handler that yields, run by Network.update or
// NetworkGame.migrate_game_object inside a coroutine, is refused as every
// engine callback refuses a yield: its call fails with "attempt to yield
// across C-call boundary" (logged), the networking call goes on and the
// coroutine runs to its end. Rows: which handler yields, and what the
// remote peer sends for it to be called ("away" hands the script's own crate
// to the remote peer instead); in the "lookup" row the handler table's
// __index yields.
TEST_F(WorldScriptApiTest, AYieldFromANetworkHandlerIsRefusedAsFromAnyCallback) {
    // The networking calls run inside a coroutine, so a yield that got through would end the
    // resume early and hand back its own text. The result "finished" with the status "dead" shows
    // that none did. Handlers count their call before they yield, which tells a refused yield from
    // a handler that was not reached.
    write_game(std::string(remote_pump_script) + R"(
Hooks = {spawned = function() end}
local rows = {
    {"game_object_created", {"crate"}},
    {"game_object_destroyed", {"crate", "destroy"}},
    {"game_object_migrated_to_me", {"crate", "migrate"}},
    {"game_object_migrated_away", "away"},
    {"say", {"say"}},
    {"lookup", {"marker"}},
}
local called
local function yielding(name)
    return function()
        called[name] = (called[name] or 0) + 1
        coroutine.yield("yielded from " .. name)
    end
end
local function run(world, name, sends)
    called = {}
    handlers = {}
    for _, handler in ipairs({"game_object_created", "game_object_destroyed", "game_object_migrated_to_me",
                              "game_object_migrated_away", "say"}) do
        handlers[handler] = yielding(handler)
    end
    if name == "lookup" then
        handlers = setmetatable({}, {__index = function(_, key)
            called.lookup = (called.lookup or 0) + 1
            coroutine.yield("yielded from a lookup")
        end})
    end
    local client = Network.init_lan_client("net/game")
    local remote = remote_join(true)
    local game = Network.create_game()
    NetworkGame.make_server(game)
    local sync = NetworkGame.unit_synchronizer(game)
    UnitSynchronizer.set_world(sync, world)
    NetworkGame.add_client(game, remote)
    pump(remote_in_game)
    local co = coroutine.create(function()
        if sends == "away" then
            local unit = UnitSynchronizer.spawn_unit(sync, "crate", "units/hooked")
            NetworkGame.migrate_game_object(game, UnitSynchronizer.unit_to_game_object_id(sync, unit), remote,
                                            handlers)
        else
            for _, message in ipairs(sends) do
                local before = called[name] or 0
                remote_send(message)
                pump(function() return (called[name] or 0) > before end)
            end
        end
        return "finished"
    end)
    local ok, value = coroutine.resume(co)
    local results = {ok, value, coroutine.status(co), (called[name] or 0) > 0, Network.game() ~= nil}
    Network.shutdown_lan_client(client)
    remote_leave()
    return unpack(results)
end
function update()
    local package = open_test_package()
    for _, row in ipairs(rows) do
        local world = Application.new_world()
        print(row[1], run(world, row[1], row[2]))
        Application.release_world(world)
        collectgarbage()
    end
    Application.release_resource_package(package)
    Application.quit()
end
)");
    run_with_remote_peer();
    const char* rows[] = {"game_object_created", "game_object_destroyed", "game_object_migrated_to_me",
                          "game_object_migrated_away", "say", "lookup"};
    std::vector<std::string> expected;
    // After the name: resume succeeded, its value, the coroutine's status, whether the handler was
    // called, and whether the game is still there.
    for (const char* row : rows)
        expected.push_back(std::string(row) + "\ttrue\tfinished\tdead\ttrue\ttrue");
    // The refused yields are reported in lines that contain the word callback. They are left out,
    // so that what remains is the one line each row prints.
    std::vector<std::string> printed;
    for (const std::string& line : lua_lines())
        if (line.find("callback") == std::string::npos)
            printed.push_back(line);
    EXPECT_EQ(printed, expected);
    u32 object_refusals = 0, call_refusals = 0;
    // These are lower bounds because one row can cause several refusals: in the row of
    // game_object_destroyed, the handler for the creation yields too. Five rows concern objects,
    // the lookup among them, and one concerns the call say.
    for (const std::string& line : test::LogRecorder::lines()) {
        if (line.find("attempt to yield across C-call boundary") == std::string::npos)
            continue;
        object_refusals += line.find("Game object callback error: ") != std::string::npos;
        call_refusals += line.find("RPC callback say, error: ") != std::string::npos;
    }
    // One refusal at least for each object row, the lookup's included.
    EXPECT_GE(object_refusals, 5u);
    EXPECT_GE(call_refusals, 1u);
}

// A world released while the network game's synchroniser spawns into it:
// the synchroniser is left without a world (logged), so neither a script's
// spawn through it nor an object a peer creates afterwards reaches the freed
// world, nor a world made afterwards at its address; a world set again is
// spawned into as before.
TEST_F(WorldScriptApiTest, AReleasedWorldIsNoLongerTheSynchronisersWorld) {
    // The second world is made right after the release, so that an address kept by the
    // synchroniser could now belong to a live world. Its unit count is printed after both a local
    // spawn and a remote creation, to show that nothing arrived there.
    write_game(std::string(remote_pump_script) + R"(
Hooks = {spawned = function() end}
local created = 0
handlers = {game_object_created = function() created = created + 1 end}
function update()
    local package = open_test_package()
    local client = Network.init_lan_client("net/game")
    local remote = remote_join(true)
    local game = Network.create_game()
    NetworkGame.make_server(game)
    local sync = NetworkGame.unit_synchronizer(game)
    local world = Application.new_world()
    UnitSynchronizer.set_world(sync, world)
    NetworkGame.add_client(game, remote)
    pump(remote_in_game)
    Application.release_world(world)
    -- Likely made where the released one was.
    local other = Application.new_world()
    print("spawned", select('#', UnitSynchronizer.spawn_unit(sync, "crate", "units/hooked")), World.num_units(other))
    remote_send("crate")
    pump(function() return created > 0 end)
    print("created", created, World.num_units(other))
    UnitSynchronizer.set_world(sync, other)
    print("spawned again", UnitSynchronizer.spawn_unit(sync, "crate", "units/hooked") ~= nil, World.num_units(other))
    Network.shutdown_lan_client(client)
    remote_leave()
    Application.release_world(other)
    Application.release_resource_package(package)
    Application.quit()
end
)");
    run_with_remote_peer();
    // The local spawn returns nothing. The remote object is still created and its handler called
    // once, but without a unit. After set_world names the second world, the same spawn gives a
    // unit and the count rises to 1.
    const std::vector<std::string> expected = {"spawned\t0\t0", "created\t1\t0", "spawned again\ttrue\t1"};
    EXPECT_EQ(lua_lines(), expected);
    EXPECT_TRUE(logged("the unit synchroniser's world was released: it spawns no unit until UnitSynchronizer.set_world "
                       "gives it another"));
    EXPECT_TRUE(logged("UnitSynchronizer.spawn_unit: the synchroniser has no world (UnitSynchronizer.set_world), or "
                       "its world was released"));
}

// At the game's end the worlds go after the scripts: the synchroniser's
// world goes without advice to a script that can no longer act on it.
TEST_F(WorldScriptApiTest, TheGamesEndGivesNoAdviceOnTheSynchronisersWorld) {
    write_game(R"(
function update()
    local package = open_test_package()
    local client = Network.init_lan_client("net/game")
    local game = Network.create_game()
    NetworkGame.make_server(game)
    UnitSynchronizer.set_world(NetworkGame.unit_synchronizer(game), Application.new_world())
    print("set")
    Application.quit()
end
)");
    start();
    run_frames(5);
    stop();
    // Shows that the script got as far as giving the synchroniser a world; without that, the
    // missing log line below would prove nothing.
    EXPECT_EQ(lua_lines(), std::vector<std::string>{"set"});
    EXPECT_FALSE(logged("the unit synchroniser's world was released"));
}

// A script called from inside a world's level load, spawn, level event or
// update cannot release that world or replace its level: both are refused
// (logged) and the outer call goes on with the world and level it had.
TEST_F(WorldScriptApiTest, AWorldBusyRunningScriptsIsNeitherReleasedNorGivenANewLevel) {
    // The script's functions share the globals world, action and calls, so a hook can act on the
    // world that is in the middle of the outer call. The release at the end of each round comes
    // from outside and has to work.
    write_game(R"(
Hooks = {}
local function act(where)
    calls = calls + 1
    if action == "release" then
        Application.release_world(world)
    else
        print(where, select('#', World.load_level(world, "levels/second")))
    end
end
Hooks.spawned = function() act("spawned") end
Hooks.updated = function() act("updated") end
Hooks.banged = function() act("banged") end
function update()
    local package = open_test_package()
    for _, a in ipairs({"release", "load"}) do
        action, calls = a, 0
        world = Application.new_world()
        local level = World.load_level(world, "levels/hooked")
        local function report(outer)
            print(a, outer, calls, #Application.worlds(), World.level(world) == level, World.num_units(world))
        end
        report("load_level")
        World.spawn_unit(world, "units/hooked")
        report("spawn_unit")
        Level.trigger_event(level, "bang")
        report("trigger_event")
        World.update(world, 0.1)
        report("update")
        Application.release_world(world)
    end
    print(#Application.worlds())
    Application.release_resource_package(package)
    Application.quit()
end
)");
    start();
    run_frames(5);
    stop();
    // The third column counts hook calls so far: one from the level's unit, a second from the
    // spawned unit, a third from "bang", and two more when both units' timers fire in the update.
    // In the second round each hook also prints its refused load, so those lines stand before the
    // report of the call they happened in.
    const std::vector<std::string> expected = {
        "release\tload_level\t1\t1\ttrue\t1",    "release\tspawn_unit\t2\t1\ttrue\t2",
        "release\ttrigger_event\t3\t1\ttrue\t2", "release\tupdate\t5\t1\ttrue\t2",
        "spawned\t0",                          "load\tload_level\t1\t1\ttrue\t1",
        "spawned\t0",                          "load\tspawn_unit\t2\t1\ttrue\t2",
        "banged\t0",                           "load\ttrigger_event\t3\t1\ttrue\t2",
        "updated\t0",                          "updated\t0",
        "load\tupdate\t5\t1\ttrue\t2",          "0"};
    EXPECT_EQ(lua_lines(), expected);
    EXPECT_TRUE(logged("release_world: a world cannot be released while it is updating, spawning or running flow"));
    EXPECT_TRUE(logged("A level cannot be loaded while the world is updating, spawning or running flow"));
}

// A script called from inside a world's level load, level event or update
// cannot unload or release the package holding that level and its units:
// both are refused (logged, naming the package) and the running flow goes on
// with what it had. Once the world's call has returned, both work.
TEST_F(WorldScriptApiTest, APackageIsNeitherUnloadedNorReleasedWhileAWorldIsBusy) {
    // package and world are globals so that the hooks can reach them. In the first round the
    // package is unloaded and then released from outside; in the second the release has to unload
    // it as well, with the same outcome.
    write_game(R"(
Hooks = {}
local function act(where)
    if action == "unload" then package:unload() else Application.release_resource_package(package) end
    print(action, where, package:has_loaded(), World.num_units(world))
end
Hooks.spawned = function() act("spawned") end
Hooks.updated = function() act("updated") end
Hooks.banged = function() act("banged") end
function update()
    for _, a in ipairs({"unload", "release"}) do
        action = a
        package = open_test_package()
        world = Application.new_world()
        local level = World.load_level(world, "levels/hooked_twice")
        Level.trigger_event(level, "bang")
        World.update(world, 0.1)
        if a == "unload" then package:unload() end
        Application.release_resource_package(package)
        print(a, "outside", World.num_units(world), tostring(World.level(world)))
        Application.release_world(world)
    end
    Application.quit()
end
)");
    start();
    run_frames(5);
    stop();
    // The unit's spawn event, the level's event twice, the unit's timer and
    // the level's timer twice, then the same after the world's calls.
    std::vector<std::string> expected;
    for (const std::string action : {"unload", "release"}) {
        // During each of the six hook calls the package still counts as loaded and the placed unit
        // is still there.
        for (const char* where : {"spawned", "banged", "banged", "updated", "updated", "updated"})
            expected.push_back(action + "\t" + where + "\ttrue\t1");
        // Once no call is running, unloading the package takes the unit and the level with it: no
        // units are left, and the level's handle prints as a null pointer.
        expected.push_back(action + "\toutside\t0\t[NULL]");
    }
    EXPECT_EQ(lua_lines(), expected);
    // The package by the name the content's list gives it.
    const std::string refused = ": package \"test\" cannot be unloaded while a world is updating, spawning or running flow";
    EXPECT_TRUE(logged("ResourcePackage.unload" + refused));
    EXPECT_TRUE(logged("Application.release_resource_package" + refused));
    EXPECT_TRUE(logged("1 units destroyed: their unit resource is unloaded"));
}

// A replaced level's handle and a destroyed line object's handle never name
// a later level or line object: they are refused (logged), and the live
// ones answer.
TEST_F(WorldScriptApiTest, StaleLevelAndLineObjectHandlesAreRefused) {
    // Twenty new objects are made after the old one is gone, to give its memory or its slot many
    // chances of being used again; none of their handles may equal the old one.
    const std::vector<std::string> lines = run_in_world(R"(
    local first = World.load_level(world, "levels/first")
    local distinct = true
    for i = 1, 20 do distinct = distinct and World.load_level(world, "levels/first") ~= first end
    print(distinct, select('#', Level.spline(first, "path")), #Level.spline(World.level(world), "path"))
    local gone = World.create_line_object(world)
    World.destroy_line_object(world, gone)
    distinct = true
    for i = 1, 20 do distinct = distinct and World.create_line_object(world) ~= gone end
    print(distinct, select('#', LineObject.add_line(gone, Color(255, 0, 0), Vector3(0, 0, 0), Vector3(1, 0, 0))),
          select('#', LineObject.dispatch(world, gone)))
)");
    // First line: the handles were distinct, the stale level gives no result, and the live one has
    // the three points of "path". Second line: the same for the line objects, with both add_line
    // and dispatch refusing the old handle.
    const std::vector<std::string> expected = {"true\t0\t3", "true\t0\t0"};
    EXPECT_EQ(lines, expected);
    EXPECT_TRUE(logged("Level.spline: argument 1 is not a loaded level"));
    EXPECT_TRUE(logged("LineObject.add_line: argument 1 is not a line object of a world"));
    EXPECT_TRUE(logged("LineObject.dispatch: argument 2 is not a line object of a world"));
}

TEST_F(WorldScriptApiTest, LinksThatWouldCloseACycleAreRefusedWithALogLine) {
    // The first two links join the three units into a chain, and the third would tie its ends
    // together. The update afterwards has to work through the links that were made and come back;
    // the 3 printed after it shows that it did.
    const std::vector<std::string> lines = run_in_world(R"(
    local a, b, c = World.spawn_unit(world, "units/box"), World.spawn_unit(world, "units/box"),
                    World.spawn_unit(world, "units/box")
    World.link_unit(world, a, b, 0)
    World.link_unit(world, b, c, 1)
    World.link_unit(world, c, a, 0)
    World.update(world, 1 / 60)
    print(World.num_units(world))
)");
    EXPECT_EQ(lines, std::vector<std::string>{"3"});
    EXPECT_TRUE(logged("World.link_unit: the parent is the unit itself or linked below it"));
}

// Set by the tests after their first frame, when the script has made the world and its camera
// unit. It is global because a Lua C function receives nothing but the state.
World* g_camera_world = nullptr;

// first_camera() -> the handle of the first camera of the first unit of the
// application's first world.
int first_camera(lua_State* L) {
    lua_pushlightuserdata(L, g_camera_world->units()[0]->cameras[0]);
    return 1;
}

// What the render_world tests end with: both worlds and the package
// released.
const std::string two_worlds_last_frame = R"(
    Application.release_world(world)
    Application.release_world(other)
    Application.release_resource_package(package)
    Application.quit()
end
)";

// The first frame of the render_world tests: two worlds, the first with a
// camera unit updated once; later frames go on after it.
const std::string two_worlds_first_frame = R"(
function update()
    if not world then
        package = open_test_package()
        world = Application.new_world()
        other = Application.new_world()
        World.spawn_unit(world, "units/camera", Vector3(5, 6, 7))
        World.update(world, 0)
        return
    end
)";

TEST_F(WorldScriptApiTest, RenderWorldDrawsThroughTheWorldsOwnCameraAndViewport) {
    write_game(two_worlds_first_frame + R"(
    if not viewport then
        viewport = Application.create_viewport(world, "default")
        environment = World.create_shading_environment(world, "no_such_environment")
        local other_environment = World.create_shading_environment(other, "no_such_environment")
        local camera = first_camera()
        print(type(viewport), type(environment))
        print(select('#', Application.render_world(world, camera, viewport, environment)))
        Application.render_world(other, camera, viewport, other_environment)
        Application.render_world(world, camera, viewport, other_environment)
        World.destroy_shading_environment(other, other_environment)
        return
    end
    Application.destroy_viewport(world, viewport)
    World.destroy_shading_environment(world, environment)
)" + two_worlds_last_frame);
    start();
    // The first frame lets the script make the worlds and spawn the camera unit. Then first_camera
    // can be registered, just before the second frame calls it.
    ASSERT_TRUE(app->update_frame());
    ASSERT_EQ(app->worlds().size(), 2u);
    g_camera_world = app->worlds()[0];
    game().environment().set_global_function("first_camera", &first_camera);
    ASSERT_TRUE(app->update_frame());
    const Unit* unit = g_camera_world->units()[0];
    const Matrix4x4& camera_pose = unit->scene_graph.world[1];
    // Drawing stores the camera's world pose in the world. It is a copy and not a new computation,
    // so it is compared byte for byte.
    EXPECT_EQ(std::memcmp(&g_camera_world->debug_camera_pose(), &camera_pose, sizeof camera_pose), 0);
    EXPECT_EQ(camera_pose.m[3][0], 6.0f) << "the camera node lies 1 along x from the root";
    EXPECT_EQ(g_camera_world->viewports().size(), 1u);
    run_frames(5);
    stop();
    const std::vector<std::string> expected = {"userdata\tuserdata", "0"};
    EXPECT_EQ(lua_lines(), expected);
    // Of the three draws one is accepted. The others are refused: one draws the second world with
    // the first one's camera and viewport, the other draws the first world with the second one's
    // shading environment.
    int refused = 0;
    for (const std::string& line : test::LogRecorder::lines())
        refused += line.find("Application.render_world: the camera, viewport and shading environment must be the "
                             "world's own") != std::string::npos;
    EXPECT_EQ(refused, 2);
}

// A viewport destroyed, or another world's, is named when destroyed again
// or drawn into, one line a call, and the world keeps its own.
TEST_F(WorldScriptApiTest, ADestroyedOrForeignViewportIsNamedWhenDestroyedOrDrawnInto) {
    write_game(two_worlds_first_frame + R"(
    local kept = Application.create_viewport(world, "default")
    local gone = Application.create_viewport(world, "default")
    local foreign = Application.create_viewport(other, "default")
    local environment = World.create_shading_environment(world, "no_such_environment")
    ShadingEnvironment.update(environment)
    Application.destroy_viewport(world, gone)
    print("destroyed")
    Application.destroy_viewport(world, gone)
    Application.destroy_viewport(world, foreign)
    Application.render_world(world, first_camera(), gone, environment)
    print("kept", #World.units(world))
    Application.destroy_viewport(world, kept)
    Application.destroy_viewport(other, foreign)
)" + two_worlds_last_frame);
    start();
    ASSERT_TRUE(app->update_frame());
    g_camera_world = app->worlds()[0];
    game().environment().set_global_function("first_camera", &first_camera);
    // Drops what was logged while the worlds were set up, so that the list below holds lines of
    // the later frames alone.
    test::LogRecorder::lines().clear();
    run_frames(3);
    stop();
    EXPECT_EQ(lua_lines(), (std::vector<std::string>{"destroyed", "kept\t1"}));
    std::vector<std::string> refusals;
    for (const std::string& line : test::LogRecorder::lines())
        if (line.find("Application.") != std::string::npos)
            refusals.push_back(line);
    // In order: the viewport destroyed a second time, the other world's viewport destroyed through
    // this world, and the destroyed one drawn into. The calls on kept, and on foreign through its
    // own world, add no line.
    const std::vector<std::string> expected = {
        "Script: Application.destroy_viewport: argument 2 is not a viewport of the world",
        "Script: Application.destroy_viewport: argument 2 is not a viewport of the world",
        "Script: Application.render_world: argument 3 is not a viewport of a world",
    };
    EXPECT_EQ(refusals, expected);
}

TEST_F(WorldScriptApiTest, PlaySoundIsPositionedOnlyByAVector3) {
    write_game(R"(
function update()
    local package = open_test_package()
    local world = Application.new_world()
    ids = {
        World.play_sound(world, "sounds/beep"),
        World.play_sound(world, "sounds/beep", true, 7, Vector3(1, 2, 3), "music"),
        World.play_sound(world, "sounds/beep", false, 7, Quaternion.from_elements(0, 0, 0, 1)),
        World.play_sound(world, "sounds/beep", false, nil, Matrix4x4.identity()),
    }
    print(#ids, select('#', World.play_sound(world, "sounds/absent")))
    world_of_sounds = world
    sound_package = package
end
function shutdown()
    Application.release_world(world_of_sounds)
    Application.release_resource_package(sound_package)
end
)");
    start();
    // Runs one update only, as each would start the sounds again. The world stays alive for the
    // checks below, and the script's shutdown function releases it during stop.
    ASSERT_TRUE(app->update_frame());
    ASSERT_EQ(app->worlds().size(), 1u);
    SoundWorld* sounds = app->worlds()[0]->sound_world();
    struct Row {
        u32 id;
        bool positioned;
        f32 x;
        f32 range;
    };
    // Ids follow the order of the calls. A range of -1 marks a row whose range is not checked,
    // since its call gave none. In the third row the range of 7 is taken although the quaternion
    // after it gives no position; the matrix in the fourth gives none either.
    const Row rows[] = {{1, false, 0, -1}, {2, true, 1, 7}, {3, false, 0, 7}, {4, false, 0, -1}};
    for (const Row& row : rows) {
        AudioVoice* voice = sounds->voice(row.id);
        ASSERT_NE(voice, nullptr) << row.id;
        EXPECT_EQ(voice->positioned != 0, row.positioned) << row.id;
        if (row.positioned) {
            EXPECT_EQ(voice->pose.m[3][0], row.x);
        }
        if (row.range >= 0) {
            EXPECT_EQ(voice->range, row.range) << row.id;
        }
    }
    stop();
    const std::vector<std::string> expected = {"4\t0"};
    EXPECT_EQ(lua_lines(), expected);
}

// A resource name that is not loaded is refused with one line, as a unit
// that is not loaded is, and gives no result: nothing is made, and a gui
// uses no primitive id for a text refused.
TEST_F(WorldScriptApiTest, ResourcesThatAreNotLoadedAreRefusedWithALine) {
    struct Row {
        const char* call;
        const char* logged;
    };
    const Row rows[] = {
        {"World.create_particles(world, 'nope/none', Vector3(0, 0, 0))",
         "World.create_particles: particle effect nope/none is not loaded"},
        {"Gui.text(gui, 'hi', 'nope/font', 12, 'glyphs', Vector2(0, 0))", "Gui.text: font nope/font is not loaded"},
        {"Gui.text_3d(gui, 'hi', 'nope/font', 12, 'glyphs', Matrix4x4.identity(), Vector3(0, 0, 0), 0)",
         "Gui.text_3d: font nope/font is not loaded"},
        {"World.spawn_unit(world, 'units/box', Vector3(0, 0, 0), Quaternion.identity(), 'nope/none')",
         "World.spawn_unit: material nope/none is not loaded"},
        // A value that names nothing is refused as such, not as the id 0.
        {"World.spawn_unit(world, nil)", "World.spawn_unit: argument 2 is not a text"},
        {"World.spawn_unit(world, 'units/box', Vector3(0, 0, 0), Quaternion.identity(), {})",
         "World.spawn_unit: argument 5 is not a text"},
        {"World.create_particles(world, 0 / 0, Vector3(0, 0, 0))", "World.create_particles: argument 2 is not a text"},
        {"World.play_sound(world, false)", "World.play_sound: argument 2 is not a text"},
        {"World.load_level(world, {})", "World.load_level: argument 2 is not a text"},
        {"Gui.text(gui, 'hi', nil, 12, 'glyphs', Vector2(0, 0))", "Gui.text: argument 3 is not a text"},
        {"Unit.set_visibility(unit, nil, false)", "Unit.set_visibility: argument 2 is not a text"},
    };
    // The rows use gui and unit, so both are made first; this unit is the one counted after the
    // rows.
    std::string body = "    local gui = World.create_screen_gui(world)\n"
                       "    local unit = World.spawn_unit(world, 'units/box')\n";
    for (const Row& row : rows)
        body += std::string("    print(select('#', ") + row.call + "))\n";
    // The world still has its one unit, and the rectangle gets the primitive id 0, so none of the
    // refused texts had used up an id before it.
    body += "    print(World.num_units(world), Gui.rect(gui, Vector2(0, 0)))\n"
            "    print(select('#', World.load_level(world, 'levels/nope')))\n";
    const std::vector<std::string> lines = run_in_world(body);
    std::vector<std::string> expected(std::size(rows), "0");
    expected.push_back("1\t0");
    expected.push_back("0");
    EXPECT_EQ(lines, expected);
    for (const Row& row : rows)
        EXPECT_TRUE(logged(std::string("Script: ") + row.logged)) << row.call;
    // A level that is not loaded is named as the script wrote it.
    EXPECT_TRUE(logged("World: Loading level \"levels/nope\", which is not loaded"));
    // Values such as nil or {} are turned away before an id is made of them, so an id of zero must
    // not appear in the log in either form.
    EXPECT_FALSE(logged("0000000000000000"));
    EXPECT_FALSE(logged("#ID[0]"));
}

// A game object's field given a value of another kind is refused with one
// line and keeps its value: by set_game_object_field, and by
// create_game_object's field table, whose line names the key.
TEST_F(WorldScriptApiTest, GameObjectFieldsRefuseValuesOfAnotherKind) {
    struct Row {
        const char* call;
        const char* logged;
    };
    // There are two messages because there are two checks. NaN fails the first, as not being a
    // number, like a text or a boolean. 1e12 and minus infinity pass it and fail the second, being
    // outside the 32-bit range.
    const char* set_not_number = "NetworkGame.set_game_object_field: argument 4 is not a number";
    const char* set_not_int =
        "NetworkGame.set_game_object_field: argument 4 is not a number from -2147483648 to 2147483647";
    const Row rows[] = {
        {"NetworkGame.set_game_object_field(game, id, 'count', 'seven')", set_not_number},
        {"NetworkGame.set_game_object_field(game, id, 'count', true)", set_not_number},
        {"NetworkGame.set_game_object_field(game, id, 'value', 'high')", set_not_number},
        {"NetworkGame.set_game_object_field(game, id, 'count', Vector3(1, 2, 3))", set_not_number},
        // No int holds NaN, or a number beyond 32 bits: each would be stored
        // as another number.
        {"NetworkGame.set_game_object_field(game, id, 'count', 0 / 0)", set_not_number},
        {"NetworkGame.set_game_object_field(game, id, 'count', 1e12)", set_not_int},
        {"NetworkGame.set_game_object_field(game, id, 'count', -math.huge)", set_not_int},
        {"id = NetworkGame.create_game_object(game, 'marker', {count = 0 / 0, value = 2})",
         "NetworkGame.create_game_object: field \"count\" in argument 3 is not a number; its default is kept"},
        {"id = NetworkGame.create_game_object(game, 'marker', {count = false, value = 3})",
         "NetworkGame.create_game_object: field \"count\" in argument 3 is not a number; its default is kept"},
        {"id = NetworkGame.create_game_object(game, 'marker', {cuont = 9, value = 3})",
         "NetworkGame.create_game_object: \"cuont\" in argument 3 is not a field of the object's type"},
        {"id = NetworkGame.create_game_object(game, 'marker', {5, value = 3})",
         "NetworkGame.create_game_object: argument 3 has a key that is not a text; only field names are taken"},
    };
    // The object starts with count = 7 and value = 2, which is what the refused
    // set_game_object_field calls have to leave in place.
    std::string body = "    local lan_client = Network.init_lan_client('net/game')\n"
                       "    local game = Network.create_game()\n"
                       "    NetworkGame.make_server(game)\n"
                       "    local id = NetworkGame.create_game_object(game, 'marker', {count = 7, value = 2})\n";
    // Both fields are printed after each row. The last rows assign a new object to id, so from
    // there on the print reads that object and not the first one.
    for (const Row& row : rows)
        body += std::string("    ") + row.call +
                "\n    print(NetworkGame.game_object_field(game, id, 'count'), "
                "NetworkGame.game_object_field(game, id, 'value'))\n";
    body += "    Network.shutdown_lan_client(lan_client)\n";
    const std::vector<std::string> lines = run_in_world(body);
    // The seven refused sets leave 7 and 2. The objects created afterwards take the default 0 for
    // count, because its value was refused or its name not given, and keep the value from the same
    // table, 2 and then 3: one bad key does not spoil the others.
    const std::vector<std::string> expected = {"7\t2", "7\t2", "7\t2", "7\t2", "7\t2", "7\t2",
                                               "7\t2", "0\t2", "0\t3", "0\t3", "0\t3"};
    EXPECT_EQ(lines, expected);
    for (const Row& row : rows)
        EXPECT_TRUE(logged(std::string("Script: ") + row.logged)) << row.call;
}

// A value that is not what a function expects logs one line naming the
// function and gives no result; nothing is raised.
TEST_F(WorldScriptApiTest, WrongArgumentsLogAndReturnNothing) {
    // Each call goes through pcall, so an error raised in place of a log line would print false
    // and its message. With no error and no results, ok is true and both a and b are nil.
    write_game(R"(
function update()
    local world = Application.new_world()
    local cases = {
        {"World.update", function() return World.update(5) end},
        {"World.units", function() return World.units(Vector3(1, 2, 3)) end},
        {"World.spawn_unit", function() return World.spawn_unit({}, "units/box") end},
        {"World.destroy_unit", function() return World.destroy_unit(world, 5) end},
        {"World.link_unit", function() return World.link_unit(world, nil, nil, 0) end},
        {"World.destroy_gui", function() return World.destroy_gui(world, 3) end},
        {"World.set_listener", function() return World.set_listener(world, Vector3(0, 0, 0)) end},
        {"World.set_shading_environment", function() return World.set_shading_environment(world, world, "x") end},
        {"Application.render_world", function() return Application.render_world(world, nil, nil, nil) end},
        {"Application.release_world", function() return Application.release_world("world") end},
        {"Application.create_viewport", function() return Application.create_viewport(world, "no_such_template") end},
        {"Application.destroy_viewport", function() return Application.destroy_viewport(world, 7) end},
        {"Application.resource_package", function() return Application.resource_package(12) end},
        {"Level.trigger_event", function() return Level.trigger_event(world, "bang") end},
        {"Level.get_data", function() return Level.get_data(nil, "a") end},
    }
    for _, case in ipairs(cases) do
        local ok, a, b = pcall(case[2])
        print(case[1], ok, a, b)
    end
    print(#Application.worlds(), World.num_units(world))
    Application.release_world(world)
    Application.quit()
end
)");
    start();
    run_frames(5);
    stop();
    const char* names[] = {"World.update",
                           "World.units",
                           "World.spawn_unit",
                           "World.destroy_unit",
                           "World.link_unit",
                           "World.destroy_gui",
                           "World.set_listener",
                           "World.set_shading_environment",
                           "Application.render_world",
                           "Application.release_world",
                           "Application.create_viewport",
                           "Application.destroy_viewport",
                           "Application.resource_package",
                           "Level.trigger_event",
                           "Level.get_data"};
    std::vector<std::string> expected;
    for (const char* name : names) {
        // The same names in the same order as in the script's table; each must print its line and
        // also begin a message in the log.
        expected.push_back(std::string(name) + "\ttrue\tnil\tnil");
        EXPECT_TRUE(logged(std::string(name) + ": ")) << name;
    }
    // The world outlives the calls that were given it, and the refused spawn left no unit.
    expected.push_back("1\t0");
    EXPECT_EQ(lua_lines(), expected);
}

}  // namespace
}  // namespace torven
