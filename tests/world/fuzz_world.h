#pragma once
// A world for fuzz targets: a one-thread pool, a render-world proxy whose
// frame a consumer empties after every input. Given no physics SDK or
// animation, the world has a physics world without actors and its own
// animation.

#include <memory>

#include "foundation/memory/memory.h"
#include "foundation/threads/job_system.h"
#include "foundation/threads/thread_pool.h"
#include "foundation/threads/thread_registry.h"
#include "support/world_doubles.h"
#include "world/world.h"

namespace torven::test {

struct FuzzWorld {
    FuzzWorld() {
        pool.add_thread(current_thread_id());
        proxy.exchange_frame(&frame);
    }
    // A fresh world for one input; the last one's frame is applied first.
    World& fresh() {
        world.reset();
        render.apply();
        world = std::make_unique<World>(nullptr, &jobs, &proxy, WorldSubsystems{}, nullptr);
        return *world;
    }
    void done() {
        world.reset();
        render.apply();
    }

    TraceAllocator state{"state_reflection", default_allocator()};
    TraceAllocator objects{"RenderWorld", default_allocator()};
    StateReflectionFrame frame{state, objects};
    RenderWorldProxy proxy{default_allocator(), nullptr};
    FrameConsumer render{proxy};
    ThreadRegistry registry{default_allocator(), "main"};
    ThreadPool pool{default_allocator(), 1, registry};
    JobSystem jobs{pool};
    std::unique_ptr<World> world;
};

inline FuzzWorld& fuzz_world() {
    if (!memory_initialized())
        memory_init();
    static FuzzWorld* world = new FuzzWorld();
    return *world;
}

}  // namespace torven::test
