/*
 * Builds a fresh SDK and scene for each test, lets the test create actors and step time, then
 * tears both down and checks for leaked memory. The SDK gets the addresses of the allocator and
 * output members, and the scene reports into the recorder, so these objects must outlive both;
 * TearDown releases the scene and SDK while they still exist. Tests read results from the scene or
 * from the lists the recorder fills during a step.
 */
#pragma once
// Test fixture for the physics interface: an SDK with a counting allocator
// and a recording output stream, one scene stepped as the engine steps it
// (gravity -9.82 along Z, fixed 1/240 s steps, at most four per simulate),
// report recorders and helpers that make actors the way the engine does
// (primitive dimensions grown by the 0.025 skin the engine adds).
//
//   TEST_F(PhysxTest, Falls) { NxActor* b = box({0, 0, 3}, {0.5f, 0.5f, 0.5f}); step(60); ... }

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "cooked_mesh_writer.h"
#include "physx/nx_physics.h"

namespace physx_test {

// What the engine adds to primitive dimensions to cancel the SDK's skin.
constexpr float engine_skin = 0.025f;
// Magnitude only; SetUp negates it, so bodies fall towards negative Z.
constexpr float gravity = 9.82f;

// Keeps the address of each outstanding block in live, which TearDown expects to find empty after
// the SDK is released.
class CountingAllocator final : public NxUserAllocator {
public:
    // The unqualified call resolves to the member malloc below, so debug allocations are tracked
    // and counted too.
    void* mallocDEBUG(size_t size, const char*, int) override { return malloc(size); }
    void* malloc(size_t size) override {
        // A size of zero becomes one byte, because std::malloc(0) may return null and the caller
        // would get no distinct block.
        void* p = std::malloc(size ? size : 1);
        live.insert(p);
        ++allocations;
        return p;
    }
    void* realloc(void* memory, size_t size) override {
        // The old address goes first because the block may move and leave it stale. A null address
        // erases nothing, and std::realloc then acts as malloc.
        live.erase(memory);
        void* p = std::realloc(memory, size ? size : 1);
        live.insert(p);
        return p;
    }
    void free(void* memory) override {
        if (!memory)
            return;
        live.erase(memory);
        std::free(memory);
    }
    std::set<void*> live;
    // Counts malloc calls over the allocator's whole life; realloc does not add to it and free
    // does not lower it.
    size_t allocations = 0;
};

class RecordingOutput final : public NxUserOutputStream {
public:
    void reportError(NxErrorCode code, const char* message, const char*, int) override {
        errors.push_back({code, message});
    }
    // Continuing keeps the run alive after an SDK assertion. The violation is not added to errors,
    // so has() cannot find it.
    NxAssertResponse reportAssertViolation(const char*, const char*, int) override { return NX_AR_CONTINUE; }
    void print(const char*) override {}
    bool has(NxErrorCode code) const {
        for (auto& e : errors)
            if (e.first == code)
                return true;
        return false;
    }
    std::vector<std::pair<NxErrorCode, std::string>> errors;
};

// Stores events in arrival order, duplicates included, until clear() is called. Actors, shapes and
// joints are kept as bare pointers: compare them by address, and do not follow them once the
// object may have been released.
class Recorder final : public NxUserNotify, public NxUserContactReport, public NxUserTriggerReport {
public:
    struct Contact {
        NxActor* actors[2];
        bool deleted[2];
        NxU32 events;
        NxVec3 normal_force, friction_force;
        bool has_point;
        NxVec3 point;
        NxShape* shapes[2];
    };
    struct Trigger {
        NxShape* trigger;
        NxShape* other;
        NxU32 status;
    };

