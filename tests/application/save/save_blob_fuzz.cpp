// Feeds outside bytes to the save file reader: the save blob codec, then the
// script value payload and stream behind it.
//
// Input: byte 0 chooses the path. Even: the rest is a save blob whose CRC is
// recomputed (so inputs reach the inflater and the value reader) and whose
// payload, when it decodes, is read as a script value payload. Odd: the rest
// is read directly as a value stream. Each read pushes one value or nothing.

#include <cstdint>
#include <cstring>
#include <vector>

#include <zlib.h>

#include "application/save/lua_value_stream.h"
#include "application/save/save_blob.h"
#include "application/save/script_value_payload.h"
#include "support/counting_allocator.h"

namespace {

// Vector3 values as light userdata into a pool that never moves.
class FuzzVectors final : public torven::LuaVector3Binding {
public:
    bool to_vector3(lua_State* state, int index, float xyz[3]) const override {
        const void* p = lua_touserdata(state, index);
        if (lua_type(state, index) != LUA_TLIGHTUSERDATA || p < pool_ || p >= pool_ + count_)
            return false;
        std::memcpy(xyz, static_cast<const float*>(p), sizeof(float) * 3);
        return true;
    }
    void push_vector3(lua_State* state, const float xyz[3]) const override {
        float* entry = pool_[count_ % capacity];
        std::memcpy(entry, xyz, sizeof(float) * 3);
        count_ = count_ < capacity ? count_ + 1 : capacity;
        lua_pushlightuserdata(state, entry);
    }

private:
    static constexpr unsigned capacity = 4096;
    mutable float pool_[capacity][3] = {};
    mutable unsigned count_ = 0;
};

lua_State* shared_state() {
    static lua_State* state = luaL_newstate();
    return state;
}

void check_one_value_or_none(lua_State* state, bool read) {
    if (lua_gettop(state) != (read ? 1 : 0))
        __builtin_trap();
    lua_settop(state, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20))
        return 0;
    static FuzzVectors vectors;
    lua_State* state = shared_state();
    torven::test::CountingAllocator allocator;
    const bool as_blob = (data[0] & 1) == 0;
    std::vector<uint8_t> bytes(data + 1, data + size);
    if (as_blob) {
        if (bytes.size() >= 12) {
            const uLong crc = crc32(crc32(0, Z_NULL, 0), bytes.data() + 4, static_cast<uInt>(bytes.size() - 4));
            const uint32_t word = static_cast<uint32_t>(crc);
            std::memcpy(bytes.data(), &word, 4);
        }
        torven::SharedBlob blob = torven::SharedBlob::allocate(allocator, static_cast<uint32_t>(bytes.size()));
        if (!bytes.empty())
            std::memcpy(blob.data(), bytes.data(), bytes.size());
        uint32_t blob_size = static_cast<uint32_t>(bytes.size());
        if (torven::decode_save_blob(allocator, blob, blob_size)) {
            const bool read = torven::read_script_value_payload(state, blob.data(), blob_size, vectors);
            check_one_value_or_none(state, read);
        }
    } else {
        torven::LuaValueStreamCursor cursor;
        cursor.begin = bytes.data();
        cursor.size = static_cast<uint32_t>(bytes.size());
        cursor.state = state;
        const bool read = torven::LuaValueStream::read(cursor, vectors);
        if (cursor.position > cursor.size)
            __builtin_trap();
        check_one_value_or_none(state, read);
    }
    lua_gc(state, LUA_GCCOLLECT, 0);
    return 0;
}
