// Arbitrary bytes as a "unit" resource: the loader must refuse or accept them
// without reading out of bounds; an accepted resource is unloaded again.

#include <cstddef>
#include <cstdint>

#include "foundation/io/memory_input_buffer.h"
#include "foundation/io/shared_buffer.h"
#include "foundation/io/stream_reader.h"
#include "foundation/memory/memory.h"
#include "world/unit_resource.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    using namespace torven;
    if (!memory_initialized())
        memory_init();
    if (size > 1u << 20)
        return 0;
    MemoryInputBuffer buffer(data, static_cast<u32>(size));
    StreamReader reader(SharedBuffer::view(buffer));
    UnitResource* unit = load_unit_resource(Id64(1u), reader, default_allocator(), nullptr);
    unload_unit_resource(unit, default_allocator(), nullptr);
    return 0;
}
