// 500 boxes falling into a pile on a static triangle-mesh floor, 60 frames of
// 1/60 s: through the physics interface (with contact, wake and sleep report
// extraction) and through the engine's physics world (boxes following
// scene-graph nodes, with the event walk and pose write-back) against the
// simulation library stepping the identical scene directly
// (stepSimulation(1/60, 4, 1/240)). Also 10k closest-hit raycasts through the
// physics world against the library's rayTest.

#include <benchmark/benchmark.h>

#include <btBulletDynamicsCommon.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "cooked_mesh_writer.h"
#include "foundation/math/math_helpers.h"
#include "foundation/memory/memory.h"
#include "../goal_lines.h"
#include "physics/physics_sdk.h"
#include "physics/physics_world.h"
#include "physx/nx_physics.h"
#include "world/scene_graph.h"

namespace {

// Drops the same boxes on the same mesh floor through three interfaces and compares the times,
// then does likewise with a grid of downward rays. box_position, floor_mesh and ray_origin are
// shared inputs, so a change to one reaches each variant that uses it. The pile benchmarks build a
// fresh scene for every iteration with the timer paused and then time 60 frames; the ray
// benchmarks set up once and never step, so their boxes stay at the start positions. main runs
// them all, looks up medians by benchmark name and prints world time over library time.
constexpr int box_count = 500;
constexpr int frames = 60;
constexpr float half = 0.25f;       // resting half extent of a box
constexpr float skin = 0.025f;      // what the engine adds, the layer takes off
constexpr float floor_size = 20;    // half size of the floor
constexpr int floor_cells = 20;     // per side: 800 triangles

NxVec3 box_position(int i) {
    // Five layers of 10 by 10 boxes. Box 237 is layer 2, row 3, column 7, at x = 2.5 * 0.6 + 0.1 =
    // 1.6, y = -1.5 * 0.6 = -0.9 and z = 1 + 1.4 = 2.4. Boxes are 0.5 wide, so they start 0.1
    // apart within a row and 0.2 apart between layers.
    int layer = i / 100, row = (i / 10) % 10, column = i % 10;
    // Slightly staggered columns so that the pile topples.
    return NxVec3((column - 4.5f) * 0.6f + 0.05f * layer, (row - 4.5f) * 0.6f, 1 + layer * 0.7f);
}

void floor_mesh(std::vector<NxVec3>& points, std::vector<std::uint32_t>& indices) {
    // Makes 21 rows of 21 points, 441 in all, 2 units apart at z = 0. points must come in empty,
    // because the indices below count from 0.
    for (int y = 0; y <= floor_cells; ++y)
        for (int x = 0; x <= floor_cells; ++x)
            points.push_back(NxVec3(-floor_size + 2 * floor_size * x / floor_cells,
                                    -floor_size + 2 * floor_size * y / floor_cells, 0));
    for (int y = 0; y < floor_cells; ++y) {
        for (int x = 0; x < floor_cells; ++x) {
            // In the first cell a = 0, b = 1, c = 21 and d = 22, which gives the triangles 0 1 22
            // and 0 22 21. Both run counter-clockwise seen from above, so their normals point up,
            // towards the falling boxes.
            std::uint32_t a = y * (floor_cells + 1) + x, b = a + 1, c = a + floor_cells + 1, d = c + 1;
            indices.insert(indices.end(), {a, b, d, a, d, c});
        }
    }
}

// Has to outlive the SDK it is handed to, which is why BM_InterfacePile declares it outside the
// loop.
struct HeapAllocator final : NxUserAllocator {
    void* mallocDEBUG(size_t size, const char*, int) override { return std::malloc(size); }
    void* malloc(size_t size) override { return std::malloc(size); }
    void* realloc(void* p, size_t size) override { return std::realloc(p, size); }
    void free(void* p) override { std::free(p); }
};

// What an engine world does with the reports: counts stand in for events.
struct Reports final : NxUserNotify, NxUserContactReport {
    bool onJointBreak(NxReal, NxJoint&) override { return true; }
    void onWake(NxActor**, NxU32 n) override { events += n; }
    void onSleep(NxActor**, NxU32 n) override { events += n; }
    void onContactNotify(NxContactPair& pair, NxU32 e) override {
        NxContactStreamIterator it(pair.stream);
        // The stream is nested, so the iterator must go to a pair, then a patch, then a point
        // before getPoint has something to return. Only the first point is read, and a pair
        // without points is skipped.
        if (it.goNextPair() && it.goNextPatch() && it.goNextPoint())
            position += it.getPoint();
        // Adds the value of e itself, so the total is a running sum and not a number of contact
        // pairs.
        events += e;
    }
    size_t events = 0;
    NxVec3 position;
};

void BM_InterfacePile(benchmark::State& state) {
    HeapAllocator allocator;
    std::vector<NxVec3> points;
    std::vector<std::uint32_t> indices;
    floor_mesh(points, indices);
    // Cooked once, since the floor is the same in every iteration; each iteration only opens a new
    // stream over the bytes.
    std::vector<std::uint8_t> cooked = physx_test::cook_triangle_mesh(points, indices);
    size_t events = 0;
    for (auto _ : state) {
        // A pile that has settled would cost less to step, so each iteration starts again from a
        // new scene, built outside the timing.
        state.PauseTiming();
        NxPhysicsSDK* sdk = NxCreatePhysicsSDK(NX_PHYSICS_SDK_VERSION, &allocator, nullptr, NxPhysicsSDKDesc(), nullptr);
        Reports reports;
        NxSceneDesc desc;
        desc.gravity = NxVec3(0, 0, -9.82f);
        desc.userNotify = &reports;
        NxScene* scene = sdk->createScene(desc);
        // One simulate(1/60) becomes 4 fixed steps of 1/240 s, the same split as the library's
        // stepSimulation call. 60 frames are thus 240 steps, or one simulated second.
        scene->setTiming(1.0f / 240.0f, 4, NX_TIMESTEP_FIXED);
        scene->setUserContactReport(&reports);
        physx_test::MemoryStream stream(cooked);
        NxTriangleMesh* mesh = sdk->createTriangleMesh(stream);
        NxTriangleMeshShapeDesc floor;
        floor.meshData = mesh;
        // The description gets no body, which makes the floor a static actor.
        NxActorDesc floor_desc;
        floor_desc.shapes.pushBack(&floor);
        scene->createActor(floor_desc);
        for (int i = 0; i < box_count; ++i) {
            NxBoxShapeDesc shape;
            // 0.25 + 0.025 = 0.275; once the layer has taken the skin off, the box collides at
            // 0.25, like the library's box.
            shape.dimensions = NxVec3(half + skin);
            NxBodyDesc body;
            body.linearDamping = 0.01f;
            NxActorDesc d;
            // The description stores pointers to shape and body, so both must live until
            // createActor has returned.
            d.shapes.pushBack(&shape);
            d.body = &body;
            d.density = 1;
            d.globalPose.t = box_position(i);
            // Without these flags the boxes would ask for no contact reports, and the timed frames
            // would leave out the cost of extracting them.
            d.contactReportFlags = NX_NOTIFY_ON_START_TOUCH | NX_NOTIFY_FORCES | NX_NOTIFY_ON_END_TOUCH;
            scene->createActor(d);
        }
        state.ResumeTiming();
        for (int f = 0; f < frames; ++f) {
            // simulate starts the step, flushStream sends it off, and fetchResults with true
            // blocks until it has finished, so frames never overlap.
            scene->simulate(1.0f / 60.0f);
            scene->flushStream();
            scene->fetchResults(NX_RIGID_BODY_FINISHED, true);
        }
        state.PauseTiming();
        events += reports.events;
        // The floor actor in the scene uses the mesh, so the scene is released before the mesh,
        // and the SDK that made both comes last.
        sdk->releaseScene(*scene);
        sdk->releaseTriangleMesh(*mesh);
        NxReleasePhysicsSDK(sdk);
        state.ResumeTiming();
    }
    state.counters["events"] = double(events) / double(state.iterations());
}

// The same scene built directly: the layer's shapes shrunk by their skin,
// its average friction combine (0.5 with 0.5: each sqrt(0.5), multiplied),
// its damping conversion, sleep thresholds and sleep delay.
void BM_LibraryPile(benchmark::State& state) {
    std::vector<NxVec3> points;
    std::vector<std::uint32_t> indices;
    floor_mesh(points, indices);
    // The library takes int indices. Its vertex array keeps pointers to tri and points instead of
    // copying them, so both must outlive the floor shape.
    std::vector<int> tri(indices.begin(), indices.end());
    // The sleep delay is a global of the library and applies to every world in the process, so it
    // is put back at the end for the benchmarks that run later.
    btScalar saved_delay = gDeactivationTime;
    gDeactivationTime = 0.4f;
    for (auto _ : state) {
        state.PauseTiming();
        btDefaultCollisionConfiguration configuration;
        btCollisionDispatcher dispatcher(&configuration);
        btDbvtBroadphase broadphase;
        btSequentialImpulseConstraintSolver solver;
        btDiscreteDynamicsWorld world(&dispatcher, &broadphase, &solver, &configuration);
        world.setGravity(btVector3(0, 0, -9.82f));
        btTriangleIndexVertexArray array(int(tri.size() / 3), tri.data(), 3 * sizeof(int), int(points.size()),
                                         &points[0].x, sizeof(NxVec3));
        btBvhTriangleMeshShape floor_shape(&array, true, true);
        btRigidBody floor(0, nullptr, &floor_shape);
        floor.setFriction(std::sqrt(0.5f));
        world.addRigidBody(&floor);
        btBoxShape box_shape(btVector3(half, half, half));
        // The volume at density 1 uses the size with skin, as the interface scene does: 8 *
        // 0.275^3 is about 0.166. The inertia below comes from a temporary box of that size too,
        // while collisions use the 0.25 box.
        btScalar mass = 8 * (half + skin) * (half + skin) * (half + skin);
        btVector3 inertia;
        btBoxShape(btVector3(half + skin, half + skin, half + skin)).calculateLocalInertia(mass, inertia);
        std::vector<std::unique_ptr<btRigidBody>> boxes;
        for (int i = 0; i < box_count; ++i) {
            btRigidBody::btRigidBodyConstructionInfo info(mass, nullptr, &box_shape, inertia);
            NxVec3 p = box_position(i);
            info.m_startWorldTransform.setOrigin(btVector3(p.x, p.y, p.z));
            info.m_friction = std::sqrt(0.5f);
            // The library multiplies velocity by (1 - damping)^dt. With 1 - exp(-0.01) this
            // becomes exp(-0.01 * dt), the decay of a damping rate of 0.01 per second.
            info.m_linearDamping = 1 - std::exp(-0.01f);
            info.m_angularDamping = 1 - std::exp(-0.05f);
            info.m_linearSleepingThreshold = 0.15f;
            info.m_angularSleepingThreshold = 0.14f;
            boxes.push_back(std::make_unique<btRigidBody>(info));
            world.addRigidBody(boxes.back().get());
        }
        state.ResumeTiming();
        for (int f = 0; f < frames; ++f)
            world.stepSimulation(1.0f / 60.0f, 4, 1.0f / 240.0f);
        state.PauseTiming();
        // The world does not own its bodies, and boxes is destroyed before world, so the bodies
        // are taken out first.
        for (auto& b : boxes)
            world.removeRigidBody(b.get());
        world.removeRigidBody(&floor);
        state.ResumeTiming();
    }
    gDeactivationTime = saved_delay;
}

// The engine's physics world: boxes as actors bound to one-node scene graphs.
struct WorldPile {
    // graphs gets its full size here and must not grow later: each actor keeps the address of its
    // element, and a reallocation would leave those pointers dangling.
    WorldPile() : sdk(nullptr), graphs(box_count) {
        world = static_cast<torven::SimulatedPhysicsWorld*>(sdk.create_world(torven::default_allocator(), nullptr));
        std::vector<NxVec3> points;
        std::vector<std::uint32_t> indices;
        floor_mesh(points, indices);
        std::vector<std::uint8_t> cooked = physx_test::cook_triangle_mesh(points, indices);
        physx_test::MemoryStream stream(cooked);
        mesh = sdk.sdk().createTriangleMesh(stream);
        const torven::ShapeTemplateValues solid{0, torven::CollisionFilter{1, 1}};
        torven::MaterialValues material;
        material.density = 0.5f;
        torven::ActorDescription ground(torven::default_allocator());
        ground.shapes.push_back(torven::ShapeRecord{torven::shape_triangle_mesh, {0, 0, 0}, mesh, material, solid,
                                                    torven::matrix4x4_identity()});
        world->create_actor(ground, torven::matrix4x4_identity(), nullptr);
        for (int i = 0; i < box_count; ++i) {
            torven::ActorDescription d(torven::default_allocator());
            d.actor_template.flags = 1;
            d.flow_events[0] = 0;
            d.flow_events[1] = 1;
            // Passes 0.25 without the skin, unlike the interface benchmark, because the engine
            // adds the skin itself.
            d.add_box(torven::Vector3{half, half, half}, material, solid);
            torven::Matrix4x4 pose = torven::matrix4x4_identity();
            const NxVec3 p = box_position(i);
            // The translation sits in row 3 of the matrix, not in its last column.
            pose.m[3][0] = p.x, pose.m[3][1] = p.y, pose.m[3][2] = p.z;
            graphs[i].resize(1);
            // Parent -1 marks the only node as a root, so no parent transform comes between it and
            // the box.
            graphs[i].parents[0] = -1;
            torven::Actor* actor = world->create_actor(d, pose, nullptr);
            actor->scene_graph = &graphs[i];
            actor->node = 0;
            actors.push_back(actor);
        }
    }
    ~WorldPile() {
        // The world goes first, since its actors still point at graphs and its ground uses the
        // mesh. graphs is a member and is only destroyed after this body.
        sdk.destroy_world(torven::default_allocator(), world);
        sdk.release_triangle_mesh(mesh);
    }
    // The game world's walk: every record, with its actors resolved.
    size_t walk_events() {
        torven::Array<torven::u8> events(torven::default_allocator());
        world->take_events(events);
        size_t resolved = 0;
        // header[0] counts the bytes after the first 8, so a record with header[0] = 4 is 12 bytes
        // long. The step is 8 + header[0], and the walk ends when fewer than 12 bytes, a full
        // header, are left.
        for (torven::u32 at = 0; at + 12 <= events.size();) {
            torven::u32 header[3];
            std::memcpy(header, events.data() + at, 12);
            // Counts the records whose third word resolves to an actor, so the result can be lower
            // than the number of records.
            resolved += world->resolve_actor(header[2]) != nullptr;
            at += 8 + header[0];
        }
        return resolved;
    }
    bool all_at_rest() const {
        // The ground was never added to actors, so only the boxes are asked.
        for (torven::Actor* a : actors)
            if (!a->px->isSleeping())
                return false;
        return true;
    }

