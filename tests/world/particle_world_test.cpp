// The particle world end to end without a device: the game-side messages
// through a real render world, the order in which one frame's messages
// take effect, retirement, resource replacement, the feedback block and the
// height grid that raycasts fill on the main thread.

#include <gtest/gtest.h>

#include <cstring>

#include "application/resources/resource_test_support.h"
#include "content/material_writer.h"
#include "foundation/containers/random.h"
#include "foundation/threads/job_system.h"
#include "foundation/threads/thread_pool.h"
#include "particle_blob.h"
#include "render/render_settings.h"
#include "render/render_world.h"
#include "render/render_world_proxy.h"
#include "render/state_reflection_frame.h"
#include "support/memory_environment.h"
#include "support/recording_render_device.h"
#include "support/temp_directory.h"
#include "support/translated.h"
#include "world/line_object.h"
#include "world/particle_effect.h"
#include "world/particle_system.h"
#include "world/particle_world.h"
#include "world/render_particle_world.h"
#include "world/scene_graph.h"
#include "world/world_subsystems.h"

namespace torven {
namespace {

using test::translated;

// A floor at height z everywhere.
class FloorPhysics : public PhysicsWorld {
public:
    explicit FloorPhysics(f32 floor) : floor_z(floor) {}
    // Direction and length are ignored and the hit is straight under or over the origin, so a ray
    // cannot miss and a grid point filled from it gets the height floor_z.
    bool raycast_closest_position(const Vector3& origin, const Vector3&, f32, Vector3& hit) override {
        // Tests read this count to see both how many grid points were asked for and whether a
        // request was dropped before it reached physics.
        ++rays;
        hit = Vector3{origin.x, origin.y, floor_z};
        return true;
    }
    f32 floor_z;
    u32 rays = 0;
};

// The resource folder, manager and "fx" package are shared by the whole suite, while the worlds,
// proxy and particle world are built anew for each test. Ids therefore start at 1 in every test,
// but whatever a test changes in the shared manager must be put back before it ends.
class ParticleWorldTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = new test::TempDirectory;
        content::ContentProject project;
        // The first argument is the effect's running time in seconds: "fx/idle" lasts 100,
        // "fx/other" below 50. A default BlobSystem spawns nothing, so an idle effect counts as
        // empty as soon as it is stopped.
        project.add("particles", "fx/idle", test::particles_blob(100.0f, {test::BlobSystem{}}));
        project.add("particles", "fx/other", test::particles_blob(50.0f, {test::BlobSystem{}, test::BlobSystem{}}));
        // A burst of four particles whose velocity z is -1. "fx/bouncing" below is the same burst
        // plus a 4 x 4 height grid, so the two differ in nothing but the bounce.
        project.add("particles", "fx/falling", test::particles_blob(100.0f, {test::burst_system(4, 0.5f, -1, 50, 0.1f)}));
        test::BlobSystem bouncing = test::burst_system(4, 0.5f, -1, 50, 0.1f);
        test::add_grid_bounce(bouncing, 4.0f, 4, 1.0f);
        project.add("particles", "fx/bouncing", test::particles_blob(100.0f, {bouncing}));
        // Nine bytes that are no particle blob. Writing the project and loading the package still
        // succeed; the refusal shows when an effect is to be made from the name.
        project.add("particles", "fx/broken", {1, 2, 3, 4, 5, 6, 7, 8, 9});
        project.packages.push_back({"fx",
                                    {{"particles", "fx/idle"},
                                     {"particles", "fx/other"},
                                     {"particles", "fx/falling"},
                                     {"particles", "fx/bouncing"},
                                     {"particles", "fx/broken"}}});
        // A package of its own, loaded and unloaded by a test: an effect and
        // the material of the same name.
        project.add("particles", "fx/doomed", test::particles_blob(100.0f, {test::BlobSystem{}}));
        content::MaterialSource doomed_material;
        doomed_material.name = 1;
        project.add("material", "fx/doomed", content::write_material_resource({doomed_material}));
        // The shared name is what gives effects of "fx/doomed" a material table, and releasing
        // this one package takes both blocks away together.
        project.packages.push_back({"doomed", {{"particles", "fx/doomed"}, {"material", "fx/doomed"}}});
        std::string why;
        ASSERT_TRUE(content::write_project(project, folder->path(), content::ContentMode::loose, {}, &why)) << why;
        system = new test::ResourceSystem(folder->path(), content::ContentMode::loose);
        package = system->load_package("fx");
    }
    static void TearDownTestSuite() {
        // The package goes back to the manager while the manager exists, and the folder is deleted
        // last because the manager was opened on its path.
        system->release(package);
        delete system;
        delete folder;
    }

