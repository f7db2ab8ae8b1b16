#include "application/resources/config_resource.h"

#include "foundation/config/value_blob.h"
#include "foundation/core/log.h"
#include "foundation/io/stream_reader.h"

namespace torven {

void* load_value_blob_resource(void*, const Id64* name, StreamReader& data, Allocator& allocator, u32) {
    const u64 size = data.size();
    if (size == 0 || size > 0xFFFFFFFFu) {
        log_message("resources", "Value blob %016llx has an impossible size of %llu bytes",
                    static_cast<unsigned long long>(name->to_u64()), static_cast<unsigned long long>(size));
        return nullptr;
    }
    void* blob = allocator.allocate(static_cast<u32>(size), 4);
    if (!blob)
        return nullptr;
    if (!data.read(blob, static_cast<u32>(size)) || !ValueBlob::relocate(blob, static_cast<u32>(size))) {
        log_message("resources", "Value blob %016llx is truncated or malformed",
                    static_cast<unsigned long long>(name->to_u64()));
        allocator.deallocate(blob);
        return nullptr;
    }
    return blob;
}

void destroy_value_blob_resource(void*, void* resource, Allocator& allocator, u32) { allocator.deallocate(resource); }

}  // namespace torven
