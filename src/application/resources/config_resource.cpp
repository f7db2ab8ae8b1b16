/*
 * Turns a resource's stream into one checked value blob block and frees it again. A block that
 * fails to read or to relocate is released before returning, so the caller gets a whole blob or
 * null.
 */
#include "application/resources/config_resource.h"

#include "foundation/config/value_blob.h"
#include "foundation/io/stream_reader.h"

namespace torven {

void* load_value_blob_resource(void*, const Id64*, StreamReader& data, Allocator& allocator, u32) {
    const u64 size = data.size();
    if (size == 0 || size > 0xFFFFFFFFu) {
        data.mark_failed("it is empty or larger than a value blob can be");
        return nullptr;
    }
    void* blob = allocator.allocate(static_cast<u32>(size), 4);
    if (!blob)
        return nullptr;
    // The || stops at a short read, so relocate never walks bytes that were not filled in.
    if (!data.read(blob, static_cast<u32>(size)) || !ValueBlob::relocate(blob, static_cast<u32>(size))) {
        data.mark_failed("it is not a well-formed value blob");
        allocator.deallocate(blob);
        return nullptr;
    }
    return blob;
}

void destroy_value_blob_resource(void*, void* resource, Allocator& allocator, u32) { allocator.deallocate(resource); }

}  // namespace torven
