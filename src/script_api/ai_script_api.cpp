// The AI script modules: Broadphase (a grid of unit spheres for proximity
// queries), Flock (steered agents, moved when the script updates them) and
// AI.find_intersecting_units. Broadphase and Flock objects are made by
// calling the module table, live in boxes and are freed when the box is
// collected (or by an explicit __gc, which empties the box so that a later
// use is refused). Every argument is checked: a bad one is logged and the
// call does nothing, never a script error. Main state only.

#include "script_api/ai_script_api.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ai/broadphase.h"
#include "ai/flock.h"
#include "ai/navigation_mesh.h"
#include "application/application.h"
#include "foundation/core/log.h"
#include "foundation/math/math_helpers.h"
#include "foundation/memory/temp_allocator.h"
#include "script/lua_environment.h"
#include "script/lua_stack.h"
#include "script/script_registrars.h"
#include "script/unit_reference.h"
#include "script_api/binding_conventions.h"
#include "script_api/world_binding.h"
#include "world/level.h"
#include "world/unit.h"
#include "world/world.h"

namespace torven {

namespace {

// Both registrars below set this pointer, and the Broadphase and Flock bindings use it to create
// and delete their objects. It has to outlive the Lua state's boxes, because a box collected late
// still calls delete_object through it.
Allocator* g_ai_allocator = nullptr;
// May be null: flocks are then made without a job system, and level_of_mesh finds no level, so no
// navigation mesh can be set.
Application* g_ai_application = nullptr;

// find_intersecting_units returns at most this many pairs: coincident units
// would otherwise fill a table with n^2 entries.
constexpr u32 max_intersecting_pairs = 1u << 20;

// True when index holds a box of module that was emptied: the collector
// finalises every box, also one a script already freed with __gc.
bool is_emptied_box(lua_State* L, int index, const char* module) {
    // The size test comes before the memcpy below, which reads a whole pointer out of the
    // userdata. lua_getmetatable is tested last because it pushes only when it succeeds, so the
    // early return leaves the stack as it was.
    if (lua_type(L, index) != LUA_TUSERDATA || lua_objlen(L, index) < sizeof(void*) || !lua_getmetatable(L, index))
        return false;
    lua_getfield(L, LUA_REGISTRYINDEX, module);
    // The registry keeps each module's box metatable under the module's name. Comparing the tables
    // by identity tells an emptied Broadphase box from an emptied Flock box, as both hold nothing
    // but a null pointer.
    const bool same = lua_rawequal(L, -1, -2) != 0;
    lua_pop(L, 2);
    void* object;
    std::memcpy(&object, lua_touserdata(L, index), sizeof object);
    return same && !object;
}

// Methods are called as object:method(...), so the box is argument 1 and the script's own
// arguments start at 2. Null means the argument was refused, and the binding then returns no
// result.
Broadphase* read_broadphase(lua_State* L, const char* function) {
    return read_box<Broadphase>(L, 1, "Broadphase", function);
}

// The agent index at index of flock; false (logged) when it names no agent.
bool read_agent(lua_State* L, int index, const Flock& flock, const char* function, i32& agent) {
    i64 value;
    if (!read_index_argument(L, index, function, flock.agent_count(), value))
        return false;
    agent = static_cast<i32>(value);
    return true;
}

// --- Broadphase -----------------------------------------------------------

// Broadphase(radius, expected count): a count that is not a finite number is
// refused, one outside 0 .. max_expected_count is clamped.
int broadphase_call(lua_State* L) {
    // This has to come before any argument is read: __call passes the module table first, and
    // removing it makes radius argument 1 and count argument 2, the numbers the log lines name.
    drop_called_module(L);
    f32 radius, count;
    if (!read_number_argument(L, 1, "Broadphase", 1.0e-6, max_ai_radius, radius))
        return 0;
    if (!lua_isnumber(L, 2)) {
        log_bad_argument("Broadphase", 2, "number");
        return 0;
    }
    if (!read_finite_argument(L, 2, "Broadphase", count))
        return 0;
    // Clamping happens while the value is still a float, because converting a float outside the
    // integer range is undefined. A count of -5 becomes 0, and 1e12 becomes max_expected_count.
    const f32 expected = std::clamp<f32>(count, 0.0f, static_cast<f32>(Broadphase::max_expected_count));
    auto* broadphase = g_ai_allocator->make_new<Broadphase>(*g_ai_allocator, radius, static_cast<i32>(expected));
    push_box(L, "Broadphase", broadphase);
    return 1;
}

int broadphase_gc(lua_State* L) {
    if (auto* broadphase = static_cast<Broadphase*>(box_to_free(L, "Broadphase", "Broadphase.__gc"))) {
        // The box is emptied before the object is deleted, so it never holds a dangling pointer.
        // When the collector finalises the same box later, box_to_free sees the null and returns
        // without a log line.
        empty_box(L);
        g_ai_allocator->delete_object(broadphase);
    }
    return 0;
}

int broadphase_add(lua_State* L) {
    Broadphase* broadphase = read_broadphase(L, "Broadphase.add");
    // The unit is read only when the broadphase was accepted, so a call with several bad arguments
    // logs just the first. The single test of unit below then covers both failures.
    Unit* unit = broadphase ? read_unit(L, 2, "Broadphase.add") : nullptr;
    f32 p[3], radius;
    if (!unit || !read_ai_position(L, 3, "Broadphase.add", p) ||
        !read_number_argument(L, 4, "Broadphase.add", 0.0, max_ai_radius, radius))
        return 0;
    // The entry records the unit's handle, not its address, so a unit destroyed later leaves a
    // stale reference in query results rather than a pointer to freed memory. The integer returned
    // is the id that move and remove take.
    lua_pushinteger(L, broadphase->add(unit->handle(), Vector3{p[0], p[1], p[2]}, radius));
    return 1;
}

int broadphase_move(lua_State* L) {
    Broadphase* broadphase = read_broadphase(L, "Broadphase.move");
    i64 id;
    f32 p[3];
    // The limit is exclusive, so ids from 0 to 0xFFFFFFFE pass and the cast to u32 below loses
    // nothing. Whether the id names an entry is left to Broadphase::move.
    if (!broadphase || !read_index_argument(L, 2, "Broadphase.move", 0xFFFFFFFFll, id) ||
        !read_ai_position(L, 3, "Broadphase.move", p))
        return 0;
    broadphase->move(static_cast<u32>(id), Vector3{p[0], p[1], p[2]});
    return 0;
}

int broadphase_remove(lua_State* L) {
    Broadphase* broadphase = read_broadphase(L, "Broadphase.remove");
    i64 id;
    if (!broadphase || !read_index_argument(L, 2, "Broadphase.remove", 0xFFFFFFFFll, id))
        return 0;
    broadphase->remove(static_cast<u32>(id));
    return 0;
}

// The touching entries, nearest first, as unit references at 1 .. n of the
// result table (later entries are left as they were); returns n.
int broadphase_query(lua_State* L) {
    Broadphase* broadphase = read_broadphase(L, "Broadphase.query");
    f32 p[3], radius;
    if (!broadphase || !read_ai_position(L, 2, "Broadphase.query", p) ||
        !read_number_argument(L, 3, "Broadphase.query", 0.0, max_ai_coordinate, radius))
        return 0;
    // The result table is checked before the query runs, so a refused call costs no search and
    // writes nothing.
    if (!lua_istable(L, 4)) {
        log_bad_argument("Broadphase.query", 4, "table");
        return 0;
    }
    TempAllocator scratch;
    Array<BroadphaseEntry> hits(scratch);
    broadphase->query(Vector3{p[0], p[1], p[2]}, radius, hits);
    Array<f32> distance(scratch);
    Array<u32> order(scratch);
    for (u32 i = 0; i < hits.size(); ++i) {
        // Squared distances sort in the same order as true ones, so no square root is needed: an
        // entry offset by (3, 4, 0) gets 25 and comes before one offset by (0, 0, 6) with 36. The
        // distance is to the entry's centre and ignores its radius. The sort moves the small
        // indices in order, not the entries, and leaves ties in no fixed order.
        const f32 dx = hits[i].x - p[0], dy = hits[i].y - p[1], dz = hits[i].z - p[2];
        distance.push_back(dx * dx + dy * dy + dz * dz);
        order.push_back(i);
    }
    // Hits passed the distance test, so their distances are numbers.
    std::sort(order.begin(), order.end(), [&distance](u32 l, u32 r) { return distance[l] < distance[r]; });
    for (u32 k = 0; k < order.size(); ++k) {
        // Lua arrays start at 1, hence k + 1. A handle with slot 5 and generation 2 is pushed as 2
        // x 5 + 1 + (2 << 16) = 131083.
        lua_pushlightuserdata(L, UnitReference::from_handle(hits[order[k]].unit));
        lua_rawseti(L, 4, static_cast<int>(k + 1));
    }
    // The script has to loop to this count and not to the table's length: a table reused after a
    // larger result still holds the older entries past n.
    lua_pushinteger(L, hits.size());
    return 1;
}

// --- Flock ----------------------------------------------------------------

int flock_call(lua_State* L) {
    // Unlike broadphase_call, this leaves the module table on the stack, since it reads no
    // arguments.
    JobSystem* jobs = g_ai_application ? g_ai_application->job_system() : nullptr;
    push_box(L, "Flock", g_ai_allocator->make_new<Flock>(jobs));
    return 1;
}

// A flock whose visualiser is spawning units (and so running the script
// that calls this) is refused: the visualiser goes on reading it. The box
// keeps it, and the collector frees it once the box is unreachable.
int flock_gc(lua_State* L) {
    // Null covers two cases that both end here: a box already emptied, which is silent, and an
    // argument that is no Flock box.
    auto* flock = static_cast<Flock*>(box_to_free(L, "Flock", "Flock.__gc"));
    if (!flock)
        return 0;
    if (flock->busy_depth > 0) {
        log_message("Script", "Flock.__gc: a flock cannot be freed while a visualiser of it is spawning units");
        return 0;
    }
    empty_box(L);
    g_ai_allocator->delete_object(flock);
    return 0;
}

int flock_add_agent(lua_State* L) {
    Flock* flock = read_flock(L, 1, "Flock.add_agent");
    f32 p[3], radius, speed;
    // The checks run left to right and stop at the first failure, so each value is used only once
    // it has been read, and the flock gains no agent unless all of them pass.
    if (!flock || !read_ai_position(L, 2, "Flock.add_agent", p) ||
        !read_number_argument(L, 3, "Flock.add_agent", 1.0e-6, max_ai_radius, radius) ||
        !read_number_argument(L, 4, "Flock.add_agent", 0.0, max_ai_speed, speed))
        return 0;
    lua_pushinteger(L, flock->add_agent(Vector3{p[0], p[1], p[2]}, radius, speed));
    return 1;
}

// Flock.<function>(f, i): the flock and agent, or null (logged).
FlockAgent* read_flock_agent(lua_State* L, const char* function, Flock** flock_out = nullptr) {
    // flock_out is written only on success, so a caller has to test the returned agent before it
    // uses the flock. The agent index is always argument 2, which takes_goals relies on for its
    // message.
    Flock* flock = read_flock(L, 1, function);
    i32 agent;
    if (!flock || !read_agent(L, 2, *flock, function, agent))
        return nullptr;
    if (flock_out)
        *flock_out = flock;
    return &flock->agent(agent);
}

// Removal is final: a goal given to a removed agent is refused (logged,
// naming the agent of argument 2).
bool takes_goals(lua_State* L, const FlockAgent& agent, const char* function) {
    // The mode itself is the record of removal. Any binding that assigns a goal has to ask here
    // first, or it would overwrite the removed mode and bring the agent back.
    if (agent.goal_mode != FlockGoalMode::removed)
        return true;
    log_message("Script", "%s: agent %lld was removed; it takes no goal", function,
                static_cast<long long>(lua_tointeger(L, 2)));
    return false;
}

template <FlockGoalMode mode>
int flock_set_mode(lua_State* L) {
    // The name is chosen by comparing with hold alone, so instantiating the template for a third
    // mode would log it as Flock.remove_agent unless this line is extended.
    const char* function = mode == FlockGoalMode::hold ? "Flock.hold" : "Flock.remove_agent";
    FlockAgent* agent = read_flock_agent(L, function);
    if (!agent)
        return 0;
    // Removing an agent twice is accepted quietly, while hold on a removed agent is refused.
    // Removal only changes the mode here and erases nothing, so this call does not shift the
    // indices scripts hold for other agents.
    if (mode == FlockGoalMode::removed || takes_goals(L, *agent, function))
        agent->goal_mode = mode;
    return 0;
}

int flock_go_to(lua_State* L) {
    FlockAgent* agent = read_flock_agent(L, "Flock.go_to");
    f32 p[3];
    // All checks come before the first write, so a refused call leaves the agent's earlier goal
    // whole.
    if (!agent || !read_ai_position(L, 3, "Flock.go_to", p) || !takes_goals(L, *agent, "Flock.go_to"))
        return 0;
    agent->goal_mode = FlockGoalMode::go_to;
    // goal_a and goal_b are shared by the goal modes: here they take floats through .f, while
    // follow and follow_path store integers through .i. The mode has to be set together with them,
    // as it tells which form they hold.
    agent->goal_a.f = p[0];
    agent->goal_b.f = p[1];
    agent->goal_c = p[2];
    return 0;
}

int flock_follow(lua_State* L) {
    Flock* flock = nullptr;
    FlockAgent* agent = read_flock_agent(L, "Flock.follow", &flock);
    i32 leader;
    // flock is dereferenced only after agent proved non-null, which is when read_flock_agent has
    // filled it in. The order of these tests matters.
    if (!agent || !read_agent(L, 3, *flock, "Flock.follow", leader) || !takes_goals(L, *agent, "Flock.follow"))
        return 0;
    agent->goal_mode = FlockGoalMode::follow;
    agent->goal_a.i = leader;
    return 0;
}

int flock_follow_path(lua_State* L) {
    Flock* flock = nullptr;
    FlockAgent* agent = read_flock_agent(L, "Flock.follow_path", &flock);
    i64 path;
    if (!agent || !read_index_argument(L, 3, "Flock.follow_path", flock->path_count(), path) ||
        !takes_goals(L, *agent, "Flock.follow_path"))
        return 0;
    // A script therefore has to add at least one point before it sends an agent along the path.
    // The check comes before the writes, so the agent keeps its earlier goal when the path is
    // empty.
    if (flock->path(static_cast<i32>(path)).points.size() == 0) {
        log_message("Script", "Flock.follow_path: path %lld has no point", static_cast<long long>(path));
        return 0;
    }
    agent->goal_mode = FlockGoalMode::follow_path;
    agent->goal_a.i = static_cast<i32>(path);
    // Resetting to 0 keeps a value from an earlier goal, such as the y coordinate go_to leaves in
    // the same field, from being taken as an integer here.
    agent->goal_b.i = 0;
    return 0;
}

int flock_num_agents(lua_State* L) {
    Flock* flock = read_flock(L, 1, "Flock.num_agents");
    if (!flock)
        return 0;
    lua_pushinteger(L, flock->agent_count());
    return 1;
}

int flock_agent_position(lua_State* L) {
    const FlockAgent* agent = read_flock_agent(L, "Flock.agent_position");
    if (!agent)
        return 0;
    const f32 p[3] = {agent->position.x, agent->position.y, agent->position.z};
    LuaStack(L).push_vector3(p);
    return 1;
}

// Rows (h.y, -h.x, 0), h, (0, 0, 1) with the heading h as stored.
int flock_agent_rotation(lua_State* L) {
    const FlockAgent* agent = read_flock_agent(L, "Flock.agent_rotation");
    if (!agent)
        return 0;
    const Vector3& h = agent->heading;
    // Starting from the identity leaves the fourth row and column correct, as the loop fills only
    // the upper 3 x 3 part.
    Matrix4x4 m = matrix4x4_identity();
    // A heading of (0, 1, 0) gives the identity, so +y is the unrotated forward direction. A
    // heading of (1, 0, 0) gives the rows (0, -1, 0), (1, 0, 0), (0, 0, 1), a quarter turn about
    // z.
    const f32 rows[3][3] = {{h.y, -h.x, 0.0f}, {h.x, h.y, h.z}, {0.0f, 0.0f, 1.0f}};
    for (u32 r = 0; r < 3; ++r)
        for (u32 c = 0; c < 3; ++c)
            m.m[r][c] = rows[r][c];
    Quaternion q;
    quaternion_from_matrix(q, m);
    const f32 out[4] = {q.x, q.y, q.z, q.w};
    LuaStack(L).push_quaternion(out);
    return 1;
}

int flock_agent_speed(lua_State* L) {
    const FlockAgent* agent = read_flock_agent(L, "Flock.agent_speed");
    if (!agent)
        return 0;
    const Vector3& v = agent->velocity;
    // The length of the velocity at the time of the call: (3, 4, 0) gives 5.
    lua_pushnumber(L, std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z));
    return 1;
}

int flock_agent_radius(lua_State* L) {
    const FlockAgent* agent = read_flock_agent(L, "Flock.agent_radius");
    if (!agent)
        return 0;
    lua_pushnumber(L, agent->radius);
    return 1;
}

int flock_nearby(lua_State* L) {
    const FlockAgent* agent = read_flock_agent(L, "Flock.nearby");
    i64 slot;
    // Slots count from 0 and the limit is exclusive. The result is the position held in that slot,
    // not the index of a neighbouring agent.
    if (!agent || !read_index_argument(L, 3, "Flock.nearby", flock_neighbour_count, slot))
        return 0;
    const Vector3& p = agent->neighbours[slot].position;
    const f32 out[3] = {p.x, p.y, p.z};
    LuaStack(L).push_vector3(out);
    return 1;
}

// The level resource whose navigation mesh record is at mesh, when mesh is
// the record of the current level of one of the application's worlds.
const LevelResource* level_of_mesh(const void* mesh) {
    if (!g_ai_application || !mesh)
        return nullptr;
    // The script's pointer is only compared with the addresses of current levels' records and is
    // not read through, so a handle whose level is gone simply matches nothing.
    for (const World* world : g_ai_application->worlds())
        if (const Level* level = world->level())
            if (&level->navigation_mesh() == mesh)
                return reinterpret_cast<const LevelResource*>(static_cast<const u8*>(mesh) -
                                                              offsetof(LevelResource, navigation_mesh));
    return nullptr;
}

int flock_update(lua_State* L) {
    Flock* flock = read_flock(L, 1, "Flock.update");
    f32 dt;
    // The lower bound makes a step of zero or less a logged refusal, so a script that pauses its
    // agents should skip the call instead of passing 0.
    if (!flock || !read_number_argument(L, 2, "Flock.update", 1.0e-9, 1.0e9, dt))
        return 0;
    // The mesh's tables live in its level: once that level is gone the flock
    // walks the ground instead.
    if (flock->navigation_mesh_source() && !level_of_mesh(flock->navigation_mesh_source())) {
        log_message("Script", "Flock.update: the navigation mesh's level is gone; agents walk the ground");
        flock->set_navigation_mesh(nullptr);
    }
    flock->update(dt);
    return 0;
}

int flock_set_navigation_mesh(lua_State* L) {
    Flock* flock = read_flock(L, 1, "Flock.set_navigation_mesh");
    if (!flock)
        return 0;
    // Any other type, nil included, becomes null and is refused below. Passing nil therefore does
    // not detach a mesh; the flock keeps the one it has.
    const void* handle = lua_type(L, 2) == LUA_TLIGHTUSERDATA ? lua_touserdata(L, 2) : nullptr;
    const LevelResource* level = level_of_mesh(handle);
    if (!level) {
        log_message("Script", "Flock.set_navigation_mesh: argument 2 is not a navigation mesh of a loaded level");
        return 0;
    }
    NavigationMesh mesh;
    // The mesh is built into a local first, so a malformed one leaves the flock's current mesh in
    // place.
    if (!make_navigation_mesh(*level, mesh)) {
        log_message("Script", "Flock.set_navigation_mesh: the level's navigation mesh is malformed; ignored");
        return 0;
    }
    // The handle goes along with the mesh so that flock_update can later ask whether its level is
    // still there.
    flock->set_navigation_mesh(&mesh, handle);
    return 0;
}

int flock_add_path(lua_State* L) {
    Flock* flock = read_flock(L, 1, "Flock.add_path");
    if (!flock)
        return 0;
    // The index returned is what add_path_point and follow_path take; both accept 0 up to
    // path_count() - 1.
    lua_pushinteger(L, flock->add_path());
    return 1;
}

int flock_add_path_point(lua_State* L) {
    Flock* flock = read_flock(L, 1, "Flock.add_path_point");
    i64 path;
    f32 p[3], radius;
    if (!flock || !read_index_argument(L, 2, "Flock.add_path_point", flock->path_count(), path) ||
        !read_ai_position(L, 3, "Flock.add_path_point", p) ||
        !read_number_argument(L, 4, "Flock.add_path_point", 0.0, max_ai_coordinate, radius))
        return 0;
    flock->add_path_point(static_cast<i32>(path), Vector3{p[0], p[1], p[2]}, radius);
    return 0;
}

// --- AI -------------------------------------------------------------------

// Pairs of 0-based positions in the table, flat: pair k at 2k + 1 and 2k + 2.
// A unit that does not resolve takes part in no pair.
int ai_find_intersecting_units(lua_State* L) {
    f32 radius;
    if (!lua_istable(L, 1)) {
        log_bad_argument("AI.find_intersecting_units", 1, "table");
        return 0;
    }
    if (!read_number_argument(L, 2, "AI.find_intersecting_units", 0.0, max_ai_coordinate, radius))
        return 0;
    // lua_objlen and lua_rawgeti run no metamethods, so no script code can change the table during
    // the scan.
    const u32 n = static_cast<u32>(lua_objlen(L, 1));
    TempAllocator scratch;
    Array<Vector3> positions(scratch);
    positions.resize(n);
    // Starting from infinities lets the first live unit set both bounds without a special case.
    f32 low[2] = {INFINITY, INFINITY}, high[2] = {-INFINITY, -INFINITY};
    u32 missing = 0;
    for (u32 i = 0; i < n; ++i) {
        lua_rawgeti(L, 1, static_cast<int>(i + 1));
        const void* value = lua_type(L, -1) == LUA_TLIGHTUSERDATA ? lua_touserdata(L, -1) : nullptr;
        // Popping before use is fine here because a light userdata is a plain value; the pointer
        // does not depend on the stack slot.
        lua_pop(L, 1);
        // The odd-value test screens out other light userdata, such as the address of an aligned
        // object, before it could be decoded as a slot and generation.
        Unit* unit = value && UnitReference::is_reference(value) ? UnitReference::resolve(value) : nullptr;
        if (!unit || unit->scene_graph.node_count == 0) {
            // The entry is filled rather than skipped so that positions[i] still matches table
            // entry i + 1. Comparisons of distance or order with a NaN are false, which keeps it
            // out of the pairs, and continue keeps it out of the bounds.
            positions[i] = Vector3{NAN, NAN, NAN};
            ++missing;
            continue;
        }
        // Row 3 of the root node's world matrix holds its translation. The node_count test above
        // guarantees that this first matrix exists.
        const f32* t = unit->scene_graph.world[0].m[3];
        positions[i] = Vector3{t[0], t[1], t[2]};
        for (u32 a = 0; a < 2; ++a) {
            low[a] = std::min(low[a], t[a]);
            high[a] = std::max(high[a], t[a]);
        }
    }
    if (missing)
        log_message("Script", "AI.find_intersecting_units: %u entries are not live units; they pair with none", missing);
    // The axis along which the units spread wider, x or y; z is not considered. Extents of 10 in x
    // and 50 in y give 1, and a tie gives 0. With no live unit both differences are minus
    // infinity, which also gives 0.
    const i32 axis = high[1] - low[1] > high[0] - low[0] ? 1 : 0;
    Array<IntersectingPair> pairs(scratch);
    // A false result means only that the limit was reached: the pairs collected so far are still
    // returned to the script.
    if (!find_intersecting_pairs(positions, radius, axis, pairs, max_intersecting_pairs))
        log_message("Script", "AI.find_intersecting_units: more than %u pairs; the rest are dropped",
                    max_intersecting_pairs);
    lua_createtable(L, static_cast<int>(2 * pairs.size()), 0);
    for (u32 k = 0; k < pairs.size(); ++k) {
        // The positions stay 0-based while the table's keys are 1-based. If pair k = 1 is (0, 3),
        // key 3 holds 0 and key 4 holds 3, and the script adds 1 to each to index its own table.
        lua_pushinteger(L, pairs[k].first);
        lua_rawseti(L, -2, static_cast<int>(2 * k + 1));
        lua_pushinteger(L, pairs[k].second);
        lua_rawseti(L, -2, static_cast<int>(2 * k + 2));
    }
    return 1;
}

void register_broadphase_script_api(LuaEnvironment& environment, Allocator* allocator) {
    g_ai_allocator = allocator;
    // Lua looks for __call in the metatable of the table being called, so it is registered as a
    // metamethod of the module, while __gc goes into the module itself beside the methods.
    environment.add_module_metamethod("Broadphase", "__call", &broadphase_call);
    environment.add_module_function("Broadphase", "__gc", &broadphase_gc, nullptr);
    environment.add_module_function("Broadphase", "add", &broadphase_add, nullptr);
    environment.add_module_function("Broadphase", "move", &broadphase_move, nullptr);
    environment.add_module_function("Broadphase", "remove", &broadphase_remove, nullptr);
    environment.add_module_function("Broadphase", "query", &broadphase_query, nullptr);
}

void register_flock_script_api(LuaEnvironment& environment, Application* application, Allocator* allocator) {
    // The same pointer register_broadphase_script_api stores. Setting it here too means neither
    // registrar depends on the other having run.
    g_ai_allocator = allocator;
    g_ai_application = application;
    environment.add_module_metamethod("Flock", "__call", &flock_call);
    const struct {
        const char* name;
        lua_CFunction function;
    } functions[] = {
        {"__gc", &flock_gc},
        {"add_agent", &flock_add_agent},
        {"remove_agent", &flock_set_mode<FlockGoalMode::removed>},
        {"hold", &flock_set_mode<FlockGoalMode::hold>},
        {"go_to", &flock_go_to},
        {"follow", &flock_follow},
        {"num_agents", &flock_num_agents},
        {"agent_position", &flock_agent_position},
        {"agent_rotation", &flock_agent_rotation},
        {"agent_speed", &flock_agent_speed},
        {"agent_radius", &flock_agent_radius},
        {"nearby", &flock_nearby},
        {"update", &flock_update},
        {"set_navigation_mesh", &flock_set_navigation_mesh},
        {"add_path", &flock_add_path},
        {"add_path_point", &flock_add_path_point},
        {"follow_path", &flock_follow_path},
    };
    // A new Flock method needs only its function and a row in the table above; the row's name is
    // what scripts call.
    for (const auto& f : functions)
        environment.add_module_function("Flock", f.name, f.function, nullptr);
}

}  // namespace

