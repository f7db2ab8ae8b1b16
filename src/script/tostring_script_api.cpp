// The global tostring: Lua's rules for plain values, and the engine's own
// texts for its light userdata (temporaries, units, actors, guis).

#include <cstring>

#include "foundation/containers/murmur_hash.h"
#include "foundation/io/string_stream.h"
#include "foundation/memory/temp_allocator.h"
#include "script/id_debug_string.h"
#include "script/lua_environment.h"
#include "script/math_script_values.h"
#include "script/unit_reference.h"
#include "script/utility_script_api.h"

namespace torven {

namespace {

// First words of the engine objects that scripts see as light userdata.
constexpr u32 actor_tag = 0x1CC84619u;
constexpr u32 gui_tag = 0x45324383u;
// An actor's id is its third 32-bit word.
constexpr u32 actor_id_offset = 8;

void write_unit(StringStream& text, const void* reference) {
    const Unit* unit = UnitReference::resolve(reference);
    if (!unit) {
        text << "[Unit (deleted)]";
        return;
    }
    const Id64* name = unit_resource_name(*unit);
    if (name)
        text << "[Unit '" << id_debug_string(*name) << "']";
    else
        text << "[World unit]";
}

// A temporary of the state's own pools, by its tag. False when p is not one
// of their entries (or an entry not made yet): such a pointer is not read
// past its first word.
bool write_temporary(StringStream& text, LuaEnvironment& environment, const void* p) {
    if (environment.vector3_pool().contains(p)) {
        const auto* v = static_cast<const Vector3Temporary*>(p);
        if (v->tag != Vector3Temporary::type_tag)
            return false;
        const f32 values[3] = {v->x, v->y, v->z};
        text << "Vector3(";
        write_floats(text, values, 3);
        text << ")";
        return true;
    }
    if (environment.quaternion_pool().contains(p)) {
        const auto* q = static_cast<const QuaternionTemporary*>(p);
        if (q->tag != QuaternionTemporary::type_tag)
            return false;
        const f32 values[4] = {q->x, q->y, q->z, q->w};
        text << "Quaternion(";
        write_floats(text, values, 4);
        text << ")";
        return true;
    }
    if (environment.matrix4x4_pool().contains(p)) {
        const auto* m = static_cast<const Matrix4x4Temporary*>(p);
        if (m->tag != Matrix4x4Temporary::type_tag)
            return false;
        text << "Matrix4x4(";
        for (u32 r = 0; r < 4; ++r) {
            text << "    ";
            write_floats(text, m->m + 4 * r, 3);
            text << (r < 3 ? ",\n" : "\n");
        }
        text << ")";
        return true;
    }
    return false;
}

void write_light_userdata(lua_State* L, StringStream& text, const void* p) {
    if (!p) {
        text << "[NULL]";
        return;
    }
    if (UnitReference::is_reference(p)) {
        write_unit(text, p);
        return;
    }
    LuaEnvironment* environment = environment_of(L);
    if (environment && write_temporary(text, *environment, p))
        return;
    // Any other light userdata is an engine object that begins with a tag
    // word.
    u32 tag;
    std::memcpy(&tag, p, sizeof tag);
    if (tag == actor_tag) {
        u32 id;
        std::memcpy(&id, static_cast<const u8*>(p) + actor_id_offset, sizeof id);
        text << "[Actor '" << id32_debug_string(id) << "']";
    } else if (tag == gui_tag) {
        text << "[GUI]";
    } else {
        text << "[Unknown C object " << p << "]";
    }
}

// "[" + the text _name of the metatable + "]"; read raw, so no metamethod
// runs and nothing can raise.
void write_full_userdata(lua_State* L, StringStream& text) {
    text << "[";
    if (lua_getmetatable(L, 1)) {
        lua_pushstring(L, "_name");
        lua_rawget(L, -2);
        if (lua_type(L, -1) == LUA_TSTRING)
            text << lua_tostring(L, -1);
        lua_pop(L, 2);
    }
    text << "]";
}

}  // namespace

int script_tostring(lua_State* L) {
    TempAllocator ta;
    StringStream text(ta);
    switch (lua_type(L, 1)) {
    case LUA_TNUMBER:
        text << static_cast<f32>(lua_tonumber(L, 1));
        break;
    case LUA_TSTRING:
        lua_settop(L, 1);
        return 1;
    case LUA_TBOOLEAN:
        text << (lua_toboolean(L, 1) ? "true" : "false");
        break;
    case LUA_TNIL:
    case LUA_TNONE:
        text << "nil";
        break;
    case LUA_TUSERDATA:
        write_full_userdata(L, text);
        break;
    case LUA_TLIGHTUSERDATA:
        write_light_userdata(L, text, lua_touserdata(L, 1));
        break;
    case LUA_TTABLE:
        text << "table";
        break;
    case LUA_TFUNCTION:
        text << "function";
        break;
    default:
        text << "[Unknown]";
        break;
    }
    lua_pushlstring(L, text.chars().data(), text.length());
    return 1;
}

}  // namespace torven
