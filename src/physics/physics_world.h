#pragma once
// The physics of one game world on the PhysX-shaped layer: pooled actor
// records with lazily numbered handles, the awake and kinematic lists, the
// event stream and the material cache. Each update runs fixed 1/240 s
// sub-steps (at most four; a longer frame is not caught up), then writes the
// awake actors' poses into the scene-graph nodes they follow.
//
//   PhysicsSDKHolder sdk(&jobs);
//   PhysicsWorld* world = sdk.create_world(allocator, nullptr);
//   world->update(1.0f / 60.0f); world->take_events(events);
//
// Event records: {u32 payload size, u32 type, payload}; actor handles in
// payloads are 8 bytes, {u32 key, u32 0}, where the key is what
// resolve_actor takes (0 names no actor). Main thread only.

#include <cstddef>

#include "foundation/containers/hash_map.h"
#include "foundation/core/array.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/trace_allocator.h"
#include "physics/physics_properties.h"
#include "physics/physics_queries.h"
#include "world/world.h"
#include "world/world_subsystems.h"

class NxActor;
class NxSceneQuery;
struct NxRaycastHit;
class NxShape;
class NxController;
class NxUserControllerHitReport;
class NxControllerManager;
class NxJoint;
class NxMaterial;
class NxPhysicsSDK;
class NxScene;

namespace torven {

constexpr u32 actor_tag = 0x1cc84619u;

// Shape kinds of unit resources and descriptions.
enum : u32 { shape_sphere = 0, shape_box = 1, shape_capsule = 2, shape_triangle_mesh = 3, shape_convex = 4 };

struct ShapeRecord {
    u32 kind;
    f32 dimensions[3];
    void* mesh;  // the layer's mesh for kinds 3 and 4
    MaterialValues material;
    ShapeTemplateValues shape_template;
    Matrix4x4 pose;
};

class ActorDescription {
public:
    explicit ActorDescription(Allocator& allocator) : shapes(allocator) {
        for (i32& index : flow_events)
            index = -1;
    }
    u32 add_sphere(f32 radius, const MaterialValues& material, const ShapeTemplateValues& shape_template);
    u32 add_box(const Vector3& half_extents, const MaterialValues& material,
                const ShapeTemplateValues& shape_template);
    // From a unit actor record (of owner's, when given) and the current
    // physics properties; false (nothing usable) when a shape kind is
    // unknown or no properties are current. An actor template, shape
    // template or material the properties lack takes the default row,
    // logged by the names of the unit, the actor and the missing row (the
    // content's list of names).
    static bool from_unit_actor(const UnitActor& record, ActorDescription& out, const Unit* owner = nullptr);

    u32 leading_word = 0;
    i32 flow_events[5];  // contact begin, contact end, trigger enter, leave, stay
    Array<ShapeRecord> shapes;
    ActorTemplateValues actor_template;
};

struct Actor {
    u32 tag;
    PhysicsWorld* world;
    u32 name_id;
    SceneGraph* scene_graph;
    u32 node;
    void* user_value;  // the owning unit
    i32 awake_index;
    i32 kinematic_index;
    i32 serial;        // 0 until the first handle is made
    i32 flow_events[5];
    u8 level_actor;
    u8 teleport;
    NxActor* px;
    Actor* next_free;
};

// A joint handle: the layer's joint and the handle's place in the joint set.
struct Joint {
    NxJoint* px;
    u32 index;
};

class SimulatedPhysicsWorld;

constexpr u32 mover_tag = 0xc0fe81e1u;

// Mover template words: height (caps included), radius, collision filter id,
// slope limit, step offset, hit-actor and hit-mover flow-event indices.
struct MoverTemplate {
    f32 height;
    f32 radius;
    u32 filter_id;
    f32 slope_limit;
    f32 step_offset;
    i32 hit_actor_event;
    i32 hit_mover_event;
};

// A character controller: an upright capsule moved by displacements.
struct Mover {
    void move(const Vector3& d);
    Vector3 position() const;  // the foot
    void set_collision_filter(const CollisionFilter& f) { filter = f; }

