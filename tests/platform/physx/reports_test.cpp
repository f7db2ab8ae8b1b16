// Reports of a simulate: contact begin/end with forces, triggers, wake and
// sleep, and the filtering that decides which pairs touch at all.

#include "physx_fixture.h"

namespace physx_test {
namespace {

using PhysxReportsTest = PhysxTest;

// Asks for the first touch only, with forces filled in. Without NX_NOTIFY_ON_TOUCH a pair that
// goes on resting sends nothing more after its first report.
constexpr NxU32 begin_with_forces = NX_NOTIFY_ON_START_TOUCH | NX_NOTIFY_FORCES;

// The box is placed with its centre one half-extent above the floor's surface at z = 0, so the
// touch begins in the very first step and the force read is that of rest, not of an impact.
TEST_F(PhysxReportsTest, RestingBoxReportsContactBeginWithItsWeight) {
    NxActor* floor = ground();
    NxActor* b = box({0, 0, 0.5f}, {0.5f, 0.5f, 0.5f});
    b->setContactReportFlags(begin_with_forces | NX_NOTIFY_ON_END_TOUCH);
    step();
    ASSERT_EQ(recorder.contacts.size(), 1u);
    const Recorder::Contact& c = recorder.contacts[0];
    EXPECT_EQ(c.events, NxU32(NX_NOTIFY_ON_START_TOUCH));
    EXPECT_EQ(c.actors[0], floor) << "pairs list the actor created first";
    EXPECT_EQ(c.actors[1], b);
    // Force on the floor from the box: its weight, pointing down.
    NxReal weight = b->getMass() * gravity;
    EXPECT_NEAR(c.normal_force.z, -weight, 0.1f * weight);
    EXPECT_TRUE(c.has_point);
    EXPECT_NEAR(c.point.z, 0, 0.01f);
    EXPECT_EQ(c.shapes[0], floor->getShapes()[0]);
    EXPECT_EQ(c.shapes[1], b->getShapes()[0]);

    // Cleared first, so that the check below covers only the 30 later steps. The box still touches
    // the floor during them, but neither a begin nor an end happens.
    recorder.clear();
    step(30);
    EXPECT_TRUE(recorder.contacts.empty()) << "no touch events were asked for";
}

// The box must really be asleep before it is moved, hence the 120 steps and the assertion: an
// actor still awake could not show up in the woke list. Clearing the recorder then removes the
// begin and sleep reports, leaving only what the move to z = 5 causes. An end of touch carries no
// contact point.
TEST_F(PhysxReportsTest, LiftingTheBoxAwayEndsTheContactAndWakesIt) {
    ground();
    NxActor* b = box({0, 0, 0.5f}, {0.5f, 0.5f, 0.5f});
    b->setContactReportFlags(begin_with_forces | NX_NOTIFY_ON_END_TOUCH);
    step(120);
    ASSERT_TRUE(b->isSleeping());
    recorder.clear();
    b->setGlobalPosition(NxVec3(0, 0, 5));
    step();
    ASSERT_EQ(recorder.contacts.size(), 1u);
    EXPECT_EQ(recorder.contacts[0].events, NxU32(NX_NOTIFY_ON_END_TOUCH));
    EXPECT_FALSE(recorder.contacts[0].has_point);
    ASSERT_EQ(recorder.woke.size(), 1u);
    EXPECT_EQ(recorder.woke[0], b);
}

TEST_F(PhysxReportsTest, TouchThatBeginsAndEndsInOneSimulateReportsBoth) {
    ground();
    // A ball bouncy enough to leave the ground again within one frame.
    NxMaterialDesc bouncy;
    bouncy.restitution = 1;
    // The larger restitution of the two materials wins, so the floor's own material cannot damp
    // the bounce.
    bouncy.restitutionCombineMode = NX_CM_MAX;
    NxMaterial* m = scene->createMaterial(bouncy);
    ASSERT_NE(m, nullptr);
    NxSphereShapeDesc shape;
    shape.radius = 0.5f + engine_skin;
    shape.materialIndex = m->getMaterialIndex();
    NxActor* ball = actor(shape, {0, 0, 0.52f}, true);
    ball->setContactReportFlags(NX_NOTIFY_ON_START_TOUCH | NX_NOTIFY_ON_END_TOUCH);
    ball->setLinearVelocity(NxVec3(0, 0, -6));
    step();
    ASSERT_EQ(recorder.contacts.size(), 1u);
    EXPECT_EQ(recorder.contacts[0].events, NxU32(NX_NOTIFY_ON_START_TOUCH | NX_NOTIFY_ON_END_TOUCH));
    EXPECT_TRUE(recorder.contacts[0].has_point) << "a touch that began here shows where";
}

// Neither actor has contact report flags of its own; the flags of the pair alone bring the
// reports. They are set as (floor, box) and read back as (box, floor), so the order of the two
// must not matter. A lasting touch gives one report per simulate, not per substep: three steps,
// three reports.
TEST_F(PhysxReportsTest, PairFlagsAskForReportsOfTwoActors) {
    NxActor* floor = ground();
    NxActor* b = box({0, 0, 0.5f}, {0.5f, 0.5f, 0.5f});
    scene->setActorPairFlags(*floor, *b, NX_NOTIFY_ON_TOUCH);
    EXPECT_EQ(scene->getActorPairFlags(*b, *floor), NxU32(NX_NOTIFY_ON_TOUCH));
    step(3);
    ASSERT_EQ(recorder.contacts.size(), 3u);
    for (auto& c : recorder.contacts)
        EXPECT_EQ(c.events, NxU32(NX_NOTIFY_ON_TOUCH));
}

// The a words are the floor's mask and the b words the falling box's. The cases fit a crosswise
// rule: shapes meet if a_first shares a bit with b_second, or a_second with b_first. In "disjoint"
// both masks are (1, 2), and 1 & 2 is 0 both ways, so equal masks do not meet. "high_words" uses
// bit 40, which is lost if a word is cut to 32 bits.
struct MaskCase {
    const char* name;
    std::uint64_t a_first, a_second, b_first, b_second;
    bool collide;
};

class PhysxMaskFiltering : public PhysxTest, public ::testing::WithParamInterface<MaskCase> {};

// The box starts half a metre above its resting height. In one second it either lands and settles
// at 0.5 or drops well below -1, so the two outcomes cannot be confused.
TEST_P(PhysxMaskFiltering, DecidesWhetherShapesMeet) {
    const MaskCase& c = GetParam();
    use_engine_filter();
    ground(groups(c.a_first, c.a_second));
    NxActor* b = box({0, 0, 1}, {0.5f, 0.5f, 0.5f}, true, groups(c.b_first, c.b_second));
    step(60);
    if (c.collide)
        EXPECT_NEAR(b->getGlobalPosition().z, 0.5f, 0.01f);
    else
        EXPECT_LT(b->getGlobalPosition().z, -1) << "fell through";
}

// The last argument turns each case's name into part of the test's name, so names must be unique
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, PhysxMaskFiltering,
                         ::testing::Values(MaskCase{"first_meets_second", 1, 0, 0, 1, true},
                                           MaskCase{"second_meets_first", 0, 4, 4, 0, true},
                                           MaskCase{"high_words", 1ull << 40, 0, 0, 1ull << 40, true},
                                           MaskCase{"disjoint", 1, 2, 1, 2, false},
                                           MaskCase{"all_zero", 0, 0, 0, 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The first ten steps establish the contact under masks that match, so the change has to reach a
// pair that already exists. The new floor mask (2, 2) shares no bit with the box's (1, 1).
TEST_F(PhysxReportsTest, ChangedMaskTakesEffectForExistingPairs) {
    use_engine_filter();
    NxActor* floor = ground(groups(1, 1));
    NxActor* b = box({0, 0, 0.5f}, {0.5f, 0.5f, 0.5f}, true, groups(1, 1));
    step(10);
    EXPECT_NEAR(b->getGlobalPosition().z, 0.5f, 0.01f);
    floor->getShapes()[0]->setGroupsMask(groups(2, 2));
    // A sleeping box would stay where it is whatever the mask says.
    b->wakeUp();
    step(60);
    EXPECT_LT(b->getGlobalPosition().z, -1);
}

// The second box is the control: it lands at 0.5, which shows that the ignore flag affects only
// the named pair and that the floor is still solid for others.
TEST_F(PhysxReportsTest, IgnoredPairPassesThrough) {
    NxActor* floor = ground();
    NxActor* b = box({0, 0, 1}, {0.5f, 0.5f, 0.5f});
    NxActor* other = box({3, 0, 1}, {0.5f, 0.5f, 0.5f});
    scene->setActorPairFlags(*floor, *b, NX_IGNORE_PAIR);
    step(60);
    EXPECT_LT(b->getGlobalPosition().z, -1);
    EXPECT_NEAR(other->getGlobalPosition().z, 0.5f, 0.01f);
}

TEST_F(PhysxReportsTest, DisabledCollisionPassesThrough) {
    ground();
    NxActor* b = box({0, 0, 1}, {0.5f, 0.5f, 0.5f});
    b->raiseActorFlag(NX_AF_DISABLE_COLLISION);
    step(60);
    EXPECT_LT(b->getGlobalPosition().z, -1);
}

// The trigger reaches from z = -1 to 1. At 3 m/s the ball moves 0.05 per step, so with its radius
// of 0.25 it enters near z = 1.25, after about 35 steps, and leaves near -1.25, after about 85.
// Gravity is off so that the speed can be compared at the end.
TEST_F(PhysxReportsTest, BallThroughStaticTriggerEntersStaysAndLeaves) {
    NxActor* trigger = box({0, 0, 0}, {1, 1, 1}, false, NxGroupsMask(), NX_TRIGGER_ENABLE);
    NxActor* ball = sphere({0, 0, 3}, 0.25f);
    ball->raiseBodyFlag(NX_BF_DISABLE_GRAVITY);
    ball->setLinearVelocity(NxVec3(0, 0, -3));
    std::vector<NxU32> statuses;
    for (int i = 0; i < 120 && ball->getGlobalPosition().z > -3; ++i) {
        step();
        for (auto& t : recorder.triggers) {
            EXPECT_EQ(t.trigger, trigger->getShapes()[0]);
            EXPECT_EQ(t.other, ball->getShapes()[0]);
            // Repeats are folded together: the many STAY reports become one entry, and only the
            // order of the changes is compared.
            if (statuses.empty() || statuses.back() != t.status)
                statuses.push_back(t.status);
        }
        // The recorder keeps adding to its list, so old entries would be read again in the next
        // pass and break the sequence.
        recorder.triggers.clear();
    }
    EXPECT_EQ(statuses, (std::vector<NxU32>{NX_TRIGGER_ON_ENTER, NX_TRIGGER_ON_STAY, NX_TRIGGER_ON_LEAVE}));
    EXPECT_NEAR(ball->getLinearVelocity().z, -3, 1e-3f) << "triggers do not push";
}

// The ball starts inside the trigger, so entering and staying both occur in the first five steps
// and must go unreported. Only the jump out to z = 10 matches the flag.
TEST_F(PhysxReportsTest, TriggerReportsOnlyWhatItsFlagsAskFor) {
    box({0, 0, 0}, {1, 1, 1}, false, NxGroupsMask(), NX_TRIGGER_ON_LEAVE);
    NxActor* ball = sphere({0, 0, 0}, 0.25f);
    ball->raiseBodyFlag(NX_BF_DISABLE_GRAVITY);
    step(5);
    EXPECT_TRUE(recorder.triggers.empty());
    ball->setGlobalPosition(NxVec3(0, 0, 10));
    step();
    ASSERT_EQ(recorder.triggers.size(), 1u);
    EXPECT_EQ(recorder.triggers[0].status, NxU32(NX_TRIGGER_ON_LEAVE));
}

// The actor is released between simulate and fetchResults, while its begin report is still
// pending. The report is delivered all the same, but the released side is marked deleted, its
// pointer is null and no contact point is given, so a receiver must check before it uses the
// actor.
TEST_F(PhysxReportsTest, ReleasingAnActorBeforeFetchDropsItsReports) {
    ground();
    NxActor* b = box({0, 0, 0.5f}, {0.5f, 0.5f, 0.5f});
    b->setContactReportFlags(NX_NOTIFY_ON_START_TOUCH);
    scene->simulate(1.0f / 60.0f);
    scene->releaseActor(*b);
    scene->fetchResults(NX_RIGID_BODY_FINISHED, true);
    ASSERT_EQ(recorder.contacts.size(), 1u);
    EXPECT_TRUE(recorder.contacts[0].deleted[1]);
    EXPECT_EQ(recorder.contacts[0].actors[1], nullptr);
    EXPECT_FALSE(recorder.contacts[0].has_point);
}

// The sleep list gathers over all 120 steps, so each box must appear in it just once. The boxes
// stand 3 apart and do not touch, so the impulse on one leaves the other asleep.
TEST_F(PhysxReportsTest, SleepingAndWakingActorsAreListed) {
    ground();
    NxActor* a = box({0, 0, 0.5f}, {0.5f, 0.5f, 0.5f});
    NxActor* b = box({3, 0, 0.5f}, {0.5f, 0.5f, 0.5f});
    step(120);
    EXPECT_EQ(recorder.slept.size(), 2u);
    recorder.clear();
    b->addForce(NxVec3(0, 0, 1), NX_IMPULSE);
    step();
    EXPECT_EQ(recorder.woke, std::vector<NxActor*>{b});
    EXPECT_TRUE(a->isSleeping());
}

// The refused second call does not disturb the first: its results can still be fetched, exactly
// once.
TEST_F(PhysxReportsTest, SimulateTwiceWithoutFetchIsRefused) {
    scene->simulate(1.0f / 60.0f);
    scene->simulate(1.0f / 60.0f);
    EXPECT_TRUE(output.has(NXE_INVALID_OPERATION));
    EXPECT_TRUE(scene->fetchResults(NX_RIGID_BODY_FINISHED, true));
    EXPECT_FALSE(scene->fetchResults(NX_RIGID_BODY_FINISHED, true)) << "nothing left to fetch";
}

} // namespace
} // namespace physx_test
