#pragma once
// Resources that the worlds keep reading after they were handed out, and the
// hook through which their users let go before the resource manager frees
// them.
//
// A "particles" block is read in place by every effect made from it, on the
// render thread, for as long as the effect runs. A "material" resource is
// kept by the units spawned with it (a unit reload copies its materials from
// it again) and names the particle worlds' material tables by its address.
// A "unit" resource is read by every unit made from it (and its meshes'
// render objects read its geometry), a "level" by the level made from it and
// the units of its prototype, a "shading_environment" by the environments
// bound to it, and a "texture" is named by the materials that bind it. A
// "state_machine" is run by the animation state machines made from it, an
// "animation" block is decoded by the blended animations that play it, a
// "wav" by the sounds playing it, a "network_game_config" is read by the
// network game and the LAN client it was given to, and a "mouse_cursor" is
// shown by the window. The bring-out callbacks of these types hand the
// resource to the installed release function, which ends those uses (the
// application's ends them in every world and in its own services); without
// one nothing else happens. "unit", "level" and "wav" then bring the resource
// out as their own callbacks do. The same runs for a copy that a reload
// replaced, after the game layer moved what it could onto the new copy.
//
// Main thread, like every bring-out callback.
//
//   set_resource_users_release(&end_uses, &worlds);     // at start-up
//   set_resource_users_release(nullptr, nullptr);       // at shutdown

#include "foundation/containers/murmur_hash.h"

namespace torven {

// Called with the type id and the resource right before the manager frees it.
using ResourceUsersRelease = void (*)(void* context, const Id64& type, const void* resource);
void set_resource_users_release(ResourceUsersRelease release, void* context);

// The bring-out callbacks of the types above.
void bring_out_particles_resource(void* user_data, void* resource);
void bring_out_material_resource(void* user_data, void* resource);
void bring_out_unit_resource_in_use(void* user_data, void* resource);
void bring_out_level_resource_in_use(void* user_data, void* resource);
void bring_out_shading_environment_resource(void* user_data, void* resource);
void bring_out_texture_resource(void* user_data, void* resource);
void bring_out_state_machine_resource(void* user_data, void* resource);
void bring_out_animation_resource(void* user_data, void* resource);
void bring_out_wav_resource_in_use(void* user_data, void* resource);
void bring_out_network_game_config_resource(void* user_data, void* resource);
void bring_out_mouse_cursor_resource(void* user_data, void* resource);

}  // namespace torven