    ParticleWorldTest() {
        pool.add_thread(current_thread_id());
        // The proxy needs a frame to write into before any message can be posted, so it gets one
        // before create_render_object.
        proxy.exchange_frame(world.take_frame());
        particles.create_render_object();
        // The create message takes effect when its frame is handed over; only after this does
        // world.particle_world point at the render side. A time step of 0 keeps every clock at
        // zero.
        apply(0);
        render_side = static_cast<RenderParticleWorld*>(world.particle_world);
    }
    // Takes back the frame the proxy still holds and returns it to the world it came from, before
    // the members are destroyed.
    ~ParticleWorldTest() override { world.return_frame(proxy.exchange_frame(nullptr)); }

    // Posts the frame and runs the render side's update for it.
    void apply(f32 dt) {
        // The proxy receives an empty frame and gives up the one filled so far. Messages posted
        // after this line wait for the next call.
        StateReflectionFrame* filled = proxy.exchange_frame(world.take_frame());
        // Messages are applied first and the effects are stepped afterwards, so an effect created
        // in this frame already advances by dt. The null context means no render resources are
        // recorded.
        world.update(*filled, nullptr);
        world.update_particles(dt, nullptr);
        world.return_frame(filled);
    }
    // The address of the loaded block, which the particle world uses to tell which effects were
    // made from a resource.
    const void* resource(const char* name) {
        return system->manager->get(resource_type_id("particles"), test::id(name));
    }
    ParticleEffect* live(u32 id) { return render_side->find_live(id); }
    // True only between leaving the live list and being freed, which is one update later. A test
    // that runs one update too many sees false again.
    bool retired(u32 id) {
        for (ParticleEffect* effect : render_side->retired_effects())
            if (effect->id == id)
                return true;
        return false;
    }
    // The effect must be live: the result of live() is dereferenced unchecked, which is why tests
    // assert on it first where it could be gone.
    Matrix4x4 pose_of(u32 id) { return live(id)->pose; }
    // What the application does for every world before the resource manager
    // frees a "particles" or "material" resource: effects of the block end in
    // a frame handed over at once; the material's table is forgotten.
    static void end_effects(void* self, const void* resource) {
        auto* test = static_cast<ParticleWorldTest*>(self);
        // The frame is handed over inside the callback, because the manager frees the block once
        // this returns. The step of 0 leaves the elapsed time of unrelated effects unchanged.
        if (test->particles.end_effects_of(resource))
            test->apply(0);
    }
    static void forget_material(void* self, const void* resource) {
        static_cast<ParticleWorldTest*>(self)->particles.forget_material_resource(
            static_cast<const MaterialResource*>(resource));
    }
    // Sets (or with users false, removes) the two functions above as the
    // users of their types.
    void set_users(bool users) {
        // The manager outlives the test object whose address is stored here, so a test that sets
        // the users has to remove them before it finishes.
        system->manager->set_users(resource_type_id("particles"), users ? &end_effects : nullptr, this);
        system->manager->set_users(resource_type_id("material"), users ? &forget_material : nullptr, this);
    }

    static test::TempDirectory* folder;
    static test::ResourceSystem* system;
    static ResourcePackage* package;

