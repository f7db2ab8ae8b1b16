// The PhysicsWorld, Raycast, Actor and Mover modules inside a running
// (headless) application: spawned actors under gravity, pushes and
// impulses, raycast and overlap callbacks one physics update later, the
// lifetime of Raycast boxes with pending casts, and the teardown of
// undelivered overlaps. Each game prints what it sees; the test reads the
// printed lines.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/containers/string.h"
#include <bit>

#include "content/content_project.h"
#include "content/unit_resource_writer.h"
#include "foundation/containers/murmur_hash.h"
#include "game_fixture.h"
#include "support/memory_environment.h"
#include "physics/physics_properties.h"
#include "script_api/physics_script_api.h"

namespace torven {
namespace {

// Builds one small set of physics properties, runs Lua games against it, and compares what they
// leave behind with exact expected text. The fixture installs the properties before a game starts
// and withdraws them after the game fixture's teardown. Most tests go through run_game, which puts
// a shared prelude before the script, so a script only defines frame(n), advances the world itself
// with step(), and quits. Printed values come back as tab-separated lines, while engine messages
// and callback errors are read from the log recorder. Time passes in the physics only when a
// script calls step(), so frame numbers decide what has been delivered.
u32 id32_of(const char* name) { return Id64(String(name)).id32(); }

// Actor templates "static", "dynamic" (mass 2) and "kinematic", the shape
// template "solid" and the material "default", brought in for the run.
class PhysicsScriptApiTest : public test::GameFixture {
protected:
    void SetUp() override {
        test::GameFixture::SetUp();
        properties.actor_templates.push_back({id32_of("static"), ActorTemplateValues{}});
        ActorTemplateValues dynamic;
        // The static template keeps the default values. The kinematic one below is a copy of this
        // one with other flags, so it shares the mass and the damping; its 3 still contains this
        // 1, and the first test expects a kinematic actor to report is_dynamic as well.
        dynamic.flags = 1;
        dynamic.mass = 2;
        // Without damping a pushed actor keeps its speed, which lets the first test expect exactly
        // 2.00 after thirty steps.
        dynamic.linear_damping = 0;
        properties.actor_templates.push_back({id32_of("dynamic"), dynamic});
        ActorTemplateValues kinematic = dynamic;
        kinematic.flags = 3;
        properties.actor_templates.push_back({id32_of("kinematic"), kinematic});
        // Ids are hashes of the names, so the order of the pushes above says nothing about the
        // order of the ids. Add further actor templates before this sort. The shape templates and
        // materials hold one row each and need none.
        std::sort(properties.actor_templates.begin(), properties.actor_templates.end(),
                  [](const ActorTemplateRow& a, const ActorTemplateRow& b) { return a.id < b.id; });
        properties.shape_templates.push_back({id32_of("solid"), ShapeTemplateValues{0, CollisionFilter{1, 1}}});
        properties.materials.push_back({id32_of("default"), MaterialValues{}});
        bring_in_physics_properties(&properties);
    }
    // The base teardown comes first so that the properties are still installed while it runs.
    void TearDown() override {
        test::GameFixture::TearDown();
        bring_out_physics_properties();
    }

