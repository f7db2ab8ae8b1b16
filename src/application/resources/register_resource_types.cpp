/*
 * Keeps one constant table of resource types and derives the rest from it: the registration, the
 * count and the names. register_resource_types walks the rows in order, hashes each name into the
 * type's id and hands the row's callbacks to the manager. resource_type_id is the same hash that
 * callers use, so equal spelling is what ties a lookup to its registered type. The table is fixed
 * at compile time and nothing here keeps other state.
 */
#include "application/resources/register_resource_types.h"

#include <cstdio>
#include <cstring>

#include "animation/animation_resource.h"
#include "animation/animation_resources.h"
#include "application/resources/config_resource.h"
#include "application/resources/lua_resource.h"
#include "application/resources/package_resource.h"
#include "application/resources/resource_manager.h"
#include "foundation/containers/murmur_hash.h"
#include "foundation/io/resource_names.h"
#include "input/mouse_cursor.h"
#include "network/network_game_config.h"
#include "physics/physics_properties.h"
#include "render/material.h"
#include "render/shader_library.h"
#include "render/shading_environment.h"
#include "render/texture_resource.h"
#include "sound/sound_world.h"
#include "world/font.h"
#include "world/level_resource.h"
#include "world/particle_resource.h"
#include "world/unit_resource.h"

namespace torven {

namespace {

// One row of the table. The fields are filled by position, so reordering them changes what every
// row means.
struct TypeRow {
    // Also the source of the type's id: changing the spelling changes the id that
    // register_resource_types registers.
    const char* name;
    // Null marks a raw type. In the table load and destroy are either both given or both null.
    ResourceLoadFunction load;
    ResourceDestroyFunction destroy;
    // True for "unit" and "level", whose callbacks then receive the Application as their user
    // data; the other rows get null.
    bool application_user_data;
    // The defaults let a row stop after its last callback. A row that needs a later one writes
    // nullptr for those it skips, as "material" does to reach online.
    ResourceBringFunction bring_in = nullptr;
    ResourceBringFunction bring_out = nullptr;
    ResourceOnlineFunction online = nullptr;
    ResourceValidateFunction validate = nullptr;
};

// Adapts validate_animation, which reports a fault through a string pointer, to the validate
// callback's form, which fills a buffer of the caller's.
bool validate_animation_resource(const void* block, u32 size, char* why, u32 why_size) {
    const char* fault = nullptr;
    if (validate_animation(block, size, &fault))
        return true;
    // The fault is passed as an argument to "%s", so a percent sign in it is not read as a format.
    // A text longer than why_size is cut and still terminated. The fallback covers a refusal that
    // sets no fault.
    std::snprintf(why, why_size, "%s", fault ? fault : "it cannot be played");
    return false;
}

// The registration order. Rows without a load callback are raw types (the
// whole block, read in place, checked by validate where it is given). What
// the program makes of a type's resources (units, sounds, effects, ...) is
// ended by the users the application sets for the type
// (ResourceManager::set_users), before the bring_out here.
constexpr TypeRow type_rows[] = {
    {"config", &load_value_blob_resource, &destroy_value_blob_resource, false},
    {"render_config", &load_value_blob_resource, &destroy_value_blob_resource, false},
    {"unit", &load_unit_resource_callback, &unload_unit_resource_callback, true, &bring_in_unit_resource,
     &bring_out_unit_resource},
    {"shader_library_group", &load_shader_library_group_callback, &destroy_shader_library_group_callback, false},
    {"shader_library", &load_shader_library_callback, &destroy_shader_library_callback, false},
    {"texture", &load_texture_callback, &unload_texture_callback, false},
    {"material", &load_material_callback, &unload_material_callback, false, nullptr, nullptr,
     &online_material_callback},
    {"animation", nullptr, nullptr, false, nullptr, nullptr, nullptr, &validate_animation_resource},
    {"camera_animation", &load_camera_animation_callback, &unload_camera_animation_callback, false},
    {"bones", &load_bones_callback, &unload_bones_callback, false},
    {"state_machine", &load_state_machine_callback, &unload_state_machine_callback, false},
    {"lua", nullptr, nullptr, false, nullptr, nullptr, nullptr, &validate_lua_resource},
    {"physics_properties", &load_physics_properties_callback, &unload_physics_properties_callback, false,
     &bring_in_physics_properties_callback, &bring_out_physics_properties_callback},
    {"package", &load_package_resource, &destroy_package_resource, false},
    {"particles", nullptr, nullptr, false, nullptr, nullptr, nullptr, &validate_particles_resource},
    // Every live sound world stops its sounds of the block.
    {"wav", nullptr, nullptr, false, nullptr, &bring_out_wav_resource},
    {"sound_environment", nullptr, nullptr, false},
    {"font", nullptr, nullptr, false, nullptr, nullptr, nullptr, &validate_font},
    {"level", &load_level_resource_callback, &unload_level_resource_callback, true, &bring_in_level_resource_callback,
     &bring_out_level_resource_callback},
    {"spu_job", nullptr, nullptr, false},
    {"data", nullptr, nullptr, false},
    {"shading_environment", &load_shading_environment_callback, &unload_shading_environment_callback, false},
    {"strings", nullptr, nullptr, false},
    {"network_game_config", &load_network_game_config, &unload_network_game_config, false},
    {"mouse_cursor", &load_mouse_cursor, &unload_mouse_cursor, false},
};
// Adding or removing a row stops the build until this number is changed as well.
static_assert(sizeof type_rows / sizeof type_rows[0] == 25, "the application registers 25 resource types");

}  // namespace

u32 resource_type_count() { return sizeof type_rows / sizeof type_rows[0]; }

const char* resource_type_name(u32 index) { return type_rows[index].name; }

// Hashed in place (as Id64(String) hashes): the bring-out callbacks ask for
// their type's id on every unload.
Id64 resource_type_id(const char* type_name) {
    // The length leaves out the terminator, and the seed is 0. Both are part of the id: another
    // seed or length would give ids that no longer match those made by Id64(String).
    return Id64(murmur_hash_64(type_name, static_cast<u32>(std::strlen(type_name)), 0));
}

void register_resource_types(ResourceManager& manager, Application* application) {
    for (const TypeRow& row : type_rows) {
        ResourceTypeCallbacks callbacks;
        callbacks.type = resource_type_id(row.name);
        // The pointer travels as void*, so a callback that uses it must cast it back to
        // Application*.
        callbacks.user_data = row.application_user_data ? static_cast<void*>(application) : nullptr;
        callbacks.load = row.load;
        callbacks.destroy = row.destroy;
        callbacks.bring_in = row.bring_in;
        callbacks.bring_out = row.bring_out;
        callbacks.online = row.online;
        callbacks.validate = row.validate;
        manager.register_type(callbacks);
    }
}

// Adds the same strings that resource_type_id hashes.
void add_resource_type_names(ResourceNames& names) {
    for (const TypeRow& row : type_rows)
        names.add(row.name);
}

}  // namespace torven
