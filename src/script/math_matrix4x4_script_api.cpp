// The Matrix4x4 module: row-major poses as temporaries (rows 0 to 2 the x,
// y and z axes, row 3 the translation; points transform as p x M).

#include "foundation/io/string_stream.h"
#include "foundation/math/math_helpers.h"
#include "foundation/memory/temp_allocator.h"
#include "script/lua_environment.h"
#include "script/math_operations.h"
#include "script/math_script_api.h"
#include "script/math_script_values.h"

namespace torven {

namespace {

// Rows (e1, e2, e3, 0), (e4, e5, e6, 0), (e7, e8, e9, 0), (e10, e11, e12, 1)
// from the twelve numbers that start at argument first.
int push_from_elements(lua_State* L, int first) {
    // Starts from the identity because set_row writes only three elements per row, which leaves
    // the fourth column at (0, 0, 0, 1). With first = 2, row 1 comes from arguments 5, 6 and 7.
    LuaStack s(L);
    Matrix4x4 m = matrix4x4_identity();
    for (u32 r = 0; r < 4; ++r)
        set_row(m, r, Vector3{s.to_float(first + 3 * r), s.to_float(first + 3 * r + 1), s.to_float(first + 3 * r + 2)});
    return push_result(L, m);
}

// The rotation of q with row 3 = (p, 1).
Matrix4x4 pose_of(const Quaternion& q, const Vector3& p) {
    Matrix4x4 m = rotation_matrix(q);
    set_row(m, 3, p);
    return m;
}

// Lua passes the called value itself as argument 1 of __call, so the twelve numbers start at
// argument 2.
int script_matrix4x4_call(lua_State* L) { return push_from_elements(L, 2); }

int script_matrix4x4_from_elements(lua_State* L) { return push_from_elements(L, 1); }

// Gives the numbers in the order from_elements takes them, without the fourth column. Twelve
// results fit in the 20 free slots Lua guarantees a C function, so no lua_checkstack is needed; a
// larger count would have to be weighed against that limit.
int script_matrix4x4_to_elements(lua_State* L) {
    const Matrix4x4 m = read_matrix4x4(LuaStack(L), 1);
    for (u32 r = 0; r < 4; ++r)
        for (u32 c = 0; c < 3; ++c)
            lua_pushnumber(L, m.m[r][c]);
    return 12;
}

int script_matrix4x4_zero(lua_State* L) { return push_result(L, Matrix4x4{}); }

int script_matrix4x4_identity(lua_State* L) { return push_result(L, matrix4x4_identity()); }

int script_matrix4x4_from_translation(lua_State* L) {
    // The quaternion (0, 0, 0, 1) makes rotation_matrix use s = 2 with every product of x, y and z
    // zero, so rows 0 to 2 are the plain unit axes.
    return push_result(L, pose_of(Quaternion{0.0f, 0.0f, 0.0f, 1.0f}, read_vector3(LuaStack(L), 1)));
}

int script_matrix4x4_from_quaternion(lua_State* L) {
    return push_result(L, rotation_matrix(read_quaternion(LuaStack(L), 1)));
}

int script_matrix4x4_from_quaternion_position(lua_State* L) {
    LuaStack s(L);
    const Quaternion q = read_quaternion(s, 1);
    return push_result(L, pose_of(q, read_vector3(s, 2)));
}

int script_matrix4x4_from_axes(lua_State* L) {
    LuaStack s(L);
    // Arguments 1 to 4 fill rows 0 to 3, so the fourth vector is the translation. The axes are
    // stored as given, neither normalised nor made perpendicular.
    Matrix4x4 m = matrix4x4_identity();
    for (u32 r = 0; r < 4; ++r)
        set_row(m, r, read_vector3(s, static_cast<int>(r) + 1));
    return push_result(L, m);
}

int script_matrix4x4_multiply(lua_State* L) {
    LuaStack s(L);
    // With row vectors the matrix at argument 1 is applied to a point first and the one at
    // argument 2 second.
    return push_result(L, matrix4x4_multiply(read_matrix4x4(s, 1), read_matrix4x4(s, 2)));
}

int script_matrix4x4_inverse(lua_State* L) {
    const Matrix4x4 m = read_matrix4x4(LuaStack(L), 1);
    Matrix4x4 inverse;
    return push_result(L, matrix4x4_inverse(inverse, m));
}

int script_matrix4x4_element(lua_State* L) {
    LuaStack s(L);
    const Matrix4x4 m = read_matrix4x4(s, 1);
    // i selects the row and j the column. Unlike the row accessors, this reaches the fourth column
    // as well.
    const u32 i = read_index(s, 2, 4), j = read_index(s, 3, 4);
    lua_pushnumber(L, m.m[i][j]);
    return 1;
}

int script_matrix4x4_set_element(lua_State* L) {
    LuaStack s(L);
    // m points at the floats of the script's own temporary, so the write below changes that matrix
    // in place and nothing is returned. Every script variable holding the same temporary sees the
    // change.
    f32* m = matrix4x4_entry(s, 1);
    const u32 i = read_index(s, 2, 4), j = read_index(s, 3, 4);
    m[4 * i + j] = s.to_float(4);
    return 0;
}

// Writes v into the first three elements of row r of the temporary at 1.
void set_entry_row(const LuaStack& s, u32 r, const Vector3& v) {
    // Element (r, c) is at 4 * r + c, so r = 3 writes elements 12, 13 and 14 and leaves element
    // 15, the fourth of that row, as it was.
    f32* m = matrix4x4_entry(s, 1);
    m[4 * r] = v.x;
    m[4 * r + 1] = v.y;
    m[4 * r + 2] = v.z;
}

int script_matrix4x4_axis(lua_State* L) {
    LuaStack s(L);
    const Matrix4x4 m = read_matrix4x4(s, 1);
    return push_result(L, row(m, read_index(s, 2, 4)));
}

int script_matrix4x4_set_axis(lua_State* L) {
    LuaStack s(L);
    const u32 r = read_index(s, 2, 4);
    // The index and the vector are both read before set_entry_row writes its first element.
    set_entry_row(s, r, read_vector3(s, 3));
    return 0;
}

// Row is a template parameter so that each row gets its own plain lua_CFunction, which can be
// registered under several names without an upvalue to carry the row number.
template <u32 Row>
int script_matrix4x4_row(lua_State* L) {
    return push_result(L, row(read_matrix4x4(LuaStack(L), 1), Row));
}

template <u32 Row>
int script_matrix4x4_set_row(lua_State* L) {
    LuaStack s(L);
    set_entry_row(s, Row, read_vector3(s, 2));
    return 0;
}

// Rows 0 to 2 become the rotation of q (fourth elements 0); row 3 keeps its
// translation and gets 1 as fourth element.
int script_matrix4x4_set_rotation(lua_State* L) {
    LuaStack s(L);
    f32* m = matrix4x4_entry(s, 1);
    // The rotation is built completely in a local matrix before m is overwritten, so the result
    // does not depend on whether argument 2 shares storage with the matrix being changed.
    const Matrix4x4 rotation = rotation_matrix(read_quaternion(s, 2));
    for (u32 r = 0; r < 3; ++r)
        for (u32 c = 0; c < 4; ++c)
            m[4 * r + c] = rotation.m[r][c];
    m[15] = 1.0f;
    return 0;
}

int script_matrix4x4_rotation(lua_State* L) {
    const Matrix4x4 m = read_matrix4x4(LuaStack(L), 1);
    Quaternion q;
    return push_result(L, quaternion_from_matrix(q, m));
}

int script_matrix4x4_transform(lua_State* L) {
    LuaStack s(L);
    const Matrix4x4 m = read_matrix4x4(s, 1);
    return push_result(L, transform_point(m, read_vector3(s, 2)));
}

int script_matrix4x4_transform_without_translation(lua_State* L) {
    LuaStack s(L);
    const Matrix4x4 m = read_matrix4x4(s, 1);
    // Row 3 is left out, which is what a direction or an offset needs: moving the pose must not
    // change it.
    return push_result(L, transform_vector(m, read_vector3(s, 2)));
}

int script_matrix4x4_copy(lua_State* L) { return push_result(L, read_matrix4x4(LuaStack(L), 1)); }

// The translations blend linearly and the rotations by Quaternion.lerp; any
// scale is lost.
int script_matrix4x4_lerp(lua_State* L) {
    LuaStack s(L);
    const Matrix4x4 a = read_matrix4x4(s, 1), b = read_matrix4x4(s, 2);
    const f32 t = s.to_float(3);
    Quaternion qa, qb;
    quaternion_from_matrix(qa, a);
    quaternion_from_matrix(qb, b);
    // t is not clamped: t = 2 gives the translation 2b - a. Because the pose is rebuilt from a
    // quaternion and a position, its fourth column is (0, 0, 0, 1) whatever the inputs held there.
    return push_result(L, pose_of(quaternion_lerp(qa, qb, t), vector3_lerp(row(a, 3), row(b, 3), t)));
}

int script_matrix4x4_to_string(lua_State* L) {
    LuaStack s(L);
    const Matrix4x4 m = read_matrix4x4(s, 1);
    static const char* const labels[4] = {"x = [", "y = [", "z = [", "t = ["};
    // Declared before the stream that uses it, so that it is destroyed after the stream. The text
    // has to be pushed to Lua while both still exist.
    TempAllocator ta;
    StringStream text(ta);
    for (u32 r = 0; r < 4; ++r) {
        text << labels[r];
        // Only three floats of each row are written, so matrices that differ just in the fourth
        // column print alike although equal tells them apart.
        write_floats(text, m.m[r], 3);
        text << "]\n";
    }
    push_text(s, text);
    return 1;
}

// Compares all sixteen elements exactly, without a tolerance. Poses that went through different
// arithmetic can differ in the last bit, and a matrix holding a NaN is not equal even to itself.
int script_matrix4x4_equal(lua_State* L) {
    LuaStack s(L);
    const Matrix4x4 a = read_matrix4x4(s, 1), b = read_matrix4x4(s, 2);
    bool equal = true;
    for (u32 r = 0; r < 4; ++r)
        for (u32 c = 0; c < 4; ++c)
            equal = equal && a.m[r][c] == b.m[r][c];
    return push_result(L, equal);
}

}  // namespace

void register_matrix4x4_script_api(LuaEnvironment& environment) {
    // Several names share one function: x and right are row 0, y and forward row 1, z and up row
    // 2, and translation is row 3. The array has no closing null entry because the loop below goes
    // by its size; adding one would register a null name.
    static const luaL_Reg functions[] = {
        {"from_elements", &script_matrix4x4_from_elements},
        {"to_elements", &script_matrix4x4_to_elements},
        {"zero", &script_matrix4x4_zero},
        {"identity", &script_matrix4x4_identity},
        {"from_translation", &script_matrix4x4_from_translation},
        {"from_quaternion", &script_matrix4x4_from_quaternion},
        {"from_quaternion_position", &script_matrix4x4_from_quaternion_position},
        {"from_axes", &script_matrix4x4_from_axes},
        {"multiply", &script_matrix4x4_multiply},
        {"inverse", &script_matrix4x4_inverse},
        {"element", &script_matrix4x4_element},
        {"set_element", &script_matrix4x4_set_element},
        {"axis", &script_matrix4x4_axis},
        {"set_axis", &script_matrix4x4_set_axis},
        {"translation", &script_matrix4x4_row<3>},
        {"set_translation", &script_matrix4x4_set_row<3>},
        {"rotation", &script_matrix4x4_rotation},
        {"set_rotation", &script_matrix4x4_set_rotation},
        {"x", &script_matrix4x4_row<0>},
        {"right", &script_matrix4x4_row<0>},
        {"y", &script_matrix4x4_row<1>},
        {"forward", &script_matrix4x4_row<1>},
        {"z", &script_matrix4x4_row<2>},
        {"up", &script_matrix4x4_row<2>},
        {"set_x", &script_matrix4x4_set_row<0>},
        {"set_right", &script_matrix4x4_set_row<0>},
        {"set_y", &script_matrix4x4_set_row<1>},
        {"set_forward", &script_matrix4x4_set_row<1>},
        {"set_z", &script_matrix4x4_set_row<2>},
        {"set_up", &script_matrix4x4_set_row<2>},
        {"transform", &script_matrix4x4_transform},
        {"transform_without_translation", &script_matrix4x4_transform_without_translation},
        {"copy", &script_matrix4x4_copy},
        {"lerp", &script_matrix4x4_lerp},
        {"to_string", &script_matrix4x4_to_string},
        {"equal", &script_matrix4x4_equal},
    };
    for (const luaL_Reg& f : functions)
        environment.add_module_function("Matrix4x4", f.name, f.func, nullptr);
    // Lets a script write Matrix4x4(...) with the same twelve numbers as from_elements.
    environment.add_module_metamethod("Matrix4x4", "__call", &script_matrix4x4_call);
}

}  // namespace torven
