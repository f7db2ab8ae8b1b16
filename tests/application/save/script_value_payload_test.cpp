/*
 * Writes Lua values to a byte payload, reads them back and feeds the reader damaged payloads.
 * payload_of() evaluates an expression and returns its bytes; read() decodes bytes and keeps the
 * value as the global loaded for Lua checks to inspect.
 */
#include "application/save/script_value_payload.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/counting_allocator.h"
#include "test_vectors.h"

namespace torven {
namespace {

class ScriptValuePayloadTest : public ::testing::Test {
protected:
    std::vector<u8> payload_of(const char* chunk) {
        L.push_result(std::string("return ") + chunk);
        SharedBlob blob;
        u32 size = 0;
        EXPECT_TRUE(write_script_value_payload(L, -1, allocator, vectors, blob, size));
        lua_pop(L, 1);
        std::vector<u8> bytes(blob.data(), blob.data() + size);
        return bytes;
    }
    bool read(const std::vector<u8>& bytes) {
        const int top = lua_gettop(L);
        const bool ok = read_script_value_payload(L, bytes.data(), static_cast<u32>(bytes.size()), vectors);
        // A successful read leaves exactly one value on the stack, a failed one leaves the stack
        // as it was.
        EXPECT_EQ(lua_gettop(L), top + (ok ? 1 : 0));
        if (ok)
            L.set_global("loaded");
        return ok;
    }

    test::CountingAllocator allocator;
    test::PoolVectors vectors;
    // Declared last, so the state closes first, while the pool its light userdata may point into
    // still exists.
    test::LuaState L;
};

TEST_F(ScriptValuePayloadTest, HeaderThenStream) {
    const std::vector<u8> bytes = payload_of("{}");
    // Four header words, starting with the stream's length of 8 bytes, then the two words of that
    // stream: 16 + 8 = 24 bytes.
    const std::vector<u32> words = {8, 0, 0, 0, 0, 1};
    ASSERT_EQ(bytes.size(), words.size() * 4);
    EXPECT_EQ(std::memcmp(bytes.data(), words.data(), bytes.size()), 0);
    ASSERT_TRUE(read(bytes));
    EXPECT_TRUE(L.check("return type(loaded) == 'table' and next(loaded) == nil"));
    EXPECT_EQ(allocator.live_blocks(), 0u);
}

TEST_F(ScriptValuePayloadTest, RoundTripsATable) {
    ASSERT_TRUE(read(payload_of("{score = 120, name = 'abc', flags = {true, false}}")));
    // A lost entry would read as nil, which does not equal false in Lua.
    EXPECT_TRUE(L.check("return loaded.score == 120 and loaded.name == 'abc' and loaded.flags[2] == false"));
}

TEST_F(ScriptValuePayloadTest, PayloadsWithoutAValuePushNothing) {
    const std::vector<u8> good = payload_of("{1}");
    auto with_word = [&](size_t at, u32 value) {
        std::vector<u8> b = good;
        std::memcpy(b.data() + at, &value, 4);
        return b;
    };
    EXPECT_FALSE(read(payload_of("print")));  // a value without an encoding: an empty stream
    // One byte short of the 16-byte header.
    EXPECT_FALSE(read(std::vector<u8>(good.begin(), good.begin() + 15)));
    EXPECT_FALSE(read(with_word(4, 1)));                       // the marker word says: no value
    EXPECT_FALSE(read(with_word(0, 0xFFFFFFFFu)));             // stream longer than the payload
    EXPECT_FALSE(read(with_word(0, 8)));                       // stream cut inside the table
    EXPECT_FALSE(read_script_value_payload(L, nullptr, 0, vectors));
}

}  // namespace
}  // namespace torven
