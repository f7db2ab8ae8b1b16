#include "application/save/save_blob.h"

#include <zlib.h>

#include <cstring>

#include "foundation/io/memory_input_buffer.h"
#include "foundation/io/memory_output_buffer.h"
#include "foundation/io/segment_compressed_input_buffer.h"
#include "foundation/io/segment_compressed_output_buffer.h"
#include "foundation/io/stream_reader.h"
#include "foundation/io/stream_writer.h"

namespace torven {

namespace {

// The payload block starts at this size (or the payload's, if smaller) and
// doubles as inflated bytes arrive, so a stated size that no data backs costs
// no more memory than the data does.
constexpr u32 first_payload_piece = 1u << 20;

u32 crc_of(const u8* bytes, u32 count) {
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes lengths as uInt; a blob never exceeds 4 GiB, so one call does.
    return static_cast<u32>(crc32(crc, bytes, count));
}

u32 load_u32(const u8* at) {
    u32 value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// Reads exactly size bytes from reader into a new block of that size on
// allocator; the empty blob on failure.
SharedBlob read_payload(StreamReader& reader, Allocator& allocator, u32 size) {
    u32 capacity = size < first_payload_piece ? size : first_payload_piece;
    void* block = allocator.allocate(capacity, 16);
    if (!block)
        return SharedBlob();
    for (u32 have = 0; have < size;) {
        if (have == capacity) {
            u32 grown = size - capacity < capacity ? size : 2 * capacity;
            void* bigger = Allocator::reallocate(allocator, block, capacity, grown, 16);
            if (!bigger) {
                allocator.deallocate(block);
                return SharedBlob();
            }
            block = bigger;
            capacity = grown;
        }
        if (!reader.read(static_cast<u8*>(block) + have, capacity - have)) {
            allocator.deallocate(block);
            return SharedBlob();
        }
        have = capacity;
    }
    return SharedBlob::adopt(block, allocator);
}

}  // namespace

bool encode_save_blob(Allocator& allocator, SharedBlob& data, u32& size) {
    MemoryOutputBuffer memory(allocator);
    {
        StreamWriter memory_writer(SharedBuffer::view(memory));
        auto* packed = allocator.make_new<SegmentCompressedFileOutputBuffer>(memory_writer, allocator);
        if (!packed)
            return false;
        StreamWriter writer(SharedBuffer(packed, allocator));
        if (size > 0 && !writer.write(data.data(), size))
            return false;
        // Leaving the scope releases the compressing buffer, which writes the
        // last segment and the stream's size.
    }
    if (memory.failed())
        return false;
    const u64 n = memory.size();
    if (n > 0xFFFFFFFFull - save_blob_header_size)
        return false;
    const u32 blob_size = static_cast<u32>(n) + save_blob_header_size;
    SharedBlob blob = SharedBlob::allocate(allocator, blob_size);
    if (blob.empty())
        return false;
    u8* bytes = blob.data();
    const u32 compressed = static_cast<u32>(n);
    std::memcpy(bytes + 4, &compressed, 4);
    std::memcpy(bytes + 8, &size, 4);
    memory.copy_to(bytes + save_blob_header_size);
    const u32 crc = crc_of(bytes + 4, blob_size - 4);
    std::memcpy(bytes, &crc, 4);
    data = std::move(blob);
    size = blob_size;
    return true;
}

bool decode_save_blob(Allocator& allocator, SharedBlob& data, u32& size) {
    if (size < save_blob_header_size || data.empty())
        return false;
    const u8* bytes = data.data();
    const u32 n = load_u32(bytes + 4);
    const u32 payload_size = load_u32(bytes + 8);
    // In 64 bits: 12 + n must not wrap past a short blob.
    if (static_cast<u64>(save_blob_header_size) + n > size)
        return false;
    if (crc_of(bytes + 4, n + 8) != load_u32(bytes))
        return false;

    MemoryInputBuffer compressed(bytes + save_blob_header_size, n);
    StreamReader compressed_reader(SharedBuffer::view(compressed));
    auto* inflated = allocator.make_new<SegmentCompressedFileInputBuffer>(compressed_reader, allocator);
    if (!inflated)
        return false;
    StreamReader reader(SharedBuffer(inflated, allocator));
    // The header and the stream state the size twice; a disagreement is damage.
    if (inflated->failed() || inflated->total_size != payload_size)
        return false;
    if (payload_size == 0) {
        data.release();
        size = 0;
        return true;
    }
    SharedBlob payload = read_payload(reader, allocator, payload_size);
    if (payload.empty())
        return false;
    data = std::move(payload);
    size = payload_size;
    return true;
}

}  // namespace torven
