// Arbitrary bytes as the data of a "package" or a "config" resource (the
// first byte chooses which): the load callback returns a resource only when
// the block holds exactly what it says, and frees everything otherwise.

#include <cstddef>
#include <cstdint>

#include "application/resources/config_resource.h"
#include "application/resources/package_resource.h"
#include "foundation/config/value_blob.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/io/stream_reader.h"
#include "foundation/memory/trace_allocator.h"
#include "fuzz_support.h"

using namespace torven;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    fuzz::folder();  // memory_init
    TraceAllocator allocator("fuzz", default_allocator());
    MemoryInputBuffer memory(data + 1, static_cast<u32>(size - 1));
    StreamReader reader(SharedBuffer::view(memory));
    const Id64 name(7);
    if (data[0] & 1) {
        auto* list = static_cast<PackageResource*>(load_package_resource(nullptr, &name, reader, allocator, 0));
        if (list) {
            if (4 + 16 * static_cast<size_t>(list->size()) != size - 1)
                __builtin_trap();
            destroy_package_resource(nullptr, list, allocator, 0);
        }
    } else {
        void* blob = load_value_blob_resource(nullptr, &name, reader, allocator, 0);
        if (blob) {
            const ConfigView root = ValueBlob::root(blob);
            for (u32 i = 0; i < root.size() && i < 64; ++i)
                root.entry_at(static_cast<int>(i), nullptr).to_string();
            destroy_value_blob_resource(nullptr, blob, allocator, 0);
        }
    }
    if (allocator.live_blocks() != 0)
        __builtin_trap();
    return 0;
}
