// Numbers no setter should take, walked through a running (headless)
// application: every pose, camera, light, viewport, world, sound, particle,
// actor, mover, raycast, material, line object, gui, input, device-lighting
// and visualiser setter given NaN, an infinity, a number beyond the f32
// range or a finite but meaningless value logs exactly one line naming the
// argument and leaves its object as it was; the same setters then take sound
// values.

#include <bit>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "content/content_project.h"
#include "content/sound_writer.h"
#include "content/unit_resource_writer.h"
#include "game_fixture.h"
#include "physics/physics_properties.h"
#include "render/render_config.h"
#include "sound/audio_device.h"
#include "sound/sound_world.h"
#include "support/gadget_unit.h"
#include "support/memory_environment.h"
#include "support/render_config_content.h"
#include "world/unit.h"
#include "world/world.h"

namespace torven {
namespace {

// Turns a name into the 32-bit id under which the fixture registers its physics templates. The
// names passed here must be the ones the script gives to spawn_box, or the box would not find
// them.
u32 id32_of(const char* name) { return Id64(String(name)).id32(); }

// A unit with a mover: height 1.8, radius 0.4, the default filter, slope 45,
// step 0.3, no events.
content::UnitSource walker_unit() {
    content::UnitSource walker = content::minimal_unit_source();
    // The fields are u32 but hold the bits of an f32. A plain conversion would turn 1.8f into 1
    // and 0.4f into 0, hence bit_cast.
    walker.movers.push_back({std::bit_cast<u32>(1.8f), std::bit_cast<u32>(0.4f), 0, std::bit_cast<u32>(45.0f),
                             std::bit_cast<u32>(0.3f), 0xFFFFFFFFu, 0xFFFFFFFFu});
    return walker;
}

// One refused call: a Lua statement, an expression whose text must read the
// same before and after it ("nil" where the test reads the object from C++
// instead), and the one line it logs.
struct Refusal {
    // Pasted into the body of a Lua function, so it may hold several statements. The last one is
    // the refused one; those before it only prepare its state and must log nothing themselves.
    const char* call;
    // Pasted after "return" and turned to text on both sides of the call. A preparing statement
    // must therefore not change what is read here: the case that first sets far to 10 reads near.
    const char* read;
    // Written without the "Script: " the log puts in front; the test adds it. Argument numbers
    // count the object itself as 1, so in Camera.set_near_range(cam, nan) the bad value is
    // argument 2.
    const char* logged;
};

// The cases run in this order on the same objects, so what one prepares stays for the next. Far is
// set to 10 and near 50 is refused; near then goes to 0.5, below that 10, and far 0.25 is refused.
// A value may also fit an f32 and still be refused: 1e20 in a quaternion is finite, but its
// square, 1e40, is not in f32. The two LightFX cases about the cube table and the LineObject cases
// with too many arguments test a logged line, not a bad number.
const Refusal refusals[] = {
    // Unit poses (node 1) and a component's.
    {"Unit.set_local_position(u, 1, Vector3(nan, 0, 0))", "Unit.local_position(u, 1)",
     "Unit.set_local_position: argument 3 is not a finite number"},
    {"Unit.teleport_local_position(u, 1, Vector3(0, inf, 0))", "Unit.local_position(u, 1)",
     "Unit.teleport_local_position: argument 3 is not a finite number"},
    {"Unit.set_local_rotation(u, 1, Quaternion.from_elements(nan, 0, 0, 1))", "Unit.local_rotation(u, 1)",
     "Unit.set_local_rotation: argument 3 is not a finite number"},
    {"Unit.teleport_local_rotation(u, 1, Quaternion.from_elements(1e20, 0, 0, 1))", "Unit.local_rotation(u, 1)",
     "Unit.teleport_local_rotation: argument 3 is not a finite number"},
    {"Unit.set_local_pose(u, 1, Matrix4x4.from_translation(Vector3(0, 0, -inf)))", "Unit.local_pose(u, 1)",
     "Unit.set_local_pose: argument 3 is not a finite number"},
    {"Unit.teleport_local_pose(u, 1, Matrix4x4.from_translation(Vector3(nan, 0, 0)))", "Unit.local_pose(u, 1)",
     "Unit.teleport_local_pose: argument 3 is not a finite number"},
    {"Camera.set_local_position(cam, u, Vector3(0, nan, 0))", "Camera.local_position(cam)",
     "Camera.set_local_position: argument 3 is not a finite number"},
    {"Light.set_local_rotation(lamp, u, Quaternion.from_elements(0, 0, inf, 1))", "Light.local_rotation(lamp)",
     "Light.set_local_rotation: argument 3 is not a finite number"},
    // Camera.
    {"Camera.set_near_range(cam, nan)", "Camera.near_range(cam)",
     "Camera.set_near_range: argument 2 is not a finite number"},
    {"Camera.set_near_range(cam, beyond)", "Camera.near_range(cam)",
     "Camera.set_near_range: argument 2 is not a finite number"},
    {"Camera.set_near_range(cam, 0)", "Camera.near_range(cam)",
     "Camera.set_near_range: argument 2 is not a number above 0"},
    {"Camera.set_far_range(cam, inf)", "Camera.far_range(cam)",
     "Camera.set_far_range: argument 2 is not a finite number"},
    {"Camera.set_far_range(cam, -1)", "Camera.far_range(cam)", "Camera.set_far_range: argument 2 is not a number above 0"},
    // Ranges that pass each other leave nothing between the planes.
    {"Camera.set_far_range(cam, 10) Camera.set_near_range(cam, 50)", "Camera.near_range(cam)",
     "Camera.set_near_range: near 50 is beyond far 10"},
    {"Camera.set_near_range(cam, 0.5) Camera.set_far_range(cam, 0.25)", "Camera.far_range(cam)",
     "Camera.set_far_range: far 0.25 is not beyond near 0.5"},
    {"Camera.set_vertical_fov(cam, -inf)", "Camera.vertical_fov(cam)",
     "Camera.set_vertical_fov: argument 2 is not a finite number"},
    {"Camera.set_vertical_fov(cam, 0)", "Camera.vertical_fov(cam)",
     "Camera.set_vertical_fov: argument 2 is not a number between 0 and pi"},
    {"Camera.set_vertical_fov(cam, 3.2)", "Camera.vertical_fov(cam)",
     "Camera.set_vertical_fov: argument 2 is not a number between 0 and pi"},
    {"Camera.set_orthographic_view(cam, -5, 5, nan, 3)", "nil",
     "Camera.set_orthographic_view: argument 4 is not a finite number"},
    // Light.
    {"Light.set_falloff_start(lamp, nan)", "Light.falloff_start(lamp)",
     "Light.set_falloff_start: argument 2 is not a finite number"},
    {"Light.set_falloff_start(lamp, -1)", "Light.falloff_start(lamp)",
     "Light.set_falloff_start: argument 2 is not a number of at least 0"},
    {"Light.set_falloff_end(lamp, inf)", "Light.falloff_end(lamp)",
     "Light.set_falloff_end: argument 2 is not a finite number"},
    {"Light.set_falloff_end(lamp, -1)", "Light.falloff_end(lamp)",
     "Light.set_falloff_end: argument 2 is not a number of at least 0"},
    {"Light.set_falloff_exponent(lamp, -0.5)", "nil",
     "Light.set_falloff_exponent: argument 2 is not a number of at least 0"},
    {"Light.set_spot_angle_start(lamp, nan)", "nil", "Light.set_spot_angle_start: argument 2 is not a finite number"},
    {"Light.set_spot_angle_end(lamp, 4)", "nil",
     "Light.set_spot_angle_end: argument 2 is not a number from 0 to below pi"},
    {"Light.set_color(lamp, Vector3(1, nan, 1))", "Light.color(lamp)",
     "Light.set_color: argument 2 is not a finite number"},
    // Viewport.
    {"Viewport.set_rect(viewport, nan, 0, 1, 1)", "nil", "Viewport.set_rect: argument 2 is not a finite number"},
    {"Viewport.set_rect(viewport, 0, 0, 1, inf)", "nil", "Viewport.set_rect: argument 5 is not a finite number"},
    {"Viewport.set_rect(viewport, 0, 0, -0.5, 1)", "nil",
     "Viewport.set_rect: argument 4 is not a number of at least 0"},
    // World: steps, links, the listener and sounds.
    {"World.update(w, 1e30)", "World.time(w)",
     "World.update: the time step 1e+30 is longer than the longest a world takes, 60 s"},
    {"World.update_animations(w, 61)", "World.time(w)",
     "World.update_animations: the time step 61 is longer than the longest a world takes, 60 s"},
    {"World.update_scene(w, 1e9)", "World.time(w)",
     "World.update_scene: the time step 1e+09 is longer than the longest a world takes, 60 s"},
    {"World.link_unit(w, child, u, nan)", "nil", "World.link_unit: argument 4 is not a finite number"},
    {"World.link_sound(w, sound, u, -inf)", "nil", "World.link_sound: argument 4 is not a finite number"},
    {"World.link_particles(w, 1, u, nan, Matrix4x4.identity(), 'unlink')", "nil",
     "World.link_particles: argument 4 is not a finite number"},
    {"World.set_listener(w, Matrix4x4.from_translation(Vector3(nan, 0, 0)))", "nil",
     "World.set_listener: argument 2 is not a finite number"},
    {"World.play_sound(w, 'sounds/beep', false, 5, Vector3(0, 0, inf))", "nil",
     "World.play_sound: argument 5 is not a finite number"},
    {"World.set_sound_position(w, sound, Vector3(nan, 0, 0))", "nil",
     "World.set_sound_position: argument 3 is not a finite number"},
    // Actor pushes.
    {"Actor.push(body, Vector3(4, 0, 0), nan)", "Actor.velocity(body)", "Actor.push: argument 3 is not a finite number"},
    {"Actor.push(body, Vector3(4, 0, 0), -1)", "Actor.velocity(body)",
     "Actor.push: argument 3 is not a number of at least 0"},
    {"Actor.push_at(body, Vector3(4, 0, 0), inf, Vector3(0, 0, 0))", "Actor.velocity(body)",
     "Actor.push_at: argument 3 is not a finite number"},
    // Actors, movers and raycasts.
    {"Actor.set_linear_damping(body, nan)", "Actor.linear_damping(body)",
     "Actor.set_linear_damping: argument 2 is not a finite number"},
    {"Actor.set_angular_damping(body, -inf)", "Actor.angular_damping(body)",
     "Actor.set_angular_damping: argument 2 is not a finite number"},
    {"Mover.move(mover, Vector3(nan, 0, 0))", "Mover.position(mover)", "Mover.move: argument 2 is not a finite number"},
    {"Raycast.cast(ray, Vector3(0, 0, 0), Vector3(1, 0, 0), nan)", "nil",
     "Raycast.cast: argument 4 is not a finite number"},
    // World: sounds, spawns and particles.
    {"World.set_sound_volume(w, sound, nan)", "nil", "World.set_sound_volume: argument 3 is not a finite number"},
    {"World.set_sound_range(w, sound, inf)", "nil", "World.set_sound_range: argument 3 is not a finite number"},
    {"World.set_mixer_volume(w, 'music', -inf)", "nil", "World.set_mixer_volume: argument 3 is not a finite number"},
    {"World.play_sound(w, 'sounds/beep', false, nan)", "nil", "World.play_sound: argument 4 is not a finite number"},
    {"World.spawn_unit(w, 'units/gadget', Vector3(nan, 0, 0))", "World.num_units(w)",
     "World.spawn_unit: argument 3 is not a finite number"},
    {"World.spawn_unit(w, 'units/gadget', Vector3(0, 0, 0), Quaternion.from_elements(0, inf, 0, 1))",
     "World.num_units(w)", "World.spawn_unit: argument 4 is not a finite number"},
    {"World.create_particles(w, 'fx/none', Vector3(0, beyond, 0))", "nil",
     "World.create_particles: argument 3 is not a finite number"},
    {"World.create_particles(w, 'fx/none', Vector3(0, 0, 0), Quaternion.from_elements(nan, 0, 0, 1))", "nil",
     "World.create_particles: argument 4 is not a finite number"},
    {"World.move_particles(w, 1, Vector3(0, 0, inf))", "nil",
     "World.move_particles: argument 3 is not a finite number"},
    {"World.link_particles(w, 1, u, 1, Matrix4x4.from_translation(Vector3(nan, 0, 0)), 'unlink')", "nil",
     "World.link_particles: argument 5 is not a finite number"},
    // Units, materials, line objects and guis.
    {"Unit.set_moving(u, inf)", "nil", "Unit.set_moving: argument 2 is not a finite number"},
    {"Material.set_scalar(glass, 'gloss', nan)", "nil", "Material.set_scalar: argument 3 is not a finite number"},
    {"Material.set_vector2(glass, 'tint', Vector2(inf, 0))", "nil",
     "Material.set_vector2: argument 3 is not a finite number"},
    {"Material.set_vector3(glass, 'tint', Vector3(0, 0, nan))", "nil",
     "Material.set_vector3: argument 3 is not a finite number"},
    {"LineObject.add_line(line, Color(255, 0, 0), Vector3(nan, 0, 0), Vector3(1, 0, 0))", "nil",
     "LineObject.add_line: argument 3 is not a finite number"},
    {"LineObject.add_box(line, Color(255, 0, 0), Matrix4x4.from_translation(Vector3(0, nan, 0)), Vector3(1, 1, 1))",
     "nil", "LineObject.add_box: argument 3 is not a finite number"},
    {"LineObject.add_circle(line, Color(255, 0, 0), Vector3(0, 0, 0), nan, Vector3(0, 0, 1))", "nil",
     "LineObject.add_circle: argument 4 is not a finite number"},
    {"LineObject.add_circle(line, Color(255, 0, 0), Vector3(0, 0, 0), 1, Vector3(0, 0, 1), inf)", "nil",
     "LineObject.add_circle: argument 6 is not a finite number"},
    {"LineObject.add_sphere(line, Color(255, 0, 0), Vector3(0, 0, 0), inf)", "nil",
     "LineObject.add_sphere: argument 4 is not a finite number"},
    {"LineObject.add_sphere(line, Color(255, 0, 0), Vector3(0, 0, 0), 1, 12, nan)", "nil",
     "LineObject.add_sphere: argument 6 is not a finite number"},
    {"LineObject.add_half_sphere(line, Color(255, 0, 0), Vector3(0, 0, 0), beyond, Vector3(0, 0, 1))", "nil",
     "LineObject.add_half_sphere: argument 4 is not a finite number"},
    {"LineObject.add_capsule(line, Color(255, 0, 0), Vector3(0, 0, 0), Vector3(0, 0, 1), nan)", "nil",
     "LineObject.add_capsule: argument 5 is not a finite number"},
    {"LineObject.add_capsule(line, Color(255, 0, 0), Vector3(0, 0, 0), Vector3(0, 0, 1), 1, 20, 4, -inf)", "nil",
     "LineObject.add_capsule: argument 8 is not a finite number"},
    {"LineObject.add_axes(line, Matrix4x4.identity(), nan)", "nil",
     "LineObject.add_axes: argument 3 is not a finite number"},
    {"LineObject.add_sphere(line, Color(255, 0, 0), Vector3(0, 0, 0), 1, 12, 3, 0)", "nil",
     "LineObject.add_sphere: takes at most 6 arguments, was given 7; nothing added"},
    {"LineObject.add_half_sphere(line, Color(255, 0, 0), Vector3(0, 0, 0), 1, Vector3(0, 0, 1), 12, 3, 0)", "nil",
     "LineObject.add_half_sphere: takes at most 7 arguments, was given 8; nothing added"},
    {"LineObject.add_capsule(line, Color(255, 0, 0), Vector3(0, 0, 0), Vector3(0, 0, 1), 1, 20, 4, 10, 0)", "nil",
     "LineObject.add_capsule: takes at most 8 arguments, was given 9; nothing added"},
    {"Gui.rect(gui, Vector2(nan, 0), Vector2(10, 10))", "nil",
     "Gui.rect: argument 2 is not a finite number"},
    // Input, device lighting and the flock visualiser.
    {"Pad1.set_down_threshold(nan)", "Pad1.down_threshold()",
     "Pad1.set_down_threshold: argument 1 is not a finite number"},
    {"Pad1.set_rumble(0, inf)", "nil", "Pad1.set_rumble: argument 2 is not a finite number"},
    {"LightFX.set_color_in_cube(255, nan, 0, 255, 1)", "nil",
     "LightFX.set_color_in_cube: argument 2 is not a finite number"},
    {"LightFX.set_color_in_cube(255, 0, 0, 255, inf)", "nil",
     "LightFX.set_color_in_cube: argument 5 is not a finite number"},
    // A cube that is not one is taken as it stands, with a line.
    {"LightFX.set_color_in_cube(255, 0, 0, 255, 1, 'all')", "nil",
     "LightFX.set_color_in_cube: argument 6 is not a table; every place is coloured"},
    {"LightFX.set_color_in_cube(255, 0, 0, 255, 1, {true, false, true})", "nil",
     "LightFX.set_color_in_cube: argument 6 has 3 of 27 entries; the places past its end are not coloured"},
    {"FlockVisualizer.set_camera(visualizer, Vector3(0, nan, 0), Vector3(1, 0, 0))", "nil",
     "FlockVisualizer.set_camera: argument 2 is not a finite number"},
};

// The game: frame 1 sets up and runs every refusal, then the sound values;
// frame 2 reads the world time after a step past the longest and quits.
std::string game_script() {
    std::string cases = "cases = {\n";
    // Each refusal becomes a pair of functions, the call and the read. Lua numbers the pairs from
    // 1, so refusals[0] is case 1 in the log.
    for (const Refusal& r : refusals)
        cases += std::string("    {function() ") + r.call + " end, function() return " + r.read + " end},\n";
    cases += "}\n";
    // The number 1e39 is finite as a Lua number but above the f32 limit of about 3.4e38, so it
    // becomes infinite only when narrowed. Around each case the script prints "case" and "after"
    // with its number, and the C++ side finds the logged line between the two. The objects are
    // globals because the cases need them by name. Frame 1 ends with a return, so the world is
    // still there when the test looks at it; the next frame takes the small step, releases the
    // world and package, and quits.
    return R"(
function init() end  function render() end  function shutdown() end
nan, inf, beyond = 0 / 0, math.huge, 1e39
)" + cases + R"(
local frame = 0
function update()
    frame = frame + 1
    if frame == 1 then
        package = Application.resource_package("test")
        package:load()
        package:flush()
        w = Application.new_world()
        u = World.spawn_unit(w, "units/gadget")
        child = World.spawn_unit(w, "units/gadget")
        cam, lamp = Unit.camera(u, "eye"), Unit.light(u, "lamp")
        viewport = Application.create_viewport(w, "default")
        sound = World.play_sound(w, "sounds/beep", true, 5, Vector3(1, 2, 3))
        body = World.physics_world(w):spawn_box(Vector3(0, 0, 50), Vector3(0.5, 0.5, 0.5), "dynamic", "solid", "default")
        Actor.disable_gravity(body)
        mover = Unit.mover(World.spawn_unit(w, "units/walker", Vector3(0, 0, 5)))
        ray = World.physics_world(w):make_raycast(function() end)
        glass = Mesh.material(Unit.mesh(u, "body"), "glass")
        line = World.create_line_object(w)
        gui = World.create_screen_gui(w)
        visualizer = FlockVisualizer(Flock(), w, 0)
        for i, c in ipairs(cases) do
            print("case", i)
            local before = tostring(c[2]())
            c[1]()
            print("after", i, tostring(c[2]()) == before)
        end
        -- Sound values are taken.
        Unit.set_local_position(u, 1, Vector3(2, 0, 0))
        Camera.set_near_range(cam, 0.25)
        Camera.set_far_range(cam, 50)
        Camera.set_vertical_fov(cam, 1.5)
        Camera.set_orthographic_view(cam, -5, 5, -3, 3)
        Light.set_falloff_start(lamp, 2)
        Light.set_falloff_end(lamp, 12)
        Light.set_falloff_exponent(lamp, 0)
        Light.set_spot_angle_start(lamp, 0)
        Light.set_spot_angle_end(lamp, 3)
        Light.set_color(lamp, Vector3(0.5, 0.5, 0.5))
        Viewport.set_rect(viewport, 0.25, 0, 0.5, 0)
        World.link_unit(w, child, u, 1.7)
        World.set_listener(w, Matrix4x4.from_translation(Vector3(1, 2, 3)))
        World.set_sound_position(w, sound, Vector3(4, 5, 6))
        Actor.push(body, Vector3(4, 0, 0), 2)
        World.update(w, 60)
        return
    end
    World.update(w, 0.0005)
    print("time", World.time(w) > 60)
    Application.release_world(w)
    Application.release_resource_package(package)
    Application.quit()
end
)";
}

// Adds to the game fixture the physics templates the script's box is spawned from and the content
// the script loads. write_game has to come before start, which runs what it wrote.
class SetterRefusalsTest : public test::GameFixture {
protected:
    // The templates are registered before the application starts, so they are there when the
    // script calls spawn_box in its first frame.
    void SetUp() override {
        test::GameFixture::SetUp();
        ActorTemplateValues dynamic;
        dynamic.flags = 1;
        dynamic.mass = 2;
        dynamic.linear_damping = 0;
        // The names "dynamic", "solid" and "default" are the last three arguments of the script's
        // spawn_box call.
        properties.actor_templates.push_back({id32_of("dynamic"), dynamic});
        properties.shape_templates.push_back({id32_of("solid"), ShapeTemplateValues{0, CollisionFilter{1, 1}}});
        properties.materials.push_back({id32_of("default"), MaterialValues{}});
        // Passes an address, not a copy made here, which is why the properties are a member that
        // lives as long as the fixture.
        bring_in_physics_properties(&properties);
    }
    void TearDown() override {
        // Printed only after a failure: a run that passes records at least three lines for each
        // case, the two markers and the refusal.
        if (HasFailure())
            for (const std::string& line : test::LogRecorder::lines())
                std::printf("log: %s\n", line.c_str());
        // The reverse of SetUp: the base goes first, so the templates stay registered while it is
        // torn down.
        test::GameFixture::TearDown();
        bring_out_physics_properties();
    }
    // Returns void because ASSERT_TRUE leaves the function it stands in with a bare return.
    void write_game() {
        write_content(game_script());
        content::ContentProject project;
        // The unit and its material share the name "units/gadget" and are told apart by their
        // type.
        project.add("unit", "units/gadget", content::write_unit_resource(test::gadget_unit()));
        project.add("material", "units/gadget", test::gadget_materials());
        project.add("unit", "units/walker", content::write_unit_resource(walker_unit()));
        // One channel of 441 samples at 44100 a second, which is a hundredth of a second of the
        // constant level 1000.
        project.add("wav", "sounds/beep", content::write_wav_pcm16(1, 44100, std::vector<i16>(441, 1000), 0));
        project.add("render_config", "core/rc", test::back_buffer_render_config());
        // The render config has a package of its own, while the script loads "test" with the other
        // four resources. A resource added to the project above must also be listed in the package
        // meant to bring it in.
        project.packages.push_back({"core/rc", {{"render_config", "core/rc"}}});
        project.packages.push_back({"test",
                                    {{"unit", "units/gadget"},
                                     {"material", "units/gadget"},
                                     {"unit", "units/walker"},
                                     {"wav", "sounds/beep"}}});
        std::string why;
        // The writer's own reason is added to the failure, since a bare false would not tell which
        // resource was at fault.
        ASSERT_TRUE(content::write_project(project, data.path(), content::ContentMode::loose, {}, &why)) << why;
    }

