// The Camera script module: a unit camera's node pose, its ranges, field of
// view and projection, and conversions between its screen and the world.
// Argument 1 of every function is the Camera handle (Unit.camera). A setter
// given a value that is not finite, a range not above 0, a near range not
// below the far one or a field of view outside (0, pi) logs one line and leaves the camera as it was. The
// conversions read the size of the render target "back_buffer" resolves to
// through the application the module was registered with; without one they
// return nothing.

#include "application/application.h"
#include "foundation/core/log.h"
#include "render/render_interface.h"
#include "script/lua_environment.h"
#include "script/math_script_values.h"
#include "script/script_registrars.h"
#include "script_api/binding_conventions.h"
#include "script_api/camera_conversions.h"
#include "script_api/component_node_functions.h"
#include "script_api/render_handles.h"
#include "world/unit.h"

namespace torven {

namespace {

Application* g_camera_application = nullptr;

Camera* camera_argument(lua_State* L, const char* function) { return read_camera(L, 1, function).object; }

// The back buffer's size; false (logged) when there is no render interface
// or no target to measure.
bool back_buffer_size(f32& width, f32& height, const char* function) {
    RenderInterface* renderer = g_camera_application ? g_camera_application->render_interface() : nullptr;
    u32 w = 0, h = 0;
    if (renderer)
        renderer->back_buffer_size(w, h);
    if (w == 0 || h == 0) {
        log_message("Script", "%s: there is no back buffer to measure", function);
        return false;
    }
    width = static_cast<f32>(w);
    height = static_cast<f32>(h);
    return true;
}

template <f32 CameraState::*Field>
int camera_field(lua_State* L) {
    Camera* camera = camera_argument(L, "Camera range");
    if (!camera)
        return 0;
    lua_pushnumber(L, camera->state.*Field);
    return 1;
}

// What a camera setter takes: a finite number above 0 (a range), or an
// angle strictly between 0 and pi (the field of view, whose tangent of the
// half angle the projection divides by).
enum class CameraValue { range, field_of_view };

constexpr f32 pi = 3.14159265f;

// The value at index when it is finite and meaningful for kind; false
// (logged, naming what the argument takes) otherwise.
bool camera_value(lua_State* L, int index, CameraValue kind, const char* function, f32& out) {
    if (!read_finite_argument(L, index, function, out))
        return false;
    if (kind == CameraValue::range && !(out > 0.0f)) {
        log_bad_argument(function, index, "number above 0");
        return false;
    }
    if (kind == CameraValue::field_of_view && !(out > 0.0f && out < pi)) {
        log_bad_argument(function, index, "number between 0 and pi");
        return false;
    }
    return true;
}

int set_camera_value(lua_State* L, const char* function, CameraValue kind, void (Camera::*setter)(f32)) {
    Camera* camera = camera_argument(L, function);
    f32 value;
    if (!camera || !camera_value(L, 2, kind, function, value))
        return 0;
    (camera->*setter)(value);
    return 0;
}

// A near range at or beyond the far range leaves nothing between the two
// planes (the frame draws almost nothing): it is refused, naming both, and
// the camera keeps its ranges. Moving both past each other takes the far
// range first when they grow, the near range first when they shrink.
int set_camera_range(lua_State* L, bool near) {
    const char* function = near ? "Camera.set_near_range" : "Camera.set_far_range";
    Camera* camera = camera_argument(L, function);
    f32 value;
    if (!camera || !camera_value(L, 2, CameraValue::range, function, value))
        return 0;
    const f32 near_range = near ? value : camera->state.near_range;
    const f32 far_range = near ? camera->state.far_range : value;
    if (!(near_range < far_range)) {
        if (near)
            log_message("Script", "%s: near %g is beyond far %g", function, near_range, far_range);
        else
            log_message("Script", "%s: far %g is not beyond near %g", function, far_range, near_range);
        return 0;
    }
    if (near)
        camera->set_near_range(value);
    else
        camera->set_far_range(value);
    return 0;
}

int camera_set_near_range(lua_State* L) { return set_camera_range(L, true); }
int camera_set_far_range(lua_State* L) { return set_camera_range(L, false); }
int camera_set_vertical_fov(lua_State* L) {
    return set_camera_value(L, "Camera.set_vertical_fov", CameraValue::field_of_view, &Camera::set_vertical_fov);
}

int camera_projection_type(lua_State* L) {
    Camera* camera = camera_argument(L, "Camera.projection_type");
    if (!camera)
        return 0;
    lua_pushinteger(L, camera->state.projection_type);
    return 1;
}

int camera_set_projection_type(lua_State* L) {
    Camera* camera = camera_argument(L, "Camera.set_projection_type");
    if (!camera)
        return 0;
    // Any integer is kept (the conversions then answer nothing); values no
    // u32 holds are stored as a type no camera has.
    const lua_Number type = lua_tonumber(L, 2);
    camera->set_projection_type(type >= 0 && type <= 4294967295.0 ? static_cast<u32>(type) : 0xFFFFFFFFu);
    return 0;
}

int camera_set_orthographic_view(lua_State* L) {
    Camera* camera = camera_argument(L, "Camera.set_orthographic_view");
    if (!camera)
        return 0;
    f32 extents[4];
    for (int i = 0; i < 4; ++i)
        if (!read_finite_argument(L, 2 + i, "Camera.set_orthographic_view", extents[i]))
            return 0;
    camera->set_orthographic_view(extents[0], extents[1], extents[2], extents[3]);
    return 0;
}

// The camera, its node's world pose, the target size and the Vector3
// argument 2 of a conversion; false (logged) when any is missing.
struct Conversion {
    Camera* camera;
    Matrix4x4 pose;
    f32 width, height;
    Vector3 point;
};

bool conversion_arguments(lua_State* L, const char* function, Conversion& out) {
    const UnitComponent<Camera> c = read_camera(L, 1, function);
    f32 v[3];
    if (!c.object || !read_vector3_argument(L, 2, function, v) || !back_buffer_size(out.width, out.height, function))
        return false;
    out.camera = c.object;
    out.pose = c.unit->scene_graph.world[c.node];
    out.point = Vector3{v[0], v[1], v[2]};
    return true;
}

using ConversionFunction = bool (*)(const CameraState&, const Matrix4x4&, f32, f32, const Vector3&, Vector3&);

template <ConversionFunction Convert>
int camera_convert(lua_State* L) {
    const char* function = Convert == &camera_screen_to_world ? "Camera.screen_to_world" : "Camera.world_to_screen";
    Conversion c;
    Vector3 result;
    if (!conversion_arguments(L, function, c) || !Convert(c.camera->state, c.pose, c.width, c.height, c.point, result))
        return 0;
    return push_result(L, result);
}

int camera_frustum_distance(lua_State* L) {
    Conversion c;
    if (!conversion_arguments(L, "Camera.inside_frustum", c))
        return 0;
    lua_pushnumber(L, camera_inside_frustum(c.camera->state, c.pose, c.width, c.height, c.point));
    return 1;
}

constexpr char camera_module[] = "Camera";

}  // namespace

void register_camera_script_api(LuaEnvironment& environment, Application* application) {
    g_camera_application = application;
    register_component_node_functions<Camera, &read_camera, camera_module>(environment);
    const struct {
        const char* name;
        lua_CFunction function;
    } functions[] = {
        {"near_range", &camera_field<&CameraState::near_range>},
        {"set_near_range", &camera_set_near_range},
        {"far_range", &camera_field<&CameraState::far_range>},
        {"set_far_range", &camera_set_far_range},
        {"vertical_fov", &camera_field<&CameraState::vertical_fov>},
        {"set_vertical_fov", &camera_set_vertical_fov},
        {"projection_type", &camera_projection_type},
        {"set_projection_type", &camera_set_projection_type},
        {"set_orthographic_view", &camera_set_orthographic_view},
    };
    for (const auto& f : functions)
        environment.add_module_function("Camera", f.name, f.function, nullptr);
    environment.set_module_number("Camera", "PERSPECTIVE", static_cast<f32>(camera_projection_perspective));
    environment.set_module_number("Camera", "ORTHOGRAPHIC", static_cast<f32>(camera_projection_orthographic));
    environment.add_module_function("Camera", "screen_to_world", &camera_convert<&camera_screen_to_world>, nullptr);
    environment.add_module_function("Camera", "world_to_screen", &camera_convert<&camera_world_to_screen>, nullptr);
    environment.add_module_function("Camera", "inside_frustum", &camera_frustum_distance, nullptr);
}

}  // namespace torven
