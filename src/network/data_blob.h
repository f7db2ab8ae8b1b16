#pragma once
// Data blobs: key/value texts of a lobby, of its members and of found lobbies.
//
// A blob is an Array of bytes holding pairs (key, NUL, value, NUL) one after
// another in insertion order; its hash is murmur_hash_64 of all its bytes
// (0 for an empty blob). Blobs arrive from other peers in 1024-byte chunks
// {type, u32 total, u16 index, bytes}. A received blob may be partial or
// malformed, so every walk stays inside the blob: a key or value without its
// NUL ends the walk, and the rest is ignored. Plain functions; the caller owns
// the blob. Main thread.
//
//   blob_set(blob, "map", "docks");
//   const char* map = blob_find(blob, "map");

#include "foundation/core/array.h"
#include "foundation/core/types.h"

namespace torven {

class Socket;
struct NetworkAddress;
class ByteReader;

using DataBlob = Array<u8>;

// Bytes per chunk; a blob of length L travels as ceil(L / 1024) chunks.
constexpr u32 blob_chunk_size = 1024;
// Header of a chunk datagram: type, u32 total length, u16 chunk index.
constexpr u32 blob_chunk_header = 7;
// The largest blob a peer accepts from the wire. Far above what scripts set,
// and it bounds what one forged chunk can make a peer allocate.
constexpr u32 max_received_blob = 64 * 1024;

// The value of the first pair whose key equals key as text, or null.
const char* blob_find(const DataBlob& blob, const char* key);

// With null, the first key; with a key that an earlier call returned (it
// points into the blob), the key of the next pair; null after the last
// complete pair, and for a pointer outside the blob.
const char* blob_next_key(const DataBlob& blob, const char* key);

// Removes the pair of key when there is one; the bytes after it move down.
void blob_remove(DataBlob& blob, const char* key);

// Removes key, then appends key, NUL, value, NUL (so the pair moves to the end).
void blob_set(DataBlob& blob, const char* key, const char* value);

u64 blob_hash(const DataBlob& blob);

// True when the blob is a whole number of complete pairs.
bool blob_is_well_formed(const DataBlob& blob);

// A blob arriving in chunks: its bytes so far and which chunks have come.
struct IncomingBlob {
    explicit IncomingBlob(Allocator& allocator) : bytes(allocator) {}

    DataBlob bytes;
    u64 chunks = 0;  // bit i: chunk i arrived
};
static_assert(max_received_blob / blob_chunk_size <= 64, "one bit per chunk");

// Refused chunks are logged at most once per this many seconds per sender.
constexpr f64 chunk_refusal_log_interval = 1.0;
// When a sender's refused chunk was last logged: before any, never.
constexpr f64 chunk_refusal_never_logged = -1.0e9;

enum class ChunkResult : u8 {
    refused,    // not a chunk: its index or length does not fit; nothing changed
    stored,     // kept in the incoming blob; chunks are still missing
    completed,  // the blob is whole and well formed: it replaced data
    malformed,  // the blob is whole but not complete pairs, or announced
                // longer than max_received_blob: dropped, data kept
};

// What a refused chunk announced against what it held, for its log line.
struct ChunkRefusal {
    bool header = false;  // false: the datagram is too short for a chunk header
    u32 total = 0;        // the blob length it announced
    u32 index = 0;        // its chunk index
    u32 expected = 0;     // the bytes its index and total give; 0: no such chunk
    u32 held = 0;         // the bytes after its header
};

// Stores one chunk from reader (positioned after the type byte) into
// incoming, which takes the announced total length (and starts over when the
// total changes). Once every chunk of the blob has arrived the whole blob is
// checked, and only a well-formed one replaces data, so data is always a
// whole number of complete pairs. A chunk is refused when its index is not
// below the chunk count or the datagram does not hold exactly its bytes;
// refusal, when given, then says what it announced and held.
ChunkResult blob_receive_chunk(DataBlob& data, IncomingBlob& incoming, ByteReader& reader,
                               ChunkRefusal* refusal = nullptr);

// blob_receive_chunk for a chunk from from, logging under system a blob it
// drops as malformed (what names the blob), and a chunk it refuses when at
// least chunk_refusal_log_interval seconds (network_seconds) have passed
// since refusal_logged_at, the sender's last such line, which it then
// updates. True when the chunk was kept, stored or completing the blob: the
// sender is then acknowledged.
bool blob_accept_chunk(DataBlob& data, IncomingBlob& incoming, ByteReader& reader, const char* system,
                       const char* what, const NetworkAddress& from, f64& refusal_logged_at);

// Sends blob to to as chunks of the given type through socket, building each
// datagram in buffer (at least blob_chunk_header + blob_chunk_size bytes). An
// empty blob sends nothing.
void blob_send_chunks(Socket& socket, u8 type, const DataBlob& blob, const NetworkAddress& to, u8* buffer);

}  // namespace torven
