// The ShadingEnvironment script module: finding one of a shading
// environment's materials, and giving the environment the variable values
// of its resource's "default" block, which it then sends with every render
// of its world. Argument 1 is a handle from World.create_shading_environment;
// one that no world of the application holds (a foreign pointer, or one
// destroyed since) is logged and ignored.

#include "render/shading_environment.h"
#include "script/lua_environment.h"
#include "script/lua_stack.h"
#include "script/script_registrars.h"
#include "script_api/render_handles.h"

namespace torven {

namespace {

// The environment's material of that name, or nil when it holds none.
int shading_environment_material(lua_State* L) {
    ShadingEnvironment* environment = read_shading_environment(L, 1, "ShadingEnvironment.material");
    if (!environment)
        return 0;
    if (Material* material = environment->find_material(LuaStack(L).to_id32(2)))
        lua_pushlightuserdata(L, material);
    else
        lua_pushnil(L);
    return 1;
}

int shading_environment_update(lua_State* L) {
    if (ShadingEnvironment* environment = read_shading_environment(L, 1, "ShadingEnvironment.update"))
        environment->update();
    return 0;
}

}  // namespace

void register_shading_environment_script_api(LuaEnvironment& environment, Application*) {
    environment.add_module_function("ShadingEnvironment", "material", &shading_environment_material, nullptr);
    environment.add_module_function("ShadingEnvironment", "update", &shading_environment_update, nullptr);
}

}  // namespace torven