    // The members are declared in order of dependence: jobs uses the pool, and particles uses jobs
    // and proxy. Destruction runs in reverse, so particles goes while both still exist.
    ThreadPool pool{default_allocator(), 2, system->registry_};
    JobSystem jobs{pool};
    RenderWorld world{default_allocator()};
    RenderWorldProxy proxy{default_allocator(), nullptr};
    ParticleWorld particles{system->manager, &jobs, &proxy};
    // Set once by the constructor and not owned here. After a test destroys the particle world
    // this pointer is stale, so live() and retired() must not be used; ask world.particle_world
    // instead.
    RenderParticleWorld* render_side = nullptr;
};

test::TempDirectory* ParticleWorldTest::folder = nullptr;
test::ResourceSystem* ParticleWorldTest::system = nullptr;
ResourcePackage* ParticleWorldTest::package = nullptr;

TEST_F(ParticleWorldTest, IdsCountFromOneAndAMissingResourceGetsNone) {
    ASSERT_NE(render_side, nullptr) << "the render world keeps the particle world it made";
    const Matrix4x4 pose = translated(1, 2, 3);
    EXPECT_EQ(particles.create_particles(test::id("fx/idle"), &pose), 1u);
    // A failed creation returns 0 and uses up no id: the next successful one gets 2, not 3.
    EXPECT_EQ(particles.create_particles(test::id("fx/missing"), &pose), 0u) << "nothing to build from";
    EXPECT_EQ(particles.create_particles(test::id("fx/idle"), nullptr), 2u);
    EXPECT_EQ(particles.create_particles(test::id("fx/broken"), &pose), 0u)
        << "a malformed resource is refused as it loads: nothing to build from";
    apply(0.1f);
    ASSERT_NE(live(1), nullptr);
    // The translation is held in row 3 of the matrix, so x, y and z of a pose are m[3][0], m[3][1]
    // and m[3][2] throughout these tests.
    EXPECT_EQ(pose_of(1).m[3][2], 3.0f);
    EXPECT_NE(live(2), nullptr);
    EXPECT_EQ(render_side->live_effects().size(), 2u);
}

// One frame's messages take effect as destroy > stop > move > link.
TEST_F(ParticleWorldTest, OneFramesMessagesTakeEffectInPrecedenceOrder) {
    SceneGraph graph(1);
    graph.world[0] = translated(7, 0, 0);
    proxy.create_scene_graph(graph.owner, 1, graph.world);
    const Matrix4x4 start = translated(0, 0, 0);
    for (int i = 0; i < 5; ++i)
        particles.create_particles(test::id("fx/idle"), &start);
    // The effects must be live before the conflicting messages are posted, so that the next frame
    // holds nothing but those.
    apply(0.1f);

    const Matrix4x4 moved = translated(0, 3, 0);
    const Matrix4x4 offset = translated(0, 0, 1);
    particles.stop_spawning(1);  // 1: destroy beats stop
    particles.destroy_particles(1);
    // The move is posted before the stop and still has no effect, so precedence rather than
    // posting order decides.
    particles.move_particles(2, &moved);  // 2: stop beats move
    particles.stop_spawning(2);
    particles.link_particles(3, &graph, 0, &offset, particle_link_destroy);  // 3: move beats link
    particles.move_particles(3, &moved);
    particles.link_particles(4, &graph, 0, &offset, particle_link_destroy);  // 4: link alone
    // It must be ignored without disturbing the others; effect 5, which receives no message, is
    // checked for that below.
    particles.destroy_particles(99);  // an id nobody has
    apply(0.1f);

    EXPECT_EQ(live(1), nullptr);
    EXPECT_TRUE(retired(1)) << "retired now, freed at the next update";
    ASSERT_NE(live(2), nullptr);
    EXPECT_EQ(live(2)->spawning, 0);
    EXPECT_EQ(pose_of(2).m[3][1], 0.0f) << "a stopped effect ignores a move of the same frame";
    EXPECT_EQ(pose_of(3).m[3][1], 3.0f) << "a move overrides the link's pose of the same frame";
    EXPECT_EQ(pose_of(4).m[3][0], 7.0f);
    // The offset gives z = 1 and the node gives x = 7, so the effect stands at (7, 0, 1).
    EXPECT_EQ(pose_of(4).m[3][2], 1.0f) << "offset first, then the node's world matrix";
    EXPECT_EQ(pose_of(5).m[3][0], 0.0f);

    apply(0.1f);
    EXPECT_FALSE(retired(1)) << "retired effects are freed one update later";
    EXPECT_TRUE(retired(2)) << "stopped without particles, it ends at the next update";
    // The link posted together with the move was kept, not thrown away: it was merely overridden
    // for that one frame.
    EXPECT_EQ(pose_of(3).m[3][0], 7.0f) << "without a move the link places the effect";
    // Effects 3 and 4 are still linked to the graph, so its end is posted and applied before the
    // local graph leaves scope.
    proxy.destroy_object(graph.owner);
    apply(0.1f);
}

