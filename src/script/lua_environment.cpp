#include "script/lua_environment.h"

#include <cstring>

#include "application/resources/lua_resource.h"
#include "foundation/core/array.h"
#include "foundation/core/fatal_error.h"
#include "foundation/core/log.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/temp_allocator.h"
#include "script/script_call.h"
#include "script/script_globals.h"

namespace torven {

namespace {

// Every block Lua gets is aligned for any value it stores (LuaJIT on x86-64
// needs at least 8).
constexpr u32 lua_block_alignment = 16;

// The registry key under which a state keeps its environment.
constexpr int environment_registry_key = 1;

// Pushes the raw field key of the table at index; a nil field is first made
// an empty table and stored there.
void push_table_field(lua_State* L, int index, const char* key) {
    if (index < 0 && index > LUA_REGISTRYINDEX)
        index = lua_gettop(L) + index + 1;
    lua_pushstring(L, key);
    lua_rawget(L, index);
    if (!lua_isnil(L, -1))
        return;
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushstring(L, key);
    lua_pushvalue(L, -2);
    lua_rawset(L, index);
}

// package.loaded, made when missing; pushed. False when `package` or its
// `loaded` is something other than a table (a script replaced it): then
// nothing is pushed.
bool push_loaded_table(lua_State* L) {
    push_table_field(L, LUA_GLOBALSINDEX, "package");
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return false;
    }
    push_table_field(L, -1, "loaded");
    lua_remove(L, -2);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return false;
    }
    return true;
}

// A failed result whose one value is message.
ScriptCallResult fail_with(lua_State* L, const char* message) {
    lua_pushstring(L, message);
    return ScriptCallResult{LuaStack(L, lua_gettop(L) - 1), true};
}

}  // namespace

const char* ScriptCallResult::error_text() const {
    const char* text = lua_tolstring(window.state, window.base + 1, nullptr);
    return text ? text : "";
}

LuaEnvironment::LuaEnvironment(const ScriptSource& source)
    : allocator_("lua", default_allocator()),
      source_(source),
      vector3_pool_(allocator_),
      matrix4x4_pool_(allocator_),
      quaternion_pool_(allocator_) {
    state_ = lua_newstate(&LuaEnvironment::lua_allocate, this);
    if (!state_) {
        // A build that cannot use an outside allocator: the state's memory is
        // then not counted in "lua".
        log_message("Lua", "The Lua state does not take the engine's allocator; its memory is not counted");
        state_ = luaL_newstate();
    }
    if (!state_)
        fatal_error("Cannot create a Lua state");
    collector_.set_state(state_);
    lua_gc(state_, LUA_GCSETSTEPMUL, 20);
    lua_gc(state_, LUA_GCSETPAUSE, 200);
    lua_atpanic(state_, &LuaEnvironment::lua_panic);

    vector3_pool_.reserve(reserved_temporaries);
    matrix4x4_pool_.reserve(reserved_temporaries);
    quaternion_pool_.reserve(reserved_temporaries);

    lua_pushlightuserdata(state_, this);
    const int key = luaL_ref(state_, LUA_REGISTRYINDEX);
    if (key != environment_registry_key)
        fatal_error("The Lua registry gave reference %d to the environment", key);
    lua_pushcfunction(state_, &lua_traceback_handler);
    const int handler_key = luaL_ref(state_, LUA_REGISTRYINDEX);
    if (handler_key != traceback_handler_registry_key)
        fatal_error("The Lua registry gave reference %d to the traceback handler", handler_key);
    parking_ = lua_newthread(state_);
    luaL_ref(state_, LUA_REGISTRYINDEX);

    install_globals();
}

LuaEnvironment::~LuaEnvironment() {
    lua_close(state_);
    state_ = nullptr;
    quaternion_pool_.free();
    matrix4x4_pool_.free();
    vector3_pool_.free();
}

void* LuaEnvironment::lua_allocate(void* user_data, void* block, size_t old_size, size_t new_size) {
    if (old_size == new_size)
        return block;
    // Sizes are 32-bit in the engine's allocators: a larger request fails as
    // out of memory, and Lua keeps the old block.
    if (new_size > 0xFFFFFFFFu)
        return nullptr;
    auto* environment = static_cast<LuaEnvironment*>(user_data);
    return Allocator::reallocate(environment->allocator_, block, static_cast<u32>(old_size),
                                 static_cast<u32>(new_size), lua_block_alignment);
}

int LuaEnvironment::lua_panic(lua_State* state) {
    // Only an engine fault raises outside a protected call; the library would
    // end the process right after this returns, so end it the engine's way.
    const char* text = lua_tolstring(state, -1, nullptr);
    fatal_error("Lua error outside a protected call: %s", text ? text : "");
}

void LuaEnvironment::install_globals() {
    open_script_libraries(state_);
    lua_settop(state_, 0);

    lua_pushlightuserdata(state_, this);
    lua_pushcclosure(state_, &lua_require, 1);
    lua_setfield(state_, LUA_GLOBALSINDEX, "require");
    lua_pushlightuserdata(state_, this);
    lua_pushcclosure(state_, &lua_dofile, 1);
    lua_setfield(state_, LUA_GLOBALSINDEX, "dofile");
    lua_pushcfunction(state_, &lua_print);
    lua_setfield(state_, LUA_GLOBALSINDEX, "print");
    lua_pushnil(state_);
    lua_setfield(state_, LUA_GLOBALSINDEX, "loadfile");
    lua_pushnil(state_);
    lua_setfield(state_, LUA_GLOBALSINDEX, "load");
}