Flock* read_flock(lua_State* state, int index, const char* function) {
    return read_box<Flock>(state, index, "Flock", function);
}

void drop_called_module(lua_State* state) { lua_remove(state, 1); }

void* box_to_free(lua_State* state, const char* module, const char* function) {
    // An emptied box has to be recognised first, since box_pointer would treat its null as a bad
    // argument and the collector would cause a log line for every box a script had freed itself.
    return is_emptied_box(state, 1, module) ? nullptr : box_pointer(state, 1, module, function);
}

void empty_box(lua_State* state) {
    void* none = nullptr;
    // There is no type check here: the caller must already have had argument 1 accepted by
    // box_to_free. Only the pointer in the box is cleared, so the caller has to keep its own copy
    // to delete the object.
    std::memcpy(lua_touserdata(state, 1), &none, sizeof none);
}

bool read_index_argument(lua_State* state, int index, const char* function, i64 limit, i64& out) {
    // lua_type, unlike lua_isnumber, does not accept a string such as "3", so numeric strings are
    // refused.
    if (lua_type(state, index) == LUA_TNUMBER) {
        const f64 v = lua_tonumber(state, index);
        // The limit is exclusive: with a limit of 4, 3 passes while 4, -1 and 2.5 are refused. A
        // limit of 0, as for a flock without agents, refuses everything. NaN fails the first
        // comparison. The range is tested before the cast, which would be undefined for a value
        // too large for i64, and out stays untouched on failure.
        if (v >= 0.0 && v < static_cast<f64>(limit) && v == std::floor(v)) {
            out = static_cast<i64>(v);
            return true;
        }
        log_message("Script", "%s: argument %d (%g) is out of range", function, index, v);
        return false;
    }
    log_bad_argument(function, index, "whole number");
    return false;
}

