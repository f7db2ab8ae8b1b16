// Scene queries, immediate and batched: raycasts (any, closest, all) and
// overlaps (sphere, box, oriented box, capsule) with their filters.

#include <cmath>

#include "physx_fixture.h"

namespace physx_test {
namespace {

// Copies the hits in the order they are reported, so tests can check that order afterwards.
struct HitList : NxUserRaycastReport {
    bool onHit(const NxRaycastHit& hit) override {
        hits.push_back(hit);
        // True asks for the next hit; false would end the enumeration after the first.
        return true;
    }
    std::vector<NxRaycastHit> hits;
};

// Turns each batched answer into one Answer, in callback order. Hits and shapes are copied out of
// the arrays, so they can be read after the callback has returned.
struct BatchReport : NxSceneQueryReport {
    struct Answer {
        // The pointer given when the query was queued; tests match it by address.
        void* user;
        int kind; // 0 boolean, 1 raycast, 2 shapes
        // Meaningful only for kind 0; the other two callbacks store false and fill their own list.
        bool result;
        std::vector<NxRaycastHit> hits;
        std::vector<NxShape*> shapes;
    };
    NxQueryReportResult onBooleanQuery(void* user, bool result) override {
        answers.push_back({user, 0, result, {}, {}});
        return NX_SQR_CONTINUE;
    }
    NxQueryReportResult onRaycastQuery(void* user, NxU32 n, const NxRaycastHit* hits) override {
        answers.push_back({user, 1, false, std::vector<NxRaycastHit>(hits, hits + n), {}});
        return NX_SQR_CONTINUE;
    }
    NxQueryReportResult onShapeQuery(void* user, NxU32 n, NxShape** shapes) override {
        answers.push_back({user, 2, false, {}, std::vector<NxShape*>(shapes, shapes + n)});
        return NX_SQR_CONTINUE;
    }
    // Sweeps leave no entry in answers; no test here queues one.
    NxQueryReportResult onSweepQuery(void*, NxU32, NxSweepQueryHit*) override { return NX_SQR_ABORT_QUERY; }
    std::vector<Answer> answers;
};

// Three boxes in a row along +X (centres 2, 4, 6; half extent 0.5), the
// middle one static, plus a trigger box at x = 8.
class PhysxQueryTest : public PhysxTest {
protected:
    // The base SetUp must run first because it creates the scene that the filter and the boxes
    // need.
    void SetUp() override {
        PhysxTest::SetUp();
        use_engine_filter();
        near_box = box({2, 0, 0}, {0.5f, 0.5f, 0.5f}, true, groups(1, 1));
        // Has group bit 2 to itself while the other boxes use bit 1, so a mask can pick out the
        // middle box.
        middle = box({4, 0, 0}, {0.5f, 0.5f, 0.5f}, false, groups(2, 2));
        far_box = box({6, 0, 0}, {0.5f, 0.5f, 0.5f}, true, groups(1, 1));
        // The trigger flag replaces the default shape flags. Its mask equals that of near_box, so
        // when a query skips it, the filter is not the reason.
        trigger = box({8, 0, 0}, {0.5f, 0.5f, 0.5f}, false, groups(1, 1), NX_TRIGGER_ENABLE);
        // Keeps the dynamic boxes on the ray's line at z = 0 even if a test steps the scene.
        for (NxActor* a : {near_box, far_box})
            a->raiseBodyFlag(NX_BF_DISABLE_GRAVITY);
    }
    // Returns the first shape only, so it suits actors that have a single one.
    NxShape* shape(NxActor* a) { return a->getShapes()[0]; }

    // Overlap with the full mask and room for eight shapes, twice the four that SetUp makes. With
    // accurate false, bounding boxes are tested instead of the exact shapes.
    std::vector<NxShape*> overlap_sphere(const NxVec3& c, float r, bool accurate = true,
                                         NxShapesType types = NX_ALL_SHAPES) {
        NxShape* found[8];
        NxU32 n = scene->overlapSphereShapes(NxSphere(c, r), types, 8, found, nullptr, 0xffffffff, &everything,
                                             accurate);
        return std::vector<NxShape*>(found, found + n);
    }