TEST_F(ParticleWorldTest, ALinkEndsByItsModeWhenItsGraphGoes) {
    struct Case {
        u32 mode;
        bool alive;
        u8 spawning;
    };
    // What is expected right after the graph is destroyed: destroy removes the effect, stop keeps
    // it live with spawning off, and unlink leaves it live and spawning.
    const Case cases[] = {{particle_link_destroy, false, 0}, {particle_link_stop, true, 0}, {particle_link_unlink, true, 1}};
    for (const Case& c : cases) {
        SceneGraph graph(1);
        graph.world[0] = translated(5, 0, 0);
        proxy.create_scene_graph(graph.owner, 1, graph.world);
        // The burst gives this effect live particles, so the stop mode is tried on an effect that
        // still has something to run out.
        const u32 id = particles.create_particles(test::id("fx/falling"), nullptr);
        const Matrix4x4 offset = matrix4x4_identity();
        particles.link_particles(id, &graph, 0, &offset, c.mode);
        apply(0.1f);
        // Proves the link was in force before the graph goes; otherwise the checks below could
        // pass for an effect that was never linked.
        ASSERT_EQ(pose_of(id).m[3][0], 5.0f) << "mode " << c.mode;
        proxy.destroy_object(graph.owner);
        apply(0.1f);
        ParticleEffect* effect = live(id);
        EXPECT_EQ(effect != nullptr, c.alive) << "mode " << c.mode;
        if (effect) {
            EXPECT_EQ(effect->spawning, c.spawning) << "mode " << c.mode;
            EXPECT_EQ(effect->pose.m[3][0], 5.0f) << "left where it last was";
        }
    }
}

// A new link replaces an effect's old one: when another effect's link ends,
// or the old graph goes, the effect stays with its latest graph.
TEST_F(ParticleWorldTest, ARelinkedEffectFollowsOnlyItsLatestGraph) {
    SceneGraph a(1), b(1), other(1);
    a.world[0] = translated(1, 0, 0);
    b.world[0] = translated(2, 0, 0);
    other.world[0] = translated(3, 0, 0);
    for (SceneGraph* graph : {&a, &b, &other})
        proxy.create_scene_graph(graph->owner, 1, graph->world);
    const u32 follower = particles.create_particles(test::id("fx/idle"), nullptr);
    const u32 bystander = particles.create_particles(test::id("fx/idle"), nullptr);
    const Matrix4x4 offset = matrix4x4_identity();
    particles.link_particles(bystander, &other, 0, &offset, particle_link_unlink);
    particles.link_particles(follower, &a, 0, &offset, particle_link_destroy);
    apply(0.1f);
    // The mode changes along with the graph. Had the old link survived, destroying graph a further
    // down would destroy the follower.
    particles.link_particles(follower, &b, 0, &offset, particle_link_unlink);
    apply(0.1f);
    ASSERT_EQ(pose_of(follower).m[3][0], 2.0f);

    // The bystander was linked first, so ending its link removes an earlier entry than the
    // follower's. The follower's own link has to survive that removal.
    proxy.destroy_object(other.owner);
    apply(0.1f);
    EXPECT_EQ(pose_of(follower).m[3][0], 2.0f) << "another effect's link ended: the effect stays with b";
    proxy.destroy_object(a.owner);
    apply(0.1f);
    ASSERT_NE(live(follower), nullptr) << "the old link's mode no longer applies";
    EXPECT_EQ(pose_of(follower).m[3][0], 2.0f);
    proxy.destroy_object(b.owner);
    apply(0.1f);
}

