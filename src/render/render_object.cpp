/*
 * Defines the type-id globals and numbers them: register_types walks a table of their addresses
 * and stores a running counter in each.
 */
#include "render/render_object.h"

#include "foundation/memory/memory.h"

namespace torven {

u32 render_world_type_id;
u32 render_scene_graph_type_id;
u32 render_mesh_object_type_id;
u32 render_camera_type_id;
u32 render_line_object_drawer_type_id;
u32 render_material_type_id;
u32 render_light_type_id;
u32 render_particle_world_type_id;
u32 render_gui_type_id;
u32 render_viewport_type_id;
u32 render_shading_environment_type_id;
u32 render_lod_object_type_id;

RenderObjectManager::RenderObjectManager(JobSystem* job_system)
    : allocator_("RenderObjectManager", default_allocator()), job_system_(job_system) {}

static_assert(render_object_type_count == render_object_type_lod_object + 1, "one global per type id");

void RenderObjectManager::register_types() {
    // Position decides the value, so this order must stay that of RenderObjectTypeId: the camera,
    // fourth in the table, gets 3. An entry left out would leave a null pointer at the end for the
    // loop to write through.
    u32* const globals[render_object_type_count] = {
        &render_world_type_id,          &render_scene_graph_type_id,         &render_mesh_object_type_id,
        &render_camera_type_id,         &render_line_object_drawer_type_id,  &render_material_type_id,
        &render_light_type_id,          &render_particle_world_type_id,      &render_gui_type_id,
        &render_viewport_type_id,       &render_shading_environment_type_id, &render_lod_object_type_id,
    };
    // The counter is not reset, so a second call would store 12 to 23.
    for (u32* global : globals)
        *global = next_type_id_++;
}

}  // namespace torven