    PhysicsProperties properties{default_allocator()};
};

// Checks count numbers lying one after another in memory. NaN and both infinities fail it; a count
// of 0 passes.
bool all_finite(const f32* values, u32 count) {
    for (u32 i = 0; i < count; ++i)
        if (!std::isfinite(values[i]))
            return false;
    return true;
}

TEST_F(SetterRefusalsTest, EachRefusedValueLogsOneLineAndLeavesItsObjectAsItWas) {
    write_game();
    start();
    // This one frame runs the script's whole first update: the set-up, the refusals and then the
    // sound values.
    ASSERT_TRUE(app->update_frame());

    // Between the markers of each case, the one line it logged.
    std::vector<std::string> lines;
    // Keeps what the script printed and what the bindings logged. Other lines of the engine may
    // fall between them and would upset the test of neighbouring lines below. With the position 0,
    // rfind looks for the prefix at the start of the line only.
    for (const std::string& line : test::LogRecorder::lines())
        if (line.rfind("Lua: ", 0) == 0 || line.rfind("Script: ", 0) == 0)
            lines.push_back(line);
    // Never moves back: the cases were logged in the order of the table, so one pass over the
    // lines finds them all.
    u32 at = 0;
    for (u32 i = 0; i < std::size(refusals); ++i) {
        // Lua's print puts a tab between its arguments, so the first case reads "Lua: case", a
        // tab, "1". The whole line is compared, which keeps case 1 apart from case 10.
        const std::string marker = "Lua: case\t" + std::to_string(i + 1);
        while (at < lines.size() && lines[at] != marker)
            ++at;
        // Covers a marker that was not found as well as a log that ends too early, since the next
        // two checks read the lines at + 1 and at + 2.
        ASSERT_LT(at + 2, lines.size()) << refusals[i].call;
        // The refusal has to be right after the marker and the "after" line right behind it. With
        // no line logged "after" would move up to at + 1, with two it would move down to at + 3,
        // so the pair of checks also proves there was exactly one.
        EXPECT_EQ(lines[at + 1], std::string("Script: ") + refusals[i].logged) << refusals[i].call;
        // The "true" says that the read gave the same text before and after the call. Where the
        // read is nil it is true in any case, and the checks on the C++ objects below take over
        // for some of those.
        EXPECT_EQ(lines[at + 2], "Lua: after\t" + std::to_string(i + 1) + "\ttrue") << refusals[i].call;
    }

    // What the script cannot read: nothing not finite reached the objects,
    // and the sound values after the refusals were taken.
    ASSERT_EQ(app->worlds().size(), 1u);
    World& world = *app->worlds()[0];
    // An ASSERT, because the units are indexed next. The count also shows that the refused
    // World.spawn_unit calls left no unit behind.
    ASSERT_EQ(world.units().size(), 3u) << "the gadget, its child and the walker";
    // Units are listed in the order they were spawned: first u, then child, then the walker.
    Unit& unit = *world.units()[0];
    Unit& child = *world.units()[1];
    // Row 3 of a pose holds the translation, so this is the x of Vector3(2, 0, 0). The node number
    // 1 of the script is the index 1 here, with no shift.
    EXPECT_EQ(unit.scene_graph.local[1].m[3][0], 2.0f);
    const CameraState& camera = unit.cameras[0]->state;
    // Values such as 0.25, 50, 1.5 and -3 have an exact binary form, so they can be compared
    // without a tolerance.
    EXPECT_EQ(camera.near_range, 0.25f);
    // Replaces the 10 that was left by the case about ranges passing each other.
    EXPECT_EQ(camera.far_range, 50.0f);
    EXPECT_EQ(camera.vertical_fov, 1.5f);
    // The accepted call gave -5, 5, -3, 3. Bottom is its argument 4, the same one that was NaN in
    // the refused call.
    EXPECT_EQ(camera.bottom, -3.0f);
    const LightState& light = unit.lights[0]->state;
    EXPECT_EQ(light.falloff_start, 2.0f);
    EXPECT_EQ(light.falloff_end, 12.0f);
    // Zero is the lowest exponent taken; the refused case gave -0.5.
    EXPECT_EQ(light.falloff_exponent, 0.0f);
    // 3 is still below pi, about 3.14; the refused case gave 4.
    EXPECT_EQ(light.spot_angle_end, 3.0f);
    // The middle component, where the refused colour had its NaN.
    EXPECT_EQ(light.colour[1], 0.5f);
    ASSERT_EQ(world.viewports().size(), 1u);
    const ViewportRect rect = world.viewports()[0]->rect;
    EXPECT_EQ(rect.x, 0.25f);
    EXPECT_EQ(rect.width, 0.5f);
    // A height of 0 is taken, for only a number below 0 is refused as a size.
    EXPECT_EQ(rect.height, 0.0f);
    // The link comes from the later call with node 1.7; the call with NaN before it was refused.
    EXPECT_EQ(child.parent_unit, &unit);
    EXPECT_EQ(child.scene_graph.external_node, 1) << "a fraction is cut off";
    SoundWorld& sounds = *world.sound_world();
    EXPECT_EQ(sounds.voice_count(), 1u) << "the sound at a position that is not finite was not played";
    // The y of the accepted listener position 1, 2, 3; the refused pose had NaN for its x.
    EXPECT_EQ(sounds.listener_pose.m[3][1], 2.0f);
    // Voice 1 is the sound the script started during set-up. It is checked for null before its
    // pose is read.
    ASSERT_NE(sounds.voice(1), nullptr);
    // The sound began at 1, 2, 3 and was moved to 4, 5, 6, so its z is now 6.
    EXPECT_EQ(sounds.voice(1)->pose.m[3][2], 6.0f);
    // Exactly 60 also shows that the refused steps of 1e30, 61 and 1e9 added no time to the world.
    EXPECT_EQ(world.time(), 60.0f) << "a step of the longest a world takes is taken";
    // The local poses lie one after another, sixteen numbers each, so they are checked as one run
    // of 16 times the node count. That covers all the nodes, not just the one the script moved.
    for (const Unit* u : {&unit, &child})
        EXPECT_TRUE(all_finite(&u->scene_graph.local[0].m[0][0], 16 * u->scene_graph.node_count));

    // The first of these frames is the script's second, in which it releases the world. The
    // references to world, unit, child and sounds taken above must not be used from here on.
    run_frames(3);
    stop();
    const std::vector<std::string> tail = {"time\ttrue"};
    const std::vector<std::string> printed = lua_lines();
    // Needed before back(), which is undefined on an empty vector.
    ASSERT_FALSE(printed.empty());
    // The script steps by 0.0005 from 60 and prints whether the time is now above 60. Near 60
    // neighbouring f32 values are about 0.000004 apart, so a step this small still counts.
    EXPECT_EQ(printed.back(), tail.back()) << "world time still advances by the shortest frame step";
}

}  // namespace
}  // namespace torven
