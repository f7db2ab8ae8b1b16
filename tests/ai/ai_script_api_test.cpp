// The Broadphase, Flock, AI and FlockVisualizer script modules inside a
// running (headless) application whose package "test" holds a unit and a
// level with a two-polygon navigation mesh; every bad argument is logged and
// answered with nothing, never a script error.

#include <cstdio>
#include <string>
#include <vector>

#include "content/content_project.h"
#include "content/level_writer.h"
#include "content/unit_resource_writer.h"
#include "game_fixture.h"
#include "navigation_level.h"
#include "support/gadget_unit.h"
#include "support/memory_environment.h"

namespace torven {
namespace {

// Goes in front of each test's script, so a script that defines its own update replaces the empty
// one here. count tells a call that returned nothing (0) from one that returned a nil (1), which a
// plain print of the result would blur. s prints a vector with %g, so whole numbers come out
// without decimals, as in "5 5 0".
constexpr const char* game_base = R"(
function init() end  function update() end  function render() end  function shutdown() end
function open_test_package()
    local package = Application.resource_package("test")
    package:load()
    package:flush()
    return package
end
function s(v) return string.format("%g %g %g", v.x, v.y, v.z) end
function count(...) return select("#", ...) end
)";

// Shares the content project and the run helper between the tests. A test passes Lua text to
// run_game, then compares what the script printed and what was logged with the expected lines once
// the application has stopped.
class AiScriptApiTest : public test::GameFixture {
protected:
    // Writes the script behind the prelude and then the package that open_test_package loads. It
    // returns void because ASSERT_TRUE can only be used in such a function.
    void write_game(const std::string& script) {
        write_content(std::string(game_base) + script);
        content::ContentProject project;
        content::UnitSource unit = content::minimal_unit_source();
        project.add("unit", "units/box", content::write_unit_resource(unit));
        project.add("level", "levels/nav", content::write_level(test::two_polygon_level()));
        // The same level as levels/nav except that its second box links to -1, so a complaint
        // about this mesh can only come from that one value.
        content::LevelSource broken = test::two_polygon_level();
        broken.navigation.boxes[1].link = -1;
        project.add("level", "levels/broken", content::write_level(broken));
        // A unit whose meshes name materials, with its own material resource.
        project.add("unit", "units/lamp", content::write_unit_resource(test::gadget_unit()));
        project.add("material", "units/lamp", test::gadget_materials());
        // Scripts reach these resources through the package named "test", so a resource added
        // above must also be listed here. The names units/absent and looks/absent used by the
        // visualizer test are left out on purpose: they stand for resources that are not loaded.
        project.packages.push_back({"test",
                                    {{"unit", "units/box"},
                                     {"level", "levels/nav"},
                                     {"level", "levels/broken"},
                                     {"unit", "units/lamp"},
                                     {"material", "units/lamp"}}});
        content::add_empty_render_config(project, test::empty_render_config);
        std::string why;
        ASSERT_TRUE(content::write_project(project, data.path(), content::ContentMode::loose, {}, &why)) << why;
    }
    // Callers pass a fragment of the expected message, which lets a test leave out a part it does
    // not care about, such as the limits after "is outside".
    bool logged(const std::string& text) const { return test::LogRecorder::holds(text); }
    // The content has to be on disk before start, and the application is stopped before the caller
    // looks at the output. The scripts quit by themselves, so frames only has to be large enough
    // for the updates a script needs: one for most tests, two for the visualizer test, which
    // passes 4.
    void run_game(const std::string& script, int frames = 3) {
        write_game(script);
        start();
        run_frames(frames);
        stop();
    }
    // Prints the recorded log only for a failed test, and does so before the base class tears the
    // fixture down.
    void TearDown() override {
        if (HasFailure())
            for (const std::string& line : test::LogRecorder::lines())
                std::printf("log: %s\n", line.c_str());
        test::GameFixture::TearDown();
    }
};

// The three units are added in the order a, b, c at distances of about 3, 1 and 2 from the query
// point, so an answer in order of insertion would fail. The result table starts with five "x"
// entries to show that a query writes only as many as it found.
TEST_F(AiScriptApiTest, BroadphaseQueryReturnsNearestFirstAndKeepsLaterEntries) {
    run_game(R"(
function update()
    local package = open_test_package()
    local w = Application.new_world()
    local a, b, c = w:spawn_unit("units/box"), w:spawn_unit("units/box"), w:spawn_unit("units/box")
    local grid = Broadphase(0.5, 100)
    local ia = grid:add(a, Vector3(3, 0, 0), 0.5)
    local ib = Broadphase.add(grid, b, Vector3(1, 0, 0), 0.5)
    local ic = grid:add(c, Vector3(2, 0.1, 0), 0.5)
    local result = {"x", "x", "x", "x", "x"}
    local n = grid:query(Vector3(0, 0, 0), 3.0, result)
    print(n, result[1] == b, result[2] == c, result[3] == a, result[4], result[5])
    grid:move(ib, Vector3(40, 40, 0))
    print(grid:query(Vector3(0, 0, 0), 3.0, result), result[1] == c, result[2] == a)
    grid:remove(ic)
    print(count(grid:remove(ic)), count(grid:move(ic, Vector3(0, 0, 0))), grid:query(Vector3(0, 0, 0), 3.0, result))
    print(count(Broadphase(-1, 10)), count(Broadphase(0 / 0, 10)), count(grid:add(a, Vector3(0 / 0, 0, 0), 1)),
          count(grid:add(a, Vector3(1e30, 0, 0), 1)), count(grid:add("a", Vector3(0, 0, 0), 1)),
          count(grid:query(Vector3(0, 0, 0), 1)))
    Broadphase.__gc(grid)
    print(count(grid:add(a, Vector3(0, 0, 0), 1)))
    Application.release_world(w)
    Application.release_resource_package(package)
    Application.quit()
end
)");
    // Each string is one print call, its values joined by tabs. First, b, c and a are found and
    // entries 4 and 5 keep their "x". With b moved to (40, 40, 0) two remain, c before a. After c
    // is removed, removing or moving it again returns nothing and the query finds only a. Then
    // come six refused calls, and last an add on the freed grid.
    const std::vector<std::string> expected = {"3\ttrue\ttrue\ttrue\tx\tx", "2\ttrue\ttrue", "0\t0\t1",
                                               "0\t0\t0\t0\t0\t0", "0"};
    EXPECT_EQ(lua_lines(), expected);
    // Ids count from 0 in order of adding, so c, the third entry, has id 2. The message comes from
    // the second remove.
    EXPECT_TRUE(logged("Broadphase.remove: 2 is not a live entry id"));
    // In a method call the grid itself is argument 1 and the unit argument 2, which makes the
    // position argument 3.
    EXPECT_TRUE(logged("Broadphase.add: argument 3 is not a position within reach"));
    EXPECT_TRUE(logged("Broadphase.add: argument 1 is not a Broadphase"));
}

// The constructors name their arguments as the script writes them (the
// module table they are called through is no argument), and a count that is
// not a finite number is refused, as a radius is.
TEST_F(AiScriptApiTest, ConstructorsRefuseBadArgumentsNamedAsTheScriptWritesThem) {
    // call is pasted into the script as Lua source, while logged is the message expected for it
    // without the "Script: " prefix.
    struct Row {
        const char* call;
        const char* logged;
    };
    const Row rows[] = {
        {"Broadphase(1, 0 / 0)", "Broadphase: argument 2 is not a finite number"},
        {"Broadphase(1, math.huge)", "Broadphase: argument 2 is not a finite number"},
        {"Broadphase(1, -math.huge)", "Broadphase: argument 2 is not a finite number"},
        {"Broadphase(1, 'many')", "Broadphase: argument 2 is not a number"},
        {"Broadphase(0, 10)", "Broadphase: argument 1 (0) is outside 1e-06 .. 10000"},
        {"Broadphase(nil, 10)", "Broadphase: argument 1 is not a number"},
        {"FlockVisualizer(5, w, 0)", "FlockVisualizer: argument 1 is not a Flock"},
        {"FlockVisualizer(Flock(), 5, 0)", "FlockVisualizer: argument 2 is not a World"},
        {"FlockVisualizer(Flock(), w, -1)", "FlockVisualizer: argument 3 (-1) is out of range"},
    };
    // Wraps each row in a Lua function so that nothing is constructed while the script loads. The
    // functions look up w when they are called, so update must set it as a global first; a local w
    // there would leave them with nil.
    std::string calls = "calls = {\n";
    for (const Row& row : rows)
        calls += std::string("    function() return ") + row.call + " end,\n";
    run_game(calls + R"(}
function update()
    w = Application.new_world()
    for i, call in ipairs(calls) do print(i, count(call())) end
    print(count(Broadphase(1, 10)), count(Broadphase(1, 1e30)), count(Broadphase(1, -5)))
    Application.release_world(w)
    Application.quit()
end
)");
    std::vector<std::string> expected;
    // ipairs counts from 1, hence i + 1: the first row prints "1", a tab and "0", the zero meaning
    // that the constructor returned no value.
    for (u32 i = 0; i < std::size(rows); ++i) {
        expected.push_back(std::to_string(i + 1) + "\t0");
        EXPECT_TRUE(logged(std::string("Script: ") + rows[i].logged)) << rows[i].call;
    }
    // The counterpart to the refusals: a finite second argument is accepted whatever its size or
    // sign, so 10, 1e30 and -5 each give one object.
    expected.push_back("1\t1\t1");
    EXPECT_EQ(lua_lines(), expected);
}

// In {a, b, c} the units a and c stand 1 apart and b is 50 away, so the pair is positions 0 and 2,
// stored as two plain numbers. A script has to add 1 to index its own table with them.
TEST_F(AiScriptApiTest, FindIntersectingUnitsGivesZeroBasedPositionsInAFlatTable) {
    run_game(R"(
function update()
    local package = open_test_package()
    local w = Application.new_world()
    local a = w:spawn_unit("units/box", Vector3(0, 0, 0))
    local b = w:spawn_unit("units/box", Vector3(50, 0, 0))
    local c = w:spawn_unit("units/box", Vector3(1, 0, 0))
    local d = w:spawn_unit("units/box", Vector3(0, 2, 0))
    World.update(w, 1 / 60)
    local pairs = AI.find_intersecting_units({a, b, c}, 1)
    print(#pairs, pairs[1], pairs[2])
    print(#AI.find_intersecting_units({a, d}, 1), #AI.find_intersecting_units({}, 1),
          #AI.find_intersecting_units({a, "x", c}, 1), count(AI.find_intersecting_units(a, 1)))
    -- Spread along y: swept along y, same pair.
    local e = w:spawn_unit("units/box", Vector3(0.5, 40, 0))
    local f = w:spawn_unit("units/box", Vector3(0.5, 41.5, 0))
    World.update(w, 1 / 60)
    local along_y = AI.find_intersecting_units({e, a, f}, 1)
    print(#along_y, along_y[1], along_y[2])
    Application.release_world(w)
    Application.release_resource_package(package)
    Application.quit()
end
)");
    // With 1 as the second argument, units 1 or 1.5 apart form a pair and units 2 apart do not, so
    // {a, d} gives an empty table. The last 0 on the second line differs from the zeros before it:
    // a unit passed in place of a table gets no return value, not an empty table.
    const std::vector<std::string> expected = {"2\t0\t2", "0\t0\t2\t0", "2\t0\t2"};
    EXPECT_EQ(lua_lines(), expected);
    // The "x" between a and c is skipped and counted, yet it keeps its position: the other two are
    // still found.
    EXPECT_TRUE(logged("AI.find_intersecting_units: 1 entries are not live units"));
}

// Runs one flock through refused values, a walk over the mesh, a removed agent and finally an
// explicit free. Agent i does the walking, while j is the one removed.
TEST_F(AiScriptApiTest, FlockFunctionsRefuseBadValuesAndWalkTheLevelsMesh) {
    run_game(R"(
function update()
    local package = open_test_package()
    local w = Application.new_world()
    local level = World.load_level(w, "levels/nav")
    local f = Flock()
    local i = f:add_agent(Vector3(0.5, 0.5, 0), 0.1, 1)
    local j = Flock.add_agent(f, Vector3(5, 5, 0), 0.1, 1)
    print(i, j, f:num_agents(), f:agent_radius(j), s(f:agent_position(j)))
    print(count(f:add_agent(Vector3(0 / 0, 0, 0), 1, 1)), count(f:add_agent(Vector3(0, 0, 0), -1, 1)),
          count(f:add_agent(Vector3(0, 0, 0), 1, 1e30)), count(f:add_agent(Vector3(2e6, 0, 0), 1, 1)),
          count(f:agent_position(7)), count(f:agent_position(-1)), count(f:agent_position(0.5)),
          count(f:nearby(i, 6)), count(f:nearby(i, 5)), count(f:follow(i, 9)), count(f:go_to(i, Vector3(1e9, 0, 0))))
    local path = f:add_path()
    f:follow_path(i, path)
    f:follow_path(i, 3)
    f:add_path_point(9, Vector3(0, 0, 0), 1)
    f:update(0)
    f:update(-1)
    f:update(0 / 0)
    print(s(f:agent_position(i)))
    f:set_navigation_mesh(level)
    f:set_navigation_mesh(Level.navigation_mesh(level))
    f:go_to(i, Vector3(1.9, 0.5, 0.9))
    for k = 1, 120 do f:update(1 / 30) end
    local p = f:agent_position(i)
    print(p.x > 1.5, math.abs(p.z - (p.x - 1)) < 0.01, f:agent_speed(i) < 1.01)
    local q = f:agent_rotation(j)
    print(type(q))
    f:remove_agent(j)
    f:remove_agent(j)
    f:hold(j)
    f:go_to(j, Vector3(1, 1, 0))
    f:follow(j, i)
    f:add_path_point(path, Vector3(1, 1, 0), 0.5)
    f:follow_path(j, path)
    print(f:num_agents())
    local broken = World.load_level(Application.new_world(), "levels/broken")
    f:set_navigation_mesh(Level.navigation_mesh(broken))
    Flock.__gc(f)
    print(count(f:num_agents()))
    f = nil
    collectgarbage()
    collectgarbage()
    Application.release_resource_package(package)
    Application.quit()
end
)");
    // In the second line only the ninth call, nearby with 5, returns a value. The third shows that
    // an empty path, unknown paths and steps of 0, -1 and NaN left agent i at its start. In 120
    // steps of 1/30 it then walks towards x = 1.9 and must stay on the slope z = x - 1, where the
    // goal has z = 0.9. The 2 near the end is num_agents after j was removed: the count still
    // includes it.
    const std::vector<std::string> expected = {"0\t1\t2\t0.1\t5 5 0", "0\t0\t0\t0\t0\t0\t0\t0\t1\t0\t0", "0.5 0.5 0",
                                               "true\ttrue\ttrue", "userdata", "2", "0"};
    EXPECT_EQ(lua_lines(), expected);
    EXPECT_TRUE(logged("Flock.follow_path: path 0 has no point"));
    EXPECT_TRUE(logged("Flock.update: argument 2 (0) is outside"));
    // Comes from passing the level itself; the next call in the script passes what
    // Level.navigation_mesh returns.
    EXPECT_TRUE(logged("Flock.set_navigation_mesh: argument 2 is not a navigation mesh of a loaded level"));
    EXPECT_TRUE(logged("navigation mesh: box 1 links back to -1"));
    EXPECT_TRUE(logged("Flock.num_agents: argument 1 is not a Flock"));
    // Agent 1 is j. The script gives the path a point before calling follow_path for j, as an
    // empty path would be a second reason to refuse.
    for (const char* function : {"hold", "go_to", "follow", "follow_path"})
        EXPECT_TRUE(logged(std::string("Flock.") + function + ": agent 1 was removed; it takes no goal")) << function;
    EXPECT_FALSE(logged("Flock.remove_agent: agent 1")) << "removing twice is no goal";
    // The collector finalising the box freed by Flock.__gc is no misuse.
    EXPECT_FALSE(logged("Flock.__gc"));
}

// The work is split over two updates, with package, world, visualizer and flock as globals so that
// they last from one to the next. The flock table holds its value weakly and f is dropped, so
// after the collections flock[1] can only still exist if the visualizer refers to it.
TEST_F(AiScriptApiTest, AVisualizerKeepsItsFlockAlive) {
    run_game(R"(
local frame = 0
function update()
    frame = frame + 1
    if frame == 1 then
        package = open_test_package()
        world = Application.new_world()
        local f = Flock()
        for k = 0, 2 do
            local a = f:add_agent(Vector3(k * 3, 0, 0), 0.5, 2)
            f:go_to(a, Vector3(k * 3, 20, 0))
        end
        visualizer = FlockVisualizer(f, world, 0)
        for k = 1, 3 do visualizer:add_unit("units/box", "units/box") end
        print(count(visualizer:add_unit("units/absent", "x")), count(FlockVisualizer(f, 5, 0)))
        visualizer:add_unit("units/box", "looks/absent")
        visualizer:add_unit("units/lamp", "looks/absent")
        visualizer:set_camera(Vector3(0, -10, 0), Vector3(0, 1, 0))
        flock = setmetatable({f}, {__mode = "v"})
        f = nil
    elseif frame == 2 then
        collectgarbage()
        collectgarbage()
        print(flock[1] ~= nil)
        flock[1]:update(1 / 60)
        visualizer:visualize(1 / 60)
        print(count(visualizer:visualize(0)))
        Flock.__gc(flock[1])
        visualizer:visualize(1 / 60)
        visualizer = nil
        collectgarbage()
        Application.release_world(world)
        Application.release_resource_package(package)
        Application.quit()
    end
end
)",
             4);
    const std::vector<std::string> expected = {"0\t0", "true", "0"};
    EXPECT_EQ(lua_lines(), expected);
    EXPECT_TRUE(logged("FlockVisualizer.add_unit: unit units/absent is not loaded"));
    // A missing material is treated more mildly than a missing unit: the instance is still added,
    // whereas units/absent makes add_unit return nothing.
    EXPECT_TRUE(logged("FlockVisualizer.add_unit: material looks/absent is not loaded; the instance shows the unit's "
                       "own materials"));
    // ...and it does, the lamp's too: no second line says its meshes draw nothing.
    EXPECT_FALSE(logged("is not loaded: its meshes draw nothing"));
    // Calling Flock.__gc by hand frees the flock while the visualizer still refers to its script
    // object, so visualize has to notice this and log it.
    EXPECT_TRUE(logged("FlockVisualizer.visualize: the visualiser's Flock was freed"));
}

}  // namespace
}  // namespace torven