    u32 tag;
    SimulatedPhysicsWorld* world;
    void* unit;
    i32 hit_actor_event;
    i32 hit_mover_event;
    u8 standing;
    u32 collision_flags;
    u32 standing_frames;
    u32 flying_frames;
    u32 static_changes_seen;
    NxController* controller;
    CollisionFilter filter;
    u32 key;     // what events carry to name the mover
    u32 index;   // place in the world's mover set
    u32 scene_changes_reported;
};

static_assert(offsetof(Actor, world) == 8 && offsetof(Actor, scene_graph) == 24 && offsetof(Actor, user_value) == 40 &&
              offsetof(Actor, serial) == 56 && offsetof(Actor, level_actor) == 80 && offsetof(Actor, px) == 88 &&
              sizeof(Actor) == 104);
static_assert(offsetof(Mover, world) == 8 && offsetof(Mover, standing) == 32 && offsetof(Mover, controller) == 56 &&
              offsetof(Mover, filter) == 64 && sizeof(Mover) == 96);
static_assert(sizeof(ActorHandle) == 16 && offsetof(ActorHandle, serial) == 8);

class SimulatedPhysicsWorld final : public PhysicsWorld {
public:
    SimulatedPhysicsWorld(NxPhysicsSDK& sdk, NxControllerManager* controllers, LineObject* debug_lines);
    ~SimulatedPhysicsWorld() override;

    void update(f32 dt) override;
    Actor* create_actor(Unit& owner, const UnitActor& record, const Matrix4x4& pose) override;
    void destroy_actor(Actor* actor) override;
    bool is_awake_dynamic(const Actor* actor) const override;
    void ignore_collision(Actor* a, Actor* b) override { ignore_actor_pair(a, b); }
    void take_events(Array<u8>& out) override;
    Joint* create_joint(Unit& owner, const UnitJoint& record, Actor* a, Actor* b, const Matrix4x4& pose) override;
    void destroy_joint(Joint* joint) override;
    Mover* create_mover(Unit& owner, const UnitMover& record, const Vector3& foot) override;
    void destroy_mover(Mover* mover) override;
    Actor* resolve_actor(u32 key) override;
    u32 actor_unit(const Actor* actor) const override;
    Actor* create_trigger_actor(u32 actor_template, u32 shape_template, const f32 box[3], const Matrix4x4& pose,
                                i32 enter_input, i32 leave_input) override;
    u32 mover_unit(const Mover* mover) const override;
    i32 mover_flow_input(const Mover* mover, u32 which) const override;
    // The closest hit of any static or dynamic shape, whatever its groups.
    bool raycast_closest_position(const Vector3& origin, const Vector3& direction, f32 length, Vector3& hit) override;

    // Never null. The caller binds the node and name id afterwards.
    Actor* create_actor(const ActorDescription& description, const Matrix4x4& pose, void* user_value);
    ActorHandle make_handle(Actor* actor);
    // True when actor is the address of a live actor record of this world
    // (read only after the address is known to lie in its record blocks),
    // and when mover is one of its live movers: pointers kept by scripts
    // are tested before they are dereferenced.
    bool holds_actor(const Actor* actor) const;
    bool holds_mover(const Mover* mover) const;
    Actor* resolve_actor_handle(const ActorHandle& handle) const;
    void set_kinematic(Actor* actor);
    void clear_kinematic(Actor* actor);
    void set_actor_collision_filter(Actor* actor, const CollisionFilter& filter);
    void ignore_actor_pair(Actor* a, Actor* b);

    // A joint from record words (actor names, normals, axes, anchors,
    // break force and torque, flags, type) and the type's 15 parameters.
    // Null for an unknown type or when neither side has an actor.
    Joint* create_joint(const u32 (&words)[30], const f32 (&params)[15], Actor* a, Actor* b);
    // A joint past its break force or torque stays until destroyed.
    bool joint_broken(const Joint* joint) const;

