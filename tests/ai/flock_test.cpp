// Flock updates: separation, goal steering, grounding, the time-step guard,
// the avoidance kernel's scores, a crowd walking to its goals, and results
// that do not depend on the pool's thread count.

#include "ai/flock.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "ai/avoidance_kernel.h"
#include "foundation/memory/memory.h"
#include "foundation/threads/job_system.h"
#include "foundation/threads/thread_pool.h"
#include "foundation/threads/thread_registry.h"
#include "support/memory_environment.h"

namespace torven {
namespace {

// Drives a flock through fixed steps of a sixtieth of a second and checks what it leaves in its
// agents. An update takes a goal to a preferred velocity, weighs it against neighbour records in
// the avoidance kernel and moves the agent. Where one stage is in question the test calls it
// alone, through gather_and_separate, steer or the kernel functions, on values set by hand. The
// larger tests run a crowd of 200, once for overlap and arrival and again for equal results across
// thread counts.
constexpr f32 dt = 1.0f / 60.0f;

// The goal fields are shared between modes: here goal_a and goal_b carry x and y as floats, while
// a path walk uses their integer side for the path and point indexes.
void go_to(FlockAgent& agent, const Vector3& goal) {
    agent.goal_mode = FlockGoalMode::go_to;
    agent.goal_a.f = goal.x;
    agent.goal_b.f = goal.y;
    agent.goal_c = goal.z;
}

f32 length(const Vector3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// Two radius-1 agents one apart: each visit pushes the pair 0.2 further
// apart, split by speed.
TEST(Flock, SeparationPushesOverlappingAgentsApart) {
    // The radii sum to 2 and the centres start 1 apart. The pair is visited twice, once from
    // either agent, so every row ends 1.4 apart. With equal speeds both give 0.2; an agent of
    // speed 0 stays put and the other takes the whole 0.4.
    struct Row {
        f32 speed_a, speed_b, a_x, b_x;
    } rows[] = {{1, 1, -0.2f, 1.2f}, {0, 1, 0.0f, 1.4f}, {1, 0, -0.4f, 1.0f}};
    for (const Row& row : rows) {
        Flock flock(nullptr);
        flock.add_agent(Vector3{0, 0, 0}, 1.0f, row.speed_a);
        flock.add_agent(Vector3{1, 0, 0}, 1.0f, row.speed_b);
        flock.gather_and_separate();
        EXPECT_NEAR(flock.agent(0).position.x, row.a_x, 1e-6f) << row.speed_a << " " << row.speed_b;
        EXPECT_NEAR(flock.agent(1).position.x, row.b_x, 1e-6f) << row.speed_a << " " << row.speed_b;
    }
}

TEST(Flock, GoToSteersAtFullSpeedAndSlowsInsideItsRadius) {
    Flock flock(nullptr);
    flock.add_agent(Vector3{0, 0, 0}, 0.5f, 2.0f);
    go_to(flock.agent(0), Vector3{10, 0, 0});
    f32 previous = 0.0f;
    // Thirty steps are half a second, at most about one unit of walking, so the agent stays far
    // from its goal at 10 and the slowing near it plays no part.
    for (int i = 0; i < 30; ++i) {
        flock.update(dt);
        const f32 speed = length(flock.agent(0).velocity);
        // Speed may dip by up to 2 percent from one step to the next, but must otherwise climb.
        EXPECT_GE(speed, previous * 0.98f);
        EXPECT_LT(speed, 2.0f + 1e-4f);
        EXPECT_EQ(flock.agent(0).position.z, 0.0f) << "grounded at z = 0 without a mesh";
        previous = speed;
    }
    EXPECT_GT(previous, 1.8f);
    EXPECT_GT(flock.agent(0).velocity.x, 0.0f);
    // Inside its own radius of 0.5 the agent wants speed x distance / radius, so 0.25 away gives 2
    // x 0.25 / 0.5 = 1. Farther out the full speed of 2 holds, and at the goal itself the result
    // is zero rather than a division by zero.
    const struct {
        f32 distance, preferred;
    } rows[] = {{0.25f, 1.0f}, {0.1f, 0.4f}, {0.0f, 0.0f}, {3.0f, 2.0f}};
    for (const auto& row : rows) {
        flock.agent(0).position = Vector3{10.0f - row.distance, 0, 0};
        // Steering alone sets the preferred velocity and does not move the agent, so the distance
        // placed above still holds when it is checked.
        flock.steer();
        EXPECT_NEAR(flock.agent(0).preferred_velocity.x, row.preferred, 1e-5f) << row.distance;
    }
}

TEST(Flock, BadTimeStepsMoveNothing) {
    Flock flock(nullptr);
    flock.add_agent(Vector3{1, 2, 0}, 0.5f, 2.0f);
    go_to(flock.agent(0), Vector3{10, 0, 0});
    // One good step first gives the agent a velocity, so that a bad step that did anything would
    // change the bytes compared below.
    flock.update(dt);
    const FlockAgent before = flock.agent(0);
    for (f32 bad : {0.0f, -1.0f, NAN, INFINITY})
        flock.update(bad);
    EXPECT_EQ(std::memcmp(&before, &flock.agent(0), sizeof before), 0);
    // Equal bytes would also pass if the velocity had been NaN before the bad steps, so that is
    // ruled out separately.
    EXPECT_FALSE(std::isnan(flock.agent(0).velocity.x));
}

TEST(Flock, PathsEndInHoldAndIndexesThatNameNothingSteerNowhere) {
    Flock flock(nullptr);
    const i32 path = flock.add_path();
    flock.add_path_point(path, Vector3{2, 0, 0}, 0.5f);
    flock.add_path_point(path, Vector3{2, 2, 0}, 0.5f);
    EXPECT_FALSE(flock.add_path_point(7, Vector3{0, 0, 0}, 1.0f));
    flock.add_agent(Vector3{0, 0, 0}, 0.25f, 3.0f);
    FlockAgent& walker = flock.agent(0);
    walker.goal_mode = FlockGoalMode::follow_path;
    walker.goal_a.i = path;
    walker.goal_b.i = 0;
    // The route is 4 units long at speed 3, so it ends long before 600 steps. The bound keeps a
    // walker that never finishes from hanging the test.
    for (int i = 0; i < 600 && flock.agent(0).goal_mode == FlockGoalMode::follow_path; ++i)
        flock.update(dt);
    EXPECT_EQ(flock.agent(0).goal_mode, FlockGoalMode::hold);
    // The last point counts as reached from within its radius of 0.5, so the walker may stop short
    // of y = 2 by about that much.
    EXPECT_NEAR(flock.agent(0).position.y, 2.0f, 0.6f);

    // One agent, one path and two points exist. The rows name agents 5 and -1, path 3, point 2
    // just past the end, and point -4, so both ends of every index range are tried.
    struct Row {
        FlockGoalMode mode;
        i32 a, b;
    } rows[] = {{FlockGoalMode::follow, 5, 0},       {FlockGoalMode::follow, -1, 0},
                {FlockGoalMode::follow_path, 3, 0},  {FlockGoalMode::follow_path, path, 2},
                {FlockGoalMode::follow_path, path, -4}};
    for (const Row& row : rows) {
        flock.agent(0).goal_mode = row.mode;
        flock.agent(0).goal_a.i = row.a;
        flock.agent(0).goal_b.i = row.b;
        flock.steer();
        EXPECT_EQ(length(flock.agent(0).preferred_velocity), 0.0f);
    }
}

TEST(Flock, RemovedAgentsDriftWithTheirLastVelocity) {
    Flock flock(nullptr);
    flock.add_agent(Vector3{0, 0, 0}, 0.5f, 2.0f);
    flock.add_agent(Vector3{0.2f, 0, 0}, 0.5f, 2.0f);
    // The agents overlap deeply, 0.2 apart with radii summing to 1, so a push would show at once
    // as a position other than 0.2 plus one step of velocity.
    flock.agent(1).velocity = Vector3{1, 0, 0};
    flock.agent(1).goal_mode = FlockGoalMode::removed;
    flock.update(dt);
    EXPECT_NEAR(flock.agent(1).position.x, 0.2f + dt, 1e-6f) << "not pushed, not avoided";
    EXPECT_NEAR(flock.agent(1).velocity.x, 1.0f, 1e-4f);
}

TEST(Flock, NumbersOutOfRangeDoNotBreakTheUpdate) {
    Flock flock(nullptr);
    flock.add_agent(Vector3{NAN, 1e38f, 0}, 0.5f, 2.0f);
    flock.add_agent(Vector3{-3e38f, INFINITY, 0}, 0.5f, 2.0f);
    flock.add_agent(Vector3{0, 0, 0}, 0.5f, 2.0f);
    go_to(flock.agent(2), Vector3{1e30f, NAN, 0});
    // The count below cannot change; what matters is that the updates return at all with such
    // positions and such a goal.
    for (int i = 0; i < 4; ++i)
        flock.update(dt);
    EXPECT_EQ(flock.agent_count(), 3u);
}

TEST(Flock, AgentPoseRowsFollowHeadingAndUp) {
    Flock flock(nullptr);
    flock.add_agent(Vector3{1, 2, 3}, 0.5f, 1.0f);
    // The heading is neither level nor of unit length. The pose drops its z part and normalises
    // the rest, giving right, forward, up and position as the four rows.
    flock.agent(0).heading = Vector3{0, 2, 1};
    const Matrix4x4 m = flock.agent_pose(0);
    const f32 expected[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 2, 3}};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(m.m[r][c], expected[r][c], 1e-6f) << r << " " << c;
}

FlockAgent lone_agent(const Vector3& velocity, const Vector3& preferred) {
    FlockAgent agent{};
    agent.radius = 0.5f;
    agent.speed = 2.0f;
    agent.velocity = velocity;
    agent.preferred_velocity = preferred;
    agent.goal_mode = FlockGoalMode::go_to;
    // All records are filled with a neighbour 100 units off that moves away at 5, faster than the
    // agent can follow, so they can never give a collision. A test then overwrites just the record
    // it is about.
    for (FlockNeighbour& n : agent.neighbours)
        n = FlockNeighbour{1, {100, 0, 0}, {5, 0, 0}, 0.5f};
    return agent;
}

TEST(AvoidanceKernel, TimeToCollisionCases) {
    FlockAgent agent = lone_agent({0, 0, 0}, {0, 0, 0});
    // FLT_MAX means no collision and -FLT_MAX an immediate one. The head-on row has centres 3
    // apart and radii summing to 1, so the gap of 2 closes in 1. For the overlapping pair that
    // separates, the time is the offset dotted with the relative velocity, 0.5 x 1, over that
    // velocity's squared length, 1 + 0.25.
    struct Row {
        FlockNeighbour n;
        Vector3 c;
        f32 t;
    } rows[] = {
        {{1, {3, 0, 0}, {-1, 0, 0}, 0.5f}, {1, 0, 0}, 1.0f},                  // head-on: gap 2 closing at 2
        {{1, {3, 0, 0}, {1, 0, 0}, 0.5f}, {0.5f, 0, 0}, FLT_MAX},             // moving apart
        {{1, {3, 5, 0}, {0, 0, 0}, 0.5f}, {1, 0, 0}, FLT_MAX},                // passing by
        {{1, {0.5f, 0, 0}, {0, 0, 0}, 0.5f}, {1, 0.5f, 0}, -FLT_MAX},         // overlapping, approaching
        {{1, {0.5f, 0, 0}, {0, 0, 0}, 0.5f}, {-1, 0.5f, 0}, 0.5f / 1.25f},     // overlapping, leaving
        {{1, {0.5f, 0, 0}, {0, 0, 0}, 0.5f}, {-1, 0.0f, 0}, -FLT_MAX},        // overlapping, c.y exactly 0
        {{0, {0, 0, 0}, {0, 0, 0}, 0.5f}, {0.3f, 0.2f, 0}, 0.0f},             // a record of itself
        {{0, {0, 0, 0}, {0, 0, 0}, 0.5f}, {0, 0, 0}, -FLT_MAX},
    };
    for (const Row& row : rows)
        EXPECT_EQ(rvo_time_to_collision(agent, row.n, row.c), row.t) << row.c.x << " " << row.c.y;
    // A candidate equal to a record's velocity scores nothing (NaN) for it.
    agent.neighbours[0] = FlockNeighbour{1, {0.5f, 0, 0}, {0.3f, 0.2f, 0}, 0.5f};
    EXPECT_TRUE(std::isnan(rvo_time_to_collision(agent, agent.neighbours[0], {0.3f, 0.2f, 0})));
    // The minimum has to pass over the NaN. The other five records never collide, which leaves
    // FLT_MAX.
    EXPECT_EQ(rvo_min_time_to_collision(agent, 0, {0.3f, 0.2f, 0}), FLT_MAX);
}

// Of the six records, only those naming another agent that the gathering
// filled are avoided: one of the agent itself, or one still as laid out for
// a new agent (agent 0, radius 0), scores nothing.
TEST(AvoidanceKernel, RecordsOfItselfOrNotYetFilledAreNotAvoided) {
    const FlockNeighbour close{3, {0.5f, 0, 0}, {0, 0, 0}, 0.5f};
    const struct {
        FlockNeighbour record;
        i32 self;
        f32 t;
    } rows[] = {
        {close, 0, -FLT_MAX},                                  // another agent, overlapping
        {close, 3, FLT_MAX},                                   // the same record, of itself
        {{0, {0.5f, 0, 0}, {0, 0, 0}, 0.0f}, 3, FLT_MAX},      // not yet filled
        {{0, {0, 0, 0}, {0, 0, 0}, 0.5f}, 0, FLT_MAX},         // agent 0's own, filled
    };
    for (const auto& row : rows) {
        FlockAgent agent = lone_agent({0, 0, 0}, {0, 0, 0});
        agent.neighbours[2] = row.record;
        EXPECT_EQ(rvo_min_time_to_collision(agent, row.self, {1, 0.5f, 0}), row.t) << row.self;
    }
}

// A new agent's records name agent 0, so agent 0's name itself: holding
// alone it stays put, and the gathering gives it its real neighbours.
TEST(Flock, AgentZeroHoldsStillAndFindsItsNeighbours) {
    Flock flock(nullptr);
    flock.add_agent(Vector3{1, 1, 0}, 0.4f, 2.0f);
    for (int i = 0; i < 60; ++i)
        flock.update(dt);
    EXPECT_EQ(flock.agent(0).position.x, 1.0f);
    EXPECT_EQ(flock.agent(0).position.y, 1.0f);
    EXPECT_EQ(length(flock.agent(0).velocity), 0.0f);

    flock.add_agent(Vector3{3, 1, 0}, 0.4f, 2.0f);
    flock.add_agent(Vector3{1, 4, 0}, 0.4f, 2.0f);
    for (int i = 0; i < 4; ++i)
        flock.update(dt);
    // Record indexes are used directly here, which holds because the flock has exactly three
    // agents.
    bool named[3] = {};
    for (const FlockNeighbour& n : flock.agent(0).neighbours)
        named[n.agent] = true;
    EXPECT_TRUE(named[1] && named[2]);
    // Agent 1 is 2 units away and agent 2 is 3, so agent 1 belongs in the last of the six records.
    EXPECT_EQ(flock.agent(0).neighbours[5].agent, 1) << "the nearest sinks to the last record";
    EXPECT_EQ(length(flock.agent(0).velocity), 0.0f);
}

TEST(AvoidanceKernel, FreeAgentsAlignAndHoldingAgentsSlowByHalf) {
    FlockAgent agents[2] = {lone_agent({0, 0, 0}, {2, 0, 0}), lone_agent({1, 0.5f, 0}, {0, 0, 0})};
    agents[1].goal_mode = FlockGoalMode::hold;
    // The kernel overwrites the velocities in place, which is why the repeat below starts from
    // freshly built agents and not from these.
    avoid_rvo_kernel(2, agents, 12345, 2);
    EXPECT_GT(agents[0].velocity.x, 0.0f) << "toward the preferred velocity";
    EXPECT_EQ(agents[1].velocity.x, 0.5f);
    EXPECT_EQ(agents[1].velocity.y, 0.25f);

    FlockAgent removed = lone_agent({1, 0, 0}, {2, 0, 0});
    removed.goal_mode = FlockGoalMode::removed;
    // A removed agent keeps its velocity whatever it prefers, which is what lets it drift on.
    avoid_rvo_kernel(1, &removed, 1, 2);
    EXPECT_EQ(removed.velocity.x, 1.0f);

    FlockAgent again[2] = {lone_agent({0, 0, 0}, {2, 0, 0}), lone_agent({1, 0.5f, 0}, {0, 0, 0})};
    again[1].goal_mode = FlockGoalMode::hold;
    avoid_rvo_kernel(2, again, 12345, 2);
    EXPECT_EQ(std::memcmp(agents, again, sizeof agents), 0) << "same seed, same velocities";
}

// 200 agents on a grid with gaps of one radius each walk 30 units to the
// side and then back through the ones behind.
void add_crowd(Flock& flock) {
    // Twenty columns by ten rows, centres 2 apart. Every goal is its agent's start shifted by (30,
    // 4), so the goals are spaced as widely as the starts and all agents can arrive.
    for (int i = 0; i < 200; ++i) {
        const Vector3 start{static_cast<f32>(i % 20) * 2.0f, static_cast<f32>(i / 20) * 2.0f, 0};
        flock.add_agent(start, 0.5f, 2.0f);
        go_to(flock.agent(i), Vector3{start.x + 30.0f, start.y + 4.0f, 0});
    }
}

f32 deepest_overlap(const Flock& flock) {
    // Pairs that do not touch give a negative depth, so starting from 0 makes 0 mean no overlap.
    // Height is ignored.
    f32 deepest = 0.0f;
    for (u32 i = 0; i < flock.agent_count(); ++i)
        for (u32 j = i + 1; j < flock.agent_count(); ++j) {
            const FlockAgent &a = flock.agent(static_cast<i32>(i)), &b = flock.agent(static_cast<i32>(j));
            const Vector3 d{a.position.x - b.position.x, a.position.y - b.position.y, 0};
            deepest = std::max(deepest, a.radius + b.radius - length(d));
        }
    return deepest;
}

TEST(Flock, ACrowdArrivesWithoutDeepOverlap) {
    Flock flock(nullptr);
    add_crowd(flock);
    f32 deepest = 0.0f;
    // The walk is about 30.3 units, some 15 seconds at speed 2, and 1500 steps are 25 seconds,
    // which leaves time to squeeze past others.
    for (int step = 0; step < 1500; ++step) {
        flock.update(dt);
        // A scan looks at all 19900 pairs, so it runs on every 25th step. The last of these is
        // step 1475, hence the extra scan after the loop.
        if (step % 25 == 0)
            deepest = std::max(deepest, deepest_overlap(flock));
    }
    deepest = std::max(deepest, deepest_overlap(flock));
    EXPECT_LT(deepest, 0.25f);
    for (u32 i = 0; i < flock.agent_count(); ++i) {
        const FlockAgent& a = flock.agent(static_cast<i32>(i));
        const Vector3 to_goal{a.goal_a.f - a.position.x, a.goal_b.f - a.position.y, 0};
        EXPECT_LT(length(to_goal), 1.0f) << "agent " << i;
    }
}

std::vector<Vector3> crowd_velocities(u32 threads) {
    // Destruction runs in reverse: the flock goes first, then the job system, the pool and the
    // registry, so nothing outlives what it was built on. With 0 threads jobs stays null and the
    // flock runs without a job system.
    std::unique_ptr<ThreadRegistry> registry;
    std::unique_ptr<ThreadPool> pool;
    std::unique_ptr<JobSystem> jobs;
    if (threads > 0) {
        registry = std::make_unique<ThreadRegistry>(default_allocator(), "main");
        pool = std::make_unique<ThreadPool>(default_allocator(), threads, *registry);
        pool->add_thread(current_thread_id());
        jobs = std::make_unique<JobSystem>(*pool);
    }
    Flock flock(jobs.get());
    add_crowd(flock);
    for (int step = 0; step < 120; ++step)
        flock.update(dt);
    std::vector<Vector3> velocities;
    for (u32 i = 0; i < flock.agent_count(); ++i)
        velocities.push_back(flock.agent(static_cast<i32>(i)).velocity);
    return velocities;
}

TEST(Flock, VelocitiesAreBitIdenticalWithAnyThreadCount) {
    const std::vector<Vector3> inline_run = crowd_velocities(0);
    const std::vector<Vector3> one = crowd_velocities(1);
    const std::vector<Vector3> four = crowd_velocities(4);
    ASSERT_EQ(one.size(), 200u);
    // Bytes are compared instead of values with a tolerance, because any dependence on how work is
    // divided would start as a tiny difference. The size check before it keeps two empty results
    // from passing as equal.
    EXPECT_EQ(std::memcmp(one.data(), four.data(), one.size() * sizeof(Vector3)), 0);
    EXPECT_EQ(std::memcmp(one.data(), inline_run.data(), one.size() * sizeof(Vector3)), 0);
}

}  // namespace
}  // namespace torven
