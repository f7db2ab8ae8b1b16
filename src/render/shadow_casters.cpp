/*
 * Culls a world's shadow casters against a light camera and records their draws. Culling leaves
 * one record per visible object in a scratch array; drawing looks each record up in the world's
 * object table, and draws meshes directly and LOD objects through a step chosen with the main
 * camera. The hook runs before the first draw, and also when the set is empty.
 */
#include "render/shadow_casters.h"

#include "foundation/memory/temp_allocator.h"
#include "foundation/threads/job_system.h"
#include "render/render_culling.h"
#include "render/render_world.h"
#include "render/render_world_objects.h"

namespace torven {

void cull_shadow_casters(RenderWorld& world, JobSystem& jobs, const f32* view_projection, Array<CullObject>& results) {
    const u32 count = world.shadow_set.objects.size();
    // The job is given this array by address, so nothing may resize it before wait returns; of 100
    // records with 30 visible, 30 are then kept and sorted.
    results.resize(count);
    const u32 group =
        submit_culling_job(results.data(), world.shadow_set.objects.data(), count, view_projection, jobs,
                           world.culling_kernel);
    jobs.release_group(group);
    jobs.wait(group);
    results.resize(keep_visible(results.data(), count));
    sort_by_type_and_index(results.data(), results.size());
}

void render_shadow_casters(RenderContext& context, u32 key_low, u32 key_high, const RenderCamera& main_camera,
                           const RenderCamera& light_camera, const ShadowCasterScene& scene,
                           const ShaderVariableList* overrides, ShadowCasterHook* hook) {
    RenderWorld& world = *scene.world;
    if (world.shadow_set.objects.empty()) {
        if (hook)
            hook->before_draws(0);
        return;
    }
    TempAllocator scratch;
    auto* light_view_projection = static_cast<Matrix4x4*>(scratch.allocate(sizeof(Matrix4x4), 16));
    *light_view_projection = matrix_product(light_camera.view, light_camera.projection);
    Array<CullObject> results(scratch);
    cull_shadow_casters(world, *scene.jobs, &light_view_projection->m[0][0], results);
    // The count is of visible records, not of draws: a LOD object counts once, whether its step
    // draws several meshes or none.
    if (hook)
        hook->before_draws(results.size());

    const Matrix4x4 main_view_projection = matrix_product(main_camera.view, main_camera.projection);
    auto draw = [&](RenderObject* object) {
        static_cast<RenderMeshObject*>(object)->render(context, light_camera, *scene.device, *scene.resources,
                                                       scene.environment_variables, key_low, key_high, overrides);
    };
    Array<u32> selected(scratch);
    for (const CullObject& record : results) {
        RenderObject* object = world.objects.size() > record.object_index ? world.objects[record.object_index]
                                                                          : nullptr;
        // The static casts below rest on this match of type ids; an empty slot or one holding
        // another type is skipped.
        if (!object || object->type_id != record.type_id)
            continue;
        if (record.type_id == render_object_type_mesh_object) {
            draw(object);
        } else if (record.type_id == render_object_type_lod_object) {
            selected.resize(0);
            select_lod_step(*static_cast<RenderLODObject*>(object), main_view_projection, selected);
            for (u32 index : selected) {
                // The record covers only the LOD object, so each mesh is checked here: of meshes 7
                // and 9 with only 7 flagged for the shadow set, 7 alone is drawn.
                RenderObject* mesh = index < world.objects.size() ? world.objects[index] : nullptr;
                if (mesh && mesh->type_id == render_object_type_mesh_object &&
                    (static_cast<RenderMeshObject*>(mesh)->culling_flags & culling_shadow_set))
                    draw(mesh);
            }
        }
    }
}

}  // namespace torven