    torven::PhysicsSDKHolder sdk;
    torven::SimulatedPhysicsWorld* world = nullptr;
    NxTriangleMesh* mesh = nullptr;
    std::vector<torven::SceneGraph> graphs;
    std::vector<torven::Actor*> actors;
};

// Starts true and can only turn false: one iteration whose pile does not settle is enough, and
// later ones cannot reset it. main prints it after the runs.
bool world_rested = true;

void BM_WorldPile(benchmark::State& state) {
    size_t events = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Held by pointer so that reset can destroy the whole pile while the timer is still
        // paused.
        auto pile = std::make_unique<WorldPile>();
        state.ResumeTiming();
        for (int f = 0; f < frames; ++f) {
            pile->world->update(1.0f / 60.0f);
            // Runs after every update within the timing, so the cost of taking and resolving
            // events belongs to the result.
            events += pile->walk_events();
        }
        state.PauseTiming();
        // Checked on a continuation outside the timing: the pile must settle.
        for (int f = 0; f < 600 && !pile->all_at_rest(); ++f)
            pile->world->update(1.0f / 60.0f);
        world_rested = world_rested && pile->all_at_rest();
        pile.reset();
        state.ResumeTiming();
    }
    state.counters["events"] = double(events) / double(state.iterations());
}

constexpr int ray_count = 10000;