TEST_F(ParticleWorldTest, ReplacingAResourceRestartsItsEffectsUnlessDestroyed) {
    const Matrix4x4 pose = translated(4, 0, 0);
    const u32 a = particles.create_particles(test::id("fx/idle"), &pose);
    const u32 b = particles.create_particles(test::id("fx/idle"), &pose);
    const u32 c = particles.create_particles(test::id("fx/other"), nullptr);
    apply(0.25f);
    // Two steps of 0.25 give every effect an elapsed time of 0.5, so a restart can be told from
    // running on.
    apply(0.25f);
    ASSERT_FLOAT_EQ(live(a)->elapsed, 0.5f);

    const ResourceManager::RawBlock other = system->manager->get_raw(resource_type_id("particles"), test::id("fx/other"));
    particles.destroy_particles(b);
    // The old block's address selects the effects to rebuild and the data and size describe what
    // they are rebuilt on. Nothing changes until the frame is applied.
    particles.reload_effect_resource(resource("fx/idle"), other.data, other.size);
    // With a step of 0 the restarted clock can be compared with exactly 0.
    apply(0);
    ASSERT_NE(live(a), nullptr);
    EXPECT_EQ(live(a)->resource, other.data);
    EXPECT_EQ(live(a)->systems.size(), 2u) << "rebuilt on the new resource";
    EXPECT_EQ(live(a)->elapsed, 0.0f) << "it starts over";
    EXPECT_EQ(live(a)->pose.m[3][0], 4.0f) << "with its pose";
    EXPECT_EQ(live(b), nullptr) << "destroyed in the same frame: not rebuilt";
    EXPECT_TRUE(retired(b)) << "a replaced effect is freed at the next update, after this frame's context ran";
    // Effect c already reads the block that serves as the replacement. It is not restarted,
    // because effects are matched by the old block and not the new one.
    EXPECT_FLOAT_EQ(live(c)->elapsed, 0.5f) << "effects of other resources run on";
}

TEST_F(ParticleWorldTest, EffectsEndWhenTheirTimeIsUpOrTheyStoppedEmpty) {
    const u32 idle = particles.create_particles(test::id("fx/idle"), nullptr);
    const u32 other = particles.create_particles(test::id("fx/other"), nullptr);
    apply(0.1f);
    particles.stop_spawning(idle);
    apply(0.1f);
    EXPECT_NE(live(idle), nullptr) << "the stop is applied in this update";
    apply(0.1f);
    EXPECT_TRUE(retired(idle)) << "the empty, stopped effect retires at the next one";
    apply(60.0f);
    // Expiry is judged on the time reached by earlier updates. The 60 s step starts at 0.3 s and
    // ends at 60.3 s, so the effect retires in this following update; had it retired during the
    // long step, it would be freed by now.
    apply(0.1f);
    EXPECT_TRUE(retired(other)) << "past its 50 s";
}

TEST_F(ParticleWorldTest, EffectsMadeTogetherTakeConsecutiveGeneratorOutputs) {
    set_random_state(12345);
    particles.create_particles(test::id("fx/idle"), nullptr);
    particles.create_particles(test::id("fx/idle"), nullptr);
    apply(0);
    const u32 first = live(1)->seed;
    // Write s1, s2, s3 for the successive outputs after 12345, with u32 arithmetic wrapping. The
    // first effect moves the shared state to s1 and takes s2 as its seed; the second moves it to
    // s2 and takes s3. The shared state thus ends at s2, equal to the first seed.
    EXPECT_EQ(first, (12345u * 1664525u + 1013904223u) * 1664525u + 1013904223u);
    EXPECT_EQ(live(2)->seed, first * 1664525u + 1013904223u);
    EXPECT_EQ(random_state(), first) << "construction advances the shared state once per effect";
}