    bool onJointBreak(NxReal force, NxJoint& joint) override {
        breaks.push_back(&joint);
        return true;
    }
    void onWake(NxActor** actors, NxU32 count) override { woke.insert(woke.end(), actors, actors + count); }
    void onSleep(NxActor** actors, NxU32 count) override { slept.insert(slept.end(), actors, actors + count); }
    void onContactNotify(NxContactPair& pair, NxU32 events) override {
        // Positional initialisation: the values must stay in the order of Contact's fields. Shapes
        // start null and has_point false, which is what remains if the stream is empty.
        Contact c{{pair.actors[0], pair.actors[1]}, {pair.isDeletedActor[0], pair.isDeletedActor[1]}, events,
                  pair.sumNormalForce, pair.sumFrictionForce, false, NxVec3(), {nullptr, nullptr}};
        NxContactStreamIterator it(pair.stream);
        // The iterator must be advanced before it is read: pair, then patch, then point. Only the
        // first pair and its first point are kept, so a contact with four points still records
        // one.
        if (it.goNextPair()) {
            c.shapes[0] = it.getShape(0);
            c.shapes[1] = it.getShape(1);
            if (it.goNextPatch() && it.goNextPoint()) {
                c.has_point = true;
                c.point = it.getPoint();
            }
        }
        contacts.push_back(c);
    }
    void onTrigger(NxShape& trigger, NxShape& other, NxTriggerFlag status) override {
        triggers.push_back({&trigger, &other, NxU32(status)});
    }
    // Lets a test drop the events of a settling phase and look only at what follows.
    void clear() {
        breaks.clear();
        woke.clear();
        slept.clear();
        contacts.clear();
        triggers.clear();
    }
    std::vector<NxJoint*> breaks;
    std::vector<NxActor*> woke, slept;
    std::vector<Contact> contacts;
    std::vector<Trigger> triggers;
};

// The engine's collision filter: two 64-bit masks in four words.
inline NxGroupsMask groups(std::uint64_t first, std::uint64_t second) {
    // The casts keep the low 32 bits and the shifts supply the high ones: groups(1, 2) gives the
    // words 1, 0, 2, 0.
    return NxGroupsMask{std::uint32_t(first), std::uint32_t(first >> 32), std::uint32_t(second),
                        std::uint32_t(second >> 32)};
}

inline NxMat34 at(const NxVec3& p) {
    NxMat34 m;
    m.t = p;
    return m;
}

class PhysxTest : public ::testing::Test {
protected:
    void SetUp() override {
        // From here on the SDK allocates through the counting allocator, so whatever it takes must
        // be returned by the end of TearDown.
        sdk = NxCreatePhysicsSDK(NX_PHYSICS_SDK_VERSION, &allocator, &output, NxPhysicsSDKDesc(), nullptr);
        ASSERT_NE(sdk, nullptr);
        NxSceneDesc desc;
        desc.gravity = NxVec3(0, 0, -gravity);
        desc.userNotify = &recorder;
        scene = sdk->createScene(desc);
        ASSERT_NE(scene, nullptr);
        // Four steps of 1/240 s make exactly 1/60 s, the default dt of step(); a longer dt would
        // not fit in one simulate call.
        scene->setTiming(1.0f / 240.0f, 4, NX_TIMESTEP_FIXED);
        scene->setUserContactReport(&recorder);
        scene->setUserTriggerReport(&recorder);
    }
    void TearDown() override {
        if (scene)
            sdk->releaseScene(*scene);
        NxReleasePhysicsSDK(sdk);
        // Must come after the SDK is released, since the SDK's own blocks are in the set until
        // then.
        EXPECT_TRUE(allocator.live.empty()) << allocator.live.size() << " blocks left";
    }

    // The engine's filter settings: collide when one shape's first mask
    // meets the other's second mask.
    void use_engine_filter() {
        // OR with the empty constants set below leaves both masks unchanged, so only the swapped
        // AND decides. Masks (1, 1) and (2, 2) share no bit and do not match.
        scene->setFilterOps(NX_FILTEROP_OR, NX_FILTEROP_OR, NX_FILTEROP_SWAP_AND);
        scene->setFilterBool(true);
        scene->setFilterConstant0(NxGroupsMask());
        scene->setFilterConstant1(NxGroupsMask());
    }

    // The descriptor holds pointers to shape and to the local body, so both must stay alive until
    // createActor returns.
    NxActor* actor(NxShapeDesc& shape, const NxVec3& position, bool dynamic, NxReal density = 1) {
        NxBodyDesc body;
        NxActorDesc desc;
        desc.shapes.pushBack(&shape);
        // A null body is what makes the actor static. Density gives a dynamic actor its mass and
        // is zero for a static one.
        desc.body = dynamic ? &body : nullptr;
        desc.density = dynamic ? density : 0;
        desc.globalPose = at(position);
        return scene->createActor(desc);
    }

    // A box of the engine's half extents (grown by the engine's skin).
    NxActor* box(const NxVec3& position, const NxVec3& half, bool dynamic = true, NxGroupsMask mask = NxGroupsMask(),
                 NxU32 shape_flags = NX_SF_VISUALIZATION) {
        NxBoxShapeDesc shape;
        // A half extent of 0.5 is passed on as 0.525 on each axis.
        shape.dimensions = half + NxVec3(engine_skin);
        shape.groupsMask = mask;
        shape.shapeFlags = shape_flags;
        return actor(shape, position, dynamic);
    }

    NxActor* sphere(const NxVec3& position, float radius, bool dynamic = true, NxGroupsMask mask = NxGroupsMask(),
                    NxU32 shape_flags = NX_SF_VISUALIZATION) {
        NxSphereShapeDesc shape;
        shape.radius = radius + engine_skin;
        shape.groupsMask = mask;
        shape.shapeFlags = shape_flags;
        return actor(shape, position, dynamic);
    }

    // Static ground whose top face is at z = 0.
    NxActor* ground(NxGroupsMask mask = NxGroupsMask()) { return box({0, 0, -1}, {50, 50, 1}, false, mask); }

    // With the defaults, step(60) advances one second of simulated time.
    void step(int frames = 1, float dt = 1.0f / 60.0f) {
        for (int i = 0; i < frames; ++i) {
            scene->simulate(dt);
            // Starts the work queued by simulate; the blocking fetchResults then waits for it, so
            // the recorder's lists are ready when step returns. A failed assertion leaves only
            // step, not the calling test.
            scene->flushStream();
            ASSERT_TRUE(scene->fetchResults(NX_RIGID_BODY_FINISHED, true));
        }
    }

    std::vector<std::uint8_t> cook_floor_bytes(float half_size = 20) { return cook_floor(half_size); }

    CountingAllocator allocator;
    RecordingOutput output;
    Recorder recorder;
    NxPhysicsSDK* sdk = nullptr;
    NxScene* scene = nullptr;
};

} // namespace physx_test
