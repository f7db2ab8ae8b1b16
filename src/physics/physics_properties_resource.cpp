// The "physics_properties" resource type: the stream's remaining bytes are
// read whole, then parsed and checked by load_physics_properties.
#include "foundation/containers/murmur_hash.h"
#include "foundation/core/array.h"
#include "foundation/io/stream_reader.h"
#include "foundation/memory/temp_allocator.h"
#include "physics/physics_properties.h"

namespace torven {

void* load_physics_properties_callback(void*, const Id64*, StreamReader& data, Allocator& allocator, u32) {
    const u64 size = data.remaining();
    // Both the array's size and the stream's read take a u32, so a larger size would be cut short
    // by the casts below.
    if (size > 0xFFFFFFFFu)
        return nullptr;
    // The raw bytes are needed only while parsing. The rows are copied into tables built on the
    // caller's allocator, so nothing returned points into scratch.
    TempAllocator scratch;
    Array<u8> bytes(scratch);
    bytes.resize(static_cast<u32>(size));
    // An empty stream skips the read and goes on to the parser, which refuses it for want of a
    // version word.
    if (size > 0 && !data.read(bytes.data(), static_cast<u32>(size)))
        return nullptr;
    PhysicsProperties* properties = load_physics_properties(bytes.data(), size, allocator);
    if (!properties)
        data.mark_failed("a table runs past its data, is out of order or holds values out of range");
    return properties;
}

void unload_physics_properties_callback(void*, void* resource, Allocator& allocator, u32) {
    // The resource must be the pointer the load callback returned, with the allocator that made
    // it.
    unload_physics_properties(static_cast<PhysicsProperties*>(resource), allocator);
}

void bring_in_physics_properties_callback(void*, void* resource) {
    bring_in_physics_properties(static_cast<PhysicsProperties*>(resource));
}

void bring_out_physics_properties_callback(void*, void*) { bring_out_physics_properties(); }

}  // namespace torven
