/*
 * Turns Lua stack slots into engine values and back, reading a script's light userdata only once
 * its address is known to lie in a pool. The readers and tests of temporaries fetch the
 * environment from the registry and compare the address with its pools first. A pool entry is a
 * tag word followed by floats, so the readers return the address just past the tag. Pushing a
 * vector, quaternion or matrix goes the other way: the environment makes an entry and its address
 * becomes the light userdata.
 */
#include "script/lua_stack.h"

#include <cstring>

#include "script/lua_environment.h"
#include "script/unit_reference.h"

namespace torven {

namespace {

// The light userdata at index when it points into one of pools, else null.
template <class... Pools>
const u8* temporary_at(lua_State* L, int index, const Pools&... pools) {
    if (lua_type(L, index) != LUA_TLIGHTUSERDATA)
        return nullptr;
    const void* p = lua_touserdata(L, index);
    if (!p || UnitReference::is_reference(p))
        return nullptr;
    if ((pools.contains(p) || ...))
        return static_cast<const u8*>(p);
    return nullptr;
}

// luaL_error leaves by a non-local exit but is declared to return int, so the unreachable marker
// is needed to keep the noreturn promise that lets callers use entry straight after their null
// check.
[[noreturn]] void raise_not_temporary(lua_State* L, int index, const char* expected) {
    luaL_error(L, "bad argument #%d (%s expected, got %s)", index, expected, luaL_typename(L, index));
    __builtin_unreachable();
}

// The first word of a userdata the engine made: a full userdata of at least
// a word, or a light userdata inside the pool that holds that tag's entries.
template <class Pool>
bool has_tag(lua_State* L, int index, const Pool& pool, u32 tag) {
    const void* p = nullptr;
    if (lua_type(L, index) == LUA_TUSERDATA) {
        if (lua_objlen(L, index) < sizeof(u32))
            return false;
        p = lua_touserdata(L, index);
    } else if (lua_type(L, index) == LUA_TLIGHTUSERDATA) {
        p = temporary_at(L, index, pool);
    }
    if (!p)
        return false;
    u32 word;
    std::memcpy(&word, p, sizeof word);
    return word == tag;
}

}  // namespace

LuaEnvironment* environment_of(lua_State* state) {
    // The push is undone by the pop below, so the top ends where it was and a negative index means
    // the same slot before and after this call.
    lua_rawgeti(state, LUA_REGISTRYINDEX, 1);
    void* environment = lua_touserdata(state, -1);
    lua_pop(state, 1);
    return static_cast<LuaEnvironment*>(environment);
}

Id64 LuaStack::to_id64(int i) const {
    size_t length = 0;
    // A number counts as text too, and lua_tolstring replaces it in its slot by the string, so
    // this must not be used on a key during a lua_next traversal.
    const char* text = lua_tolstring(state, index(i), &length);
    if (!text)
        return Id64();
    return Id64(murmur_hash_64(text, static_cast<u32>(length), 0));
}

const f32* LuaStack::to_vector3(int i) const {
    LuaEnvironment& environment = *environment_of(state);
    const u8* entry = temporary_at(state, index(i), environment.vector3_pool(), environment.quaternion_pool(),
                                   environment.matrix4x4_pool());
    if (!entry)
        raise_not_temporary(state, index(i), "Vector3");
    return reinterpret_cast<const f32*>(entry + sizeof(u32));
}

const f32* LuaStack::to_quaternion(int i) const {
    LuaEnvironment& environment = *environment_of(state);
    const u8* entry = temporary_at(state, index(i), environment.quaternion_pool(), environment.matrix4x4_pool());
    if (!entry)
        raise_not_temporary(state, index(i), "Quaternion");
    return reinterpret_cast<const f32*>(entry + sizeof(u32));
}

const f32* LuaStack::to_matrix4x4(int i) const {
    LuaEnvironment& environment = *environment_of(state);
    const u8* entry = temporary_at(state, index(i), environment.matrix4x4_pool());
    if (!entry)
        raise_not_temporary(state, index(i), "Matrix4x4");
    return reinterpret_cast<const f32*>(entry + sizeof(u32));
}

Unit* LuaStack::to_unit(int i) const {
    if (lua_type(state, index(i)) != LUA_TLIGHTUSERDATA)
        return nullptr;
    const void* value = lua_touserdata(state, index(i));
    // Checked before resolve, so the address of a temporary is never taken for a unit. A wrong
    // type gives null here, not a Lua error.
    if (!UnitReference::is_reference(value))
        return nullptr;
    return UnitReference::resolve(value);
}

// Not the same test as to_vector3: a quaternion or matrix temporary is refused here, while a full
// userdata with the right tag passes although to_vector3 raises an error for it.
bool LuaStack::is_vector3(int i) const {
    return has_tag(state, index(i), environment_of(state)->vector3_pool(), Vector3Temporary::type_tag);
}

bool LuaStack::is_quaternion(int i) const {
    return has_tag(state, index(i), environment_of(state)->quaternion_pool(), QuaternionTemporary::type_tag);
}

bool LuaStack::is_matrix4x4(int i) const {
    return has_tag(state, index(i), environment_of(state)->matrix4x4_pool(), Matrix4x4Temporary::type_tag);
}

void LuaStack::push_unit_reference(u32 unit_handle) const {
    lua_pushlightuserdata(state, UnitReference::from_handle(unit_handle));
}

void LuaStack::push_vector3(const f32* v) const {
    lua_pushlightuserdata(state, environment_of(state)->make_vector3_temporary(v));
}

void LuaStack::push_quaternion(const f32* q) const {
    lua_pushlightuserdata(state, environment_of(state)->make_quaternion_temporary(q));
}

void LuaStack::push_matrix4x4(const f32* m) const {
    lua_pushlightuserdata(state, environment_of(state)->make_matrix4x4_temporary(m));
}

}  // namespace torven
