// Fuzz target: a particle effect built from an arbitrary "particles" block,
// stepped 50 times and visualised into its renderers' vertices. A block the
// resource view refuses makes no effect; nothing may crash, hang or read
// outside the block. An effect whose updates ask for more work than this
// target can do quickly (the view bounds it, far above this) is made but
// stepped once.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/memory/memory.h"
#include "render/d3d11/render_context.h"
#include "world/billboard_renderer.h"
#include "world/particle_effect.h"
#include "world/particle_world.h"

using namespace torven;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20))
        return 0;
    if (!memory_initialized())
        memory_init();
    // The engine reads resources 4-byte aligned, as the loader places them.
    std::vector<std::uint32_t> block((size + 3) / 4 + 1);
    if (size)
        std::memcpy(block.data(), data, size);
    ParticleFeedbackBlock* feedback = new_particle_feedback_block();
    const ParticleEffectSetup setup{block.data(), static_cast<u32>(size), matrix4x4_identity(), 1,
                                    nullptr,      nullptr,               nullptr,              feedback};
    if (ParticleEffect* effect = ParticleEffect::create(default_allocator(), setup)) {
        constexpr u64 quick_update_work = 1u << 16;
        const int updates = effect->view.update_work() <= quick_update_work ? 50 : 1;
        for (int i = 0; i < updates; ++i)
            effect->update(1.0f / 30.0f);
        RenderContext context(default_allocator());
        Matrix4x4 camera = matrix4x4_identity();
        camera.m[3][1] = -5;
        for (u32 i = 0; i < effect->renderers.size(); ++i)
            effect->renderers[i]->fill_vertices(context, *effect->systems[effect->renderer_systems[i]],
                                                effect->fraction(), camera);
        effect->release_gpu_resources(nullptr);
        ParticleEffect::destroy(default_allocator(), effect);
    }
    delete_particle_feedback_block(feedback);
    return 0;
}
