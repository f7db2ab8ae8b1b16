#pragma once
// The application's 25 resource types, registered at start-up in a fixed
// order, and the ids callers use to name them.
//
// A type without callbacks is raw: it loads as one block of the resource's
// data, which its users read in place (ResourceManager::get_raw). The others
// load, destroy and bring in or out through their owners' callbacks (the
// table in the source file).
//
// Main thread, once, before any load.
//
//   register_resource_types(*resource_manager, application);
//   const void* chunk = resource_manager->get_raw(resource_type_id("lua"), Id64(String("main"))).data;

#include "foundation/containers/murmur_hash.h"

namespace torven {

class Application;
class ResourceManager;

// Registers the 25 types. application is the user data of the types that
// need it ("unit", "level"); it may be null where those have no callbacks.
void register_resource_types(ResourceManager& manager, Application* application);

// The Id64 of a type name such as "texture".
Id64 resource_type_id(const char* type_name);

}  // namespace torven
