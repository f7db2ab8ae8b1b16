// Reads outside bytes as a DLC description file: every length is bounded by
// the bytes present, and a description that reads whole has texts no longer
// than the file.

#include <cstdint>
#include <cstring>

#include "application/save/dlc_description.h"
#include "foundation/io/memory_input_buffer.h"
#include "support/counting_allocator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20))
        return 0;
    torven::test::CountingAllocator allocator;
    {
        torven::MemoryInputBuffer input(data, static_cast<uint32_t>(size));
        torven::StreamReader reader(torven::SharedBuffer::view(input));
        torven::DlcEntry entry(allocator);
        if (torven::read_dlc_description(reader, entry) &&
            entry.name.length() + entry.package.length() + 14 > size)
            __builtin_trap();
    }
    if (allocator.live_blocks() != 0)
        __builtin_trap();
    return 0;
}
