// The Application and Window script modules: worlds, the render settings,
// camera animations, the per-user settings, the command line, the
// application's own script data, and the one game window.

#include <unistd.h>

#include <new>

#include "animation/animation_resources.h"
#include "application/application.h"
#include "application/command_line.h"
#include "application/resources/register_resource_types.h"
#include "application/resources/resource_manager.h"
#include "foundation/config/config_tree.h"
#include "foundation/containers/string.h"
#include "foundation/core/log.h"
#include "foundation/memory/temp_allocator.h"
#include "input/mouse_cursor.h"
#include "application/resources/resource_package.h"
#include "render/render_config.h"
#include "render/render_interface.h"
#include "render/shading_environment.h"
#include "script/lua_environment.h"
#include "script/lua_stack.h"
#include "script/script_registrars.h"
#include "script/utility_script_api.h"
#include "script_api/binding_conventions.h"
#include "script_api/camera_animation_sampling.h"
#include "script_api/render_handles.h"
#include "script_api/script_data_binding.h"
#include "script_api/world_binding.h"
#include "world/script_data_store.h"
#include "world/unit.h"
#include "world/world.h"

namespace torven {

namespace {

// Recorded by the main state's registration, read by every function of both
// modules.
Application* g_application = nullptr;

// Array positions a user-settings path may name (as set_win32_user_setting
// allows), and how deep a settings value is turned into tables.
constexpr lua_Number max_array_position = 4096.0;
// The root value is depth 0, so values down to depth 32 are converted and whatever sits deeper
// reads as nil. The limit bounds the recursion of push_settings_value, which nests one C++ call
// per level.
constexpr u32 max_settings_depth = 32;

// The registry key of the application's script data store: a full userdata
// holding the store, destroyed with the main state.
constexpr const char* application_data_key = "torven.application_data";

// Runs only the destructor. The block itself came from lua_newuserdata, so Lua frees it after this
// finaliser, and a delete here would release memory that Lua owns.
int destroy_data_store(lua_State* L) {
    static_cast<ScriptDataStore*>(lua_touserdata(L, 1))->~ScriptDataStore();
    return 0;
}

// Builds the store in place inside a Lua userdata and leaves the stack as it found it. The store
// is constructed before the metatable is attached, so the finaliser can't run on raw memory, and
// __gc is in the metatable before lua_setmetatable, since Lua 5.2 and later mark an object for
// finalisation only if the field is there at that moment. The registry entry is what keeps the
// store alive; without it the collector could destroy the store at any time.
void create_application_data_store(lua_State* L, Allocator& allocator) {
    void* block = lua_newuserdata(L, sizeof(ScriptDataStore));
    new (block) ScriptDataStore(allocator);
    lua_newtable(L);
    lua_pushcfunction(L, &destroy_data_store);
    lua_setfield(L, -2, "__gc");
    lua_setmetatable(L, -2);
    lua_setfield(L, LUA_REGISTRYINDEX, application_data_key);
}

// Null when the registry holds no full userdata under the key; the type test keeps a light
// userdata or other value from being cast. The pointer stays valid after the pop because the
// registry still refers to the userdata.
ScriptDataStore* application_data_store(lua_State* L) {
    lua_getfield(L, LUA_REGISTRYINDEX, application_data_key);
    void* store = lua_type(L, -1) == LUA_TUSERDATA ? lua_touserdata(L, -1) : nullptr;
    lua_pop(L, 1);
    return static_cast<ScriptDataStore*>(store);
}

// The cast is unchecked: T has to be the class that the resource manager keeps for this type name,
// or void when the pointer is only passed on. Null without an application or resource manager,
// which the callers handle in the same way as a resource that isn't loaded.
template <class T>
T* loaded_resource(const char* type, lua_State* L, int index) {
    if (!g_application || !g_application->resource_manager())
        return nullptr;
    return static_cast<T*>(g_application->resource_manager()->get(resource_type_id(type), LuaStack(L).to_id64(index)));
}

// --- Application ---

int application_platform(lua_State* L) {
    // A fixed answer rather than a query of the host, so scripts see the same platform name
    // wherever the process runs.
    lua_pushstring(L, "win32");
    return 1;
}

int application_build(lua_State* L) {
    // Also fixed: it doesn't follow the configuration the program was built in.
    lua_pushstring(L, "release");
    return 1;
}

// A new world whose level and flow call scripts in the calling state.
int application_new_world(lua_State* L) {
    if (!g_application)
        return 0;
    push_box(L, "World", g_application->new_world(environment_of(L)));
    return 1;
}

// The camera record among the world's units' cameras, and its unit; null
// for a camera that is not (or no longer) in the world.
Camera* find_camera(World* world, const Camera* camera, Unit** owner) {
    // The handle is only compared, never dereferenced, so a pointer to a camera that is gone
    // simply finds no match. *owner is written on a match alone; the caller has to set it
    // beforehand if it reads it after a failure.
    for (Unit* unit : world->units())
        for (Camera* candidate : unit->cameras)
            if (candidate == camera) {
                *owner = unit;
                return candidate;
            }
    return nullptr;
}

// (world, camera, viewport, shading environment): the environment's state
// and the world's frame go to the render thread, which then draws the world
// through the camera into the viewport of swap chain 0.
int application_render_world(lua_State* L) {
    constexpr const char* function = "Application.render_world";
    // Each read runs only if the one before it succeeded, so the first bad argument ends the chain
    // and the later readers stay silent. A null anywhere carries through to environment, which is
    // why the single test below covers all four arguments.
    World* world = read_world(L, 1, function);
    auto* camera_handle = world ? read_handle<Camera>(L, 2, function) : nullptr;
    GameViewport* viewport = camera_handle ? read_viewport(L, 3, function) : nullptr;
    ShadingEnvironment* environment = viewport ? read_shading_environment(L, 4, function) : nullptr;
    if (!environment || !g_application)
        return 0;
    Unit* owner = nullptr;
    Camera* camera = find_camera(world, camera_handle, &owner);
    // The handles are bare pointers that a script may have kept too long or taken from another
    // world. Searching the world's own lists by address settles both cases without touching what
    // the pointers refer to.
    bool viewport_known = false, environment_known = false;
    for (const GameViewport* candidate : world->viewports())
        viewport_known |= candidate == viewport;
    for (const ShadingEnvironment* candidate : world->shading_environments())
        environment_known |= candidate == environment;
    // This has to come before any use of the three objects: owner is still null when the camera
    // was not found, and the other two pointers are known to be live only once they turned up in
    // the world's lists.
    if (!camera || !viewport_known || !environment_known) {
        log_message("Script", "%s: the camera, viewport and shading environment must be the world's own", function);
        return 0;
    }
    environment->write_state();
    // The camera's node is an index into its unit's scene graph. With a node outside the graph the
    // debug pose keeps its former value, and the world is still rendered.
    if (camera->record.node < owner->scene_graph.node_count)
        world->set_debug_camera_pose(owner->scene_graph.world[camera->record.node]);
    RenderInterface* renderer = g_application->render_interface();
    renderer->update_world(world, world->time(), world->delta_time());
    renderer->render_world(world, &camera->owner, &viewport->owner, &environment->owner, 0);
    return 0;
}

// The world's boxes and handles are dead from here on; the world releases
// the script data references it and its units hold as it goes.
int application_release_world(lua_State* L) {
    World* world = read_world(L, 1, "Application.release_world");
    if (!world)
        return 0;
    g_application->release_world(world);
    return 0;
}

// (name) -> a package of that name, opened (not loaded) and in the
// application's package list. The application owns it (and releases it at
// shutdown if the script never does).
int application_resource_package(lua_State* L) {
    if (!g_application)
        return 0;
    // Tests for a real string, because lua_tostring would also accept a number and turn it into
    // text in place.
    if (lua_type(L, 1) != LUA_TSTRING) {
        log_bad_argument("Application.resource_package", 1, "package name");
        return 0;
    }
    ResourcePackage* package = g_application->open_package(*g_application, LuaStack(L).to_id64(1), lua_tostring(L, 1));
    // Being in this list is what makes the package releasable by script: release_resource_package
    // turns away a package it can't find here.
    g_application->packages().push_back(package);
    push_resource_package(L, package);
    return 1;
}

// The box is emptied: every copy of the value then reads as released.
// Refused (logged) while a world is busy, as releasing unloads the package.
int application_release_resource_package(lua_State* L) {
    ResourcePackage* package = read_box<ResourcePackage>(L, 1, "ResourcePackage", "Application.release_resource_package");
    if (!package || !g_application)
        return 0;
    Array<ResourcePackage*>& packages = g_application->packages();
    // The search compares addresses only, and comes before package_unload_refused, the first call
    // that dereferences the package.
    bool listed = false;
    for (ResourcePackage* candidate : packages)
        listed |= candidate == package;
    if (!listed) {
        log_message("Script", "Application.release_resource_package: argument 1 is not an open package");
        return 0;
    }
    // Asked before anything changes, so that after a refusal the box still holds its package and
    // the script can try again later. Past this point the box is emptied first and the package
    // deleted second, so no copy of the value can reach the package while it goes away.
    if (package_unload_refused(*package, "Application.release_resource_package"))
        return 0;
    *resource_package_box(L, 1) = nullptr;
    // Works from the local pointer, as the box is already null. The removal that follows uses the
    // pointer only as a value to look for in the list, not to reach the deleted object.
    g_application->delete_object(package);
    packages.remove_first(package);
    return 0;
}

// (world, template name) -> Viewport
int application_create_viewport(lua_State* L) {
    World* world = read_world(L, 1, "Application.create_viewport");
    if (!world)
        return 0;
    // The template is looked up by the 32-bit id of its name; the text of the name serves only the
    // message below.
    GameViewport* viewport = g_application->create_viewport(world, LuaStack(L).to_id32(2));
    if (!viewport) {
        log_message("Script", "Application.create_viewport: no viewport template named %s", name_text(L, 2));
        return 0;
    }
    // A light userdata is a plain address: Lua neither owns the viewport nor finalises it, and
    // dropping the value in the script doesn't destroy it. That is why the functions taking a
    // viewport check it against the world's list.
    lua_pushlightuserdata(L, viewport);
    return 1;
}

// A viewport that is not one of the world's own (another world's, or one
// destroyed already) is logged and left alone.
int application_destroy_viewport(lua_State* L) {
    constexpr const char* function = "Application.destroy_viewport";
    World* world = read_world(L, 1, function);
    auto* viewport = world ? read_handle<GameViewport>(L, 2, function) : nullptr;
    if (!viewport)
        return 0;
    // Decided by address before destroy_viewport is called, so a second call with the same handle
    // ends in the log message once the viewport has left the world's list.
    bool own = false;
    for (const GameViewport* candidate : world->viewports())
        own |= candidate == viewport;
    if (!own) {
        log_message("Script", "%s: argument 2 is not a viewport of the world", function);
        return 0;
    }
    g_application->destroy_viewport(world, viewport);
    return 0;
}

// A new sequence of new World boxes in creation order.
int application_worlds(lua_State* L) {
    // The table is made before the application is checked, so a script can loop over the result
    // even when there is no application: it is then empty, not nil.
    lua_newtable(L);
    if (!g_application)
        return 1;
    const Array<World*>& worlds = g_application->worlds();
    for (u32 i = 0; i < worlds.size(); ++i) {
        push_box(L, "World", worlds[i]);
        // Lua sequences start at 1, so worlds[0] goes to position 1. lua_rawseti also pops the
        // box, leaving the table on top for the next round.
        lua_rawseti(L, -2, static_cast<int>(i) + 1);
    }
    return 1;
}

// The names' ids in argument order; the order holds ten, further names are
// left out (logged).
int application_set_resource_property_preference_order(lua_State* L) {
    // Sets the size of the fixed array below as well as the cut-off. With 12 names the call logs,
    // kept becomes 10 and names 11 and 12 are ignored; with 3 names kept is 3 and the rest of the
    // array stays unset and is not passed on.
    constexpr int max_properties = 10;
    const int count = lua_gettop(L);
    if (count > max_properties)
        log_message("Script", "Application.set_resource_property_preference_order: only the first %d of %d names are kept",
                    max_properties, count);
    Id64 properties[max_properties];
    const int kept = count < max_properties ? count : max_properties;
    for (int i = 0; i < kept; ++i)
        properties[i] = LuaStack(L).to_id64(i + 1);
    // Called with no names at all, the function still passes on an order of length 0.
    if (g_application)
        g_application->set_resource_property_preference_order(properties, static_cast<u32>(kept));
    return 0;
}

// Gives two integers in every case; without a render interface both are 0, so a script that
// divides by the height has to allow for that.
int application_resolution(lua_State* L) {
    u32 width = 0, height = 0;
    if (g_application && g_application->render_interface())
        g_application->render_interface()->back_buffer_size(width, height);
    lua_pushinteger(L, width);
    lua_pushinteger(L, height);
    return 2;
}

// {x = width, y = height, z = output index} per mode, lists in order.
int application_enum_display_modes(lua_State* L) {
    lua_newtable(L);
    if (!g_application || !g_application->render_interface())
        return 1;
    // Runs on across the lists, so that the result is one flat sequence: lists of 3 and 2 modes
    // fill positions 1 to 5. Only the z component tells which output a mode belongs to.
    int n = 0;
    for (const DisplayModeList& list : g_application->render_interface()->display_modes()) {
        for (const DisplayModeSize& mode : list.modes) {
            const f32 entry[3] = {static_cast<f32>(mode.width), static_cast<f32>(mode.height),
                                  static_cast<f32>(list.output_index)};
            LuaStack(L).push_vector3(entry);
            lua_rawseti(L, -2, ++n);
        }
    }
    return 1;
}

// The resource is handed out as an opaque address, hence the void type. One value is returned even
// if nothing was found: a light userdata holding null, which in Lua is not nil.
int application_get_animation(lua_State* L) {
    lua_pushlightuserdata(L, loaded_resource<void>("animation", L, 1));
    return 1;
}

// (name, track, time) -> position, rotation, scalar.
int application_sample_camera_animation(lua_State* L) {
    const auto* animation = loaded_resource<CameraAnimationResource>("camera_animation", L, 1);
    if (!animation) {
        log_message("Script", "Application.sample_camera_animation: the camera animation is not loaded");
        return 0;
    }
    // A missing or non-numeric track reads as 0, the first track, and so passes the range check
    // without a message whenever the animation has tracks.
    const lua_Integer track = lua_tointeger(L, 2);
    // Only reports the bad track. Sampling goes on, so the script gets its three values either
    // way.
    if (track < 0 || track >= static_cast<lua_Integer>(animation->names.size()))
        log_message("Script", "Application.sample_camera_animation: track %lld is not in the animation",
                    static_cast<long long>(track));
    // A track that doesn't fit in 32 bits is replaced by the largest u32 rather than cast, because
    // the cast would wrap: 4294967296 would become 0 and silently sample the first track. A
    // negative track, such as -1, takes the same value.
    const CameraSample sample = sample_camera_animation(
        *animation, track < 0 || track > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<u32>(track),
        static_cast<f32>(lua_tonumber(L, 3)));
    LuaStack(L).push_vector3(sample.position);
    LuaStack(L).push_quaternion(sample.rotation);
    lua_pushnumber(L, sample.scalar);
    return 3;
}

// A table of each track name to its 0-based index.
int application_camera_animation_bones(lua_State* L) {
    const auto* animation = loaded_resource<CameraAnimationResource>("camera_animation", L, 1);
    if (!animation) {
        log_message("Script", "Application.camera_animation_bones: the camera animation is not loaded");
        return 0;
    }
    lua_newtable(L);
    for (u32 i = 0; i < animation->names.size(); ++i) {
        // The index counts from 0, unlike a Lua sequence, because it is the track number
        // sample_camera_animation takes. If two tracks share a name, the later index replaces the
        // earlier one.
        lua_pushinteger(L, i);
        lua_setfield(L, -2, animation->names[i].c_str());
    }
    return 1;
}

// The type of the argument at index as Lua names it; "nil" when it is missing.
const char* argument_type_name(lua_State* L, int index) {
    // luaL_typename alone would answer "no value" for an argument that was left out; here a
    // missing argument and an explicit nil read the same in messages.
    return lua_isnoneornil(L, index) ? "nil" : luaL_typename(L, index);
}

// (name, value): both text; a number is passed as its text, as Lua writes it.
int application_set_render_setting(lua_State* L) {
    const char* name = lua_tostring(L, 1);
    if (!name) {
        log_message("Script",
                    "Application.set_render_setting: the name of the render setting must be text, not a %s value",
                    argument_type_name(L, 1));
        return 0;
    }
    // lua_tostring accepts strings and numbers only. The number 2 arrives as "2", whereas the
    // boolean true gives null and is refused, so a script has to write it as the text "true". The
    // conversion happens on the stack slot, which keeps the text alive until the function returns.
    const char* value = lua_tostring(L, 2);
    if (!value) {
        log_message("Script",
                    "Application.set_render_setting: the value of the render setting %s must be text (a string or a "
                    "number), not a %s value",
                    name, argument_type_name(L, 2));
        return 0;
    }
    if (g_application && g_application->render_interface())
        g_application->render_interface()->set_render_setting(true, name, value);
    return 0;
}

// ("settings" or any other section, name): the value of the render settings
// or the render capabilities; nil when the store lacks the name.
int application_render_config(lua_State* L) {
    const char* section = lua_tostring(L, 1);
    const char* name = lua_tostring(L, 2);
    if (!section || !name || !g_application || !g_application->render_interface())
        return 0;
    // Any section name other than exactly "settings" selects the capabilities; an unknown section
    // is not reported.
    const bool settings = String(section) == String("settings");
    const ConfigTree* value = g_application->render_interface()->render_config_value(settings, name);
    if (!value)
        return 0;
    // Only single values are returned. An array, an object or any other type gives no result,
    // which a script can't tell from a name that is absent; push_settings_value, by contrast,
    // turns arrays and objects into tables.
    switch (value->type) {
    case ConfigTree::type_bool: lua_pushboolean(L, value->bool_value); return 1;
    case ConfigTree::type_int: lua_pushinteger(L, value->int_value); return 1;
    case ConfigTree::type_float: lua_pushnumber(L, value->float_value); return 1;
    case ConfigTree::type_string: lua_pushstring(L, value->string.c_str()); return 1;
    default: return 0;
    }
}

int application_argv(lua_State* L) {
    // Declared before the array that allocates from it, so that the array is destroyed first. The
    // strings may go with it, as lua_pushstring makes Lua's own copies.
    TempAllocator scratch;
    Array<String> arguments(scratch);
    get_command_line_arguments(arguments);
    // The arguments are returned as separate results, not in a table, so each needs a stack slot.
    // Lua guarantees a C function only 20 free slots (LUA_MINSTACK), and pushing more without this
    // check would overrun the stack.
    if (!lua_checkstack(L, static_cast<int>(arguments.size()))) {
        log_message("Script", "Application.argv: too many arguments to return");
        return 0;
    }
    for (const String& argument : arguments)
        lua_pushstring(L, argument.c_str());
    return static_cast<int>(arguments.size());
}

int application_quit(lua_State*) {
    if (g_application)
        g_application->quit();
    return 0;
}

// The store is fetched from the registry on each call. Coroutines share the registry of their main
// state and therefore see the same data. Without a store this function, get_data and has_data
// return no values.
int application_set_data(lua_State* L) {
    ScriptDataStore* store = application_data_store(L);
    return store ? script_set_data(L, *store, 1, "Application.set_data") : 0;
}

int application_get_data(lua_State* L) {
    ScriptDataStore* store = application_data_store(L);
    return store ? script_get_data(L, *store, 1, "Application.get_data", true) : 0;
}

int application_has_data(lua_State* L) {
    ScriptDataStore* store = application_data_store(L);
    return store ? script_has_data(L, *store, 1, "Application.has_data") : 0;
}

// Pushes a settings value as Lua sees it; a byte string pushes nil.
void push_settings_value(lua_State* L, const ConfigTree& value, u32 depth) {
    // One level keeps a table, a key and a value on the stack at once, and the levels above keep
    // theirs during the recursion, so room is asked for again at every level.
    if (depth > max_settings_depth || !lua_checkstack(L, 4)) {
        lua_pushnil(L);
        return;
    }
    switch (value.type) {
    case ConfigTree::type_bool: lua_pushboolean(L, value.bool_value); return;
    case ConfigTree::type_int: lua_pushinteger(L, value.int_value); return;
    case ConfigTree::type_float: lua_pushnumber(L, value.float_value); return;
    case ConfigTree::type_string: lua_pushstring(L, value.string.c_str()); return;
    case ConfigTree::type_array:
        // The size is known, so the sequence part is allocated once instead of growing with each
        // element.
        lua_createtable(L, static_cast<int>(value.array.size()), 0);
        for (u32 i = 0; i < value.array.size(); ++i) {
            // Relies on the call pushing exactly one value on every path, nil included;
            // lua_rawseti then takes that value and finds the table at -2. An element that comes
            // out as nil leaves a hole at its position, and the later elements keep theirs.
            push_settings_value(L, value.array[i], depth + 1);
            lua_rawseti(L, -2, static_cast<int>(i) + 1);
        }
        return;
    case ConfigTree::type_object:
        lua_newtable(L);
        for (const auto& member : value.object) {
            // The order is key, then value, with the table below them at -3, as lua_rawset
            // expects; it pops both. A member whose value comes out as nil is simply absent from
            // the table.
            lua_pushstring(L, member.key.c_str());
            push_settings_value(L, member.value, depth + 1);
            lua_rawset(L, -3);
        }
        return;
    default:
        lua_pushnil(L);
        return;
    }
}

// (key...): walks and makes the path (string keys members, number n element
// n - 1, other keys skipped) and pushes the node's value.
int application_win32_user_setting(lua_State* L) {
    if (!g_application)
        return 0;
    const int count = lua_gettop(L);
    // All positions are checked before the walk starts, because the walk creates what it doesn't
    // find: a bad third key noticed halfway would leave nodes made for the first two.
    for (int i = 1; i <= count; ++i) {
        if (lua_type(L, i) != LUA_TNUMBER)
            continue;
        const lua_Number position = lua_tonumber(L, i);
        // Written as a negated range so that NaN, for which both comparisons are false, is refused
        // too. The upper bound limits how far one call can make an array reach, and the range
        // keeps the cast to u32 below well defined.
        if (!(position >= 1.0 && position <= max_array_position)) {
            log_message("Script", "Application.win32_user_setting: argument %d is not an array position from 1 to %d",
                        i, static_cast<int>(max_array_position));
            return 0;
        }
    }
    ConfigTree* node = &g_application->user_settings();
    // For ("a", 2) the node goes from the root to member "a", then to its element 1. A fraction is
    // cut off by the cast, so 2.9 also means element 1. With no keys the node stays at the root
    // and the whole settings tree is returned.
    for (int i = 1; i <= count; ++i) {
        if (lua_type(L, i) == LUA_TSTRING)
            node = &(*node)[String(lua_tostring(L, i))];
        else if (lua_type(L, i) == LUA_TNUMBER)
            node = &node->element(static_cast<u32>(lua_tonumber(L, i)) - 1);
    }
    push_settings_value(L, *node, 0);
    return 1;
}

int application_save_win32_user_settings(lua_State*) {
    // The failure is only logged; the script gets no result to test. Without an application
    // nothing is saved and nothing is logged.
    if (g_application && !g_application->save_win32_user_settings())
        log_message("Script", "Application.save_win32_user_settings: the user settings could not be written");
    return 0;
}

int application_apply_win32_user_settings(lua_State*) {
    if (g_application)
        g_application->apply_win32_user_settings();
    return 0;
}

int application_process_id(lua_State* L) {
    lua_pushinteger(L, static_cast<lua_Integer>(::getpid()));
    return 1;
}

int application_time_since_launch(lua_State* L) {
    // Reads 0 without an application, so the result is a number in every case.
    lua_pushnumber(L, g_application ? g_application->time_since_launch() : 0.0);
    return 1;
}

// --- Window ---

Window* window() { return g_application ? g_application->window() : nullptr; }

int window_mouse_focus(lua_State* L) {
    // Without a window the answer is false, not nil; the other queries of this module do the same.
    lua_pushboolean(L, window() && window()->mouse_focus());
    return 1;
}

int window_set_mouse_focus(lua_State* L) {
    // Follows Lua's truth rules: only false and nil turn the setting off, so a missing argument
    // turns it off while the number 0 turns it on. The other setters that take a switch read it in
    // the same way.
    if (window())
        window()->set_mouse_focus(lua_toboolean(L, 1) != 0);
    return 0;
}

int window_set_focus(lua_State*) {
    if (window())
        window()->set_focus();
    return 0;
}

int window_set_title(lua_State* L) {
    const char* title = lua_tostring(L, 1);
    // A number is accepted and shown as its text. A missing title or one of another type is
    // ignored, leaving the present title in place.
    if (window() && title)
        window()->set_title(title);
    return 0;
}

// A non-empty name takes the cursor of that loaded "mouse_cursor" resource;
// an empty one gives the window no cursor of its own.
int window_set_cursor(lua_State* L) {
    size_t length = 0;
    const char* name = lua_tolstring(L, 1, &length);
    if (!window())
        return 0;
    // A missing or non-text argument counts as the empty name, so calling the function without
    // arguments also removes the window's own cursor.
    if (!name || length == 0) {
        window()->set_cursor(nullptr);
        return 0;
    }
    const auto* cursor = loaded_resource<MouseCursor>("mouse_cursor", L, 1);
    // An unknown name returns before set_cursor is reached, so the window keeps the cursor it had.
    if (!cursor) {
        log_message("Script", "Window.set_cursor: the mouse cursor '%s' is not loaded", name);
        return 0;
    }
    window()->set_cursor(cursor->cursor);
    return 0;
}

int window_show_cursor(lua_State* L) {
    lua_pushboolean(L, window() && window()->show_cursor());
    return 1;
}

int window_set_show_cursor(lua_State* L) {
    if (window())
        window()->set_show_cursor(lua_toboolean(L, 1) != 0);
    return 0;
}

int window_clip_cursor(lua_State* L) {
    lua_pushboolean(L, window() && window()->clip_cursor());
    return 1;
}

int window_set_clip_cursor(lua_State* L) {
    if (window())
        window()->set_clip_cursor(lua_toboolean(L, 1) != 0);
    return 0;
}

int window_minimize(lua_State*) {
    if (window())
        window()->minimize();
    return 0;
}

}  // namespace

// Null before the registration below has run, and also after it if it was given no application.
Application* bound_application() { return g_application; }

// The application is kept in one variable shared by all functions above, so registering again
// redirects every function already handed to scripts, not only those of the new environment. A
// null application is allowed: the functions are registered all the same.
void register_application_script_api(LuaEnvironment& environment, Application* application, Allocator* allocator) {
    g_application = application;
    // The environment's allocator is the fallback. Whichever is chosen has to outlive the Lua
    // state, since the store made with it is destroyed only when its userdata is finalised.
    create_application_data_store(environment.state(), allocator ? *allocator : environment.allocator());
    // Application.worlds boxes worlds under the World module table, whose
    // functions the World registrar adds.
    environment.module_table("World");
    // module_table leaves the table on the stack; only its existence matters here, so it is popped
    // to keep the stack balanced.
    lua_pop(environment.state(), 1);

    // The functions defined above are registered with a null last argument, as they reach the
    // application through g_application instead.
    environment.add_module_function("Application", "platform", &application_platform, nullptr);
    environment.add_module_function("Application", "build", &application_build, nullptr);
    environment.add_module_function("Application", "new_world", &application_new_world, nullptr);
    environment.add_module_function("Application", "render_world", &application_render_world, nullptr);
    environment.add_module_function("Application", "release_world", &application_release_world, nullptr);
    environment.add_module_function("Application", "worlds", &application_worlds, nullptr);
    environment.add_module_function("Application", "resource_package", &application_resource_package, nullptr);
    environment.add_module_function("Application", "release_resource_package",
                                    &application_release_resource_package, nullptr);
    environment.add_module_function("Application", "set_resource_property_preference_order",
                                    &application_set_resource_property_preference_order, nullptr);
    environment.add_module_function("Application", "resolution", &application_resolution, nullptr);
    environment.add_module_function("Window", "mouse_focus", &window_mouse_focus, nullptr);
    environment.add_module_function("Window", "set_mouse_focus", &window_set_mouse_focus, nullptr);
    environment.add_module_function("Window", "set_focus", &window_set_focus, nullptr);
    environment.add_module_function("Window", "set_title", &window_set_title, nullptr);
    environment.add_module_function("Window", "set_cursor", &window_set_cursor, nullptr);
    environment.add_module_function("Window", "show_cursor", &window_show_cursor, nullptr);
    environment.add_module_function("Window", "set_show_cursor", &window_set_show_cursor, nullptr);
    environment.add_module_function("Window", "clip_cursor", &window_clip_cursor, nullptr);
    environment.add_module_function("Window", "set_clip_cursor", &window_set_clip_cursor, nullptr);
    environment.add_module_function("Window", "minimize", &window_minimize, nullptr);
    environment.add_module_function("Application", "enum_display_modes", &application_enum_display_modes, nullptr);
    environment.add_module_function("Application", "open_url_in_browser", &application_open_url_in_browser, nullptr);
    environment.add_module_function("Application", "get_animation", &application_get_animation, nullptr);
    environment.add_module_function("Application", "sample_camera_animation", &application_sample_camera_animation,
                                    nullptr);
    environment.add_module_function("Application", "camera_animation_bones", &application_camera_animation_bones,
                                    nullptr);
    environment.add_module_function("Application", "create_viewport", &application_create_viewport, nullptr);
    environment.add_module_function("Application", "destroy_viewport", &application_destroy_viewport, nullptr);
    environment.add_module_function("Application", "set_render_setting", &application_set_render_setting, nullptr);
    environment.add_module_function("Application", "render_config", &application_render_config, nullptr);
    environment.add_module_function("Application", "argv", &application_argv, nullptr);
    environment.add_module_function("Application", "quit", &application_quit, nullptr);
    environment.add_module_function("Application", "set_data", &application_set_data, nullptr);
    environment.add_module_function("Application", "get_data", &application_get_data, nullptr);
    environment.add_module_function("Application", "has_data", &application_has_data, nullptr);
    // This function is handed the address of the settings tree, taken once at registration,
    // whereas win32_user_setting asks the application for the tree on each call. Both work on the
    // same tree as long as the application stays the same. Without an application the address is
    // null.
    environment.add_module_function("Application", "set_win32_user_setting", &application_set_win32_user_setting,
                                    application ? &application->user_settings() : nullptr);
    environment.add_module_function("Application", "win32_user_setting", &application_win32_user_setting, nullptr);
    environment.add_module_function("Application", "save_win32_user_settings",
                                    &application_save_win32_user_settings, nullptr);
    environment.add_module_function("Application", "apply_win32_user_settings",
                                    &application_apply_win32_user_settings, nullptr);
    environment.add_module_function("Application", "process_id", &application_process_id, nullptr);
    environment.add_module_function("Application", "time_since_launch", &application_time_since_launch, nullptr);
}

}  // namespace torven
