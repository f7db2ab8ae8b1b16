// The Material script module: setting one variable of a material, which
// its render object then draws with. Argument 1 is the Material handle
// (Mesh.material, ShadingEnvironment.material); variable names are hashed
// to 32-bit ids. Values that are not finite are refused (logged): the
// material would draw with them for good.

#include "render/material.h"
#include "script/lua_environment.h"
#include "script/lua_stack.h"
#include "script/script_registrars.h"
#include "script_api/binding_conventions.h"
#include "script_api/render_handles.h"

namespace torven {

namespace {

int material_set_scalar(lua_State* L) {
    Material* material = read_material(L, 1, "Material.set_scalar");
    f32 value;
    if (material && read_finite_argument(L, 3, "Material.set_scalar", value))
        material->set_scalar(LuaStack(L).to_id32(2), value);
    return 0;
}

// A Vector2 is a Vector3 temporary whose x and y are used.
int material_set_vector2(lua_State* L) {
    Material* material = read_material(L, 1, "Material.set_vector2");
    f32 v[3];
    if (!material || !read_finite_vector3_argument(L, 3, "Material.set_vector2", v))
        return 0;
    material->set_vector2(LuaStack(L).to_id32(2), v[0], v[1]);
    return 0;
}

int material_set_vector3(lua_State* L) {
    Material* material = read_material(L, 1, "Material.set_vector3");
    f32 v[3];
    if (!material || !read_finite_vector3_argument(L, 3, "Material.set_vector3", v))
        return 0;
    material->set_vector3(LuaStack(L).to_id32(2), v[0], v[1], v[2]);
    return 0;
}

}  // namespace

void register_material_script_api(LuaEnvironment& environment) {
    environment.add_module_function("Material", "set_scalar", &material_set_scalar, nullptr);
    environment.add_module_function("Material", "set_vector2", &material_set_vector2, nullptr);
    environment.add_module_function("Material", "set_vector3", &material_set_vector3, nullptr);
}

}  // namespace torven
