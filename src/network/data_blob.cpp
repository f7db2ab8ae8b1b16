/*
 * Keeps key/value texts in one flat byte array and moves such arrays between peers in chunks.
 * Lookup, iteration, removal and the well-formed check all walk the bytes through pair_at, which
 * alone decides where a pair ends. On the receiving side, chunks gather in an IncomingBlob and
 * replace the real data only once all have come and the walk accepts them. The sender cuts a blob
 * with the same chunk arithmetic that the receiver uses to check each index and length.
 */
#include "network/data_blob.h"

#include <cstring>

#include "foundation/containers/murmur_hash.h"
#include "foundation/core/log.h"
#include "foundation/io/network_address.h"
#include "network/byte_stream.h"
#include "sockets/socket.h"
#include "sockets/socket_settings.h"

namespace torven {

namespace {

// The pair starting at offset: offsets of its key and value, and where the
// next pair starts. False when the pair is not complete inside the blob.
struct Pair {
    u32 key;
    u32 value;
    u32 next;
};

bool pair_at(const DataBlob& blob, u32 offset, Pair& out) {
    const u8* bytes = blob.data();
    const u32 size = blob.size();
    // An offset equal to the size is the normal end of a walk; it is also how an empty blob ends
    // at once.
    if (offset >= size)
        return false;
    const void* key_end = std::memchr(bytes + offset, 0, size - offset);
    if (!key_end)
        return false;
    u32 value = static_cast<u32>(static_cast<const u8*>(key_end) - bytes) + 1;
    // A key whose NUL is the last byte has no value, not even an empty one, which would need its
    // own NUL.
    if (value >= size)
        return false;
    const void* value_end = std::memchr(bytes + value, 0, size - value);
    if (!value_end)
        return false;
    // For the bytes of "map", NUL, "docks", NUL at offset 0, this gives key 0, value 4 and next
    // 10.
    out = Pair{offset, value, static_cast<u32>(static_cast<const u8*>(value_end) - bytes) + 1};
    return true;
}

const char* text_at(const DataBlob& blob, u32 offset) { return reinterpret_cast<const char*>(blob.data() + offset); }

bool find_pair(const DataBlob& blob, const char* key, Pair& out) {
    Pair p{};
    for (u32 offset = 0; pair_at(blob, offset, p); offset = p.next) {
        // strcmp stays inside the blob because pair_at has already found the key's NUL.
        if (std::strcmp(text_at(blob, p.key), key) == 0) {
            out = p;
            return true;
        }
    }
    return false;
}

}  // namespace

const char* blob_find(const DataBlob& blob, const char* key) {
    Pair p{};
    return key && find_pair(blob, key, p) ? text_at(blob, p.value) : nullptr;
}

const char* blob_next_key(const DataBlob& blob, const char* key) {
    Pair p{};
    if (!key)
        return pair_at(blob, 0, p) ? text_at(blob, 0) : nullptr;
    // The key is located by its address, not its text, so the walk resumes at that very pair even
    // when another pair has the same key. A key pointer kept across blob_set or blob_remove may no
    // longer mark the start of a pair.
    const u8* at = reinterpret_cast<const u8*>(key);
    if (blob.size() == 0 || at < blob.data() || at >= blob.data() + blob.size())
        return nullptr;
    if (!pair_at(blob, static_cast<u32>(at - blob.data()), p))
        return nullptr;
    Pair next{};
    return pair_at(blob, p.next, next) ? text_at(blob, p.next) : nullptr;
}

void blob_remove(DataBlob& blob, const char* key) {
    Pair p{};
    if (!key || !find_pair(blob, key, p))
        return;
    const u32 removed = p.next - p.key;
    // The tail can overlap its new place, hence memmove. Removing the first 4-byte pair of an
    // 8-byte blob moves 4 bytes down and leaves a size of 4.
    std::memmove(blob.data() + p.key, blob.data() + p.next, blob.size() - p.next);
    blob.resize(blob.size() - removed);
}

// Neither key nor value may point into the blob: the removal shifts its bytes before either text
// is measured or copied.
void blob_set(DataBlob& blob, const char* key, const char* value) {
    if (!key || !value)
        return;
    blob_remove(blob, key);
    const u32 key_length = static_cast<u32>(std::strlen(key)) + 1;
    const u32 value_length = static_cast<u32>(std::strlen(value)) + 1;
    const u32 at = blob.size();
    blob.resize(at + key_length + value_length);
    std::memcpy(blob.data() + at, key, key_length);
    std::memcpy(blob.data() + at + key_length, value, value_length);
}

// The hash depends on pair order, so the same pairs set in another order give another hash.
u64 blob_hash(const DataBlob& blob) { return murmur_hash_64(blob.data(), blob.size(), 0); }

// The walk must stop exactly at the end. An empty blob passes; a 4-byte pair followed by one stray
// byte stops at 4 of 5 and fails.
bool blob_is_well_formed(const DataBlob& blob) {
    Pair p{};
    u32 offset = 0;
    while (pair_at(blob, offset, p))
        offset = p.next;
    return offset == blob.size();
}

ChunkResult blob_receive_chunk(DataBlob& data, IncomingBlob& incoming, ByteReader& reader, ChunkRefusal* refusal) {
    ChunkRefusal seen;
    u32 total = 0;
    u16 index = 0;
    reader.read_u32(total);
    reader.read_u16(index);
    // Copies out what was learnt up to the failing check; fields not reached keep their defaults,
    // and log_refused_chunk tells the cases apart by them.
    auto refuse = [&] {
        if (refusal)
            *refusal = seen;
        return ChunkResult::refused;
    };
    if (reader.overflow())
        return refuse();
    seen.header = true;
    seen.total = total;
    seen.index = index;
    seen.held = reader.remaining();
    // Tested before the count is computed: it keeps the rounding sum from wrapping and the count
    // within the 64 bits of the chunk mask.
    if (total > max_received_blob)
        return ChunkResult::malformed;
    // Rounds up: 2500 bytes give 3 chunks. A total of 0 gives 0 chunks, so every index is refused.
    const u32 count = (total + blob_chunk_size - 1) / blob_chunk_size;
    if (index >= count)
        return refuse();
    // The last chunk holds the rest: for 2500 bytes, index 2 expects 2500 - 2048 = 452.
    const u32 chunk = static_cast<u32>(index) + 1 == count ? total - (count - 1) * blob_chunk_size : blob_chunk_size;
    seen.expected = chunk;
    if (reader.remaining() != chunk)
        return refuse();
    if (incoming.bytes.size() != total) {
        incoming.bytes.resize(total);
        incoming.chunks = 0;
    }
    // The index fixes the place, so chunks may come in any order, and a repeated one overwrites
    // its own bytes and sets the same bit again.
    reader.read_bytes(incoming.bytes.data() + static_cast<u32>(index) * blob_chunk_size, chunk);
    incoming.chunks |= u64{1} << index;
    // Shifting a 64-bit value by 64 is undefined, so a full 64-chunk blob gets its mask
    // separately; 3 chunks give binary 111.
    const u64 every_chunk = count == 64 ? ~u64{0} : (u64{1} << count) - 1;
    if (incoming.chunks != every_chunk)
        return ChunkResult::stored;
    incoming.chunks = 0;
    const bool well_formed = blob_is_well_formed(incoming.bytes);
    if (well_formed)
        data = incoming.bytes;
    // No chunk that gets as far as being stored announces a total of 0, so the next one differs
    // from this size and starts a new blob.
    incoming.bytes.resize(0);
    return well_formed ? ChunkResult::completed : ChunkResult::malformed;
}

namespace {

void log_refused_chunk(const char* system, const char* what, const char* sender, const ChunkRefusal& r) {
    if (!r.header)
        log_message(system, "a %s chunk from %s refused: too short for a chunk header; the data is kept", what, sender);
    else if (r.expected == 0)
        log_message(system, "%s chunk %u from %s refused: a blob of %u bytes has no chunk %u; the data is kept", what,
                    r.index, sender, r.total, r.index);
    else
        log_message(system,
                    "%s chunk %u from %s refused: it holds %u bytes where its index and the blob's %u bytes give %u; "
                    "the data is kept",
                    what, r.index, sender, r.held, r.total, r.expected);
}

}  // namespace

bool blob_accept_chunk(DataBlob& data, IncomingBlob& incoming, ByteReader& reader, const char* system,
                       const char* what, const NetworkAddress& from, f64& refusal_logged_at) {
    ChunkRefusal refusal;
    const ChunkResult result = blob_receive_chunk(data, incoming, reader, &refusal);
    char sender[network_address_text_size];
    if (result == ChunkResult::malformed) {
        log_message(system,
                    "%s from %s dropped: not complete key and value texts, or too long; the previous data is kept",
                    what, from.to_string(sender));
    } else if (result == ChunkResult::refused) {
        // A peer that keeps sending bad chunks must not flood the log.
        const f64 now = network_seconds();
        if (now - refusal_logged_at >= chunk_refusal_log_interval) {
            refusal_logged_at = now;
            log_refused_chunk(system, what, from.to_string(sender), refusal);
        }
    }
    // A stored chunk counts too, although data is unchanged until the blob completes; LanLobby's
    // acknowledgement then carries the hash of the data still held.
    return result == ChunkResult::stored || result == ChunkResult::completed;
}

// Sends every chunk once and ignores send failures; LanLobby recovers lost chunks by sending the
// whole blob again until the matching hash is acknowledged.
void blob_send_chunks(Socket& socket, u8 type, const DataBlob& blob, const NetworkAddress& to, u8* buffer) {
    const u32 total = blob.size();
    const u32 count = (total + blob_chunk_size - 1) / blob_chunk_size;
    for (u32 i = 0; i < count; ++i) {
        const u32 chunk = i + 1 == count ? total - i * blob_chunk_size : blob_chunk_size;
        ByteWriter w(buffer, blob_chunk_header + blob_chunk_size);
        w.write_u8(type);
        w.write_u32(total);
        w.write_u16(static_cast<u16>(i));
        w.write_bytes(blob.data() + i * blob_chunk_size, chunk);
        // The cursor is the datagram's length, so a last chunk of 452 bytes goes out as 459 with
        // its header.
        socket.send_to(buffer, static_cast<int>(w.cursor()), to);
    }
}

}  // namespace torven
