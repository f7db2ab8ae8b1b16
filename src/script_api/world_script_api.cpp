// The World script module: stepping a world, its units, particles, guis,
// line objects, level, sounds, script data, debug camera and shading
// environments. Argument 1 of every function is the World box.

#include <cmath>
#include <cstring>

#include "application/application.h"
#include "application/resources/register_resource_types.h"
#include "application/resources/resource_manager.h"
#include "foundation/containers/string.h"
#include "foundation/core/log.h"
#include "foundation/memory/temp_allocator.h"
#include "render/render_interface.h"
#include "script/id_debug_string.h"
#include "script/lua_environment.h"
#include "script/lua_stack.h"
#include "script/temporary_pool.h"
#include "script/script_registrars.h"
#include "script_api/binding_conventions.h"
#include "script_api/script_data_binding.h"
#include "script_api/world_binding.h"
#include "sound/wav_resource.h"
#include "world/level.h"
#include "world/unit.h"
#include "world/world.h"

namespace torven {

namespace {

// Recorded by the main state's registration: its resource manager serves
// World.load_level and World.set_sound_environment, its render interface the
// back-buffer size and the default shading environment.
Application* g_application = nullptr;

// How many materials one gui constructor call takes.
constexpr u32 max_gui_materials = 32;

// Resolves a unit reference to a unit of world; another world's unit is
// refused like a stale one (its lists are not this world's).
Unit* read_world_unit(lua_State* L, int index, World* world, const char* function) {
    // A null from read_unit passes straight through, so callers test one result for both a bad
    // reference and a unit that belongs elsewhere.
    Unit* unit = read_unit(L, index, function);
    if (unit && unit->world() != world) {
        log_message("Script", "%s: argument %d is a unit of another world", function, index);
        return nullptr;
    }
    return unit;
}

// A node index of the unit's scene graph (a fraction is cut off, as
// lua_tointeger cuts it); one that is not finite or names no node is logged.
bool read_node(lua_State* L, int index, const Unit& unit, const char* function, i32& node) {
    // value stays unset when the read fails, which is why the function returns before looking at
    // it; node is likewise untouched in that case.
    f32 value;
    if (!read_finite_argument(L, index, function, value))
        return false;
    // Cutting comes before the range test, so -0.5 becomes -0 and names node 0, while -1 is
    // refused. In a unit of 3 nodes, 2.9 names node 2 and 3.0 names none.
    const f32 whole = std::trunc(value);
    // The range is tested on the float, before the cast, because converting a float that does not
    // fit an i32 is undefined; 1e20 fails the comparison and ends as -1. A unit without nodes
    // refuses every index.
    node = whole >= 0.0f && whole < static_cast<f32>(unit.scene_graph.node_count) ? static_cast<i32>(whole) : -1;
    if (node < 0) {
        log_message("Script", "%s: argument %d is not a node of the unit", function, index);
        return false;
    }
    return true;
}

// The largest time step a world takes in one call, in seconds. A game
// passes its frame step (at most 0.2 s from the frame loop) or a few seconds
// to skip ahead; far larger steps (a world time of 1e30, after which no step
// moves it again) are mistakes. A minute keeps the world time small enough
// that the frame loop's shortest step, 0.5 ms, still advances it.
constexpr f32 max_time_step = 60.0f;

// The time step of the update functions: argument 2 when given, else the
// application's smoothed frame step. A negative, non-finite or too large
// step is refused (logged): the world's time would run backwards, stay NaN
// for good or stop advancing.
bool step_argument(lua_State* L, const char* function, f32& dt) {
    Application* application = bound_application();
    // lua_tonumber gives 0 for a value it cannot convert, so a given word such as "fast" means a
    // step of 0, not the application's step. With no bound application a left-out step is 0 too.
    dt = argument_given(L, 2) ? static_cast<f32>(lua_tonumber(L, 2)) : application ? application->dt() : 0.0f;
    // NaN fails the comparison with 0, and positive infinity passes it but fails isfinite. A step
    // of exactly 0 is accepted. The application's own step goes through the same tests as one
    // given by the script.
    if (!(dt >= 0.0f && std::isfinite(dt))) {
        log_message("Script", "%s: the time step %g is not a finite number of at least 0", function,
                    static_cast<f64>(dt));
        return false;
    }
    // Exactly 60 passes; 60.5 is refused outright rather than shortened to 60, so the world does
    // not move at all on such a call.
    if (dt > max_time_step) {
        log_message("Script", "%s: the time step %g is longer than the longest a world takes, %g s", function,
                    static_cast<f64>(dt), static_cast<f64>(max_time_step));
        return false;
    }
    return true;
}

// Builds a pose in row-vector form: the rotation fills the upper 3x3 rows and the position goes
// into row 3. The last column keeps the identity's 0, 0, 0, 1, so there is no scale or projection
// in it.
Matrix4x4 pose_from(const f32 position[3], const f32 rotation[4]) {
    f32 rows[3][3];
    rotation_rows(rotation, rows);
    Matrix4x4 pose = matrix4x4_identity();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            pose.m[r][c] = rows[r][c];
    // Position (5, 0, 2) ends in m[3][0], m[3][1] and m[3][2]; m[3][3] must stay 1 for the
    // translation to apply to points.
    for (int c = 0; c < 3; ++c)
        pose.m[3][c] = position[c];
    return pose;
}

// The same layout as pose_from with no turn. The sound calls use it because the sound world takes
// a whole pose where the script gives just a point.
Matrix4x4 pose_at(const f32 position[3]) {
    Matrix4x4 pose = matrix4x4_identity();
    for (int c = 0; c < 3; ++c)
        pose.m[3][c] = position[c];
    return pose;
}

// A position at index and an optional rotation after it: the pose of both
// (identity rotation when left out). False (logged) for a wrong math value
// or one that is not finite.
bool read_position_rotation(lua_State* L, int position_index, const char* function, Matrix4x4& pose) {
    // The position must be there, while the rotation after it may be left out; the quaternion
    // below is stored with w last, so 0, 0, 0, 1 is no turn.
    f32 position[3];
    f32 rotation[4] = {0, 0, 0, 1};
    if (!read_finite_vector3_argument(L, position_index, function, position) ||
        !read_optional_finite_quaternion_argument(L, position_index + 1, function, rotation))
        return false;
    // pose is written after both reads have succeeded, so on false the caller's matrix holds
    // whatever it held before and must not be used.
    pose = pose_from(position, rotation);
    return true;
}

// Compares addresses and does not read through item, so a handle whose object is already gone can
// still be looked up. The search is linear in the length of the list.
template <class T>
bool contains(const Array<T*>& list, const T* item) {
    for (const T* candidate : list)
        if (candidate == item)
            return true;
    return false;
}

// Finds a resource by type word and name. can_get is asked first so that get runs just for a
// resource that is there; null covers both a missing manager and a resource that is not loaded.
const void* loaded(ResourceManager* resources, const char* type, const Id64& name) {
    const Id64 type_id = resource_type_id(type);
    return resources && resources->can_get(type_id, name) ? resources->get(type_id, name) : nullptr;
}

// The block of a loaded sound resource ("wav" or "sound_environment") as the
// sound world takes it, named by the script's text; false when not loaded.
bool loaded_sound(lua_State* L, ResourceManager* resources, const char* type, int name_index, SoundResource& out) {
    // The caller picks the resource type by word, so playing a sound and setting an environment
    // share this path; out is filled only when true is returned.
    const Id64 type_id = resource_type_id(type);
    const Id64 name = LuaStack(L).to_id64(name_index);
    if (!resources || !resources->can_get(type_id, name))
        return false;
    const ResourceManager::RawBlock block = resources->get_raw(type_id, name);
    // The text pointer belongs to Lua and is guaranteed while the string stays at name_index,
    // which holds for the length of the script call.
    out = SoundResource{block.data, block.size, lua_tostring(L, name_index)};
    return true;
}

// --- stepping ---

int world_update(lua_State* L) {
    World* world = read_world(L, 1, "World.update");
    // dt gets its value from step_argument alone. A refused world ends the test below before the
    // step is read, and a refused step returns, so the unset value is not passed on.
    f32 dt;
    if (!world || !step_argument(L, "World.update", dt))
        return 0;
    world->update(dt);
    return 0;
}

// Reads its step exactly as World.update does, so leaving out argument 2 means the application's
// frame step here as well.
int world_update_animations(lua_State* L) {
    World* world = read_world(L, 1, "World.update_animations");
    f32 dt;
    if (!world || !step_argument(L, "World.update_animations", dt))
        return 0;
    world->update_animations(dt);
    return 0;
}

// Follows the same pattern as the two functions above, with the same limits on the step; a refused
// step leaves the scene as it was.
int world_update_scene(lua_State* L) {
    World* world = read_world(L, 1, "World.update_scene");
    f32 dt;
    if (!world || !step_argument(L, "World.update_scene", dt))
        return 0;
    world->update_scene(dt);
    return 0;
}

// For a refused world no value is pushed and 0 results are returned, so the script sees nil
// instead of a misleading time of 0. The other getters of the module answer a refused world in the
// same way.
int world_time(lua_State* L) {
    World* world = read_world(L, 1, "World.time");
    if (!world)
        return 0;
    lua_pushnumber(L, world->time());
    return 1;
}

// Reports the world's own step rather than the application's, so it need not match the frame step
// when a script passes its own step to the update functions.
int world_delta_time(lua_State* L) {
    World* world = read_world(L, 1, "World.delta_time");
    if (!world)
        return 0;
    lua_pushnumber(L, world->delta_time());
    return 1;
}

// --- units ---

// (name, [position], [rotation], [material name]) -> unit
int world_spawn_unit(lua_State* L) {
    World* world = read_world(L, 1, "World.spawn_unit");
    // Both names are checked before the pose is read or anything is spawned. The material is at
    // argument 5, behind position and rotation, so it is tested only when given.
    if (!world || !read_name_argument(L, 2, "World.spawn_unit") ||
        (argument_given(L, 5) && !read_name_argument(L, 5, "World.spawn_unit")))
        return 0;
    const Id64 name = LuaStack(L).to_id64(2);
    // These starting values, the origin and no turn, survive when the script leaves out the
    // position or the rotation. A given value that is not finite stops the spawn instead of
    // falling back to them.
    f32 position[3] = {0, 0, 0};
    f32 rotation[4] = {0, 0, 0, 1};
    if (!read_optional_finite_vector3_argument(L, 3, "World.spawn_unit", position) ||
        !read_optional_finite_quaternion_argument(L, 4, "World.spawn_unit", rotation))
        return 0;
    // A unit that is not loaded cannot be spawned, nor one with a material
    // override that is not (it would show its own materials, silently); the
    // script is told, the program goes on.
    if (!world->has_unit_resource(name)) {
        log_message("Script", "World.spawn_unit: unit %s is not loaded", name_text(L, 2));
        return 0;
    }
    // Decides two things that must agree: whether the material is looked up, and which form of
    // spawn_unit is called further down.
    const bool with_material = argument_given(L, 5);
    if (with_material && !world->material_resource(LuaStack(L).to_id64(5))) {
        log_message("Script", "World.spawn_unit: material %s is not loaded", name_text(L, 5));
        return 0;
    }
    const Matrix4x4 pose = pose_from(position, rotation);
    Unit* unit =
        with_material ? world->spawn_unit(name, LuaStack(L).to_id64(5), &pose) : world->spawn_unit(name, &pose);
    // Its spawn event may have destroyed it again.
    if (!unit) {
        log_message("Script", "World.spawn_unit: unit %s was destroyed by its own spawn event", lua_tostring(L, 2));
        return 0;
    }
    // The script gets a reference made from the unit's handle, not its address; read_world_unit
    // resolves it anew on each later call, so a unit destroyed in between can be noticed.
    LuaStack(L).push_unit_reference(unit->handle());
    return 1;
}

int world_destroy_unit(lua_State* L) {
    World* world = read_world(L, 1, "World.destroy_unit");
    if (!world)
        return 0;
    // The world check matters here: a unit of another world reads as null and is left alone,
    // because this world's lists do not hold it.
    if (Unit* unit = read_world_unit(L, 2, world, "World.destroy_unit"))
        world->destroy_unit(unit);
    return 0;
}

// Counts the same list that World.units copies, so the two agree when called with nothing spawned
// or destroyed in between.
int world_num_units(lua_State* L) {
    World* world = read_world(L, 1, "World.num_units");
    if (!world)
        return 0;
    lua_pushinteger(L, world->units().size());
    return 1;
}

// Returns a new table on each call. A script can destroy or spawn units while walking it, because
// it is a copy of the list and not a view; references to units destroyed meanwhile simply go
// stale.
int world_units(lua_State* L) {
    World* world = read_world(L, 1, "World.units");
    if (!world)
        return 0;
    const Array<Unit*>& units = world->units();
    // The size is given up front so Lua reserves the array part once instead of growing it as the
    // references are stored.
    lua_createtable(L, static_cast<int>(units.size()), 0);
    for (u32 i = 0; i < units.size(); ++i) {
        LuaStack(L).push_unit_reference(units[i]->handle());
        // Lua arrays count from 1, so unit 0 goes into slot 1. The table is at -2 while the
        // reference lies on top, and lua_rawseti pops the reference, leaving the table on top for
        // the next round and for the return.
        lua_rawseti(L, -2, static_cast<int>(i) + 1);
    }
    return 1;
}

int world_link_unit(lua_State* L) {
    World* world = read_world(L, 1, "World.link_unit");
    if (!world)
        return 0;
    // The child is read first, and a refused child leaves parent null without reading argument 3,
    // so one bad call does not go on to report the parent as well.
    Unit* child = read_world_unit(L, 2, world, "World.link_unit");
    Unit* parent = child ? read_world_unit(L, 3, world, "World.link_unit") : nullptr;
    i32 node = 0;
    // The node index refers to the parent's scene graph, since the child is attached to a node of
    // the parent; the child's own node count plays no part.
    if (!parent || !read_node(L, 4, *parent, "World.link_unit", node))
        return 0;
    // The world itself refuses a link that would close a loop, for example linking A below B when
    // B already hangs below A. The script gets a log line, not a return value.
    if (!world->link_unit(child, parent, node))
        log_message("Script", "World.link_unit: the parent is the unit itself or linked below it");
    return 0;
}

// Takes just the child, because a unit's link is ended from its own side; the former parent need
// not be named.
int world_unlink_unit(lua_State* L) {
    World* world = read_world(L, 1, "World.unlink_unit");
    if (!world)
        return 0;
    if (Unit* unit = read_world_unit(L, 2, world, "World.unlink_unit"))
        world->unlink_unit(unit);
    return 0;
}

// Acts on one unit through the world that owns it, so read_world_unit's ownership check comes
// before the call as in the other unit functions.
int world_update_unit(lua_State* L) {
    World* world = read_world(L, 1, "World.update_unit");
    if (!world)
        return 0;
    if (Unit* unit = read_world_unit(L, 2, world, "World.update_unit"))
        world->update_unit(unit);
    return 0;
}

int world_physics_world(lua_State* L) {
    World* world = read_world(L, 1, "World.physics_world");
    if (!world)
        return 0;
    // Goes out as a box carrying its type name, so later calls can check what they were given.
    // Line objects, guis and levels go out as bare light userdata instead.
    push_box(L, "PhysicsWorld", world->physics_world());
    return 1;
}

// --- line objects ---

int world_create_line_object(lua_State* L) {
    World* world = read_world(L, 1, "World.create_line_object");
    if (!world)
        return 0;
    // Follows Lua's idea of truth: nil, false or no argument gives false, but the number 0 counts
    // as true.
    const bool disable_depth_test = lua_gettop(L) >= 2 && lua_toboolean(L, 2) != 0;
    // Light userdata is not garbage collected, so dropping the script's variable frees nothing;
    // World.destroy_line_object is how a script gives the line object back.
    lua_pushlightuserdata(L, world->create_line_object(disable_depth_test));
    return 1;
}

int world_destroy_line_object(lua_State* L) {
    World* world = read_world(L, 1, "World.destroy_line_object");
    if (!world)
        return 0;
    // The world ignores a line object that is not one of its own.
    if (auto* line_object = read_handle<LineObject>(L, 2, "World.destroy_line_object"))
        world->destroy_line_object(line_object);
    return 0;
}

// --- particles ---

int world_create_particles(lua_State* L) {
    World* world = read_world(L, 1, "World.create_particles");
    if (!world || !read_name_argument(L, 2, "World.create_particles"))
        return 0;
    // Unlike in World.spawn_unit, the position is required here; just the rotation may be left
    // out. pose is filled by the read that follows.
    Matrix4x4 pose;
    if (!read_position_rotation(L, 3, "World.create_particles", pose))
        return 0;
    // The particle world makes nothing (id 0) of an effect that is not loaded.
    const u32 id = world->services().create_particles(LuaStack(L).to_id64(2), pose);
    if (id == 0) {
        log_message("Script", "World.create_particles: particle effect %s is not loaded", name_text(L, 2));
        return 0;
    }
    // The effect is known to scripts as a plain number from here on, which the destroy, stop, move
    // and link functions take as argument 2.
    lua_pushinteger(L, id);
    return 1;
}

int world_destroy_particles(lua_State* L) {
    World* world = read_world(L, 1, "World.destroy_particles");
    if (!world)
        return 0;
    // lua_tointeger turns a value that is not a number into 0, the same id that
    // World.create_particles treats as no effect.
    world->services().destroy_particles(static_cast<u32>(lua_tointeger(L, 2)));
    return 0;
}

// Takes the id in the same way as World.destroy_particles, but asks for an end to new particles
// rather than for the effect's removal.
int world_stop_spawning_particles(lua_State* L) {
    World* world = read_world(L, 1, "World.stop_spawning_particles");
    if (!world)
        return 0;
    world->services().stop_spawning_particles(static_cast<u32>(lua_tointeger(L, 2)));
    return 0;
}

int world_move_particles(lua_State* L) {
    World* world = read_world(L, 1, "World.move_particles");
    if (!world)
        return 0;
    // The whole pose is passed on, so a left-out rotation sends the identity and not the rotation
    // the effect has now; a script that wants to keep a turn must give it again with each move.
    Matrix4x4 pose;
    if (!read_position_rotation(L, 3, "World.move_particles", pose))
        return 0;
    world->services().move_particles(static_cast<u32>(lua_tointeger(L, 2)), pose);
    return 0;
}

// (id, unit, node, offset, mode): mode "destroy" 0, "stop" 1, "unlink" 2;
// any other word keeps the effect alive where it is, as "unlink" does.
int world_link_particles(lua_State* L) {
    World* world = read_world(L, 1, "World.link_particles");
    if (!world)
        return 0;
    // The unit is read before the node and the offset because the node can be checked only against
    // that unit's scene graph.
    Unit* unit = read_world_unit(L, 3, world, "World.link_particles");
    i32 node = 0;
    Matrix4x4 offset;
    // The tests run from left to right and stop at the first refusal, so *unit is reached only
    // with a unit in hand and offset is used only once it has been filled.
    if (!unit || !read_node(L, 4, *unit, "World.link_particles", node) ||
        !read_finite_matrix4x4_argument(L, 5, "World.link_particles", &offset.m[0][0]))
        return 0;
    // lua_tostring gives null for a missing argument or a table, so the word is tested before each
    // strcmp, which must not be handed null; mode then keeps its starting value of 2.
    const char* mode_word = lua_tostring(L, 6);
    u32 mode = 2;
    if (mode_word && std::strcmp(mode_word, "destroy") == 0)
        mode = 0;
    else if (mode_word && std::strcmp(mode_word, "stop") == 0)
        mode = 1;
    world->services().link_particles(static_cast<u32>(lua_tointeger(L, 2)), *unit, node, offset, mode);
    return 0;
}

// --- guis ---

// Reads the option words from first on into description and materials; true
// unless a material word names no loaded material (logged, nothing made).
bool read_gui_options(lua_State* L, int first, bool screen, World* world, GuiDescription& description,
                      const void** materials, u32& material_count, const char* function) {
    // Words can come in any order, each followed by its own values. For (world, "scale", 2, 2,
    // "material", "fonts") the walk starts at 2, reads the numbers at 3 and 4 and skips past them,
    // then finds "material" at 5 and its name at 6.
    const int count = lua_gettop(L);
    for (int i = first; i <= count; ++i) {
        // The type is tested first because lua_tostring would turn a number into a string, in
        // place on the stack. With the test, stray numbers and nil are passed over instead of
        // being taken for words.
        const char* word = lua_type(L, i) == LUA_TSTRING ? lua_tostring(L, i) : nullptr;
        if (!word)
            continue;
        // Scale and docking count for screen guis alone. For a world gui this word matches
        // nothing, and the two numbers after it are skipped as values that are not strings.
        if (screen && std::strcmp(word, "scale") == 0) {
            description.scale_x = static_cast<f32>(lua_tonumber(L, i + 1));
            description.scale_y = static_cast<f32>(lua_tonumber(L, i + 2));
            i += 2;
        } else if (screen && std::strcmp(word, "dock_right") == 0) {
            description.dock_right = 1;
        } else if (screen && std::strcmp(word, "dock_top") == 0) {
            description.dock_top = 1;
        } else if (std::strcmp(word, "material") == 0) {
            // Moves on to the name, so the loop's own step then lands behind it and a material
            // that happens to be called "scale" is not read as an option.
            ++i;
            if (!read_name_argument(L, i, function))
                return false;
            const void* material = loaded(world->resources(), "material", LuaStack(L).to_id64(i));
            if (!material) {
                log_message("Script", "%s: material %s is not loaded", function, name_text(L, i));
                return false;
            }
            // Tested before the store, so the callers' arrays of max_gui_materials entries are not
            // overrun: the 32nd material still fits, and a 33rd refuses the whole gui.
            if (material_count == max_gui_materials) {
                log_message("Script", "%s: more than %u materials", function, max_gui_materials);
                return false;
            }
            // Materials keep the order in which the script named them, and a name given twice
            // takes two places; nothing is sorted or merged.
            materials[material_count++] = material;
        }
    }
    return true;
}

// A null pointer pushed as light userdata would count as true in Lua, so a gui that was not made
// returns no value and a script's "if gui then" works.
int push_gui(lua_State* L, void* gui) {
    if (!gui)
        return 0;
    lua_pushlightuserdata(L, gui);
    return 1;
}

// ([x, y], options...)
int world_create_screen_gui(lua_State* L) {
    World* world = read_world(L, 1, "World.create_screen_gui");
    if (!world)
        return 0;
    GuiDescription description;
    // The kind tells the two constructors apart in the shared create_gui call: 1 for a screen gui
    // here, 0 in World.create_world_gui.
    description.kind = 1;
    // Both sizes stay 0 when there is no application or no render interface to ask, and the gui is
    // still described and requested with them.
    u32 width = 0, height = 0;
    if (g_application && g_application->render_interface())
        g_application->render_interface()->back_buffer_size(width, height);
    description.width = static_cast<f32>(width);
    description.height = static_cast<f32>(height);
    int first = 2;
    // A position is taken only if argument 2 is a real number and an argument 3 exists. (world,
    // 10, 20, "dock_top") reads x 10, y 20 and starts the options at 4; (world, "dock_top") keeps
    // the default position and starts at 2.
    if (lua_gettop(L) >= 3 && lua_type(L, 2) == LUA_TNUMBER) {
        description.x = static_cast<f32>(lua_tonumber(L, 2));
        description.y = static_cast<f32>(lua_tonumber(L, 3));
        first = 4;
    }
    // The array is left unset on purpose of cost and meaning: material_count says how many leading
    // entries hold a material, and it travels with the array to create_gui.
    const void* materials[max_gui_materials];
    u32 material_count = 0;
    if (!read_gui_options(L, first, true, world, description, materials, material_count, "World.create_screen_gui"))
        return 0;
    return push_gui(L, world->services().create_gui(description, materials, material_count));
}

// (pose, extent x, extent y, options...)
int world_create_world_gui(lua_State* L) {
    World* world = read_world(L, 1, "World.create_world_gui");
    if (!world)
        return 0;
    GuiDescription description;
    description.kind = 0;
    if (!read_matrix4x4_argument(L, 2, "World.create_world_gui", &description.pose.m[0][0]))
        return 0;
    // The extents have fixed places before the options, so they cannot be left out when options
    // follow; a value that cannot be converted reads as 0.
    description.extent_x = static_cast<f32>(lua_tonumber(L, 3));
    description.extent_y = static_cast<f32>(lua_tonumber(L, 4));
    const void* materials[max_gui_materials];
    u32 material_count = 0;
    // Options begin at 5, behind the world, the pose and the two extents.
    if (!read_gui_options(L, 5, false, world, description, materials, material_count, "World.create_world_gui"))
        return 0;
    return push_gui(L, world->services().create_gui(description, materials, material_count));
}

int world_destroy_gui(lua_State* L) {
    World* world = read_world(L, 1, "World.destroy_gui");
    if (!world)
        return 0;
    // Guis belong to the world's services, so the same world that made the gui has to be passed as
    // argument 1 to destroy it.
    if (void* gui = read_handle<void>(L, 2, "World.destroy_gui"))
        world->services().destroy_gui(gui);
    return 0;
}

// --- level ---

// (name, [script object]) -> Level. The level holds the reference to the
// script object and releases it when it is replaced or its world goes.
int world_load_level(lua_State* L) {
    World* world = read_world(L, 1, "World.load_level");
    // One null test covers two refusals: name is null when the world was refused, in which case
    // argument 2 is not read, and when argument 2 is not a name.
    const char* name = world ? read_name_argument(L, 2, "World.load_level") : nullptr;
    if (!name)
        return 0;
    // -2 is Lua's LUA_NOREF, the reference that stands for no value, so a level without a script
    // object can be told from one with it.
    i32 reference = -2;
    if (argument_given(L, 3)) {
        // luaL_ref pops the value it stores, so a copy is pushed for it and the arguments stay
        // where they are. The registry entry then keeps the script object from being collected
        // until it is released.
        lua_pushvalue(L, 3);
        reference = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    Level* level = world->load_level(LuaStack(L).to_id64(2), reference, name);
    if (!level)
        return 0;
    lua_pushlightuserdata(L, level);
    return 1;
}

int world_level(lua_State* L) {
    World* world = read_world(L, 1, "World.level");
    if (!world)
        return 0;
    lua_pushlightuserdata(L, world->level());
    return 1;
}

// --- sound ---

// (name, [loop], [range], [position], [group]) -> sound id
int world_play_sound(lua_State* L) {
    World* world = read_world(L, 1, "World.play_sound");
    if (!world || !read_name_argument(L, 2, "World.play_sound"))
        return 0;
    const int count = lua_gettop(L);
    SoundResource wav;
    // The sound is looked up in this world's resources before the optional arguments are read, so
    // a sound that is not loaded is the first thing reported.
    if (!loaded_sound(L, world->resources(), "wav", 2, wav)) {
        log_message("Script", "World.play_sound: sound %s is not loaded", name_text(L, 2));
        return 0;
    }
    // As with any Lua truth test, 0 passed as loop means true; false, nil or a left-out argument
    // plays the sound once.
    const bool loop = count >= 3 && lua_toboolean(L, 3) != 0;
    const u32 group = argument_given(L, 6) ? LuaStack(L).to_id32(6) : 0u;
    // Only a number sets the range and only a Vector3 positions the sound;
    // any other value leaves the default (fixed panning). A range or
    // position that is not finite plays nothing.
    f32 range = 0;
    // The type is compared directly, so a numeric string such as "20" does not count as a range,
    // although Lua itself would convert it.
    const bool ranged = count >= 4 && lua_type(L, 4) == LUA_TNUMBER;
    if (ranged && !read_finite_argument(L, 4, "World.play_sound", range))
        return 0;
    f32 position[3] = {0, 0, 0};
    // The temporary's tag tells a Vector3 from other math values; a quaternion in this place is
    // passed over and the sound stays without a position.
    const bool positioned = count >= 5 && temporary_tag(L, 5) == Vector3Temporary::type_tag;
    if (positioned && !read_finite_vector3_argument(L, 5, "World.play_sound", position))
        return 0;
    // Every argument has been read by this point, so a refused range or position cannot leave a
    // half-configured sound playing.
    SoundWorld& sounds = *world->sound_world();
    const u32 id = sounds.play(wav, loop, group);
    // Range and position need the id, so they are set right after the start and just when given;
    // otherwise the sound keeps what play gave it.
    if (ranged)
        sounds.set_range(id, range);
    if (positioned)
        sounds.set_position(id, pose_at(position));
    lua_pushinteger(L, id);
    return 1;
}

// The id is the number World.play_sound returned; a value that is not a number reads as 0.
int world_stop_sound(lua_State* L) {
    World* world = read_world(L, 1, "World.stop_sound");
    if (!world)
        return 0;
    world->sound_world()->stop(static_cast<u32>(lua_tointeger(L, 2)));
    return 0;
}

int world_set_listener(lua_State* L) {
    World* world = read_world(L, 1, "World.set_listener");
    if (!world)
        return 0;
    // Read into a local first: a refused matrix may leave it partly filled, and the listener must
    // keep its old pose whole in that case.
    Matrix4x4 pose;
    if (read_finite_matrix4x4_argument(L, 2, "World.set_listener", &pose.m[0][0]))
        world->sound_world()->listener_pose = pose;
    return 0;
}

int world_set_sound_position(lua_State* L) {
    World* world = read_world(L, 1, "World.set_sound_position");
    if (!world)
        return 0;
    f32 position[3];
    // The id is argument 2 but is read last, once the position has passed. The sound gets a pose
    // without a turn, as World.play_sound gives it.
    if (read_finite_vector3_argument(L, 3, "World.set_sound_position", position))
        world->sound_world()->set_position(static_cast<u32>(lua_tointeger(L, 2)), pose_at(position));
    return 0;
}

int world_set_sound_range(lua_State* L) {
    World* world = read_world(L, 1, "World.set_sound_range");
    f32 range;
    // The world is tested first, so with a refused world the range is neither read nor logged
    // about; range is used only after a successful read.
    if (world && read_finite_argument(L, 3, "World.set_sound_range", range))
        world->sound_world()->set_range(static_cast<u32>(lua_tointeger(L, 2)), range);
    return 0;
}

int world_set_sound_volume(lua_State* L) {
    World* world = read_world(L, 1, "World.set_sound_volume");
    f32 volume;
    // The volume is checked for being finite and is then handed on as given, with no scaling or
    // clamping at this level.
    if (world && read_finite_argument(L, 3, "World.set_sound_volume", volume))
        world->sound_world()->set_volume(static_cast<u32>(lua_tointeger(L, 2)), volume);
    return 0;
}

int world_set_mixer_volume(lua_State* L) {
    World* world = read_world(L, 1, "World.set_mixer_volume");
    f32 volume;
    // Argument 2 is read with to_id32, as World.play_sound reads its group, and not as a sound id;
    // one call can therefore concern more than a single sound.
    if (world && read_finite_argument(L, 3, "World.set_mixer_volume", volume))
        world->sound_world()->set_mixer_volume(LuaStack(L).to_id32(2), volume);
    return 0;
}

int world_set_sound_environment(lua_State* L) {
    World* world = read_world(L, 1, "World.set_sound_environment");
    if (!world || !read_name_argument(L, 2, "World.set_sound_environment"))
        return 0;
    // The application's manager comes first and the world's serves when no application is
    // registered, whereas World.play_sound asks the world's. A null manager is handled in
    // loaded_sound and reported as not loaded.
    ResourceManager* resources = g_application ? g_application->resource_manager() : world->resources();
    SoundResource environment;
    if (!loaded_sound(L, resources, "sound_environment", 2, environment)) {
        log_message("Script", "World.set_sound_environment: sound environment %s is not loaded", name_text(L, 2));
        return 0;
    }
    // Reached only with a loaded block, so a wrong name leaves the environment that was set before
    // in place.
    world->sound_world()->set_environment(environment);
    return 0;
}

int world_link_sound(lua_State* L) {
    World* world = read_world(L, 1, "World.link_sound");
    if (!world)
        return 0;
    Unit* unit = read_world_unit(L, 3, world, "World.link_sound");
    i32 node = 0;
    // The unit goes along with its scene graph, against which the node was just checked. read_node
    // accepts no negative index, so the cast to unsigned keeps the value.
    if (unit && read_node(L, 4, *unit, "World.link_sound", node))
        world->sound_world()->link(static_cast<u32>(lua_tointeger(L, 2)), *unit, unit->scene_graph,
                                   static_cast<u32>(node));
    return 0;
}

// --- script data ---

int world_set_data(lua_State* L) {
    World* world = read_world(L, 1, "World.set_data");
    if (!world)
        return 0;
    // Keys and value start at argument 2, behind the World box. The helper works on the Lua stack
    // itself, so its result count has to be returned unchanged.
    return script_set_data(L, world->data(), 2, "World.set_data");
}

int world_get_data(lua_State* L) {
    World* world = read_world(L, 1, "World.get_data");
    if (!world)
        return 0;
    // Reads from the same store that World.set_data fills; each world has its own, so equal keys
    // in two worlds do not meet.
    return script_get_data(L, world->data(), 2, "World.get_data", true);
}

int world_has_data(lua_State* L) {
    World* world = read_world(L, 1, "World.has_data");
    if (!world)
        return 0;
    // Lets a script ask about a key path without fetching the value; the path starts at 2 as in
    // the other two data functions.
    return script_has_data(L, world->data(), 2, "World.has_data");
}

// --- lines, debug camera, shading environments ---

int world_clear_permanent_lines(lua_State* L) {
    World* world = read_world(L, 1, "World.clear_permanent_lines");
    if (!world)
        return 0;
    world->clear_permanent_lines();
    return 0;
}

int world_debug_camera_pose(lua_State* L) {
    World* world = read_world(L, 1, "World.debug_camera_pose");
    if (!world)
        return 0;
    // The pose is handed over by the address of its first element, so it is read as consecutive
    // floats, row after row, with the position in the last row.
    LuaStack(L).push_matrix4x4(&world->debug_camera_pose().m[0][0]);
    return 1;
}

// ([name]): without a name, the render setting "default_shading_environment".
int world_create_shading_environment(lua_State* L) {
    World* world = read_world(L, 1, "World.create_shading_environment");
    if (!world)
        return 0;
    // An empty id stands for no name. It remains when neither the script nor the render setting
    // gives one, and the message further down stays silent for it.
    Id64 name;
    const char* text = nullptr;
    if (argument_given(L, 2)) {
        name = LuaStack(L).to_id64(2);
        // The text is kept just for the message. When the script passes an id instead of a string,
        // text stays null and id_debug_string supplies something to print.
        text = lua_type(L, 2) == LUA_TSTRING ? lua_tostring(L, 2) : nullptr;
    } else if (g_application && g_application->render_interface()) {
        const ConfigTree* setting =
            g_application->render_interface()->render_config_value(true, "default_shading_environment");
        // A missing setting, or one that is not a string, leaves the name empty instead of being
        // reported; text then points into the setting's own string.
        if (setting && setting->type == ConfigTree::type_string)
            name = Id64(text = setting->string.c_str());
    }
    // The environment is made even when its resource is not loaded, and the script still gets it
    // back after the log line, so it can be set and destroyed like any other.
    ShadingEnvironment* environment = world->create_shading_environment(name);
    if (name != Id64() && !environment->resource())
        log_message("Script",
                    "World.create_shading_environment: shading_environment \"%s\" is not loaded: the environment "
                    "has no values and no materials",
                    text ? text : id_debug_string(name));
    lua_pushlightuserdata(L, environment);
    return 1;
}

// The handle is a bare address with no record of its owner or lifetime, so it is looked up in the
// world's list before use. An environment that was destroyed, or that belongs to another world, is
// logged and read as null.
ShadingEnvironment* read_shading_environment(lua_State* L, int index, World* world, const char* function) {
    auto* environment = read_handle<ShadingEnvironment>(L, index, function);
    if (environment && !contains(world->shading_environments(), environment)) {
        log_message("Script", "%s: argument %d is not a shading environment of the world", function, index);
        return nullptr;
    }
    return environment;
}

int world_set_shading_environment(lua_State* L) {
    World* world = read_world(L, 1, "World.set_shading_environment");
    if (!world)
        return 0;
    // Argument 3 is the name handed on with the environment; it is converted only after the
    // environment was found in this world.
    if (ShadingEnvironment* environment = read_shading_environment(L, 2, world, "World.set_shading_environment"))
        world->set_shading_environment(environment, LuaStack(L).to_id64(3));
    return 0;
}

int world_destroy_shading_environment(lua_State* L) {
    World* world = read_world(L, 1, "World.destroy_shading_environment");
    if (!world)
        return 0;
    // Destroying takes the environment off the list that is searched here, so a second call with
    // the same handle is logged instead of reaching the world again.
    if (ShadingEnvironment* environment = read_shading_environment(L, 2, world, "World.destroy_shading_environment"))
        world->destroy_shading_environment(environment);
    return 0;
}

}  // namespace

void register_world_script_api(LuaEnvironment& environment, Application* application) {
    // Set before any function is added, so no World function can run ahead of it. It is one value
    // for the whole module: registering again with another application replaces it for functions
    // registered earlier too.
    g_application = application;
    // Pairs the name a script calls with its C function; the names carry no "World." prefix
    // because the module name is given separately below.
    struct Entry {
        const char* name;
        lua_CFunction function;
    };
    // Each function needs its line here to be reachable from scripts; defining it above is not
    // enough.
    static const Entry entries[] = {
        {"update", &world_update},
        {"update_animations", &world_update_animations},
        {"update_scene", &world_update_scene},
        {"time", &world_time},
        {"delta_time", &world_delta_time},
        {"spawn_unit", &world_spawn_unit},
        {"destroy_unit", &world_destroy_unit},
        {"num_units", &world_num_units},
        {"units", &world_units},
        {"link_unit", &world_link_unit},
        {"unlink_unit", &world_unlink_unit},
        {"update_unit", &world_update_unit},
        {"physics_world", &world_physics_world},
        {"create_line_object", &world_create_line_object},
        {"destroy_line_object", &world_destroy_line_object},
        {"create_particles", &world_create_particles},
        {"destroy_particles", &world_destroy_particles},
        {"stop_spawning_particles", &world_stop_spawning_particles},
        {"move_particles", &world_move_particles},
        {"link_particles", &world_link_particles},
        {"create_screen_gui", &world_create_screen_gui},
        {"create_world_gui", &world_create_world_gui},
        {"destroy_gui", &world_destroy_gui},
        {"load_level", &world_load_level},
        {"level", &world_level},
        {"play_sound", &world_play_sound},
        {"stop_sound", &world_stop_sound},
        {"set_listener", &world_set_listener},
        {"set_sound_position", &world_set_sound_position},
        {"set_sound_range", &world_set_sound_range},
        {"set_sound_volume", &world_set_sound_volume},
        {"set_mixer_volume", &world_set_mixer_volume},
        {"set_sound_environment", &world_set_sound_environment},
        {"link_sound", &world_link_sound},
        {"set_data", &world_set_data},
        {"get_data", &world_get_data},
        {"has_data", &world_has_data},
        {"clear_permanent_lines", &world_clear_permanent_lines},
        {"debug_camera_pose", &world_debug_camera_pose},
        {"create_shading_environment", &world_create_shading_environment},
        {"set_shading_environment", &world_set_shading_environment},
        {"destroy_shading_environment", &world_destroy_shading_environment},
    };
    // Checked while compiling: adding or removing an entry without changing the 42 stops the
    // build, so the table cannot change size unnoticed.
    static_assert(sizeof entries / sizeof entries[0] == 42, "the World module has 42 functions");
    for (const Entry& entry : entries)
        environment.add_module_function("World", entry.name, entry.function, nullptr);
}

}  // namespace torven
