#pragma once
// The application's 25 resource types, registered at start-up in a fixed
// order, and the ids callers use to name them.
//
// A type without load and destroy callbacks is raw: it loads as one block of
// the resource's data, which its users read in place
// (ResourceManager::get_raw). Raw types whose format can be checked are
// checked as they load ("animation", "font", "lua", "particles"): what they
// refuse is never stored. The others load, destroy and bring in or out
// through their owners' callbacks (the table in the source file).
//
// Main thread, once, before any load.
//
//   register_resource_types(*resource_manager, application);
//   const void* chunk = resource_manager->get_raw(resource_type_id("lua"), Id64(String("main"))).data;

#include "foundation/containers/murmur_hash.h"
#include "foundation/core/types.h"

namespace torven {

class Application;
class ResourceManager;
class ResourceNames;

// Registers the 25 types. application is the user data of the types that
// need it ("unit", "level"); it may be null where those have no callbacks.
void register_resource_types(ResourceManager& manager, Application* application);

// Adds the 25 type names, so that messages name the types.
void add_resource_type_names(ResourceNames& names);

// The registered types in their order: how many, and the name of the one at
// index (below the count).
u32 resource_type_count();
const char* resource_type_name(u32 index);

// The Id64 of a type name such as "texture".
Id64 resource_type_id(const char* type_name);

}  // namespace torven
