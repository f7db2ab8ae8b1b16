/*
 * Checks that StringStream builds formatted text in memory from the given allocator and returns
 * each block when it is destroyed.
 */
#include "foundation/io/string_stream.h"

#include <gtest/gtest.h>

#include <string>

#include "support/counting_allocator.h"

namespace torven {
namespace {

TEST(StringStreamTest, FormatsIntoTheEngineAllocator) {
    test::CountingAllocator heap;
    {
        StringStream text(heap);
        text << "level " << 3 << ' ' << 2.5 << std::string(100, '.');
        text.put('!');
        text.flush();
        EXPECT_EQ(std::string(text.c_str()), "level 3 2.5" + std::string(100, '.') + "!");
        // 11 characters of "level 3 2.5", 100 dots and the '!'.
        EXPECT_EQ(text.length(), 112u);
        EXPECT_GT(heap.allocations, 0u);
    }
    EXPECT_EQ(heap.live_blocks(), 0u);
}

}  // namespace
}  // namespace torven
