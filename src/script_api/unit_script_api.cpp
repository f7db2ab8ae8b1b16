// The Unit script module: one unit's scene-graph nodes and poses, its
// cameras, meshes, lights, actors, joints and mover, its animations, its
// visibility, its flow events and its script data.
//
// Argument 1 of every function is a unit reference. A value that is not what
// a function expects (a stale unit, a node index outside the unit's graph, a
// camera, mesh, light or joint the unit does not have, a new pose, position
// or rotation or an animation time, speed, blend time or variable value that
// is not finite) logs one line naming the function and the function returns
// nothing.
//
// The module is registered in the main state and in every script-job state.
// Jobs run on pool threads, so in a job's state the functions that reach a
// world-wide system made for the main thread alone (physics actors and
// joints, the simple animation player, the resource manager, state-machine
// creation and events, render-object state messages, the flow graph) log
// one line and do nothing. Pose reads and edits, the blend entries' time and
// speed, state-machine variables and script data stay available to jobs,
// each job touching only the units it was given.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "animation/animation_blender.h"
#include "animation/animation_state_machine.h"
#include "animation/simple_animation_player.h"
#include "animation/world_animation.h"
#include "application/resources/resource_manager.h"
#include "foundation/containers/string.h"
#include "foundation/core/log.h"
#include "foundation/math/math_helpers.h"
#include "physics/physics_world.h"
#include "physx/nx_physics_sdk.h"
#include "script/id_debug_string.h"
#include "script/lua_environment.h"
#include "script/lua_stack.h"
#include "script/math_script_values.h"
#include "script/script_registrars.h"
#include "script/unit_reference.h"
#include "script_api/binding_conventions.h"
#include "script_api/script_data_binding.h"
#include "world/scene_graph.h"
#include "world/unit.h"
#include "world/unit_resource.h"
#include "world/world.h"

