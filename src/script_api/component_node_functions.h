#pragma once
// The ten node functions that the Camera, Light and Mesh modules share:
// reading and editing the pose of the scene-graph node their object sits
// on. Written once, instantiated per object type by its reader (which
// finds the object's unit and node); each module registers its instance.
//
// The setters take the owning unit as argument 2: a unit that does not hold
// the object is logged and nothing changes (so no other unit is flagged as
// moving while the owner's graph goes stale), and so is a new pose, position
// or rotation with a component that is not finite.
//
// Lines name the function with its module ("Camera.set_local_position").
//
//   constexpr char camera_module[] = "Camera";
//   register_component_node_functions<Camera, &read_camera, camera_module>(environment);

#include <cstdio>

#include "foundation/core/log.h"
#include "foundation/math/math_helpers.h"
#include "script/lua_environment.h"
#include "script/math_script_values.h"
#include "script_api/binding_conventions.h"
#include "script_api/render_handles.h"
#include "world/unit.h"
#include "world/world.h"

namespace torven {

template <class T>
using ComponentReader = UnitComponent<T> (*)(lua_State*, int, const char*);

// Frames a pose edit keeps the unit in its world's moving list.
constexpr int component_pose_edit_frames = 5;

// "<module>.<function>", made once per function and module.
struct ModuleFunctionName {
    ModuleFunctionName(const char* module, const char* function) {
        std::snprintf(text, sizeof text, "%s.%s", module, function);
    }
    char text[64];
};

template <class T, ComponentReader<T> Read, const char* Module>
struct ComponentNodeFunctions {
    // Each function's name is made once, by the static of its own instance.
    static int node(lua_State* L) {
        static const ModuleFunctionName function(Module, "node");
        const UnitComponent<T> c = Read(L, 1, function.text);
        if (!c.object)
            return 0;
        lua_pushinteger(L, c.node);
        return 1;
    }
    template <bool InWorld>
    static const Matrix4x4* pose_of(lua_State* L, const char* function) {
        const UnitComponent<T> c = Read(L, 1, function);
        if (!c.object)
            return nullptr;
        return InWorld ? &c.unit->scene_graph.world[c.node] : &c.unit->scene_graph.local[c.node];
    }
    template <bool InWorld>
    static int position(lua_State* L) {
        static const ModuleFunctionName function(Module, InWorld ? "world_position" : "local_position");
        const Matrix4x4* pose = pose_of<InWorld>(L, function.text);
        return pose ? push_result(L, Vector3{pose->m[3][0], pose->m[3][1], pose->m[3][2]}) : 0;
    }
    template <bool InWorld>
    static int rotation(lua_State* L) {
        static const ModuleFunctionName function(Module, InWorld ? "world_rotation" : "local_rotation");
        const Matrix4x4* pose = pose_of<InWorld>(L, function.text);
        Quaternion q;
        return pose ? push_result(L, quaternion_from_matrix(q, *pose)) : 0;
    }
    template <bool InWorld>
    static int pose(lua_State* L) {
        static const ModuleFunctionName function(Module, InWorld ? "world_pose" : "local_pose");
        const Matrix4x4* pose = pose_of<InWorld>(L, function.text);
        return pose ? push_result(L, *pose) : 0;
    }

    // The object and its owner given as argument 2, or {} (logged).
    static UnitComponent<T> edited(lua_State* L, const char* function) {
        const UnitComponent<T> c = Read(L, 1, function);
        if (!c.object)
            return {};
        Unit* unit = read_unit(L, 2, function);
        if (!unit)
            return {};
        if (unit != c.unit) {
            log_message("Script", "%s: argument 2 is not the unit that holds argument 1", function);
            return {};
        }
        return c;
    }
    static void edit(const UnitComponent<T>& c, const Matrix4x4& pose) {
        c.unit->scene_graph.set_local_pose(c.node, &pose);
        c.unit->world()->set_unit_moving(c.unit, component_pose_edit_frames);
    }
    static int set_local_position(lua_State* L) {
        static const ModuleFunctionName function(Module, "set_local_position");
        const UnitComponent<T> c = edited(L, function.text);
        f32 v[3];
        if (!c.object || !read_finite_vector3_argument(L, 3, function.text, v))
            return 0;
        Matrix4x4 pose = c.unit->scene_graph.local[c.node];
        pose.m[3][0] = v[0];
        pose.m[3][1] = v[1];
        pose.m[3][2] = v[2];
        edit(c, pose);
        return 0;
    }
    static int set_local_rotation(lua_State* L) {
        static const ModuleFunctionName function(Module, "set_local_rotation");
        const UnitComponent<T> c = edited(L, function.text);
        f32 q[4];
        if (!c.object || !read_finite_quaternion_argument(L, 3, function.text, q))
            return 0;
        Matrix4x4 pose = c.unit->scene_graph.local[c.node];
        f32 rows[3][3];
        rotation_rows(q, rows);
        for (int r = 0; r < 3; ++r) {
            for (int k = 0; k < 3; ++k)
                pose.m[r][k] = rows[r][k];
            pose.m[r][3] = 0.0f;
        }
        pose.m[3][3] = 1.0f;
        edit(c, pose);
        return 0;
    }
    static int set_local_pose(lua_State* L) {
        static const ModuleFunctionName function(Module, "set_local_pose");
        const UnitComponent<T> c = edited(L, function.text);
        Matrix4x4 pose;
        if (!c.object || !read_finite_matrix4x4_argument(L, 3, function.text, &pose.m[0][0]))
            return 0;
        edit(c, pose);
        return 0;
    }
};

template <class T, ComponentReader<T> Read, const char* Module>
void register_component_node_functions(LuaEnvironment& environment) {
    using F = ComponentNodeFunctions<T, Read, Module>;
    const struct {
        const char* name;
        lua_CFunction function;
    } functions[] = {
        {"node", &F::node},
        {"local_position", &F::template position<false>},
        {"set_local_position", &F::set_local_position},
        {"local_rotation", &F::template rotation<false>},
        {"set_local_rotation", &F::set_local_rotation},
        {"local_pose", &F::template pose<false>},
        {"set_local_pose", &F::set_local_pose},
        {"world_position", &F::template position<true>},
        {"world_rotation", &F::template rotation<true>},
        {"world_pose", &F::template pose<true>},
    };
    for (const auto& f : functions)
        environment.add_module_function(Module, f.name, f.function, nullptr);
}

}  // namespace torven
