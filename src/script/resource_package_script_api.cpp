// The ResourcePackage module: loading, flushing and unloading the packages
// that Application.resource_package hands to scripts.
//
// A package value is a full userdata holding one pointer (pointer-sized, so
// it holds a 64-bit address whole) with the ResourcePackage module as its
// metatable, so package:load() and ResourcePackage.load(package) are the
// same call.

#include "application/application.h"
#include "application/resources/resource_manager.h"
#include "application/resources/resource_package.h"
#include "foundation/core/log.h"
#include "foundation/io/resource_names.h"
#include "script/id_debug_string.h"
#include "script/lua_environment.h"
#include "script/script_application.h"
#include "script/utility_script_api.h"

namespace torven {

namespace {

constexpr const char* module_name = "ResourcePackage";

static_assert(sizeof(ResourcePackage*) == 8, "a package value holds a whole 64-bit pointer");

// The package of the value at index; raises a Lua error for a value that is
// not a package value or whose package has been released.
ResourcePackage& package_at(lua_State* L, int index) {
    ResourcePackage* package = *resource_package_box(L, index);
    if (!package)
        luaL_error(L, "bad argument #%d (the resource package has been released)", index);
    return *package;
}

int script_resource_package_load(lua_State* L) {
    package_at(L, 1).load();
    return 0;
}

int script_resource_package_flush(lua_State* L) {
    package_at(L, 1).flush();
    return 0;
}

int script_resource_package_unload(lua_State* L) {
    ResourcePackage& package = package_at(L, 1);
    if (!package_unload_refused(package, "ResourcePackage.unload"))
        package.unload();
    return 0;
}

int script_resource_package_has_loaded(lua_State* L) {
    lua_pushboolean(L, package_at(L, 1).has_loaded());
    return 1;
}

}  // namespace

void register_resource_package_script_api(LuaEnvironment& environment) {
    environment.add_module_function(module_name, "load", &script_resource_package_load, nullptr);
    environment.add_module_function(module_name, "flush", &script_resource_package_flush, nullptr);
    environment.add_module_function(module_name, "unload", &script_resource_package_unload, nullptr);
    environment.add_module_function(module_name, "has_loaded", &script_resource_package_has_loaded, nullptr);
}

void push_resource_package(lua_State* L, ResourcePackage* package) {
    auto** box = static_cast<ResourcePackage**>(lua_newuserdata(L, sizeof(ResourcePackage*)));
    *box = package;
    environment_of(L)->module_table(module_name);
    lua_setmetatable(L, -2);
}

ResourcePackage** resource_package_box(lua_State* L, int index) {
    return static_cast<ResourcePackage**>(luaL_checkudata(L, index, module_name));
}

// How a refusal names the package: its name in double quotes when the
// content's list of names holds it, its id otherwise.
const char* package_name(const Application& application, const ResourcePackage& package,
                         char (&out)[resource_description_size]) {
    const ResourceManager* resources = application.resource_manager();
    const ResourceNames* names = resources ? resources->names() : nullptr;
    if (const char* known = names ? names->find(package.id()) : nullptr)
        std::snprintf(out, sizeof out, "\"%s\"", known);
    else
        std::snprintf(out, sizeof out, "%s", id_debug_string(package.id()));
    return out;
}

bool package_unload_refused(const ResourcePackage& package, const char* function) {
    const Application* application = script_application();
    if (!application)
        return false;
    char name[resource_description_size];
    if (application->any_world_busy()) {
        log_message("Script", "%s: package %s cannot be unloaded while a world is updating, spawning or running flow",
                    function, package_name(*application, package, name));
        return true;
    }
    // The network game's configuration may be in it, and the game would go
    // with it under the running network call.
    if (application->network_manager() && application->network_manager()->busy()) {
        log_message("Script",
                    "%s: package %s cannot be unloaded while Network.update or NetworkGame.migrate_game_object is "
                    "running",
                    function, package_name(*application, package, name));
        return true;
    }
    return false;
}

}  // namespace torven
