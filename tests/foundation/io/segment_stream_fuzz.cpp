// Arbitrary bytes as a segment-compressed stream (as a bundle or a save file
// would hold it): the input buffer must never crash, hang or serve a byte of a
// segment that failed, and the readers built on it must refuse counts the
// data cannot hold. The same bytes also go through the writer and must read
// back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "foundation/containers/string.h"
#include "foundation/core/allocator.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/io/memory_output_buffer.h"
#include "foundation/io/read_string_array.h"
#include "foundation/io/segment_compressed_input_buffer.h"
#include "foundation/io/segment_compressed_output_buffer.h"
#include "foundation/io/stream_reader.h"
#include "foundation/io/stream_writer.h"

using namespace torven;

namespace {

SystemAllocator& fuzz_allocator() {
    static SystemAllocator allocator(nullptr);
    return allocator;
}

void read_stream(const uint8_t* data, size_t size, uint8_t mode) {
    Allocator& allocator = fuzz_allocator();
    MemoryInputBuffer memory(data, static_cast<u32>(size));
    StreamReader under(SharedBuffer::view(memory));
    SegmentCompressedFileInputBuffer input(under, allocator);
    StreamReader reader(SharedBuffer::view(input));
    if (mode & 1) {
        Array<String> names(allocator);
        read_string_array(names, reader);
        Array<u32> words(allocator);
        reader.read_array(words);
        String rest(allocator);
        if (reader.remaining() < (1u << 24))
            reader.read_all(rest);
        return;
    }
    static uint8_t piece[1 << 17];  // above the largest step
    u32 step = 1 + (mode >> 1) * 997;
    while (reader.remaining() > 0) {
        u32 n = reader.remaining() < step ? static_cast<u32>(reader.remaining()) : step;
        if (!reader.read(piece, n))
            break;
    }
}

void round_trip(const uint8_t* data, size_t size) {
    Allocator& allocator = fuzz_allocator();
    MemoryOutputBuffer memory(allocator);
    {
        StreamWriter under(SharedBuffer::view(memory));
        SegmentCompressedFileOutputBuffer packed(under, allocator);
        StreamWriter writer(SharedBuffer::view(packed));
        writer.write(data, static_cast<u32>(size));
    }
    std::unique_ptr<uint8_t[]> stream(new uint8_t[memory.size()]);
    memory.copy_to(stream.get());
    MemoryInputBuffer input(stream.get(), static_cast<u32>(memory.size()));
    StreamReader under(SharedBuffer::view(input));
    SegmentCompressedFileInputBuffer unpacked(under, allocator);
    StreamReader reader(SharedBuffer::view(unpacked));
    std::unique_ptr<uint8_t[]> back(new uint8_t[size ? size : 1]);
    if (reader.size() != size || !reader.read(back.get(), static_cast<u32>(size)) ||
        std::memcmp(back.get(), data, size) != 0)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1 << 20))
        return 0;
    // An exact copy, so that ASan sees any read past the stream.
    std::unique_ptr<uint8_t[]> stream(new uint8_t[size]);
    std::memcpy(stream.get(), data, size);
    read_stream(stream.get() + 1, size - 1, data[0]);
    round_trip(stream.get(), size);
    return 0;
}
