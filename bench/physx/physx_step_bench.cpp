// 500 boxes falling into a pile on a static triangle-mesh floor, 60 frames of
// 1/60 s: through the physics interface (with contact, wake and sleep report
// extraction) against the simulation library stepping the identical scene
// directly (stepSimulation(1/60, 4, 1/240)).

#include <benchmark/benchmark.h>

#include <btBulletDynamicsCommon.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "cooked_mesh_writer.h"
#include "physx/nx_physics.h"

namespace {

constexpr int box_count = 500;
constexpr int frames = 60;
constexpr float half = 0.25f;       // resting half extent of a box
constexpr float skin = 0.025f;      // what the engine adds, the layer takes off
constexpr float floor_size = 20;    // half size of the floor
constexpr int floor_cells = 20;     // per side: 800 triangles

NxVec3 box_position(int i) {
    int layer = i / 100, row = (i / 10) % 10, column = i % 10;
    // Slightly staggered columns so that the pile topples.
    return NxVec3((column - 4.5f) * 0.6f + 0.05f * layer, (row - 4.5f) * 0.6f, 1 + layer * 0.7f);
}

void floor_mesh(std::vector<NxVec3>& points, std::vector<std::uint32_t>& indices) {
    for (int y = 0; y <= floor_cells; ++y)
        for (int x = 0; x <= floor_cells; ++x)
            points.push_back(NxVec3(-floor_size + 2 * floor_size * x / floor_cells,
                                    -floor_size + 2 * floor_size * y / floor_cells, 0));
    for (int y = 0; y < floor_cells; ++y) {
        for (int x = 0; x < floor_cells; ++x) {
            std::uint32_t a = y * (floor_cells + 1) + x, b = a + 1, c = a + floor_cells + 1, d = c + 1;
            indices.insert(indices.end(), {a, b, d, a, d, c});
        }
    }
}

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
        if (it.goNextPair() && it.goNextPatch() && it.goNextPoint())
            position += it.getPoint();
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
    std::vector<std::uint8_t> cooked = physx_test::cook_triangle_mesh(points, indices);
    size_t events = 0;
    for (auto _ : state) {
        state.PauseTiming();
        NxPhysicsSDK* sdk = NxCreatePhysicsSDK(NX_PHYSICS_SDK_VERSION, &allocator, nullptr, NxPhysicsSDKDesc(), nullptr);
        Reports reports;
        NxSceneDesc desc;
        desc.gravity = NxVec3(0, 0, -9.82f);
        desc.userNotify = &reports;
        NxScene* scene = sdk->createScene(desc);
        scene->setTiming(1.0f / 240.0f, 4, NX_TIMESTEP_FIXED);
        scene->setUserContactReport(&reports);
        physx_test::MemoryStream stream(cooked);
        NxTriangleMesh* mesh = sdk->createTriangleMesh(stream);
        NxTriangleMeshShapeDesc floor;
        floor.meshData = mesh;
        NxActorDesc floor_desc;
        floor_desc.shapes.pushBack(&floor);
        scene->createActor(floor_desc);
        for (int i = 0; i < box_count; ++i) {
            NxBoxShapeDesc shape;
            shape.dimensions = NxVec3(half + skin);
            NxBodyDesc body;
            body.linearDamping = 0.01f;
            NxActorDesc d;
            d.shapes.pushBack(&shape);
            d.body = &body;
            d.density = 1;
            d.globalPose.t = box_position(i);
            d.contactReportFlags = NX_NOTIFY_ON_START_TOUCH | NX_NOTIFY_FORCES | NX_NOTIFY_ON_END_TOUCH;
            scene->createActor(d);
        }
        state.ResumeTiming();
        for (int f = 0; f < frames; ++f) {
            scene->simulate(1.0f / 60.0f);
            scene->flushStream();
            scene->fetchResults(NX_RIGID_BODY_FINISHED, true);
        }
        state.PauseTiming();
        events += reports.events;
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
    std::vector<int> tri(indices.begin(), indices.end());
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
        btScalar mass = 8 * (half + skin) * (half + skin) * (half + skin);
        btVector3 inertia;
        btBoxShape(btVector3(half + skin, half + skin, half + skin)).calculateLocalInertia(mass, inertia);
        std::vector<std::unique_ptr<btRigidBody>> boxes;
        for (int i = 0; i < box_count; ++i) {
            btRigidBody::btRigidBodyConstructionInfo info(mass, nullptr, &box_shape, inertia);
            NxVec3 p = box_position(i);
            info.m_startWorldTransform.setOrigin(btVector3(p.x, p.y, p.z));
            info.m_friction = std::sqrt(0.5f);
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
        for (auto& b : boxes)
            world.removeRigidBody(b.get());
        world.removeRigidBody(&floor);
        state.ResumeTiming();
    }
    gDeactivationTime = saved_delay;
}

BENCHMARK(BM_InterfacePile)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_LibraryPile)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
