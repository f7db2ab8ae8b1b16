/*
 * Reads a package's entries into an array object made on the request's allocator, which must also
 * be the one that deletes it.
 */
#include "application/resources/package_resource.h"

#include "foundation/io/stream_reader.h"

namespace torven {

void* load_package_resource(void*, const Id64*, StreamReader& data, Allocator& allocator, u32) {
    PackageResource* list = allocator.make_new<PackageResource>(allocator);
    if (!list)
        return nullptr;
    // Bytes left over fail the load too, so a count that is too small does not pass as a shorter
    // list.
    if (!data.read_array(*list) || data.remaining() != 0) {
        data.mark_failed("its list is truncated or has bytes after it");
        allocator.delete_object(list);
        return nullptr;
    }
    return list;
}

void destroy_package_resource(void*, void* resource, Allocator& allocator, u32) {
    allocator.delete_object(static_cast<PackageResource*>(resource));
}

}  // namespace torven