    // All bits set, so it matches any shape whose mask is not empty.
    NxGroupsMask everything = groups(~0ull, ~0ull);
    NxActor *near_box, *middle, *far_box, *trigger;
    // Starts at the origin with a unit direction, so a hit's distance equals its x coordinate.
    const NxRay along_x{NxVec3(0, 0, 0), NxVec3(1, 0, 0)};
};

TEST_F(PhysxQueryTest, ClosestRaycastFindsTheNearestSurface) {
    NxRaycastHit hit;
    // The hint flags passed in here are expected back unchanged in hit.flags.
    NxShape* s = scene->raycastClosestShape(along_x, NX_ALL_SHAPES, hit, 0xffffffff, NX_MAX_F32, 0x53, &everything);
    ASSERT_EQ(s, shape(near_box));
    EXPECT_EQ(hit.shape, s);
    // Centre 2 minus half extent 0.5 gives 1.5. The box was created with 0.525, and the tolerance
    // would reject a face at 1.475, so this also checks that the skin is cancelled.
    EXPECT_NEAR(hit.distance, 1.5f, 1e-3f);
    EXPECT_NEAR(hit.worldImpact.x, 1.5f, 1e-3f);
    // The normal points back towards the ray's origin.
    EXPECT_NEAR(hit.worldNormal.x, -1, 1e-3f);
    EXPECT_EQ(hit.flags, 0x53u);
}

TEST_F(PhysxQueryTest, RaycastsHonourTypesMasksAndDistance) {
    struct Case {
        const char* name;
        NxShapesType types;
        NxGroupsMask mask;
        float max_distance;
        NxActor* expected; // closest hit, or null
    };
    // The near faces lie at 1.5, 3.5 and 5.5, so a length of 1.4 falls short of the first box and
    // 1.6 reaches it. Masks (1, 0) and (2, 0) show that the query's first mask alone can match a
    // shape's second; bit 4 belongs to no shape.
    const Case cases[] = {
        {"all", NX_ALL_SHAPES, everything, NX_MAX_F32, near_box},
        {"statics", NX_STATIC_SHAPES, everything, NX_MAX_F32, middle},
        {"dynamics beyond", NX_DYNAMIC_SHAPES, groups(1, 0), NX_MAX_F32, near_box},
        {"mask of the middle", NX_ALL_SHAPES, groups(2, 0), NX_MAX_F32, middle},
        {"mask of none", NX_ALL_SHAPES, groups(4, 4), NX_MAX_F32, nullptr},
        {"too short", NX_ALL_SHAPES, everything, 1.4f, nullptr},
        {"just long enough", NX_ALL_SHAPES, everything, 1.6f, near_box},
    };
    for (const Case& c : cases) {
        NxRaycastHit hit;
        NxShape* s = scene->raycastClosestShape(along_x, c.types, hit, 0xffffffff, c.max_distance, 0x53, &c.mask);
        EXPECT_EQ(s, c.expected ? shape(c.expected) : nullptr) << c.name;
        // The yes-or-no raycast must agree with the closest-hit one for the same types, mask and
        // length.
        EXPECT_EQ(scene->raycastAnyShape(along_x, c.types, 0xffffffff, c.max_distance, &c.mask), c.expected != nullptr)
            << c.name;
    }
}

TEST_F(PhysxQueryTest, AllHitsRaycastListsEveryShapeNearestFirstButNoTrigger) {
    HitList report;
    NxU32 n = scene->raycastAllShapes(along_x, report, NX_ALL_SHAPES, 0xffffffff, NX_MAX_F32, 0x53, &everything);
    // Three rather than four: the ray also passes through the trigger at x = 8, which raycasts
    // leave out although overlaps report it.
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(report.hits[0].shape, shape(near_box));
    EXPECT_EQ(report.hits[1].shape, shape(middle));
    EXPECT_EQ(report.hits[2].shape, shape(far_box));
    // Centre 6 minus half extent 0.5.
    EXPECT_NEAR(report.hits[2].distance, 5.5f, 1e-3f);
}

TEST_F(PhysxQueryTest, RaycastingCanBeDisabledPerShape) {
    // This flag takes the shape out of raycasts only, so the ray goes on to the next box.
    shape(near_box)->setFlag(NX_SF_DISABLE_RAYCASTING, true);
    NxRaycastHit hit;
    EXPECT_EQ(scene->raycastClosestShape(along_x, NX_ALL_SHAPES, hit, 0xffffffff, NX_MAX_F32, 0x53, &everything),
              shape(middle));
    EXPECT_EQ(overlap_sphere({2, 0, 0}, 0.1f).size(), 1u) << "overlaps still see it";
    // The wider flag removes the shape from overlaps as well.
    shape(near_box)->setFlag(NX_SF_DISABLE_SCENE_QUERIES, true);
    EXPECT_TRUE(overlap_sphere({2, 0, 0}, 0.1f).empty());
}

TEST_F(PhysxQueryTest, MalformedRaysHitNothing) {
    // A NaN origin, a direction of zero length and an infinite direction.
    const NxRay rays[] = {NxRay(NxVec3(NAN, 0, 0), NxVec3(1, 0, 0)), NxRay(NxVec3(0, 0, 0), NxVec3(0, 0, 0)),
                          NxRay(NxVec3(0, 0, 0), NxVec3(INFINITY, 0, 0))};
    for (const NxRay& r : rays) {
        NxRaycastHit hit;
        EXPECT_EQ(scene->raycastClosestShape(r, NX_ALL_SHAPES, hit), nullptr);
        EXPECT_FALSE(scene->raycastAnyShape(r, NX_ALL_SHAPES, 0xffffffff, -1));
    }
    // The ray itself is valid and would hit near_box, so only the NaN length can cause the miss.
    EXPECT_FALSE(scene->raycastAnyShape(along_x, NX_ALL_SHAPES, 0xffffffff, NAN));
}

TEST_F(PhysxQueryTest, OverlapsFindExactlyTheShapesTheyTouch) {
    NxShape* found[8];
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas below cannot capture; scene, buffer and mask
        // are passed in instead.
        NxU32 (*run)(NxScene&, NxShape**, const NxGroupsMask*);
        std::vector<NxActor*> expected;
    };
    const Case cases[] = {
        {"sphere between boxes", [](NxScene& s, NxShape** f, const NxGroupsMask* m) {
             // The facing sides are at x = 2.5 and 3.5, each 0.5 from the centre at 3: a radius of
             // 0.45 touches neither box, and 0.55 touches both.
             return s.overlapSphereShapes(NxSphere(NxVec3(3, 0, 0), 0.45f), NX_ALL_SHAPES, 8, f, nullptr, ~0u, m, true);
         }, {}},
        {"sphere reaching two", [](NxScene& s, NxShape** f, const NxGroupsMask* m) {
             return s.overlapSphereShapes(NxSphere(NxVec3(3, 0, 0), 0.55f), NX_ALL_SHAPES, 8, f, nullptr, ~0u, m, true);
         }, {near_box, middle}},
        {"aabb over three", [](NxScene& s, NxShape** f, const NxGroupsMask* m) {
             // Ends at x = 6.1, short of the trigger's near face at 7.5.
             return s.overlapAABBShapes(NxBounds3(NxVec3(1.9f, -1, -1), NxVec3(6.1f, 1, 1)), NX_ALL_SHAPES, 8, f,
                                        nullptr, ~0u, m, true);
         }, {near_box, middle, far_box}},
        {"aabb statics only", [](NxScene& s, NxShape** f, const NxGroupsMask* m) {
             return s.overlapAABBShapes(NxBounds3(NxVec3(1.9f, -1, -1), NxVec3(6.1f, 1, 1)), NX_STATIC_SHAPES, 8, f,
                                        nullptr, ~0u, m, true);
         }, {middle}},
        {"trigger included", [](NxScene& s, NxShape** f, const NxGroupsMask* m) {
             return s.overlapSphereShapes(NxSphere(NxVec3(8, 0, 0), 0.2f), NX_ALL_SHAPES, 8, f, nullptr, ~0u, m, true);
         }, {trigger}},
        {"capsule along x", [](NxScene& s, NxShape** f, const NxGroupsMask* m) {
             // The axis runs at z = 2, which is 1.5 above the top faces at 0.5, so 1.55 touches
             // and 1.45 does not. The far box starts at x = 5.5, and from the axis end at x = 5 it
             // is sqrt(0.25 + 2.25), about 1.58, away, so it stays out.
             NxCapsule c(NxSegment(NxVec3(1, 0, 2), NxVec3(5, 0, 2)), 1.55f);
             return s.overlapCapsuleShapes(c, NX_ALL_SHAPES, 8, f, nullptr, ~0u, m, true);
         }, {near_box, middle}},
        {"capsule just above", [](NxScene& s, NxShape** f, const NxGroupsMask* m) {
             NxCapsule c(NxSegment(NxVec3(1, 0, 2), NxVec3(5, 0, 2)), 1.45f);
             return s.overlapCapsuleShapes(c, NX_ALL_SHAPES, 8, f, nullptr, ~0u, m, true);
         }, {}},
    };
    for (const Case& c : cases) {
        NxU32 n = c.run(*scene, found, &everything);
        std::vector<NxShape*> got(found, found + n), expected;
        for (NxActor* a : c.expected)
            expected.push_back(shape(a));
        // Compares order as well as content: shapes are expected in the order near, middle, far.
        EXPECT_EQ(got, expected) << c.name;
    }
}

TEST_F(PhysxQueryTest, OrientedBoxWithIdentityRotationIsTheAxisAlignedBox) {
    NxShape* a[8];
    NxShape* b[8];
    // From x = 3 the neighbouring faces are 0.5 away, so 0.4 finds nothing and 0.6 finds both
    // boxes.
    for (float reach : {0.4f, 0.6f}) {
        NxBox obb(NxVec3(3, 0, 0), NxVec3(reach, 0.2f, 0.2f), NxMat33());
        NxBounds3 aabb(NxVec3(3 - reach, -0.2f, -0.2f), NxVec3(3 + reach, 0.2f, 0.2f));
        NxU32 na = scene->overlapOBBShapes(obb, NX_ALL_SHAPES, 8, a, nullptr, ~0u, &everything, true);
        NxU32 nb = scene->overlapAABBShapes(aabb, NX_ALL_SHAPES, 8, b, nullptr, ~0u, &everything, true);
        ASSERT_EQ(na, nb);
        EXPECT_EQ(std::vector<NxShape*>(a, a + na), std::vector<NxShape*>(b, b + nb));
        EXPECT_EQ(na, reach > 0.5f ? 2u : 0u);
    }
}

TEST_F(PhysxQueryTest, RotatedBoxReachesFartherAlongItsLongAxis) {
    NxMat33 turn;
    // Components are x, y, z, w, so this is a quarter turn about Z.
    turn.fromQuat(NxQuat(0, 0, std::sqrt(0.5f), std::sqrt(0.5f))); // X becomes Y
    // Unrotated, the long side reaches y = -1 + 0.6 = -0.4, past the near box's face at -0.5.
    // After the turn only 0.1 points along Y, the top is at -0.9 and the box is missed.
    NxBox obb(NxVec3(2, -1.0f, 0), NxVec3(0.1f, 0.6f, 0.1f), NxMat33());
    NxShape* found[8];
    EXPECT_EQ(scene->overlapOBBShapes(obb, NX_ALL_SHAPES, 8, found, nullptr, ~0u, &everything, true), 1u);
    obb.rot = turn;
    EXPECT_EQ(scene->overlapOBBShapes(obb, NX_ALL_SHAPES, 8, found, nullptr, ~0u, &everything, true), 0u);
}

TEST_F(PhysxQueryTest, ApproximateOverlapTestsBoundingBoxes) {
    NxMat34 pose = at({0, 5, 0});
    // A quaternion takes half the angle: 0.3926991 is pi / 8, half of 45 degrees.
    pose.M.fromQuat(NxQuat(0, 0, std::sin(0.3926991f), std::cos(0.3926991f))); // 45 degrees about Z
    NxBoxShapeDesc d;
    d.dimensions = NxVec3(1);
    d.groupsMask = groups(1, 1);
    NxActorDesc desc;
    desc.shapes.pushBack(&d);
    desc.globalPose = pose;
    NxActor* diamond = scene->createActor(desc);
    // Near the corner of its bounding box, outside the box itself.
    NxVec3 corner(1.2f, 6.2f, 0);
    EXPECT_TRUE(overlap_sphere(corner, 0.1f, true).empty());
    EXPECT_EQ(overlap_sphere(corner, 0.1f, false), std::vector<NxShape*>{shape(diamond)});
}

TEST_F(PhysxQueryTest, OverlapBufferTruncatesButTheCallbackSeesAll) {
    struct Seen : NxUserEntityReport<NxShape*> {
        bool onEvent(NxU32 n, NxShape**) override {
            // Adds up the sizes, so the total is right even if the shapes arrive in several calls.
            count += n;
            return true;
        }
        NxU32 count = 0;
    } seen;
    NxShape* one[1];
    NxBounds3 all(NxVec3(1, -1, -1), NxVec3(9, 1, 1));
    // The return value counts what was written to the buffer, here one, while the callback is told
    // of all four shapes, trigger included.
    EXPECT_EQ(scene->overlapAABBShapes(all, NX_ALL_SHAPES, 1, one, &seen, ~0u, &everything, true), 1u);
    EXPECT_EQ(one[0], shape(near_box));
    EXPECT_EQ(seen.count, 4u);
    // With neither buffer nor callback the call just counts, giving the full number.
    EXPECT_EQ(scene->overlapAABBShapes(all, NX_ALL_SHAPES, 0, nullptr, nullptr, ~0u, &everything, true), 4u);
}

TEST_F(PhysxQueryTest, TwoShapesOfOneActorAreReportedEach) {
    NxBoxShapeDesc a, b;
    a.dimensions = b.dimensions = NxVec3(0.5f);
    a.groupsMask = b.groupsMask = groups(1, 1);
    // Ten units along Y keeps this actor clear of the fixture's boxes, so the ray and the sphere
    // below meet only its two shapes.
    a.localPose.t = NxVec3(0, 10, 0);
    b.localPose.t = NxVec3(2, 10, 0);
    NxActorDesc desc;
    desc.shapes.pushBack(&a);
    desc.shapes.pushBack(&b);
    NxActor* pair = scene->createActor(desc);
    HitList report;
    // No mask is passed here, unlike in the overlap below, which needs the group bits set above.
    scene->raycastAllShapes(NxRay(NxVec3(-5, 10, 0), NxVec3(1, 0, 0)), report, NX_ALL_SHAPES);
    ASSERT_EQ(report.hits.size(), 2u);
    EXPECT_EQ(&report.hits[0].shape->getActor(), pair);
    EXPECT_EQ(&report.hits[1].shape->getActor(), pair);
    EXPECT_NE(report.hits[0].shape, report.hits[1].shape);
    // The boxes end at x = 0.5 and begin again at 1.5; from x = 1 both are 0.5 away, within the
    // radius of 0.6.
    EXPECT_EQ(overlap_sphere({1, 10, 0}, 0.6f).size(), 2u);
}

TEST_F(PhysxQueryTest, MalformedOverlapVolumesFindNothing) {
    // The centre is inside near_box, so a valid radius would find it; only the negative one
    // explains the empty result.
    EXPECT_TRUE(overlap_sphere({2, 0, 0}, -1).empty());
    EXPECT_TRUE(overlap_sphere({NAN, 0, 0}, 1).empty());
    NxShape* found[8];
    // One negative half extent is enough to make the box invalid.
    NxBox bad(NxVec3(2, 0, 0), NxVec3(-1, 1, 1), NxMat33());
    EXPECT_EQ(scene->overlapOBBShapes(bad, NX_ALL_SHAPES, 8, found, nullptr), 0u);
    EXPECT_EQ(scene->overlapAABBShapes(NxBounds3(), NX_ALL_SHAPES, 8, found, nullptr), 0u) << "empty bounds";
}

TEST_F(PhysxQueryTest, AsynchronousBatchAnswersAtFinishInOrder) {
    BatchReport report;
    NxSceneQueryDesc desc;
    desc.report = &report;
    desc.executeMode = NX_SQE_ASYNCHRONOUS;
    NxSceneQuery* q = scene->createSceneQuery(desc);
    ASSERT_NE(q, nullptr);
    // Only the addresses serve as tags; the values are never read.
    int tags[5];
    q->raycastAnyShape(along_x, NX_ALL_SHAPES, ~0u, NX_MAX_F32, &everything, nullptr, &tags[0]);
    // In the batch interface the hint flags come before the group bits for the closest hit, but
    // after the distance for all hits. Both are integers, so swapping them would still compile.
    q->raycastClosestShape(along_x, NX_STATIC_SHAPES, 0x53, ~0u, NX_MAX_F32, &everything, nullptr, &tags[1]);
    q->raycastAllShapes(along_x, NX_ALL_SHAPES, ~0u, NX_MAX_F32, 0x53, &everything, &tags[2]);
    q->overlapSphereShapes(NxSphere(NxVec3(3, 0, 0), 0.55f), NX_ALL_SHAPES, ~0u, &everything, &tags[3], true);
    // Points along Y, where there is nothing to hit, to show that a miss still gets its own
    // answer.
    q->raycastClosestShape(NxRay(NxVec3(0, 0, 0), NxVec3(0, 1, 0)), NX_ALL_SHAPES, 0x53, ~0u, NX_MAX_F32, &everything,
                           nullptr, &tags[4]);
    q->execute();
    EXPECT_TRUE(report.answers.empty()) << "asynchronous answers wait for finish";
    // Does not block, yet is expected to deliver all five answers, in the order the queries were
    // queued.
    EXPECT_TRUE(q->finish(false));
    ASSERT_EQ(report.answers.size(), 5u);
    EXPECT_EQ(report.answers[0].user, &tags[0]);
    EXPECT_TRUE(report.answers[0].result);
    ASSERT_EQ(report.answers[1].hits.size(), 1u);
    EXPECT_EQ(report.answers[1].hits[0].shape, shape(middle));
    EXPECT_EQ(report.answers[2].hits.size(), 3u);
    // The extra parentheses keep the macro from splitting its argument at the comma inside the
    // braces.
    EXPECT_EQ(report.answers[3].shapes, (std::vector<NxShape*>{shape(near_box), shape(middle)}));
    EXPECT_EQ(report.answers[4].kind, 1);
    EXPECT_TRUE(report.answers[4].hits.empty()) << "a miss is answered with no hits";
    report.answers.clear();
    // A second finish has nothing left to deliver, so the list just cleared must stay empty.
    EXPECT_TRUE(q->finish(true));
    EXPECT_TRUE(report.answers.empty()) << "each query is answered once";
    EXPECT_TRUE(scene->releaseSceneQuery(*q));
}

TEST_F(PhysxQueryTest, BatchAnsweredAfterAnActorIsReleasedDoesNotSeeIt) {
    BatchReport report;
    NxSceneQueryDesc desc;
    desc.report = &report;
    desc.executeMode = NX_SQE_ASYNCHRONOUS;
    NxSceneQuery* q = scene->createSceneQuery(desc);
    q->raycastClosestShape(along_x, NX_ALL_SHAPES, 0x53, ~0u, NX_MAX_F32, &everything, nullptr, nullptr);
    q->execute();
    // Released between execute and finish. The answer must then be the next box along the ray, not
    // a pointer to the released shape and not an empty result.
    scene->releaseActor(*near_box);
    q->finish(true);
    ASSERT_EQ(report.answers.size(), 1u);
    ASSERT_EQ(report.answers[0].hits.size(), 1u);
    EXPECT_EQ(report.answers[0].hits[0].shape, shape(middle));
}

TEST_F(PhysxQueryTest, SynchronousBatchAnswersAtExecute) {
    BatchReport report;
    // The execute mode is left at its default, which is synchronous: answers are there when
    // execute returns, and finish is not needed.
    NxSceneQueryDesc desc;
    desc.report = &report;
    NxSceneQuery* q = scene->createSceneQuery(desc);
    q->raycastAnyShape(along_x, NX_ALL_SHAPES, ~0u, NX_MAX_F32, &everything);
    q->execute();
    ASSERT_EQ(report.answers.size(), 1u);
    EXPECT_TRUE(report.answers[0].result);
    // Without a report the answers would have nowhere to go, so creation is refused with null.
    NxSceneQueryDesc no_report;
    EXPECT_EQ(scene->createSceneQuery(no_report), nullptr);
}

} // namespace
} // namespace physx_test
