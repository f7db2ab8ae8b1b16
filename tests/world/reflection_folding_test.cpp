// Folding a world's reflection frames between hand-overs: what a render
// shows from a folded frame is what it would have shown from the whole one,
// and a world that is not drawn keeps its memory within bounds whatever it
// makes and destroys.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "application/resources/resource_test_support.h"
#include "content/material_writer.h"
#include "foundation/threads/job_system.h"
#include "foundation/threads/thread_pool.h"
#include "particle_blob.h"
#include "render/render_config.h"
#include "render/render_gui.h"
#include "render/render_line_object_drawer.h"
#include "render/render_scene_graph.h"
#include "render/render_settings.h"
#include "render/render_shading_environment.h"
#include "render/render_world.h"
#include "render/render_world_objects.h"
#include "render/render_world_proxy.h"
#include "render/state_reflection_frame.h"
#include "support/memory_environment.h"
#include "support/temp_directory.h"
#include "support/translated.h"
#include "support/world_doubles.h"
#include "unit_fixture.h"
#include "world/gui.h"
#include "world/particle_effect.h"
#include "world/particle_world.h"
#include "world/render_particle_world.h"
#include "world/unit.h"
#include "world/world.h"

namespace torven {
namespace {

// Steps game worlds whose changes travel as messages in a reflection frame to a render world, then
// checks what the render side ends up holding. DrivenWorld owns both ends and the proxy between
// them, and its hand_over moves one filled frame across. One test pins the draw order of a gui
// primitive, one measures a world left undrawn for thousands of updates, and one runs a random
// script in two worlds that differ only in their fold limits. That last test rests on both worlds'
// ScriptedObjects lists staying aligned index by index, because random_step fixes its choices
// before either world runs them. The content is loaded once for the suite and has to outlive each
// DrivenWorld.
constexpr f32 step_time = 1 / 60.0f;
// Lifetimes of the two effects: one ends a few steps after it starts, the
// other outlives every test.
constexpr f32 short_effect = 0.05f, long_effect = 1000.0f;

using test::translated;

// A world as a script drives it, with its proxy and its render world, to
// which hand_over gives the frame as render commands 7 do.
class DrivenWorld {
public:
    DrivenWorld(JobSystem& jobs, ResourceManager* resources) : render_world(renderer, &jobs) {
        // The proxy gets its first frame before the World is built, so whatever the World's
        // constructor sends already has a frame to go into.
        proxy.exchange_frame(render_world.take_frame());
        world = std::make_unique<World>(resources, &jobs, &proxy, WorldSubsystems{&physics, &animation, nullptr},
                                        nullptr);
    }
    // Tears down in the order the frames need. Destroying the world first puts its last messages
    // in the proxy's frame, hand_over then applies them to the render world, and the final
    // exchange with null takes back the frame still in the proxy, so that the render world gets
    // every frame it lent out returned.
    ~DrivenWorld() {
        world.reset();
        hand_over();
        render_world.return_frame(proxy.exchange_frame(nullptr));
    }

    // Performs one render. Time moves on by a single step_time per call, however many times the
    // world was updated since the last one, so a world updated eight times between renders still
    // ages its render side by 1/60 of a second.
    void hand_over() {
        time += step_time;
        // Swaps frames in one exchange: the proxy goes on writing into a newly taken frame while
        // the filled one is read here. The filled frame must not be returned until update has
        // finished with it, hence return_frame further down.
        StateReflectionFrame* filled = proxy.exchange_frame(render_world.take_frame());
        render_world.update(*filled, nullptr);
        render_world.step(time, step_time);
        render_world.update_particles(step_time, nullptr);
        render_world.return_frame(filled);
        render_world.free_destroyed_objects();
    }

    // The render side's bytes: its tables, frames and render objects.
    u32 render_bytes() { return renderer.total_allocated(); }
    // Counts the occupied slots of the object table. Freed slots stay in the table as null, so the
    // table's size would not do as a count.
    u32 live_objects() const {
        u32 live = 0;
        for (const RenderObject* object : render_world.objects)
            live += object != nullptr;
        return live;
    }
    // The cast is unchecked: it relies on the render world's particle world really being a
    // RenderParticleWorld.
    const RenderParticleWorld& particles() const {
        return *static_cast<const RenderParticleWorld*>(render_world.particle_world);
    }

