#include "foundation/io/memory_input_buffer.h"

namespace torven {

MemoryInputBuffer::MemoryInputBuffer(const void* data, u32 size) {
    // The buffer never writes through begin; the window type is shared with output.
    begin = static_cast<u8*>(const_cast<void*>(data));
    cursor = begin;
    total_size = size;
    window_length = size;
}

void MemoryInputBuffer::seek(u64 position) {
    cursor = begin + (position < window_length ? position : window_length);
}

}  // namespace torven
