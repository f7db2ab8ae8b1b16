/*
 * Turns values on the Lua stack into engine pointers and floats, and engine pointers into boxes. A
 * reader checks the Lua type first, then the address or metatable, and reads the memory behind the
 * value only once these match. The math readers are layered: the plain ones copy a tagged pool
 * entry, the finite ones test that copy, and the optional ones call the finite ones when an
 * argument is present. A refusal is logged by the layer that finds it, so the outer layers just
 * pass false on and one bad argument gives one line.
 */
#include "script_api/binding_conventions.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "foundation/core/log.h"
#include "script/lua_environment.h"
#include "script/unit_reference.h"

namespace torven {

namespace {

// The entry address when the light userdata at index lies in pool.
template <class Pool>
const u8* entry_in(lua_State* state, int index, const Pool& pool) {
    if (lua_type(state, index) != LUA_TLIGHTUSERDATA)
        return nullptr;
    const void* p = lua_touserdata(state, index);
    // Units are light userdata too, so they are ruled out before the address is looked up in the
    // pool.
    if (!p || UnitReference::is_reference(p) || !pool.contains(p))
        return nullptr;
    return static_cast<const u8*>(p);
}

// An entry is a u32 tag followed by its floats. The tag must match Temporary before anything is
// copied, so out is untouched on false. The caller picks a count that fits the entry's kind.
template <class Temporary, class Pool>
bool read_floats(lua_State* state, int index, const Pool& pool, u32 count, f32* out) {
    const u8* entry = entry_in(state, index, pool);
    if (!entry)
        return false;
    u32 tag;
    std::memcpy(&tag, entry, sizeof tag);
    if (tag != Temporary::type_tag)
        return false;
    std::memcpy(out, entry + sizeof(u32), count * sizeof(f32));
    return true;
}

bool all_finite(const f32* values, u32 count) {
    for (u32 i = 0; i < count; ++i)
        if (!std::isfinite(values[i]))
            return false;
    return true;
}

// The result is false in every case, so callers can write "test || refuse_not_finite(...)" as
// their return value.
bool refuse_not_finite(const char* function, int index) {
    log_message("Script", "%s: argument %d is not a finite number", function, index);
    return false;
}

}  // namespace

void log_bad_argument(const char* function, int index, const char* expected) {
    log_message("Script", "%s: argument %d is not a %s", function, index, expected);
}

// Leaves one new value on the stack, since setting the metatable pops the table. The block stores
// the pointer, not a copy of the object.
void push_box(lua_State* state, const char* module, void* object) {
    void* block = lua_newuserdata(state, sizeof(void*));
    std::memcpy(block, &object, sizeof object);
    lua_getfield(state, LUA_REGISTRYINDEX, module);
    lua_setmetatable(state, -2);
}

void* box_pointer(lua_State* state, int index, const char* module, const char* function) {
    // The size test keeps the later copy from reading past a smaller foreign block.
    // lua_getmetatable comes last because it pushes a value on success; a test failing after it
    // would leave that value on the stack.
    if (lua_type(state, index) == LUA_TUSERDATA && lua_objlen(state, index) >= sizeof(void*) &&
        lua_getmetatable(state, index)) {
        lua_getfield(state, LUA_REGISTRYINDEX, module);
        // Raw comparison asks whether it is the very same table and runs no __eq metamethod. Both
        // tables are popped before index is used again.
        const bool same = lua_rawequal(state, -1, -2) != 0;
        lua_pop(state, 2);
        if (same) {
            void* object;
            std::memcpy(&object, lua_touserdata(state, index), sizeof object);
            // A box holding null is refused like a foreign value, so a non-null result is the sole
            // sign of success.
            if (object)
                return object;
        }
    }
    log_bad_argument(function, index, module);
    return nullptr;
}

void* handle_pointer(lua_State* state, int index, const char* function) {
    if (lua_type(state, index) == LUA_TLIGHTUSERDATA) {
        void* p = lua_touserdata(state, index);
        // A math temporary is also a plain non-null address, and its tag tells it apart. This
        // relies on pool entries carrying a tag other than 0.
        if (p && !UnitReference::is_reference(p) && temporary_tag(state, index) == 0)
            return p;
    }
    log_bad_argument(function, index, "handle");
    return nullptr;
}

Unit* read_unit(lua_State* state, int index, const char* function) {
    if (lua_type(state, index) == LUA_TLIGHTUSERDATA) {
        const void* value = lua_touserdata(state, index);
        if (UnitReference::is_reference(value)) {
            if (Unit* unit = UnitReference::resolve(value))
                return unit;
            // A stale reference gets its own message and returns here, so the "not a unit" line
            // below is not logged as well.
            log_message("Script", "%s: argument %d is a unit that no longer exists", function, index);
            return nullptr;
        }
    }
    log_bad_argument(function, index, "unit");
    return nullptr;
}

bool read_vector3_argument(lua_State* state, int index, const char* function, f32 out[3]) {
    if (read_floats<Vector3Temporary>(state, index, environment_of(state)->vector3_pool(), 3, out))
        return true;
    log_bad_argument(function, index, "Vector3");
    return false;
}

bool read_quaternion_argument(lua_State* state, int index, const char* function, f32 out[4]) {
    if (read_floats<QuaternionTemporary>(state, index, environment_of(state)->quaternion_pool(), 4, out))
        return true;
    log_bad_argument(function, index, "Quaternion");
    return false;
}

bool read_matrix4x4_argument(lua_State* state, int index, const char* function, f32 out[16]) {
    if (read_floats<Matrix4x4Temporary>(state, index, environment_of(state)->matrix4x4_pool(), 16, out))
        return true;
    log_bad_argument(function, index, "Matrix4x4");
    return false;
}

bool read_finite_argument(lua_State* state, int index, const char* function, f32& out) {
    const lua_Number value = lua_tonumber(state, index);
    // The negated test also catches NaN, for which any comparison is false. It runs before the
    // cast because converting a number such as 1e39 to f32 would be undefined.
    if (!(std::fabs(value) <= FLT_MAX))
        return refuse_not_finite(function, index);
    out = static_cast<f32>(value);
    return true;
}

bool finite_values(const char* function, int index, const f32* values, u32 count) {
    return all_finite(values, count) || refuse_not_finite(function, index);
}

// The floats are copied before they are tested, so out may already hold the refused values when
// this returns false.
bool read_finite_vector3_argument(lua_State* state, int index, const char* function, f32 out[3]) {
    return read_vector3_argument(state, index, function, out) && finite_values(function, index, out, 3);
}

bool read_finite_quaternion_argument(lua_State* state, int index, const char* function, f32 out[4]) {
    if (!read_quaternion_argument(state, index, function, out))
        return false;
    const f32 length_squared = out[0] * out[0] + out[1] * out[1] + out[2] * out[2] + out[3] * out[3];
    // One test covers all four components: squares cannot cancel out, and NaN or infinity carries
    // into the sum. It also refuses finite components that are too large, such as 1e20, whose
    // square exceeds the f32 range.
    return std::isfinite(length_squared) || refuse_not_finite(function, index);
}

bool read_finite_matrix4x4_argument(lua_State* state, int index, const char* function, f32 out[16]) {
    return read_matrix4x4_argument(state, index, function, out) && finite_values(function, index, out, 16);
}

const char* name_text(lua_State* state, int index) {
    return lua_isstring(state, index) ? lua_tostring(state, index) : "(not a name)";
}

const char* read_name_argument(lua_State* state, int index, const char* function) {
    const int type = lua_type(state, index);
    // lua_tostring turns a number into a string in its stack slot. The returned text belongs to
    // Lua, so it must not be used after the value is gone from the state.
    if (type == LUA_TSTRING || (type == LUA_TNUMBER && std::isfinite(lua_tonumber(state, index))))
        return lua_tostring(state, index);
    log_bad_argument(function, index, "text");
    return nullptr;
}

// lua_isnil is false for a position past the top of the stack, so the count test is what makes a
// missing argument count as left out.
bool argument_given(lua_State* state, int index) { return lua_gettop(state) >= index && !lua_isnil(state, index); }

// The caller sets out to its default beforehand, as a left-out argument also returns true.
bool read_optional_finite_argument(lua_State* state, int index, const char* function, f32& out) {
    return !argument_given(state, index) || read_finite_argument(state, index, function, out);
}

bool read_optional_finite_vector3_argument(lua_State* state, int index, const char* function, f32 out[3]) {
    return !argument_given(state, index) || read_finite_vector3_argument(state, index, function, out);
}

bool read_optional_finite_quaternion_argument(lua_State* state, int index, const char* function, f32 out[4]) {
    return !argument_given(state, index) || read_finite_quaternion_argument(state, index, function, out);
}

// Tries the three pools in turn and logs nothing, so callers can use it as a plain query.
u32 temporary_tag(lua_State* state, int index) {
    if (lua_type(state, index) != LUA_TLIGHTUSERDATA)
        return 0;
    LuaEnvironment& environment = *environment_of(state);
    const u8* entry = entry_in(state, index, environment.vector3_pool());
    if (!entry)
        entry = entry_in(state, index, environment.quaternion_pool());
    if (!entry)
        entry = entry_in(state, index, environment.matrix4x4_pool());
    if (!entry)
        return 0;
    u32 tag;
    std::memcpy(&tag, entry, sizeof tag);
    return tag;
}

// Scaling by 2 / length² gives a proper rotation without normalising q first. For (0, 0, 1, 1) the
// squared length is 2 and s is 1, so row 0 is (0, 1, 0) and row 1 is (-1, 0, 0): a quarter turn
// about z.
void rotation_rows(const f32 q[4], f32 rows[3][3]) {
    const f32 x = q[0], y = q[1], z = q[2], w = q[3];
    const f32 length_squared = x * x + y * y + z * z + w * w;
    // With a zero quaternion every product below is 0, so any finite s gives the identity; 1
    // merely avoids the division by zero.
    const f32 s = length_squared == 0.0f ? 1.0f : 2.0f / length_squared;
    rows[0][0] = 1 - s * (y * y + z * z);
    rows[0][1] = s * (x * y + w * z);
    rows[0][2] = s * (x * z - w * y);
    rows[1][0] = s * (x * y - w * z);
    rows[1][1] = 1 - s * (x * x + z * z);
    rows[1][2] = s * (y * z + w * x);
    rows[2][0] = s * (x * z + w * y);
    rows[2][1] = s * (y * z - w * x);
    rows[2][2] = 1 - s * (x * x + y * y);
}

}  // namespace torven