    // Members are declared in the order they depend on each other. The allocator comes before the
    // render world that is constructed with it, and the proxy and the two doubles come before the
    // world, whose constructor is given their addresses.
    TraceAllocator renderer{"render_interface", default_allocator()};
    RenderWorld render_world;
    RenderWorldProxy proxy{default_allocator(), nullptr};
    test::RecordingPhysicsSDK physics;
    test::RecordingAnimation animation;
    std::unique_ptr<World> world;
    f32 time = 0;
};

// Effects, a shading environment with its materials, and units of every
// kind of render object, loaded once.
class FoldingTest : public ::testing::Test {
protected:
    // Writes a small project to a temporary folder, loads it back as a package and keeps the
    // results in statics. An ASSERT in here returns from this function only, leaving the later
    // statics null.
    static void SetUpTestSuite() {
        folder = new test::TempDirectory;
        content::ContentProject project;
        project.add("particles", "fx/short", test::particles_blob(short_effect, {test::BlobSystem{}}));
        // The two effects differ only in lifetime. At 1/60 s a step, 0.05 s is about three steps,
        // so fx/short can end on its own between two renders, while fx/long only goes away when it
        // is destroyed.
        project.add("particles", "fx/long", test::particles_blob(long_effect, {test::BlobSystem{}}));
        content::ShadingEnvironmentSource environment;
        std::string why;
        ASSERT_TRUE(content::parse_shading_environment_source(
            "materials = \"env/looks\"  variables = { fog = 0.5  sun = [1 2 3] }", environment, &why))
            << why;
        project.add("shading_environment", "env/outdoor", content::write_shading_environment(environment));
        project.add("material", "env/looks",
                    content::write_material_resource({content::MaterialSource{1, 0, {}, {}, {}},
                                                      content::MaterialSource{2, 0, {}, {}, {}}}));
        project.packages.push_back({"folding",
                                    {{"particles", "fx/short"},
                                     {"particles", "fx/long"},
                                     {"material", "env/looks"},
                                     {"shading_environment", "env/outdoor"}}});
        ASSERT_TRUE(content::write_project(project, folder->path(), content::ContentMode::loose, {}, &why)) << why;
        system = new test::ResourceSystem(folder->path(), content::ContentMode::loose);
        create_render_settings();  // the texture channels a material is brought online with
        package = system->load_package("folding");
        content::UnitSource rich = test::three_node_unit();
        // The camera and the light are added as a pair. Case 3 of random_step tests only that a
        // unit has cameras before it also uses lights[0], so a unit with a camera but no light
        // would break it.
        rich.cameras.push_back(content::UnitCameraSource{0x77, 1, 0.1f, 100.0f, 1.0f, 1});
        rich.lights.push_back(content::UnitLightSource{0x78, 2, {1, 1, 1}, 0, 4, 1, 0, 1, 0, 0});
        rich_unit = test::load_unit(content::write_unit_resource(rich));
        plain_unit = test::load_unit(content::write_unit_resource(test::three_node_unit()));
    }
    static void TearDownTestSuite() {
        // Goes roughly backwards through the set-up: units and package are let go while the
        // resource system and the render settings still exist, and the folder goes last because
        // the system was opened on its path.
        unload_unit_resource(rich_unit, default_allocator(), nullptr);
        unload_unit_resource(plain_unit, default_allocator(), nullptr);
        system->release(package);
        destroy_render_settings();
        delete system;
        delete folder;
    }

    // Registers the thread that runs the test with the pool the job system works on. It is done in
    // the constructor, before a test body can build a DrivenWorld on those jobs.
    FoldingTest() { pool.add_thread(current_thread_id()); }

    static Id64 name(const char* text) { return test::id(text); }

    static test::TempDirectory* folder;
    static test::ResourceSystem* system;
    static ResourcePackage* package;
    static UnitResource* rich_unit;
    static UnitResource* plain_unit;