    // Runs a game whose update calls frame(n) with the frame number and
    // whose world is w (physics pw) until it quits.
    std::vector<std::string> run_game(const std::string& script) {
        // The prelude's update looks up the global frame when it is called, so the script appended
        // after it can define it. w and pw are globals for the same reason: scripts and their
        // callbacks reach them by name. A script that never calls step() leaves its world at time
        // zero.
        write_content(std::string(R"(
function init() w = Application.new_world(); pw = World.physics_world(w) end
function render() end  function shutdown() end
local n = 0
function update() n = n + 1; frame(n) end
function step() World.update(w, 1/60) end
)") + script);
        start();
        // 200 is only a ceiling; the longest script here quits in frame 32. One that never quits
        // fails through its missing lines instead of hanging. The game is not stopped here, so a
        // test can still inspect live state after this returns.
        run_frames(200);
        return lua_lines();
    }

    // The fixture owns the properties and hands out their address in SetUp, so they must stay in
    // place and alive until TearDown withdraws them.
    PhysicsProperties properties{default_allocator()};
};

TEST_F(PhysicsScriptApiTest, SpawnedBoxFallsAndPushesAndImpulsesFollowTheActorKind) {
    // Frame 1 spawns, frames 2 to 31 make 30 steps of 1/60 s, and frame 32 looks at the result
    // after half a second. With gravity near 9.8 the falling box then moves at about -4.9, so the
    // bound of -3 does not depend on the integrator's exact result.
    const std::vector<std::string> lines = run_game(R"(
function frame(n)
    if n == 1 then
        falling = PhysicsWorld.spawn_box(pw, Vector3(0, 0, 10), Vector3(0.5, 0.5, 0.5), "dynamic", "solid", "default")
        pushed = pw:spawn_box(Vector3(10, 0, 10), Vector3(0.5, 0.5, 0.5), "dynamic", "solid", "default")
        Actor.disable_gravity(pushed)
        Actor.push(pushed, Vector3(4, 0, 0), 2)
        moving = pw:spawn_sphere(Vector3(20, 0, 10), 0.5, "kinematic", "solid", "default")
        Actor.add_impulse(moving, Vector3(10, 0, 0))
        Actor.push(moving, Vector3(10, 0, 0), 1)
        still = pw:spawn_box(Vector3(30, 0, 0), Vector3(1, 1, 1), "static", "solid", "default")
        Actor.add_impulse(still, Vector3(10, 0, 0))
        print("kinds", Actor.is_dynamic(moving), Actor.is_kinematic(moving), Actor.is_physical(moving),
              Actor.is_static(still), Actor.is_physical(falling))
        print("unit", select("#", Actor.unit(falling)), Actor.unit(falling) == nil)
    elseif n <= 31 then
        step()
    else
        local v = Actor.velocity(falling)
        print("falling", v.z < -3)
        v = Actor.velocity(pushed)
        print("pushed", string.format("%.2f %.2f", v.x, v.z))
        v = Actor.velocity(moving)
        print("kinematic", v.x == 0 and v.y == 0 and v.z == 0)
        PhysicsWorld.destroy(pw, falling)
        print("destroyed", select("#", Actor.velocity(falling)))
        Application.quit()
    end
end
)");
    // A kinematic actor counts as dynamic but not as physical; only a simulated one is physical.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "kinds\ttrue\ttrue\tfalse\ttrue\ttrue"), lines.end());
    // One value that is nil, not an empty result: the actor is live but was spawned straight into
    // the world, so it has no unit. Compare the destroyed actor below, which returns no values at
    // all.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "unit\t1\ttrue"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "falling\ttrue"), lines.end());
    // The push has velocity 4 and mass 2 against an actor of mass 2: 4 * 2 / (2 + 2) = 2. The z
    // part stays 0 because gravity was disabled before the first step.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "pushed\t2.00 0.00"), lines.end()) << "v m / (M + m) with m = M";
    EXPECT_NE(std::find(lines.begin(), lines.end(), "kinematic\ttrue"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "destroyed\t0"), lines.end()) << "a destroyed actor reads as nothing";
}

// A static actor cannot be made kinematic, nor one that is not kinematic
// simulated again: one line each, and the actor keeps its kind.
TEST_F(PhysicsScriptApiTest, KinematicChangesThatCannotBeMadeAreLoggedAndChangeNothing) {
    // The printed marks fence each call, so a message can be tied to the call that caused it.
    // After mark 4 the box is made kinematic twice and then released once: the repeat is accepted
    // silently, and a single clear undoes both.
    const std::vector<std::string> lines = run_game(R"(
function frame(n)
    still = pw:spawn_box(Vector3(30, 0, 0), Vector3(1, 1, 1), "static", "solid", "default")
    falling = pw:spawn_box(Vector3(0, 0, 10), Vector3(0.5, 0.5, 0.5), "dynamic", "solid", "default")
    print("mark 1")
    PhysicsWorld.set_kinematic(pw, still)
    print("mark 2")
    PhysicsWorld.clear_kinematic(pw, still)
    print("mark 3")
    PhysicsWorld.clear_kinematic(pw, falling)
    print("mark 4")
    PhysicsWorld.set_kinematic(pw, falling)
    PhysicsWorld.set_kinematic(pw, falling)
    PhysicsWorld.clear_kinematic(pw, falling)
    print("mark 5")
    print("kinds", Actor.is_static(still), Actor.is_kinematic(still), Actor.is_physical(falling))
    Application.quit()
end
)");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "kinds\ttrue\tfalse\ttrue"), lines.end());
    std::vector<std::string> between;
    // rfind with position 0 is a prefix test. Other engine output is dropped, but every line
    // starting with "Script: " is kept, so an unexpected extra message fails the comparison too.
    for (const std::string& line : test::LogRecorder::lines())
        if (line.rfind("Lua: mark", 0) == 0 || line.rfind("Script: ", 0) == 0)
            between.push_back(line);
    const std::vector<std::string> expected = {
        "Lua: mark 1",
        "Script: PhysicsWorld.set_kinematic: argument 2 is not a dynamic actor; nothing changed",
        "Lua: mark 2",
        "Script: PhysicsWorld.clear_kinematic: argument 2 is not a kinematic actor; nothing changed",
        "Lua: mark 3",
        "Script: PhysicsWorld.clear_kinematic: argument 2 is not a kinematic actor; nothing changed",
        "Lua: mark 4",
        "Lua: mark 5",
    };
    EXPECT_EQ(between, expected);
}

TEST_F(PhysicsScriptApiTest, ANameThePropertiesLackIsLoggedAsTheScriptWroteIt) {
    // The fixture adds no collision filters, so both "ghosts" and 7 miss. Each spawn gets exactly
    // one name wrong, which ties each message to one kind of lookup, and the script runs on
    // because a missing name falls back to the default.
    run_game(R"(
function frame(n)
    local a = PhysicsWorld.spawn_box(pw, Vector3(0, 0, 0), Vector3(1, 1, 1), "dynamic", "solid", "default")
    Actor.set_collision_filter(a, "ghosts")
    PhysicsWorld.spawn_box(pw, Vector3(5, 0, 0), Vector3(1, 1, 1), "floaty", "solid", "default")
    PhysicsWorld.spawn_sphere(pw, Vector3(9, 0, 0), 1, "dynamic", "hollow", "default")
    PhysicsWorld.spawn_box(pw, Vector3(13, 0, 0), Vector3(1, 1, 1), "dynamic", "solid", "rubber")
    Actor.set_collision_filter(a, 7)
    Application.quit()
end
)");
    const char* expected[] = {
        "physics: physics_properties has no collision filter \"ghosts\"; using the default",
        "physics: physics_properties has no actor template \"floaty\"; using the default",
        "physics: physics_properties has no shape template \"hollow\"; using the default",
        "physics: physics_properties has no material \"rubber\"; using the default",
    };
    const std::vector<std::string>& lines = test::LogRecorder::lines();
    for (const char* line : expected)
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    // A number is an id: named as one.
    const std::string by_id = "physics: physics_properties has no collision filter 0x";
    // Only the text up to 0x is compared, so the way the digits are written is left open.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(by_id, 0) == 0; }));
}

TEST_F(PhysicsScriptApiTest, RaycastsCallBackOnceInALaterUpdateAndKeepTheirBoxWhilePending) {
    // All casts are issued in frame 1, before any step; frames 2 to 8 make seven steps and frame 9
    // prints the totals. The box in dropped loses its last reference while two casts are pending,
    // and the full collection in each stepping frame would expose a callback that was not kept
    // alive. all_args starts at -1 so that a callback that never ran differs from one called with
    // 0 arguments.
    const std::vector<std::string> lines = run_game(R"(
local calls, any_calls, all_args = 0, 0, -1
function frame(n)
    if n == 1 then
        wall = pw:spawn_box(Vector3(5, 0, 0), Vector3(0.5, 0.5, 0.5), "static", "solid", "default")
        closest = pw:make_raycast(function(hit, position, distance, normal, actor)
            calls = calls + 1
            print("closest", hit, string.format("%.2f %.2f", position.x, distance), normal.x, actor == wall)
        end, "all", "closest")
        closest:cast(Vector3(0, 0, 0), Vector3(2, 0, 0))
        print("inside cast", calls)
        closest:cast(Vector3(0, 0, 0), Vector3(0, 0, 0))
        closest:cast(Vector3(0, 0, 0), Vector3(1, 0, 0), 0)
        local dropped = pw:make_raycast(function(hit) any_calls = any_calls + 1 end, "any")
        dropped:cast(Vector3(0, 0, 0), Vector3(1, 0, 0))
        dropped:cast(Vector3(0, 0, 0), Vector3(1, 0, 0))
        dropped = nil
        collectgarbage("collect")
        pw:make_raycast(function(...) all_args = select("#", ...) end, "all"):cast(Vector3(0, 0, 0), Vector3(0, 1, 0))
        pw:make_raycast(function() error("boom") end, "any"):cast(Vector3(0, 0, 0), Vector3(1, 0, 0))
    elseif n <= 8 then
        step()
        collectgarbage("collect")
        print("after update", n - 1, calls)
    else
        print("counts", calls, any_calls, all_args)
        Application.quit()
    end
end
)");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "inside cast\t0"), lines.end());
    // The first step comes in frame 2, and even when it has returned the count is still 0: the
    // result arrives with a later step.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "after update\t1\t0"), lines.end()) << "never inside the cast's frame";
    // The wall is centred at x = 5 with half extent 0.5, so its near face is at 4.5. The cast
    // direction has length 2, yet the distance is 4.50 and not 2.25: it is measured in world
    // units, whatever the length of the direction.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "closest\ttrue\t4.50 4.50\t-1\ttrue"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "counts\t1\t2\t0"), lines.end())
        << "one closest call (zero direction and zero length cast nothing), both casts of the dropped box, "
           "and an 'all' miss without arguments";
    // The error is logged and goes no further: the counts line above was printed by the same game
    // several frames later.
    EXPECT_TRUE(std::any_of(test::LogRecorder::lines().begin(), test::LogRecorder::lines().end(), [](const std::string& line) {
        return line.rfind("Lua: Raycast callback error: ", 0) == 0 && line.find("boom") != std::string::npos;
    }));
}

TEST_F(PhysicsScriptApiTest, OverlapResultsLeaveOutDestroyedActorsWithoutHoles) {
    // Box b is destroyed after the overlap is requested but before the first step, so it must be
    // missing from the result. Comparing #t with a count over pairs shows that the table has no
    // gap where b would have been, and the check on t[1] and t[2] accepts a and c in either order.
    // The unknown shape name does not stop the query.
    const std::vector<std::string> lines = run_game(R"(
function frame(n)
    if n == 1 then
        local a = pw:spawn_box(Vector3(-1, 0, 0), Vector3(0.2, 0.2, 0.2), "static", "solid", "default")
        local b = pw:spawn_box(Vector3(0, 0, 0), Vector3(0.2, 0.2, 0.2), "static", "solid", "default")
        local c = pw:spawn_box(Vector3(1, 0, 0), Vector3(0.2, 0.2, 0.2), "static", "solid", "default")
        pw:overlap(function(t)
            local n = 0
            for _ in pairs(t) do n = n + 1 end
            print("overlap", #t, n, (t[1] == a or t[1] == c) and (t[2] == a or t[2] == c) and t[1] ~= t[2])
        end, "shape", "no such shape", "size", 2, "types", "statics")
        pw:overlap(function(t) print("far", #t) end, "position", Vector3(50, 0, 0))
        pw:overlap(function(t) error("bad overlap") end)
        PhysicsWorld.destroy(pw, b)
    elseif n <= 6 then
        step()
    else
        Application.quit()
    end
end
)");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "overlap\t2\t2\ttrue"), lines.end());
    // An overlap that finds nothing still calls back, with an empty table.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "far\t0"), lines.end());
    EXPECT_TRUE(std::any_of(test::LogRecorder::lines().begin(), test::LogRecorder::lines().end(), [](const std::string& line) {
        return line.rfind("Lua: Overlap callback error: ", 0) == 0;
    }));
    // The game has not been stopped yet, so the count reaches zero through delivery and not
    // through teardown.
    EXPECT_EQ(pending_overlap_count(), 0u) << "delivered records, the failing one too, are freed";
}

TEST_F(PhysicsScriptApiTest, TeardownFreesOverlapsThatWereNeverDelivered) {
    // The world is never updated, so nothing can be delivered. The test needs the moment between
    // running and stopping, so it writes its own game and calls stop() itself.
    write_content(R"(
function init() end  function render() end  function shutdown() end
function update()
    local pw = World.physics_world(Application.new_world())
    pw:overlap(function() print("delivered") end)
    pw:overlap(function() print("delivered") end)
    pw:make_raycast(function() print("delivered") end):cast(Vector3(0, 0, 0), Vector3(1, 0, 0))
    Application.quit()
end
)");
    start();
    run_frames(5);
    // Two overlaps are waiting; the raycast is not part of this count. Exactly two also shows that
    // update ran once before the quit took effect.
    EXPECT_EQ(pending_overlap_count(), 2u);
    stop();
    EXPECT_EQ(pending_overlap_count(), 0u);
    // Teardown discards the pending requests without running their callbacks, so nothing is
    // printed.
    EXPECT_TRUE(lua_lines().empty());
}

TEST_F(PhysicsScriptApiTest, ValuesThatAreNotLiveObjectsReadAsNothing) {
    // select("#", ...) counts returned values, which tells no result from a nil one. Three cases
    // are covered: boxes whose world was released, values of the wrong kind (a world, a vector or
    // a physics world where another object belongs), and a raycast finalised by hand while the
    // script still holds it.
    const std::vector<std::string> lines = run_game(R"(
function frame(n)
    local gone = Application.new_world()
    local gone_physics = World.physics_world(gone)
    local actor = gone_physics:spawn_box(Vector3(0, 0, 0), Vector3(1, 1, 1), "dynamic", "solid", "default")
    Application.release_world(gone)
    print("released", select("#", Actor.velocity(actor)), select("#", gone_physics:spawn_box(Vector3(0, 0, 0),
          Vector3(1, 1, 1), "dynamic", "solid", "default")))
    print("strays", select("#", Actor.velocity(w)), select("#", Actor.velocity(Vector3(1, 2, 3))),
          select("#", Mover.position(pw)), select("#", PhysicsWorld.overlap(w, print)))
    local r = pw:make_raycast(print)
    Raycast.__gc(r)
    print("finalised", select("#", r:cast(Vector3(0, 0, 0), Vector3(1, 0, 0))))
    Application.quit()
end
)");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "released\t0\t0"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "strays\t0\t0\t0\t0"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "finalised\t0"), lines.end());
}

TEST_F(PhysicsScriptApiTest, AUnitsMoverMovesAndIsPlacedByItsFoot) {
    // The mover's fields are raw 32-bit words, so bit_cast stores the bit pattern of each float; a
    // plain conversion would turn 1.8 into the integer 1.
    content::UnitSource walker = content::minimal_unit_source();
    // Height 1.8, radius 0.4, the default filter, slope 45, step 0.3, no events.
    walker.movers.push_back({std::bit_cast<u32>(1.8f), std::bit_cast<u32>(0.4f), 0, std::bit_cast<u32>(45.0f),
                             std::bit_cast<u32>(0.3f), 0xFFFFFFFFu, 0xFFFFFFFFu});
    content::ContentProject project;
    project.add("unit", "units/walker", content::write_unit_resource(walker));
    project.packages.push_back({"test", {{"unit", "units/walker"}}});
    content::add_empty_render_config(project, test::empty_render_config);
    std::string why;
    // The project must be on disk before run_game starts the application. Without it the script
    // has no unit to spawn, so the test ends here with the writer's reason.
    ASSERT_TRUE(content::write_project(project, data.path(), content::ContentMode::loose, {}, &why)) << why;
    const std::vector<std::string> lines = run_game(R"(
function frame(n)
    local package = Application.resource_package("test")
    package:load()
    package:flush()
    local u = World.spawn_unit(w, "units/walker", Vector3(0, 0, 5))
    local m = Unit.mover(u)
    local p = Mover.position(m)
    print("spawned", string.format("%.2f %.2f %.2f", p.x, p.y, p.z), Mover.unit(m) == u)
    Mover.set_position(m, Vector3(1, 2, 3))
    p = Mover.position(m)
    print("placed", string.format("%.2f %.2f %.2f", p.x, p.y, p.z))
    Mover.move(m, Vector3(0.5, 0, -0.1))
    p = Mover.position(m)
    print("moved", string.format("%.2f %.2f", p.x, p.z), Mover.standing(m), Mover.standing_frames(m),
          Mover.flying_frames(m), Mover.collision(m))
    World.destroy_unit(w, u)
    print("destroyed", select("#", Mover.position(m)), select("#", Mover.unit(m)))
    Application.release_resource_package(package)
    Application.quit()
end
)");
    // The position equals the spawn point, so it is the foot. The centre of a mover 1.8 high would
    // read 5.90.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "spawned\t0.00 0.00 5.00\ttrue"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "placed\t1.00 2.00 3.00"), lines.end());
    // From (1, 2, 3) the move gives x = 1 + 0.5 and z = 3 - 0.1. Nothing is there to stand on, so
    // the mover has 0 standing frames and 1 flying frame, and collision returns its three values
    // all false.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "moved\t1.50 2.90\tfalse\t0\t1\tfalse\tfalse\tfalse"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "destroyed\t0\t0"), lines.end());
}

// tostring names an actor by its id only while the actor is live; a
// destroyed one and one of a released world print as unknown objects,
// without their records being read.
TEST_F(PhysicsScriptApiTest, TostringNamesOnlyLiveActors) {
    content::UnitSource hull = content::minimal_unit_source();
    content::UnitActorSource actor;
    // This hash is both what Unit.actor(u, "hull") looks for and what tostring prints, so the
    // expected text below is computed from the same name.
    actor.name_id = id32_of("hull");
    actor.template_id = id32_of("dynamic");
    actor.shapes.push_back(content::UnitShapeSource{1, id32_of("default"), id32_of("solid"),
                                                    content::identity_matrix(), {}, {0.5f, 0.5f, 0.5f}});
    hull.actors.push_back(actor);
    content::ContentProject project;
    project.add("unit", "units/hull", content::write_unit_resource(hull));
    project.packages.push_back({"test", {{"unit", "units/hull"}}});
    content::add_empty_render_config(project, test::empty_render_config);
    std::string why;
    ASSERT_TRUE(content::write_project(project, data.path(), content::ContentMode::loose, {}, &why)) << why;
    // The address in the unknown form changes between runs, so a pattern checks it. The two boxes
    // die in different ways: a with its unit while its world lives on, b together with its whole
    // world.
    const std::vector<std::string> lines = run_game(R"(
local function unknown(value) return tostring(value):match('^%[Unknown C object 0x%x+%]$') ~= nil end
function frame(n)
    local package = Application.resource_package("test")
    package:load()
    package:flush()
    local u = World.spawn_unit(w, "units/hull")
    local a = Unit.actor(u, "hull")
    print("live", tostring(a))
    World.destroy_unit(w, u)
    local gone = Application.new_world()
    local b = World.physics_world(gone):spawn_box(Vector3(0, 0, 0), Vector3(1, 1, 1), "dynamic", "solid", "default")
    print("other world", tostring(b))
    Application.release_world(gone)
    print("gone", unknown(a), unknown(b))
    Application.release_resource_package(package)
    Application.quit()
end
)");
    char live[64];
    std::snprintf(live, sizeof live, "live\t[Actor '#ID[%x]']", id32_of("hull"));
    EXPECT_NE(std::find(lines.begin(), lines.end(), live), lines.end());
    // An actor spawned by spawn_box is given no name, so its id prints as 0 even while it is live.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "other world\t[Actor '#ID[0]']"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "gone\ttrue\ttrue"), lines.end());
}

}  // namespace
}  // namespace torven
