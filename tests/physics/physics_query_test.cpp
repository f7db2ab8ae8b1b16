/*
 * Checks the ray and overlap queries of a physics world against one static actor made of two
 * boxes. A query whose request has no delivery callback leaves its result in that request at once;
 * with a callback set it is queued and takes two updates to come back. The callbacks reach the
 * test's Delivered record through the request's untyped owner pointer, so the record has to
 * outlive the queued request. The tests also cover what destroying an actor or the whole world
 * does to a shape cache and to queries still waiting.
 */
#include <gtest/gtest.h>

#include <vector>

#include "foundation/math/math_helpers.h"
#include "physics/physics_sdk.h"
#include "physics/physics_world.h"
#include "support/memory_environment.h"

namespace torven {
namespace {

// The translation goes into row 3 of the matrix, not into a last column.
Matrix4x4 at(f32 x, f32 y, f32 z) {
    Matrix4x4 m = matrix4x4_identity();
    m.m[3][0] = x, m.m[3][1] = y, m.m[3][2] = z;
    return m;
}

struct Delivered {
    std::vector<f32> distances;
    std::vector<u32> actor_counts;
};

class PhysicsQueryTest : public ::testing::Test {
protected:
    PhysicsQueryTest() {
        world = static_cast<SimulatedPhysicsWorld*>(sdk.create_world(default_allocator(), nullptr));
        // One static actor of two boxes, at x 5 and x 7.
        ActorDescription d(default_allocator());
        d.add_box(Vector3{0.5f, 0.5f, 0.5f}, MaterialValues{}, solid);
        d.add_box(Vector3{0.5f, 0.5f, 0.5f}, MaterialValues{}, solid);
        // Shape poses are relative to the actor: 5 + 2 puts the second box at x 7. With half
        // extents of 0.5 the near faces lie at 4.5 and 6.5.
        d.shapes[1].pose = at(2, 0, 0);
        wall = world->create_actor(d, at(5, 0, 0), nullptr);
    }
    ~PhysicsQueryTest() override {
        // A test may destroy the world itself and set the pointer to null, hence the check.
        if (world)
            sdk.destroy_world(default_allocator(), world);
    }

    static void on_ray(SimulatedPhysicsWorld&, RaycastCallback& r) {
        // A miss is stored as -1, which no real distance can equal, so a delivered miss still
        // shows up as an entry.
        static_cast<Delivered*>(r.owner)->distances.push_back(r.hit ? r.closest.distance : -1.0f);
    }
    static void on_overlap(SimulatedPhysicsWorld&, OverlapRequest& r) {
        static_cast<Delivered*>(r.owner)->actor_counts.push_back(r.actors.size());
    }