TEST_F(ParticleWorldTest, FeedbackIsTakenOnceAndEmptyWhenNothingCame) {
    Array<u8> out(default_allocator());
    particles.take_feedback(out);
    EXPECT_EQ(out.size(), 0u);
    const u8 lines[4 + 24] = {1};
    append_particle_feedback(*particles.feedback, particle_feedback_debug_lines, lines, sizeof lines);
    // A record may have no payload: null data with size 0 still produces a header, and the kind is
    // passed through without being interpreted.
    append_particle_feedback(*particles.feedback, 0x1234, nullptr, 0);
    particles.take_feedback(out);
    // Each record is an 8-byte header, size then kind, followed by its payload: 8 + 28 + 8 = 44
    // bytes, with the second header at offset 36.
    ASSERT_EQ(out.size(), 8u + sizeof lines + 8u);
    u32 words[2];
    std::memcpy(words, out.data(), 8);
    EXPECT_EQ(words[0], sizeof lines);
    EXPECT_EQ(words[1], particle_feedback_debug_lines);
    std::memcpy(words, out.data() + 8 + sizeof lines, 8);
    EXPECT_EQ(words[0], 0u);
    EXPECT_EQ(words[1], 0x1234u);
    // The array still holds 44 bytes from the previous call, so this also shows that taking
    // replaces its contents and does not append to them.
    particles.take_feedback(out);
    EXPECT_EQ(out.size(), 0u) << "the records come once";
}

// Velocity z of every live particle of an effect's first system.
std::vector<f32> vertical_speeds(ParticleEffect* effect) {
    ParticleSystem* s = effect->systems[0];
    std::vector<f32> out;
    for (u32 i = 0; i < s->live_count; ++i) {
        f32 v[4];
        // The velocity channel holds 16 bytes per particle, so particle i starts at 16 * i. The
        // bytes are copied out because the channel is addressed as raw bytes.
        std::memcpy(v, s->channel(test::blob_velocity) + 16 * i, sizeof v);
        out.push_back(v[2]);
    }
    return out;
}

TEST_F(ParticleWorldTest, AGridFilledByRaycastsMakesParticlesBounceAFrameLater) {
    FloorPhysics floor(0.0f);
    TraceAllocator line_allocator("lines", default_allocator());
    LineObject lines(line_allocator, 0);
    const u32 with_grid = particles.create_particles(test::id("fx/bouncing"), nullptr);
    const u32 without_grid = particles.create_particles(test::id("fx/falling"), nullptr);
    apply(0.1f);  // the bursts spawn and the grid asks to be filled
    ASSERT_EQ(vertical_speeds(live(with_grid)).size(), 4u);
    // The request is waiting in the feedback block and nobody has processed it yet, so the
    // particles must pass through an unfilled grid unchanged.
    apply(0.1f);
    for (f32 v : vertical_speeds(live(with_grid)))
        EXPECT_EQ(v, -1.0f) << "no ground before the main thread answered";

    process_particle_feedback(particles, &floor, &lines);
    // Two updates have run since the effect was made, yet the grid is filled once: 16 rays, not
    // 32.
    EXPECT_EQ(floor.rays, 16u) << "one ray per point of the 4 x 4 grid";
    apply(0.1f);
    // The speed is turned round without loss, from -1 to 1, and only in the update after the main
    // thread filled the grid.
    for (f32 v : vertical_speeds(live(with_grid)))
        EXPECT_EQ(v, 1.0f) << "bounced off the filled grid";
    // The same burst without a grid keeps falling, so the change above comes from the grid and not
    // from the burst itself.
    for (f32 v : vertical_speeds(live(without_grid)))
        EXPECT_EQ(v, -1.0f);
}

TEST_F(ParticleWorldTest, ARequestFromARetiredEffectIsDropped) {
    FloorPhysics floor(0.0f);
    const u32 id = particles.create_particles(test::id("fx/bouncing"), nullptr);
    // This update writes the grid's request into the feedback block, where it stays while the
    // effect is destroyed and freed below.
    apply(0.1f);
    particles.destroy_particles(id);
    apply(0.1f);
    apply(0.1f);  // freed
    // The request now names a grid that no longer exists. It has to be dropped by way of
    // live_grids, without touching the grid's memory. No line object is needed here, so null is
    // passed.
    process_particle_feedback(particles, &floor, nullptr);
    EXPECT_EQ(floor.rays, 0u) << "the grid went with its effect";
    EXPECT_TRUE(particles.feedback->live_grids.empty());
}

