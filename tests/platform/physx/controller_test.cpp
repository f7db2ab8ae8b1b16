// Character controllers: walking, sliding, stepping, slopes, hit reports.

#include <algorithm>
#include <cmath>

#include "physx_fixture.h"

namespace physx_test {
namespace {

// Stores a copy of each hit so that a test can look at them after its moves. Nothing clears the
// lists, so they gather the hits of a whole test. Both callbacks return the action that asks for
// no push on what was hit.
struct HitRecorder : NxUserControllerHitReport {
    NxControllerAction onShapeHit(const NxControllerShapeHit& hit) override {
        shapes.push_back(hit);
        return NX_ACTION_NONE;
    }
    NxControllerAction onControllerHit(const NxControllersHit& hit) override {
        controllers.push_back(hit);
        return NX_ACTION_NONE;
    }
    // Compares addresses alone, without looking into the shape.
    bool hit_shape(const NxShape* s) const {
        return std::any_of(shapes.begin(), shapes.end(), [&](const NxControllerShapeHit& h) { return h.shape == s; });
    }
    std::vector<NxControllerShapeHit> shapes;
    std::vector<NxControllersHit> controllers;
};

// A capsule of radius 0.5 and total height 2 standing at the origin, step
// offset 0.4, 45 degree slope limit, up along Z, on a ground at z = 0.
class PhysxControllerTest : public PhysxTest {
protected:
    // The base sets up the scene and allocator used here, so it runs first. The ground comes
    // before the controller that stands on it.
    void SetUp() override {
        PhysxTest::SetUp();
        floor = ground();
        manager = NxCreateControllerManager(&allocator);
        controller = make(NxVec3(0, 0, 0));
        ASSERT_NE(controller, nullptr);
    }
    // The reverse of the set-up: the manager and its controllers go while the base's objects still
    // exist.
    void TearDown() override {
        NxReleaseControllerManager(manager);
        PhysxTest::TearDown();
    }
    NxController* make(const NxVec3& foot) {
        NxCapsuleControllerDesc d;
        d.radius = 0.5f;
        d.height = 1;
        // The position is the capsule's centre: half the cylinder (0.5) plus the radius (0.5) puts
        // it 1.0 above the foot.
        d.position = NxExtendedVec3(foot.x, foot.y, foot.z + 1.0);
        d.upDirection = NX_Z;
        // The limit is given as a cosine, about 0.707 for 45 degrees, so a gentler slope has a
        // larger value than the limit.
        d.slopeLimit = std::cos(0.785398f);
        d.stepOffset = 0.4f;
        d.skinWidth = 0.1f;
        // Controllers made here share one recorder; the hit itself tells which of them moved.
        d.callback = &hits;
        d.climbingMode = CLIMB_CONSTRAINED;
        return manager->createController(scene, d);
    }
    // Repeats one move and gathers the collision flags of the whole walk, so a side hit in a
    // single move still shows in the result. Without a controller argument it drives the fixture's
    // own.
    NxU32 walk(const NxVec3& per_move, int moves, NxController* c = nullptr) {
        c = c ? c : controller;
        NxU32 all = 0;
        for (int i = 0; i < moves; ++i) {
            NxU32 flags = 0;
            c->move(per_move, 0xffffffff, 0.001f, flags, 1.0f);
            all |= flags;
        }
        return all;
    }
    NxVec3 centre(NxController* c = nullptr) {
        // Positions are kept in double precision; narrowing to float loses nothing that matters
        // this close to the origin.
        const NxExtendedVec3& p = (c ? c : controller)->getPosition();
        return NxVec3(float(p.x), float(p.y), float(p.z));
    }
    // The lowest point of the capsule.
    float foot() { return centre().z - 1.0f; }