bool read_number_argument(lua_State* state, int index, const char* function, f64 low, f64 high, f32& out) {
    if (lua_type(state, index) == LUA_TNUMBER) {
        const f64 v = lua_tonumber(state, index);
        // Both ends are included. NaN fails these comparisons and an infinity lies past a finite
        // bound, so no separate finite test is needed. The test uses the full double, before
        // narrowing to f32.
        if (v >= low && v <= high) {
            out = static_cast<f32>(v);
            return true;
        }
        log_message("Script", "%s: argument %d (%g) is outside %g .. %g", function, index, v, low, high);
        return false;
    }
    log_bad_argument(function, index, "number");
    return false;
}

bool read_ai_position(lua_State* state, int index, const char* function, f32 out[3]) {
    if (!read_vector3_argument(state, index, function, out))
        return false;
    for (u32 i = 0; i < 3; ++i)
        if (!(std::fabs(out[i]) <= max_ai_coordinate)) {
            log_message("Script", "%s: argument %d is not a position within reach", function, index);
            return false;
        }
    return true;
}

void register_ai_script_api(LuaEnvironment& environment, Application* application, Allocator* allocator) {
    // Flock comes second only by convention, as each registrar stores the globals its own bindings
    // need. The AI function uses neither of them, since it works from the units in the script's
    // table.
    register_broadphase_script_api(environment, allocator);
    register_flock_script_api(environment, application, allocator);
    environment.add_module_function("AI", "find_intersecting_units", &ai_find_intersecting_units, nullptr);
}

}  // namespace torven
