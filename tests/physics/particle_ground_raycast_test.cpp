// A particle height grid filled from a physics world's shapes.

#include <gtest/gtest.h>

#include "physics/physics_sdk.h"
#include "physics/physics_world.h"
#include "support/memory_environment.h"
#include "world/particle_height_grid.h"

namespace torven {
namespace {

TEST(ParticleGroundRaycast, FillsTheGridFromTheFloor) {
    PhysicsSDKHolder sdk{nullptr};
    auto* world = static_cast<SimulatedPhysicsWorld*>(sdk.create_world(default_allocator(), nullptr));
    // A floor slab whose top is at z 0.5, covering x and y in [-5, 0].
    ActorDescription d(default_allocator());
    d.add_box(Vector3{2.5f, 2.5f, 0.5f}, MaterialValues{}, ShapeTemplateValues{0, CollisionFilter{1, 1}});
    Matrix4x4 pose = matrix4x4_identity();
    pose.m[3][0] = -2.5f;
    pose.m[3][1] = -2.5f;
    world->create_actor(d, pose, nullptr);

    std::vector<u32> words(ParticleHeightGrid::size_for(3) / 4);
    auto& grid = *reinterpret_cast<ParticleHeightGrid*>(words.data());
    ParticleHeightGrid::init(grid, 0.0f, 0.0f, 8.0f, 3);  // points at -4, 0 and 4
    ParticleHeightGrid::fill_by_raycasts(grid, world, 10.0f);
    EXPECT_NEAR(grid.height(0), 0.5f, 0.05f);  // (-4, -4) is over the slab
    EXPECT_EQ(grid.height(8), particle_no_ground);  // (4, 4) is not
    ParticleHeightGrid::fill_by_raycasts(grid, static_cast<PhysicsWorld*>(nullptr), 10.0f);  // no world: ignored
    sdk.destroy_world(default_allocator(), world);
}

}  // namespace
}  // namespace torven
