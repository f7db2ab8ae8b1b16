// Arbitrary bytes as the data of a "mouse_cursor" resource: a cursor loads
// only when its pixel bytes are exactly width x height x 4 within the size
// cap, and unloading frees everything.

#include <cstddef>
#include <cstdint>

#include "foundation/io/memory_input_buffer.h"
#include "foundation/io/stream_reader.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/trace_allocator.h"
#include "input/mouse_cursor.h"

using namespace torven;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!memory_initialized())
        memory_init();
    TraceAllocator allocator("fuzz", default_allocator());
    MemoryInputBuffer memory(data, static_cast<u32>(size));
    StreamReader reader(SharedBuffer::view(memory));
    const Id64 name(7);
    auto* cursor = static_cast<MouseCursor*>(load_mouse_cursor(nullptr, &name, reader, allocator, 0));
    if (cursor) {
        if (cursor->width > max_mouse_cursor_size || cursor->height > max_mouse_cursor_size ||
            cursor->pixels.size() != cursor->width * cursor->height * 4 || 20u + cursor->pixels.size() > size)
            __builtin_trap();
        ::win32::CursorInfo info;
        if (cursor->cursor) {
            if (!::win32::get_cursor_info(cursor->cursor, &info) || static_cast<u32>(info.width) != cursor->width ||
                static_cast<u32>(info.height) != cursor->height)
                __builtin_trap();
            volatile u32 last = info.pixels[info.width * info.height - 1];  // the whole image is there
            (void)last;
        }
        unload_mouse_cursor(nullptr, cursor, allocator, 0);
    }
    if (allocator.live_blocks() != 0)
        __builtin_trap();
    return 0;
}
