#pragma once
// What a resource type is registered with: its id and the callbacks that turn
// a resource's bytes into the object the engine uses, and back.
//
// A type without a load callback is raw: the loader reads the resource's whole
// data into one block of exactly that many bytes (alignment 4) from the
// request's allocator, the manager keeps the size beside it (see
// ResourceManager::get_raw), and unloading frees the block. A raw type whose
// format can be checked has a validate callback: a block it refuses is freed
// and the load fails, so users of the block find it whole or not at all.
// Every callback but validate receives the user data it was registered with.
//
// Threads: load runs on the "resource_loader" thread and may touch only what
// it is given (the stream, the allocator and the tag), never the manager;
// every other callback runs on the main thread.
//
//   ResourceTypeCallbacks lua{Id64(String("lua"))};              // raw
//   ResourceTypeCallbacks cfg{Id64(String("config")), nullptr, &load_value_blob_resource};

#include "foundation/containers/murmur_hash.h"
#include "foundation/core/allocator.h"
#include "foundation/core/types.h"

namespace torven {

class ResourceManager;
class StreamReader;

// Reads one resource from data and allocates what it keeps from allocator.
// Returns the resource, or null when the data is malformed. A loader that
// reads past its data finds data.failed() set; whatever it returns then is
// destroyed again and the load counts as failed. tag is the render resource
// context opened for this load (0 when there is none).
using ResourceLoadFunction = void* (*)(void* user_data, const Id64* name, StreamReader& data, Allocator& allocator,
                                       u32 tag);
// Checks a raw type's block (size bytes) on the loader thread. False refuses
// it; why (why_size bytes) then holds what is wrong, terminated.
using ResourceValidateFunction = bool (*)(const void* block, u32 size, char* why, u32 why_size);
// Destroys a resource made by the load callback (null is never passed).
using ResourceDestroyFunction = void (*)(void* user_data, void* resource, Allocator& allocator, u32 tag);
// bring_in right after a loaded resource is stored; bring_out right before it
// is destroyed. Never called for a null resource.
using ResourceBringFunction = void (*)(void* user_data, void* resource);
// Called when a package holding the resource is brought online.
using ResourceOnlineFunction = void (*)(void* user_data, void* resource, ResourceManager* manager);
// Ends what the program made of a resource about to be brought out and
// destroyed (ResourceManager::set_users).
using ResourceUsersFunction = void (*)(void* context, const void* resource);

struct ResourceTypeCallbacks {
    Id64 type;
    void* user_data = nullptr;
    // Null: a raw type (the block of the resource's bytes).
    ResourceLoadFunction load = nullptr;
    // Null: the resource block is freed to the allocator.
    ResourceDestroyFunction destroy = nullptr;
    ResourceBringFunction bring_in = nullptr;
    ResourceBringFunction bring_out = nullptr;
    ResourceOnlineFunction online = nullptr;
    // Raw types only; null: every block is taken as it is.
    ResourceValidateFunction validate = nullptr;
};

}  // namespace torven
