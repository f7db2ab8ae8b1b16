#pragma once
// What a world calls in the other subsystems: physics (the PhysicsWorld its
// PhysicsSDK makes), animation (state machines, blenders and the simple
// animation player) and its particles and gui (WorldServices).
//
// The bases' calls make nothing and do nothing, but for two: PhysicsSDK makes
// a PhysicsWorld of the base class, and WorldServices hands particle calls to
// the ParticleWorld a World attaches to it. The subsystems derive their own
// classes from them (PhysicsSDKHolder and SimulatedPhysicsWorld,
// PlayerWorldAnimation, GuiWorldServices), and so do the world tests'
// recording doubles, which override only what they record. A world given no
// physics SDK uses the PhysicsSDK base itself: its physics world holds no
// actors. Main thread.
//
//   PhysicsSDKHolder physics(&jobs);
//   World world(&resources, &jobs, &proxy, WorldSubsystems{&physics}, nullptr);

#include <cstddef>

#include "foundation/containers/murmur_hash.h"
#include "foundation/core/allocator.h"
#include "foundation/core/array.h"
#include "foundation/math/math_types.h"
#include "render/gui_description.h"
#include "render/render_object.h"

namespace torven {

struct AnimationClip;
struct SimpleAnimationParameters;
class LineObject;
class SceneGraph;
class Unit;
struct UnitActor;
struct UnitJoint;
struct UnitMover;
struct UnitResource;

// Opaque physics objects: only the physics subsystem looks inside.
struct Actor;
struct Joint;
struct Mover;

class PhysicsWorld {
public:
    virtual ~PhysicsWorld() = default;
    virtual void update(f32 /*dt*/) {}
    // An actor of owner at pose, bound to node of the owner's graph.
    virtual Actor* create_actor(Unit& /*owner*/, const UnitActor& /*record*/, const Matrix4x4& /*pose*/) {
        return nullptr;
    }
    virtual void destroy_actor(Actor* /*actor*/) {}
    // A level's trigger volume: a box of the given dimensions at pose, with
    // no unit, using the "default" physics material, flagged as a level
    // actor; its enter and leave inputs are stored node << 16 | port.
    // Destroyed with destroy_actor.
    virtual Actor* create_trigger_actor(u32 /*actor_template*/, u32 /*shape_template*/, const f32 /*box*/[3],
                                        const Matrix4x4& /*pose*/, i32 /*enter_input*/, i32 /*leave_input*/) {
        return nullptr;
    }
    // Bit 1 of a unit's activity: a dynamic actor that is not sleeping.
    virtual bool is_awake_dynamic(const Actor* /*actor*/) const { return false; }
    // Sides without an actor are anchored in the world at pose.
    virtual Joint* create_joint(Unit& /*owner*/, const UnitJoint& /*record*/, Actor* /*a*/, Actor* /*b*/,
                                const Matrix4x4& /*pose*/) {
        return nullptr;
    }
    virtual void destroy_joint(Joint* /*joint*/) {}
    virtual Mover* create_mover(Unit& /*owner*/, const UnitMover& /*record*/, const Vector3& /*position*/) {
        return nullptr;
    }
    virtual void destroy_mover(Mover* /*mover*/) {}
    virtual void ignore_collision(Actor* /*a*/, Actor* /*b*/) {}
    // Appends the events since the last call, records {u32 payload size,
    // u32 kind, payload}, to out and forgets them.
    virtual void take_events(Array<u8>& /*out*/) {}
    // The actor an event's actor handle names; null once it is gone.
    virtual Actor* resolve_actor(u32 /*actor_handle*/) { return nullptr; }
    // The handle of the unit owning actor; 0 (no unit has it) for none.
    virtual u32 actor_unit(const Actor* /*actor*/) const { return 0; }
    // The mover a mover key in an event names; null once it is gone.
    virtual Mover* resolve_mover(u32 /*key*/) const { return nullptr; }
    // The handle of the unit owning mover; 0 for none.
    virtual u32 mover_unit(const Mover* /*mover*/) const { return 0; }
    // The mover's flow input (node << 16 | port) for hitting an actor (which
    // 0) or another mover (which 1); -1 for none.
    virtual i32 mover_flow_input(const Mover* /*mover*/, u32 /*which*/) const { return -1; }
    // The closest hit of a ray (direction of unit length) within length,
    // answered at once: true with the hit position.
    virtual bool raycast_closest_position(const Vector3& /*origin*/, const Vector3& /*direction*/, f32 /*length*/,
                                          Vector3& /*hit*/) {
        return false;
    }
};

class PhysicsSDK {
public:
    virtual ~PhysicsSDK() = default;
    // The world's PhysicsWorld; debug_lines receives its debug drawing.
    virtual PhysicsWorld* create_world(Allocator& allocator, LineObject* /*debug_lines*/) {
        return allocator.make_new<PhysicsWorld>();
    }
    virtual void destroy_world(Allocator& allocator, PhysicsWorld* world) { allocator.delete_object(world); }
};

// The world's animation: the state machines, the simple animation player,
// the animation player job and the blenders, in the order the animation step
// runs them.
class WorldAnimation {
public:
    virtual ~WorldAnimation() = default;
    virtual void update(f32 /*dt*/) {}
    // A blender for a unit whose resource has bones; null when none is made.
    virtual void* create_blender(Unit& /*unit*/, SceneGraph& /*graph*/, const void* /*bones*/) { return nullptr; }
    virtual void destroy_blender(void* /*blender*/) {}
    // Stops every animation the blender plays.
    virtual void stop_blender(void* /*blender*/) {}
    // A state machine for the unit with handle unit, driving its blender,
    // from a loaded "state_machine" resource; null when none is made.
    virtual void* create_state_machine(u32 /*unit*/, void* /*blender*/, const void* /*resource*/) {
        return nullptr;
    }
    virtual void destroy_state_machine(void* /*machine*/) {}
    // Raises an event on a unit's animation state machine (null: nothing).
    virtual void trigger_animation_event(void* /*machine*/, u32 /*event_id*/) {}
    // The loaded "state_machine" resource a machine runs; null for none.
    virtual const void* state_machine_resource(const void* /*machine*/) const { return nullptr; }
    // Stops what the blenders play of a raw "animation" block before it is
    // unloaded; returns how many blend entries stopped.
    virtual u32 stop_animation(const void* /*block*/) { return 0; }
    // True while the simple animation player plays on graph.
    virtual bool is_playing(const SceneGraph& /*graph*/) const { return false; }
    virtual void stop_simple_animations(const SceneGraph& /*graph*/) {}
    // The simple animation player on one group of a graph's nodes (the
    // group's node array is the key; it must outlive the animation).
    virtual void play_simple_animation(SceneGraph& /*graph*/, const AnimationClip& /*clip*/, const i32* /*nodes*/,
                                       u32 /*node_count*/, const SimpleAnimationParameters& /*parameters*/) {}
    virtual void stop_simple_animation(const SceneGraph& /*graph*/, const i32* /*nodes*/) {}
    virtual bool simple_animation_playing(const SceneGraph& /*graph*/, const i32* /*nodes*/) const { return false; }
    // 0 when nothing plays on the group.
    virtual f32 simple_animation_time(const SceneGraph& /*graph*/, const i32* /*nodes*/) const { return 0; }
    virtual f32 simple_animation_speed(const SceneGraph& /*graph*/, const i32* /*nodes*/) const { return 0; }
    virtual f32 animation_length(const AnimationClip& /*clip*/) const { return 0; }
    // The animation events the last update emitted, records {u32 size of the
    // rest, u32 kind, payload}; the world delivers them to the units' flow and
    // empties the stream. Null when nothing emits events.
    virtual Array<u8>* events() { return nullptr; }
};

// The gui and particles that scripts and flow reach through their world. A
// world given none uses GuiWorldServices over its own gui world and attaches
// its ParticleWorld (particle_world), which the particle calls below go to;
// in services a world is given they do nothing unless overridden. Sound is
// the world's own SoundWorld.
class ParticleWorld;

class WorldServices {
public:
    virtual ~WorldServices() = default;
    virtual void update_gui(f32 /*dt*/) {}
    // The particle world: an effect of the "particles" resource effect at
    // pose; ids start at 1, 0 is none (nothing is made).
    virtual u32 create_particles(const Id64& effect, const Matrix4x4& pose);
    // Keeps the effect at offset from the world pose of node of unit; the
    // effect is destroyed when the unit goes.
    virtual void link_particles(u32 id, Unit& unit, i32 node, const Matrix4x4& offset);
    // The same with what becomes of the effect when the unit goes: 0
    // destroy, 1 stop spawning, 2 unlink (left where it is).
    virtual void link_particles(u32 id, Unit& unit, i32 node, const Matrix4x4& offset, u32 mode);
    virtual void move_particles(u32 id, const Matrix4x4& pose);
    // A gui of the description with the loaded "material" resources given;
    // null when none is made.
    virtual void* create_gui(const GuiDescription& /*description*/, const void* const* /*materials*/,
                             u32 /*material_count*/) {
        return nullptr;
    }
    virtual void destroy_gui(void* /*gui*/) {}
    virtual void stop_spawning_particles(u32 id);
    virtual void destroy_particles(u32 id);

    // Set by the World on the services it makes for itself.
    ParticleWorld* particle_world = nullptr;
};

}  // namespace torven
