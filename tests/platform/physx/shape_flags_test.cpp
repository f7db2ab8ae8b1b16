// Shape roles changed after creation, and continuous collision stopping a
// fast ball.

#include <cmath>

#include "physx_fixture.h"

namespace physx_test {
namespace {

using PhysxShapeFlagsTest = PhysxTest;

// A ball falls from z = 2 onto a floor for one second; one of the two shapes
// changes its flags after creation.
TEST_F(PhysxShapeFlagsTest, FlagsSetAfterCreationChangeTheShapesRole) {
    struct Case {
        const char* what;
        NxU32 ball_flags, floor_flags; // at creation
        bool on_floor;                 // the flag changes the floor's shape, else the ball's
        NxShapeFlag flag;
        bool value;
        bool passes_through, enters_trigger;
    };
    const NxU32 solid = NX_SF_VISUALIZATION;
    const Case cases[] = {
        {"ball stops responding", solid, solid, false, NX_SF_DISABLE_RESPONSE, true, true, false},
        {"ball responds again", solid | NX_SF_DISABLE_RESPONSE, solid, false, NX_SF_DISABLE_RESPONSE, false, false,
         false},
        {"floor stops responding", solid, solid, true, NX_SF_DISABLE_RESPONSE, true, true, false},
        {"floor becomes a trigger", solid, solid, true, NX_TRIGGER_ON_ENTER, true, true, true},
        {"floor is a trigger no more", solid, solid | NX_TRIGGER_ENABLE, true, NX_TRIGGER_ENABLE, false, false,
         false},
    };
    for (const Case& c : cases) {
        NxActor* floor = box({0, 0, -1}, {50, 50, 1}, false, NxGroupsMask(), c.floor_flags);
        NxActor* ball = sphere({0, 0, 2}, 0.25f, true, NxGroupsMask(), c.ball_flags);
        ASSERT_TRUE(floor && ball) << c.what;
        NxShape* shape = (c.on_floor ? floor : ball)->getShapes()[0];
        shape->setFlag(c.flag, c.value);
        EXPECT_EQ(shape->getFlag(c.flag), c.value) << c.what;
        recorder.clear();
        step(60);
        bool entered = false;
        for (auto& t : recorder.triggers)
            entered |= t.trigger == floor->getShapes()[0] && t.status == NX_TRIGGER_ON_ENTER;
        EXPECT_EQ(entered, c.enters_trigger) << c.what;
        if (c.passes_through)
            EXPECT_LT(ball->getGlobalPosition().z, -1) << c.what;
        else
            EXPECT_NEAR(ball->getGlobalPosition().z, 0.25f, 0.02f) << c.what;
        scene->releaseActor(*ball);
        scene->releaseActor(*floor);
    }
}

// A ball fast enough to pass a thin plate within one step: continuous
// collision stops it on the plate, and with no restitution it stays there.
TEST_F(PhysxShapeFlagsTest, ContinuousCollisionStopsAFastBallWithoutABounce) {
    NxMaterialDesc dead;
    scene->getMaterialFromIndex(0)->loadFromDesc(dead);
    ASSERT_TRUE(sdk->setParameter(NX_CONTINUOUS_CD, 1));
    NxU32 point[3] = {0, 0, 0};
    NxSimpleTriangleMesh m;
    m.numVertices = 1;
    m.points = point;
    m.pointStrideBytes = 12;
    m.triangleStrideBytes = 6;
    NxCCDSkeleton* skeleton = sdk->createCCDSkeleton(m);
    ASSERT_NE(skeleton, nullptr);
    NxActor* plate = box({0, 0, -0.05f}, {5, 5, 0.05f}, false);
    struct Case {
        float radius, speed;
    };
    for (const Case& c : {Case{0.05f, 60}, Case{0.05f, 150}, Case{0.25f, 150}}) {
        NxSphereShapeDesc shape;
        shape.radius = c.radius + engine_skin;
        shape.ccdSkeleton = skeleton;
        NxActor* ball = actor(shape, {0, 0, 3}, true);
        ball->setCCDMotionThreshold(0.01f);
        ball->setLinearVelocity(NxVec3(0, 0, -c.speed));
        float fastest_up = 0;
        for (int i = 0; i < 60; ++i) {
            step();
            ASSERT_GT(ball->getGlobalPosition().z, 0) << "the ball passed the plate at " << c.speed << " m/s";
            fastest_up = std::max(fastest_up, ball->getLinearVelocity().z);
        }
        EXPECT_LT(fastest_up, 0.2f) << "no restitution, no bounce: radius " << c.radius << ", " << c.speed << " m/s";
        EXPECT_NEAR(ball->getGlobalPosition().z, c.radius, 0.01f) << c.radius << ", " << c.speed << " m/s";
        scene->releaseActor(*ball);
    }
    scene->releaseActor(*plate);
    sdk->releaseCCDSkeleton(*skeleton);
}

} // namespace
} // namespace physx_test