    // Needs the suite's resource system for its registry, which works because googletest runs
    // SetUpTestSuite before it constructs the first fixture. The pool is declared before jobs,
    // which is built on it.
    ThreadPool pool{default_allocator(), 2, system->registry_};
    JobSystem jobs{pool};
};

test::TempDirectory* FoldingTest::folder = nullptr;
test::ResourceSystem* FoldingTest::system = nullptr;
ResourcePackage* FoldingTest::package = nullptr;
UnitResource* FoldingTest::rich_unit = nullptr;
UnitResource* FoldingTest::plain_unit = nullptr;

// The ids of a render gui's primitives on layer, in the order it draws them.
std::vector<u32> drawn_order(const RenderGui& gui, u32 layer) {
    // Walks batches and segments in stored order without sorting, since that order is what the
    // test is about. Dead segments are skipped: a batch holding a, dead, b yields a, b.
    std::vector<u32> ids;
    for (const GuiBatch* batch : gui.batches)
        if (batch->layer == layer)
            for (const GuiBatch::Segment& segment : batch->segments)
                if (segment.id != GuiBatch::dead_segment)
                    ids.push_back(segment.id);
    return ids;
}

// A world stepping four times per render (240 Hz under 60 Hz drawing) whose
// frame grows heavy enough to fold: a primitive that changed shape twice
// between renders is drawn where the two changes put it, last.
TEST_F(FoldingTest, AWorldDrawnEveryFourthStepDrawsItsGuiPrimitivesInTheirOrder) {
    DrivenWorld driven(jobs, system->manager);
    World& world = *driven.world;
    GuiDescription description;
    description.kind = gui_kind_screen;
    Gui* gui = world.gui_world().create_gui(&description, nullptr, 0);
    ASSERT_NE(gui, nullptr);
    // The two ids are taken in one declaration, whose parts run left to right, so a is always one
    // less than b. Ids come from the gui's own counter, which the caller has to advance.
    const u32 a = gui->next_primitive_id++, b = gui->next_primitive_id++;
    gui->rect(a, GuiRect{});
    gui->rect(b, GuiRect{});
    world.update(1 / 240.0f);
    driven.hand_over();
    // Fetched after the first hand-over, since the render object exists only once the creation
    // message has been applied. The same pointer is read again after the second hand-over, which
    // holds because the gui is not destroyed until the end of the test.
    const auto* drawn = static_cast<const RenderGui*>(driven.render_world.object(gui->owner.render_handle));
    ASSERT_NE(drawn, nullptr);
    ASSERT_EQ(drawn_order(*drawn, 0), (std::vector<u32>{a, b}));

    // A triangle then a rectangle again: each change of size moves it last.
    gui->triangle(a, Vector3{0, 0, 0}, Vector3{1, 0, 0}, Vector3{0, 0, 1}, 0, 0xFFFFFFFFu);
    world.update(1 / 240.0f);
    // Brings a back to the shape the last render saw. If folding kept nothing but this final
    // rectangle, the render side would see a rectangle replacing a rectangle and leave a in front
    // of b. The trace of the triangle in between has to survive for a to end up last.
    gui->rect(a, GuiRect{});
    world.update(1 / 240.0f);
    // Some 80 kB of other primitives, on a layer of their own.
    GuiRect other;
    // Keeps the filler out of layer 0, so that drawn_order for that layer still lists just a and
    // b.
    other.layer = 1;
    for (int i = 0; i < 300; ++i)
        gui->rect(gui->next_primitive_id++, other);
    world.update(1 / 240.0f);
    // The fourth update since the last hand-over, which makes the 240 Hz to 60 Hz ratio of 4
    // exact.
    world.update(1 / 240.0f);
    driven.hand_over();
    // The order has turned round from a, b at the first render to b, a, though both primitives
    // have the shape they began with.
    EXPECT_EQ(drawn_order(*drawn, 0), (std::vector<u32>{b, a}));
    EXPECT_EQ(drawn_order(*drawn, 1).size(), 300u);
    // A fold that dropped or reordered a message others depend on could still leave the picture
    // right, so the count of messages the render world refused is checked too.
    EXPECT_EQ(driven.render_world.refused_messages, 0u);
    world.gui_world().destroy_gui(gui);
}

// A world updated every frame and never drawn (a menu scene, a server's
// world) that makes and destroys something each frame, or starts effects
// that end by themselves: once folding has set in, its render side's memory
// stops growing, and its first render makes only what still lives.
TEST_F(FoldingTest, AWorldNeverDrawnStaysWithinBoundsWhateverItMakes) {
    using Churn = std::function<void(World&)>;
    // Shared by the churn lambdas, which capture by reference. It and the gui description are
    // declared before the cases so that they outlive them.
    const ViewportTemplate from(default_allocator(), ViewportRect{}, 1, 2, 3);
    GuiDescription screen;
    screen.kind = gui_kind_screen;
    struct Case {
        const char* what;
        Churn churn;
    };
    const Case cases[] = {
        {"a gui made and destroyed",
         [&](World& world) {
             // Creation, content and destruction all fall within one churn, so nothing of the gui
             // is left when the world is next updated and the render side should never need to see
             // it.
             Gui* gui = world.gui_world().create_gui(&screen, nullptr, 0);
             gui->rect(gui->next_primitive_id++, GuiRect{});
             world.gui_world().destroy_gui(gui);
         }},
        {"a viewport made and destroyed", [&](World& world) { world.destroy_viewport(world.create_viewport(&from)); }},
        {"a shading environment made and destroyed",
         [&](World& world) {
             ShadingEnvironment* environment = world.create_shading_environment(name("env/outdoor"));
             environment->update();
             environment->write_state();
             world.destroy_shading_environment(environment);
         }},
        {"two effects that end by themselves",
         [&](World& world) {
             // The ids are thrown away and nothing destroys these effects. Folding therefore has
             // no destroy message from the script to pair with the creation, and has to cope with
             // effects that simply run out.
             const Matrix4x4 pose = translated(1, 2, 3);
             world.services().create_particles(name("fx/short"), pose);
             world.services().create_particles(name("fx/short"), pose);
         }},
    };
    // The frame folds when it passes fold_minimum_weight: it holds no more
    // than that, and the objects and effects its creations make.
    constexpr u32 frames = 3000, bound = 256u << 10, handle_bound = 1024;
    // The number of creation messages that fit in a frame before it reaches the folding weight.
    // Two effects a frame make 6000 over the run, so the first render can only stay under this if
    // ended effects are folded away.
    constexpr u32 effect_bound = fold_minimum_weight / particle_create_message_size;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DrivenWorld driven(jobs, system->manager);
        // Delivers whatever the world makes for itself when it is built, so that the baselines
        // taken next include it and only the churn shows up in the later comparison.
        driven.hand_over();
        const u32 objects = driven.live_objects(), handles = driven.proxy.handle_count();
        u32 peak = 0;
        // Stops at the first sample over the bound, so that unbounded growth fails quickly instead
        // of running through all 3000 updates. The sample is taken after each update, with no
        // render in between to empty the frame.
        for (u32 frame = 0; frame < frames && peak <= bound; ++frame) {
            c.churn(*driven.world);
            driven.world->update(step_time);
            peak = std::max(peak, driven.render_bytes());
        }
        EXPECT_LE(peak, bound) << "render-side bytes";
        EXPECT_LE(driven.proxy.handle_count(), handles + handle_bound) << "handles made";
        driven.hand_over();
        EXPECT_EQ(driven.live_objects(), objects) << "the first render keeps nothing that is gone";
        // An upper bound and not zero, because effects started in the last few updates have not
        // run out yet and may rightly be made by this render.
        EXPECT_LE(driven.particles().live_effects().size(), effect_bound) << "effects the first render made";
        EXPECT_EQ(driven.render_world.refused_messages, 0u);
    }
}

// The game-side objects a script made in one world, so that the same script
// step acts on both worlds' own.
struct ScriptedObjects {
    // Each list holds the same number of entries in both worlds, and entry i of one is the
    // counterpart of entry i of the other. A step must therefore push or erase the same way in
    // both, or the final comparison pairs up unrelated objects.
    std::vector<Unit*> units;
    // Ids and not pointers. An fx/short that has ended by itself stays in the list, so later steps
    // also move, link, stop or destroy effects that are already over.
    std::vector<u32> effects;
    std::vector<Gui*> guis;
    // Entry i belongs to guis[i], so the two lists have to grow and shrink together, as cases 8
    // and 9 do.
    std::vector<std::vector<u32>> primitives;  // per gui
    std::vector<LineObject*> lines;
    std::vector<ShadingEnvironment*> environments;
    std::vector<GameViewport*> viewports;
};

// Removes an entry and returns it, keeping the order of the rest so that both worlds' lists stay
// aligned. With 3 entries and a pick of 7, 7 % 3 takes index 1. The list must not be empty, as the
// modulo would divide by zero; callers test for that first.
template <class T>
T take(std::vector<T>& list, u32 pick) {
    const u32 at = pick % list.size();
    T taken = list[at];
    list.erase(list.begin() + at);
    return taken;
}

// One step of a script: what it does, with every choice drawn beforehand, so
// that both worlds take the same step.
using ScriptStep = std::function<void(World&, ScriptedObjects&)>;

ScriptStep random_step(std::mt19937& random, const ViewportTemplate& viewport_template, UnitResource* rich,
                       UnitResource* plain) {
    // Four numbers are drawn whatever the kind turns out to be, and in a fixed order, since the
    // parts of one declaration run left to right. The generator thus moves on equally for each
    // step, even for one that later finds nothing to act on, and a seed replays the same script.
    const u32 kind = random() % 24, pick = random(), other = random(), value = random() % 1000;
    // Spreads one value over a grid of 50 by 20, x from 0 to 49 and y from 0 to 19. A value of 123
    // gives x = 23 and y = 2.
    const f32 x = static_cast<f32>(value % 50), y = static_cast<f32>(value / 50);
    const Matrix4x4 pose = translated(x, y, 0);
    switch (kind) {
    case 0:
    case 1:
        // The lambdas below copy what they capture, so a step can be run once per world and make
        // the same choice both times. Anything that depends on a world's contents, such as an
        // empty list, is looked at when the step runs.
        return [=](World& world, ScriptedObjects& made) {
            made.units.push_back(world.spawn_unit(pick % 2 ? rich : plain, nullptr, &pose));
        };
    case 2:
        return [=](World& world, ScriptedObjects& made) {
            if (!made.units.empty())
                world.destroy_unit(take(made.units, pick));
        };
    case 3:
        return [=](World& world, ScriptedObjects& made) {
            if (made.units.empty())
                return;
            Unit& unit = *made.units[pick % made.units.size()];
            unit.scene_graph.set_local_pose(2, &pose);
            world.set_unit_moving(&unit);
            if (!unit.cameras.empty()) {
                unit.cameras[0]->set_far_range(100.0f + x);
                // The state is copied, changed in one field and set as a whole, so the light's
                // other fields keep their values.
                LightState light = unit.lights[0]->state;
                light.falloff_end = 1.0f + y;
                unit.lights[0]->set_state(light);
            }
            // Hides the unit for a third of the values and shows it for the rest, so visibility
            // often changes more than once between two renders.
            unit.set_unit_visibility(value % 3 != 0);
        };
    case 4:
    case 5:
        return [=](World& world, ScriptedObjects& made) {
            made.effects.push_back(
                world.services().create_particles(test::id(pick % 3 ? "fx/short" : "fx/long"), pose));
        };
    case 6:
        return [=](World& world, ScriptedObjects& made) {
            if (made.effects.empty() || made.units.empty())
                return;
            // The effect and the unit are picked with separate numbers. An effect that is already
            // linked may be picked again, which relinks it, perhaps to another unit.
            world.services().link_particles(made.effects[pick % made.effects.size()],
                                            *made.units[other % made.units.size()], 2, pose, value % 3);
        };
    case 7:
        return [=](World& world, ScriptedObjects& made) {
            if (made.effects.empty())
                return;
            // The destroying branch picks again through take with the same number and unchanged
            // list, so it gets this very effect and also drops it from the list.
            const u32 id = made.effects[pick % made.effects.size()];
            if (value % 3 == 0)
                world.services().move_particles(id, pose);
            else if (value % 3 == 1)
                world.services().stop_spawning_particles(id);
            else
                world.services().destroy_particles(take(made.effects, pick));
        };
    case 8:
        return [=](World& world, ScriptedObjects& made) {
            GuiDescription description;
            description.kind = pick % 2 ? gui_kind_screen : gui_kind_world;
            made.guis.push_back(world.gui_world().create_gui(&description, nullptr, 0));
            made.primitives.emplace_back();
        };
    case 9:
        return [=](World& world, ScriptedObjects& made) {
            if (made.guis.empty())
                return;
            // The index is worked out once and used for both erasures. Calling take on the guis
            // alone would leave the primitive lists shifted against them.
            const u32 at = pick % made.guis.size();
            world.gui_world().destroy_gui(made.guis[at]);
            made.guis.erase(made.guis.begin() + at);
            made.primitives.erase(made.primitives.begin() + at);
        };
    case 10:
    case 11:
    case 12:
        // A new primitive, or one changed in shape, layer or content.
        return [=](World&, ScriptedObjects& made) {
            if (made.guis.empty())
                return;
            const u32 at = pick % made.guis.size();
            Gui& gui = *made.guis[at];
            std::vector<u32>& ids = made.primitives[at];
            if (ids.empty() || value % 4 == 0)
                ids.push_back(gui.next_primitive_id++);
            // Chosen anew from the whole list, so an id added just above need not be the one
            // drawn. With ids 5 and 6, adding 7 and an other of 4 gives 4 % 3 = 1, which draws 6
            // and leaves 7 known but not yet drawn.
            const u32 id = ids[other % ids.size()];
            GuiRect rect;
            rect.x = x;
            // The layer follows the value, so drawing an existing id again can move it from one
            // layer to the other as well as change its shape.
            rect.layer = value % 2;
            rect.colour = 0xFF000000u | value;
            if (value % 5 == 0)
                gui.triangle(id, Vector3{x, 0, y}, Vector3{x + 1, 0, y}, Vector3{x, 0, y + 1}, rect.layer,
                             rect.colour);
            else
                gui.rect(id, rect);
        };
    case 13:
        return [=](World&, ScriptedObjects& made) {
            if (made.guis.empty())
                return;
            const u32 at = pick % made.guis.size();
            std::vector<u32>& ids = made.primitives[at];
            if (value % 2 && !ids.empty())
                made.guis[at]->destroy_primitive(take(ids, other));
            else
                made.guis[at]->move(&pose, x, y);
        };
    case 14:
        return [=](World& world, ScriptedObjects& made) {
            made.lines.push_back(world.create_line_object(pick % 2));
        };
    case 15:
    case 16:
        // Lines drawn, or cleared and drawn again with fewer or more.
        return [=](World& world, ScriptedObjects& made) {
            if (made.lines.empty())
                return;
            LineObject& lines = *made.lines[pick % made.lines.size()];
            if (value % 3 == 0)
                lines.reset();
            // Adds 0 to 3 lines and dispatches even when there are none. A value of 3 clears and
            // draws three, 12 clears and dispatches an empty object, and 4 dispatches the object
            // just as it was.
            for (u32 i = 0; i < value % 4; ++i)
                lines.add_line(0xFF00FF00u, Vector3{x, y, 0}, Vector3{x, y, static_cast<f32>(i)});
            world.dispatch_line_object(&lines);
        };
    case 17:
        return [=](World& world, ScriptedObjects& made) {
            if (!made.lines.empty())
                world.destroy_line_object(take(made.lines, pick));
        };
    case 18:
        return [=](World& world, ScriptedObjects& made) {
            made.environments.push_back(world.create_shading_environment(test::id(pick % 2 ? "env/outdoor" : "")));
        };
    case 19:
        return [=](World& world, ScriptedObjects& made) {
            if (made.environments.empty())
                return;
            ShadingEnvironment& environment = *made.environments[pick % made.environments.size()];
            if (value % 4 == 0) {
                world.set_shading_environment(&environment, test::id("env/outdoor"));
                return;
            }
            environment.update();
            // A block too small for one float is left alone. Otherwise its first bytes become x,
            // which is the same in both worlds, so the blocks can be compared byte for byte
            // afterwards.
            if (environment.block.size() >= sizeof(f32))
                std::memcpy(environment.block.data(), &x, sizeof x);
            environment.write_state();
        };
    case 20:
        return [=](World& world, ScriptedObjects& made) {
            if (!made.environments.empty())
                world.destroy_shading_environment(take(made.environments, pick));
        };
    case 21:
        // The template is the one thing captured by reference, to avoid copying it into the step.
        // The step must not outlive it, which holds as the test runs each step at once.
        return [=, &viewport_template](World& world, ScriptedObjects& made) {
            made.viewports.push_back(world.create_viewport(&viewport_template));
        };
    case 22:
        return [=](World&, ScriptedObjects& made) {
            // The corner is at most 0.49 by 0.19 and the size is a half, so the rectangle stays
            // within 0 to 1 on both axes.
            if (!made.viewports.empty())
                made.viewports[pick % made.viewports.size()]->set_rect(x / 100, y / 100, 0.5f, 0.5f);
        };
    default:
        return [=](World& world, ScriptedObjects& made) {
            if (!made.viewports.empty())
                world.destroy_viewport(take(made.viewports, pick));
        };
    }
}

// Finds an object by the handle in its owner and checks its type before casting. Both failures are
// recorded without ending the test and give null, so callers have to test the result before
// reading it.
template <class T>
const T* render_object(const DrivenWorld& driven, const RenderObjectOwner& owner, u32 type) {
    const RenderObject* object = driven.render_world.object(owner.render_handle);
    EXPECT_NE(object, nullptr) << "handle " << owner.render_handle;
    if (!object)
        return nullptr;
    EXPECT_EQ(object->type_id, type);
    return object->type_id == type ? static_cast<const T*>(object) : nullptr;
}

// The size is tested first because an empty vector may give a null pointer, which memcmp must not
// be passed even for zero bytes. The match is on bits, so 0.0 and -0.0 count as different.
bool same_bytes(const void* a, const void* b, size_t size) { return size == 0 || std::memcmp(a, b, size) == 0; }

// The culling record of an object index in a set, or null.
const CullObject* record_in(const CullingSet& set, u32 index) {
    // The positions table turns an object index into a place in the packed records. It is read
    // only after contains has said that the index is in the set.
    return set.contains(index) ? &set.objects[set.positions[index]] : nullptr;
}

// Being absent from both sets counts as the same, while being in only one is fatal. The fatal
// failure returns from this helper alone; the test's render loop sees it through HasFatalFailure.
void expect_same_record(const CullingSet& set_a, u32 index_a, const CullingSet& set_b, u32 index_b,
                        const char* what) {
    const CullObject* a = record_in(set_a, index_a);
    const CullObject* b = record_in(set_b, index_b);
    ASSERT_EQ(a != nullptr, b != nullptr) << what;
    if (!a)
        return;
    EXPECT_EQ(a->flags, b->flags) << what;
    EXPECT_TRUE(same_bytes(a->world, b->world, sizeof a->world)) << what;
    EXPECT_TRUE(same_bytes(a->box_min, b->box_min, sizeof a->box_min)) << what;
    EXPECT_TRUE(same_bytes(a->box_max, b->box_max, sizeof a->box_max)) << what;
}

// What the render side of world a holds is what that of world b holds, for
// the objects the same script made in each.
void expect_same_render_side(DrivenWorld& a, const ScriptedObjects& made_a, DrivenWorld& b,
                             const ScriptedObjects& made_b) {
    RenderWorld& ra = a.render_world;
    RenderWorld& rb = b.render_world;
    EXPECT_EQ(ra.refused_messages, 0u);
    EXPECT_EQ(rb.refused_messages, 0u);
    EXPECT_EQ(a.live_objects(), b.live_objects());
    EXPECT_EQ(ra.main_set.objects.size(), rb.main_set.objects.size());
    EXPECT_EQ(ra.light_set.objects.size(), rb.light_set.objects.size());
    EXPECT_EQ(ra.unculled.size(), rb.unculled.size());
    // Run on both sides before any matrix or culling record is read, so that both are compared in
    // the same up-to-date state. This changes the render worlds, which is why they are not passed
    // as const.
    ra.update_matrices();
    rb.update_matrices();
    for (size_t u = 0; u < made_a.units.size(); ++u) {
        const Unit& ua = *made_a.units[u];
        const Unit& ub = *made_b.units[u];
        const auto* ga = render_object<RenderSceneGraph>(a, ua.scene_graph.owner, render_object_type_scene_graph);
        const auto* gb = render_object<RenderSceneGraph>(b, ub.scene_graph.owner, render_object_type_scene_graph);
        if (!ga || !gb)
            return;
        ASSERT_EQ(ga->matrices.size(), gb->matrices.size());
        EXPECT_TRUE(same_bytes(ga->matrices.data(), gb->matrices.data(), ga->matrices.size() * sizeof(Matrix4x4)))
            << "unit " << u;
        for (size_t m = 0; m < ua.meshes.size(); ++m) {
            const auto* ma = render_object<RenderMeshObject>(a, ua.meshes[m]->owner, render_object_type_mesh_object);
            const auto* mb = render_object<RenderMeshObject>(b, ub.meshes[m]->owner, render_object_type_mesh_object);
            if (ma && mb) {
                EXPECT_EQ(ma->visible, mb->visible) << "unit " << u;
            }
            // Each side looks up its record through its own handle and object index. The numbers
            // themselves are not compared, so the two worlds are free to hand them out
            // differently.
            expect_same_record(ra.main_set, ra.object_index(ua.meshes[m]->owner.render_handle), rb.main_set,
                               rb.object_index(ub.meshes[m]->owner.render_handle), "mesh record");
        }
        for (size_t c = 0; c < ua.cameras.size(); ++c) {
            const auto* ca = render_object<RenderCamera>(a, ua.cameras[c]->owner, render_object_type_camera);
            const auto* cb = render_object<RenderCamera>(b, ub.cameras[c]->owner, render_object_type_camera);
            if (ca && cb) {
                EXPECT_TRUE(same_bytes(&ca->state, &cb->state, sizeof ca->state)) << "unit " << u;
            }
        }
        for (size_t l = 0; l < ua.lights.size(); ++l) {
            const auto* la = render_object<RenderLight>(a, ua.lights[l]->owner, render_object_type_light);
            const auto* lb = render_object<RenderLight>(b, ub.lights[l]->owner, render_object_type_light);
            if (la && lb) {
                EXPECT_TRUE(same_bytes(&la->state, &lb->state, sizeof la->state)) << "unit " << u;
            }
            expect_same_record(ra.light_set, ra.object_index(ua.lights[l]->owner.render_handle), rb.light_set,
                               rb.object_index(ub.lights[l]->owner.render_handle), "light record");
        }
    }
    for (size_t g = 0; g < made_a.guis.size(); ++g) {
        const auto* ga = render_object<RenderGui>(a, made_a.guis[g]->owner, render_object_type_gui);
        const auto* gb = render_object<RenderGui>(b, made_b.guis[g]->owner, render_object_type_gui);
        if (!ga || !gb)
            continue;
        EXPECT_EQ(ga->description.x, gb->description.x) << "gui " << g;
        ASSERT_EQ(ga->batches.size(), gb->batches.size()) << "gui " << g;
        for (size_t k = 0; k < ga->batches.size(); ++k) {
            const GuiBatch& ba = *ga->batches[k];
            const GuiBatch& bb = *gb->batches[k];
            EXPECT_EQ(ba.layer, bb.layer) << "gui " << g << " batch " << k;
            std::vector<u8> bytes_a, bytes_b;
            std::vector<u32> ids_a, ids_b;
            // Runs the same gathering over both batches by binding references to each side's
            // vectors. Only live segments are collected, so a batch holding 5, dead, 7 matches one
            // holding 5, 7 although their offsets differ: what is drawn has to agree, not how the
            // buffer is laid out.
            for (const auto& [batch, bytes, ids] : {std::tie(ba, bytes_a, ids_a), std::tie(bb, bytes_b, ids_b)})
                for (const GuiBatch::Segment& segment : batch.segments)
                    if (segment.id != GuiBatch::dead_segment) {
                        ids.push_back(segment.id);
                        bytes.insert(bytes.end(), batch.vertices.data() + segment.offset,
                                     batch.vertices.data() + segment.offset + segment.size);
                    }
            EXPECT_EQ(ids_a, ids_b) << "gui " << g << " batch " << k << ": the primitives in the order drawn";
            EXPECT_EQ(bytes_a, bytes_b) << "gui " << g << " batch " << k;
        }
    }
    // The world's line drawers, in the order they were made.
    std::vector<const RenderLineObjectDrawer*> drawers_a, drawers_b;
    // The script has no handles for these drawers, so they are found by going through the object
    // table by type and then paired by position.
    for (const auto& [render, drawers] : {std::tie(ra, drawers_a), std::tie(rb, drawers_b)})
        for (const RenderObject* object : render.objects)
            if (object && object->type_id == render_object_type_line_object_drawer)
                drawers.push_back(static_cast<const RenderLineObjectDrawer*>(object));
    ASSERT_EQ(drawers_a.size(), drawers_b.size());
    for (size_t d = 0; d < drawers_a.size(); ++d) {
        ASSERT_EQ(drawers_a[d]->ranges.size(), drawers_b[d]->ranges.size()) << "drawer " << d;
        for (size_t r = 0; r < drawers_a[d]->ranges.size(); ++r)
            EXPECT_EQ(drawers_a[d]->ranges[r].line_object_id, drawers_b[d]->ranges[r].line_object_id)
                << "drawer " << d << ": the line objects in the order drawn";
        ASSERT_EQ(drawers_a[d]->vertices.size(), drawers_b[d]->vertices.size()) << "drawer " << d;
        EXPECT_TRUE(same_bytes(drawers_a[d]->vertices.data(), drawers_b[d]->vertices.data(),
                               drawers_a[d]->vertices.size()))
            << "drawer " << d;
    }
    for (size_t e = 0; e < made_a.environments.size(); ++e) {
        const auto* ea = render_object<RenderShadingEnvironment>(a, made_a.environments[e]->owner,
                                                                 render_object_type_shading_environment);
        const auto* eb = render_object<RenderShadingEnvironment>(b, made_b.environments[e]->owner,
                                                                 render_object_type_shading_environment);
        if (!ea || !eb)
            continue;
        // Only the number of materials is compared here; the variable data is compared in full
        // below.
        EXPECT_EQ(ea->materials.size(), eb->materials.size()) << "environment " << e;
        ASSERT_EQ(ea->raw_block.size(), eb->raw_block.size()) << "environment " << e;
        EXPECT_TRUE(same_bytes(ea->raw_block.data(), eb->raw_block.data(), ea->raw_block.size()));
        ASSERT_EQ(ea->variables.size, eb->variables.size);
        EXPECT_TRUE(same_bytes(ea->variables.data, eb->variables.data, ea->variables.size)) << "environment " << e;
    }
    for (size_t v = 0; v < made_a.viewports.size(); ++v) {
        const auto* va = render_object<RenderViewport>(a, made_a.viewports[v]->owner, render_object_type_viewport);
        const auto* vb = render_object<RenderViewport>(b, made_b.viewports[v]->owner, render_object_type_viewport);
        if (va && vb) {
            EXPECT_TRUE(same_bytes(&va->rect, &vb->rect, sizeof va->rect)) << "viewport " << v;
        }
    }
    // The running effects: the same ids, poses, ages and spawning.
    const auto effects = [](const DrivenWorld& driven) {
        std::vector<const ParticleEffect*> live(driven.particles().live_effects().begin(),
                                                driven.particles().live_effects().end());
        // The order of the live effects is not part of what must match, so both lists are sorted
        // by id before they are paired by position.
        std::sort(live.begin(), live.end(), [](const auto* p, const auto* q) { return p->id < q->id; });
        return live;
    };
    const std::vector<const ParticleEffect*> effects_a = effects(a), effects_b = effects(b);
    ASSERT_EQ(effects_a.size(), effects_b.size());
    for (size_t e = 0; e < effects_a.size(); ++e) {
        EXPECT_EQ(effects_a[e]->id, effects_b[e]->id);
        // Comparing pointers works because both worlds load through the same resource manager.
        EXPECT_EQ(effects_a[e]->resource, effects_b[e]->resource) << "effect " << effects_a[e]->id;
        EXPECT_EQ(effects_a[e]->spawning, effects_b[e]->spawning) << "effect " << effects_a[e]->id;
        // Exact equality is right for these floats: both render worlds are stepped equally often
        // with the same step, so their sums round alike.
        EXPECT_EQ(effects_a[e]->elapsed, effects_b[e]->elapsed) << "effect " << effects_a[e]->id;
        EXPECT_TRUE(same_bytes(&effects_a[e]->pose, &effects_b[e]->pose, sizeof(Matrix4x4)))
            << "effect " << effects_a[e]->id;
    }
}

// The seeds the differential test runs: the first ones, and a run from 160
// (167 relinks an effect and then ends another effect's link), unless
// VANTOR_FOLD_SEEDS=N asks for seeds 1 to N.
std::vector<u32> fold_seeds() {
    std::vector<u32> seeds;
    const char* asked = std::getenv("VANTOR_FOLD_SEEDS");
    // Text that is not a number parses as 0 and, like an unset variable, selects the default
    // seeds.
    const u32 count = asked ? static_cast<u32>(std::strtoul(asked, nullptr, 10)) : 0;
    for (u32 seed = 1; seed <= (count ? count : 32); ++seed)
        seeds.push_back(seed);
    // Runs only for the default set, which comes to 32 + 16 = 48 seeds. Asking for 5 gives seeds 1
    // to 5 and skips this run.
    for (u32 seed = 160; count == 0 && seed < 176; ++seed)
        seeds.push_back(seed);
    return seeds;
}

// The same randomised script of spawns, destructions, moves, links, effects,
// guis, lines, environments and viewports, run by a world whose proxy folds
// whenever it can and by one whose proxy never folds, each handed over after
// one to eight steps (a world drawn at a fraction of its step rate): after
// every hand-over both render sides hold the same.
TEST_F(FoldingTest, AFoldedWorldRendersWhatTheWholeFramesWould) {
    const ViewportTemplate viewport_template(default_allocator(), ViewportRect{0, 0, 1, 1}, 1, 2, 3);
    for (const u32 seed : fold_seeds()) {
        SCOPED_TRACE(seed);
        DrivenWorld folded(jobs, system->manager), whole(jobs, system->manager);
        // The two limits are the only difference in how the worlds are set up. They share the
        // jobs, the resources and the script, so a mismatch points to folding.
        folded.proxy.set_fold_limits(2, 0);
        whole.proxy.set_fold_limits(0xFFFFFFFFu, 0);
        ScriptedObjects made_folded, made_whole;
        std::mt19937 random(seed);
        // An ASSERT in the comparison returns only from that helper, so the loop has to ask for
        // itself. The failure belongs to the whole test, so the seeds that follow run no renders
        // either.
        for (u32 render = 0; render < 60 && !HasFatalFailure(); ++render) {
            const u32 steps = 1 + random() % 8;
            for (u32 step = 0; step < steps; ++step) {
                // Zero to five script steps come before each update, so some updates carry no
                // script changes and others several that touch the same object.
                for (u32 n = random() % 6; n > 0; --n) {
                    // Built once and run on both worlds. Calling random_step separately for each
                    // would draw different numbers, and the two scripts would drift apart.
                    const ScriptStep act = random_step(random, viewport_template, rich_unit, plain_unit);
                    act(*folded.world, made_folded);
                    act(*whole.world, made_whole);
                }
                folded.world->update(step_time);
                whole.world->update(step_time);
            }
            folded.hand_over();
            whole.hand_over();
            SCOPED_TRACE(render);
            expect_same_render_side(folded, made_folded, whole, made_whole);
        }
    }
}

}  // namespace
}  // namespace torven
