/*
 * Checks that setting units moving from pool jobs, twice per unit, still lists each unit once. The
 * test runs the kernel over 400 items for 200 units, waits for it, then compares the list with
 * each unit's moving_index. A last update runs on the list the jobs built.
 */
#include <gtest/gtest.h>

#include "support/memory_environment.h"
#include "world_fixture.h"

namespace torven {
namespace {

using WorldThreadsTest = test::WorldFixture;

struct MovingJob {
    World* world;
    Unit** units;
    u32 unit_count;
};

// Item i sets unit i mod n moving, so every unit is set by two jobs.
void set_moving_kernel(KernelData* data) {
    const MovingJob& job = **static_cast<MovingJob* const*>(data->streams[0].pointer);
    const u32* items = static_cast<const u32*>(data->streams[1].pointer);
    // The unit comes from the item's value, not from i, which restarts in each call: items 5 and
    // 205 both give unit 5.
    for (u32 i = 0; i < data->item_count; ++i)
        job.world->set_unit_moving(job.units[items[i] % job.unit_count], 2);
}

TEST_F(WorldThreadsTest, SetMovingFromPoolThreadsAddsEachUnitOnce) {
    std::vector<Unit*> units;
    for (int i = 0; i < 200; ++i)
        units.push_back(spawn());
    render.apply();
    std::vector<u32> items(400);
    for (u32 i = 0; i < items.size(); ++i)
        items[i] = i;
    MovingJob job{world.get(), units.data(), static_cast<u32>(units.size())};
    MovingJob* job_pointer = &job;
    KernelDescriptor kernel("set_moving_test_job", 0);
    kernel.set_update_function(&set_moving_kernel);
    KernelDescriptorWriter writer(&kernel);
    writer.set_stream(0, {&job_pointer, 0}, 0);
    writer.set_stream(1, {items.data(), 4}, 0);
    kernel.set_count(static_cast<u32>(items.size()));
    KernelSplit split(&kernel);
    split.mode = KernelSplit::fixed;
    split.n = 8;
    jobs.wait(jobs.run_kernel(kernel, &split));
    ASSERT_EQ(world->moving_units().size(), units.size());
    // Threads may add units in varying order, so only the match between position and moving_index
    // is checked.
    for (u32 i = 0; i < world->moving_units().size(); ++i)
        EXPECT_EQ(world->moving_units()[i]->moving_index, static_cast<i32>(i));
    world->update(0.1f);
    render.apply();
}

}  // namespace
}  // namespace torven