ScriptCallResult LuaEnvironment::load_script(const char* name) {
    lua_State* L = state_;
    TempAllocator ta;
    const u32 name_length = static_cast<u32>(std::strlen(name));
    Array<char> chunk_name(ta);
    chunk_name.resize(name_length + 6);
    chunk_name[0] = '@';
    std::memcpy(chunk_name.data() + 1, name, name_length);
    std::memcpy(chunk_name.data() + 1 + name_length, ".lua", 5);

    u32 size = 0;
    const void* block = source_.find ? source_.find(source_.context, Id64(String(name)), size) : nullptr;
    if (!block) {
        lua_pushfstring(L, "lua \"%s\" is not loaded", name);
        return ScriptCallResult{LuaStack(L, lua_gettop(L) - 1), true};
    }
    const char* chunk = nullptr;
    u32 count = 0;
    if (!lua_resource_chunk(block, size, chunk, count)) {
        lua_pushfstring(L, "lua \"%s\" refused: its length word runs past its data", name);
        return ScriptCallResult{LuaStack(L, lua_gettop(L) - 1), true};
    }

    if (luaL_loadbufferx(L, chunk, count, chunk_name.data(), "t") != 0)
        return ScriptCallResult{LuaStack(L, lua_gettop(L) - 1), true};
    return protected_call(0, LUA_MULTRET);
}

ScriptCallResult LuaEnvironment::require(const char* name) {
    lua_State* L = state_;
    if (!push_loaded_table(L))
        return fail_with(L, "package.loaded is not a table");
    const int loaded = lua_gettop(L);

    lua_pushstring(L, name);
    lua_rawget(L, loaded);
    if (!lua_isnil(L, -1))
        return ScriptCallResult{LuaStack(L, lua_gettop(L) - 1), false};
    lua_pop(L, 1);

    // Listed before it runs, so a cycle of requires gets true instead of
    // recursing.
    lua_pushstring(L, name);
    lua_pushboolean(L, 1);
    lua_rawset(L, loaded);

    ScriptCallResult result = load_script(name);
    if (result.failed) {
        // Not loaded after all: a later require runs it again and reports
        // its error again instead of returning true.
        lua_pushstring(L, name);
        lua_pushnil(L);
        lua_rawset(L, loaded);
        return result;
    }

    const int first = result.window.base + 1;
    const bool has_value = lua_gettop(L) >= first;
    if (has_value && lua_toboolean(L, first)) {
        lua_pushstring(L, name);
        lua_pushvalue(L, first);
        lua_rawset(L, loaded);
    }

    lua_pushstring(L, "package");
    lua_rawget(L, LUA_GLOBALSINDEX);
    if (lua_istable(L, -1)) {
        push_table_field(L, -1, "load_order");
        if (lua_istable(L, -1)) {
            lua_pushstring(L, name);
            lua_rawseti(L, -2, static_cast<int>(lua_objlen(L, -2)) + 1);
        }
        lua_pop(L, 1);
    }
    lua_pop(L, 1);

    if (has_value)
        lua_pushvalue(L, first);
    else
        lua_pushnil(L);
    return ScriptCallResult{LuaStack(L, lua_gettop(L) - 1), false};
}

void LuaEnvironment::reload() {
    lua_State* L = state_;
    const int top = lua_gettop(L);
    lua_pushstring(L, "package");
    lua_rawget(L, LUA_GLOBALSINDEX);
    if (lua_istable(L, -1)) {
        lua_pushstring(L, "load_order");
        lua_rawget(L, -2);
        if (lua_istable(L, -1)) {
            const int order = lua_gettop(L);
            for (int i = 1;; ++i) {
                lua_rawgeti(L, order, i);
                if (lua_isnil(L, -1))
                    break;
                const char* name = lua_tolstring(L, -1, nullptr);
                if (name)
                    load_script(name);
                lua_settop(L, order);
            }
        }
    }
    lua_settop(L, top);
}

ScriptCallResult LuaEnvironment::load_string(const char* code) {
    lua_State* L = state_;
    const int base = lua_gettop(L);
    const int status = luaL_loadbufferx(L, code, std::strlen(code), code, "t");
    return ScriptCallResult{LuaStack(L, base), status != 0};
}

Vector3Temporary* LuaEnvironment::make_vector3_temporary(const f32* v) {
    Vector3Temporary* entry = vector3_pool_.make();
    entry->x = v[0];
    entry->y = v[1];
    entry->z = v[2];
    return entry;
}

QuaternionTemporary* LuaEnvironment::make_quaternion_temporary(const f32* q) {
    QuaternionTemporary* entry = quaternion_pool_.make();
    entry->x = q[0];
    entry->y = q[1];
    entry->z = q[2];
    entry->w = q[3];
    return entry;
}

Matrix4x4Temporary* LuaEnvironment::make_matrix4x4_temporary(const f32* m) {
    Matrix4x4Temporary* entry = matrix4x4_pool_.make();
    std::memcpy(entry->m, m, sizeof entry->m);
    return entry;
}

}  // namespace torven
