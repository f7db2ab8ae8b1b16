// Scene timing and materials.

#include "physx_fixture.h"

namespace physx_test {
namespace {

using PhysxSceneTest = PhysxTest;

// The cases share one scene and its leftover time, so their order matters. A step is 1/240 s,
// about 0.00417. The 0.1 s frame runs four steps and drops the rest; otherwise the next case,
// 0.002, would not give zero steps. That 0.002 plus 0.003 makes 0.005, which is one step.
TEST_F(PhysxSceneTest, FixedTimingRunsWholeStepsAndCarriesTheRest) {
    struct Case {
        float elapsed;
        NxU32 substeps;
    } cases[] = {
        {1.0f / 60.0f, 4}, // exactly four steps despite rounding
        {0.1f, 4},         // a long frame is not caught up
        {0.002f, 0},       // less than a step: carried
        {0.003f, 1},       // 0.005 accumulated: one step, 0.00083 left
        {1.0f / 240.0f, 1},
    };
    for (const Case& c : cases) {
        scene->simulate(c.elapsed);
        scene->fetchResults(NX_RIGID_BODY_FINISHED, true);
        NxReal step;
        NxU32 max_iter, substeps;
        NxTimeStepMethod method;
        scene->getTiming(step, max_iter, method, &substeps);
        EXPECT_EQ(substeps, c.substeps) << c.elapsed;
    }
}

// If the whole 0.1 s were simulated, the ball would fall six times as fast as expected here.
TEST_F(PhysxSceneTest, LongFrameAdvancesFourStepsOnly) {
    NxActor* b = sphere({0, 0, 100}, 0.5f);
    step(1, 0.1f);
    // Free fall over exactly 4/240 s.
    float t = 4.0f / 240.0f;
    EXPECT_NEAR(b->getLinearVelocity().z, -gravity * t, 1e-4f);
}

// The elapsed 0.05 s is longer than the 1/60 s given to setTiming, and the speed must still match
// all of it.
TEST_F(PhysxSceneTest, VariableTimingRunsOneStepOfTheElapsedTime) {
    scene->setTiming(1.0f / 60.0f, 8, NX_TIMESTEP_VARIABLE);
    NxActor* b = sphere({0, 0, 100}, 0.5f);
    step(1, 0.05f);
    EXPECT_NEAR(b->getLinearVelocity().z, -gravity * 0.05f, 1e-4f);
}

// A step size of zero and a step limit of zero each raise one error. The height is compared
// exactly, because even a single step would move the ball off 100.
TEST_F(PhysxSceneTest, InvalidTimingAndTimesAreRefused) {
    scene->setTiming(0, 4, NX_TIMESTEP_FIXED);
    scene->setTiming(1.0f / 240.0f, 0, NX_TIMESTEP_FIXED);
    EXPECT_EQ(output.errors.size(), 2u);
    NxActor* b = sphere({0, 0, 100}, 0.5f);
    step(1, NAN);
    step(1, -1);
    EXPECT_EQ(b->getGlobalPosition().z, 100) << "bad frame times run no step";
}

TEST_F(PhysxSceneTest, MaterialsAverageTheirFriction) {
    ground();
    // A box sliding at 2 m/s stops after v^2 / (2 mu g).
    struct Case {
        float friction;
        float expected_distance;
    } cases[] = {{0.5f, 4 / (2 * 0.5f * gravity)}, {0.1f, 4 / (2 * 0.3f * gravity)}};
    float y = 0;
    for (const Case& c : cases) {
        NxMaterialDesc m;
        m.dynamicFriction = c.friction;
        NxMaterial* material = scene->createMaterial(m);
        ASSERT_NE(material, nullptr);
        NxBoxShapeDesc shape;
        shape.dimensions = NxVec3(0.5f + engine_skin);
        shape.materialIndex = material->getMaterialIndex();
        NxActor* b = actor(shape, {0, y, 0.5f}, true);
        // Brings the box into contact with the floor before it is given its speed, so that
        // friction acts from the start of the slide.
        step();
        b->setLinearVelocity(NxVec3(2, 0, 0));
        step(120);
        EXPECT_NEAR(b->getGlobalPosition().x, c.expected_distance, 0.15f * c.expected_distance) << c.friction;
        // The earlier box stays in the scene, so the next one slides in its own lane.
        y += 3;
    }
}

// Index 0 belongs to the default material, so new ones start at 1. A freed index reads as null and
// is handed out again before a new one is opened: the third material gets 1, not 3.
TEST_F(PhysxSceneTest, MaterialSlotsAreReused) {
    NxMaterial* a = scene->createMaterial(NxMaterialDesc());
    NxMaterial* b = scene->createMaterial(NxMaterialDesc());
    EXPECT_EQ(a->getMaterialIndex(), 1);
    EXPECT_EQ(b->getMaterialIndex(), 2);
    scene->releaseMaterial(*a);
    EXPECT_EQ(scene->getMaterialFromIndex(1), nullptr);
    EXPECT_EQ(scene->createMaterial(NxMaterialDesc())->getMaterialIndex(), 1);
    scene->releaseMaterial(*scene->getMaterialFromIndex(0));
    EXPECT_TRUE(output.has(NXE_INVALID_PARAMETER)) << "the default material stays";
    NxMaterialDesc bad;
    bad.restitution = 2;
    EXPECT_EQ(scene->createMaterial(bad), nullptr);
}

// Actors, a joint, a query and a material are left unreleased on purpose, so the scene has to
// clean them up. The joint names only one actor, its other end being fixed to the world. The
// report object is on the stack and outlives the scene.
TEST_F(PhysxSceneTest, ReleasingTheSceneReleasesEverythingInIt) {
    ground();
    NxActor* b = box({0, 0, 5}, {0.5f, 0.5f, 0.5f});
    NxFixedJointDesc j;
    j.actor[0] = b;
    scene->createJoint(j);
    NxSceneQueryDesc q;
    struct : NxSceneQueryReport {
        NxQueryReportResult onBooleanQuery(void*, bool) override { return NX_SQR_CONTINUE; }
        NxQueryReportResult onRaycastQuery(void*, NxU32, const NxRaycastHit*) override { return NX_SQR_CONTINUE; }
        NxQueryReportResult onShapeQuery(void*, NxU32, NxShape**) override { return NX_SQR_CONTINUE; }
        NxQueryReportResult onSweepQuery(void*, NxU32, NxSweepQueryHit*) override { return NX_SQR_CONTINUE; }
    } report;
    q.report = &report;
    scene->createSceneQuery(q);
    scene->createMaterial(NxMaterialDesc());
    step(5);
    sdk->releaseScene(*scene);
    // The pointer dangles after the release; clearing it keeps later code from using the scene
    // again.
    scene = nullptr;
    EXPECT_EQ(sdk->getNbScenes(), 0u);
}

} // namespace
} // namespace physx_test
