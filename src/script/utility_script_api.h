#pragma once
// The script environment's utility modules, and the pieces of them that the
// Application module's bindings use.
//
// register_script_utility_api (script_registrars.h) enters ResourcePackage,
// Profiler, Script, the global tostring and Localizer into the main state;
// the reduced set (pool threads' states) has Profiler, Script and tostring.
// The functions below are those registrars' parts and the back ends of
// Application.set_win32_user_setting and Application.open_url_in_browser,
// which the Application module registers in its own order. All run on the
// thread that owns the state (the main thread for the main state).
//
//   register_resource_package_script_api(environment);
//   push_resource_package(L, package);   -- Lua: package:load(); package:flush()

#include <lua.hpp>

namespace torven {

class ConfigTree;
class LuaEnvironment;
class ResourceManager;
class ResourcePackage;
class String;

// ResourcePackage.load, flush, unload and has_loaded. Each takes a package
// value and raises a Lua error for anything else or for a released package.
void register_resource_package_script_api(LuaEnvironment& environment);
// Pushes a package value: a full userdata holding the pointer, whose
// metatable is the ResourcePackage module (so package:load() works).
void push_resource_package(lua_State* state, ResourcePackage* package);
// The pointer held by the package value at index (raises a Lua error when the
// value is not a package value). The binding that releases a package sets it
// to null; the module's functions then raise instead of reaching freed memory.
ResourcePackage** resource_package_box(lua_State* state, int index);
// True, with a log line naming function and the package, while any world of
// the application is busy (Application::any_world_busy) or its network
// manager is (NetworkManager::busy): ResourcePackage.unload and
// Application.release_resource_package then change nothing, since the
// running call may read what the package holds.
bool package_unload_refused(const ResourcePackage& package, const char* function);

// Localizer(name) and Localizer.lookup over the "strings" resources of
// resources (null: every localizer is null).
void register_localizer_script_api(LuaEnvironment& environment, ResourceManager* resources);

// The global tostring that knows the engine's values.
int script_tostring(lua_State* state);

// Application.set_win32_user_setting(key1, ..., keyN, value), with the
// application's user settings tree as light-userdata upvalue 1.
int application_set_win32_user_setting(lua_State* state);

// Hands url to the desktop's opener ("xdg-open", found through PATH, run
// without a shell with url as its one argument) when it starts with
// "http://" or "https://"; any other text opens nothing. True when the opener
// was started; what it does with the page is not followed.
bool open_url_in_browser(const String& url);
// Application.open_url_in_browser(url).
int application_open_url_in_browser(lua_State* state);

}  // namespace torven
