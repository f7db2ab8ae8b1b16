// Arbitrary bytes as a received blob: every walk stays inside it and ends,
// each key found by the walk is found again by find, and removing and setting
// keys keeps a well-formed blob well-formed.

#include <cstdint>
#include <cstring>

#include "foundation/memory/memory.h"
#include "network/byte_stream.h"
#include "network/data_blob.h"

using namespace torven;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    memory_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    if (size > 1 << 20)
        return 0;
    DataBlob blob(default_allocator());
    blob.resize(static_cast<u32>(size));
    if (size)
        std::memcpy(blob.data(), data, size);
    const bool well_formed = blob_is_well_formed(blob);
    u32 pairs = 0;
    for (const char* k = blob_next_key(blob, nullptr); k; k = blob_next_key(blob, k)) {
        if (!blob_find(blob, k) || ++pairs > size)
            __builtin_trap();
    }
    if (well_formed && blob.size() > 0) {
        const char* first = blob_next_key(blob, nullptr);
        DataBlob copy(blob);
        char key[64] = {};
        std::strncpy(key, first, sizeof key - 1);
        blob_remove(copy, key);
        blob_set(copy, "fuzz", key);
        if (!blob_is_well_formed(copy))
            __builtin_trap();
    }
    // The same bytes as a chunk datagram after its type byte: what a receiver
    // keeps is bounded and, once whole, well formed.
    DataBlob received(default_allocator());
    IncomingBlob incoming(default_allocator());
    ByteReader reader(data, static_cast<u32>(size));
    const ChunkResult result = blob_receive_chunk(received, incoming, reader);
    if (incoming.bytes.size() > max_received_blob || !blob_is_well_formed(received) ||
        (result == ChunkResult::completed) != !received.empty())
        __builtin_trap();
    return 0;
}
