// The Camera, Light, Mesh, LineObject, Material, Viewport and
// ShadingEnvironment modules inside a running (headless) application: a unit
// with a camera, a light and a mesh of two materials; line objects filled by
// script and drawn by the render side; foreign and stale handles refused.

#include <cstdio>
#include <cstring>

#include "content/content_project.h"
#include "content/unit_resource_writer.h"
#include "foundation/containers/murmur_hash.h"
#include "foundation/containers/string.h"
#include "game_fixture.h"
#include "render/render_config.h"
#include "render/render_interface.h"
#include "render/render_line_object_drawer.h"
#include "render/render_world.h"
#include "support/gadget_unit.h"
#include "support/memory_environment.h"
#include "support/render_config_content.h"
#include "world/unit.h"
#include "world/world.h"

namespace torven {
namespace {

// Runs Lua game scripts in a live application and checks them from both sides: the C++ objects
// that the calls change, and the printed lines and log messages that they leave. Each script's
// update is a small state machine: Lua globals such as world are nil at first and pick the step
// for each frame. The C++ side therefore advances frame by frame and must inspect state before a
// later step destroys it. This prelude goes in front of each script and supplies empty callbacks,
// a package loader and short helpers. Colours travel as a Quaternion with its elements in the
// order alpha, red, green, blue.
constexpr const char* game_base = R"(
function init() end  function update() end  function render() end  function shutdown() end
function open_test_package()
    local package = Application.resource_package("test")
    package:load()
    package:flush()
    return package
end
function v(x, y, z) return Vector3(x, y, z) end
function s(p) return string.format("%.3f %.3f %.3f", p.x, p.y, p.z) end
function colour(a, r, g, b) return Quaternion.from_elements(a, r, g, b) end
)";

// Writes the content that a script needs, gives the test access to a render world, and prints the
// recorded log when a test has failed. A test calls write_game first and start after it, and
// add_world only once the application is running.
class RenderModulesTest : public test::GameFixture {
protected:
    // The script is appended to the prelude, so its own update replaces the empty one: in Lua a
    // later definition of a global function wins. The gadget unit and its materials share the name
    // units/gadget and differ only by resource type. Both are listed in the package test, the one
    // that open_test_package loads.
    void write_game(const std::string& script) {
        write_content(std::string(game_base) + script);
        content::ContentProject project;
        project.add("unit", "units/gadget", content::write_unit_resource(test::gadget_unit()));
        project.add("material", "units/gadget", test::gadget_materials());
        project.add("render_config", "core/rc", test::back_buffer_render_config());
        project.packages.push_back({"core/rc", {{"render_config", "core/rc"}}});
        project.packages.push_back({"test", {{"material", "units/gadget"}, {"unit", "units/gadget"}}});
        std::string why;
        ASSERT_TRUE(content::write_project(project, data.path(), content::ContentMode::loose, {}, &why)) << why;
    }
    // A world entered into the application's worlds (and released by it)
    // like a script's own, whose render world the test reads.
    World* add_world(RenderWorld*& render_world) {
        // One call fills both halves of the pair: the proxy goes into the World, and the render
        // world goes back to the caller through the reference.
        RenderWorldProxy* proxy = nullptr;
        app->render_interface()->create_render_world(render_world, proxy);
        World* world = app->make_new<World>(app->resource_manager(), app->job_system(), proxy, WorldSubsystems{},
                                            &game().environment());
        // The pair is registered before the world joins the list from which Application.worlds()
        // in the script picks it up.
        app->render_interface()->register_world(world, render_world);
        app->worlds().push_back(world);
        return world;
    }
    // Sums the lines over every line object drawer of the render world. Entries of other types are
    // skipped by type_id before the cast, and null entries are passed over. The result is what the
    // render side holds, so read it only after wait_until_idle.
    static u32 drawn_lines(const RenderWorld& render_world) {
        u32 drawn = 0;
        for (RenderObject* object : render_world.objects)
            if (object && object->type_id == render_object_type_line_object_drawer)
                drawn += static_cast<RenderLineObjectDrawer*>(object)->line_count();
        return drawn;
    }
    bool logged(const std::string& text) const { return test::LogRecorder::holds(text); }
    // The log is printed only for a failed test, and before the base teardown, so the listing ends
    // with what the test itself caused.
    void TearDown() override {
        if (HasFailure())
            for (const std::string& line : test::LogRecorder::lines())
                std::printf("log: %s\n", line.c_str());
        test::GameFixture::TearDown();
    }
};

TEST_F(RenderModulesTest, LineObjectsFillDispatchAndReachTheRenderSide) {
    // The script takes three steps. The first update fills the line object and dispatches it, the
    // second resets and dispatches it again, and the third destroys it and then uses the stale
    // handle. Three calls carry a surplus argument of 99 and must add no lines; the same shapes
    // are also added with valid arguments, so the total shows whether a refused call slipped
    // through.
    write_game(R"(
function update()
    if not world then
        world = Application.worlds()[1]
        lines = World.create_line_object(world)
        LineObject.add_line(lines, colour(1.9, 300, -1, 0), v(0, 0, 0), v(1, 0, 0))
        LineObject.add_circle(lines, colour(255, 255, 0, 0), v(0, 0, 0), 1, v(0, 0, 1))
        LineObject.add_circle(lines, colour(255, 0, 0, 0), v(0, 0, 0), 1, v(0, 0, 1), 4)
        LineObject.add_sphere(lines, colour(255, 0, 0, 0), v(0, 0, 0), 1, 8, 1, 99)
        LineObject.add_sphere(lines, colour(255, 0, 0, 0), v(0, 0, 0), 1, 8, 1)
        LineObject.add_half_sphere(lines, colour(255, 0, 0, 0), v(0, 0, 0), 1, v(0, 0, 1), 8, 2, 99)
        LineObject.add_capsule(lines, colour(255, 0, 0, 0), v(0, 0, 0), v(0, 0, 1), 1, 8, 4, 10, 99)
        LineObject.add_box(lines, colour(255, 0, 0, 0), Matrix4x4.identity(), v(1, 1, 1))
        LineObject.add_axes(lines, Matrix4x4.identity())
        LineObject.add_sphere(lines, colour(255, 0, 0, 0), v(0, 0, 0), 1)
        LineObject.add_half_sphere(lines, colour(255, 0, 0, 0), v(0, 0, 0), 1, v(0, 0, 1))
        LineObject.add_capsule(lines, colour(255, 0, 0, 0), v(0, 0, 0), v(0, 0, 1), 1)
        LineObject.dispatch(world, lines)
        return
    end
    if not reset then
        reset = true
        LineObject.reset(lines)
        LineObject.dispatch(world, lines)
        return
    end
    World.destroy_line_object(world, lines)
    LineObject.add_line(lines, colour(1, 1, 1, 1), v(0, 0, 0), v(1, 0, 0))
    Application.quit()
end
)");
    start();
    RenderWorld* render_world = nullptr;
    // The world must exist before the first frame, because the script takes
    // Application.worlds()[1], the first entry in Lua's counting, and creates its line object
    // there.
    World* world = add_world(render_world);
    ASSERT_TRUE(app->update_frame());
    // The script's render callback is empty, so the test hands the world to the render side
    // itself. Waiting until it is idle makes the dispatched lines countable and keeps the read
    // from running beside the render work.
    app->render_interface()->update_world(world, 0, 0);
    app->render_interface()->wait_until_idle();
    // 1 + 20 + 4 (circles) + 24 (sphere) + 12 (box) + 3 (axes); the shapes
    // given one argument too many add nothing. With default counts: a
    // sphere of 20 segments and 2 parts, 3 x 20 + 6 x 17; a half sphere,
    // 20 + 2 x 20 + 17 + 4 x 17; a capsule, 10 sides and two half spheres.
    EXPECT_EQ(drawn_lines(*render_world), 64u + 162u + 145u + 300u);
    // This frame runs the reset step. An empty line object still has to be dispatched, since that
    // is how the render side learns to drop the 671 lines it held.
    ASSERT_TRUE(app->update_frame());
    app->render_interface()->update_world(world, 0, 0);
    app->render_interface()->wait_until_idle();
    EXPECT_EQ(drawn_lines(*render_world), 0u) << "the emptied line object cleared its lines";
    // The next update destroys the line object and calls add_line on the old handle. The call has
    // to end in a logged refusal, after which the script quits.
    run_frames(3);
    EXPECT_TRUE(logged("LineObject.add_line: argument 1 is not a line object of a world"));
}

TEST_F(RenderModulesTest, CameraLightAndMeshOfASpawnedUnit) {
    // The first update does nearly all the work; the second checks what needed another
    // World.update and then tears everything down. Moving the camera to x = 2 shows the
    // difference: its local position changes at once, while its world position stays at x = 1
    // until the next World.update. The frustum points at 0.49 and 0.51 straddle the near range of
    // 0.5, negative meaning outside. Handles of the wrong kind yield no values, which select('#',
    // ...) prints as 0.
    write_game(R"(
function update()
    if not world then
        package = open_test_package()
        world = Application.new_world()
        unit = World.spawn_unit(world, "units/gadget")
        stranger = World.spawn_unit(world, "units/gadget")
        World.update(world, 1 / 60)
        cam = Unit.camera(unit, "eye")
        print(Camera.PERSPECTIVE, Camera.ORTHOGRAPHIC, Camera.projection_type(cam), Camera.near_range(cam),
              Camera.far_range(cam), Camera.vertical_fov(cam), Camera.node(cam))
        print(s(Camera.world_to_screen(cam, v(1, 10, 0))))
        print(s(Camera.screen_to_world(cam, Camera.world_to_screen(cam, v(3, 7, -2)))))
        print(Camera.inside_frustum(cam, v(1, 0.49, 0)) < 0, Camera.inside_frustum(cam, v(1, 0.51, 0)) > 0)
        Camera.set_projection_type(cam, Camera.ORTHOGRAPHIC)
        Camera.set_orthographic_view(cam, -5, 5, -3, 3)
        print(s(Camera.screen_to_world(cam, Camera.world_to_screen(cam, v(3, 7, -2)))))
        Camera.set_projection_type(cam, 7)
        print(select('#', Camera.world_to_screen(cam, v(0, 1, 0))))
        Camera.set_projection_type(cam, Camera.PERSPECTIVE)
        Camera.set_near_range(cam, 0.25)
        Camera.set_local_position(cam, unit, v(2, 0, 0))
        Camera.set_local_position(cam, stranger, v(9, 9, 9))
        print(s(Camera.local_position(cam)), s(Camera.world_position(cam)))
        lamp, other = Unit.light(unit, "lamp"), Unit.light(unit, "other")
        print(Light.falloff_start(lamp), Light.falloff_end(lamp), s(Light.color(lamp)))
        Light.set_type(lamp, "directional")
        Light.set_type(lamp, "sideways")
        Light.set_casts_shadows(lamp, false)
        Light.set_falloff_end(lamp, 12)
        mesh = Unit.mesh(unit, "body")
        glass = Mesh.material(mesh, "glass")
        print(type(glass), Mesh.material(mesh, "wood"), Mesh.node(mesh))
        print(tostring(glass))
        Material.set_scalar(glass, "gloss", 0.75)
        Material.set_vector3(glass, "tint", v(1, 2, 3))
        print(select('#', Camera.near_range(lamp)), select('#', Light.color(cam)), select('#', Material.set_scalar(cam, "gloss", 1)))
        local viewport = Application.create_viewport(world, "default")
        Viewport.set_rect(viewport, 0.25, 0, 0.5, 0.75)
        print(tostring(cam), tostring(lamp), tostring(mesh), tostring(viewport),
              tostring(World.create_line_object(world)), tostring(World.create_shading_environment(world)))
        Viewport.set_rect(cam, 0, 0, 1, 1)
        print(select('#', ShadingEnvironment.material(viewport, "glass")))
        return
    end
    World.update(world, 1 / 60)
    print(s(Camera.world_position(cam)))
    Light.set_data(lamp, other)
    print(Light.falloff_start(lamp), Light.falloff_end(lamp), s(Light.color(lamp)))
    World.destroy_unit(world, unit)
    print(select('#', Camera.near_range(cam)))
    Application.release_world(world)
    Application.release_resource_package(package)
    Application.quit()
end
)");
    start();
    ASSERT_TRUE(app->update_frame());
    u32 w = 0, h = 0;
    app->render_interface()->back_buffer_size(w, h);
    // The expected screen centre below is computed from this size, so a zero would make that
    // comparison meaningless.
    ASSERT_GT(w, 0u);
    // These reads belong between the two updates: the second one destroys the unit and releases
    // the world. Index 0 is the unit whose camera and lamp the script changed, as it was spawned
    // before the stranger.
    Unit* unit = app->worlds()[0]->units()[0];
    EXPECT_EQ(unit->cameras[0]->state.near_range, 0.25f);
    EXPECT_EQ(unit->lights[0]->state.type, 2u) << "an unknown word keeps the type";
    EXPECT_EQ(unit->lights[0]->state.flags, 0u);
    EXPECT_EQ(unit->lights[0]->state.falloff_end, 12.0f);
    ASSERT_EQ(app->worlds()[0]->viewports().size(), 1u);
    const ViewportRect rect = app->worlds()[0]->viewports()[0]->rect;
    EXPECT_EQ(rect.x, 0.25f);
    EXPECT_EQ(rect.height, 0.75f);
    run_frames(3);
    char centre[64];
    // The camera stands at x = 1 and looks along y, so the point (1, 10, 0) lands in the middle of
    // the back buffer with its depth of 10 in the y component. Dividing by 2.0 keeps the half
    // pixel of an odd size.
    std::snprintf(centre, sizeof centre, "%.3f 10.000 %.3f", w / 2.0, h / 2.0);
    // A material names itself by its name's id: this content holds no list of names.
    char glass[64];
    std::snprintf(glass, sizeof glass, "[Material '#ID[%x]']", Id64(String("glass")).id32());
    // One entry for each print, in order, with tabs between the values. The first thirteen come
    // from the first update and the last three from the second: the camera's refreshed world
    // position, the lamp after it took over the other light's data, and the destroyed unit's
    // camera, which yields no values.
    const std::vector<std::string> expected = {
        "1\t0\t1\t0.5\t100\t1\t1",
        centre,
        "3.000 7.000 -2.000",
        "true\ttrue",
        "3.000 7.000 -2.000",
        "0",
        "2.000 0.000 0.000\t1.000 0.000 0.000",
        "1\t9\t1.000 0.500 0.250",
        "userdata\tnil\t1",
        glass,
        "0\t0\t0",
        "[Camera]\t[Light]\t[Mesh]\t[Viewport]\t[LineObject]\t[ShadingEnvironment]",
        "0",
        "2.000 0.000 0.000",
        "3\t4\t0.000 0.000 1.000",
        "0",
    };
    EXPECT_EQ(lua_lines(), expected);
    // Refused calls do not stop the script, so each one has to be recognised by its message. This
    // one comes from passing the stranger with a camera that belongs to the other unit.
    EXPECT_TRUE(logged("Script: Camera.set_local_position: argument 2 is not the unit that holds argument 1"));
    EXPECT_TRUE(logged("is not a camera of a live unit"));
    EXPECT_TRUE(logged("Light.color: argument 1 is not a light of a live unit"));
    EXPECT_TRUE(logged("Material.set_scalar: argument 1 is not a material of a world"));
    EXPECT_TRUE(logged("Viewport.set_rect: argument 1 is not a viewport of a world"));
    EXPECT_TRUE(logged("ShadingEnvironment.material: argument 1 is not a shading environment of a world"));
}

}  // namespace
}  // namespace torven
