// The Gui module (primitives on a World's gui, text queries, moving a gui,
// the screen resolution) and the value globals Vector2, Color and
// Rotation2D that its calls take. Main state only.
//
// Optional argument groups (size, colour) are recognised by their
// temporary's tag and otherwise keep their defaults without consuming the
// position; a nil there is a group left out and consumes its position.
// Required arguments of the wrong kind read as zeros: no function raises a
// script error. Corners, poses, positions and sizes that are not finite
// are refused (logged), as is a text in a font that is not loaded.

#include <cmath>
#include <cstring>

#include "application/application.h"
#include "application/resources/register_resource_types.h"
#include "application/resources/resource_manager.h"
#include "foundation/core/log.h"
#include "render/render_interface.h"
#include "script/lua_environment.h"
#include "script/lua_stack.h"
#include "script/script_registrars.h"
#include "script/temporary_pool.h"
#include "script_api/binding_conventions.h"
#include "script_api/gui_script_values.h"
#include "world/gui.h"

namespace torven {

namespace {

Application* g_gui_application = nullptr;

// The floats of a temporary of tag at index; false (out untouched) when the
// value is none.
bool temporary_floats(lua_State* L, int index, u32 tag, u32 count, f32* out) {
    if (index > lua_gettop(L) || temporary_tag(L, index) != tag)
        return false;
    std::memcpy(out, static_cast<const u8*>(lua_touserdata(L, index)) + sizeof(u32), count * sizeof(f32));
    return true;
}

// temporary_floats for a value that ends in a primitive's vertices: false
// (logged) when the temporary has a component that is not finite.
bool finite_floats(lua_State* L, int index, u32 tag, u32 count, f32* out, const char* function) {
    f32 read[16];
    if (!temporary_floats(L, index, tag, count, read))
        return true;
    if (!finite_values(function, index, read, count))
        return false;
    std::memcpy(out, read, count * sizeof(f32));
    return true;
}

u32 layer_at(lua_State* L, int index) {
    return static_cast<u32>(gui_truncate(static_cast<f64>(lua_tonumber(L, index))));
}

// The gui of the handle at argument 1; null (logged) for a handle of
// another kind of object or of a destroyed gui, which is never read.
Gui* gui_at(lua_State* L, const char* function) {
    void* handle = read_handle<void>(L, 1, function);
    if (handle && !GuiWorld::is_live_gui(handle)) {
        log_bad_argument(function, 1, "gui");
        return nullptr;
    }
    return static_cast<Gui*>(handle);
}

// Optional size then optional colour from index; false (logged) for a size
// that is not finite.
bool read_size_and_colour(lua_State* L, int at, GuiRect& rect, const char* function) {
    f32 size[3] = {rect.width, rect.height, 0};
    if (!finite_floats(L, at, Vector3Temporary::type_tag, 3, size, function))
        return false;
    rect.width = size[0];
    rect.height = size[1];
    if (temporary_tag(L, at) == Vector3Temporary::type_tag || lua_isnil(L, at))
        ++at;
    f32 colour[4];
    if (temporary_floats(L, at, QuaternionTemporary::type_tag, 4, colour))
        rect.colour = pack_gui_colour(colour);
    return true;
}

// 2D placement: position (x, y, layer), optional size, optional colour;
// false (logged) for a position or size that is not finite.
bool read_placement_2d(lua_State* L, int at, GuiRect& rect, const char* function) {
    f32 position[3] = {};
    if (!finite_floats(L, at, Vector3Temporary::type_tag, 3, position, function))
        return false;
    rect.x = position[0];
    rect.y = position[1];
    rect.layer = static_cast<u32>(gui_truncate(position[2]));
    return read_size_and_colour(L, at + 1, rect, function);
}

// 3D placement: pose, position (x, y, depth), layer, optional size, colour;
// false (logged) for a pose, position or size that is not finite.
bool read_placement_3d(lua_State* L, int at, GuiRect& rect, Matrix4x4& pose, const char* function) {
    pose = matrix4x4_identity();
    f32 position[3] = {};
    if (!finite_floats(L, at, Matrix4x4Temporary::type_tag, 16, &pose.m[0][0], function) ||
        !finite_floats(L, at + 1, Vector3Temporary::type_tag, 3, position, function))
        return false;
    rect.x = position[0];
    rect.y = position[1];
    rect.depth = position[2];
    rect.layer = layer_at(L, at + 2);
    return read_size_and_colour(L, at + 3, rect, function);
}

// Bitmap: material, optionally uv0 and uv1; returns where the placement starts.
int read_bitmap(lua_State* L, int at, bool with_uv, GuiRect& rect) {
    rect.material = LuaStack(L).to_id32(at);
    if (!with_uv)
        return at + 1;
    f32 uv[3] = {};
    if (temporary_floats(L, at + 1, Vector3Temporary::type_tag, 3, uv)) {
        rect.u0 = uv[0];
        rect.v0 = uv[1];
    }
    if (temporary_floats(L, at + 2, Vector3Temporary::type_tag, 3, uv)) {
        rect.u1 = uv[0];
        rect.v1 = uv[1];
    }
    return at + 3;
}

// Text group: text, font, size, material; returns where the placement starts.
int read_text(lua_State* L, int at, GuiTextParameters& text) {
    const char* chars = lua_type(L, at) == LUA_TSTRING ? lua_tostring(L, at) : "";
    text.text = chars;
    text.font = LuaStack(L).to_id64(at + 1);
    text.size = static_cast<f32>(lua_tonumber(L, at + 2));
    text.material = LuaStack(L).to_id32(at + 3);
    return at + 4;
}

void copy_rect_to_text(const GuiRect& rect, GuiTextParameters& text) {
    text.x = rect.x;
    text.y = rect.y;
    text.depth = rect.depth;
    text.width = rect.width;
    text.height = rect.height;
    text.layer = rect.layer;
    text.colour = rect.colour;
}

// Where a primitive's argument groups start: after the gui, and after the
// id of an update.
constexpr int first_group(bool update) { return update ? 3 : 2; }

// The id of a create (the gui's counter, then incremented) or an update
// (argument 2). Taken once the arguments are read, so that a refused create
// uses no id.
u32 primitive_id(lua_State* L, Gui& gui, bool update) {
    return update ? static_cast<u32>(lua_tointeger(L, 2)) : gui.next_primitive_id++;
}

int finish(lua_State* L, bool update, u32 id) {
    if (update)
        return 0;
    lua_pushinteger(L, id);
    return 1;
}

template <bool Update>
int gui_triangle(lua_State* L) {
    const char* function = Update ? "Gui.update_triangle" : "Gui.triangle";
    Gui* gui = gui_at(L, function);
    if (!gui)
        return 0;
    const int at = first_group(Update);
    Vector3 corners[3] = {};
    for (int i = 0; i < 3; ++i)
        if (!finite_floats(L, at + i, Vector3Temporary::type_tag, 3, &corners[i].x, function))
            return 0;
    const u32 id = primitive_id(L, *gui, Update);
    const u32 layer = layer_at(L, at + 3);
    u32 colour = 0xFFFFFFFFu;
    f32 argb[4];
    if (temporary_floats(L, at + 4, QuaternionTemporary::type_tag, 4, argb))
        colour = pack_gui_colour(argb);
    gui->triangle(id, corners[0], corners[1], corners[2], layer, colour);
    return finish(L, Update, id);
}

// The names of the gui_rect functions by [Textured][WithUv][ThreeD][Update].
constexpr const char* rect_function_names[2][2][2][2] = {
    {{{"Gui.rect", "Gui.update_rect"}, {"Gui.rect_3d", "Gui.update_rect_3d"}}, {}},
    {{{"Gui.bitmap", "Gui.update_bitmap"}, {"Gui.bitmap_3d", "Gui.update_bitmap_3d"}},
     {{"Gui.bitmap_uv", "Gui.update_bitmap_uv"}, {"Gui.bitmap_3d_uv", "Gui.update_bitmap_3d_uv"}}}};

// The placement of a primitive whose argument groups start at at; false
// (logged) when it is refused.
template <bool ThreeD>
bool read_placement(lua_State* L, int at, GuiRect& rect, Matrix4x4& pose, const char* function) {
    return ThreeD ? read_placement_3d(L, at, rect, pose, function) : read_placement_2d(L, at, rect, function);
}

template <bool Update, bool Textured, bool WithUv, bool ThreeD>
int gui_rect(lua_State* L) {
    const char* function = rect_function_names[Textured][WithUv][ThreeD][Update];
    Gui* gui = gui_at(L, function);
    if (!gui)
        return 0;
    GuiRect rect;
    const int at = Textured ? read_bitmap(L, first_group(Update), WithUv, rect) : first_group(Update);
    Matrix4x4 pose;
    if (!read_placement<ThreeD>(L, at, rect, pose, function))
        return 0;
    const u32 id = primitive_id(L, *gui, Update);
    if (Textured && ThreeD)
        gui->bitmap_3d(id, rect, pose);
    else if (Textured)
        gui->bitmap(id, rect);
    else if (ThreeD)
        gui->rect_3d(id, rect, pose);
    else
        gui->rect(id, rect);
    return finish(L, Update, id);
}

template <bool Update, bool ThreeD>
int gui_text(lua_State* L) {
    static constexpr const char* names[2][2] = {{"Gui.text", "Gui.update_text"}, {"Gui.text_3d", "Gui.update_text_3d"}};
    const char* function = names[ThreeD][Update];
    Gui* gui = gui_at(L, function);
    if (!gui)
        return 0;
    GuiTextParameters text;
    const int at = read_text(L, first_group(Update), text);
    // A font that is not loaded would draw nothing; the script is told.
    if (!gui->resources || !gui->resources->can_get(resource_type_id("font"), text.font)) {
        if (read_name_argument(L, first_group(Update) + 1, function))
            log_message("Script", "%s: font %s is not loaded", function, name_text(L, first_group(Update) + 1));
        return 0;
    }
    GuiRect rect;
    Matrix4x4 pose;
    if (!read_placement<ThreeD>(L, at, rect, pose, function))
        return 0;
    const u32 id = primitive_id(L, *gui, Update);
    copy_rect_to_text(rect, text);
    if (ThreeD)
        gui->text_3d(id, text, pose);
    else
        gui->text(id, text);
    return finish(L, Update, id);
}

int gui_destroy(lua_State* L) {
    if (Gui* gui = gui_at(L, "Gui.destroy"))
        gui->destroy_primitive(static_cast<u32>(lua_tointeger(L, 2)));
    return 0;
}

// (gui, text, font, size) -> min, max
int gui_text_extents(lua_State* L) {
    Gui* gui = gui_at(L, "Gui.text_extents");
    if (!gui)
        return 0;
    GuiTextParameters text;
    text.text = lua_type(L, 2) == LUA_TSTRING ? lua_tostring(L, 2) : "";
    text.font = LuaStack(L).to_id64(3);
    text.size = static_cast<f32>(lua_tonumber(L, 4));
    Vector3 min, max;
    gui->text_extents(text, min, max);
    LuaStack(L).push_vector3(&min.x);
    LuaStack(L).push_vector3(&max.x);
    return 2;
}

int gui_has_all_glyphs(lua_State* L) {
    Gui* gui = gui_at(L, "Gui.has_all_glyphs");
    if (!gui)
        return 0;
    const char* text = lua_type(L, 2) == LUA_TSTRING ? lua_tostring(L, 2) : "";
    lua_pushboolean(L, gui->has_all_glyphs(text, LuaStack(L).to_id64(3)));
    return 1;
}

// (gui, [pose], [a, b])
int gui_move(lua_State* L) {
    Gui* gui = gui_at(L, "Gui.move");
    if (!gui)
        return 0;
    Matrix4x4 pose = gui->description.pose;
    f32 a = gui->description.x, b = gui->description.y;
    // A pose given, or left out as nil before the position, moves the
    // position to arguments 3 and 4.
    int at = 2;
    if (temporary_floats(L, 2, Matrix4x4Temporary::type_tag, 16, &pose.m[0][0]) || lua_isnil(L, 2))
        at = 3;
    if (lua_gettop(L) - at + 1 == 2) {
        a = static_cast<f32>(lua_tonumber(L, at));
        b = static_cast<f32>(lua_tonumber(L, at + 1));
    }
    gui->move(&pose, a, b);
    return 0;
}

int gui_resolution(lua_State* L) {
    u32 width = 0, height = 0;
    f32 aspect = -1.0f;
    if (g_gui_application && g_gui_application->render_interface()) {
        g_gui_application->render_interface()->back_buffer_size(width, height);
        aspect = g_gui_application->aspect_ratio();
    }
    f32 size[2];
    gui_screen_resolution(width, height, aspect, size);
    lua_pushnumber(L, size[0]);
    lua_pushnumber(L, size[1]);
    return 2;
}

// Vector2(x, y[, z])
int global_vector2(lua_State* L) {
    const f32 v[3] = {static_cast<f32>(lua_tonumber(L, 1)), static_cast<f32>(lua_tonumber(L, 2)),
                      lua_gettop(L) == 2 ? 0.0f : static_cast<f32>(lua_tonumber(L, 3))};
    LuaStack(L).push_vector3(v);
    return 1;
}

// Color(a, r, g, b) or Color(r, g, b): a Quaternion (a, r, g, b).
int global_color(lua_State* L) {
    f32 q[4];
    if (lua_gettop(L) == 4) {
        for (int i = 0; i < 4; ++i)
            q[i] = static_cast<f32>(lua_tonumber(L, i + 1));
    } else {
        q[0] = 255;
        for (int i = 0; i < 3; ++i)
            q[i + 1] = static_cast<f32>(lua_tonumber(L, i + 1));
    }
    LuaStack(L).push_quaternion(q);
    return 1;
}

// Rotation2D(position, angle[, pivot])
int global_rotation_2d(lua_State* L) {
    f32 p[3] = {}, c[3];
    temporary_floats(L, 1, Vector3Temporary::type_tag, 3, p);
    const bool pivot = temporary_floats(L, 3, Vector3Temporary::type_tag, 3, c);
    const Matrix4x4 m = gui_rotation_2d(p, static_cast<f32>(lua_tonumber(L, 2)), pivot ? c : p);
    LuaStack(L).push_matrix4x4(&m.m[0][0]);
    return 1;
}

}  // namespace

i64 gui_truncate(f64 value) {
    if (!(value == value))
        return 0;
    if (value >= 9.0e18)
        return static_cast<i64>(9.0e18);
    if (value <= -9.0e18)
        return static_cast<i64>(-9.0e18);
    return static_cast<i64>(value);
}

u32 pack_gui_colour(const f32 argb[4]) {
    u32 packed = 0;
    for (int i = 0; i < 4; ++i)
        packed = packed << 8 | (static_cast<u64>(gui_truncate(argb[i])) & 0xFFu);
    return packed;
}

void gui_screen_resolution(u32 width, u32 height, f32 aspect_ratio, f32 out[2]) {
    out[0] = aspect_ratio != -1.0f ? aspect_ratio * static_cast<f32>(height) : static_cast<f32>(width);
    out[1] = static_cast<f32>(height);
}

Matrix4x4 gui_rotation_2d(const f32 position[2], f32 angle, const f32 pivot[2]) {
    const f32 q[4] = {0, std::sin(angle / 2), 0, std::cos(angle / 2)};
    f32 r[3][3];
    rotation_rows(q, r);
    const f32 d[3] = {position[0] - pivot[0], 0, position[1] - pivot[1]};
    const f32 c[3] = {pivot[0], 0, pivot[1]};
    Matrix4x4 m = matrix4x4_identity();
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            m.m[row][col] = r[row][col];
    for (int col = 0; col < 3; ++col)
        m.m[3][col] = d[0] * r[0][col] + d[1] * r[1][col] + d[2] * r[2][col] + c[col];
    return m;
}

void register_gui_script_api(LuaEnvironment& environment, Application* application) {
    g_gui_application = application;
    struct Entry {
        const char* name;
        lua_CFunction function;
    };
    static const Entry entries[] = {
        {"triangle", &gui_triangle<false>},
        {"update_triangle", &gui_triangle<true>},
        {"rect", &gui_rect<false, false, false, false>},
        {"update_rect", &gui_rect<true, false, false, false>},
        {"rect_3d", &gui_rect<false, false, false, true>},
        {"update_rect_3d", &gui_rect<true, false, false, true>},
        {"bitmap", &gui_rect<false, true, false, false>},
        {"update_bitmap", &gui_rect<true, true, false, false>},
        {"bitmap_uv", &gui_rect<false, true, true, false>},
        {"update_bitmap_uv", &gui_rect<true, true, true, false>},
        {"bitmap_3d", &gui_rect<false, true, false, true>},
        {"update_bitmap_3d", &gui_rect<true, true, false, true>},
        {"bitmap_3d_uv", &gui_rect<false, true, true, true>},
        {"update_bitmap_3d_uv", &gui_rect<true, true, true, true>},
        {"text", &gui_text<false, false>},
        {"update_text", &gui_text<true, false>},
        {"text_3d", &gui_text<false, true>},
        {"update_text_3d", &gui_text<true, true>},
        {"destroy_triangle", &gui_destroy},
        {"destroy_rect", &gui_destroy},
        {"destroy_rect_3d", &gui_destroy},
        {"destroy_bitmap", &gui_destroy},
        {"destroy_bitmap_3d", &gui_destroy},
        {"destroy_text", &gui_destroy},
        {"destroy_text_3d", &gui_destroy},
        {"text_extents", &gui_text_extents},
        {"has_all_glyphs", &gui_has_all_glyphs},
        {"move", &gui_move},
        {"resolution", &gui_resolution},
    };
    for (const Entry& entry : entries)
        environment.add_module_function("Gui", entry.name, entry.function, nullptr);
    environment.set_global_function("Vector2", &global_vector2);
    environment.set_global_function("Color", &global_color);
    environment.set_global_function("Rotation2D", &global_rotation_2d);
}

}  // namespace torven
