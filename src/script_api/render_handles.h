#pragma once
// Reading the render-facing handles that scripts get from other modules:
// cameras, lights and meshes (Unit.camera, Unit.light, Unit.mesh), materials
// (Mesh.material, ShadingEnvironment.material), line objects
// (World.create_line_object), viewports (Application.create_viewport) and
// shading environments (World.create_shading_environment).
//
// A handle is the object's address, which outlives the object; so a handle
// is only trusted while a world of the bound application still holds that
// object: a stale or foreign one is logged and read as nothing, never
// dereferenced. Lookups walk the application's worlds (and for unit
// components their units). Main state only.
//
//   UnitComponent<Camera> camera = read_camera(L, 1, "Camera.near_range");
//   if (!camera.object) return 0;

#include <lua.hpp>

#include "foundation/core/types.h"

namespace torven {

class LineObject;
class Material;
class ShadingEnvironment;
class Unit;
class World;
struct Camera;
struct GameViewport;
struct Light;
struct Mesh;

// A unit's camera, light or mesh with the unit that holds it and its node.
template <class T>
struct UnitComponent {
    T* object = nullptr;
    Unit* unit = nullptr;
    i32 node = -1;
};

UnitComponent<Camera> read_camera(lua_State* state, int index, const char* function);
UnitComponent<Light> read_light(lua_State* state, int index, const char* function);
UnitComponent<Mesh> read_mesh(lua_State* state, int index, const char* function);
// A material of a mesh of a unit or of a shading environment of a world.
Material* read_material(lua_State* state, int index, const char* function);
// A line object created by a world's create_line_object; world_out (when
// given) receives that world.
LineObject* read_line_object(lua_State* state, int index, const char* function, World** world_out = nullptr);
GameViewport* read_viewport(lua_State* state, int index, const char* function);
ShadingEnvironment* read_shading_environment(lua_State* state, int index, const char* function);

}  // namespace torven
