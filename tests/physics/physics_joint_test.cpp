/*
 * Fills joint records word by word, ties a small box to the world with them and checks where the
 * box ends up after some simulated time. Apart from the refusal test, each test makes a box,
 * passes a record's words and parameters to create_joint with a null second actor, steps the world
 * and measures the box. Gravity is the load, so what a joint permits shows in how far the box
 * falls or swings. The fixture destroys its world in the destructor body, before the SDK holder
 * member goes.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>

#include "foundation/math/math_helpers.h"
#include "physics/physics_sdk.h"
#include "physics/physics_world.h"
#include "physx/nx_scene.h"
#include "support/memory_environment.h"

namespace torven {
namespace {

// Record words of a joint of type between the first actor (a) and the world.
struct JointRecord {
    u32 words[30] = {};
    f32 params[15] = {};
    explicit JointRecord(u32 type, f32 max_force = FLT_MAX, f32 max_torque = FLT_MAX) {
        const f32 axis[3] = {0, 1, 0}, normal[3] = {1, 0, 0};
        // Both sides get the same normal and axis. That suits the fixture's bodies, which start
        // without rotation, so their own axes match the world's.
        for (u32 side = 0; side < 2; ++side) {
            std::memcpy(words + 2 + 3 * side, normal, 12);
            std::memcpy(words + 8 + 3 * side, axis, 12);
        }
        std::memcpy(&words[26], &max_force, 4);
        std::memcpy(&words[27], &max_torque, 4);
        words[29] = type;
    }
    void global_anchor(f32 x, f32 y, f32 z) {
        const f32 v[3] = {x, y, z};
        std::memcpy(words + 23, v, 12);
        // Or-ing keeps the word's other bits. The distance joint test leaves this flag clear and
        // fills words 20 to 22 instead.
        words[28] |= 1u;
    }
};

class PhysicsJointTest : public ::testing::Test {
protected:
    PhysicsJointTest() { world = static_cast<SimulatedPhysicsWorld*>(sdk.create_world(default_allocator(), nullptr)); }
    ~PhysicsJointTest() override { sdk.destroy_world(default_allocator(), world); }

    Actor* body(f32 x, f32 y, f32 z, f32 mass = 1.0f) {
        ActorDescription d(default_allocator());
        d.actor_template.flags = 1;
        d.actor_template.mass = mass;
        d.add_box(Vector3{0.25f, 0.25f, 0.25f}, MaterialValues{}, ShapeTemplateValues{0, CollisionFilter{1, 1}});
        Matrix4x4 pose = matrix4x4_identity();
        pose.m[3][0] = x, pose.m[3][1] = y, pose.m[3][2] = z;
        return world->create_actor(d, pose, nullptr);
    }
    NxVec3 position(const Actor* a) const { return a->px->getGlobalPosition(); }
    void run(f32 seconds) {
        for (f32 t = 0; t < seconds; t += 1.0f / 60.0f)
            world->update(1.0f / 60.0f);
    }

    PhysicsSDKHolder sdk{nullptr};
    SimulatedPhysicsWorld* world = nullptr;
};

TEST_F(PhysicsJointTest, AFixedJointToTheWorldHoldsTheActor) {
    Actor* a = body(0, 0, 5);
    JointRecord record(4);
    record.global_anchor(0, 0, 5);
    ASSERT_NE(world->create_joint(record.words, record.params, a, nullptr), nullptr);
    run(2.0f);
    const NxVec3 p = position(a);
    EXPECT_LT(std::sqrt(p.x * p.x + p.y * p.y + (p.z - 5) * (p.z - 5)), 0.001f);
}

TEST_F(PhysicsJointTest, ARevoluteLimitStopsAtItsBound) {
    // A pendulum about y hinged 1 m beside its box, limited to 0.5 rad.
    Actor* a = body(1, 0, 5);
    JointRecord record(1);
    record.global_anchor(0, 0, 5);
    record.params[0] = -0.5f, record.params[1] = 0.5f;
    ASSERT_NE(world->create_joint(record.words, record.params, a, nullptr), nullptr);
    run(2.0f);
    const NxVec3 p = position(a);
    // Negating z makes angles below the hinge positive. Hanging straight down would give about
    // 1.57; at the 0.5 limit the box is near x 0.88, z 4.52.
    const f32 angle = std::atan2(-(p.z - 5), p.x);
    EXPECT_LT(std::fabs(angle), 0.5f + 0.05f) << "held by the limit, not hanging straight down";
    // The lower bound proves that the box swung at all, which a rigid joint would fail.
    EXPECT_GT(std::fabs(angle), 0.3f);
}

TEST_F(PhysicsJointTest, ARevoluteLowLimitAtTheExtremeHasNoLimit) {
    Actor* a = body(1, 0, 5);
    JointRecord record(1);
    record.global_anchor(0, 0, 5);
    // A low bound of -FLT_MAX turns off the high bound too. A 1 m pendulum released level reaches
    // the bottom in about 0.6 s, so 0.7 s is enough.
    record.params[0] = -FLT_MAX, record.params[1] = 0.5f;
    ASSERT_NE(world->create_joint(record.words, record.params, a, nullptr), nullptr);
    run(0.7f);
    const NxVec3 p = position(a);
    EXPECT_GT(std::fabs(std::atan2(-(p.z - 5), p.x)), 0.8f) << "swings past 0.5";
}

TEST_F(PhysicsJointTest, ADistanceJointLimitsOnlyItsMaximum) {
    Actor* a = body(0, 0, 4.5f);
    JointRecord record(5);
    const f32 world_anchor[3] = {0, 0, 5};  // the box's centre to this point
    std::memcpy(record.words + 20, world_anchor, 12);
    // The minimum is off. The box starts 0.5 from the anchor, drops 1.5 more in about 0.55 s and
    // hangs at z 3.
    record.params[0] = -FLT_MAX, record.params[1] = 2.0f;
    ASSERT_NE(world->create_joint(record.words, record.params, a, nullptr), nullptr);
    run(2.0f);
    EXPECT_NEAR(5 - position(a).z, 2.0f, 0.02f) << "falls freely to the maximum and hangs there";
}

TEST_F(PhysicsJointTest, PastItsBreakForceAJointBreaksAndIsDestroyedLater) {
    Actor* a = body(0, 0, 5, 10.0f);
    JointRecord record(4, 20.0f, 20.0f);
    record.global_anchor(0, 0, 5);
    Joint* joint = world->create_joint(record.words, record.params, a, nullptr);
    ASSERT_NE(joint, nullptr);
    run(0.5f);
    // The handle must still be valid after the break, so this query comes before destroy_joint.
    EXPECT_TRUE(world->joint_broken(joint)) << "98 N of weight against a 20 N joint";
    EXPECT_LT(position(a).z, 4.5f);
    world->destroy_joint(joint);
}

TEST_F(PhysicsJointTest, UnknownTypesAndJointsWithoutActorsMakeNothing) {
    Actor* a = body(0, 0, 5);
    // Type 8 is refused even with a valid actor; the fixed record below has a known type but no
    // actor on either side.
    JointRecord unknown(8);
    EXPECT_EQ(world->create_joint(unknown.words, unknown.params, a, nullptr), nullptr);
    JointRecord fixed(4);
    EXPECT_EQ(world->create_joint(fixed.words, fixed.params, nullptr, nullptr), nullptr);
}

}  // namespace
}  // namespace torven
