#include "application/resources/package_resource.h"

#include "foundation/core/log.h"
#include "foundation/io/stream_reader.h"

namespace torven {

void* load_package_resource(void*, const Id64* name, StreamReader& data, Allocator& allocator, u32) {
    PackageResource* list = allocator.make_new<PackageResource>(allocator);
    if (!list)
        return nullptr;
    if (!data.read_array(*list) || data.remaining() != 0) {
        log_message("resources", "Package resource %016llx is truncated or has bytes after its list",
                    static_cast<unsigned long long>(name->to_u64()));
        allocator.delete_object(list);
        return nullptr;
    }
    return list;
}

void destroy_package_resource(void*, void* resource, Allocator& allocator, u32) {
    allocator.delete_object(static_cast<PackageResource*>(resource));
}

}  // namespace torven