    NxActor* floor = nullptr;
    NxControllerManager* manager = nullptr;
    NxController* controller = nullptr;
    HitRecorder hits;
};

TEST_F(PhysxControllerTest, StandsOnTheFloorItsSkinAbove) {
    // Creation leaves the controller where it was put, with its foot at 0; the first move then
    // brings it to its skin's distance from the floor.
    EXPECT_EQ(centre(), NxVec3(0, 0, 1));
    NxU32 flags = walk(NxVec3(0, 0, -1), 1);
    EXPECT_EQ(flags, NxU32(NXCC_COLLISION_DOWN));
    EXPECT_NEAR(foot(), 0.1f, 0.01f);
    EXPECT_TRUE(hits.hit_shape(floor->getShapes()[0]));
}

TEST_F(PhysxControllerTest, WalksAlongTheFloor) {
    // The small downward part keeps the capsule on the floor so that the contact below is
    // reported, while 20 moves of 0.1 cover 2 m.
    NxU32 flags = walk(NxVec3(0.1f, 0, -0.05f), 20);
    EXPECT_NEAR(centre().x, 2, 0.01f);
    EXPECT_NEAR(foot(), 0.1f, 0.01f);
    EXPECT_TRUE(flags & NXCC_COLLISION_DOWN);
    EXPECT_FALSE(flags & NXCC_COLLISION_SIDES);
}

TEST_F(PhysxControllerTest, SlidesAlongAWall) {
    // The wall's near face is at 2.5 - 0.5 = 2. Radius and skin take 0.6, so x should stop near
    // 1.4; unblocked, it would reach 4.
    NxActor* wall = box({2.5f, 0, 2}, {0.5f, 10, 2}, false);
    NxU32 flags = walk(NxVec3(0.2f, 0.2f, -0.05f), 20);
    EXPECT_TRUE(flags & NXCC_COLLISION_SIDES);
    EXPECT_LE(centre().x, 2 - 0.6f + 0.01f) << "kept the radius and skin off the wall";
    EXPECT_GT(centre().x, 1.3f);
    EXPECT_GT(centre().y, 3) << "the blocked part of the motion turned into sliding";
    EXPECT_TRUE(hits.hit_shape(wall->getShapes()[0]));
}

TEST_F(PhysxControllerTest, ClimbsAStepBelowItsStepOffsetOnly) {
    struct Case {
        float height;
        bool climbed;
    } cases[] = {{0.3f, true}, {0.6f, false}};
    // The 0.4 step offset lies between the two heights. The box's front face is at 1.5: a climber
    // walks on to about x = 2.5, a blocked one stops near 1.5 - 0.6 = 0.9.
    for (const Case& c : cases) {
        NxActor* step_box = box({2.5f, 0, c.height / 2}, {1, 5, c.height / 2}, false);
        // Back to the start, with the foot at 0.1, the skin's distance above the floor.
        controller->setPosition(NxExtendedVec3(0, 0, 1.1));
        walk(NxVec3(0.1f, 0, -0.1f), 25);
        if (c.climbed) {
            EXPECT_GT(centre().x, 2) << c.height;
            EXPECT_NEAR(foot(), c.height + 0.1f, 0.02f) << c.height;
        } else {
            EXPECT_LT(centre().x, 1.5f) << c.height;
            EXPECT_NEAR(foot(), 0.1f, 0.02f) << c.height;
        }
        // The next box takes the same place, so this one has to go first.
        scene->releaseActor(*step_box);
    }
}

TEST_F(PhysxControllerTest, ClimbsGentleSlopesButNotSteepOnes) {
    struct Case {
        float degrees;
        bool climbed;
    } cases[] = {{20, true}, {60, false}};
    for (const Case& c : cases) {
        float a = c.degrees * 3.14159265f / 180;
        // The ramp is centred at floor level, so its lower half is buried and its surface rises
        // out of the floor shortly before x = 4, leaving no edge to step over.
        NxMat34 pose = at({4, 0, 0});
        pose.M.fromQuat(NxQuat(0, -std::sin(a / 2), 0, std::cos(a / 2))); // tilts +X up
        NxBoxShapeDesc d;
        d.dimensions = NxVec3(3, 5, 0.1f);
        NxActorDesc desc;
        desc.shapes.pushBack(&d);
        desc.globalPose = pose;
        NxActor* ramp = scene->createActor(desc);
        controller->setPosition(NxExtendedVec3(0, 0, 1.1));
        // Sixty moves aim at x = 6. There the surface of the 20 degree ramp is about 0.1 + 2 *
        // tan(20) = 0.83 high, so a foot above 0.6 has climbed and one below has not.
        walk(NxVec3(0.1f, 0, -0.2f), 60);
        if (c.climbed)
            EXPECT_GT(foot(), 0.6f) << c.degrees;
        else
            EXPECT_LT(foot(), 0.6f) << c.degrees;
        scene->releaseActor(*ramp);
    }
}

TEST_F(PhysxControllerTest, ReportsTheControllersItMeets) {
    NxController* other = make(NxVec3(2, 0, 0));
    ASSERT_NE(other, nullptr);
    walk(NxVec3(0.2f, 0, -0.05f), 10);
    // Kept apart by both radii and the mover's skin.
    EXPECT_NEAR(centre().x, 2 - 1.1f, 0.01f) << "controllers block each other";
    ASSERT_FALSE(hits.controllers.empty());
    // The mover is reported as the controller and the one that stood still as the other.
    EXPECT_EQ(hits.controllers[0].controller, controller);
    EXPECT_EQ(hits.controllers[0].other, other);
}

TEST_F(PhysxControllerTest, MaskedShapesAreWalkedThrough) {
    use_engine_filter();
    // The wall fills x from 2 to 3. A mask that passes lets a single 3 m move end inside it; one
    // that meets it stops the capsule near 1.4.
    NxActor* wall = box({2.5f, 0, 2}, {0.5f, 10, 2}, false, groups(2, 2));
    NxGroupsMask walker = groups(1, 1);
    NxU32 flags;
    controller->move(NxVec3(3, 0, 0), 0xffffffff, 0.001f, flags, 1.0f, &walker);
    EXPECT_NEAR(centre().x, 3, 0.01f);
    EXPECT_FALSE(hits.hit_shape(wall->getShapes()[0]));
    // Taken out of the wall before the blocked case, which must start in front of it.
    controller->setPosition(NxExtendedVec3(0, 0, 1.1));
    NxGroupsMask blocked = groups(2, 2);
    controller->move(NxVec3(3, 0, 0), 0xffffffff, 0.001f, flags, 1.0f, &blocked);
    EXPECT_LT(centre().x, 1.5f);
}

TEST_F(PhysxControllerTest, KinematicActorFollowsTheController) {
    NxActor* body = controller->getActor();
    ASSERT_NE(body, nullptr);
    walk(NxVec3(0.1f, 0, 0), 10);
    // The controller's actor is moved by the simulation, so it catches up once a step has run.
    step();
    EXPECT_NEAR(body->getGlobalPosition().x, centre().x, 1e-4f);
}

TEST_F(PhysxControllerTest, SceneChangesAreCounted) {
    EXPECT_EQ(controller->getSceneChangeCount(), 0u);
    controller->reportSceneChanged();
    EXPECT_EQ(controller->getSceneChangeCount(), 1u);
    EXPECT_EQ(controller->getUserData(), nullptr);
}

TEST_F(PhysxControllerTest, InvalidDescriptionsAndMovesAreRefused) {
    NxCapsuleControllerDesc d;
    d.radius = 0;
    d.height = 1;
    EXPECT_EQ(manager->createController(scene, d), nullptr);
    // The radius is mended here, so the position that is not a number is the reason for the second
    // refusal.
    d.radius = 1;
    d.position.x = NAN;
    EXPECT_EQ(manager->createController(scene, d), nullptr);
    EXPECT_EQ(manager->createController(nullptr, NxCapsuleControllerDesc()), nullptr);
    // Starts non-zero to show that even a refused move writes the flags; the position must stay as
    // it was.
    NxU32 flags = 7;
    controller->move(NxVec3(NAN, 0, 0), 0xffffffff, 0.001f, flags);
    EXPECT_EQ(flags, 0u);
    EXPECT_EQ(centre(), NxVec3(0, 0, 1));
}

TEST_F(PhysxControllerTest, ReleasingTheSceneReleasesItsControllers) {
    EXPECT_EQ(manager->getNbControllers(), 1u);
    sdk->releaseScene(*scene);
    // The pointer is stale after the release, and so is the controller's; the manager stays valid
    // and is released in the tear-down.
    scene = nullptr;
    EXPECT_EQ(manager->getNbControllers(), 0u);
}

} // namespace
} // namespace physx_test
