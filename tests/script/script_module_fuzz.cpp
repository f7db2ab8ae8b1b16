// Calls the math and utility script functions with argument lists chosen by
// the input from a pool of values of every kind scripts can hold: numbers
// (with NaN, infinities and huge counts), strings, nil, booleans, tables
// (one of them cyclic, one deeply nested), temporaries of each kind, unit
// references, null and foreign light userdata, package values and other
// full userdata. Results join the pool. Every call runs protected: a wrong
// argument may raise a Lua error, but nothing may crash or read outside its
// memory.
//
// Input: repeated {function byte, count byte, count argument bytes}.

#include <string>

#include "foundation/config/config_tree.h"
#include "foundation/core/log.h"
#include "foundation/memory/memory.h"
#include "script/lua_environment.h"
#include "script/script_registrars.h"
#include "script/unit_reference.h"
#include "script/utility_script_api.h"

namespace {

using namespace torven;

const char* const driver = R"lua(
local functions = {}
local names = {}
for _, module in ipairs({"Vector3", "Quaternion", "Matrix4x4", "Math", "LightUserData", "Script", "Profiler",
                         "Localizer", "ResourcePackage", "Application"}) do
  for name, f in pairs(_G[module]) do
    if type(f) == "function" then names[#names + 1] = module .. "." .. name end
  end
  local meta = getmetatable(_G[module])
  if meta and meta.__call then names[#names + 1] = module .. "()" end
end
table.sort(names)
for i, name in ipairs(names) do
  local module, field = name:match("^(%w+)%.(.+)$")
  functions[i] = module and _G[module][field] or _G[name:sub(1, -3)]
end
functions[#functions + 1] = tostring

local function base_values()
  local cyclic = {} cyclic.self = cyclic cyclic[1] = cyclic
  local deep = {} for _ = 1, 40 do deep = {deep} end
  local named = newproxy(true) getmetatable(named)._name = "Thing"
  return {0, 1, 2, 3, 4, 5, -1, 0.5, 1e9, 1e40, -1e40, 0 / 0, 50000, 50001, 4096, 4097, -0,
          "x", "y", "w", "", "lang/en", "https://", true, false,
          {}, {1, 2, 3}, {x = 1, y = "a"}, cyclic, deep, named, newproxy(false),
          Vector3(1, 2, 3), Quaternion.identity(), Matrix4x4.identity(), Vector3(0, 0, 0),
          unit_reference(3, 1), unit_reference(20000, 7), null_pointer(), foreign_pointer(), package_value(),
          tostring, coroutine.create(function() end)}
end

return function(bytes)
  local values = base_values()
  local count = #values
  local i = 1
  while i + 1 <= #bytes do
    local f = functions[bytes:byte(i) % #functions + 1]
    local argc = bytes:byte(i + 1) % 7
    local args = {}
    for k = 1, argc do
      local pick = (bytes:byte(i + 1 + k) or 0) % (count + 1)
      if pick > 0 then args[k] = values[pick] end   -- 0: nil
    end
    local results = {pcall(f, unpack(args, 1, argc))}
    if results[1] then
      for k = 2, math.min(#results, 4) do
        count = count < 64 and count + 1 or count
        values[(i + k) % count + 1] = results[k]
      end
    end
    i = i + 2 + argc
  end
end
)lua";

int lua_unit_reference(lua_State* L) {
    const u32 handle = static_cast<u32>(lua_tointeger(L, 2)) << 16 | static_cast<u32>(lua_tointeger(L, 1));
    lua_pushlightuserdata(L, UnitReference::from_handle(handle));
    return 1;
}

int lua_null_pointer(lua_State* L) {
    lua_pushlightuserdata(L, nullptr);
    return 1;
}

// An engine object of no known kind.
int lua_foreign_pointer(lua_State* L) {
    alignas(16) static u32 object[16] = {0x12345678u};
    lua_pushlightuserdata(L, object);
    return 1;
}

int lua_package_value(lua_State* L) {
    push_resource_package(L, nullptr);
    return 1;
}

LuaEnvironment* g_environment = nullptr;
ConfigTree* g_user_settings = nullptr;
int g_driver = LUA_NOREF;

const void* no_scripts(void*, Id64, u32&) { return nullptr; }

void no_log(const char*, const char*) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    memory_init();
    set_log_sink(&no_log);
    g_environment = default_allocator().make_new<LuaEnvironment>(ScriptSource{&no_scripts, nullptr});
    g_user_settings = default_allocator().make_new<ConfigTree>(default_allocator());
    LuaEnvironment& environment = *g_environment;
    register_math_script_api(environment);
    register_script_utility_api(environment, nullptr);
    environment.add_module_function("Application", "set_win32_user_setting", &application_set_win32_user_setting,
                                    g_user_settings);
    environment.set_global_function("unit_reference", &lua_unit_reference);
    environment.set_global_function("null_pointer", &lua_null_pointer);
    environment.set_global_function("foreign_pointer", &lua_foreign_pointer);
    environment.set_global_function("package_value", &lua_package_value);
    lua_State* L = environment.state();
    if (environment.load_string(driver).failed || environment.protected_call(0, 1).failed)
        __builtin_trap();
    g_driver = luaL_ref(L, LUA_REGISTRYINDEX);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    if (size > 4096)
        return 0;
    lua_State* L = g_environment->state();
    g_environment->empty_temporaries();
    g_user_settings->make_object();
    lua_rawgeti(L, LUA_REGISTRYINDEX, g_driver);
    lua_pushlstring(L, reinterpret_cast<const char*>(data), size);
    if (g_environment->protected_call(1, 0).failed)
        __builtin_trap();
    lua_settop(L, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
    return 0;
}
