/*
 * Builds the systems and billboard renderers of one particle resource, steps them and draws them.
 * In update the systems append events to a temporary buffer, which is then drained: spawns go to
 * the system they name, while grid requests and debug lines become records in the feedback block,
 * under its lock. Each renderer is paired by index with the system it draws. Grids are listed by
 * address, so they have to leave the feedback block before the systems that hold them are freed.
 */
#include "world/particle_effect.h"

#include <cstring>

#include "foundation/containers/random.h"
#include "foundation/core/log.h"
#include "foundation/memory/temp_allocator.h"
#include "render/render_world_objects.h"
#include "world/billboard_renderer.h"
#include "world/particle_system.h"
#include "world/particle_world.h"

namespace torven {

ParticleEffectSeed next_particle_effect_seed() {
    const u32 advanced = next_random();
    // Unsigned arithmetic wraps modulo 2^32, which keeps the seed defined for any random value.
    // The factor on the next line maps the whole seed range to a jitter between 0 and about
    // 0.0005.
    const u32 seed = advanced * 1664525u + 1013904223u;
    return ParticleEffectSeed{seed, static_cast<f32>(seed) * 1.1641533e-13f};
}

// Each further renderer lowers the bias by 0.001: without jitter, n = 0 gives 1.0, n = 1 gives
// 0.999 and n = 150 gives 0.85. The cast to signed lets the first term go negative past n = 100
// instead of wrapping. Jitter stays within about half a step, so it shifts an effect as a whole by
// less than the distance between two of its renderers.
f32 particle_draw_bias(u32 n, f32 jitter) { return static_cast<f32>(100 - static_cast<i32>(n)) * 0.01f * 0.1f + jitter + 0.9f; }

ParticleEffect::ParticleEffect(Allocator& effect_allocator)
    : allocator(&effect_allocator),
      resource(nullptr),
      pose(matrix4x4_identity()),
      id(0),
      systems(effect_allocator),
      renderers(effect_allocator),
      renderer_systems(effect_allocator),
      material_table(nullptr),
      feedback(nullptr) {}

ParticleEffect::~ParticleEffect() {
    // Has to come first: it reads each system's address and state size to find the grids to
    // unlist.
    unlist_grids();
    for (BillboardRenderer* renderer : renderers)
        allocator->delete_object(renderer);
    for (ParticleSystem* system : systems)
        ParticleSystem::destroy(*allocator, system);
}

ParticleEffect* ParticleEffect::create(Allocator& allocator, const ParticleEffectSetup& setup) {
    ParticleResourceView view;
    if (!setup.resource || !view.open(setup.resource, setup.resource_size)) {
        log_message("ParticleEffect", "effect %u refused: %s", setup.id, setup.resource ? view.error() : "no resource");
        return nullptr;
    }
    auto* effect = new (allocator.allocate(sizeof(ParticleEffect), alignof(ParticleEffect))) ParticleEffect(allocator);
    effect->resource = setup.resource;
    effect->pose = setup.pose;
    effect->id = setup.id;
    effect->material_table = setup.material_table;
    effect->feedback = setup.feedback;
    effect->view = view;
    const ParticleEffectSeed seed = next_particle_effect_seed();
    effect->seed = seed.seed;

    const u32 system_count = view.system_count();
    effect->systems.reserve(system_count);
    for (u32 s = 0; s < system_count; ++s) {
        ParticleSystemView system_view;
        ParticleSystem* system = view.system(s, system_view) ? ParticleSystem::create(allocator, system_view) : nullptr;
        if (!system) {
            log_message("ParticleEffect", "effect %u refused: system %u could not be made", setup.id, s);
            // The effect is valid at this point with whatever was pushed so far, so destroy frees
            // the earlier systems and their renderers too.
            destroy(allocator, effect);
            return nullptr;
        }
        effect->systems.push_back(system);
        for (u32 v = 0; v < system_view.visualiser_count; ++v) {
            ParticleVisualiserView visualiser;
            // A visualiser that cannot be read, is of another kind or has no description is passed
            // over; it does not refuse the effect.
            if (!view.visualiser(system_view, v, visualiser) || visualiser.kind != particle_visualiser_billboard ||
                !visualiser.description)
                continue;
            auto* renderer = allocator.make_new<BillboardRenderer>(allocator, *visualiser.description);
            renderer->init(*system, setup.context, setup.material_table, setup.shader_manager);
            // The size is read before the push, so the first renderer gets n = 0. The count runs
            // across all systems of the effect, not per system.
            renderer->set_draw_bias(particle_draw_bias(effect->renderers.size(), seed.jitter));
            effect->renderers.push_back(renderer);
            effect->renderer_systems.push_back(s);
        }
    }
    return effect;
}

void ParticleEffect::destroy(Allocator& allocator, ParticleEffect* effect) {
    if (!effect)
        return;
    // The object was made with placement new, so its destructor is called by hand before the
    // memory is returned.
    effect->~ParticleEffect();
    allocator.deallocate(effect);
}

f32 ParticleEffect::fraction() const {
    const f32 duration = view.duration();
    // Written as a negated comparison so that a NaN duration also gives 1 and never reaches the
    // division.
    if (!(duration > 0))
        return 1.0f;
    const f32 f = elapsed / duration;
    return f < 0 ? 0.0f : f > 1 ? 1.0f : f;
}

// Before the first update live_total is 0, but spawning is still set, so a new effect does not
// count as finished.
bool ParticleEffect::is_finished() const { return elapsed > view.duration() || (!spawning && live_total == 0); }

void ParticleEffect::update(f32 dt) {
    elapsed += dt;
    const f32 f = fraction();
    TempAllocator temp;
    Array<u8> events(temp);
    live_total = 0;
    for (ParticleSystem* system : systems) {
        system->simulate(dt, f, pose, Vector3{0, 0, 0}, events);
        live_total += system->live_count;
    }
    u32 offset = 0;
    ParticleEvent event;
    // Events are acted on only after every system has been simulated, so a spawn aimed at a later
    // system does not get simulated in this same step.
    while (read_particle_event(events, offset, event)) {
        switch (event.kind) {
        case particle_event_spawn:
            // The system index comes from the event and is checked before use; once spawning is
            // cleared, spawn events are read and dropped.
            if (spawning && event.system < systems.size())
                systems[event.system]->spawn(pose, event.position, event.vector, event.count, seed);
            break;
        case particle_event_grid_request: {
            if (!feedback || !event.grid)
                break;
            // The grid's address is widened to 64 bits, so the record has the same layout for any
            // pointer width: key at 0, z at 8.
            const u64 key = reinterpret_cast<uintptr_t>(event.grid);
            u8 payload[particle_height_grid_request_size];
            std::memcpy(payload, &key, 8);
            std::memcpy(payload + 8, &event.z, 4);
            // One lock covers both the listing and the record, so whoever takes the lock next
            // finds the request together with its listed grid. A grid that asks again is not
            // listed twice.
            ScopedLock lock(&feedback->lock);
            bool listed = false;
            for (u64 grid : feedback->live_grids)
                listed = listed || grid == key;
            if (!listed)
                feedback->live_grids.push_back(key);
            append_particle_feedback(*feedback, particle_feedback_height_grid, payload, sizeof payload);
            break;
        }
        case particle_event_debug_lines: {
            if (!feedback)
                break;
            TempAllocator line_temp;
            Array<u8> payload(line_temp);
            // A u32 count, then 24 bytes per line: 3 lines make 76 bytes.
            payload.resize(4 + 24 * event.count);
            std::memcpy(payload.data(), &event.count, 4);
            if (event.count)
                std::memcpy(payload.data() + 4, event.lines, 24 * event.count);
            append_particle_feedback(*feedback, particle_feedback_debug_lines, payload.data(), payload.size());
            break;
        }
        default:
            break;
        }
    }
    // Counted again after the spawns: particles born in this update keep a
    // stopped effect alive until they die.
    live_total = 0;
    for (const ParticleSystem* system : systems)
        live_total += system->live_count;
}

void ParticleEffect::render(RenderContext& context, const RenderCamera& camera, RenderDevice& device,
                            const RenderResourceSet& global_resources) {
    const f32 f = fraction();
    const Matrix4x4& camera_pose = camera.pose;
    for (u32 i = 0; i < renderers.size(); ++i) {
        renderers[i]->fill_vertices(context, *systems[renderer_systems[i]], f, camera_pose);
        renderers[i]->draw(context, camera, device, global_resources);
    }
}

void ParticleEffect::release_gpu_resources(RenderResourceContext* context) {
    for (BillboardRenderer* renderer : renderers)
        renderer->release_gpu_resources(context);
}

void ParticleEffect::unlist_grids() {
    if (!feedback || grids_unlisted)
        return;
    // Set before the work, so the call from the destructor returns at once when the grids were
    // already unlisted and reads nothing from the systems.
    grids_unlisted = 1;
    ScopedLock lock(&feedback->lock);
    Array<u64>& grids = feedback->live_grids;
    for (const ParticleSystem* system : systems) {
        const u64 begin = reinterpret_cast<uintptr_t>(system);
        // A grid lives inside its system's state area, so any listed address from the system's
        // start to the end of that area belongs to this effect.
        const u64 end = begin + system->state_offset + system->state_size();
        for (u32 i = 0; i < grids.size();) {
            if (grids[i] >= begin && grids[i] < end) {
                // The last entry fills the gap, so i stays put and the moved entry is tested next.
                // The order of the list is not kept.
                grids[i] = grids[grids.size() - 1];
                grids.pop_back();
            } else {
                ++i;
            }
        }
    }
}

}  // namespace torven
