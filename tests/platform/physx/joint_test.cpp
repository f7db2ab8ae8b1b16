// Joints: holding, limits, breaking, the world side, invalid descriptions.

#include <cmath>

#include "physx_fixture.h"

namespace physx_test {
namespace {

class PhysxJointTest : public PhysxTest {
protected:
    // Fills the description's frames from world values, as the engine does.
    void place(NxJointDesc& d, NxActor* a, NxActor* b, const NxVec3& anchor, const NxVec3& axis) {
        // The actors have to be in place before the two calls below, which convert world values
        // into the frame of each actor. A null actor stands for the world, whose side keeps them
        // unconverted.
        d.actor[0] = a;
        d.actor[1] = b;
        NxGetUtilLib()->NxJointDesc_SetGlobalAxis(d, axis);
        NxGetUtilLib()->NxJointDesc_SetGlobalAnchor(d, anchor);
    }
};

TEST_F(PhysxJointTest, FixedJointToTheWorldHoldsTheActor) {
    NxActor* b = box({0, 0, 5}, {0.5f, 0.5f, 0.5f});
    NxFixedJointDesc d;
    place(d, b, nullptr, {0, 0, 5}, {0, 0, 1});
    NxJoint* j = scene->createJoint(d);
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(j->getState(), NX_JS_SIMULATING);
    // Two seconds of gravity may move the box by less than a millimetre.
    step(120);
    EXPECT_LT(b->getGlobalPosition().distance(NxVec3(0, 0, 5)), 0.001f);
    EXPECT_EQ(j->getType(), NX_JOINT_FIXED);
}

TEST_F(PhysxJointTest, RevoluteJointSwingsAndStopsAtItsLimit) {
    // Both rounds start with the bar level, 1 m from a hinge along Y, and let it fall: first
    // freely, then with limits at 0.5 rad either way, so the sign of the joint angle does not
    // matter.
    for (bool limited : {false, true}) {
        NxActor* bar = box({1, 0, 5}, {0.5f, 0.1f, 0.1f});
        NxRevoluteJointDesc d;
        place(d, nullptr, bar, {0, 0, 5}, {0, 1, 0});
        if (limited) {
            d.flags |= NX_RJF_LIMIT_ENABLED;
            d.limit.low.value = -0.5f;
            d.limit.high.value = 0.5f;
        }
        NxJoint* j = scene->createJoint(d);
        ASSERT_NE(j, nullptr);
        float deepest = 0;
        for (int i = 0; i < 90; ++i) {
            step();
            NxVec3 p = bar->getGlobalPosition();
            // The angle below the horizontal: 0 at the start, about 1.57 when hanging straight
            // down. The largest value is kept, since the bar may swing back before the loop ends.
            deepest = std::max(deepest, std::atan2(5 - p.z, p.x));
            EXPECT_NEAR(p.distance(NxVec3(0, 0, 5)), 1, 0.01f) << "the bar stays on its hinge";
        }
        if (limited)
            EXPECT_NEAR(deepest, 0.5f, 0.06f);
        else
            EXPECT_GT(deepest, 1.2f);
        // The next round puts its bar in the same place, so the joint and then the bar are
        // removed.
        scene->releaseJoint(*j);
        scene->releaseActor(*bar);
    }
}

TEST_F(PhysxJointTest, JointPulledPastItsBreakForceBreaksOnceAndStays) {
    NxActor* b = box({0, 0, 5}, {0.5f, 0.5f, 0.5f});
    NxFixedJointDesc d;
    place(d, b, nullptr, {0, 0, 5}, {0, 0, 1});
    // The joint has to carry the whole weight to hold the box, and this limit is half of that, so
    // gravity alone breaks it.
    d.maxForce = 0.5f * b->getMass() * gravity;
    NxJoint* j = scene->createJoint(d);
    ASSERT_NE(j, nullptr);
    step(30);
    EXPECT_EQ(j->getState(), NX_JS_BROKEN);
    ASSERT_EQ(recorder.breaks.size(), 1u);
    EXPECT_EQ(recorder.breaks[0], j);
    // Falling 1 m takes about 27 of the 30 steps, so the joint must give way almost at once.
    EXPECT_LT(b->getGlobalPosition().z, 4) << "the box falls once free";
    step(10);
    // Ten more steps with the broken joint still in the scene must not report it again.
    EXPECT_EQ(recorder.breaks.size(), 1u);
    // Breaking does not release the joint; that is left to the caller. The step after it checks
    // that the scene runs on without it.
    scene->releaseJoint(*j);
    step();
}

TEST_F(PhysxJointTest, StrongJointDoesNotBreak) {
    NxActor* b = box({0, 0, 5}, {0.5f, 0.5f, 0.5f});
    NxFixedJointDesc d;
    place(d, b, nullptr, {0, 0, 5}, {0, 0, 1});
    // Twice the weight, so holding the box still stays within the limit.
    d.maxForce = 2 * b->getMass() * gravity;
    NxJoint* j = scene->createJoint(d);
    step(30);
    EXPECT_EQ(j->getState(), NX_JS_SIMULATING);
    EXPECT_TRUE(recorder.breaks.empty());
}

TEST_F(PhysxJointTest, TorqueAboutTheAnchorBreaksAJoint) {
    // A bar held at one end: its weight pulls with torque about the anchor.
    NxActor* bar = box({1, 0, 5}, {1, 0.1f, 0.1f});
    NxFixedJointDesc d;
    place(d, bar, nullptr, {0, 0, 5}, {0, 0, 1});
    // The bar's centre is 1 m from the anchor, so holding it level takes a torque of weight * 1,
    // twice this limit. The force limit is left alone, so the torque is what breaks the joint.
    d.maxTorque = 0.5f * bar->getMass() * gravity * 1;
    NxJoint* j = scene->createJoint(d);
    step(10);
    EXPECT_EQ(j->getState(), NX_JS_BROKEN);
}

TEST_F(PhysxJointTest, DistanceJointLimitsOnlyTheMaximum) {
    NxActor* b = sphere({0, 0, 4.5f}, 0.2f);
    NxDistanceJointDesc d;
    d.actor[0] = nullptr;
    d.actor[1] = b;
    // The first actor is the world, so its local anchor is a world position.
    d.localAnchor[0] = NxVec3(0, 0, 5);
    d.localAnchor[1] = NxVec3(0, 0, 0);
    // A huge negative minimum has to be accepted, and with its flag unset it must have no effect.
    d.minDistance = -NX_MAX_REAL;
    d.maxDistance = 2;
    d.flags = NX_DJF_MAX_DISTANCE_ENABLED;
    NxJoint* j = scene->createJoint(d);
    ASSERT_NE(j, nullptr);
    step(120);
    // The sphere starts 0.5 below the anchor, falls freely while the joint is slack and hangs at 5
    // - 2 = 3.
    EXPECT_NEAR(b->getGlobalPosition().z, 3, 0.05f);
}

TEST_F(PhysxJointTest, PrismaticJointSlidesOnlyAlongItsAxis) {
    NxActor* b = box({0, 0, 5}, {0.5f, 0.5f, 0.5f});
    NxPrismaticJointDesc d;
    place(d, b, nullptr, {0, 0, 5}, {1, 0, 0});
    ASSERT_NE(scene->createJoint(d), nullptr);
    // Mass times 2 gives a speed of 2 m/s, about 1 m in 30 steps. Gravity stays on, so the height
    // check shows that the joint carries the weight.
    b->addForce(NxVec3(b->getMass() * 2, 0, 0), NX_IMPULSE);
    step(30);
    NxVec3 p = b->getGlobalPosition();
    EXPECT_GT(p.x, 0.5f);
    EXPECT_NEAR(p.z, 5, 0.01f);
    EXPECT_NEAR(p.y, 0, 0.01f);
}

// Each joint type frees some directions of a box held at its centre and
// locks the others; an impulse along each axis shows which.
TEST_F(PhysxJointTest, JointTypesFreeTheirOwnDirections) {
    struct Case {
        const char* name;
        NxJointDesc* desc;
        bool x_free, y_free; // linear, along the joint axis (X) and across it (Y)
        bool spins;          // about the axis
    };
    // The cases hold pointers to these descriptions, so they must live as long as the loop.
    NxPrismaticJointDesc prismatic;
    NxCylindricalJointDesc cylindrical;
    NxPointOnLineJointDesc on_line;
    NxPointInPlaneJointDesc in_plane;
    NxRevoluteJointDesc revolute;
    NxFixedJointDesc fixed;
    NxSphericalJointDesc spherical;
    const Case cases[] = {
        {"prismatic", &prismatic, true, false, false},   {"cylindrical", &cylindrical, true, false, true},
        {"point on line", &on_line, true, false, true},  {"point in plane", &in_plane, false, true, true},
        {"revolute", &revolute, false, false, true},     {"fixed", &fixed, false, false, false},
        {"spherical", &spherical, false, false, true},
    };
    // The boxes are not released between cases; 3 m of spacing along Y keeps them apart.
    float y = 0;
    for (const Case& c : cases) {
        NxActor* b = box({0, y, 5}, {0.2f, 0.2f, 0.2f});
        b->raiseBodyFlag(NX_BF_DISABLE_GRAVITY);
        place(*c.desc, b, nullptr, {0, y, 5}, {1, 0, 0});
        NxJoint* j = scene->createJoint(*c.desc);
        ASSERT_NE(j, nullptr) << c.name;
        // A push of 1 m/s along X and Y moves a free direction about 0.25 m in 15 steps, and the
        // torque spins a free axis at about 1 rad/s. The thresholds of 0.05 and 0.1 separate free
        // from locked.
        b->addForce(NxVec3(1, 1, 0), NX_VELOCITY_CHANGE);
        b->addTorque(NxVec3(1, 0, 0), NX_VELOCITY_CHANGE);
        step(15);
        NxVec3 moved = b->getGlobalPosition() - NxVec3(0, y, 5);
        // Compares yes with yes, so a direction that is wrongly locked fails as well as one that
        // is wrongly free.
        EXPECT_EQ(std::fabs(moved.x) > 0.05f, c.x_free) << c.name;
        EXPECT_EQ(std::fabs(moved.y) > 0.05f, c.y_free) << c.name;
        EXPECT_EQ(std::fabs(b->getAngularVelocity().x) > 0.1f, c.spins) << c.name;
        y += 3;
    }
}

TEST_F(PhysxJointTest, RevoluteMotorTurnsTheActor) {
    NxActor* wheel = box({0, 0, 5}, {0.5f, 0.5f, 0.1f});
    wheel->raiseBodyFlag(NX_BF_DISABLE_GRAVITY);
    NxRevoluteJointDesc d;
    place(d, wheel, nullptr, {0, 0, 5}, {0, 0, 1});
    d.flags = NX_RJF_MOTOR_ENABLED;
    d.motor.velTarget = 2;
    d.motor.maxForce = 100;
    ASSERT_NE(scene->createJoint(d), nullptr);
    step(30);
    // The sign of the turn depends on which side of the joint the wheel is on, so only the speed
    // is checked.
    EXPECT_NEAR(std::fabs(wheel->getAngularVelocity().z), 2, 0.1f);
}

TEST_F(PhysxJointTest, SphericalJointKeepsTheAnchorsTogether) {
    NxActor* a = box({0, 0, 5}, {0.1f, 0.1f, 0.1f});
    // A kinematic body stays put under gravity and under the pull of the joint, so it serves as a
    // fixed pivot.
    a->raiseBodyFlag(NX_BF_KINEMATIC);
    NxActor* b = box({1, 0, 5}, {0.1f, 0.1f, 0.1f});
    NxSphericalJointDesc d;
    place(d, a, b, {0, 0, 5}, {1, 0, 0});
    ASSERT_NE(scene->createJoint(d), nullptr);
    float lowest = 5;
    for (int i = 0; i < 60; ++i) {
        step();
        // The anchor lies 1 m from the second box's centre, so keeping the anchors together means
        // keeping this distance.
        EXPECT_NEAR(b->getGlobalPosition().distance(NxVec3(0, 0, 5)), 1, 0.01f);
        lowest = std::min(lowest, b->getGlobalPosition().z);
    }
    EXPECT_LT(lowest, 4.1f) << "swings down like a pendulum";
}

// Pushed sideways in any direction, the bob swings out to the cone's half
// angle and no further.
TEST_F(PhysxJointTest, SphericalSwingLimitIsACone) {
    const float limit = 0.5f;
    for (float heading : {0.0f, 0.785f, 1.571f, 2.356f, 3.927f}) {
        // A different place for each heading, from 0 up to about 12 along Y.
        NxVec3 anchor(0, 3 * heading, 5);
        NxActor* bob = box(anchor - NxVec3(0, 0, 1), {0.1f, 0.1f, 0.1f});
        bob->raiseBodyFlag(NX_BF_DISABLE_GRAVITY);
        NxSphericalJointDesc d;
        place(d, nullptr, bob, anchor, {0, 0, -1});
        d.flags = NX_SJF_SWING_LIMIT_ENABLED;
        d.swingLimit.value = limit;
        NxJoint* j = scene->createJoint(d);
        ASSERT_NE(j, nullptr);
        // At 1 m from the anchor, 3 m/s is 3 rad/s, which would pass the 0.5 rad limit within 11
        // steps. With gravity off, nothing but the limit turns the bob back.
        bob->addForce(NxVec3(std::cos(heading), std::sin(heading), 0) * 3, NX_VELOCITY_CHANGE);
        float widest = 0;
        for (int i = 0; i < 60; ++i) {
            step();
            NxVec3 down = bob->getGlobalPosition() - anchor;
            down.normalize();
            // The angle from straight down. Rounding can push the cosine just past 1, where acos
            // gives NaN, so it is capped.
            widest = std::max(widest, std::acos(std::min(1.0f, -down.z)));
        }
        // Near the limit from both sides: the bob must reach the cone, not just stay inside it.
        EXPECT_NEAR(widest, limit, 0.05f) << "heading " << heading;
        scene->releaseJoint(*j);
        scene->releaseActor(*bob);
    }
}

// The swing axis moves the cone's centre away from the joint axis: a bob
// hanging on the axis is pushed into the cone.
TEST_F(PhysxJointTest, SphericalSwingAxisCentresTheCone) {
    NxVec3 anchor(0, 0, 5);
    NxActor* bob = box(anchor - NxVec3(0, 0, 1), {0.1f, 0.1f, 0.1f});
    bob->raiseBodyFlag(NX_BF_DISABLE_GRAVITY);
    NxSphericalJointDesc d;
    place(d, nullptr, bob, anchor, {0, 0, -1});
    // The bob starts on the joint axis, 0.6 rad from the cone's centre and so 0.4 outside the
    // cone. It gets no push; the limit alone has to move it.
    const float tilt = 0.6f, limit = 0.2f;
    d.flags = NX_SJF_SWING_LIMIT_ENABLED;
    // Given in the joint's own frame, with x along the normal and z along the axis, as the
    // world-space centre computed below spells out.
    d.swingAxis = NxVec3(std::sin(tilt), 0, std::cos(tilt)); // toward the normal
    d.swingLimit.value = limit;
    ASSERT_NE(scene->createJoint(d), nullptr);
    // The world side's joint space is the world's: the normal as given.
    NxVec3 centre = d.localNormal[0] * std::sin(tilt) + d.localAxis[0] * std::cos(tilt);
    step(60);
    NxVec3 down = bob->getGlobalPosition() - anchor;
    down.normalize();
    EXPECT_LT(std::acos(std::min(1.0f, down.dot(centre))), limit + 0.03f);
    // The cone's nearest edge is 0.6 - 0.2 = 0.4 rad from the joint axis; the 0.03 is tolerance.
    EXPECT_GT(std::acos(std::min(1.0f, -down.z)), tilt - limit - 0.03f) << "the bob left the joint axis";
}

// A joint spring holds the anchors together elastically: a hanging bob
// stretches it by m g / k, a target distance keeps them apart.
TEST_F(PhysxJointTest, SphericalJointSpringHoldsTheAnchorsElastically) {
    struct Case {
        const char* what;
        bool spring, gravity;
        float target, stretch;
    };
    const Case cases[] = {
        {"rigid without the spring", false, true, 0, 0},
        {"hanging on the spring", true, true, 0, 0.2f},
        {"spring with a target distance", true, false, 0.5f, 0.5f},
    };
    float y = 0;
    for (const Case& c : cases) {
        NxVec3 anchor(0, y, 5);
        NxActor* bob = box(anchor - NxVec3(0, 0, 1), {0.1f, 0.1f, 0.1f});
        if (!c.gravity)
            bob->raiseBodyFlag(NX_BF_DISABLE_GRAVITY);
        NxSphericalJointDesc d;
        place(d, nullptr, bob, anchor, {0, 0, -1});
        if (c.spring) {
            // A stiffness of m g / 0.2 makes the hanging bob stretch the spring by exactly 0.2,
            // whatever its mass.
            float m = bob->getMass(), k = m * gravity / 0.2f;
            d.flags = NX_SJF_JOINT_SPRING_ENABLED;
            d.jointSpring.spring = k;
            // Critical damping for this mass and stiffness: the bob settles without swinging to
            // and fro, so a single reading at the end is enough.
            d.jointSpring.damper = 2 * std::sqrt(k * m);
            d.jointSpring.targetValue = c.target;
        }
        ASSERT_NE(scene->createJoint(d), nullptr) << c.what;
        // Without gravity the anchors start on the same point, where a spring has no direction to
        // push them apart in; a small downward speed gives it one.
        if (!c.gravity)
            bob->addForce(NxVec3(0, 0, -0.5f), NX_VELOCITY_CHANGE);
        step(240);
        // The bob's anchor carried back into the world, to be measured against the fixed one.
        NxVec3 bob_anchor = bob->getGlobalPose() * d.localAnchor[1];
        EXPECT_NEAR(bob_anchor.distance(anchor), c.stretch, 0.03f) << c.what;
        y += 3;
    }
}

TEST_F(PhysxJointTest, ReleasingAnActorUnbindsItsJoint) {
    NxActor* b = box({0, 0, 5}, {0.5f, 0.5f, 0.5f});
    NxFixedJointDesc d;
    place(d, b, nullptr, {0, 0, 5}, {0, 0, 1});
    NxJoint* j = scene->createJoint(d);
    // The actor goes before its joint, which stays a valid object without anything to hold.
    scene->releaseActor(*b);
    EXPECT_EQ(j->getState(), NX_JS_UNBOUND);
    // Made-up non-null addresses that are never followed; finding null afterwards proves that
    // getActors wrote it.
    NxActor *x = reinterpret_cast<NxActor*>(1), *y = reinterpret_cast<NxActor*>(1);
    j->getActors(&x, &y);
    EXPECT_EQ(x, nullptr);
    // The scene must be able to step with the unbound joint in it, and the joint still needs its
    // own release.
    step(5);
    scene->releaseJoint(*j);
}

// Releasing a joint wakes both its bodies, even asleep: what it held is free
// to move.
TEST_F(PhysxJointTest, ReleasingAJointWakesBothItsBodies) {
    ground();
    const NxVec3 half(0.5f, 0.5f, 0.5f);
    NxActor* a = box({0, 0, 0.5f}, half);
    NxActor* b = box({2, 0, 0.5f}, half);
    NxFixedJointDesc d;
    place(d, a, b, {1, 0, 0.5f}, {0, 0, 1});
    NxJoint* j = scene->createJoint(d);
    ASSERT_NE(j, nullptr);
    // Three seconds, enough for both resting boxes to fall asleep with the joint between them.
    step(180);
    ASSERT_TRUE(a->isSleeping());
    ASSERT_TRUE(b->isSleeping());
    recorder.clear();
    scene->releaseJoint(*j);
    // Both are awake as soon as the call returns, before any step; the reports are read after the
    // next one.
    EXPECT_FALSE(a->isSleeping());
    EXPECT_FALSE(b->isSleeping());
    step();
    EXPECT_EQ(recorder.woke.size(), 2u);
}

TEST_F(PhysxJointTest, GlobalAnchorAndAxisGoIntoEachActorsFrame) {
    NxMat34 pose = at({1, 2, 3});
    pose.M.fromQuat(NxQuat(0, 0, std::sqrt(0.5f), std::sqrt(0.5f))); // 90 degrees about Z
    NxBoxShapeDesc shape;
    NxBodyDesc body;
    NxActorDesc desc;
    desc.shapes.pushBack(&shape);
    desc.body = &body;
    desc.density = 1;
    desc.globalPose = pose;
    NxActor* a = scene->createActor(desc);
    NxRevoluteJointDesc d;
    d.actor[0] = a;
    NxGetUtilLib()->NxJointDesc_SetGlobalAxis(d, NxVec3(1, 0, 0));
    // The anchor is (0, 1, 0) from the actor's origin. The actor's X axis points along world Y, so
    // in its frame the anchor is (1, 0, 0), and world X becomes (0, -1, 0).
    NxGetUtilLib()->NxJointDesc_SetGlobalAnchor(d, NxVec3(1, 3, 3));
    EXPECT_NEAR(d.localAxis[0].y, -1, 1e-5f);
    EXPECT_NEAR(d.localAnchor[0].x, 1, 1e-5f);
    EXPECT_NEAR(d.localAnchor[0].y, 0, 1e-5f);
    EXPECT_EQ(d.localAxis[1], NxVec3(1, 0, 0)) << "the world side stays in world space";
    EXPECT_EQ(d.localAnchor[1], NxVec3(1, 3, 3));
    // The joint frame also needs a normal, and it must be perpendicular to the axis.
    EXPECT_NEAR(d.localAxis[1].dot(d.localNormal[1]), 0, 1e-6f);
    NxJoint* j = scene->createJoint(d);
    ASSERT_NE(j, nullptr);
    // Asked of the joint itself, the values come back in world space, as they were given.
    NxVec3 anchor = j->getGlobalAnchor(), axis = j->getGlobalAxis();
    EXPECT_NEAR(anchor.distance(NxVec3(1, 3, 3)), 0, 1e-5f);
    EXPECT_NEAR(axis.distance(NxVec3(1, 0, 0)), 0, 1e-5f);
}

TEST_F(PhysxJointTest, InvalidDescriptionsAreRefused) {
    NxActor* a = box({0, 0, 5}, {0.5f, 0.5f, 0.5f});
    NxActor* wall = box({3, 0, 5}, {0.5f, 0.5f, 0.5f}, false);
    struct Case {
        const char* name;
        void (*spoil)(NxRevoluteJointDesc&, NxActor*, NxActor*);
    } cases[] = {
        {"no actor", [](NxRevoluteJointDesc& d, NxActor*, NxActor*) { d.actor[0] = d.actor[1] = nullptr; }},
        {"same actor twice", [](NxRevoluteJointDesc& d, NxActor* a, NxActor*) { d.actor[1] = a; }},
        {"two statics", [](NxRevoluteJointDesc& d, NxActor*, NxActor* w) { d.actor[0] = w; d.actor[1] = nullptr; }},
        {"zero axis", [](NxRevoluteJointDesc& d, NxActor*, NxActor*) { d.localAxis[0] = NxVec3(); }},
        {"nan anchor", [](NxRevoluteJointDesc& d, NxActor*, NxActor*) { d.localAnchor[1].x = NAN; }},
        {"limit inverted", [](NxRevoluteJointDesc& d, NxActor*, NxActor*) {
             // A limit is set with its low end above its high end.
             d.flags = NX_RJF_LIMIT_ENABLED;
             d.limit.low.value = 1;
             d.limit.high.value = -1;
         }},
        {"zero break force", [](NxRevoluteJointDesc& d, NxActor*, NxActor*) { d.maxForce = 0; }},
    };
    for (const Case& c : cases) {
        NxRevoluteJointDesc d;
        // One dynamic actor joined to the world is the starting point; each case then breaks one
        // thing.
        d.actor[0] = a;
        c.spoil(d, a, wall);
        // Clears the errors of the previous case, so that each refusal has to report its own.
        output.errors.clear();
        EXPECT_EQ(scene->createJoint(d), nullptr) << c.name;
        EXPECT_TRUE(output.has(NXE_INVALID_PARAMETER)) << c.name;
    }
}

TEST_F(PhysxJointTest, InvalidSphericalDescriptionsAreRefused) {
    NxActor* a = box({0, 0, 5}, {0.5f, 0.5f, 0.5f});
    struct Case {
        const char* name;
        void (*spoil)(NxSphericalJointDesc&);
    } cases[] = {
        {"zero swing axis", [](NxSphericalJointDesc& d) { d.swingAxis = NxVec3(); }},
        {"nan swing axis", [](NxSphericalJointDesc& d) { d.swingAxis.y = NAN; }},
        {"negative swing limit", [](NxSphericalJointDesc& d) { d.swingLimit.value = -0.1f; }},
        {"negative joint spring", [](NxSphericalJointDesc& d) {
             // Adds the spring to the swing limit already set, so the negative stiffness is the
             // one thing wrong.
             d.flags |= NX_SJF_JOINT_SPRING_ENABLED;
             d.jointSpring.spring = -1;
         }},
    };
    for (const Case& c : cases) {
        NxSphericalJointDesc d;
        d.actor[0] = a;
        // The swing limit is on before the spoiling, so the cases that touch the swing axis or its
        // value concern a limit in use.
        d.flags = NX_SJF_SWING_LIMIT_ENABLED;
        d.swingLimit.value = 0.5f;
        c.spoil(d);
        output.errors.clear();
        EXPECT_EQ(scene->createJoint(d), nullptr) << c.name;
        EXPECT_TRUE(output.has(NXE_INVALID_PARAMETER)) << c.name;
    }
}

} // namespace
} // namespace physx_test
