// The main thread fills a height grid while a pool thread's update samples it.

#include <atomic>
#include <thread>

#include "support/memory_environment.h"
#include "world/particle_fixture.h"
#include "world/particle_height_grid.h"

namespace torven {
namespace {

// Ground on the slope z = x / 2, hit by each ray, so the height at x = 2 is 1.
struct SlopeProbe final : ParticleGroundProbe {
    bool raycast_down(const Vector3& origin, f32, f32& hit_z) override {
        hit_z = origin.x * 0.5f;
        return true;
    }
};

TEST(ParticleHeightGridThreads, FillDuringUpdate) {
    test::ParticleResource r(R"(
system main
capacity 64
channel position vector
channel velocity vector
channel hits float
simulate height_grid_collision position velocity hits 0.5 0.1 0 16 17 1000000
simulate integrate position velocity
)");
    test::SystemHolder system(r, 0);
    ParticleSystem* s = system.system;
    // Set directly, without a spawn; the update thread writes all 64 slots itself.
    s->live_count = 64;
    auto* position = test::vectors(s, 0);
    auto* velocity = test::vectors(s, 16);
    Array<u8> events(default_allocator());
    const Matrix4x4 pose = matrix4x4_identity();
    // A step of zero time on this thread makes the system ask for its grid, so the pointer is
    // known before the second thread starts.
    s->simulate(0.0f, 0.0f, pose, Vector3{0, 0, 0}, events);
    u32 offset = 0;
    ParticleEvent request;
    ASSERT_TRUE(read_particle_event(events, offset, request));
    ASSERT_EQ(request.kind, particle_event_grid_request);

    std::atomic<bool> stop{false};
    std::thread update([&] {
        Array<u8> scratch(default_allocator());
        while (!stop.load()) {
            // Puts the particles back inside the 16-wide grid, moving down, so each update samples
            // it again.
            for (u32 i = 0; i < 64; ++i) {
                position[i] = {static_cast<f32>(i % 8) - 4.0f, static_cast<f32>(i / 8) - 4.0f, -1.0f, 0};
                velocity[i] = {0, 0, -1, 0};
            }
            scratch.resize(0);
            s->simulate(0.01f, 0.0f, pose, Vector3{0, 0, 0}, scratch);
        }
    });
    SlopeProbe probe;
    // Each round writes the same heights, so the final sample does not depend on how the threads
    // interleave.
    for (int round = 0; round < 200; ++round)
        ParticleHeightGrid::fill_by_raycasts(*request.grid, probe, request.z);
    // Must precede the join, or the update loop would not end.
    stop.store(true);
    update.join();
    EXPECT_FLOAT_EQ(ParticleHeightGrid::sample(*request.grid, 2.0f, 0.0f).height, 1.0f);
}

}  // namespace
}  // namespace torven
