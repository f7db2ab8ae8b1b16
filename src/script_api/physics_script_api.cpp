// The PhysicsWorld, Raycast, Actor and Mover script modules: kinematic
// control, spawning and destruction of actors, overlap queries and raycasts
// whose results come back through a script callback one physics update
// later, and the flags, dampings, velocities and impulses of one actor and
// the moves of a unit's mover.
//
// Every value a script hands in is tested before it is used: a PhysicsWorld
// box must belong to one of the application's live worlds, an Actor or
// Mover handle must be a live record of such a world. Anything else logs
// one line naming the function, which then returns nothing. Main state,
// main thread only.

#include "script_api/physics_script_api.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "application/application.h"
#include "foundation/core/log.h"
#include "foundation/memory/temp_allocator.h"
#include "physics/physics_world.h"
#include "physx/nx_actor.h"
#include "physx/nx_controller.h"
#include "script/lua_environment.h"
#include "script/lua_stack.h"
#include "script/math_script_values.h"
#include "script/script_registrars.h"
#include "script/unit_reference.h"
#include "script_api/binding_conventions.h"
#include "world/world.h"

namespace torven {

namespace {

Application* g_application = nullptr;
Allocator* g_allocator = nullptr;
// Overlap records from the overlap call until delivery; live Raycasts from
// make_raycast until their collection. Null outside registration and
// teardown, when deliveries are ignored.
Array<OverlapCallback*>* g_overlaps = nullptr;
Array<Raycast*>* g_raycasts = nullptr;

// One step below 0.4: the wake counter wake_up gives.
constexpr f32 wake_counter = std::bit_cast<f32>(0x3ECCCCCCu);

Game* script_game() { return g_application ? g_application->game() : nullptr; }

template <class Test>
SimulatedPhysicsWorld* find_live_world(Test&& test) {
    if (!g_application)
        return nullptr;
    for (World* world : g_application->worlds())
        if (auto* physics = dynamic_cast<SimulatedPhysicsWorld*>(world->physics_world()); physics && test(physics))
            return physics;
    return nullptr;
}

bool live_physics_world(const SimulatedPhysicsWorld* physics) {
    return physics && find_live_world([&](SimulatedPhysicsWorld* w) { return w == physics; });
}

SimulatedPhysicsWorld* read_physics_world(lua_State* L, int index, const char* function) {
    auto* world = read_box<PhysicsWorld>(L, index, "PhysicsWorld", function);
    if (!world)
        return nullptr;
    SimulatedPhysicsWorld* physics =
        find_live_world([&](SimulatedPhysicsWorld* w) { return static_cast<PhysicsWorld*>(w) == world; });
    if (!physics)
        log_message("Script", "%s: argument %d is not the physics of a live world", function, index);
    return physics;
}

// The actor of an Actor handle, with its world; null (logged) for a handle
// whose record is gone or that names no actor at all.
Actor* read_actor(lua_State* L, int index, const char* function, SimulatedPhysicsWorld** world_out = nullptr) {
    auto* actor = read_handle<Actor>(L, index, function);
    if (!actor)
        return nullptr;
    SimulatedPhysicsWorld* world = find_live_world([&](SimulatedPhysicsWorld* w) { return w->holds_actor(actor); });
    if (!world || !actor->px) {
        log_message("Script", "%s: argument %d is not a live actor", function, index);
        return nullptr;
    }
    if (world_out)
        *world_out = world;
    return actor;
}

Mover* read_mover(lua_State* L, int index, const char* function, SimulatedPhysicsWorld** world_out = nullptr) {
    auto* mover = read_handle<Mover>(L, index, function);
    if (!mover)
        return nullptr;
    SimulatedPhysicsWorld* world = find_live_world([&](SimulatedPhysicsWorld* w) { return w->holds_mover(mover); });
    if (!world) {
        log_message("Script", "%s: argument %d is not a live mover", function, index);
        return nullptr;
    }
    if (world_out)
        *world_out = world;
    return mover;
}

// A Vector3 argument; one with a component that is not finite is refused
// (logged), so no NaN or infinity reaches the simulation.
bool read_vector(lua_State* L, int index, const char* function, Vector3& out) {
    f32 v[3];
    if (!read_finite_vector3_argument(L, index, function, v))
        return false;
    out = Vector3{v[0], v[1], v[2]};
    return true;
}

NxVec3 nx(const Vector3& v) { return NxVec3(v.x, v.y, v.z); }
Vector3 vec(const NxVec3& v) { return Vector3{v.x, v.y, v.z}; }

u32 name_argument(lua_State* L, int index) { return LuaStack(L).to_id32(index); }

// The name at index: its id, and its text as the script wrote it for a line
// about it (null for a number, an id, which the line names as such). The
// type is read before the id, whose reading turns a number into text.
struct WrittenName {
    u32 id;
    const char* text;
};

WrittenName read_name(lua_State* L, int index) {
    const char* text = lua_type(L, index) == LUA_TSTRING ? lua_tostring(L, index) : nullptr;
    return {name_argument(L, index), text};
}

bool word_is(const char* word, const char* text) { return word && std::strcmp(word, text) == 0; }

// The word at index, or null for a value that is not a string.
const char* word_at(lua_State* L, int index) {
    return lua_type(L, index) == LUA_TSTRING ? lua_tostring(L, index) : nullptr;
}

void read_types(const char* word, QueryFilter& filter) {
    if (word_is(word, "statics"))
        filter.types = 1;
    else if (word_is(word, "dynamics"))
        filter.types = 2;
    else if (word_is(word, "both"))
        filter.types = 3;
}

// Both masks from the named row of the current physics properties; without
// properties the filter is kept.
void read_collision_filter(lua_State* L, int index, QueryFilter& filter) {
    if (const PhysicsProperties* properties = current_physics_properties()) {
        const WrittenName name = read_name(L, index);
        filter.filter = properties->find_collision_filter(name.id, name.text);
    }
}

// Deliveries call back on the main state, never on the coroutine that made
// the query, which may be suspended or dead by then (the registry is shared).
ScriptCallback on_main_state(ScriptCallback callback, lua_State* L) {
    callback.state = environment_of(L)->state();
    return callback;
}

// --- PhysicsWorld ---

int physics_world_set_kinematic(lua_State* L) {
    SimulatedPhysicsWorld* world = read_physics_world(L, 1, "PhysicsWorld.set_kinematic");
    SimulatedPhysicsWorld* owner = nullptr;
    Actor* actor = world ? read_actor(L, 2, "PhysicsWorld.set_kinematic", &owner) : nullptr;
    if (!actor || owner != world)
        return 0;
    if (!actor->px || !actor->px->isDynamic()) {
        log_message("Script", "PhysicsWorld.set_kinematic: argument 2 is not a dynamic actor; nothing changed");
        return 0;
    }
    world->set_kinematic(actor);
    return 0;
}

int physics_world_clear_kinematic(lua_State* L) {
    SimulatedPhysicsWorld* world = read_physics_world(L, 1, "PhysicsWorld.clear_kinematic");
    SimulatedPhysicsWorld* owner = nullptr;
    Actor* actor = world ? read_actor(L, 2, "PhysicsWorld.clear_kinematic", &owner) : nullptr;
    if (!actor || owner != world)
        return 0;
    if (!actor->px || !actor->px->isDynamic() || !actor->px->readBodyFlag(NX_BF_KINEMATIC)) {
        log_message("Script", "PhysicsWorld.clear_kinematic: argument 2 is not a kinematic actor; nothing changed");
        return 0;
    }
    world->clear_kinematic(actor);
    return 0;
}

// Only actors without an owner (the spawned ones) are destroyed here: a
// unit's or a level's actor is still listed by its owner, which destroys it
// itself.
int physics_world_destroy(lua_State* L) {
    SimulatedPhysicsWorld* world = read_physics_world(L, 1, "PhysicsWorld.destroy");
    SimulatedPhysicsWorld* owner = nullptr;
    Actor* actor = world ? read_actor(L, 2, "PhysicsWorld.destroy", &owner) : nullptr;
    if (!actor || owner != world)
        return 0;
    if (actor->user_value || actor->level_actor) {
        log_message("Script", "PhysicsWorld.destroy: the actor belongs to a unit or a level");
        return 0;
    }
    world->destroy_actor(actor);
    return 0;
}

// spawn_box(world, position, half extents, actor template, shape template,
// material) and spawn_sphere(world, position, radius, ...): an actor of one
// shape with no owner, at the position.
int spawn_actor(lua_State* L, bool box, const char* function) {
    SimulatedPhysicsWorld* world = read_physics_world(L, 1, function);
    Vector3 position;
    if (!world || !read_vector(L, 2, function, position))
        return 0;
    Vector3 half_extents{0, 0, 0};
    f32 radius = 0;
    if (box) {
        if (!read_vector(L, 3, function, half_extents))
            return 0;
    } else {
        radius = static_cast<f32>(lua_tonumber(L, 3));
        if (!std::isfinite(radius)) {
            log_message("Script", "%s: argument 3 is not a finite radius", function);
            return 0;
        }
    }
    const PhysicsProperties* properties = current_physics_properties();
    TempAllocator scratch;
    ActorDescription description(scratch);
    description.leading_word = 1;
    static const MaterialValues default_material;
    static const ShapeTemplateValues default_shape;
    const WrittenName actor_name = read_name(L, 4), shape_name = read_name(L, 5), material_name = read_name(L, 6);
    const MaterialValues& material =
        properties ? properties->find_material(material_name.id, material_name.text) : default_material;
    const ShapeTemplateValues& shape =
        properties ? properties->find_shape_template(shape_name.id, shape_name.text) : default_shape;
    if (properties)
        description.actor_template = properties->find_actor_template(actor_name.id, actor_name.text);
    if (box)
        description.add_box(half_extents, material, shape);
    else
        description.add_sphere(radius, material, shape);
    Matrix4x4 pose = matrix4x4_identity();
    pose.m[3][0] = position.x, pose.m[3][1] = position.y, pose.m[3][2] = position.z;
    Actor* actor = world->create_actor(description, pose, nullptr);
    if (!actor->px) {
        // The layer refused the description (a negative or non-finite size).
        world->destroy_actor(actor);
        log_message("Script", "%s: the actor could not be made", function);
        return 0;
    }
    lua_pushlightuserdata(L, actor);
    return 1;
}

int physics_world_spawn_box(lua_State* L) { return spawn_actor(L, true, "PhysicsWorld.spawn_box"); }
int physics_world_spawn_sphere(lua_State* L) { return spawn_actor(L, false, "PhysicsWorld.spawn_sphere"); }

// Pushes the Actor handle of a query result, nil when it no longer resolves.
void push_result_actor(lua_State* L, SimulatedPhysicsWorld& world, const ActorHandle& handle) {
    if (Actor* actor = world.resolve_actor_handle(handle))
        lua_pushlightuserdata(L, actor);
    else
        lua_pushnil(L);
}

void remove_overlap_record(OverlapCallback* record) {
    Array<OverlapCallback*>& list = *g_overlaps;
    for (u32 i = 0; i < list.size(); ++i)
        if (list[i] == record) {
            for (u32 j = i + 1; j < list.size(); ++j)
                list[j - 1] = list[j];
            list.pop_back();
            return;
        }
}

bool overlap_record_live(const OverlapCallback* record) {
    if (!g_overlaps)
        return false;
    for (const OverlapCallback* live : *g_overlaps)
        if (live == record)
            return true;
    return false;
}

void deliver_overlap_results(SimulatedPhysicsWorld& world, OverlapRequest& request) {
    auto* record = static_cast<OverlapCallback*>(request.owner);
    if (!overlap_record_live(record))
        return;
    call_script_callback(record->callback, nullptr, "Overlap callback error: %s", script_game(), [&](lua_State* s) {
        lua_createtable(s, static_cast<int>(request.actors.size()), 0);
        int next = 1;
        for (const ActorHandle& handle : request.actors)
            if (Actor* actor = world.resolve_actor_handle(handle)) {
                lua_pushlightuserdata(s, actor);
                lua_rawseti(s, -2, next++);
            }
        return 1;
    });
    // The callback may have torn the modules down (it cannot, but a nested
    // teardown would have freed the record already).
    if (!overlap_record_live(record))
        return;
    release_script_callback(record->callback);
    remove_overlap_record(record);
    g_allocator->delete_object(record);
}

// The rotation rows of a quaternion, normalised first; a zero (or not
// finite) quaternion gives the identity.
void set_rotation(Matrix4x4& pose, const f32 q[4]) {
    const f32 length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    f32 rows[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    if (length > 0 && std::isfinite(length)) {
        const f32 n[4] = {q[0] / length, q[1] / length, q[2] / length, q[3] / length};
        rotation_rows(n, rows);
    }
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            pose.m[r][c] = rows[r][c];
}

int physics_world_overlap(lua_State* L) {
    SimulatedPhysicsWorld* world = read_physics_world(L, 1, "PhysicsWorld.overlap");
    if (!world || !g_overlaps)
        return 0;
    OverlapShape shape{overlap_sphere, matrix4x4_identity(), Vector3{1, 1, 1}};
    QueryFilter filter{3, CollisionFilter{0, ~0ull}};
    const int top = lua_gettop(L);
    for (int i = 3; i <= top;) {
        const char* word = word_at(L, i);
        if (i + 1 > top || !(word_is(word, "shape") || word_is(word, "position") || word_is(word, "rotation") ||
                             word_is(word, "pose") || word_is(word, "size") || word_is(word, "types") ||
                             word_is(word, "collision_filter"))) {
            ++i;  // an unknown word consumes only itself
            continue;
        }
        const int value = i + 1;
        if (word_is(word, "shape")) {
            const char* kind = word_at(L, value);
            if (word_is(kind, "sphere"))
                shape.kind = overlap_sphere;
            else if (word_is(kind, "aabb"))
                shape.kind = overlap_aabb;
            else if (word_is(kind, "oobb"))
                shape.kind = overlap_obb;
            else if (word_is(kind, "capsule"))
                shape.kind = overlap_capsule;
        } else if (word_is(word, "position")) {
            Vector3 p;
            if (read_vector(L, value, "PhysicsWorld.overlap", p))
                shape.pose.m[3][0] = p.x, shape.pose.m[3][1] = p.y, shape.pose.m[3][2] = p.z;
        } else if (word_is(word, "rotation")) {
            f32 q[4];
            if (read_quaternion_argument(L, value, "PhysicsWorld.overlap", q))
                set_rotation(shape.pose, q);
        } else if (word_is(word, "pose")) {
            f32 m[16];
            if (read_matrix4x4_argument(L, value, "PhysicsWorld.overlap", m))
                std::memcpy(shape.pose.m, m, sizeof m);
        } else if (word_is(word, "size")) {
            if (lua_type(L, value) == LUA_TNUMBER) {
                const f32 s = static_cast<f32>(lua_tonumber(L, value));
                shape.size = Vector3{s, s, s};
            } else {
                read_vector(L, value, "PhysicsWorld.overlap", shape.size);
            }
        } else if (word_is(word, "types")) {
            read_types(word_at(L, value), filter);
        } else {
            read_collision_filter(L, value, filter);
        }
        i += 2;
    }
    bool finite = std::isfinite(shape.size.x) && std::isfinite(shape.size.y) && std::isfinite(shape.size.z);
    for (const auto& row : shape.pose.m)
        for (f32 value : row)
            finite = finite && std::isfinite(value);
    if (!finite) {
        log_message("Script", "PhysicsWorld.overlap: the shape is not finite");
        return 0;
    }
    auto* record = g_allocator->make_new<OverlapCallback>();
    record->callback = on_main_state(make_script_callback(L, 2), L);
    g_overlaps->push_back(record);
    OverlapRequest request(*g_allocator);
    request.owner = record;
    request.deliver = &deliver_overlap_results;
    world->overlap(shape, filter, request);
    lua_pushlightuserdata(L, record);
    return 1;
}

// --- Raycast ---

bool raycast_live(const Raycast* raycast) {
    if (!g_raycasts)
        return false;
    for (const Raycast* live : *g_raycasts)
        if (live == raycast)
            return true;
    return false;
}

void drop_self_reference(Raycast& raycast) {
    if (raycast.self_reference != LUA_NOREF && raycast.callback.state)
        luaL_unref(raycast.callback.state, LUA_REGISTRYINDEX, raycast.self_reference);
    raycast.self_reference = LUA_NOREF;
}

// A table {position, distance, normal, Actor or nil} of one hit.
void push_hit_table(lua_State* L, SimulatedPhysicsWorld& world, const RaycastHit& hit) {
    lua_createtable(L, 4, 0);
    push_vector3(LuaStack(L), hit.position);
    lua_rawseti(L, -2, 1);
    lua_pushnumber(L, hit.distance);
    lua_rawseti(L, -2, 2);
    push_vector3(LuaStack(L), hit.normal);
    lua_rawseti(L, -2, 3);
    push_result_actor(L, world, hit.actor);
    lua_rawseti(L, -2, 4);
}

void deliver_raycast_results(SimulatedPhysicsWorld& world, RaycastCallback& request) {
    auto* raycast = static_cast<Raycast*>(request.owner);
    if (!raycast_live(raycast))
        return;
    call_script_callback(raycast->callback, nullptr, "Raycast callback error: %s", script_game(), [&](lua_State* s) {
        if (request.mode == 0) {
            lua_pushboolean(s, request.hit);
            return 1;
        }
        if (request.mode == 1) {
            if (!request.hit) {
                lua_pushboolean(s, 0);
                return 1;
            }
            lua_pushboolean(s, 1);
            push_vector3(LuaStack(s), request.closest.position);
            lua_pushnumber(s, request.closest.distance);
            push_vector3(LuaStack(s), request.closest.normal);
            push_result_actor(s, world, request.closest.actor);
            return 5;
        }
        if (request.hits.size() == 0)
            return 0;
        std::sort(request.hits.begin(), request.hits.end(),
                  [](const RaycastHit& a, const RaycastHit& b) { return a.distance < b.distance; });
        lua_createtable(s, static_cast<int>(request.hits.size()), 0);
        for (u32 i = 0; i < request.hits.size(); ++i) {
            push_hit_table(s, world, request.hits[i]);
            lua_rawseti(s, -2, static_cast<int>(i + 1));
        }
        return 1;
    });
    // The callback may have finalised the raycast by calling Raycast.__gc.
    if (!raycast_live(raycast))
        return;
    if (raycast->pending > 0 && --raycast->pending == 0)
        drop_self_reference(*raycast);
}

int physics_world_make_raycast(lua_State* L) {
    SimulatedPhysicsWorld* world = read_physics_world(L, 1, "PhysicsWorld.make_raycast");
    if (!world || !g_raycasts)
        return 0;
    auto* raycast = g_allocator->make_new<Raycast>(*g_allocator);
    raycast->world = world;
    raycast->request.owner = raycast;
    raycast->request.deliver = &deliver_raycast_results;
    raycast->callback = on_main_state(make_script_callback(L, 2), L);
    const int top = lua_gettop(L);
    for (int i = 3; i <= top;) {
        const char* word = word_at(L, i);
        if (word_is(word, "any") || word_is(word, "closest") || word_is(word, "all")) {
            raycast->mode = word_is(word, "any") ? 0 : word_is(word, "closest") ? 1 : 2;
            ++i;
        } else if (word_is(word, "types") && i + 1 <= top) {
            read_types(word_at(L, i + 1), raycast->filter);
            i += 2;
        } else if (word_is(word, "collision_filter") && i + 1 <= top) {
            read_collision_filter(L, i + 1, raycast->filter);
            i += 2;
        } else {
            ++i;
        }
    }
    g_raycasts->push_back(raycast);
    push_box(L, "Raycast", raycast);
    return 1;
}

int raycast_cast(lua_State* L) {
    auto* raycast = read_box<Raycast>(L, 1, "Raycast", "Raycast.cast");
    Vector3 from, direction;
    if (!raycast || !read_vector(L, 2, "Raycast.cast", from) || !read_vector(L, 3, "Raycast.cast", direction))
        return 0;
    if (!live_physics_world(raycast->world)) {
        log_message("Script", "Raycast.cast: the raycast's world is gone");
        return 0;
    }
    // The length is argument 4 of a call of exactly four arguments (left out,
    // or given as nil, it is unlimited); one that is not finite is refused.
    f32 length = FLT_MAX;
    if (lua_gettop(L) == 4 && !read_optional_finite_argument(L, 4, "Raycast.cast", length))
        return 0;
    const f32 d = std::sqrt(direction.x * direction.x + direction.y * direction.y + direction.z * direction.z);
    // A zero (or not finite) direction or a length not above 0 casts nothing
    // and is never reported.
    if (!(d >= 1e-4f) || !std::isfinite(d) || !(length > 0))
        return 0;
    const Ray ray{from, Vector3{direction.x / d, direction.y / d, direction.z / d}, length};
    raycast->request.mode = raycast->mode;
    if (raycast->mode == 0)
        raycast->world->raycast_any(ray, raycast->filter, raycast->shape_cache, raycast->request);
    else if (raycast->mode == 1)
        raycast->world->raycast_closest(ray, raycast->filter, raycast->shape_cache, raycast->request);
    else
        raycast->world->raycast_all(ray, raycast->filter, raycast->shape_cache, raycast->request);
    if (raycast->pending++ == 0) {
        lua_pushvalue(L, 1);
        raycast->self_reference = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    return 0;
}

// The finaliser of the box (also callable by a script): the box is emptied,
// so a later use of it reads as nothing instead of a freed raycast.
int raycast_gc(lua_State* L) {
    if (lua_type(L, 1) != LUA_TUSERDATA)
        return 0;
    auto* raycast = read_box<Raycast>(L, 1, "Raycast", "Raycast.__gc");
    if (!raycast)
        return 0;
    *static_cast<void**>(lua_touserdata(L, 1)) = nullptr;
    if (g_raycasts)
        for (u32 i = 0; i < g_raycasts->size(); ++i)
            if ((*g_raycasts)[i] == raycast) {
                (*g_raycasts)[i] = g_raycasts->back();
                g_raycasts->pop_back();
                break;
            }
    drop_self_reference(*raycast);
    release_script_callback(raycast->callback);
    Allocator& allocator = raycast->request.hits.allocator();
    allocator.delete_object(raycast);
    return 0;
}

// --- Actor ---

// The actor and its body when it is dynamic and not kinematic.
NxActor* physical(lua_State* L, const char* function) {
    Actor* actor = read_actor(L, 1, function);
    if (!actor || !actor->px->isDynamic() || actor->px->readBodyFlag(NX_BF_KINEMATIC))
        return nullptr;
    return actor->px;
}

NxActor* body(lua_State* L, const char* function) {
    Actor* actor = read_actor(L, 1, function);
    return actor ? actor->px : nullptr;
}

// An operation on a dynamic body's flags; static actors have none.
NxActor* dynamic_body(lua_State* L, const char* function) {
    NxActor* px = body(L, function);
    return px && px->isDynamic() ? px : nullptr;
}

int actor_collision_disabled(lua_State* L) {
    NxActor* px = body(L, "Actor.collision_disabled");
    return px ? push_result(L, px->readActorFlag(NX_AF_DISABLE_COLLISION)) : 0;
}
int actor_disable_collision(lua_State* L) {
    if (NxActor* px = body(L, "Actor.disable_collision"))
        px->raiseActorFlag(NX_AF_DISABLE_COLLISION);
    return 0;
}
int actor_enable_collision(lua_State* L) {
    if (NxActor* px = body(L, "Actor.enable_collision"))
        px->clearActorFlag(NX_AF_DISABLE_COLLISION);
    return 0;
}
int actor_gravity_disabled(lua_State* L) {
    NxActor* px = body(L, "Actor.gravity_disabled");
    return px ? push_result(L, px->isDynamic() && px->readBodyFlag(NX_BF_DISABLE_GRAVITY)) : 0;
}
int actor_disable_gravity(lua_State* L) {
    if (NxActor* px = dynamic_body(L, "Actor.disable_gravity"))
        px->raiseBodyFlag(NX_BF_DISABLE_GRAVITY);
    return 0;
}
int actor_enable_gravity(lua_State* L) {
    if (NxActor* px = dynamic_body(L, "Actor.enable_gravity"))
        px->clearBodyFlag(NX_BF_DISABLE_GRAVITY);
    return 0;
}
int actor_is_static(lua_State* L) {
    NxActor* px = body(L, "Actor.is_static");
    return px ? push_result(L, !px->isDynamic()) : 0;
}
int actor_is_dynamic(lua_State* L) {
    NxActor* px = body(L, "Actor.is_dynamic");
    return px ? push_result(L, px->isDynamic()) : 0;
}
int actor_is_kinematic(lua_State* L) {
    NxActor* px = body(L, "Actor.is_kinematic");
    return px ? push_result(L, px->isDynamic() && px->readBodyFlag(NX_BF_KINEMATIC)) : 0;
}
int actor_is_physical(lua_State* L) {
    NxActor* px = body(L, "Actor.is_physical");
    return px ? push_result(L, px->isDynamic() && !px->readBodyFlag(NX_BF_KINEMATIC)) : 0;
}
int actor_linear_damping(lua_State* L) {
    NxActor* px = body(L, "Actor.linear_damping");
    return px ? push_result(L, static_cast<f32>(px->getLinearDamping())) : 0;
}
int actor_set_linear_damping(lua_State* L) {
    NxActor* px = body(L, "Actor.set_linear_damping");
    f32 damping;
    if (px && read_finite_argument(L, 2, "Actor.set_linear_damping", damping))
        px->setLinearDamping(damping);
    return 0;
}
int actor_angular_damping(lua_State* L) {
    NxActor* px = body(L, "Actor.angular_damping");
    return px ? push_result(L, static_cast<f32>(px->getAngularDamping())) : 0;
}
int actor_set_angular_damping(lua_State* L) {
    NxActor* px = body(L, "Actor.set_angular_damping");
    f32 damping;
    if (px && read_finite_argument(L, 2, "Actor.set_angular_damping", damping))
        px->setAngularDamping(damping);
    return 0;
}
int actor_velocity(lua_State* L) {
    NxActor* px = body(L, "Actor.velocity");
    return px ? push_result(L, vec(px->getLinearVelocity())) : 0;
}
int actor_set_velocity(lua_State* L) {
    NxActor* px = body(L, "Actor.set_velocity");
    Vector3 v;
    if (px && read_vector(L, 2, "Actor.set_velocity", v))
        px->setLinearVelocity(nx(v));
    return 0;
}
int actor_angular_velocity(lua_State* L) {
    NxActor* px = body(L, "Actor.angular_velocity");
    return px ? push_result(L, vec(px->getAngularVelocity())) : 0;
}
int actor_set_angular_velocity(lua_State* L) {
    NxActor* px = body(L, "Actor.set_angular_velocity");
    Vector3 v;
    if (px && read_vector(L, 2, "Actor.set_angular_velocity", v))
        px->setAngularVelocity(nx(v));
    return 0;
}
int actor_point_velocity(lua_State* L) {
    NxActor* px = body(L, "Actor.point_velocity");
    Vector3 p;
    if (!px || !read_vector(L, 2, "Actor.point_velocity", p))
        return 0;
    return push_result(L, vec(px->getPointVelocity(nx(p))));
}

// add_impulse and friends: a vector applied to a physical actor in mode,
// at the position of argument 3 when at is set.
template <NxForceMode Mode, bool Torque, bool At>
int actor_add(lua_State* L) {
    static constexpr const char* names[2][2][2] = {
        {{"Actor.add_impulse", "Actor.add_impulse_at"}, {"Actor.add_torque_impulse", ""}},
        {{"Actor.add_velocity", "Actor.add_velocity_at"}, {"Actor.add_angular_velocity", ""}}};
    const char* function = names[Mode == NX_SMOOTH_VELOCITY_CHANGE][Torque][At];
    NxActor* px = physical(L, function);
    Vector3 v, p;
    if (!px || !read_vector(L, 2, function, v) || (At && !read_vector(L, 3, function, p)))
        return 0;
    if (Torque)
        px->addTorque(nx(v), Mode, true);
    else if (At)
        px->addForceAtPos(nx(v), nx(p), Mode, true);
    else
        px->addForce(nx(v), Mode, true);
    return 0;
}

// The velocity a body of mass m moving at v gives the actor in a perfectly
// inelastic collision: v m / (M + m). A mass that is not finite, or is
// negative, is refused (logged).
template <bool At>
int actor_push(lua_State* L) {
    const char* function = At ? "Actor.push_at" : "Actor.push";
    NxActor* px = physical(L, function);
    Vector3 v, p;
    f32 m;
    if (!px || !read_vector(L, 2, function, v) || !read_finite_argument(L, 3, function, m) ||
        (At && !read_vector(L, 4, function, p)))
        return 0;
    if (!(m >= 0.0f)) {
        log_bad_argument(function, 3, "number of at least 0");
        return 0;
    }
    const f32 total = px->getMass() + m;
    if (!(total != 0) || !std::isfinite(total))
        return 0;
    const f32 k = m / total;
    const NxVec3 change(v.x * k, v.y * k, v.z * k);
    if (At)
        px->addForceAtPos(change, nx(p), NX_SMOOTH_VELOCITY_CHANGE, true);
    else
        px->addForce(change, NX_SMOOTH_VELOCITY_CHANGE, true);
    return 0;
}

int actor_is_sleeping(lua_State* L) {
    NxActor* px = body(L, "Actor.is_sleeping");
    return px ? push_result(L, px->isSleeping()) : 0;
}
int actor_wake_up(lua_State* L) {
    if (NxActor* px = body(L, "Actor.wake_up"))
        px->wakeUp(wake_counter);
    return 0;
}

void push_unit_or_nil(lua_State* L, u32 handle) {
    if (handle)
        lua_pushlightuserdata(L, UnitReference::from_handle(handle));
    else
        lua_pushnil(L);
}

// Actors made by spawn_box or spawn_sphere and level triggers have no unit: nil.
int actor_unit(lua_State* L) {
    SimulatedPhysicsWorld* world = nullptr;
    Actor* actor = read_actor(L, 1, "Actor.unit", &world);
    if (!actor)
        return 0;
    push_unit_or_nil(L, actor->level_actor ? 0 : world->actor_unit(actor));
    return 1;
}

int actor_set_collision_filter(lua_State* L) {
    SimulatedPhysicsWorld* world = nullptr;
    Actor* actor = read_actor(L, 1, "Actor.set_collision_filter", &world);
    const PhysicsProperties* properties = current_physics_properties();
    if (actor && properties) {
        const WrittenName name = read_name(L, 2);
        world->set_actor_collision_filter(actor, properties->find_collision_filter(name.id, name.text));
    }
    return 0;
}

// --- Mover ---

int mover_move(lua_State* L) {
    Mover* mover = read_mover(L, 1, "Mover.move");
    Vector3 d;
    if (mover && read_vector(L, 2, "Mover.move", d))
        mover->move(d);
    return 0;
}
int mover_position(lua_State* L) {
    Mover* mover = read_mover(L, 1, "Mover.position");
    return mover ? push_result(L, mover->position()) : 0;
}
// The inverse of position: the capsule's centre lies radius + height / 2
// above the foot.
int mover_set_position(lua_State* L) {
    Mover* mover = read_mover(L, 1, "Mover.set_position");
    Vector3 foot;
    if (!mover || !read_vector(L, 2, "Mover.set_position", foot))
        return 0;
    const auto* capsule = static_cast<const NxCapsuleController*>(mover->controller);
    const f64 lift = static_cast<f64>(capsule->getHeight()) * 0.5 + capsule->getRadius();
    mover->controller->setPosition(NxExtendedVec3(foot.x, foot.y, static_cast<f64>(foot.z) + lift));
    return 0;
}
int mover_unit(lua_State* L) {
    SimulatedPhysicsWorld* world = nullptr;
    Mover* mover = read_mover(L, 1, "Mover.unit", &world);
    if (!mover)
        return 0;
    push_unit_or_nil(L, world->mover_unit(mover));
    return 1;
}
int mover_standing(lua_State* L) {
    Mover* mover = read_mover(L, 1, "Mover.standing");
    return mover ? push_result(L, mover->standing != 0) : 0;
}
int mover_standing_frames(lua_State* L) {
    Mover* mover = read_mover(L, 1, "Mover.standing_frames");
    if (!mover)
        return 0;
    lua_pushinteger(L, mover->standing_frames);
    return 1;
}
int mover_flying_frames(lua_State* L) {
    Mover* mover = read_mover(L, 1, "Mover.flying_frames");
    if (!mover)
        return 0;
    lua_pushinteger(L, mover->flying_frames);
    return 1;
}
int mover_collision(lua_State* L) {
    Mover* mover = read_mover(L, 1, "Mover.collision");
    if (!mover)
        return 0;
    lua_pushboolean(L, (mover->collision_flags & 1u) != 0);
    lua_pushboolean(L, (mover->collision_flags & 2u) != 0);
    lua_pushboolean(L, (mover->collision_flags & 4u) != 0);
    return 3;
}
int mover_set_collision_filter(lua_State* L) {
    Mover* mover = read_mover(L, 1, "Mover.set_collision_filter");
    const PhysicsProperties* properties = current_physics_properties();
    if (mover && properties) {
        const WrittenName name = read_name(L, 2);
        mover->set_collision_filter(properties->find_collision_filter(name.id, name.text));
    }
    return 0;
}

struct Entry {
    const char* name;
    lua_CFunction function;
};

void add_functions(LuaEnvironment& environment, const char* module, const Entry* entries, u32 count) {
    for (u32 i = 0; i < count; ++i)
        environment.add_module_function(module, entries[i].name, entries[i].function, nullptr);
}

void register_physics_world_script_api(LuaEnvironment& environment) {
    environment.add_module_function("PhysicsWorld", "set_kinematic", &physics_world_set_kinematic, nullptr);
    environment.add_module_function("PhysicsWorld", "clear_kinematic", &physics_world_clear_kinematic, nullptr);
    environment.add_module_function("PhysicsWorld", "make_raycast", &physics_world_make_raycast, nullptr);
    environment.add_module_function("Raycast", "__gc", &raycast_gc, nullptr);
    environment.add_module_function("Raycast", "cast", &raycast_cast, nullptr);
    environment.add_module_function("PhysicsWorld", "overlap", &physics_world_overlap, nullptr);
    environment.add_module_function("PhysicsWorld", "spawn_sphere", &physics_world_spawn_sphere, nullptr);
    environment.add_module_function("PhysicsWorld", "spawn_box", &physics_world_spawn_box, nullptr);
    environment.add_module_function("PhysicsWorld", "destroy", &physics_world_destroy, nullptr);
}

constexpr Entry actor_functions[] = {
    {"collision_disabled", &actor_collision_disabled},
    {"disable_collision", &actor_disable_collision},
    {"enable_collision", &actor_enable_collision},
    {"gravity_disabled", &actor_gravity_disabled},
    {"disable_gravity", &actor_disable_gravity},
    {"enable_gravity", &actor_enable_gravity},
    {"is_static", &actor_is_static},
    {"is_dynamic", &actor_is_dynamic},
    {"is_kinematic", &actor_is_kinematic},
    {"is_physical", &actor_is_physical},
    {"linear_damping", &actor_linear_damping},
    {"set_linear_damping", &actor_set_linear_damping},
    {"angular_damping", &actor_angular_damping},
    {"set_angular_damping", &actor_set_angular_damping},
    {"velocity", &actor_velocity},
    {"set_velocity", &actor_set_velocity},
    {"angular_velocity", &actor_angular_velocity},
    {"set_angular_velocity", &actor_set_angular_velocity},
    {"point_velocity", &actor_point_velocity},
    {"add_impulse", &actor_add<NX_SMOOTH_IMPULSE, false, false>},
    {"add_impulse_at", &actor_add<NX_SMOOTH_IMPULSE, false, true>},
    {"add_velocity", &actor_add<NX_SMOOTH_VELOCITY_CHANGE, false, false>},
    {"add_velocity_at", &actor_add<NX_SMOOTH_VELOCITY_CHANGE, false, true>},
    {"add_torque_impulse", &actor_add<NX_SMOOTH_IMPULSE, true, false>},
    {"add_angular_velocity", &actor_add<NX_SMOOTH_VELOCITY_CHANGE, true, false>},
    {"push", &actor_push<false>},
    {"push_at", &actor_push<true>},
    {"is_sleeping", &actor_is_sleeping},
    {"wake_up", &actor_wake_up},
    {"unit", &actor_unit},
    {"set_collision_filter", &actor_set_collision_filter},
};
static_assert(sizeof actor_functions / sizeof actor_functions[0] == 31);

constexpr Entry mover_functions[] = {
    {"move", &mover_move},
    {"position", &mover_position},
    {"set_position", &mover_set_position},
    {"unit", &mover_unit},
    {"standing", &mover_standing},
    {"standing_frames", &mover_standing_frames},
    {"flying_frames", &mover_flying_frames},
    {"collision", &mover_collision},
    {"set_collision_filter", &mover_set_collision_filter},
};

}  // namespace

u32 pending_overlap_count() { return g_overlaps ? g_overlaps->size() : 0; }

void register_physics_script_api(LuaEnvironment& environment, Application* application, Allocator* allocator) {
    release_physics_script_objects();
    g_application = application;
    g_allocator = allocator ? allocator : &default_allocator();
    g_overlaps = g_allocator->make_new<Array<OverlapCallback*>>(*g_allocator);
    g_raycasts = g_allocator->make_new<Array<Raycast*>>(*g_allocator);
    register_physics_world_script_api(environment);
    add_functions(environment, "Actor", actor_functions, sizeof actor_functions / sizeof actor_functions[0]);
    add_functions(environment, "Mover", mover_functions, sizeof mover_functions / sizeof mover_functions[0]);
}

// Runs after the game's last script call, before its state closes: the
// overlap records never delivered are freed without calling back (their
// registry references go with the state). Raycasts are left to their boxes'
// finaliser, which the closing state runs; from here on deliveries are
// ignored.
void release_physics_script_objects() {
    if (!g_allocator)
        return;
    if (g_overlaps) {
        for (OverlapCallback* record : *g_overlaps)
            g_allocator->delete_object(record);
        g_allocator->delete_object(g_overlaps);
        g_overlaps = nullptr;
    }
    if (g_raycasts) {
        g_allocator->delete_object(g_raycasts);
        g_raycasts = nullptr;
    }
    g_application = nullptr;
}

}  // namespace torven