// Reads the index data of every index buffer the context creates, as a
// device does when it executes the context.
class IndexReader final : public ResourceCommandHandler {
public:
    void execute_resource_command(const CommandMessage& command) override {
        if (command.kind != resource_command_create_index_buffer)
            return;
        // The record carries a pointer to the indices, not the indices themselves. They are read
        // at this moment, so their owner must still be alive when the context executes.
        const auto record = read_payload<IndexBufferData>(command.payload);
        const auto* data = static_cast<const u16*>(record.data);
        // The count is in 16-bit indices, not bytes. A later index buffer replaces an earlier one,
        // so the reader ends up with the last one created.
        indices.assign(data, data + record.description.count);
    }
    std::vector<u16> indices;
};

// A world that goes in the frame its effect was made: the effect's buffers
// are created from data it owns when the update's context executes, which
// is after the destruction message deleted the particle world.
TEST_F(ParticleWorldTest, AWorldGoneInTheFrameItsEffectCameIsFreedAfterTheContextRuns) {
    test::RecordingRenderDevice device;
    RenderResourceContext* context = device.new_resource_context();
    ASSERT_EQ(particles.create_particles(test::id("fx/idle"), nullptr), 1u);
    // Creation and destruction travel in the same frame, so the effect is built and its world
    // removed within one update.
    proxy.destroy_object(particles.owner);
    // The steps of apply are written out here because apply passes a null context, and this test
    // needs the commands recorded.
    StateReflectionFrame* filled = proxy.exchange_frame(world.take_frame());
    world.update(*filled, context);
    // Called although the update above has already removed the particle world; it must cope with
    // there being none.
    world.update_particles(0.1f, context);
    world.return_frame(filled);
    EXPECT_EQ(world.particle_world, nullptr);

    IndexReader reader;
    context->execute(reader);
    // This must come after the execution: it frees the objects whose destruction was put off, and
    // with them the index data the context points to.
    world.free_destroyed_objects();
    device.free_resource_context(context);
    // The quad is two triangles, 0 1 2 and 2 3 0, sharing the edge between corners 0 and 2. Freed
    // memory would be unlikely to yield this list.
    EXPECT_EQ(reader.indices, (std::vector<u16>{0, 1, 2, 2, 3, 0})) << "the billboard's quad, read intact";
}