// A grid of 100 by 100 rays, 0.06 apart, from (-3, -3) to (2.94, 2.94). It starts at z = 10, above
// the highest box top at 1 + 4 * 0.7 + 0.25 = 4.05, and covers nearly the whole pile.
NxVec3 ray_origin(int i) { return NxVec3((i % 100) * 0.06f - 3, (i / 100) * 0.06f - 3, 10); }

void BM_WorldRaycasts(benchmark::State& state) {
    // No update is called, so the boxes hang where box_position put them, just as in the library
    // variant.
    WorldPile pile;
    torven::QueryFilter filter{3, torven::CollisionFilter{1, 1}};
    torven::ShapeCache cache;
    torven::RaycastCallback request(torven::default_allocator());
    size_t hits = 0;
    for (auto _ : state) {
        for (int i = 0; i < ray_count; ++i) {
            const NxVec3 o = ray_origin(i);
            pile.world->raycast_closest(torven::Ray{{o.x, o.y, o.z}, {0, 0, -1}, 100}, filter, cache, request);
            hits += request.hit;
        }
    }
    benchmark::DoNotOptimize(hits);
}

void BM_LibraryRaycasts(benchmark::State& state) {
    btDefaultCollisionConfiguration configuration;
    btCollisionDispatcher dispatcher(&configuration);
    btDbvtBroadphase broadphase;
    // Nothing is stepped here, so a collision world without a solver and with plain collision
    // objects is enough.
    btCollisionWorld world(&dispatcher, &broadphase, &configuration);
    std::vector<NxVec3> points;
    std::vector<std::uint32_t> indices;
    floor_mesh(points, indices);
    std::vector<int> tri(indices.begin(), indices.end());
    btTriangleIndexVertexArray array(int(tri.size() / 3), tri.data(), 3 * sizeof(int), int(points.size()),
                                     &points[0].x, sizeof(NxVec3));
    btBvhTriangleMeshShape floor_shape(&array, true, true);
    btCollisionObject floor;
    floor.setCollisionShape(&floor_shape);
    world.addCollisionObject(&floor);
    btBoxShape box_shape(btVector3(half, half, half));
    std::vector<std::unique_ptr<btCollisionObject>> boxes;
    for (int i = 0; i < box_count; ++i) {
        boxes.push_back(std::make_unique<btCollisionObject>());
        const NxVec3 p = box_position(i);
        boxes.back()->getWorldTransform().setOrigin(btVector3(p.x, p.y, p.z));
        boxes.back()->setCollisionShape(&box_shape);
        world.addCollisionObject(boxes.back().get());
    }
    // rayTest finds its candidates through the broadphase, so the bounding boxes must be up to
    // date before the first ray.
    world.updateAabbs();
    size_t hits = 0;
    for (auto _ : state) {
        for (int i = 0; i < ray_count; ++i) {
            const NxVec3 o = ray_origin(i);
            // The library takes end points: 100 below the origin equals the direction (0, 0, -1)
            // and length 100 of the world's ray.
            btVector3 from(o.x, o.y, o.z), to(o.x, o.y, o.z - 100);
            // Made anew for every ray, because the callback keeps the closest fraction found so
            // far and would reject farther hits of the next ray.
            btCollisionWorld::ClosestRayResultCallback result(from, to);
            world.rayTest(from, to, result);
            hits += result.hasHit();
        }
    }
    benchmark::DoNotOptimize(hits);
    for (auto& b : boxes)
        world.removeCollisionObject(b.get());
    world.removeCollisionObject(&floor);
}

// Five repetitions of each pile benchmark give the reporter several times to take a median from,
// as a full pile run varies more than one ray pass.
BENCHMARK(BM_InterfacePile)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_WorldPile)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_LibraryPile)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_WorldRaycasts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryRaycasts)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // Comes before any benchmark runs, since the world variants take their memory from the
    // engine's default allocator.
    torven::memory_init();
    benchmark::Initialize(&argc, argv);
    bench::KeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const double library = reporter.median("BM_LibraryPile");
    // A command-line filter can leave the library benchmark out; the check then skips the goal
    // instead of dividing by zero. The raycast goal below is guarded the same way.
    if (library > 0) {
        std::printf("every box of the world pile came to rest: %s\n", world_rested ? "yes" : "no");
        bench::print_goal("physics world update with event walk and write-back against the library step",
                          reporter.median("BM_WorldPile") / library, 1.3);
    }
    const double rays = reporter.median("BM_LibraryRaycasts");
    if (rays > 0)
        bench::print_goal("physics world closest raycasts against the library rayTest",
                          reporter.median("BM_WorldRaycasts") / rays, 1.3);
    // Comes after the last benchmark, when each WorldPile has been destroyed and its engine memory
    // given back.
    torven::memory_shutdown();
    return 0;
}
