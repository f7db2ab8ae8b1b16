// Arbitrary bytes as a "particles" resource: refused by the checked view, or
// made into systems that spawn, run 50 simulate updates (spawn events applied
// as an effect applies them, height grids filled) and visualise every
// billboard.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/core/array.h"
#include "foundation/memory/memory.h"
#include "world/particle_height_grid.h"
#include "world/particle_resource.h"
#include "world/particle_system.h"

namespace {

struct TiltedGround final : torven::ParticleGroundProbe {
    bool raycast_down(const torven::Vector3& origin, torven::f32, torven::f32& hit_z) override {
        hit_z = origin.x * 0.25f - 1.0f;
        return origin.y < 3.0f;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    using namespace torven;
    if (!memory_initialized())
        memory_init();
    if (size > 1u << 20)
        return 0;
    std::vector<u32> words((size + 3) / 4);
    if (size)
        std::memcpy(words.data(), data, size);
    ParticleResourceView view;
    if (!view.open(words.data(), static_cast<u32>(size)))
        return 0;
    Allocator& allocator = default_allocator();
    std::vector<ParticleSystem*> systems;
    // Systems of millions of particles are valid content, but simulating them
    // for 50 updates takes this target seconds per input: their reading is
    // fuzzed, their simulation only up to a total capacity that stays quick.
    constexpr u64 most_simulated_particles = 1u << 16;
    u64 particles = 0;
    for (u32 s = 0; s < view.system_count(); ++s) {
        ParticleSystemView system;
        view.system(s, system);
        particles += system.capacity;
        systems.push_back(ParticleSystem::create(allocator, system));
        if (!systems.back())
            break;
    }
    if (systems.size() == view.system_count() && particles <= most_simulated_particles) {
        Matrix4x4 pose = matrix4x4_identity();
        u32 seed = 12345;
        Array<u8> events(allocator);
        TiltedGround ground;
        for (ParticleSystem* s : systems)
            s->spawn(pose, Vector3{0, 0, 1}, Vector3{0, 0, 1}, 8, seed);
        for (int update = 0; update < 50; ++update) {
            pose.m[3][0] = 0.1f * static_cast<f32>(update);
            events.resize(0);
            for (ParticleSystem* s : systems)
                s->simulate(1.0f / 30.0f, static_cast<f32>(update) / 50.0f, pose, Vector3{0, 0, 0}, events);
            u32 offset = 0;
            ParticleEvent e;
            while (read_particle_event(events, offset, e)) {
                if (e.kind == particle_event_spawn && e.system < systems.size())
                    systems[e.system]->spawn(pose, e.position, e.vector, e.count, seed);
                else if (e.kind == particle_event_grid_request)
                    ParticleHeightGrid::fill_by_raycasts(*e.grid, ground, e.z);
            }
        }
        Matrix4x4 camera = matrix4x4_identity();
        camera.m[3][1] = -10.0f;
        for (u32 s = 0; s < systems.size(); ++s) {
            ParticleSystemView system;
            view.system(s, system);
            for (u32 v = 0; v < system.visualiser_count; ++v) {
                ParticleVisualiserView visualiser;
                if (!view.visualiser(system, v, visualiser) || !visualiser.description)
                    continue;
                std::vector<u8> vertices(static_cast<size_t>(system.capacity) * visualiser.description->vertex_stride);
                systems[s]->visualise(*visualiser.description, vertices.data(), 0.5f, camera);
            }
        }
    }
    for (ParticleSystem* s : systems)
        ParticleSystem::destroy(allocator, s);
    return 0;
}