// A package unloaded while effects made from it run: they end before its
// block is freed (the render side never steps through freed memory), the
// others run on, and the material's table is not mistaken for that of a
// later resource. Loading the package again gives effects and a table anew.
TEST_F(ParticleWorldTest, UnloadingAPackageEndsItsEffectsBeforeItsBlockIsFreed) {
    create_render_settings();  // the texture channels a material is brought online with
    set_users(true);
    ResourcePackage* doomed = system->load_package("doomed");
    const u32 first = particles.create_particles(test::id("fx/doomed"), nullptr);
    const u32 second = particles.create_particles(test::id("fx/doomed"), nullptr);
    const u32 other = particles.create_particles(test::id("fx/idle"), nullptr);
    apply(0.1f);
    ASSERT_NE(live(first), nullptr);
    ASSERT_NE(live(first)->material_table, nullptr);
    // Both effects of "fx/doomed" share one table, and "fx/idle", which has no material of its
    // name, adds none.
    EXPECT_EQ(particles.material_map.size(), 1u);

    // The release calls the two user functions before it returns, so the checks below hold without
    // the test applying a frame of its own.
    system->release(doomed);
    EXPECT_EQ(live(first), nullptr);
    EXPECT_EQ(live(second), nullptr);
    EXPECT_TRUE(retired(first)) << "its grids unlisted and its GPU resources released while the block was there";
    EXPECT_TRUE(particles.material_map.empty());
    // The table leaves the map but is set aside rather than dropped, since the retired effects are
    // not freed until the next update.
    EXPECT_EQ(particles.forgotten_material_tables.size(), 1u);
    apply(0.1f);
    EXPECT_FALSE(retired(first)) << "freed, reading nothing of the freed block";
    apply(0.1f);
    // Three steps of 0.1 make 0.3; the frame handed over during the release had a step of 0 and
    // added nothing.
    EXPECT_FLOAT_EQ(live(other)->elapsed, 0.3f) << "effects of other resources run on";
    EXPECT_EQ(particles.create_particles(test::id("fx/doomed"), nullptr), 0u) << "no longer loaded";

    // The new blocks may land at the old addresses. A map entry left from before would then match
    // the new material, which is why it had to be forgotten.
    doomed = system->load_package("doomed");
    const u32 again = particles.create_particles(test::id("fx/doomed"), nullptr);
    apply(0.1f);
    ASSERT_NE(live(again), nullptr);
    EXPECT_NE(live(again)->material_table, nullptr);
    EXPECT_EQ(particles.material_map.size(), 1u) << "a table of the new resource";
    system->release(doomed);
    EXPECT_EQ(live(again), nullptr);
    // The users go after the last release, which still depends on them, and before this test
    // object is destroyed.
    set_users(false);
    destroy_render_settings();
}

// Only a block that effects were made from (and that no later end or reload
// took from them) needs its frame handed over before it goes.
TEST_F(ParticleWorldTest, OnlyBlocksThatEffectsReadAreEnded) {
    const void* idle = resource("fx/idle");
    const ResourceManager::RawBlock other = system->manager->get_raw(resource_type_id("particles"), test::id("fx/other"));
    EXPECT_FALSE(particles.end_effects_of(idle)) << "no effect made";
    EXPECT_FALSE(particles.end_effects_of(nullptr));
    particles.create_particles(test::id("fx/idle"), nullptr);
    // The bookkeeping changes at once, on the posting side: the two calls after this see the
    // effect under the new block although no frame has been applied.
    particles.reload_effect_resource(idle, other.data, other.size);
    EXPECT_FALSE(particles.end_effects_of(idle)) << "its effects now read the other block";
    EXPECT_TRUE(particles.end_effects_of(other.data));
    EXPECT_FALSE(particles.end_effects_of(other.data)) << "ended already";
    // Create, reload and end all sit in this one frame, and together they must leave no live
    // effect.
    apply(0);
    EXPECT_TRUE(render_side->live_effects().empty());
}

// An effect ended in the frame that made it (its package unloaded right
// after the create): the buffers it recorded in the update's context are
// created from data it owns, so it is freed only after the context has run.
TEST_F(ParticleWorldTest, AnEffectEndedInTheFrameItCameIsFreedAfterTheContextRuns) {
    test::RecordingRenderDevice device;
    RenderResourceContext* context = device.new_resource_context();
    const u32 id = particles.create_particles(test::id("fx/idle"), nullptr);
    // Called directly, without the manager's callback, so that no frame is handed over yet and the
    // end shares the frame of the creation.
    EXPECT_TRUE(particles.end_effects_of(resource("fx/idle")));
    StateReflectionFrame* filled = proxy.exchange_frame(world.take_frame());
    world.update(*filled, context);
    world.update_particles(0.1f, context);
    world.return_frame(filled);
    EXPECT_EQ(live(id), nullptr);
    // Leaving the live list is immediate, but the memory has to last until the context below has
    // read the indices.
    EXPECT_TRUE(retired(id));

    IndexReader reader;
    context->execute(reader);
    device.free_resource_context(context);
    EXPECT_EQ(reader.indices, (std::vector<u16>{0, 1, 2, 2, 3, 0})) << "the billboard's quad, read intact";
    // The next update frees the effect, which is allowed now that the context has been executed.
    apply(0);
    EXPECT_FALSE(retired(id));
}

}  // namespace
}  // namespace torven
