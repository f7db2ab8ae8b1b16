/*
 * Checks two promises of the device under threads: handles created by several threads at once stay
 * distinct while earlier ones are released, and recording into a resource context that is in
 * flight waits until it is cleared. The first test races two loader threads against execution on
 * the main thread; the second holds one loader back with the in-flight flag.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "support/memory_environment.h"
#include "support/recording_render_device.h"

namespace torven {
namespace {

using test::RecordingRenderDevice;

VertexBufferDescription vertex_buffer() {
    VertexBufferDescription description{};
    description.type = render_resource_kind_vertex_buffer;
    description.count = 1;
    description.stride = 4;
    return description;
}

// Two loader threads record creations while the render thread executes
// releases of earlier resources: no index is ever live twice.
TEST(RenderDeviceThreads, ConcurrentCreationsNeverShareAnIndex) {
    constexpr u32 per_thread = 3000;
    RecordingRenderDevice device;
    std::vector<VertexBufferDescription> old_buffers(500, vertex_buffer());
    RenderResourceContext* setup = device.new_resource_context();
    for (auto& buffer : old_buffers)
        setup->create(buffer);
    device.execute_resource_contexts(1, &setup);
    device.free_resource_context(setup);
    std::set<u32> old_indices;
    for (const auto& buffer : old_buffers)
        old_indices.insert(render_resource_index(buffer.handle));

    std::vector<VertexBufferDescription> buffers[2] = {std::vector<VertexBufferDescription>(per_thread, vertex_buffer()),
                                                       std::vector<VertexBufferDescription>(per_thread, vertex_buffer())};
    // Recording the releases does not free the indices yet. That happens at execution, which
    // starts only after the loaders have been launched.
    RenderResourceContext* releaser = device.new_resource_context();
    for (auto& buffer : old_buffers)
        releaser->release(buffer);
    std::thread loaders[2];
    for (u32 t = 0; t < 2; ++t) {
        // t is captured by value because the loop changes it. Each loader has its own context and
        // buffer list, so the device is what they share.
        loaders[t] = std::thread([&, t] {
            RenderResourceContext* context = device.new_resource_context();
            for (auto& buffer : buffers[t])
                context->create(buffer);
            device.free_resource_context(context);
        });
    }
    device.execute_resource_contexts(1, &releaser);  // frees 500 indices meanwhile
    // The handles may be read only after both loaders have finished writing them.
    for (auto& loader : loaders)
        loader.join();
    device.free_resource_context(releaser);

    std::set<u32> live;
    for (const auto& list : buffers) {
        for (const auto& buffer : list) {
            ASSERT_NE(buffer.handle, invalid_render_resource_handle);
            // insert reports false when the index is already in the set, which would mean that two
            // live buffers share it. Reusing the index of an old, released buffer is allowed.
            EXPECT_TRUE(live.insert(render_resource_index(buffer.handle)).second);
        }
    }
    EXPECT_EQ(live.size(), 2 * per_thread);
}

TEST(RenderDeviceThreads, CreateWaitsWhileTheContextIsInFlight) {
    RecordingRenderDevice device;
    RenderResourceContext* context = device.new_resource_context();
    context->set_in_flight(true);
    EXPECT_FALSE(context->wait_for(1));
    std::atomic<bool> cleared{false};
    std::atomic<bool> created{false};
    VertexBufferDescription buffer = vertex_buffer();
    std::thread loader([&] {
        context->create(buffer);
        EXPECT_TRUE(cleared.load());
        created = true;
    });
    // Gives the loader time to reach create. If it starts late, created is still false, so a slow
    // machine cannot fail the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(created.load());
    // Must be set before the flag is cleared, or the loader could wake up and still read false.
    cleared = true;
    context->set_in_flight(false);
    loader.join();
    EXPECT_TRUE(created.load());
    EXPECT_TRUE(context->wait_for(0));
    device.execute_resource_contexts(1, &context);
    device.free_resource_context(context);
}

}  // namespace
}  // namespace torven
