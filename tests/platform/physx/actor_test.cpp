// Actors: resting height with the skin, mass and inertia rules, kinematic
// motion, forces and velocity changes, sleep, invalid descriptions.

#include <cmath>
#include <string>
#include <utility>

#include "physx_fixture.h"

namespace physx_test {
namespace {

using PhysxActorTest = PhysxTest;

// The box falls 1.5 m, from z = 2 to z = 0.5, in a little over half a second. The first 120 steps
// (two seconds) leave it time to settle before the height is read, and the second 120 give it time
// to fall asleep.
TEST_F(PhysxActorTest, BoxDroppedOnGroundRestsAtItsHalfExtentAndSleeps) {
    ground();
    NxActor* b = box({0, 0, 2}, {0.5f, 0.5f, 0.5f});
    step(120);
    EXPECT_NEAR(b->getGlobalPosition().z, 0.5f, 0.005f);
    step(120);
    EXPECT_TRUE(b->isSleeping());
    // Exactly one sleep report is wanted. A box that stirred and settled again would add a second
    // one here or an entry to the woke list below.
    ASSERT_EQ(recorder.slept.size(), 1u);
    EXPECT_EQ(recorder.slept[0], b);
    EXPECT_TRUE(recorder.woke.empty());
}

TEST_F(PhysxActorTest, CapsuleLiesAlongItsYAxis) {
    ground();
    NxCapsuleShapeDesc shape;
    // The capsule settles one skin deep into the ground, so the radius is padded by the skin and
    // the centre comes to rest at 0.3.
    shape.radius = 0.3f + engine_skin;
    shape.height = 2;
    NxActor* c = actor(shape, {0, 0, 1}, true);
    step(120);
    EXPECT_NEAR(c->getGlobalPosition().z, 0.3f, 0.005f);
    // Column 1 of the rotation is the capsule's own Y axis in world space. It may point either way
    // along the ground, so only the size of its z part counts; 0.01 allows a tilt of about half a
    // degree.
    NxVec3 axis = c->getGlobalOrientation().getColumn(1);
    EXPECT_NEAR(std::fabs(axis.z), 0, 0.01f) << "lies flat";
}

TEST_F(PhysxActorTest, SphereRestsOnTriangleMeshAtItsRadius) {
    auto bytes = cook_floor_bytes();
    MemoryStream stream(bytes);
    NxTriangleMesh* mesh = sdk->createTriangleMesh(stream);
    ASSERT_NE(mesh, nullptr);
    NxTriangleMeshShapeDesc floor;
    floor.meshData = mesh;
    // The last argument makes the mesh actor static; the sphere below is the body that moves.
    NxActor* f = actor(floor, {0, 0, 0}, false);
    ASSERT_NE(f, nullptr);
    NxActor* s = sphere({1, 1, 1}, 0.3f);
    step(120);
    EXPECT_NEAR(s->getGlobalPosition().z, 0.3f, 0.005f);
    // The floor's shape refers to the mesh, so the actors go first and the mesh last.
    scene->releaseActor(*f);
    scene->releaseActor(*s);
    sdk->releaseTriangleMesh(*mesh);
}

// One row of the mass rules. A zero mass or density leaves that source unused, and a zero inertia
// vector tells the test to check the inertia against the box formula instead of a given value.
struct MassCase {
    const char* name;
    NxReal body_mass;
    NxVec3 body_inertia;
    NxReal density;
    NxReal expected_mass;
};

class PhysxMassRules : public PhysxTest, public ::testing::WithParamInterface<MassCase> {};

TEST_P(PhysxMassRules, FollowTheBodyMassOrTheShapes) {
    const MassCase& c = GetParam();
    NxBoxShapeDesc shape;
    // These are half extents, so the volume is 8 * 0.5 * 1 * 2 = 8. With the shape's density of 3
    // the box weighs 24 when the actor's density is 1.
    shape.dimensions = NxVec3(0.5f, 1, 2);
    shape.density = 3;
    NxBodyDesc body;
    body.mass = c.body_mass;
    body.massSpaceInertia = c.body_inertia;
    NxActorDesc desc;
    desc.shapes.pushBack(&shape);
    desc.body = &body;
    desc.density = c.density;
    NxActor* a = scene->createActor(desc);
    ASSERT_NE(a, nullptr);
    // The tolerance is relative, a thousandth of the expected mass, so that light and heavy cases
    // are held to the same precision.
    EXPECT_NEAR(a->getMass(), c.expected_mass, 1e-3f * c.expected_mass);
    NxVec3 inertia = a->getMassSpaceInertiaTensor();
    if (!c.body_inertia.isZero()) {
        // A given inertia must come back unchanged, so the comparison is exact.
        EXPECT_EQ(inertia, c.body_inertia);
    } else {
        // A box's principal moments m/3 (b^2 + c^2), in some order.
        NxReal m = c.expected_mass;
        // For a mass of 24 the three moments are 40, 34 and 10.
        NxReal expected[3] = {m / 3 * (1 + 4), m / 3 * (0.25f + 4), m / 3 * (0.25f + 1)};
        // The sum does not depend on which axis carries which moment, so it can be compared
        // without knowing the order: 84 for a mass of 24, 17.5 for a mass of 5.
        NxReal sum = inertia.x + inertia.y + inertia.z;
        EXPECT_NEAR(sum, expected[0] + expected[1] + expected[2], 1e-3f * sum);
    }
}

// The actor's density multiplies the shape's own: 1 * 3 * 8 = 24 and 2 * 3 * 8 = 48. In the mass
// rows the density is 0 and the given 5 is used, whatever the shape's density says. The names
// become parts of test names, so they must be unique and hold just letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, PhysxMassRules,
                         ::testing::Values(MassCase{"density", 0, NxVec3(), 1, 3 * 8 * 0.5f * 1 * 2},
                                           MassCase{"density_scales", 0, NxVec3(), 2, 2 * 3 * 8 * 0.5f * 1 * 2},
                                           MassCase{"mass", 5, NxVec3(), 0, 5},
                                           MassCase{"mass_and_inertia", 5, NxVec3(1, 2, 3), 0, 5}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PhysxActorTest, InertiaCanBeRaisedAfterCreation) {
    NxActor* b = box({0, 0, 5}, {1, 1, 1});
    // No solid body has such moments, since 10 is more than 1 + 1, yet the setter has to keep them
    // as given and not adjust them.
    b->setMassSpaceInertiaTensor(NxVec3(10, 1, 1));
    EXPECT_EQ(b->getMassSpaceInertiaTensor(), NxVec3(10, 1, 1));
}

TEST_F(PhysxActorTest, OnlyTriggerShapesNeedAGivenMass) {
    NxSphereShapeDesc trigger;
    trigger.shapeFlags |= NX_TRIGGER_ENABLE;
    NxBodyDesc body;
    NxActorDesc desc;
    desc.shapes.pushBack(&trigger);
    desc.body = &body;
    desc.density = 1;
    // A trigger adds no mass, so a density has nothing to multiply and the actor is refused.
    EXPECT_EQ(scene->createActor(desc), nullptr) << "no solid shape to take a mass from";
    EXPECT_TRUE(output.has(NXE_INVALID_PARAMETER));
    // The description points at the body, so these changes reach the second call without building
    // it anew. The density goes back to 0, which leaves the given mass and inertia as the one
    // source.
    body.mass = 1;
    body.massSpaceInertia = NxVec3(1, 1, 1);
    desc.density = 0;
    NxActor* a = scene->createActor(desc);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->getMass(), 1);
}

TEST_F(PhysxActorTest, InvalidDescriptionsAreRefused) {
    struct Case {
        const char* name;
        // Lambdas without captures convert to plain function pointers, so whatever a case may
        // spoil has to come in as a parameter.
        void (*spoil)(NxActorDesc&, NxBodyDesc&, NxBoxShapeDesc&);
    };
    const Case cases[] = {
        {"negative box", [](NxActorDesc&, NxBodyDesc&, NxBoxShapeDesc& s) { s.dimensions.x = -1; }},
        {"nan pose", [](NxActorDesc& d, NxBodyDesc&, NxBoxShapeDesc&) { d.globalPose.t.x = NAN; }},
        {"nan shape pose", [](NxActorDesc&, NxBodyDesc&, NxBoxShapeDesc& s) { s.localPose.t.y = INFINITY; }},
        {"no mass no density", [](NxActorDesc& d, NxBodyDesc&, NxBoxShapeDesc&) { d.density = 0; }},
        {"negative mass", [](NxActorDesc&, NxBodyDesc& b, NxBoxShapeDesc&) { b.mass = -1; }},
        {"nan velocity", [](NxActorDesc&, NxBodyDesc& b, NxBoxShapeDesc&) { b.linearVelocity.z = NAN; }},
        {"negative damping", [](NxActorDesc&, NxBodyDesc& b, NxBoxShapeDesc&) { b.linearDamping = -1; }},
    };
    // Each round builds a fresh description and spoils one thing in it, so a refusal can be traced
    // to the named case.
    for (const Case& c : cases) {
        NxBoxShapeDesc shape;
        NxBodyDesc body;
        NxActorDesc desc;
        desc.shapes.pushBack(&shape);
        desc.body = &body;
        desc.density = 1;
        // The spoiling comes after the parts are linked; the description holds pointers to the
        // body and the shape, so late edits to them are still seen.
        c.spoil(desc, body, shape);
        // Without this, an error left by the previous case would satisfy the check below.
        output.errors.clear();
        EXPECT_EQ(scene->createActor(desc), nullptr) << c.name;
        EXPECT_TRUE(output.has(NXE_INVALID_PARAMETER)) << c.name;
    }
    // A refused description must not leave a half-made actor behind in the scene.
    EXPECT_EQ(scene->getNbActors(), 0u);
}

TEST_F(PhysxActorTest, DynamicTriangleMeshIsWarnedAbout) {
    auto bytes = cook_floor_bytes();
    MemoryStream stream(bytes);
    NxTriangleMesh* mesh = sdk->createTriangleMesh(stream);
    NxTriangleMeshShapeDesc shape;
    shape.meshData = mesh;
    NxBodyDesc body;
    body.mass = 1;
    NxActorDesc desc;
    desc.shapes.pushBack(&shape);
    desc.body = &body;
    NxActor* a = scene->createActor(desc);
    ASSERT_NE(a, nullptr);
    // A fatal check, because the next line reads the last recorded entry and there must be one.
    ASSERT_TRUE(output.has(NXE_DB_WARNING));
    // The warning has to be the last message recorded, so creation may report nothing after it.
    EXPECT_EQ(output.errors.back().second, "createActor: Dynamic triangle mesh instantiated!");
    scene->releaseActor(*a);
    sdk->releaseTriangleMesh(*mesh);
}

TEST_F(PhysxActorTest, KinematicActorFollowsMovesAndIgnoresGravity) {
    NxActor* k = box({0, 0, 2}, {0.5f, 0.5f, 0.5f});
    k->raiseBodyFlag(NX_BF_KINEMATIC);
    // A kinematic actor still counts as dynamic; the flag changes how it moves, not what kind of
    // actor it is.
    EXPECT_TRUE(k->isDynamic());
    EXPECT_TRUE(k->readBodyFlag(NX_BF_KINEMATIC));
    step(10);
    // Exact equality: ten steps of gravity may not shift a kinematic actor by even a rounding
    // error.
    EXPECT_EQ(k->getGlobalPosition(), NxVec3(0, 0, 2));
    // The move sets a target that the next simulation step carries out, hence the single step
    // before the position is read.
    k->moveGlobalPose(at({1, 0, 2}));
    step(1);
    EXPECT_NEAR(k->getGlobalPosition().x, 1, 1e-5f);
    // Once the flag is cleared, gravity takes over. Half a second of fall is about 1.2 m, from 2
    // to roughly 0.8, well under the bound of 1.5.
    k->clearBodyFlag(NX_BF_KINEMATIC);
    step(30);
    EXPECT_LT(k->getGlobalPosition().z, 1.5f);
}

TEST_F(PhysxActorTest, KinematicMovePushesABodyInItsWay) {
    ground();
    NxActor* pusher = box({-2, 0, 0.5f}, {0.5f, 0.5f, 0.5f});
    pusher->raiseBodyFlag(NX_BF_KINEMATIC);
    NxActor* b = box({0, 0, 0.5f}, {0.5f, 0.5f, 0.5f});
    for (int i = 1; i <= 30; ++i) {
        // The pusher advances 0.05 per step (3 m/s), from -2 to -0.5. Its front face starts at
        // -1.5, meets the box's near face at -0.5 on step 20 and ends at 0.
        pusher->moveGlobalPose(at({-2 + 0.05f * i, 0, 0.5f}));
        step();
    }
    // With the pusher's face at 0, a box of half extent 0.5 must have its centre near 0.5 or
    // beyond; 0.4 leaves room for some overlap.
    EXPECT_GT(b->getGlobalPosition().x, 0.4f);
}

TEST_F(PhysxActorTest, ForceModesChangeVelocityByTheirRules) {
    NxBodyDesc body;
    // A mass of 2 tells the modes apart: an impulse is divided by it, a velocity change is not.
    // Gravity is off so that just the applied forces show.
    body.mass = 2;
    body.massSpaceInertia = NxVec3(1, 1, 1);
    body.flags |= NX_BF_DISABLE_GRAVITY;
    NxSphereShapeDesc shape;
    NxActorDesc desc;
    desc.shapes.pushBack(&shape);
    desc.body = &body;
    NxActor* a = scene->createActor(desc);
    ASSERT_NE(a, nullptr);
    // 4 / 2 adds 2 to the velocity at once, with no step between the call and the reading.
    a->addForce(NxVec3(4, 0, 0), NX_IMPULSE);
    EXPECT_NEAR(a->getLinearVelocity().x, 2, 1e-5f);
    // This adds 1 whatever the mass, so x goes from 2 to 3.
    a->addForce(NxVec3(1, 0, 0), NX_VELOCITY_CHANGE);
    EXPECT_NEAR(a->getLinearVelocity().x, 3, 1e-5f);
    a->addForce(NxVec3(0, 4, 0), NX_SMOOTH_IMPULSE);
    EXPECT_EQ(a->getLinearVelocity().y, 0) << "smooth changes wait for the next simulate";
    // The stored impulse is applied now: 4 / 2 = 2 along y.
    step();
    EXPECT_NEAR(a->getLinearVelocity().y, 2, 1e-4f);
    a->addForce(NxVec3(0, 0, 1), NX_SMOOTH_VELOCITY_CHANGE);
    step();
    EXPECT_NEAR(a->getLinearVelocity().z, 1, 1e-4f);
}

TEST_F(PhysxActorTest, StaticAndKinematicActorsIgnoreForces) {
    NxActor* s = box({0, 0, 0}, {1, 1, 1}, false);
    NxActor* k = box({5, 0, 0}, {1, 1, 1});
    k->raiseBodyFlag(NX_BF_KINEMATIC);
    s->addForce(NxVec3(10, 0, 0), NX_IMPULSE);
    k->addForce(NxVec3(10, 0, 0), NX_IMPULSE);
    step();
    // Asking a static actor for its velocity must give zero, even after an impulse was sent to it.
    EXPECT_EQ(s->getLinearVelocity(), NxVec3());
    EXPECT_EQ(k->getLinearVelocity(), NxVec3());
    EXPECT_EQ(k->getGlobalPosition(), NxVec3(5, 0, 0));
}

TEST_F(PhysxActorTest, PointVelocityIncludesRotation) {
    NxActor* a = sphere({0, 0, 10}, 0.5f);
    a->raiseBodyFlag(NX_BF_DISABLE_GRAVITY);
    a->setAngularVelocity(NxVec3(0, 0, 2));
    // The point lies 1 m along X from the centre. With a spin of 2 about Z, the cross product (0,
    // 0, 2) x (1, 0, 0) gives (0, 2, 0), and the linear velocity is zero.
    NxVec3 v = a->getPointVelocity(NxVec3(1, 0, 10));
    EXPECT_NEAR(v.y, 2, 1e-5f);
    EXPECT_NEAR(v.x, 0, 1e-5f);
}

TEST_F(PhysxActorTest, AngularVelocityIsLimited) {
    NxActor* a = sphere({0, 0, 10}, 0.5f);
    a->raiseBodyFlag(NX_BF_DISABLE_GRAVITY);
    a->setAngularVelocity(NxVec3(0, 0, 100));
    step();
    // The test sets no limit itself, so 7 rad/s is the one a body gets without asking. The
    // direction of spin is not checked, only its size.
    EXPECT_NEAR(a->getAngularVelocity().magnitude(), 7, 0.01f);
}

TEST_F(PhysxActorTest, DisabledGravityHoldsTheBody) {
    NxActor* a = sphere({0, 0, 10}, 0.5f);
    a->raiseBodyFlag(NX_BF_DISABLE_GRAVITY);
    step(30);
    EXPECT_EQ(a->getGlobalPosition().z, 10);
    a->clearBodyFlag(NX_BF_DISABLE_GRAVITY);
    // The body must not have fallen asleep while it hung still, or it would stay at 10. Half a
    // second of fall takes it to about 8.8.
    step(30);
    EXPECT_LT(a->getGlobalPosition().z, 9);
}

TEST_F(PhysxActorTest, WakeUpAfterSleepIsReported) {
    ground();
    NxActor* b = box({0, 0, 0.5f}, {0.5f, 0.5f, 0.5f});
    step(120);
    ASSERT_TRUE(b->isSleeping());
    // Drops the reports from settling, so the wake checked below can come only from the call that
    // follows.
    recorder.clear();
    b->wakeUp(0.4f);
    step();
    ASSERT_EQ(recorder.woke.size(), 1u);
    EXPECT_EQ(recorder.woke[0], b);
}

// A body asleep on what holds it up (a static floor, the lower box of a
// stack, the partner of a joint): when the support is released, the body wakes
// and falls.
enum class Support { static_floor, lower_box, joint_partner };

std::string support_name(Support support) {
    // Indexed by the enumerator's value, so the order must match the enum.
    const char* names[] = {"static_floor", "lower_box", "joint_partner"};
    return names[int(support)];
}

class PhysxReleasedSupport : public PhysxTest, public ::testing::WithParamInterface<Support> {
protected:
    // The support and the body it holds.
    std::pair<NxActor*, NxActor*> build(Support support) {
        const NxVec3 half(0.5f, 0.5f, 0.5f);
        switch (support) {
        case Support::static_floor:
            // Braced initialisers are evaluated left to right, so the ground exists before the box
            // is put on it.
            return {ground(), box({0, 0, 0.5f}, half)};
        case Support::lower_box: {
            ground();
            NxActor* lower = box({0, 0, 0.5f}, half);
            // The support is the lower box; the ground stays, and the upper box has 1 m to fall
            // before it lands.
            return {lower, box({0, 0, 1.5f}, half)};
        }
        case Support::joint_partner: {
            // There is no ground here: the static post alone holds the body, through a joint
            // anchored midway between the two. The actors are set before the global axis and
            // anchor, which are converted into each actor's frame.
            NxActor* post = box({0, 0, 5}, half, false);
            NxActor* held = box({2, 0, 5}, half);
            NxFixedJointDesc d;
            d.actor[0] = post;
            d.actor[1] = held;
            NxGetUtilLib()->NxJointDesc_SetGlobalAxis(d, NxVec3(0, 0, 1));
            NxGetUtilLib()->NxJointDesc_SetGlobalAnchor(d, NxVec3(1, 0, 5));
            // A fatal assertion cannot be used in a function that returns a value, so this one
            // only records the failure.
            EXPECT_NE(scene->createJoint(d), nullptr);
            return {post, held};
        }
        }
        // Not reached for the three enumerators, which each return above.
        return {nullptr, nullptr};
    }
};

TEST_P(PhysxReleasedSupport, WakesTheBodyItHeldAndItFalls) {
    auto [support, body] = build(GetParam());
    step(180);
    ASSERT_TRUE(body->isSleeping());
    // The resting height differs by case (about 0.5, 1.5 and 5), so the fall is measured from
    // where the body slept.
    const float rest = body->getGlobalPosition().z;
    recorder.clear();
    scene->releaseActor(*support);
    // 15 steps are a quarter second. Undisturbed, the body would reach about 2.5 m/s; the looser
    // bounds below tolerate a wake-up that comes a few steps late.
    step(15);
    EXPECT_FALSE(body->isSleeping());
    EXPECT_LT(body->getGlobalPosition().z, rest - 0.2f) << "a free fall drops 0.31 m in a quarter second";
    EXPECT_LT(body->getLinearVelocity().z, -1.5f);
    // Just the held body may be reported; the released support must not show up as woken.
    ASSERT_EQ(recorder.woke.size(), 1u);
    EXPECT_EQ(recorder.woke[0], body);
}

INSTANTIATE_TEST_SUITE_P(Cases, PhysxReleasedSupport,
                         ::testing::Values(Support::static_floor, Support::lower_box, Support::joint_partner),
                         [](const auto& info) { return support_name(info.param); });

TEST_F(PhysxActorTest, DampingSlowsTheBody) {
    NxActor* a = sphere({0, 0, 10}, 0.5f);
    a->raiseBodyFlag(NX_BF_DISABLE_GRAVITY);
    a->setLinearDamping(1);
    a->setLinearVelocity(NxVec3(1, 0, 0));
    step(60);
    // Damping of 1 per second for one second leaves e^-1, about 0.368. Applied in steps as (1 -
    // 1/60)^60 it gives 0.365, which the tolerance admits.
    EXPECT_NEAR(a->getLinearVelocity().x, std::exp(-1.0f), 0.01f);
    EXPECT_EQ(a->getLinearDamping(), 1);
}

TEST_F(PhysxActorTest, CompoundActorKeepsItsShapesWhereTheyWere) {
    NxBoxShapeDesc left, right;
    // Unit cubes, so each mass equals its density.
    left.dimensions = right.dimensions = NxVec3(0.5f);
    left.localPose.t = NxVec3(-1, 0, 0);
    right.localPose.t = NxVec3(2, 0, 0);
    right.density = 2;
    NxBodyDesc body;
    NxActorDesc desc;
    desc.shapes.pushBack(&left);
    desc.shapes.pushBack(&right);
    desc.body = &body;
    desc.density = 1;
    desc.globalPose = at({0, 0, 10});
    NxActor* a = scene->createActor(desc);
    ASSERT_NE(a, nullptr);
    // (1 * -1 + 2 * 2) / 3 = 1.
    EXPECT_NEAR(a->getCMassLocalPose().t.x, 1, 1e-4f) << "mass centre between the shapes, weighted 1:2";
    // The actor's pose stays at the frame it was created with and does not move to the mass
    // centre.
    EXPECT_EQ(a->getGlobalPose().t, NxVec3(0, 0, 10));
    ASSERT_EQ(a->getNbShapes(), 2u);
    // Shapes come back in the order they were added, so index 1 is the right one. Its x must be 2,
    // unaffected by the mass centre lying at 1.
    NxVec3 right_world = a->getShapes()[1]->getGlobalPose().t;
    EXPECT_NEAR(right_world.x, 2, 1e-5f);
    EXPECT_NEAR(right_world.z, 10, 1e-5f);
}

} // namespace
} // namespace physx_test