    PhysicsSDKHolder sdk{nullptr};
    SimulatedPhysicsWorld* world = nullptr;
    ShapeTemplateValues solid{0, CollisionFilter{1, 1}};
    // The leading value selects the kinds of shape to look at: 3 takes in the static wall, while
    // the value 2 used further down does not. The masks must match as well.
    QueryFilter filter{3, CollisionFilter{1, 1}};
    Ray ray{{0, 0, 0}, {1, 0, 0}, 100};
    ShapeCache cache;
    Actor* wall = nullptr;
};

TEST_F(PhysicsQueryTest, TheWorldsClosestHitPositionSeesEveryGroup) {
    Vector3 hit{0, 0, 0};
    ASSERT_TRUE(world->raycast_closest_position(ray.origin, ray.direction, 100, hit));
    EXPECT_NEAR(hit.x, 4.5f, 0.03f);
    // At y 5 the ray passes far above the boxes, which reach y 0.5.
    EXPECT_FALSE(world->raycast_closest_position(Vector3{0, 5, 0}, Vector3{1, 0, 0}, 100, hit));
}

TEST_F(PhysicsQueryTest, ImmediateRaycastsFindAnyClosestAndAllHits) {
    RaycastCallback r(default_allocator());
    world->raycast_closest(ray, filter, cache, r);
    ASSERT_TRUE(r.hit);
    EXPECT_NEAR(r.closest.distance, 4.5f - 0.025f * 0, 0.03f);
    EXPECT_EQ(world->resolve_actor_handle(r.closest.actor), wall);
    world->raycast_all(ray, filter, cache, r);
    ASSERT_EQ(r.hits.size(), 2u) << "two shapes of one actor give two hits";
    EXPECT_EQ(r.hits[0].actor.serial, r.hits[1].actor.serial);
    RaycastCallback miss(default_allocator());
    world->raycast_any(Ray{{0, 5, 0}, {1, 0, 0}, 100}, filter, cache, miss);
    EXPECT_FALSE(miss.hit);
    world->raycast_any(ray, QueryFilter{3, CollisionFilter{2, 2}}, cache, miss);
    EXPECT_FALSE(miss.hit) << "filtered out by the masks";
    world->raycast_any(ray, QueryFilter{2, CollisionFilter{1, 1}}, cache, miss);
    EXPECT_FALSE(miss.hit) << "dynamic shapes only";
}

TEST_F(PhysicsQueryTest, OverlapsReportEachActorOnceForEveryShapeKind) {
    const Vector3 size{3, 1, 1};
    for (u32 kind : {overlap_sphere, overlap_aabb, overlap_obb, overlap_capsule}) {
        OverlapRequest r(default_allocator());
        // The volume around x 6 touches both boxes, so the two shape hits have to be merged into
        // one actor.
        world->overlap(OverlapShape{kind, at(6, 0, 0), size}, filter, r);
        ASSERT_EQ(r.actors.size(), 1u) << kind;
        EXPECT_EQ(world->resolve_actor_handle(r.actors[0]), wall);
        OverlapRequest none(default_allocator());
        // Around the origin the smaller volume stops well short of the wall's near face at 4.5.
        world->overlap(OverlapShape{kind, at(0, 0, 0), Vector3{1, 1, 1}}, filter, none);
        EXPECT_EQ(none.actors.size(), 0u) << kind;
    }
}

TEST_F(PhysicsQueryTest, ADeferredRaycastIsExecutedByTheNextUpdateAndDeliveredByTheOneAfter) {
    Delivered delivered;
    RaycastCallback r(default_allocator());
    r.owner = &delivered;
    // Setting deliver is what turns the same call into a queued one.
    r.deliver = on_ray;
    world->raycast_closest(ray, filter, cache, r);
    OverlapRequest o(default_allocator());
    o.owner = &delivered;
    o.deliver = on_overlap;
    world->overlap(OverlapShape{overlap_aabb, at(6, 0, 0), Vector3{3, 1, 1}}, filter, o);
    world->update(1.0f / 60.0f);
    EXPECT_TRUE(delivered.distances.empty()) << "the first update delivers nothing";
    world->update(1.0f / 60.0f);
    ASSERT_EQ(delivered.distances.size(), 1u);
    EXPECT_NEAR(delivered.distances[0], 4.5f, 0.03f);
    // One entry with the value 1: a single delivery that found a single actor.
    EXPECT_EQ(delivered.actor_counts, (std::vector<u32>{1}));
}

TEST_F(PhysicsQueryTest, DestroyingTheWorldDropsQueuedQueries) {
    Delivered delivered;
    RaycastCallback r(default_allocator());
    r.owner = &delivered;
    r.deliver = on_ray;
    world->raycast_closest(ray, filter, cache, r);
    world->update(1.0f / 60.0f);
    // After the update the first query has been executed but not delivered, and this second one
    // has not been executed yet. The world is thus destroyed with a query in each state.
    world->raycast_closest(ray, filter, cache, r);
    sdk.destroy_world(default_allocator(), world);
    // Keeps the fixture's destructor from destroying the world a second time.
    world = nullptr;
    EXPECT_TRUE(delivered.distances.empty());
}

TEST_F(PhysicsQueryTest, TheShapeCacheIsResetWhenActorsWereDestroyed) {
    RaycastCallback r(default_allocator());
    // Plants a recognisable non-null address, so that the test can tell whether a query cleared
    // the entry.
    cache.shape = &r;
    world->raycast_any(ray, filter, cache, r);
    EXPECT_EQ(cache.shape, &r) << "no actor destroyed yet";
    world->destroy_actor(wall);
    world->raycast_any(ray, filter, cache, r);
    EXPECT_EQ(cache.shape, nullptr);
    // The cache took over the world's count of destroyed actors, now 1, along with the reset.
    EXPECT_EQ(cache.destroyed_actors, 1u);
    EXPECT_FALSE(r.hit);
}

}  // namespace
}  // namespace torven
