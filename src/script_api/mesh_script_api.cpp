// The Mesh script module: a unit mesh's node pose and its materials.
// Argument 1 of every function is the Mesh handle (Unit.mesh).

#include "render/material.h"
#include "script/lua_environment.h"
#include "script/lua_stack.h"
#include "script/script_registrars.h"
#include "script_api/component_node_functions.h"
#include "script_api/render_handles.h"
#include "world/unit.h"

namespace torven {

namespace {

// The first of the mesh's materials named like argument 2, or nil when
// none is.
int mesh_material(lua_State* L) {
    Mesh* mesh = read_mesh(L, 1, "Mesh.material").object;
    if (!mesh)
        return 0;
    const u32 name = LuaStack(L).to_id32(2);
    for (Material& material : mesh->materials)
        if (material.name == name) {
            lua_pushlightuserdata(L, &material);
            return 1;
        }
    lua_pushnil(L);
    return 1;
}

constexpr char mesh_module[] = "Mesh";

}  // namespace

// The module is always Mesh: its lines name it.
void register_node_functions(LuaEnvironment& environment, const char* /*module*/) {
    register_component_node_functions<Mesh, &read_mesh, mesh_module>(environment);
}

void register_mesh_script_api(LuaEnvironment& environment) {
    environment.add_module_function("Mesh", "material", &mesh_material, nullptr);
}

}  // namespace torven
