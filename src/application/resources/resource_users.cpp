/*
 * Puts one replaceable hook in front of the bring-out step of the resource types that stay in use
 * after loading. The callbacks differ in the type name they pass to release_users, which forwards
 * it as an id together with the resource. The hook and its context are shared by all of them and
 * kept in two file-level variables.
 */
#include "application/resources/resource_users.h"

#include "application/resources/register_resource_types.h"
#include "sound/sound_world.h"
#include "world/level_resource.h"
#include "world/unit_resource.h"

namespace torven {

namespace {

ResourceUsersRelease users_release = nullptr;
void* users_context = nullptr;

void release_users(const char* type_name, const void* resource) {
    // With no hook installed the call ends here, before the type id is made.
    if (users_release)
        users_release(users_context, resource_type_id(type_name), resource);
}

}  // namespace

void set_resource_users_release(ResourceUsersRelease release, void* context) {
    // Hook and context are replaced as a pair; one hook is held at a time, and null turns
    // forwarding off.
    users_release = release;
    users_context = context;
}

void bring_out_particles_resource(void*, void* resource) { release_users("particles", resource); }

void bring_out_material_resource(void*, void* resource) { release_users("material", resource); }

// The units go before the physics meshes their actors were made with.
void bring_out_unit_resource_in_use(void* user_data, void* resource) {
    release_users("unit", resource);
    bring_out_unit_resource(user_data, resource);
}

void bring_out_level_resource_in_use(void* user_data, void* resource) {
    // The hook runs first, so it sees the level resource before its own bring-out has acted on it.
    release_users("level", resource);
    bring_out_level_resource_callback(user_data, resource);
}

void bring_out_shading_environment_resource(void*, void* resource) {
    release_users("shading_environment", resource);
}

void bring_out_texture_resource(void*, void* resource) { release_users("texture", resource); }

void bring_out_state_machine_resource(void*, void* resource) { release_users("state_machine", resource); }

void bring_out_animation_resource(void*, void* resource) { release_users("animation", resource); }

// The application's worlds stop their sounds of it (logged) before every
// live sound world does.
void bring_out_wav_resource_in_use(void* user_data, void* resource) {
    release_users("wav", resource);
    bring_out_wav_resource(user_data, resource);
}

void bring_out_network_game_config_resource(void*, void* resource) {
    release_users("network_game_config", resource);
}

// There is no further bring-out step for this type, so user_data is left unused.
void bring_out_mouse_cursor_resource(void*, void* resource) { release_users("mouse_cursor", resource); }

}  // namespace torven
