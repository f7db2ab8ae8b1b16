/*
 * Runs the simulated world frame by frame and checks what it promises its callers: resting,
 * sleeping and waking, contact and trigger events, mass rules, collision filters, handles,
 * kinematic actors and poses written into scene nodes. The fixture's helpers build static or
 * dynamic actors, advance time in frames of 1/60 s and decode the byte stream of events into
 * records. Several tests depend on when that stream is read, since events pile up across updates
 * until they are taken.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "foundation/math/math_helpers.h"
#include "physics/physics_sdk.h"
#include "physics/physics_world.h"
#include "physx/nx_scene.h"
#include "world/scene_graph.h"
#include "support/memory_environment.h"

namespace torven {
namespace {

Matrix4x4 at(f32 x, f32 y, f32 z) {
    Matrix4x4 m = matrix4x4_identity();
    m.m[3][0] = x, m.m[3][1] = y, m.m[3][2] = z;
    return m;
}

// One decoded event. The payload stays as raw 32-bit words because its meaning depends on the
// type; floats in it are copied out bit for bit.
struct Event {
    u32 type;
    std::vector<u32> words;
};

class PhysicsWorldTest : public ::testing::Test {
protected:
    PhysicsWorldTest() { world = static_cast<SimulatedPhysicsWorld*>(sdk.create_world(default_allocator(), nullptr)); }
    ~PhysicsWorldTest() override { sdk.destroy_world(default_allocator(), world); }

    // A description of one shape colliding with everything.
    ActorDescription description(u32 flags, f32 mass = 0) {
        ActorDescription d(default_allocator());
        d.actor_template.flags = flags;
        d.actor_template.mass = mass;
        return d;
    }
    Actor* floor() {
        ActorDescription d = description(0);
        d.add_box(Vector3{50, 50, 0.5f}, material, solid);
        // The slab is 0.5 thick on either side of its centre, so a centre at -0.5 puts the top at
        // z 0.
        return world->create_actor(d, at(0, 0, -0.5f), nullptr);
    }
    // The height is that of the centre, so a box resting on the floor has z 0.5. Slots 0 and 1 of
    // the flow events belong to contact begin and end, and the default of -1 names no event for
    // them.
    Actor* box(f32 z, f32 mass = 0, i32 contact_begin = -1, i32 contact_end = -1) {
        ActorDescription d = description(1, mass);
        d.flow_events[0] = contact_begin;
        d.flow_events[1] = contact_end;
        d.add_box(Vector3{0.5f, 0.5f, 0.5f}, material, solid);
        return world->create_actor(d, at(0, 0, z), nullptr);
    }
    f32 z_of(const Actor* a) const { return world->actor_pose(a).m[3][2]; }
    void run(f32 seconds) {
        // The float sum decides when to stop, so the number of frames can differ by one from
        // seconds times 60.
        for (f32 t = 0; t < seconds; t += 1.0f / 60.0f)
            world->update(1.0f / 60.0f);
    }
    // Takes the pending events and splits them up. Each record is a header of two words, payload
    // size in bytes and then type, followed by the payload. A contact of 14 words has size 56, so
    // the next header starts 64 bytes further on. Calling it and ignoring the result discards what
    // was pending.
    std::vector<Event> events() {
        Array<u8> bytes(default_allocator());
        world->take_events(bytes);
        std::vector<Event> out;
        for (u32 i = 0; i + 8 <= bytes.size();) {
            u32 header[2];
            std::memcpy(header, bytes.data() + i, 8);
            // Relies on payloads made of whole 32-bit words, as the size in bytes is divided by 4
            // here.
            Event e{header[1], std::vector<u32>(header[0] / 4)};
            std::memcpy(e.words.data(), bytes.data() + i + 8, header[0]);
            out.push_back(e);
            i += 8 + header[0];
        }
        return out;
    }

    PhysicsSDKHolder sdk{nullptr};
    SimulatedPhysicsWorld* world = nullptr;
    MaterialValues material;
    ShapeTemplateValues solid{0, CollisionFilter{1, 1}};
};

TEST_F(PhysicsWorldTest, ABoxDroppedOnAPlaneRestsAtHalfItsHeightAndSleeps) {
    floor();
    Actor* b = box(2.0f);
    EXPECT_EQ(world->awake_actors().size(), 1u);
    run(6.0f);
    EXPECT_NEAR(z_of(b), 0.5f, 0.005f);
    EXPECT_TRUE(b->px->isSleeping());
    EXPECT_EQ(world->awake_actors().size(), 0u) << "sleep takes the actor off the awake list";
    // The wake goes straight to the PhysX actor, past the world, so an update runs before the
    // world's list is checked.
    b->px->wakeUp();
    world->update(1.0f / 60.0f);
    EXPECT_EQ(world->awake_actors().size(), 1u);
}

TEST_F(PhysicsWorldTest, AFrameOfATenthOfASecondAdvancesFourSubSteps) {
    ActorDescription d = description(1, 1.0f);
    // Without damping the speed is gravity times time and nothing else.
    d.actor_template.linear_damping = 0;
    d.add_sphere(0.5f, material, solid);
    Actor* ball = world->create_actor(d, at(0, 0, 10), nullptr);
    world->update(0.1f);
    // Four steps of 1/240 s give 9.82 * 4 / 240 = 0.164 m/s. A full tenth of a second would give
    // 0.982, so the rest of a long frame is not simulated.
    EXPECT_NEAR(ball->px->getLinearVelocity().z, -9.82f * 4.0f / 240.0f, 1e-4f);
}

TEST_F(PhysicsWorldTest, ARestingBoxReportsContactBeginWithTheNormalForceOfItsWeight) {
    Actor* ground = floor();
    // Placed exactly on the floor, so that the first update already has a resting contact and no
    // impact adds to the force.
    Actor* b = box(0.5f, 2.0f, 0, 1);
    world->update(1.0f / 60.0f);
    const std::vector<Event> all = events();
    ASSERT_FALSE(all.empty());
    const Event* begin = nullptr;
    for (const Event& e : all)
        if (e.type == physics_event_contact && !begin)
            begin = &e;
    ASSERT_NE(begin, nullptr);
    ASSERT_EQ(begin->words.size(), 14u);
    EXPECT_EQ(begin->words[13], 0u) << "phase: touch began";
    // Words 0 and 2 name the two actors. Which of them comes first is not fixed, so both orders
    // pass.
    const Actor* sides[2] = {world->resolve_actor(begin->words[0]), world->resolve_actor(begin->words[2])};
    EXPECT_TRUE((sides[0] == b && sides[1] == ground) || (sides[0] == ground && sides[1] == b));
    f32 force[3];
    std::memcpy(force, &begin->words[7], 12);
    // Words 7 to 9 hold the force. Its length is compared, since its sign may depend on the order
    // of the pair: 2 * 9.82 = 19.64, give or take a tenth.
    EXPECT_NEAR(std::sqrt(force[0] * force[0] + force[1] * force[1] + force[2] * force[2]), 2.0f * 9.82f,
                0.1f * 2.0f * 9.82f);
}

TEST_F(PhysicsWorldTest, ContactBeginAndEndInOneUpdateArriveInThatOrder) {
    floor();
    // Starting 0.01 deep in the floor makes the touch begin at once. At 20 m/s one step of 1/240 s
    // moves the box 0.083 m, which clears that depth within the frame.
    Actor* b = box(0.49f, 1.0f, 0, 1);
    // Launched upward: the touch starts and ends within the same frame.
    b->px->setLinearVelocity(NxVec3(0, 0, 20));
    world->update(1.0f / 60.0f);
    std::vector<u32> phases;
    for (const Event& e : events())
        if (e.type == physics_event_contact)
            phases.push_back(e.words[13]);
    EXPECT_EQ(phases, (std::vector<u32>{0, 1}));
}

TEST_F(PhysicsWorldTest, TheActorTemplateMassAndInertiaRules) {
    ActorDescription d = description(1, 2.0f);
    // The smallest value, 0.01, comes back as 1, a tenth of the largest, 10. The middle value is
    // already 1 and stays as it is.
    d.actor_template.inertia[0] = 10, d.actor_template.inertia[1] = 1, d.actor_template.inertia[2] = 0.01f;
    d.add_sphere(0.5f, material, solid);
    Actor* a = world->create_actor(d, at(0, 0, 5), nullptr);
    EXPECT_FLOAT_EQ(a->px->getMass(), 2.0f);
    const NxVec3 inertia = a->px->getMassSpaceInertiaTensor();
    EXPECT_NEAR(inertia.x, 10.0f, 1e-5f);
    EXPECT_NEAR(inertia.y, 1.0f, 1e-5f);
    EXPECT_NEAR(inertia.z, 1.0f, 1e-5f) << "raised to the minimum ratio";

    ActorDescription triggers = description(1);
    // Shape flag 64 makes the shape a trigger.
    triggers.add_sphere(0.5f, material, ShapeTemplateValues{64, CollisionFilter{1, 1}});
    Actor* t = world->create_actor(triggers, at(5, 0, 5), nullptr);
    EXPECT_FLOAT_EQ(t->px->getMass(), 1.0f) << "only trigger shapes: mass 1";
}

TEST_F(PhysicsWorldTest, EqualMaterialsShareOneAndIgnoredOrDisjointPairsPassThrough) {
    floor();
    Actor* a = box(3.0f);
    Actor* b = box(1.0f);
    EXPECT_EQ(world->material_count(), 1u);
    // Both boxes fall in the same column. Without this call the upper one would come to rest on
    // the lower one at z 1.5 instead of 0.5.
    world->ignore_actor_pair(a, b);
    ActorDescription d = description(1);
    // Group and mask 2 share no bit with the floor's 1. The ghost starts at x 3, clear of the
    // other two boxes.
    d.add_box(Vector3{0.5f, 0.5f, 0.5f}, material, ShapeTemplateValues{0, CollisionFilter{2, 2}});
    Actor* ghost = world->create_actor(d, at(3, 0, 2), nullptr);
    run(2.0f);
    EXPECT_NEAR(z_of(a), 0.5f, 0.01f) << "passed through b";
    EXPECT_NEAR(z_of(b), 0.5f, 0.01f);
    EXPECT_LT(z_of(ghost), -1.0f) << "a disjoint mask falls through the floor";
}

TEST_F(PhysicsWorldTest, AStaleHandleResolvesToNullAfterTheRecordIsReused) {
    Actor* a = box(3.0f);
    const ActorHandle handle = world->make_handle(a);
    EXPECT_EQ(world->resolve_actor_handle(handle), a);
    world->destroy_actor(a);
    EXPECT_EQ(world->resolve_actor_handle(handle), nullptr);
    // The same address comes back for a new actor, so a pointer cannot tell the two apart. The
    // serial in the handle does.
    Actor* reused = box(3.0f);
    EXPECT_EQ(reused, a) << "the pool reuses the record";
    EXPECT_EQ(world->resolve_actor_handle(handle), nullptr);
    EXPECT_NE(world->make_handle(reused).serial, handle.serial);
    // The short form of the serial, the one events carry, must go stale just like the full handle.
    EXPECT_EQ(world->resolve_actor(static_cast<u32>(handle.serial)), nullptr);
}

TEST_F(PhysicsWorldTest, KinematicSwitchesKeepOneListAndStaticChangesAreCounted) {
    Actor* a = box(3.0f);
    world->set_kinematic(a);
    // Repeated on purpose: a second switch must not list the actor twice, nor may the second clear
    // below put it on the awake list twice.
    world->set_kinematic(a);
    EXPECT_EQ(world->kinematic_actors().size(), 1u);
    EXPECT_EQ(world->awake_actors().size(), 0u);
    world->clear_kinematic(a);
    world->clear_kinematic(a);
    EXPECT_EQ(world->kinematic_actors().size(), 0u);
    EXPECT_EQ(world->awake_actors().size(), 1u);
    Actor* ground = floor();
    world->set_actor_collision_filter(a, CollisionFilter{1, 1});
    // Neither creating the floor nor changing the filter of a dynamic actor counts as a static
    // change.
    EXPECT_EQ(world->static_change_counter(), 0u);
    world->set_actor_collision_filter(ground, CollisionFilter{1, 1});
    world->destroy_actor(ground);
    // One for the floor's new filter and one for its destruction.
    EXPECT_EQ(world->static_change_counter(), 2u);
    EXPECT_EQ(world->destroyed_actor_counter(), 1u);
}

TEST_F(PhysicsWorldTest, KinematicActorsFollowTheirNodesAndTeleportOnce) {
    SceneGraph graph(1);
    graph.parents[0] = -1;
    graph.world[0] = at(0, 0, 3);
    // Flag 2 on top of 1 makes the actor kinematic from the start, which is why it is listed
    // without a call to set_kinematic.
    ActorDescription d = description(1 | 2);
    d.add_box(Vector3{0.5f, 0.5f, 0.5f}, material, solid);
    Actor* a = world->create_actor(d, at(0, 0, 3), nullptr);
    // The actor was created without a unit, so the test links it to the node by hand. The update
    // reads the target pose through this link.
    a->scene_graph = &graph;
    a->node = 0;
    EXPECT_EQ(world->kinematic_actors().size(), 1u);
    graph.world[0] = at(1, 0, 3);
    world->update(1.0f / 60.0f);
    EXPECT_NEAR(world->actor_pose(a).m[3][0], 1.0f, 1e-4f) << "moved to the node by the end of the frame";
    graph.world[0] = at(40, 0, 3);
    // Asks for a jump of 39 m to be made as a placement instead of a movement within one frame.
    a->teleport = 1;
    world->update(1.0f / 60.0f);
    EXPECT_NEAR(world->actor_pose(a).m[3][0], 40.0f, 1e-4f);
    EXPECT_EQ(a->teleport, 0u) << "the flag is used once";
    EXPECT_FLOAT_EQ(graph.world[0].m[3][0], 40.0f) << "kinematic poses are not written back";
}

TEST_F(PhysicsWorldTest, AwakeActorsWriteTheirPosesIntoTheirNodes) {
    SceneGraph graph(1);
    graph.parents[0] = -1;
    Actor* b = box(3.0f);
    b->scene_graph = &graph;
    b->node = 0;
    world->update(1.0f / 60.0f);
    EXPECT_FLOAT_EQ(graph.world[0].m[3][2], z_of(b));
    // The node is a root, so its local pose follows the falling world pose.
    EXPECT_LT(graph.local[0].m[3][2], 3.0f);
    EXPECT_TRUE(graph.is_dirty(0));
}

TEST_F(PhysicsWorldTest, ABallThroughAStaticTriggerGivesEnterStayAndLeave) {
    ActorDescription d = description(0);
    // Slots 2, 3 and 4 stand for enter, leave and stay. The numbers match the kinds seen in the
    // events, so enter, stay and leave read 0, 2, 1.
    d.flow_events[2] = 0, d.flow_events[3] = 1, d.flow_events[4] = 2;
    d.add_box(Vector3{2, 2, 0.5f}, material, ShapeTemplateValues{64, CollisionFilter{1, 1}});
    Actor* trigger = world->create_actor(d, at(0, 0, 0), nullptr);
    ActorDescription ball = description(1);
    // With radius 0.2 the ball touches the volume from z 0.7 down to -0.7, which takes several
    // frames and so gives stay events in between.
    ball.add_sphere(0.2f, material, solid);
    world->create_actor(ball, at(0, 0, 3), nullptr);
    run(2.0f);
    std::vector<u32> kinds;
    for (const Event& e : events())
        if (e.type == physics_event_trigger) {
            EXPECT_EQ(world->resolve_actor(e.words[0]), trigger);
            // Stay is reported again and again while the ball is inside, so runs of the same kind
            // are folded into one entry.
            if (kinds.empty() || kinds.back() != e.words[4])
                kinds.push_back(e.words[4]);
        }
    EXPECT_EQ(kinds, (std::vector<u32>{0, 2, 1}));
}

TEST_F(PhysicsWorldTest, WakingWritesAnEventNamingTheActor) {
    floor();
    Actor* b = box(0.5f);
    run(3.0f);
    // Throws away the events of the settling phase, so that a wake reported earlier cannot satisfy
    // the check below.
    events();
    ASSERT_TRUE(b->px->isSleeping());
    b->px->wakeUp();
    world->update(1.0f / 60.0f);
    bool woke = false;
    for (const Event& e : events())
        woke = woke || (e.type == physics_event_actor_woke && world->resolve_actor(e.words[0]) == b);
    EXPECT_TRUE(woke);
}

}  // namespace
}  // namespace torven