namespace torven {

namespace {

// Set in the registry of a script-job state before the module is entered.
constexpr const char* job_state_key = "torven.unit_job_state";

// Frames a pose edit keeps the unit in its world's moving list.
constexpr int pose_edit_moving_frames = 5;

// The position of a word is the blender's root_mode value, so the order matters: "delta_position"
// is stored as 2, and 2 reads back as "delta_position".
constexpr const char* root_mode_words[] = {"ignore", "delta_transform", "delta_position", "delta_rotation"};

// True (logged) in a script-job state, where function must not run.
bool refused_in_job_state(lua_State* L, const char* function) {
    // A state without the key gives nil, which converts to false, so only states set up by
    // register_unit_script_api_reduced are refused. The pop leaves the stack as the caller had it,
    // since callers go on to read arguments and push results.
    lua_getfield(L, LUA_REGISTRYINDEX, job_state_key);
    const bool job_state = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    if (job_state)
        log_message("Script", "%s: not available in a script job", function);
    return job_state;
}

// A number argument as an integer; values past the i32 range are clamped and
// NaN is 0, so no conversion is undefined.
i32 integer_argument(lua_State* L, int index) {
    const lua_Number n = lua_tonumber(L, index);
    // NaN is the one value that differs from itself. It has to leave here: it would fail both
    // range tests below and reach the cast.
    if (!(n == n))
        return 0;
    if (n <= -2147483648.0)
        return INT32_MIN;
    if (n >= 2147483647.0)
        return INT32_MAX;
    return static_cast<i32>(n);
}

// The index at index when it is a number naming one of count entries; -1
// otherwise.
i32 index_argument(lua_State* L, int index, u32 count) {
    if (!lua_isnumber(L, index))
        return -1;
    const lua_Number n = lua_tonumber(L, index);
    // The range is tested on the number itself, before the cast, which keeps NaN and values
    // outside the list away from it. With a count of 3, 2.9 gives 2 while 3 and -0.5 give -1; a
    // count of 0 accepts nothing.
    return n >= 0 && n < static_cast<lua_Number>(count) ? static_cast<i32>(n) : -1;
}

u32 name_argument(lua_State* L, int index) { return LuaStack(L).to_id32(index); }

// The node index at index, or -1 (logged) for a value that names no node of
// the unit's scene graph.
i32 read_node(lua_State* L, int index, const Unit& unit, const char* function) {
    // Node indices start at 0, the root, and end at node_count - 1; callers test only for a
    // negative result.
    const i32 node = index_argument(L, index, unit.scene_graph.node_count);
    if (node < 0)
        log_message("Script", "%s: argument %d is not a node of the unit", function, index);
    return node;
}

// The entry at a found index of one of the unit's lists, or null (logged)
// for an index outside it (a name the unit lacks gives -1).
template <class T>
T* list_entry(const Array<T*>& list, i32 index, const char* function, const char* what) {
    // Covers both ways of finding an index: a failed name lookup and a number that index_argument
    // turned down. An entry that is itself null is returned without a line, so callers still test
    // the pointer.
    if (index < 0 || static_cast<u32>(index) >= list.size()) {
        log_message("Script", "%s: the unit has no such %s", function, what);
        return nullptr;
    }
    return list[static_cast<u32>(index)];
}

Unit* unit_argument(lua_State* L, const char* function) { return read_unit(L, 1, function); }

// The unit's blender and state machine, when the world runs the engine's
// animation (any other animation keeps its own objects behind these
// pointers).
AnimationBlender* blender_of(const Unit& unit, const char* function) {
    if (unit.blender && dynamic_cast<PlayerWorldAnimation*>(&unit.world()->animation()))
        return static_cast<AnimationBlender*>(unit.blender);
    log_message("Script", "%s: the unit has no animation blender", function);
    return nullptr;
}

// Unlike blender_of this logs nothing, so each caller decides: unit_animation_find_variable
// answers -1 quietly, state_machine_variable writes a line.
AnimationStateMachine* state_machine_of(const Unit& unit) {
    if (unit.state_machine && dynamic_cast<PlayerWorldAnimation*>(&unit.world()->animation()))
        return static_cast<AnimationStateMachine*>(unit.state_machine);
    return nullptr;
}

// The pose edit: the node's new local pose, its changed bit and the unit's
// any-changed flag, five more moving frames; a teleport then flags the
// unit's dynamic kinematic actors so that the next physics step sets their
// pose instead of moving them there.
void edit_pose(Unit& unit, i32 node, const Matrix4x4& pose, bool teleport) {
    unit.scene_graph.set_local_pose(node, &pose);
    unit.world()->set_unit_moving(&unit, pose_edit_moving_frames);
    if (!teleport || !dynamic_cast<SimulatedPhysicsWorld*>(unit.world()->physics_world()))
        return;
    // Every actor of the unit is looked at, not just those of the edited node. A slot without a
    // created actor is null, hence the tests before px is used.
    for (Actor* actor : unit.actors)
        if (actor && actor->px && actor->px->isDynamic() && actor->px->readBodyFlag(NX_BF_KINEMATIC))
            actor->teleport = 1;
}

// Row 3 holds the translation and stays as it was. The three rotation rows are replaced whole, so
// a scale contained in the old rows is not carried over.
Matrix4x4 with_rotation(const Matrix4x4& pose, const f32 q[4]) {
    Matrix4x4 out = pose;
    f32 rows[3][3];
    rotation_rows(q, rows);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            out.m[r][c] = rows[r][c];
        // Column 3 ends up as 0, 0, 0, 1, so the result is an affine transform whatever the old
        // pose held there.
        out.m[r][3] = 0.0f;
    }
    out.m[3][3] = 1.0f;
    return out;
}

// --- nodes and poses ---

int unit_node(lua_State* L) {
    Unit* unit = unit_argument(L, "Unit.node");
    if (!unit)
        return 0;
    // The index goes to the script as find_node gives it. A negative one is caught by read_node
    // once the script passes it to another function.
    lua_pushinteger(L, unit->scene_graph.find_node(name_argument(L, 2)));
    return 1;
}

// Shared by the position, rotation and pose readers. The pointer leads straight into the scene
// graph's arrays, so callers push the value at once and do not keep it. The arrays are read as
// they stand, with no update asked for.
template <bool InWorld>
const Matrix4x4* node_pose(lua_State* L, const char* function) {
    Unit* unit = unit_argument(L, function);
    if (!unit)
        return nullptr;
    const i32 node = read_node(L, 2, *unit, function);
    if (node < 0)
        return nullptr;
    return InWorld ? &unit->scene_graph.world[node] : &unit->scene_graph.local[node];
}

// The template argument picks both the pose array and the name used in log lines, so the two stay
// in step. Row 3 of a pose is its position.
template <bool InWorld>
int unit_position(lua_State* L) {
    const Matrix4x4* pose = node_pose<InWorld>(L, InWorld ? "Unit.world_position" : "Unit.local_position");
    if (!pose)
        return 0;
    return push_result(L, Vector3{pose->m[3][0], pose->m[3][1], pose->m[3][2]});
}

template <bool InWorld>
int unit_rotation(lua_State* L) {
    const Matrix4x4* pose = node_pose<InWorld>(L, InWorld ? "Unit.world_rotation" : "Unit.local_rotation");
    if (!pose)
        return 0;
    Quaternion q;
    return push_result(L, quaternion_from_matrix(q, *pose));
}

template <bool InWorld>
int unit_pose(lua_State* L) {
    const Matrix4x4* pose = node_pose<InWorld>(L, InWorld ? "Unit.world_pose" : "Unit.local_pose");
    if (!pose)
        return 0;
    return push_result(L, *pose);
}

// Both variants write the same pose; Teleport decides the logged name and whether edit_pose flags
// the actors.
template <bool Teleport>
int unit_set_position(lua_State* L) {
    const char* function = Teleport ? "Unit.teleport_local_position" : "Unit.set_local_position";
    Unit* unit = unit_argument(L, function);
    if (!unit)
        return 0;
    const i32 node = read_node(L, 2, *unit, function);
    f32 v[3];
    // A bad node ends the test before argument 3 is read, so a call with two bad arguments does
    // not report the second, and the graph is not touched.
    if (node < 0 || !read_finite_vector3_argument(L, 3, function, v))
        return 0;
    // Starts from the current local pose, so rotation and scale stay and only row 3 changes.
    Matrix4x4 pose = unit->scene_graph.local[node];
    pose.m[3][0] = v[0];
    pose.m[3][1] = v[1];
    pose.m[3][2] = v[2];
    edit_pose(*unit, node, pose, Teleport);
    return 0;
}

template <bool Teleport>
int unit_set_rotation(lua_State* L) {
    const char* function = Teleport ? "Unit.teleport_local_rotation" : "Unit.set_local_rotation";
    Unit* unit = unit_argument(L, function);
    if (!unit)
        return 0;
    const i32 node = read_node(L, 2, *unit, function);
    f32 q[4];
    if (node < 0 || !read_finite_quaternion_argument(L, 3, function, q))
        return 0;
    edit_pose(*unit, node, with_rotation(unit->scene_graph.local[node], q), Teleport);
    return 0;
}

template <bool Teleport>
int unit_set_pose(lua_State* L) {
    const char* function = Teleport ? "Unit.teleport_local_pose" : "Unit.set_local_pose";
    Unit* unit = unit_argument(L, function);
    if (!unit)
        return 0;
    const i32 node = read_node(L, 2, *unit, function);
    // The matrix is taken whole, as 16 floats in a row; nothing of the old pose is kept.
    Matrix4x4 pose;
    if (node < 0 || !read_finite_matrix4x4_argument(L, 3, function, &pose.m[0][0]))
        return 0;
    edit_pose(*unit, node, pose, Teleport);
    return 0;
}

int unit_num_scene_graph_items(lua_State* L) {
    Unit* unit = unit_argument(L, "Unit.num_scene_graph_items");
    if (!unit)
        return 0;
    lua_pushinteger(L, unit->scene_graph.node_count);
    return 1;
}

int unit_scene_graph_parent(lua_State* L) {
    Unit* unit = unit_argument(L, "Unit.scene_graph_parent");
    if (!unit)
        return 0;
    const i32 node = read_node(L, 2, *unit, "Unit.scene_graph_parent");
    if (node < 0)
        return 0;
    // A negative parent marks a node without one, which the script sees as nil.
    const i32 parent = unit->scene_graph.parents[node];
    if (parent < 0)
        lua_pushnil(L);
    else
        lua_pushinteger(L, parent);
    return 1;
}

int unit_scene_graph_link(lua_State* L) {
    Unit* unit = unit_argument(L, "Unit.scene_graph_link");
    if (!unit)
        return 0;
    // Both indices are read before either is tested, so each bad one gets its own line.
    const i32 node = read_node(L, 2, *unit, "Unit.scene_graph_link");
    const i32 parent = read_node(L, 3, *unit, "Unit.scene_graph_link");
    if (node < 0 || parent < 0)
        return 0;
    if (!unit->scene_graph.link(node, parent))
        log_message("Script", "Unit.scene_graph_link: node %d cannot be linked under node %d", node, parent);
    return 0;
}

int unit_copy_scene_graph_local_from(lua_State* L) {
    Unit* unit = unit_argument(L, "Unit.copy_scene_graph_local_from");
    Unit* source = unit ? read_unit(L, 2, "Unit.copy_scene_graph_local_from") : nullptr;
    if (!source)
        return 0;
    SceneGraph& graph = unit->scene_graph;
    // Only the nodes both graphs have are copied; the rest keep their poses.
    const u32 count = graph.node_count < source->scene_graph.node_count ? graph.node_count
                                                                        : source->scene_graph.node_count;
    // Copying starts at node 1, so the unit's root keeps its own pose. With 10 nodes here and 6 in
    // the source, nodes 1 to 5 are copied. The test on count keeps count - 1 from wrapping for an
    // empty graph, and a unit copied onto itself is left out because memcpy must not be given
    // overlapping ranges.
    if (count > 1 && unit != source)
        std::memcpy(&graph.local[1], &source->scene_graph.local[1], (count - 1) * sizeof(Matrix4x4));
    // The memcpy bypasses set_local_pose, so the nodes have to be marked by hand; all of them are,
    // copied or not.
    for (u32 node = 0; node < graph.node_count; ++node)
        graph.mark_dirty(static_cast<i32>(node));
    return 0;
}

// --- cameras, meshes, lights ---

int unit_camera(lua_State* L) {
    Unit* unit = unit_argument(L, "Unit.camera");
    if (!unit)
        return 0;
    Camera* camera = list_entry(unit->cameras, unit->find_camera(name_argument(L, 2)), "Unit.camera", "camera");
    if (!camera)
        return 0;
    lua_pushlightuserdata(L, camera);
    return 1;
}

int unit_mesh(lua_State* L) {
    Unit* unit = unit_argument(L, "Unit.mesh");
    if (!unit)
        return 0;
    Mesh* mesh = list_entry(unit->meshes, unit->find_mesh(name_argument(L, 2)), "Unit.mesh", "mesh");
    if (!mesh)
        return 0;
    lua_pushlightuserdata(L, mesh);
    return 1;
}

int unit_num_lights(lua_State* L) {
    Unit* unit = unit_argument(L, "Unit.num_lights");
    if (!unit)
        return 0;
    lua_pushinteger(L, unit->lights.size());
    return 1;
}

int unit_light(lua_State* L) {
    Unit* unit = unit_argument(L, "Unit.light");
    if (!unit)
        return 0;
    // lua_type, not lua_isnumber: the string "2" is looked up as a light's name, the number 2 as
    // an index. A failure of either kind ends in the one line from list_entry.
    const i32 index = lua_type(L, 2) == LUA_TNUMBER ? index_argument(L, 2, unit->lights.size())
                                                    : unit->find_light(name_argument(L, 2));
    Light* light = list_entry(unit->lights, index, "Unit.light", "light");
    if (!light)
        return 0;
    lua_pushlightuserdata(L, light);
    return 1;
}

// --- script data ---

int unit_set_data(lua_State* L) {
    // The key path starts at 2, behind the unit. Job states are not refused in the three data
    // functions.
    Unit* unit = unit_argument(L, "Unit.set_data");
    return unit ? script_set_data(L, unit->data, 2, "Unit.set_data") : 0;
}

int unit_get_data(lua_State* L) {
    Unit* unit = unit_argument(L, "Unit.get_data");
    // The last argument lets a read make the branches on the way to the last key, so even get_data
    // can change the unit's store.
    return unit ? script_get_data(L, unit->data, 2, "Unit.get_data", true) : 0;
}

int unit_has_data(lua_State* L) {
    Unit* unit = unit_argument(L, "Unit.has_data");
    return unit ? script_has_data(L, unit->data, 2, "Unit.has_data") : 0;
}

// --- physics ---

int unit_num_actors(lua_State* L) {
    Unit* unit = unit_argument(L, "Unit.num_actors");
    if (!unit)
        return 0;
    lua_pushinteger(L, unit->actors.size());
    return 1;
}

int unit_actor(lua_State* L) {
    Unit* unit = unit_argument(L, "Unit.actor");
    if (!unit)
        return 0;
    const i32 index = lua_type(L, 2) == LUA_TNUMBER ? index_argument(L, 2, unit->actors.size())
                                                    : unit->find_actor(name_argument(L, 2));
    // A missing actor is an ordinary answer here: the script gets nil and nothing is logged,
    // unlike for a camera, mesh or light.
    if (index < 0 || static_cast<u32>(index) >= unit->actors.size()) {
        lua_pushnil(L);
        return 1;
    }
    lua_pushlightuserdata(L, unit->actors[static_cast<u32>(index)]);
    return 1;
}

int unit_mover(lua_State* L) {
    Unit* unit = unit_argument(L, "Unit.mover");
    if (!unit)
        return 0;
    lua_pushlightuserdata(L, unit->mover);
    return 1;
}

// The index of the unit's actor slot named at index, or -1 (logged).
i32 actor_slot(lua_State* L, const Unit& unit, int index, const char* function) {
    // Tests only that the slot exists, not that it holds an actor, because unit_create_actor has
    // to reach slots that are still empty.
    const i32 slot = unit.find_actor(name_argument(L, index));
    if (slot < 0 || static_cast<u32>(slot) >= unit.actors.size()) {
        log_message("Script", "%s: the unit has no such actor", function);
        return -1;
    }
    return slot;
}

// The index of the unit's joint record named at index, or -1 (logged).
i32 joint_slot(lua_State* L, const Unit& unit, int index, const char* function) {
    // The unit's joints and its resource's joint records are indexed by the same slot, and
    // unit_create_joint uses it on both lists, so both lengths are tested.
    const i32 slot = unit.find_joint(name_argument(L, index));
    if (slot < 0 || static_cast<u32>(slot) >= unit.joints.size() ||
        static_cast<u32>(slot) >= unit.resource()->joints.size()) {
        log_message("Script", "%s: the unit has no such joint", function);
        return -1;
    }
    return slot;
}

int unit_create_actor(lua_State* L) {
    // The unit is tested first, so a job that passes a stale unit does not get the refusal line as
    // well. The other functions refused in jobs keep this order.
    Unit* unit = unit_argument(L, "Unit.create_actor");
    if (!unit || refused_in_job_state(L, "Unit.create_actor"))
        return 0;
    const i32 slot = actor_slot(L, *unit, 2, "Unit.create_actor");
    if (slot < 0)
        return 0;
    lua_pushlightuserdata(L, unit->create_actor(slot));
    return 1;
}

int unit_destroy_actor(lua_State* L) {
    Unit* unit = unit_argument(L, "Unit.destroy_actor");
    if (!unit || refused_in_job_state(L, "Unit.destroy_actor"))
        return 0;
    const i32 slot = actor_slot(L, *unit, 2, "Unit.destroy_actor");
    if (slot >= 0)
        unit->destroy_actor(slot);
    return 0;
}

// The actor a joint side names: null for the world (id 0) and for a name
// the unit has no created actor of.
Actor* joint_side(const Unit& unit, u32 name_id) {
    if (name_id == 0)
        return nullptr;
    const i32 slot = unit.find_actor(name_id);
    return slot >= 0 && static_cast<u32>(slot) < unit.actors.size() ? unit.actors[static_cast<u32>(slot)] : nullptr;
}

// A unit without nodes has no world[0] to read, so it gets the identity instead.
Matrix4x4 root_world_pose(const Unit& unit) {
    return unit.scene_graph.node_count ? unit.scene_graph.world[0] : matrix4x4_identity();
}

void store_vector3(u32* words, const f32 v[3]) { std::memcpy(words, v, 3 * sizeof(f32)); }

int unit_create_custom_joint(lua_State* L) {
    const char* function = "Unit.create_custom_joint";
    Unit* unit = unit_argument(L, function);
    if (!unit || refused_in_job_state(L, function))
        return 0;
    const i32 slot = joint_slot(L, *unit, 2, function);
    if (slot < 0)
        return 0;
    // A copy, so that the overrides below do not change the resource's record, which later calls
    // read again. The joint made from it goes to the script without being put in unit->joints, so
    // each call makes another, and unit_destroy_joint, which works by slot, does not cover it.
    UnitJoint description = unit->resource()->joints[static_cast<u32>(slot)];
    Actor* sides[2] = {joint_side(*unit, description.words[0]), joint_side(*unit, description.words[1])};
    const int top = lua_gettop(L);
    // Options come as key and value pairs from argument 3 on. With 6 arguments the pairs are (3,
    // 4) and (5, 6); with 5 the lone key at 5 is ignored.
    for (int at = 3; at + 1 <= top; at += 2) {
        // A key that is not a string becomes "", which matches none of the names, so its pair is
        // skipped.
        const char* key = lua_type(L, at) == LUA_TSTRING ? lua_tostring(L, at) : "";
        const int value = at + 1;
        f32 v[3];
        if (std::strcmp(key, "actor_1") == 0 || std::strcmp(key, "actor_2") == 0) {
            // The character at 6 tells actor_1 from actor_2. A value that gives no actor leaves
            // the side the record named.
            if (Actor* actor = read_handle<Actor>(L, value, function))
                sides[key[6] == '1' ? 0 : 1] = actor;
        } else if (std::strcmp(key, "anchor_1") == 0 || std::strcmp(key, "anchor_2") == 0) {
            // The digit is at 7 here: anchor_1 fills words 17 to 19, anchor_2 words 20 to 22.
            if (read_vector3_argument(L, value, function, v))
                store_vector3(description.words + (key[7] == '1' ? 17 : 20), v);
        } else if (std::strcmp(key, "global_anchor") == 0) {
            // The vector goes to words 23 to 25 and bit 0 of word 28 tells that it was given; the
            // axis below uses words 14 to 16 and bit 1. Both are written only after a good read,
            // so a bad vector leaves the description as it was.
            if (read_vector3_argument(L, value, function, v)) {
                store_vector3(description.words + 23, v);
                description.words[28] |= 1u;
            }
        } else if (std::strcmp(key, "global_axis") == 0) {
            if (read_vector3_argument(L, value, function, v)) {
                store_vector3(description.words + 14, v);
                description.words[28] |= 2u;
            }
        }
    }
    Joint* joint =
        unit->world()->physics_world()->create_joint(*unit, description, sides[0], sides[1], root_world_pose(*unit));
    if (!joint) {
        log_message("Script", "%s: the joint could not be made", function);
        return 0;
    }
    lua_pushlightuserdata(L, joint);
    return 1;
}

int unit_create_joint(lua_State* L) {
    Unit* unit = unit_argument(L, "Unit.create_joint");
    if (!unit || refused_in_job_state(L, "Unit.create_joint"))
        return 0;
    const i32 slot = joint_slot(L, *unit, 2, "Unit.create_joint");
    if (slot < 0)
        return 0;
    // A reference to the slot, so the joint made below is stored in the unit. A second call finds
    // it there and returns the same joint.
    Joint*& joint = unit->joints[static_cast<u32>(slot)];
    if (!joint) {
        // A side naming an actor the unit has not made cannot be joined.
        const UnitJoint& record = unit->resource()->joints[static_cast<u32>(slot)];
        Actor* sides[2] = {joint_side(*unit, record.words[0]), joint_side(*unit, record.words[1])};
        // A name id of 0 means the world and may have a null side; any other id must have its
        // actor. A record with 0 and the id of a created actor passes with the sides null and that
        // actor.
        if ((record.words[0] && !sides[0]) || (record.words[1] && !sides[1])) {
            log_message("Script", "Unit.create_joint: an actor of the joint does not exist");
            return 0;
        }
        // On failure the slot holds null, so a later call tries once more.
        joint = unit->world()->physics_world()->create_joint(*unit, record, sides[0], sides[1], root_world_pose(*unit));
        if (!joint) {
            log_message("Script", "Unit.create_joint: the joint could not be made");
            return 0;
        }
    }
    lua_pushlightuserdata(L, joint);
    return 1;
}

int unit_destroy_joint(lua_State* L) {
    Unit* unit = unit_argument(L, "Unit.destroy_joint");
    if (!unit || refused_in_job_state(L, "Unit.destroy_joint"))
        return 0;
    const i32 slot = joint_slot(L, *unit, 2, "Unit.destroy_joint");
    if (slot < 0)
        return 0;
    // Clearing the slot is what lets unit_create_joint build the joint anew; otherwise it would
    // hand out the destroyed one. For a joint that was not made, nothing is destroyed and the slot
    // stays null.
    Joint*& joint = unit->joints[static_cast<u32>(slot)];
    if (joint)
        unit->world()->physics_world()->destroy_joint(joint);
    joint = nullptr;
    return 0;
}

// ([frames]): one frame when left out; a count that is not a finite number
// is refused (an infinity kept the unit moving for ever, NaN not at all).
int unit_set_moving(lua_State* L) {
    Unit* unit = unit_argument(L, "Unit.set_moving");
    // This variable only serves the check that argument 2 is finite. The count itself is read
    // again by integer_argument, which cuts the fraction and clamps, so 2.9 gives 2 and 1e12 gives
    // 2147483647.
    f32 frames = 1;
    if (!unit || !read_optional_finite_argument(L, 2, "Unit.set_moving", frames))
        return 0;
    unit->world()->set_unit_moving(unit, argument_given(L, 2) ? integer_argument(L, 2) : 1);
    return 0;
}

int unit_draw_tree(lua_State*) { return 0; }

int unit_debug_name(lua_State* L) {
    Unit* unit = unit_argument(L, "Unit.debug_name");
    if (!unit)
        return 0;
    // The text ring is the calling thread's own.
    lua_pushstring(L, id_debug_string(unit->resource()->name));
    return 1;
}

int unit_alive(lua_State* L) {
    // Does not go through read_unit, so a stale or foreign value answers false instead of being
    // reported as a bad argument. The order of the tests matters: resolve sees only light userdata
    // that is_reference has accepted.
    const bool alive = lua_type(L, 1) == LUA_TLIGHTUSERDATA && UnitReference::is_reference(lua_touserdata(L, 1)) &&
                       UnitReference::resolve(lua_touserdata(L, 1)) != nullptr;
    lua_pushboolean(L, alive);
    return 1;
}

int unit_is_a(lua_State* L) {
    Unit* unit = unit_argument(L, "Unit.is_a");
    if (!unit)
        return 0;
    // Compares the full 64-bit name ids; no resource is looked up, so the name given need not
    // belong to a loaded one.
    lua_pushboolean(L, LuaStack(L).to_id64(2).to_u64() == unit->resource()->name.to_u64());
    return 1;
}

// --- animation ---

// The unit's simple-animation group named at index (0 when absent), or null
// (logged).
const UnitIndexGroup* simple_animation_group(lua_State* L, const Unit& unit, int index, const char* function) {
    const UnitResource& resource = *unit.resource();
    const u32 name = argument_given(L, index) ? name_argument(L, index) : 0;
    // A resource without a simple animation fails here as well, so a non-null group tells the
    // caller that there is a clip to play.
    const UnitIndexGroup* group =
        resource.has_simple_animation() ? find_index_group(resource.simple_animation_groups, name) : nullptr;
    if (!group)
        log_message("Script", "%s: the unit has no such simple animation bone group", function);
    return group;
}

int unit_play_simple_animation(lua_State* L) {
    const char* function = "Unit.play_simple_animation";
    Unit* unit = unit_argument(L, function);
    if (!unit || refused_in_job_state(L, function))
        return 0;
    // The arguments are from, to, loop, speed and bone group, at 2 to 6. One that is left out
    // keeps the default that the parameters start with, and a bad number ends the call before
    // anything is played.
    SimpleAnimationParameters parameters;
    if (!read_optional_finite_argument(L, 2, function, parameters.from) ||
        !read_optional_finite_argument(L, 3, function, parameters.to) ||
        !read_optional_finite_argument(L, 5, function, parameters.speed))
        return 0;
    if (argument_given(L, 4))
        parameters.loop = lua_toboolean(L, 4) ? 1 : 0;
    const UnitIndexGroup* group = simple_animation_group(L, *unit, 6, function);
    if (!group)
        return 0;
    const Array<u8>& clip = unit->resource()->simple_animation;
    unit->world()->animation().play_simple_animation(unit->scene_graph, AnimationClip{clip.data(), clip.size()},
                                                     reinterpret_cast<const i32*>(group->indices.data()),
                                                     group->indices.size(), parameters);
    unit->world()->set_unit_moving(unit, pose_edit_moving_frames);
    return 0;
}

int unit_stop_simple_animation(lua_State* L) {
    const char* function = "Unit.stop_simple_animation";
    Unit* unit = unit_argument(L, function);
    if (!unit || refused_in_job_state(L, function))
        return 0;
    // The animation to stop is named by the scene graph and the address of the group's index
    // array, the same pair that unit_play_simple_animation passes, so the script has to name the
    // same group.
    const UnitIndexGroup* group = simple_animation_group(L, *unit, 2, function);
    if (group)
        unit->world()->animation().stop_simple_animation(unit->scene_graph,
                                                         reinterpret_cast<const i32*>(group->indices.data()));
    return 0;
}

int unit_crossfade_animation(lua_State* L) {
    const char* function = "Unit.crossfade_animation";
    Unit* unit = unit_argument(L, function);
    if (!unit || refused_in_job_state(L, function))
        return 0;
    AnimationBlender* blender = blender_of(*unit, function);
    if (!blender)
        return 0;
    const i32 layer = argument_given(L, 3) ? integer_argument(L, 3) : 0;
    f32 blend_time = 0.0f;
    if (!read_optional_finite_argument(L, 4, function, blend_time))
        return 0;
    // Looping is the default, so playing a clip once takes an explicit false at argument 5.
    const bool loop = argument_given(L, 5) ? lua_toboolean(L, 5) != 0 : true;
    // Anything but the string "offset" ends up as a normal blend, a misspelt mode included.
    const char* mode = lua_type(L, 6) == LUA_TSTRING ? lua_tostring(L, 6) : "normal";
    static const Id64 animation_type(String("animation"));
    const ResourceManager* resources = unit->world()->resources();
    const ResourceManager::RawBlock raw =
        resources ? resources->get_raw(animation_type, LuaStack(L).to_id64(2)) : ResourceManager::RawBlock{};
    // A world without a resource manager shows as null data too. Nothing has been started at this
    // point, so the call can simply end.
    if (!raw.data) {
        log_message("Script", "%s: argument 2 is not a loaded animation", function);
        return 0;
    }
    const u32 kind = std::strcmp(mode, "offset") == 0 ? blend_offset : blend_normal;
    const u32 id = blender->crossfade(AnimationClip{raw.data, raw.size}, layer, blend_time, loop, kind, nullptr);
    // Pushed as a floating-point number, which holds the whole u32 range exactly;
    // entry_id_argument reads it back over that same range.
    lua_pushnumber(L, id);
    return 1;
}

u32 entry_id_argument(lua_State* L, int index) {
    // Tested before the cast: NaN, negatives and values past 4294967295 all give 0, without a line
    // of their own.
    const lua_Number n = lua_tonumber(L, index);
    return n >= 0 && n <= 4294967295.0 ? static_cast<u32>(n) : 0;
}

// The unit's blender for (unit, entry id, number) arguments, the number at 3
// finite; null (logged) otherwise.
AnimationBlender* blender_with_number(lua_State* L, const char* function, f32& number) {
    // The checks run in order and the first failure ends them. The number can be relied on only
    // when the result is not null, so callers test the pointer before they use it.
    Unit* unit = unit_argument(L, function);
    AnimationBlender* blender = unit ? blender_of(*unit, function) : nullptr;
    return blender && read_finite_argument(L, 3, function, number) ? blender : nullptr;
}

int unit_crossfade_animation_set_time(lua_State* L) {
    f32 time;
    if (AnimationBlender* blender = blender_with_number(L, "Unit.crossfade_animation_set_time", time))
        blender->set_time(entry_id_argument(L, 2), time);
    return 0;
}

int unit_crossfade_animation_set_speed(lua_State* L) {
    f32 speed;
    if (AnimationBlender* blender = blender_with_number(L, "Unit.crossfade_animation_set_speed", speed))
        blender->set_speed(entry_id_argument(L, 2), speed);
    return 0;
}

int unit_is_crossfading_animation(lua_State* L) {
    Unit* unit = unit_argument(L, "Unit.is_crossfading_animation");
    AnimationBlender* blender = unit ? blender_of(*unit, "Unit.is_crossfading_animation") : nullptr;
    if (!blender)
        return 0;
    lua_pushboolean(L, blender->is_crossfading());
    return 1;
}

int unit_animation_event(lua_State* L) {
    Unit* unit = unit_argument(L, "Unit.animation_event");
    if (!unit || refused_in_job_state(L, "Unit.animation_event"))
        return 0;
    // The unit's pointer is passed on without state_machine_of, so an animation of another kind
    // receives its own object back. A null pointer is passed on as well; it is not tested here.
    unit->world()->animation().trigger_animation_event(unit->state_machine, name_argument(L, 2));
    return 0;
}

int unit_animation_find_variable(lua_State* L) {
    Unit* unit = unit_argument(L, "Unit.animation_find_variable");
    if (!unit)
        return 0;
    AnimationStateMachine* machine = state_machine_of(*unit);
    // The index is what unit_animation_get_variable and unit_animation_set_variable take as
    // argument 2; the -1 given when there is no machine is refused there.
    lua_pushinteger(L, machine ? machine->find_variable(name_argument(L, 2)) : -1);
    return 1;
}

// The state-machine variable named by the index at argument 2, or null
// (logged).
f32* state_machine_variable(lua_State* L, const char* function) {
    Unit* unit = unit_argument(L, function);
    if (!unit)
        return nullptr;
    AnimationStateMachine* machine = state_machine_of(*unit);
    if (!machine) {
        log_message("Script", "%s: the unit runs no animation state machine", function);
        return nullptr;
    }
    // The pointer returned below leads into the machine's own variables, so writing through it
    // changes the running machine; both callers use it at once and do not keep it.
    const i32 index = index_argument(L, 2, machine->variables().size());
    if (index < 0) {
        log_message("Script", "%s: argument 2 is not a variable of the state machine", function);
        return nullptr;
    }
    return &machine->variables()[static_cast<u32>(index)];
}

int unit_animation_get_variable(lua_State* L) {
    const f32* variable = state_machine_variable(L, "Unit.animation_get_variable");
    if (!variable)
        return 0;
    lua_pushnumber(L, *variable);
    return 1;
}

int unit_animation_set_variable(lua_State* L) {
    const char* function = "Unit.animation_set_variable";
    f32 value;
    // The variable is looked up first, so a bad index is reported without the value being read,
    // and a value that is not finite leaves the variable as it was.
    if (f32* variable = state_machine_variable(L, function); variable && read_finite_argument(L, 3, function, value))
        *variable = value;
    return 0;
}

int unit_animation_root_mode(lua_State* L) {
    Unit* unit = unit_argument(L, "Unit.animation_root_mode");
    AnimationBlender* blender = unit ? blender_of(*unit, "Unit.animation_root_mode") : nullptr;
    if (!blender)
        return 0;
    if (blender->root_mode >= sizeof root_mode_words / sizeof root_mode_words[0]) {
        log_message("Script", "Unit.animation_root_mode: the blender has an unknown root mode %u", blender->root_mode);
        return 0;
    }
    lua_pushstring(L, root_mode_words[blender->root_mode]);
    return 1;
}

int unit_set_animation_root_mode(lua_State* L) {
    Unit* unit = unit_argument(L, "Unit.set_animation_root_mode");
    AnimationBlender* blender = unit ? blender_of(*unit, "Unit.set_animation_root_mode") : nullptr;
    if (!blender)
        return 0;
    // A value that is not a string becomes "", which equals no word and so ends at the log line
    // with the mode unchanged.
    const char* word = lua_type(L, 2) == LUA_TSTRING ? lua_tostring(L, 2) : "";
    for (u32 mode = 0; mode < sizeof root_mode_words / sizeof root_mode_words[0]; ++mode)
        if (std::strcmp(word, root_mode_words[mode]) == 0) {
            blender->root_mode = mode;
            return 0;
        }
    log_message("Script", "Unit.set_animation_root_mode: argument 2 is not a root mode");
    return 0;
}

int unit_animation_wanted_root_pose(lua_State* L) {
    Unit* unit = unit_argument(L, "Unit.animation_wanted_root_pose");
    AnimationBlender* blender = unit ? blender_of(*unit, "Unit.animation_wanted_root_pose") : nullptr;
    if (!blender)
        return 0;
    if (unit->scene_graph.node_count == 0) {
        log_message("Script", "Unit.animation_wanted_root_pose: the unit has no root node");
        return 0;
    }
    const Matrix4x4& root = unit->scene_graph.local[0];
    // The plain local root pose is the answer in three cases: a root mode other than root_ignore,
    // no valid blended pose, or a blender without bones. The last test also guards the reads of
    // bone 0 below.
    if (blender->root_mode != root_ignore || !blender->pose_valid() || blender->bone_count() == 0)
        return push_result(L, root);
    // The root bone of the blended pose is this frame's motion delta.
    const AnimationPlayerPose& pose = blender->output();
    // Builds the delta as a pose: the first quaternion gives the rotation rows and the first
    // position gives row 3. A move of (0, 0, 1) without rotation is the identity with 1 in
    // m[3][2].
    Matrix4x4 delta = matrix4x4_identity();
    f32 rows[3][3];
    rotation_rows(pose.rotations.data(), rows);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            delta.m[r][c] = rows[r][c];
    delta.m[3][0] = pose.positions[0];
    delta.m[3][1] = pose.positions[1];
    delta.m[3][2] = pose.positions[2];
    // The delta is the left factor; matrix products do not commute, so a turned root would end up
    // elsewhere with the two swapped. The result only goes to the script and the unit is not
    // moved.
    return push_result(L, multiply(delta, root));
}

int unit_disable_animation_state_machine(lua_State* L) {
    Unit* unit = unit_argument(L, "Unit.disable_animation_state_machine");
    if (unit && !refused_in_job_state(L, "Unit.disable_animation_state_machine"))
        unit->disable_animation_state_machine();
    return 0;
}

int unit_enable_animation_state_machine(lua_State* L) {
    Unit* unit = unit_argument(L, "Unit.enable_animation_state_machine");
    if (unit && !refused_in_job_state(L, "Unit.enable_animation_state_machine"))
        unit->enable_animation_state_machine();
    return 0;
}

// A value that names no loaded state machine (nil, false, a table, NaN, an
// unknown name) is named in its line and leaves the running machine alone:
// read as an id it would be hashed or zero, and the machine would be
// stopped for a line that names neither.
int unit_set_animation_state_machine(lua_State* L) {
    const char* function = "Unit.set_animation_state_machine";
    Unit* unit = unit_argument(L, function);
    if (!unit || refused_in_job_state(L, function))
        return 0;
    static const Id64 state_machine_type(String("state_machine"));
    const ResourceManager* resources = unit->world()->resources();
    const int type = lua_type(L, 2);
    // Only these values are read as an id. The order of the test below matters: to_id64 runs only
    // for a value that passed here.
    const bool names = type == LUA_TSTRING || (type == LUA_TNUMBER && std::isfinite(lua_tonumber(L, 2)));
    if (!names || !resources || !resources->can_get(state_machine_type, LuaStack(L).to_id64(2))) {
        // The longest quoted form is 2 quotes, 80 characters, 3 dots and the terminator, 86 bytes,
        // so 96 hold it. NaN is spelled out because the printf text for it differs between
        // platforms; an infinity goes through %.14g.
        char given[96];
        if (type == LUA_TSTRING)
            std::snprintf(given, sizeof given, "\"%.80s%s\"", lua_tostring(L, 2),
                          std::strlen(lua_tostring(L, 2)) > 80 ? "..." : "");
        else if (type == LUA_TNUMBER && std::isnan(lua_tonumber(L, 2)))
            std::snprintf(given, sizeof given, "nan");
        else if (type == LUA_TNUMBER)
            std::snprintf(given, sizeof given, "%.14g", lua_tonumber(L, 2));
        else
            std::snprintf(given, sizeof given, "%s", lua_typename(L, type));
        log_message("Script", "%s: argument 2 (%s) is not a loaded state machine; the unit's machine is unchanged",
                    function, given);
        return 0;
    }
    if (!unit->blender) {
        log_message("Script", "%s: the unit has no animation blender", function);
        return 0;
    }
    unit->set_animation_state_machine(LuaStack(L).to_id64(2));
    return 0;
}

// --- physics, visibility, box, flow ---

int unit_disable_physics(lua_State* L) {
    Unit* unit = unit_argument(L, "Unit.disable_physics");
    if (unit && !refused_in_job_state(L, "Unit.disable_physics"))
        unit->disable_physics();
    return 0;
}

int unit_enable_physics(lua_State* L) {
    Unit* unit = unit_argument(L, "Unit.enable_physics");
    if (unit && !refused_in_job_state(L, "Unit.enable_physics"))
        unit->enable_physics();
    return 0;
}

int unit_set_visibility(lua_State* L) {
    Unit* unit = unit_argument(L, "Unit.set_visibility");
    // The call to set_visibility is the last part of the condition, so the body runs only when the
    // unit refused the group. A missing argument 3 reads as false.
    if (unit && !refused_in_job_state(L, "Unit.set_visibility") && read_name_argument(L, 2, "Unit.set_visibility") &&
        !unit->set_visibility(name_argument(L, 2), lua_toboolean(L, 3) != 0)) {
        // The group as the script wrote it: a name, or the id it gave.
        if (lua_type(L, 2) == LUA_TSTRING)
            log_message("Script", "Unit.set_visibility: the unit has no visibility group \"%s\"; nothing changes",
                        lua_tostring(L, 2));
        else
            log_message("Script", "Unit.set_visibility: the unit has no visibility group %s; nothing changes",
                        id32_debug_string(name_argument(L, 2)));
    }
    return 0;
}

int unit_set_unit_visibility(lua_State* L) {
    Unit* unit = unit_argument(L, "Unit.set_unit_visibility");
    if (unit && !refused_in_job_state(L, "Unit.set_unit_visibility"))
        unit->set_unit_visibility(lua_toboolean(L, 2) != 0);
    return 0;
}

int unit_box(lua_State* L) {
    Unit* unit = unit_argument(L, "Unit.box");
    if (!unit)
        return 0;
    const Oobb box = unit->box();
    // One axis with min above max is enough to make the box empty. The script still gets two
    // results, the box's pose and zero extents, so it can unpack both without a test.
    if (box.min.x > box.max.x || box.min.y > box.max.y || box.min.z > box.max.z) {
        push_result(L, box.pose);
        push_result(L, Vector3{0.0f, 0.0f, 0.0f});
        return 2;
    }
    // A centred box reaches equally far both ways from its pose, so max alone gives the half
    // extents. A box from -1 to 3 along x becomes -2 to 2, with the pose moved by 1.
    Oobb centred;
    center_oobb(centred, box);
    push_result(L, centred.pose);
    push_result(L, centred.max);
    return 2;
}

int unit_flow_event(lua_State* L) {
    Unit* unit = unit_argument(L, "Unit.flow_event");
    if (unit && !refused_in_job_state(L, "Unit.flow_event"))
        unit->flow_event(name_argument(L, 2));
    return 0;
}

struct UnitFunction {
    const char* name;
    lua_CFunction function;
};

// Used for the main state and for job states alike, so a job sees the same names and is refused on
// the call, by refused_in_job_state.
constexpr UnitFunction unit_functions[] = {
    {"node", &unit_node},
    {"local_position", &unit_position<false>},
    {"local_rotation", &unit_rotation<false>},
    {"local_pose", &unit_pose<false>},
    {"set_local_position", &unit_set_position<false>},
    {"set_local_rotation", &unit_set_rotation<false>},
    {"set_local_pose", &unit_set_pose<false>},
    {"teleport_local_position", &unit_set_position<true>},
    {"teleport_local_rotation", &unit_set_rotation<true>},
    {"teleport_local_pose", &unit_set_pose<true>},
    {"world_position", &unit_position<true>},
    {"world_rotation", &unit_rotation<true>},
    {"world_pose", &unit_pose<true>},
    {"num_scene_graph_items", &unit_num_scene_graph_items},
    {"scene_graph_parent", &unit_scene_graph_parent},
    {"scene_graph_link", &unit_scene_graph_link},
    {"copy_scene_graph_local_from", &unit_copy_scene_graph_local_from},
    {"camera", &unit_camera},
    {"mesh", &unit_mesh},
    {"num_lights", &unit_num_lights},
    {"light", &unit_light},
    {"set_data", &unit_set_data},
    {"get_data", &unit_get_data},
    {"has_data", &unit_has_data},
    {"num_actors", &unit_num_actors},
    {"actor", &unit_actor},
    {"mover", &unit_mover},
    {"create_actor", &unit_create_actor},
    {"destroy_actor", &unit_destroy_actor},
    {"create_custom_joint", &unit_create_custom_joint},
    {"create_joint", &unit_create_joint},
    {"destroy_joint", &unit_destroy_joint},
    {"set_moving", &unit_set_moving},
    {"draw_tree", &unit_draw_tree},
    {"debug_name", &unit_debug_name},
    {"alive", &unit_alive},
    {"is_a", &unit_is_a},
    {"play_simple_animation", &unit_play_simple_animation},
    {"stop_simple_animation", &unit_stop_simple_animation},
    {"crossfade_animation", &unit_crossfade_animation},
    {"crossfade_animation_set_time", &unit_crossfade_animation_set_time},
    {"crossfade_animation_set_speed", &unit_crossfade_animation_set_speed},
    {"is_crossfading_animation", &unit_is_crossfading_animation},
    {"animation_event", &unit_animation_event},
    {"animation_find_variable", &unit_animation_find_variable},
    {"animation_get_variable", &unit_animation_get_variable},
    {"animation_set_variable", &unit_animation_set_variable},
    {"animation_root_mode", &unit_animation_root_mode},
    {"set_animation_root_mode", &unit_set_animation_root_mode},
    {"animation_wanted_root_pose", &unit_animation_wanted_root_pose},
    {"disable_animation_state_machine", &unit_disable_animation_state_machine},
    {"enable_animation_state_machine", &unit_enable_animation_state_machine},
    {"set_animation_state_machine", &unit_set_animation_state_machine},
    {"disable_physics", &unit_disable_physics},
    {"enable_physics", &unit_enable_physics},
    {"set_visibility", &unit_set_visibility},
    {"set_unit_visibility", &unit_set_unit_visibility},
    {"box", &unit_box},
    {"flow_event", &unit_flow_event},
};
// Adding or dropping an entry stops the build until the number is changed with it.
static_assert(sizeof unit_functions / sizeof unit_functions[0] == 59, "the Unit module has 59 functions");

}  // namespace

void register_unit_script_api(LuaEnvironment& environment) {
    for (const UnitFunction& entry : unit_functions)
        environment.add_module_function("Unit", entry.name, entry.function, nullptr);
}

void register_unit_script_api_reduced(LuaEnvironment& environment) {
    lua_State* L = environment.state();
    // Marks the state before a function is added to it, so a job cannot reach one while the mark
    // is still absent. The mark sits in the registry, which is not among a script's globals;
    // lua_setfield pops the boolean.
    lua_pushboolean(L, 1);
    lua_setfield(L, LUA_REGISTRYINDEX, job_state_key);
    register_unit_script_api(environment);
}

}  // namespace torven
