#include "application/save/lua_value_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/io/memory_output_buffer.h"
#include "foundation/io/stream_writer.h"
#include "support/counting_allocator.h"
#include "test_vectors.h"

namespace torven {
namespace {

using test::LuaState;
using test::PoolVectors;

// A word of an expected stream: a u32, or a float32 given as a float.
struct Word {
    Word(u32 v) : bits(v) {}  // NOLINT
    Word(int v) : bits(static_cast<u32>(v)) {}  // NOLINT
    Word(float f) { std::memcpy(&bits, &f, 4); }  // NOLINT
    u32 bits;
};

std::vector<u8> bytes_of(std::initializer_list<Word> words) {
    std::vector<u8> out(words.size() * 4);
    size_t i = 0;
    for (Word w : words) {
        std::memcpy(out.data() + i, &w.bits, 4);
        i += 4;
    }
    return out;
}

std::vector<u8> operator+(std::vector<u8> a, const std::vector<u8>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<u8> text(const std::string& s) { return std::vector<u8>(s.begin(), s.end()); }

class LuaValueStreamTest : public ::testing::Test {
protected:
    // Writes the value on top of the stack; the stack must be left as it was.
    std::vector<u8> write_top(bool expect_ok = true) {
        test::CountingAllocator allocator;
        MemoryOutputBuffer memory(allocator);
        const int top = lua_gettop(L);
        {
            StreamWriter writer(SharedBuffer::view(memory));
            EXPECT_EQ(LuaValueStream::write(L, writer, vectors), expect_ok);
        }
        EXPECT_EQ(lua_gettop(L), top);
        std::vector<u8> out(memory.size());
        memory.copy_to(out.data());
        return out;
    }

    std::vector<u8> write_chunk(const std::string& chunk) {
        L.push_result("return " + chunk);
        std::vector<u8> out = write_top();
        lua_pop(L, 1);
        return out;
    }

    // Reads one value; true leaves it in the global "loaded". The stack is
    // unchanged on failure.
    bool read(const std::vector<u8>& stream, u32* consumed = nullptr) {
        LuaValueStreamCursor cursor;
        cursor.begin = stream.data();
        cursor.size = static_cast<u32>(stream.size());
        cursor.state = L;
        const int top = lua_gettop(L);
        const bool ok = LuaValueStream::read(cursor, vectors);
        EXPECT_EQ(lua_gettop(L), top + (ok ? 1 : 0));
        if (consumed)
            *consumed = cursor.position;
        if (ok)
            L.set_global("loaded");
        return ok;
    }

    // Writes the chunk's value and reads it back into "loaded".
    void round_trip(const std::string& chunk) {
        L.push_result("return " + chunk);
        L.set_global("saved");
        lua_getglobal(L, "saved");
        std::vector<u8> stream = write_top();
        lua_pop(L, 1);
        ASSERT_TRUE(read(stream));
    }

    PoolVectors vectors;
    LuaState L;
};

TEST_F(LuaValueStreamTest, StreamsHaveTheDocumentedBytes) {
    struct Case {
        const char* chunk;
        std::vector<u8> expected;
    };
    const Case cases[] = {
        {"{}", bytes_of({0, 1})},
        {"{1, 2}", bytes_of({0, 2, 1.0f, 2, 1.0f, 2, 2.0f, 2, 2.0f, 1})},
        {"true", bytes_of({4, 1})},
        {"false", bytes_of({4, 0})},
        {"-0.5", bytes_of({2, -0.5f})},
        {"''", bytes_of({3, 0})},
        // A string that ends a table is followed directly by the end word.
        {"{k = 'hello'}", bytes_of({0, 3, 5}) + text("hello") + std::vector<u8>{0, 0, 0} + bytes_of({3, 1}) +
                              text("k") + bytes_of({1})},
        {"{['hello'] = 7}", bytes_of({0, 2, 7.0f, 3, 5}) + text("hello") + bytes_of({1})},
        // Values without an encoding leave only the padding.
        {"nil", {}},
        {"print", {}},
        {"{print, f = print, [print] = 1}", bytes_of({0, 1})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(write_chunk(c.chunk), c.expected) << c.chunk;
}

TEST_F(LuaValueStreamTest, NumbersKeepSinglePrecisionOnly) {
    // Deliberate: the stream stores float32, so integers past 2^24 round.
    round_trip("{16777217, 123456789, 0.1, 1e300, -1e300}");
    EXPECT_TRUE(L.check("return loaded[1] == 16777216 and loaded[2] == 123456792"));
    EXPECT_TRUE(L.check("return loaded[3] ~= 0.1 and math.abs(loaded[3] - 0.1) < 1e-8"));
    EXPECT_TRUE(L.check("return loaded[4] == math.huge and loaded[5] == -math.huge"));
}

TEST_F(LuaValueStreamTest, NumberKeysBecomeIntegers) {
    // Deliberate: 1.5 reads back as the key 1, where it meets the entry of 1;
    // which of the two survives depends on the traversal order.
    round_trip("{[1.5] = 'a', [1] = 'b', [-2.75] = 'c'}");
    EXPECT_TRUE(L.check("return loaded[1.5] == nil and (loaded[1] == 'a' or loaded[1] == 'b') and loaded[-2] == 'c'"));
}

TEST_F(LuaValueStreamTest, NestedTablesRoundTrip) {
    round_trip(R"({
        name = 'hero', level = 12, alive = true, dead = false,
        inventory = {'sword', 'shield', {count = 3, kind = 'potion'}},
        ['with\0nul'] = 'kept', [''] = 'empty key', deep = {a = {b = {c = {d = 'bottom'}}}},
    })");
    EXPECT_TRUE(L.check(R"(
        return loaded.name == 'hero' and loaded.level == 12 and loaded.alive == true and loaded.dead == false
           and loaded.inventory[1] == 'sword' and loaded.inventory[2] == 'shield'
           and loaded.inventory[3].count == 3 and loaded.inventory[3].kind == 'potion'
           and loaded['with\0nul'] == 'kept' and loaded[''] == 'empty key'
           and loaded.deep.a.b.c.d == 'bottom')"));
}

TEST_F(LuaValueStreamTest, KeysOfOtherTypesAreSetRaw) {
    round_trip("{[true] = 'yes', [false] = 'no', [{1}] = 'table key'}");
    EXPECT_TRUE(L.check(R"(
        local table_keys = 0
        for k, v in pairs(loaded) do
            if type(k) == 'table' and k[1] == 1 and v == 'table key' then table_keys = table_keys + 1 end
        end
        return loaded[true] == 'yes' and loaded[false] == 'no' and table_keys == 1)"));
}

TEST_F(LuaValueStreamTest, CyclesAreLeftOutAndSharedTablesCopied) {
    round_trip(R"((function()
        local shared = {x = 1}
        local t = {a = shared, b = shared, child = {}}
        t.self = t
        t.child.parent = t
        t[t] = 'key cycle'
        return t
    end)())");
    EXPECT_TRUE(L.check(R"(
        local n = 0
        for _ in pairs(loaded) do n = n + 1 end
        return n == 3 and loaded.self == nil and loaded.child.parent == nil
           and loaded.a.x == 1 and loaded.b.x == 1 and loaded.a ~= loaded.b)"));
}

TEST_F(LuaValueStreamTest, Vector3ValuesRoundTripAsNewValues) {
    lua_createtable(L, 0, 0);
    vectors.push(L, 1.5f, -2.0f, 3.25f);
    lua_setfield(L, -2, "position");
    vectors.push(L, 4.0f, 5.0f, 6.0f);
    lua_pushstring(L, "vector key");
    lua_rawset(L, -3);
    // A unit reference (an odd light userdata) is no Vector3 and is left out.
    lua_pushlightuserdata(L, reinterpret_cast<void*>(static_cast<uintptr_t>(0x10003)));
    lua_setfield(L, -2, "unit");
    std::vector<u8> stream = write_top();
    lua_pop(L, 1);
    const size_t before = vectors.count();
    ASSERT_TRUE(read(stream));
    EXPECT_EQ(vectors.count(), before + 2);

    lua_getglobal(L, "loaded");
    lua_getfield(L, -1, "position");
    f32 xyz[3];
    ASSERT_TRUE(vectors.to_vector3(L, -1, xyz));
    EXPECT_EQ(xyz[0], 1.5f);
    EXPECT_EQ(xyz[1], -2.0f);
    EXPECT_EQ(xyz[2], 3.25f);
    lua_pop(L, 1);
    lua_getfield(L, -1, "unit");
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_pop(L, 1);
    int vector_keys = 0;
    lua_pushnil(L);
    while (lua_next(L, -2)) {
        if (vectors.to_vector3(L, -2, xyz) && xyz[0] == 4.0f && xyz[1] == 5.0f && xyz[2] == 6.0f &&
            lua_isstring(L, -1) && std::string(lua_tostring(L, -1)) == "vector key")
            ++vector_keys;
        lua_pop(L, 1);
    }
    EXPECT_EQ(vector_keys, 1);
    lua_pop(L, 1);
}

// A table nested n deep: {{{...}}}.
std::string nested(int n) {
    std::string chunk;
    for (int i = 0; i < n; ++i)
        chunk += "{";
    for (int i = 0; i < n; ++i)
        chunk += "}";
    return chunk;
}

TEST_F(LuaValueStreamTest, NestingIsBoundedOnBothSides) {
    round_trip(nested(LuaValueStream::max_depth));

    L.push_result("return " + nested(LuaValueStream::max_depth + 1));
    write_top(false);
    lua_pop(L, 1);

    // A stream that nests past the limit is refused by the reader.
    std::vector<u8> deep;
    for (u32 i = 0; i <= LuaValueStream::max_depth; ++i)
        deep = deep + bytes_of({0, 0});  // table, whose entry value is a table...
    EXPECT_FALSE(read(deep));
    // Far past the limit, and cut short: still refused, no crash.
    std::vector<u8> deeper(4 * 100000, 0);
    EXPECT_FALSE(read(deeper));
}

TEST_F(LuaValueStreamTest, EveryTruncationIsRefusedCleanly) {
    L.push_result("return {a = 'text!', b = {1, true, false}, [3] = 'x'}");
    lua_pushstring(L, "v");
    vectors.push(L, 1, 2, 3);
    lua_rawset(L, -3);
    std::vector<u8> stream = write_top();
    lua_pop(L, 1);
    u32 consumed = 0;
    ASSERT_TRUE(read(stream, &consumed));
    EXPECT_EQ(consumed, stream.size());
    for (size_t length = 0; length < stream.size(); ++length) {
        std::vector<u8> cut(stream.begin(), stream.begin() + length);
        EXPECT_FALSE(read(cut)) << "length " << length;
    }
}

TEST_F(LuaValueStreamTest, MalformedStreamsAreRefused) {
    struct Case {
        const char* what;
        std::vector<u8> stream;
    };
    const Case cases[] = {
        {"empty stream", {}},
        {"unknown tag", bytes_of({6})},
        {"end word at top level", bytes_of({1})},
        {"unknown tag inside a table", bytes_of({0, 9, 1})},
        {"string longer than the stream", bytes_of({3, 100}) + text("abc")},
        {"string length that wraps", bytes_of({3, 0xFFFFFFFFu})},
        {"table without its end", bytes_of({0, 2, 1.0f, 2, 1.0f})},
        {"entry without its key", bytes_of({0, 4, 1, 1})},
        {"short number", std::vector<u8>{2, 0, 0, 0, 0, 0}},
        {"short vector", bytes_of({5, 1.0f, 2.0f})},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(read(c.stream)) << c.what;
}

TEST_F(LuaValueStreamTest, ReaderStepsOverPaddingAndStopsAtTheValue) {
    // A top-level string of 5 bytes, then garbage that the reader must not touch.
    std::vector<u8> stream = bytes_of({3, 5}) + text("hello") + std::vector<u8>{0, 0, 0} + bytes_of({77});
    u32 consumed = 0;
    ASSERT_TRUE(read(stream, &consumed));
    EXPECT_EQ(consumed, 13u);
    EXPECT_TRUE(L.check("return loaded == 'hello'"));
}

// What a save leaves out is named in byte order, whatever order the tables
// were walked in (a Lua table's order changes from run to run), and a long
// list keeps its first names and ends in ", ...".
TEST(LuaValueOmissionsTest, NamesComeInByteOrderWhateverTheWalk) {
    const std::vector<std::string> entries = {"pose (a Matrix4x4)", "player.rotation (a Quaternion)",
                                              "[2] (a Quaternion)", "a.b (a Quaternion)"};
    std::vector<std::string> walk = entries;
    std::sort(walk.begin(), walk.end());
    std::string first;
    do {
        LuaValueOmissions omissions;
        for (const std::string& entry : walk)
            omissions.add(entry.c_str());
        EXPECT_EQ(omissions.count, 4u);
        EXPECT_FALSE(omissions.cut);
        if (first.empty())
            first = omissions.text;
        EXPECT_EQ(omissions.text, first);
    } while (std::next_permutation(walk.begin(), walk.end()));
    EXPECT_EQ(first, "[2] (a Quaternion), a.b (a Quaternion), player.rotation (a Quaternion), pose (a Matrix4x4)");

    for (const bool reversed : {false, true}) {
        LuaValueOmissions many;
        for (int i = 0; i < 40; ++i) {
            char entry[64];
            std::snprintf(entry, sizeof entry, "q%02d (a Quaternion)", reversed ? 39 - i : i);
            many.add(entry);
        }
        EXPECT_EQ(many.count, 40u);
        EXPECT_TRUE(many.cut);
        const std::string text = many.text;
        EXPECT_EQ(text.rfind("q00 (a Quaternion), q01 (a Quaternion), ", 0), 0u) << text;
        EXPECT_EQ(text.substr(text.size() - 5), ", ...") << text;
        EXPECT_LT(text.size(), sizeof many.text);
    }

    // Entries longer than the text holds are cut, never overrun.
    LuaValueOmissions wide;
    const std::string key(300, 'k');
    for (int i = 0; i < 3; ++i)
        wide.add((key + std::to_string(i)).c_str());
    EXPECT_TRUE(wide.cut);
    EXPECT_LT(std::strlen(wide.text), sizeof wide.text);
}

}  // namespace
}  // namespace torven
