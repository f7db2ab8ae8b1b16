#pragma once
// One instance of a "unit" resource in a world: its scene graph, the render
// objects of its meshes, cameras, lights and LOD objects, its physics actors,
// joints and mover, its animation blender, its script data and flow
// variables.
//
// Units are made and destroyed only by their World (main thread); everything
// else names them by handle (unit_handle_table()), which stops resolving the
// moment destruction starts. During a world update, jobs read units' scene
// graphs but never make or destroy units.
//
//   Unit* unit = world.spawn_unit(name, &pose);
//   u32 handle = unit->handle();

#include "foundation/core/array.h"
#include "foundation/math/math_helpers.h"
#include "foundation/memory/trace_allocator.h"
#include "render/material.h"
#include "render/render_object.h"
#include "render/render_world_objects.h"
#include "world/scene_graph.h"
#include "world/script_data_store.h"
#include "world/unit_resource.h"
#include "world/world_subsystems.h"

namespace torven {

class World;

// A unit's meshes, cameras, lights and LOD objects: the game-side state of
// each and the head of its render object. Setters store the state and send
// it to the render object as a state message in the current frame.
// A mesh's materials are copies, one per material name of its geometry, of
// the entries of the unit's "material" resource (an empty material for a name
// the resource lacks; none at all without a resource).
struct Mesh {
    Mesh(Allocator& allocator, const UnitMesh* mesh_record) : record(mesh_record), materials(allocator) {}
    RenderObjectOwner owner;
    const UnitMesh* record;
    u8 visible = 1;
    Array<Material> materials;
};
struct Camera {
    RenderObjectOwner owner;
    UnitCamera record;
    CameraState state;
    void set_near_range(f32 range) { state.near_range = range; write_state(); }
    void set_far_range(f32 range) { state.far_range = range; write_state(); }
    void set_vertical_fov(f32 fov) { state.vertical_fov = fov; write_state(); }
    void set_projection_type(u32 type) { state.projection_type = type; write_state(); }
    void set_orthographic_view(f32 left, f32 right, f32 bottom, f32 top);
    void write_state();
};
struct Light {
    RenderObjectOwner owner;
    UnitLight record;
    LightState state;
    void set_state(const LightState& next);
};
struct LODObject {
    RenderObjectOwner owner;
    const UnitLod* record;
    SceneGraph* graph;
    u32 node;
    u8 visible = 1;
};

constexpr u32 unit_alive_tag = 0x19c562a3u;
constexpr u32 unit_activity_moving = 1;
constexpr u32 unit_activity_physics = 2;
constexpr u32 unit_spawn_event = 0xc72f6848u;

class Unit {
public:
    // Acquires the handle, loads the data store and flow variables and makes
    // the components. pose null: the identity.
    Unit(const UnitResource* resource, const void* material_resource, World* world, const Matrix4x4* pose);
    ~Unit();
    Unit(const Unit&) = delete;
    Unit& operator=(const Unit&) = delete;

    void create_components(const Matrix4x4& pose);
    void destroy_components();
    // Rebuilds on a reloaded resource keeping handle, data, flow variables,
    // list memberships, pose and the physics-off state.
    void reload(const UnitResource* resource);
    u32 activity_flags() const;

    i32 find_mesh(u32 name_id) const;
    i32 find_camera(u32 name_id) const;
    i32 find_light(u32 name_id) const;
    i32 find_actor(u32 name_id) const;
    i32 find_joint(u32 name_id) const;
    i32 link_depth() const { return parent_unit ? 1 + parent_unit->link_depth() : 0; }

    Actor* create_actor(i32 index);
    void destroy_actor(i32 index);
    void enable_physics();
    // Destroys every actor, joint and the mover; the slots stay, empty.
    void disable_physics();
    bool physics_off() const;

    // The animation state machine drives the unit's blender, so a unit
    // without one (no "bones" loaded) runs none. enable makes the resource's
    // machine when none runs; set replaces the running one (stopping every
    // animation of the blender) by the named "state_machine" and returns it,
    // null when not loaded; disable destroys the running one and stops the
    // blender's animations.
    void enable_animation_state_machine();
    void* set_animation_state_machine(const Id64& name);
    void disable_animation_state_machine();

    // Shows or hides the meshes of a visibility group; false (nothing
    // changed) when the unit has no such group.
    bool set_visibility(u32 group_name_id, bool visible);
    void set_unit_visibility(bool visible);
    Oobb box() const;

    // Fires every node of the unit's flow graph listening for event_id, then
    // schedules the delayed outputs it collected. The unit may be destroyed
    // by its own flow: callers must not touch it afterwards.
    void flow_event(u32 event_id);
    // The spawn event: its event-data nodes get this unit, then it fires.
    void fire_spawn_event();
    // Runs one input (port << 16 | node) on the graph's event path.
    void run_flow_input(u32 input);
    // A physics record {u32 size, u32 kind, payload} for input, stored as
    // node << 16 | port: the node gets the payload, then its input runs.
    void physics_flow_event(u32 input, const void* event_record);
    // size bytes of the flow variable named name_id, or null when the graph
    // has none or it does not fit in the block.
    u8* flow_variable(u32 name_id, u32 size = 4);
    // The flow input (node << 16 | port, or -1) of the unit's actor for which
    // (0 touch starts, 1 touch ends, 2 to 4 trigger enter, leave, stay);
    // -1 for an actor this unit does not hold.
    i32 actor_flow_input(const Actor* actor, u32 which) const;

    u32 handle() const { return handle_; }
    World* world() const { return world_; }
    const UnitResource* resource() const { return resource_; }
    // The "material" resource the meshes copied their materials from (null:
    // none); a reload copies them from it again.
    const void* material_resource() const { return material_resource_; }
    // Before that resource is freed: the copies stay, a later reload makes
    // none (as for a unit spawned while its material resource was not
    // loaded).
    void forget_material_resource() { material_resource_ = nullptr; }

    u32 tag = unit_alive_tag;
    TraceAllocator allocator;

private:
    World* world_;
    const UnitResource* resource_;
    const void* material_resource_;

public:
    SceneGraph scene_graph;
    Array<UnitNodeReference*> node_references;
    Array<Mesh*> meshes;
    Array<LODObject*> lod_objects;
    Array<Camera*> cameras;
    Array<Light*> lights;
    Array<Actor*> actors;
    Array<Joint*> joints;
    Mover* mover = nullptr;
    void* blender = nullptr;
    void* state_machine = nullptr;
    ScriptDataStore data;
    i32 moving_index = -1;
    i32 physics_active_index = -1;
    i32 linked_index = -1;
    u32 moving_until_frame = 0;
    Unit* parent_unit = nullptr;

private:
    void create_physics(const Matrix4x4& pose);
    void copy_materials(Mesh& mesh);
    Joint* make_joint(const UnitJoint& record, const Matrix4x4& pose);
    void* make_state_machine(const Id64& name);
    u32 handle_;

public:
    Array<u8> flow_variables;
};

}  // namespace torven
