/*
 * Exercises a blob of consecutive NUL-terminated key and value strings, first through editing,
 * lookup and walking, then through assembly from numbered chunks. Raw byte strings become blobs,
 * and walks become key lists that can be compared whole. For the chunk tests, a datagram is built,
 * its type byte is consumed, and the rest goes to the receiver. Partial bytes gather in an
 * IncomingBlob, while the destination blob changes only on completion.
 */
#include <cstring>
#include <string>
#include <vector>

#include "foundation/memory/memory.h"
#include "network/byte_stream.h"
#include "network/data_blob.h"
#include "network_test_support.h"

namespace torven {
namespace {

// The length comes from the string object, so embedded NULs survive; callers must pass an explicit
// length with their literals.
DataBlob blob_of(const std::string& bytes) {
    DataBlob blob(default_allocator());
    blob.resize(static_cast<u32>(bytes.size()));
    if (!bytes.empty())
        std::memcpy(blob.data(), bytes.data(), bytes.size());
    return blob;
}

// Keys come out in storage order, duplicates included. Each returned pointer is the cursor for the
// next step, so the blob must stay unchanged during the walk.
std::vector<std::string> keys(const DataBlob& blob) {
    std::vector<std::string> out;
    for (const char* k = blob_next_key(blob, nullptr); k; k = blob_next_key(blob, k))
        out.emplace_back(k);
    return out;
}

TEST(DataBlob, SetFindRemoveAndWalk) {
    DataBlob blob(default_allocator());
    EXPECT_EQ(blob_next_key(blob, nullptr), nullptr);
    EXPECT_EQ(blob_hash(blob), 0u);
    blob_set(blob, "map", "docks");
    blob_set(blob, "mode", "ctf");
    blob_set(blob, "map", "harbour");  // an existing key moves to the end
    EXPECT_STREQ(blob_find(blob, "map"), "harbour");
    EXPECT_EQ(keys(blob), (std::vector<std::string>{"mode", "map"}));
    // 5 + 4 + 4 + 8 = 21 bytes: the replaced "docks" pair leaves nothing behind.
    EXPECT_EQ(blob.size(), std::strlen("mode") + 1 + std::strlen("ctf") + 1 + std::strlen("map") + 1 + std::strlen("harbour") + 1);
    blob_remove(blob, "mode");
    EXPECT_EQ(blob_find(blob, "mode"), nullptr);
    EXPECT_EQ(keys(blob), (std::vector<std::string>{"map"}));
    EXPECT_TRUE(blob_is_well_formed(blob));
}

TEST(DataBlob, MalformedBlobsAreWalkedOnlyInsideTheirBytes) {
    struct Case {
        std::string bytes;
        std::vector<std::string> keys;
        bool well_formed;
    } cases[] = {
        {std::string("a\0b\0", 4), {"a"}, true},
        {std::string("a\0b", 3), {}, false},                      // value without its NUL
        {std::string("abc", 3), {}, false},                       // key without its NUL
        {std::string("a\0b\0c\0", 6), {"a"}, false},              // a key without a value
        {std::string("a\0b\0c\0d", 7), {"a"}, false},
        {std::string("\0\0\0\0", 4), {"", ""}, true},             // a partly received blob
        {std::string("a\0", 2), {}, false},
    };
    for (const Case& c : cases) {
        DataBlob blob = blob_of(c.bytes);
        EXPECT_EQ(keys(blob), c.keys) << c.bytes.size();
        EXPECT_EQ(blob_is_well_formed(blob), c.well_formed) << c.bytes.size();
        // In the cases holding "c" or "d", that text is a key without a complete value or lies
        // inside an unterminated key, so lookup must not report it.
        EXPECT_EQ(blob_find(blob, "c"), nullptr);
        EXPECT_EQ(blob_find(blob, "d"), nullptr);
    }
    DataBlob blob = blob_of(std::string("a\0b\0", 4));
    // Same text as the stored key but at another address: the walk continues from a position
    // within the blob, not from a matching name.
    const char outside[] = "a";
    EXPECT_EQ(blob_next_key(blob, outside), nullptr);
}

// A chunk datagram whose bytes are "k\0v\0" pairs.
std::vector<u8> chunk(u32 total, u16 index, u32 bytes) {
    // The header size includes the type byte: 1 + 4 + 2 = 7 bytes before the payload.
    std::vector<u8> out(blob_chunk_header + bytes);
    ByteWriter w(out.data(), static_cast<u32>(out.size()));
    w.write_u8(8);
    w.write_u32(total);
    w.write_u16(index);
    for (u32 i = 0; i < bytes; ++i)
        out[blob_chunk_header + i] = "k\0v\0"[i % 4];
    return out;
}

// A length below the datagram's size simulates truncation. The type byte is read first because
// blob_receive_chunk expects the reader to stand at the total.
ChunkResult receive(DataBlob& data, IncomingBlob& incoming, const std::vector<u8>& datagram, u32 length) {
    ByteReader r(datagram.data(), length);
    u8 type = 0;
    r.read_u8(type);
    return blob_receive_chunk(data, incoming, r);
}

// A total of 1025 splits into chunk 0 with 1024 bytes and chunk 1 with 1 byte; any other payload
// size for those indices is refused.
TEST(DataBlob, ChunksAreCheckedAgainstTheirDatagram) {
    struct Case {
        u32 total;
        u16 index;
        u32 bytes;
        ChunkResult result;
    } cases[] = {
        {1025, 0, 1024, ChunkResult::stored},
        {1025, 1, 1, ChunkResult::stored},
        {1024, 0, 1024, ChunkResult::completed},
        {1025, 1, 2, ChunkResult::refused},             // longer than the chunk
        {1025, 0, 1000, ChunkResult::refused},          // shorter than the chunk
        {1025, 2, 1, ChunkResult::refused},             // index past the count
        {0, 0, 0, ChunkResult::refused},                // an empty blob has no chunk
        {0xFFFFFFFFu, 0, 1024, ChunkResult::malformed},  // past the cap
        {max_received_blob, 63, 1024, ChunkResult::stored},
        {max_received_blob + 1, 0, 1024, ChunkResult::malformed},
    };
    for (const Case& c : cases) {
        DataBlob data(default_allocator());
        IncomingBlob incoming(default_allocator());
        const std::vector<u8> datagram = chunk(c.total, c.index, c.bytes);
        EXPECT_EQ(receive(data, incoming, datagram, static_cast<u32>(datagram.size())), c.result)
            << c.total << " " << c.index << " " << c.bytes;
        EXPECT_EQ(data.size(), c.result == ChunkResult::completed ? c.total : 0u);
        // The first stored chunk already sizes the buffer to the full total, which is why the cap
        // on totals matters.
        EXPECT_EQ(incoming.bytes.size(), c.result == ChunkResult::stored ? c.total : 0u);
    }
    // Every cut inside the header, including an empty datagram, must be refused.
    for (u32 length = 0; length < blob_chunk_header; ++length) {
        DataBlob data(default_allocator());
        IncomingBlob incoming(default_allocator());
        EXPECT_EQ(receive(data, incoming, chunk(10, 0, 10), length), ChunkResult::refused);
    }
}

TEST(DataBlob, ABlobTakesEffectOnlyWholeAndWellFormed) {
    DataBlob data = blob_of(std::string("old\0yes\0", 8));
    IncomingBlob incoming(default_allocator());
    // Chunks in any order; a repeated chunk counts once; the data changes
    // when the last missing one arrives.
    for (u16 index : {2, 0, 2}) {
        EXPECT_EQ(receive(data, incoming, chunk(2052, index, index == 2 ? 4 : 1024), 7 + (index == 2 ? 4 : 1024)),
                  ChunkResult::stored);
        EXPECT_STREQ(blob_find(data, "old"), "yes");
    }
    // Index 2 arrived twice, so counting arrivals instead of distinct chunks would have completed
    // the blob before this one.
    EXPECT_EQ(receive(data, incoming, chunk(2052, 1, 1024), 7 + 1024), ChunkResult::completed);
    EXPECT_EQ(data.size(), 2052u);
    EXPECT_STREQ(blob_find(data, "k"), "v");
    EXPECT_EQ(blob_find(data, "old"), nullptr);

    // A new total starts over; a whole blob that is not complete pairs is
    // dropped.
    EXPECT_EQ(receive(data, incoming, chunk(1030, 0, 1024), 7 + 1024), ChunkResult::stored);
    // Had chunk 0 of the 1030-byte blob still counted, this chunk would have finished the set;
    // stored shows that the progress was discarded.
    EXPECT_EQ(receive(data, incoming, chunk(1027, 1, 3), 7 + 3), ChunkResult::stored) << "another total";
    EXPECT_EQ(receive(data, incoming, chunk(1027, 0, 1024), 7 + 1024), ChunkResult::malformed)
        << "ends inside a pair";
    // The 3-byte tail is "k", NUL, "v" with no final NUL, so the earlier 2052-byte blob stays in
    // place and the partial buffer is emptied.
    EXPECT_EQ(data.size(), 2052u);
    EXPECT_TRUE(incoming.bytes.empty());
}

}  // namespace
}  // namespace torven
