/*
 * Checks that a list of strings, stored as a 32-bit count followed by length-prefixed bytes, is
 * read in full or refused with an empty result. Each case builds its bytes with word(), reads them
 * through a StreamReader and compares the return value, the reader's failure flag and the strings.
 */
#include "foundation/io/read_string_array.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/io/memory_input_buffer.h"
#include "support/counting_allocator.h"

namespace torven {
namespace {

// Gives the four bytes in native order; the explicit length keeps zero bytes in the string.
std::string word(u32 w) { return std::string(reinterpret_cast<const char*>(&w), 4); }

struct Case {
    const char* name;
    std::string bytes;
    bool ok;
    std::vector<std::string> strings;
};

TEST(ReadStringArrayTest, ReadsCountedStringsAndRefusesMalformedOnes) {
    const Case cases[] = {
        {"two names", word(2) + word(4) + "root" + word(3) + "arm", true, {"root", "arm"}},
        {"an empty name", word(2) + word(0) + word(1) + "x", true, {"", "x"}},
        {"no names", word(0), true, {}},
        {"count beyond the data", word(1000) + word(1) + "x", false, {}},
        {"huge count", word(0xFFFFFFFFu), false, {}},
        {"length beyond the data", word(1) + word(0x7FFFFFFF) + "abc", false, {}},
        {"cut inside a name", word(1) + word(5) + "ab", false, {}},
        {"no count", "ab", false, {}},
    };
    for (const Case& c : cases) {
        test::CountingAllocator heap;
        {
            MemoryInputBuffer input(c.bytes.data(), static_cast<u32>(c.bytes.size()));
            StreamReader reader(SharedBuffer::view(input));
            Array<String> out(heap);
            EXPECT_EQ(read_string_array(out, reader), c.ok) << c.name;
            EXPECT_EQ(reader.failed(), !c.ok) << c.name;
            std::vector<std::string> got;
            for (const String& s : out) {
                got.push_back(s.c_str());
                // An empty string must take no heap block; other strings must live in the array's
                // allocator.
                if (s.empty())
                    EXPECT_TRUE(s.is_literal());
                else
                    EXPECT_EQ(s.allocator(), &heap);
            }
            EXPECT_EQ(got, c.strings) << c.name;
            // A count of 0xFFFFFFFF backed by no data must not leave a huge reservation behind.
            EXPECT_LE(heap.live_bytes, 1024u) << c.name;
        }
        EXPECT_EQ(heap.live_blocks(), 0u);
    }
}

}  // namespace
}  // namespace torven
