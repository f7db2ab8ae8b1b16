#pragma once
// The "package" resource type of loose-data mode: the list of resources of a
// package.
//
// Format: u32 count, then count x {u64 type id, u64 name id}. The resource is
// a PackageResource (an Array of the entries) whose header and storage come
// from the request's allocator; a count that the data cannot hold is refused
// (logged) before anything is allocated.
//
// load runs on the loader thread, destroy on the main thread.
//
//   const PackageResource* list = static_cast<const PackageResource*>(manager.get(package_type, id));
//   for (const PackageResourceEntry& e : *list) part->add_resource(e.type, e.name);

#include "foundation/containers/murmur_hash.h"
#include "foundation/core/allocator.h"
#include "foundation/core/array.h"
#include "foundation/core/types.h"

namespace torven {

class StreamReader;

struct PackageResourceEntry {
    Id64 type;
    Id64 name;
};
static_assert(sizeof(PackageResourceEntry) == 16, "entries are stored as they are read");

using PackageResource = Array<PackageResourceEntry>;

void* load_package_resource(void* user_data, const Id64* name, StreamReader& data, Allocator& allocator, u32 tag);
void destroy_package_resource(void* user_data, void* resource, Allocator& allocator, u32 tag);

}  // namespace torven
