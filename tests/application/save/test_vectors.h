#pragma once
// Test doubles for the script value stream: a Lua state that closes itself,
// and Vector3 values as light userdata into a pool the test owns, recognised
// only by address (never by reading through a stray pointer).

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <lua.hpp>

#include "application/save/lua_value_stream.h"

namespace torven::test {

class LuaState {
public:
    LuaState() : state_(luaL_newstate()) { luaL_openlibs(state_); }
    ~LuaState() { lua_close(state_); }
    LuaState(const LuaState&) = delete;
    LuaState& operator=(const LuaState&) = delete;

    operator lua_State*() const { return state_; }

    // Runs a chunk that returns one value and leaves it on the stack.
    void push_result(const std::string& chunk) {
        ASSERT_EQ(luaL_loadstring(state_, chunk.c_str()), 0) << lua_tostring(state_, -1);
        ASSERT_EQ(lua_pcall(state_, 0, 1, 0), 0) << lua_tostring(state_, -1);
    }
    // Pops the top value into the global name.
    void set_global(const char* name) { lua_setglobal(state_, name); }
    // Runs a chunk that returns a boolean.
    bool check(const std::string& chunk) {
        const int top = lua_gettop(state_);
        if (luaL_loadstring(state_, chunk.c_str()) != 0 || lua_pcall(state_, 0, 1, 0) != 0) {
            ADD_FAILURE() << lua_tostring(state_, -1);
            lua_settop(state_, top);
            return false;
        }
        const bool result = lua_toboolean(state_, -1) != 0;
        lua_settop(state_, top);
        return result;
    }

private:
    lua_State* state_;
};

class PoolVectors final : public LuaVector3Binding {
public:
    struct Entry {
        u32 tag;
        f32 x, y, z;
    };
    static constexpr u32 tag = 0x02B4DAB5u;

    PoolVectors() { pool_.reserve(256); }

    bool to_vector3(lua_State* state, int index, f32 xyz[3]) const override {
        if (lua_type(state, index) != LUA_TLIGHTUSERDATA)
            return false;
        const auto* p = static_cast<const u8*>(lua_touserdata(state, index));
        const auto* first = reinterpret_cast<const u8*>(pool_.data());
        if (p < first || p >= first + pool_.size() * sizeof(Entry) || (p - first) % sizeof(Entry) != 0)
            return false;
        const Entry* entry = reinterpret_cast<const Entry*>(p);
        xyz[0] = entry->x;
        xyz[1] = entry->y;
        xyz[2] = entry->z;
        return true;
    }
    void push_vector3(lua_State* state, const f32 xyz[3]) const override {
        if (pool_.size() == pool_.capacity())
            std::abort();  // entries must never move
        pool_.push_back(Entry{tag, xyz[0], xyz[1], xyz[2]});
        lua_pushlightuserdata(state, &pool_.back());
    }

    // Pushes a new Vector3 value.
    void push(lua_State* state, f32 x, f32 y, f32 z) const {
        const f32 xyz[3] = {x, y, z};
        push_vector3(state, xyz);
    }
    size_t count() const { return pool_.size(); }

private:
    // Reserved once, so entries never move while the test runs.
    mutable std::vector<Entry> pool_;
};

}  // namespace torven::test
