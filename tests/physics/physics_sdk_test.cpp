/*
 * Exercises the parts around the physics SDK: turning a unit's cooked mesh bytes into meshes and
 * releasing them, the byte stream the SDK reads from, and writing a world pose into a scene graph
 * node. The mesh test follows one record through its whole life: create, create again, use in a
 * world, release. The other two need neither an SDK nor a world.
 */
#include <gtest/gtest.h>

#include <vector>

#include "cooked_mesh_writer.h"
#include "foundation/math/math_helpers.h"
#include "physics/physics_sdk.h"
#include "physics/physics_world.h"
#include "support/memory_environment.h"
#include "world/unit_resource.h"

namespace torven {
namespace {

// A 10 by 10 square at z 0, cut into two triangles along the diagonal from corner 0 to corner 2.
// Both wind counter-clockwise seen from above, so they face up.
std::vector<std::uint8_t> floor_bytes() {
    std::vector<NxVec3> points{NxVec3(-5, -5, 0), NxVec3(5, -5, 0), NxVec3(5, 5, 0), NxVec3(-5, 5, 0)};
    std::vector<std::uint32_t> indices{0, 1, 2, 0, 2, 3};
    return physx_test::cook_triangle_mesh(points, indices);
}

// The mesh pointer is kept in the raw bytes of the shape's size values, and memcpy reads it back
// without an aliasing cast. It means something once create_physics_meshes has run on the record.
void* mesh_of(const UnitShape& shape) {
    void* mesh;
    std::memcpy(&mesh, shape.size, sizeof mesh);
    return mesh;
}

TEST(PhysicsSDKHolder, MeshesAreMadeOnceFromCookedBytesAndReleasedOnBringOut) {
    PhysicsSDKHolder sdk(nullptr);
    UnitActor record(default_allocator());
    UnitShape shape(default_allocator());
    shape.kind = shape_triangle_mesh;
    for (std::uint8_t b : floor_bytes())
        shape.cooked.push_back(b);
    record.shapes.push_back(shape);
    UnitShape truncated(default_allocator());
    truncated.kind = shape_convex;
    // One byte is far too short for a cooked convex mesh, so making it has to fail without harming
    // the shape before it.
    truncated.cooked.push_back(1);
    record.shapes.push_back(truncated);

    create_physics_meshes(record, sdk);
    void* mesh = mesh_of(record.shapes[0]);
    ASSERT_NE(mesh, nullptr);
    // The cooked bytes are gone once the mesh exists, so the second call below has nothing to cook
    // from and must leave the pointer alone.
    EXPECT_EQ(record.shapes[0].cooked.size(), 0u);
    EXPECT_EQ(mesh_of(record.shapes[1]), nullptr) << "malformed bytes give no mesh";
    create_physics_meshes(record, sdk);
    EXPECT_EQ(mesh_of(record.shapes[0]), mesh) << "a second bring-in keeps the first mesh";

    // A box dropped onto the mesh floor rests on it.
    SimulatedPhysicsWorld* world =
        static_cast<SimulatedPhysicsWorld*>(sdk.create_world(default_allocator(), nullptr));
    const ShapeTemplateValues solid{0, CollisionFilter{1, 1}};
    ActorDescription ground(default_allocator());
    ground.shapes.push_back(ShapeRecord{shape_triangle_mesh, {0, 0, 0}, mesh, MaterialValues{}, solid,
                                        matrix4x4_identity()});
    world->create_actor(ground, matrix4x4_identity(), nullptr);
    ActorDescription box(default_allocator());
    // Flag 1 makes the actor dynamic; the ground keeps the default flags.
    box.actor_template.flags = 1;
    box.add_box(Vector3{0.5f, 0.5f, 0.5f}, MaterialValues{}, solid);
    Matrix4x4 pose = matrix4x4_identity();
    pose.m[3][2] = 2;
    Actor* b = world->create_actor(box, pose, nullptr);
    // Three seconds: the fall of 1.5 m takes about 0.55 s and the rest is for settling.
    for (int i = 0; i < 180; ++i)
        world->update(1.0f / 60.0f);
    EXPECT_NEAR(world->actor_pose(b).m[3][2], 0.5f, 0.01f);
    // The world goes first, because its ground actor still refers to the mesh released next.
    sdk.destroy_world(default_allocator(), world);

    release_physics_meshes(record, sdk);
    EXPECT_EQ(mesh_of(record.shapes[0]), nullptr);
}

TEST(PhysicsSDKHolder, TheInputStreamStopsAtItsEndAndIgnoresStores) {
    const u8 bytes[6] = {1, 2, 3, 4, 5, 6};
    InputStream stream(bytes, 6);
    // Little-endian: the first byte, 1, ends up in the lowest bits.
    EXPECT_EQ(stream.readDword(), 0x04030201u);
    EXPECT_EQ(stream.readDword(), 0x0605u) << "the part past the end reads as zeros";
    EXPECT_EQ(stream.readByte(), 0u);
    stream.storeDword(7).storeBuffer(bytes, 6);
    EXPECT_EQ(bytes[0], 1u);
}

TEST(PhysicsSDKHolder, ScenePosesOfAwakeActorsAreWrittenIntoTheirNodes) {
    SceneGraph graph(2);
    // A parent of -1 marks a root.
    graph.parents[0] = -1;
    graph.parents[1] = 0;
    graph.world[0] = matrix4x4_identity();
    graph.world[0].m[3][0] = 3;
    Matrix4x4 pose = matrix4x4_identity();
    pose.m[3][0] = 5;
    set_node_world_pose(graph, 1, pose);
    EXPECT_FLOAT_EQ(graph.world[1].m[3][0], 5);
    EXPECT_FLOAT_EQ(graph.local[1].m[3][0], 2) << "local = pose x inverse(parent world)";
    EXPECT_TRUE(graph.is_dirty(1));
    set_node_world_pose(graph, 0, pose);
    EXPECT_FLOAT_EQ(graph.local[0].m[3][0], 5) << "a root's local pose is the pose";
}

}  // namespace
}  // namespace torven