    // Null when the controller cannot be made (no properties are needed: a
    // missing filter id gives the default filter).
    Mover* create_mover(const MoverTemplate& t, const Vector3& foot, void* unit);
    // The mover a mover key in an event names; null once destroyed.
    Mover* resolve_mover(u32 key) const override;

    // Scene queries (see physics_queries.h).
    void raycast_any(const Ray& ray, const QueryFilter& filter, ShapeCache& cache, RaycastCallback& request);
    void raycast_closest(const Ray& ray, const QueryFilter& filter, ShapeCache& cache, RaycastCallback& request);
    void raycast_all(const Ray& ray, const QueryFilter& filter, ShapeCache& cache, RaycastCallback& request);
    void overlap(const OverlapShape& shape, const QueryFilter& filter, OverlapRequest& request);

    // Reads the actor's pose as an engine matrix.
    Matrix4x4 actor_pose(const Actor* actor) const;
    NxScene& scene() { return *scene_; }
    const Array<Actor*>& awake_actors() const { return awake_; }
    const Array<Actor*>& kinematic_actors() const { return kinematic_; }
    Array<u8>& event_stream() { return events_; }
    u32 static_change_counter() const { return static_changes_; }
    u32 destroyed_actor_counter() const { return destroyed_actors_; }
    u32 material_count() const { return materials_.size(); }

    // The report side: called by the layer during fetchResults.
    void on_actors_woke(NxActor** actors, u32 count);
    void on_actors_slept(NxActor** actors, u32 count);
    void write_event(u32 type, const void* payload, u32 size);
    u32 event_key(NxActor* actor);

private:
    struct Report;
    struct MaterialEntry {
        MaterialValues values;
        u16 index;
    };

    Actor* take_record();
    void return_record(Actor* actor);
    u16 material_index(const MaterialValues& values);
    static void list_add(Array<Actor*>& list, Actor* actor, i32 Actor::*index);
    static void list_remove(Array<Actor*>& list, Actor* actor, i32 Actor::*index);

    TraceAllocator allocator_{"physics_world", default_allocator()};
    NxPhysicsSDK& sdk_;
    Array<Actor*> blocks_{allocator_};
    u32 used_in_block_ = 1024;
    Actor* free_head_ = nullptr;
    i32 next_serial_ = 1;
    HashMap<u32, Actor*> by_serial_{allocator_};
    Array<Actor*> awake_{allocator_};
    Array<Actor*> kinematic_{allocator_};
    Array<u8> events_{allocator_};
    u32 static_changes_ = 0;
    u32 destroyed_actors_ = 0;
    NxScene* scene_ = nullptr;
    Array<MaterialEntry> materials_{allocator_};
    Array<Joint*> joints_{allocator_};
    Array<Mover*> movers_{allocator_};
    NxControllerManager* controllers_;
    u32 next_mover_key_ = 1;
    friend struct Mover;
    Report* report_ = nullptr;
    NxUserControllerHitReport* hit_report();

    struct SceneQueryRequest;
    void deliver_queries();
    void drop_requests(Array<SceneQueryRequest*>& list);
    SceneQueryRequest* defer(u32 kind, const QueryFilter& filter);
    void raycast(u32 mode, const Ray& ray, const QueryFilter& filter, ShapeCache& cache, RaycastCallback& request);
    void add_unique_actors(NxShape** shapes, u32 count, Array<ActorHandle>& out);
public:
    RaycastHit hit_record(const NxRaycastHit& hit);
    void on_boolean_query(void* user, bool result);
    void on_raycast_query(void* user, u32 count, const NxRaycastHit* hits);
    void on_shape_query(void* user, u32 count, NxShape** shapes);

private:
    NxSceneQuery* in_flight_ = nullptr;
    NxSceneQuery* filling_ = nullptr;
    Array<SceneQueryRequest*> in_flight_requests_{allocator_};
    Array<SceneQueryRequest*> filling_requests_{allocator_};
};

// Writes pose as node's world matrix, its local one from the parent's world
// matrix, and marks the node dirty.
void set_node_world_pose(SceneGraph& graph, u32 node, const Matrix4x4& pose);

}  // namespace torven
