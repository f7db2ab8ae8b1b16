#include <cstring>
#include <string>
#include <vector>

#include "foundation/memory/memory.h"
#include "network/byte_stream.h"
#include "network/data_blob.h"
#include "network_test_support.h"

namespace torven {
namespace {

DataBlob blob_of(const std::string& bytes) {
    DataBlob blob(default_allocator());
    blob.resize(static_cast<u32>(bytes.size()));
    if (!bytes.empty())
        std::memcpy(blob.data(), bytes.data(), bytes.size());
    return blob;
}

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
        EXPECT_EQ(blob_find(blob, "c"), nullptr);
        EXPECT_EQ(blob_find(blob, "d"), nullptr);
    }
    DataBlob blob = blob_of(std::string("a\0b\0", 4));
    const char outside[] = "a";
    EXPECT_EQ(blob_next_key(blob, outside), nullptr);
}

std::vector<u8> chunk(u32 total, u16 index, u32 bytes) {
    std::vector<u8> out(blob_chunk_header + bytes, 'x');
    ByteWriter w(out.data(), static_cast<u32>(out.size()));
    w.write_u8(8);
    w.write_u32(total);
    w.write_u16(index);
    return out;
}

TEST(DataBlob, ChunksAreCheckedAgainstTheirDatagram) {
    struct Case {
        u32 total;
        u16 index;
        u32 bytes;
        bool stored;
    } cases[] = {
        {1025, 0, 1024, true},
        {1025, 1, 1, true},
        {1024, 0, 1024, true},
        {1025, 1, 2, false},          // longer than the chunk
        {1025, 0, 1000, false},       // shorter than the chunk
        {1025, 2, 1, false},          // index past the count
        {0, 0, 0, false},             // an empty blob has no chunk
        {0xFFFFFFFFu, 0, 1024, false},  // past the cap
        {max_received_blob, 63, 1024, true},
        {max_received_blob + 1, 0, 1024, false},
    };
    for (const Case& c : cases) {
        DataBlob blob(default_allocator());
        std::vector<u8> datagram = chunk(c.total, c.index, c.bytes);
        ByteReader r(datagram.data(), static_cast<u32>(datagram.size()));
        u8 type = 0;
        r.read_u8(type);
        EXPECT_EQ(blob_receive_chunk(blob, r), c.stored) << c.total << " " << c.index << " " << c.bytes;
        EXPECT_EQ(blob.size(), c.stored ? c.total : 0u);
    }
    for (u32 length = 0; length < blob_chunk_header; ++length) {
        std::vector<u8> datagram = chunk(10, 0, 10);
        DataBlob blob(default_allocator());
        ByteReader r(datagram.data(), length);
        u8 type = 0;
        r.read_u8(type);
        EXPECT_FALSE(blob_receive_chunk(blob, r));
    }
}

}  // namespace
}  // namespace torven
