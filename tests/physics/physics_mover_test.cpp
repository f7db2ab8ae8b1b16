/*
 * Moves capsule movers over boxes and checks where they stop, what they count and which events the
 * world queues. The fixture lays a static floor with its top at z 0, and each test adds its
 * obstacles, creates movers by foot position and drives them with explicit move calls. The world
 * is never stepped here, so gravity has to be part of each move. Results are read from the mover,
 * its controller or the event bytes, and the world's destruction ends the test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "foundation/math/math_helpers.h"
#include "physics/physics_sdk.h"
#include "physics/physics_world.h"
#include "physx/nx_controller.h"
#include "support/memory_environment.h"

namespace torven {
namespace {

class PhysicsMoverTest : public ::testing::Test {
protected:
    PhysicsMoverTest() {
        world = static_cast<SimulatedPhysicsWorld*>(sdk.create_world(default_allocator(), nullptr));
        // Half a metre thick each way around z -0.5 puts the top at z 0, where a mover's foot
        // starts by default.
        ground = block(Vector3{20, 20, 0.5f}, 0, 0, -0.5f);
    }
    ~PhysicsMoverTest() override { sdk.destroy_world(default_allocator(), world); }

    // A static (or, with mass, dynamic) box; half extents h, centre (x, y, z).
    Actor* block(const Vector3& h, f32 x, f32 y, f32 z, f32 mass = 0) {
        ActorDescription d(default_allocator());
        d.actor_template.flags = mass > 0 ? 1 : 0;
        d.actor_template.mass = mass;
        d.add_box(h, MaterialValues{}, ShapeTemplateValues{0, CollisionFilter{1, 1}});
        Matrix4x4 pose = matrix4x4_identity();
        pose.m[3][0] = x, pose.m[3][1] = y, pose.m[3][2] = z;
        return world->create_actor(d, pose, nullptr);
    }
    Mover* mover(f32 height = 2.0f, f32 radius = 0.5f, Vector3 foot = {0, 0, 0}) {
        return world->create_mover(MoverTemplate{height, radius, 0, 0.707f, 0.4f, -1, -1}, foot, nullptr);
    }
    // Walks along x in small steps with a little gravity each step.
    void walk(Mover* m, f32 distance) {
        // Counts the distance asked for, not the distance reached: 2 m gives about 40 moves even
        // when an obstacle holds the mover.
        for (f32 x = 0; x < distance; x += 0.05f)
            m->move(Vector3{0.05f, 0, -0.02f});
    }

    PhysicsSDKHolder sdk{nullptr};
    SimulatedPhysicsWorld* world = nullptr;
    Actor* ground = nullptr;
};

TEST_F(PhysicsMoverTest, TheCentreSitsAboveTheFootAndTheFootIsReportedBack) {
    Mover* m = mover();
    ASSERT_NE(m, nullptr);
    // The centre is the foot plus half the height: 0 + 2 / 2 = 1.
    EXPECT_DOUBLE_EQ(m->controller->getPosition().z, 1.0);
    EXPECT_NEAR(m->position().z, 0.0f, 1e-6f);
    Mover* squat = mover(1.0f, 0.5f, Vector3{5, 0, 0});
    // Height 1 less two radii of 0.5 leaves a cylinder of length 0, which is raised to 0.001.
    EXPECT_FLOAT_EQ(static_cast<NxCapsuleController*>(squat->controller)->getHeight(), 0.001f);
    EXPECT_EQ(m->standing_frames, 0u);
    EXPECT_EQ(m->flying_frames, 0u);
}

TEST_F(PhysicsMoverTest, MovesDownOntoAFloorCountStandingFramesAndSidewaysMovesFly) {
    Mover* m = mover(2.0f, 0.5f, Vector3{0, 0, 0.2f});
    m->move(Vector3{0, 0, -1});
    EXPECT_TRUE(m->standing);
    EXPECT_EQ(m->standing_frames, 1u);
    m->move(Vector3{0, 0, -1});
    EXPECT_EQ(m->standing_frames, 2u);
    EXPECT_NE(m->collision_flags & NXCC_COLLISION_DOWN, 0u);
    // With no downward part the move reports no floor contact, so the standing count restarts at 0
    // although the floor is still just below.
    m->move(Vector3{1, 0, 0});
    EXPECT_FALSE(m->standing);
    EXPECT_EQ(m->standing_frames, 0u);
    EXPECT_EQ(m->flying_frames, 1u);
}

TEST_F(PhysicsMoverTest, AMoverSlidesAlongAWall) {
    block(Vector3{0.5f, 10, 2}, 2, 0, 2);  // a wall at x 1.5..2.5
    Mover* m = mover();
    for (int i = 0; i < 40; ++i)
        m->move(Vector3{0.1f, 0.1f, -0.01f});
    const Vector3 p = m->position();
    // The wall's face is at x 1.5 and the radius is 0.5, so the centre can't pass 1.0. The 40
    // moves ask for 4 m along y, of which more than 3 must remain.
    EXPECT_LT(p.x, 1.5f - 0.5f + 0.01f) << "held by the wall";
    EXPECT_GT(p.y, 3.0f) << "slid along it";
}

TEST_F(PhysicsMoverTest, AStepBelowTheStepOffsetIsClimbedAndAHigherOneRefused) {
    block(Vector3{1, 1, 0.15f}, 2, 0, 0.15f);   // 0.3 high
    block(Vector3{1, 1, 0.3f}, 2, 5, 0.3f);     // 0.6 high
    Mover* low = mover();
    Mover* high = mover(2.0f, 0.5f, Vector3{0, 5, 0});
    // The steps begin at x 1 in lanes 5 m apart, so the movers don't meet. The template's 0.4 lies
    // between the two heights, 0.3 and 0.6.
    walk(low, 2.0f);
    walk(high, 2.0f);
    // Both float the skin width (0.1) above what they stand on.
    EXPECT_NEAR(low->position().z, 0.3f + 0.1f, 0.05f) << "on top of the low step";
    EXPECT_GT(low->position().x, 1.5f);
    EXPECT_LT(high->position().x, 1.0f) << "stopped before the high step";
    EXPECT_NEAR(high->position().z, 0.1f, 0.05f);
}

TEST_F(PhysicsMoverTest, HittingADynamicBoxWritesAnEventAndStaticHitsDoNot) {
    Actor* box = block(Vector3{0.5f, 0.5f, 0.5f}, 2, 0, 0.5f, 1.0f);
    Mover* m = mover();
    Array<u8> ignored(default_allocator());
    // Takes what the setup may have queued, so the later take holds the events of the walk.
    world->take_events(ignored);
    walk(m, 1.5f);
    Array<u8> bytes(default_allocator());
    world->take_events(bytes);
    bool hit = false;
    for (u32 i = 0; i + 8 <= bytes.size();) {
        u32 header[3];
        std::memcpy(header, bytes.data() + i, 12);
        if (header[1] == physics_event_mover_hit_actor) {
            u32 key;
            std::memcpy(&key, bytes.data() + i + 12, 4);
            EXPECT_EQ(world->resolve_mover(header[2]), m);
            hit = hit || world->resolve_actor(key) == box;
            EXPECT_NE(world->resolve_actor(key), ground);
        }
        // The first word is the size of what follows the two-word header, so a payload of 8 bytes
        // advances 16. In a hit event the payload starts with the mover's key at byte 8, then the
        // actor's at byte 12.
        i += 8 + header[0];
    }
    EXPECT_TRUE(hit);
}

TEST_F(PhysicsMoverTest, DestroyingAStaticActorMakesTheNextMoveReportASceneChange) {
    Actor* post = block(Vector3{0.2f, 0.2f, 1}, 1, 0, 1);
    Mover* m = mover();
    m->move(Vector3{0, 0, -0.1f});
    EXPECT_EQ(m->scene_changes_reported, 0u);
    // The post's near side is at x 0.8, beyond the mover's radius of 0.5, so the report comes from
    // the removal and not from contact.
    world->destroy_actor(post);
    m->move(Vector3{0, 0, -0.1f});
    EXPECT_EQ(m->scene_changes_reported, 1u);
    EXPECT_EQ(m->controller->getSceneChangeCount(), 1u);
    world->destroy_mover(m);
    EXPECT_EQ(world->resolve_mover(1), nullptr);
}

}  // namespace
}  // namespace torven
