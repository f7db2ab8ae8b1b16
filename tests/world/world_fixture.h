/*
 * Sets up a world whose render side is driven by hand: the world records into a frame through the
 * proxy, and a test calls render.apply() to carry the records out and see what they held. Teardown
 * order matters, since units point at resources and the render objects live in an allocator of the
 * fixture.
 */
#pragma once
// A world on a small pool with recording physics and animation, a render-world proxy and
// a frame consumer playing the render side.

#include <gtest/gtest.h>

#include <memory>

#include "foundation/threads/job_system.h"
#include "foundation/threads/thread_pool.h"
#include "foundation/threads/thread_registry.h"
#include "support/world_doubles.h"
#include "unit_fixture.h"
#include "world/unit.h"
#include "world/world.h"

namespace torven::test {

// Matrices multiply row vectors, so the offset goes in row 3.
inline Matrix4x4 translation(f32 x, f32 y, f32 z) {
    Matrix4x4 m = matrix4x4_identity();
    m.m[3][0] = x;
    m.m[3][1] = y;
    m.m[3][2] = z;
    return m;
}

class WorldFixture : public ::testing::Test {
protected:
    WorldFixture() {
        pool.add_thread(current_thread_id());
        // Must come before the World is made, because its construction already records render
        // objects.
        proxy.exchange_frame(&frame);
        resource = load_unit(content::write_unit_resource(three_node_unit()));
        world = std::make_unique<World>(nullptr, &jobs, &proxy, WorldSubsystems{&physics, &animation, nullptr},
                                        nullptr);
    }
    ~WorldFixture() override {
        // The world goes first, while the resources its units use still exist. apply() then
        // carries out the recorded destructions, without which the count below would not reach 0.
        world.reset();
        render.apply();
        for (UnitResource* r : resources_made)
            unload_unit_resource(r, default_allocator(), nullptr);
        unload_unit_resource(resource, default_allocator(), nullptr);
        EXPECT_EQ(objects.live_blocks(), 0u) << "every render object was destroyed";
    }

    UnitResource* make_resource(const content::UnitSource& source) {
        resources_made.push_back(load_unit(content::write_unit_resource(source)));
        return resources_made.back();
    }
    Unit* spawn(const Matrix4x4* pose = nullptr, const UnitResource* from = nullptr) {
        return world->spawn_unit(from ? from : resource, nullptr, pose);
    }

    // Members are destroyed in reverse order, so the allocators outlive the frame and the proxy
    // built after them.
    TraceAllocator state{"state_reflection", default_allocator()};
    TraceAllocator objects{"RenderWorld", default_allocator()};
    StateReflectionFrame frame{state, objects};
    RenderWorldProxy proxy{default_allocator(), nullptr};
    FrameConsumer render{proxy};
    ThreadRegistry registry{default_allocator(), "main"};
    ThreadPool pool{default_allocator(), 3, registry};
    JobSystem jobs{pool};
    RecordingPhysicsSDK physics;
    RecordingAnimation animation;
    UnitResource* resource = nullptr;
    std::vector<UnitResource*> resources_made;
    std::unique_ptr<World> world;
};

}  // namespace torven::test
