#pragma once
// Resources that the worlds keep reading after they were handed out, and the
// hook through which their users let go before the resource manager frees
// them.
//
// A "particles" block is read in place by every effect made from it, on the
// render thread, for as long as the effect runs. A "material" resource is
// kept by the units spawned with it (a unit reload copies its materials from
// it again) and names the particle worlds' material tables by its address.
// The bring-out callbacks of these two types hand the resource to the
// installed release function, which ends those uses (the application's ends
// them in every world); without one nothing else happens.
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

// The bring-out callbacks of "particles" and "material".
void bring_out_particles_resource(void* user_data, void* resource);
void bring_out_material_resource(void* user_data, void* resource);

}  // namespace torven
