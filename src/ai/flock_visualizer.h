#pragma once
// Shows a run of a flock's agents as units in a world, cheaply: one unit
// instance per agent slot (slot i shows agent first_agent + i), the unit
// types added first going to the agents nearest the camera, and every
// instance posed by copying the node matrices of one of 15 hidden template
// units (index = speed level x 5 + phase) that animate at three speeds with
// five phase offsets, chosen by the agent's speed with hysteresis.
//
// Units are held by handle, so an instance or template that a script
// destroyed is skipped instead of read after its end; the flock and the
// world must outlive the visualiser (the script binding pins the flock's
// box and checks the world before each call). Agents the flock does not
// have (yet) are skipped. Main thread only.
//
//   FlockVisualizer v(&flock, &world, 0);
//   v.add_unit(unit_id, material_id);  v.set_templates(units, 15);  v.visualize(dt);

#include "foundation/containers/murmur_hash.h"
#include "foundation/core/array.h"
#include "foundation/math/math_types.h"
#include "foundation/memory/trace_allocator.h"

namespace torven {

class Flock;
class Unit;
class World;

constexpr u32 flock_visualizer_template_count = 15;
constexpr u32 flock_visualizer_phases = 5;

class FlockVisualizer {
public:
    FlockVisualizer(Flock* flock, World* world, i32 first_agent);
    ~FlockVisualizer();
    FlockVisualizer(const FlockVisualizer&) = delete;
    FlockVisualizer& operator=(const FlockVisualizer&) = delete;

    // True inside add_unit and visualize, which spawn units whose spawn
    // events run scripts: the visualiser must then be neither cleared nor
    // freed (nor its flock freed), which the script binding refuses.
    bool busy() const { return busy_depth_ > 0; }

    // Spawns the unit (its resource must be loaded) with that material at the
    // identity pose, keeps it moving for ever and appends an instance and a
    // slot for it. False, adding nothing, when the unit's spawn event
    // destroyed it.
    bool add_unit(const Id64& unit_name, const Id64& material_name);
    // Destroys every live instance unit and empties every list.
    void clear_units();
    // Hides the templates, sets their state machines' "speed" variable to
    // (i / 5) x 0.5 and advances machine and blender by (i mod 5) x 0.2 s.
    // Null entries (stale references) are kept as holes.
    void set_templates(Unit* const* units, u32 count);
    void set_camera(const Vector3& position, const Vector3& direction);
    // Orders the slots by camera distance, moves unit types along the order,
    // retires holding agents, picks templates by speed and poses instances.
    void visualize(f32 dt);

    // The level a slot at level at an agent speed of |velocity| goes to.
    static u32 next_speed_level(u32 level, f32 speed);

    u32 instance_count() const { return instances_.size(); }
    // The live unit of an instance, or null.
    Unit* instance_unit(i32 instance) const;
    i32 instance_of_slot(u32 slot) const { return instance_of_slot_[slot]; }
    i32 template_index(u32 slot) const { return template_index_[slot]; }
    f32 blend(u32 slot) const { return blend_[slot]; }
    const Array<i32>& order() const { return order_; }
    u64 unit_id(u32 instance) const { return unit_ids_[instance]; }
    u64 material_id(u32 instance) const { return material_ids_[instance]; }
    World* world() const { return world_; }
    Flock* flock() const { return flock_; }

private:
    void sort_by_camera_distance();
    void assign_types();
    void respawn(u32 instance);
    // Poses the slot's instance; true when it retired a holding agent.
    bool pose_slot(u32 slot, f32 dt);

    TraceAllocator allocator_;
    Flock* flock_;
    Array<u32> instances_;  // unit handles
    Array<u32> templates_;  // unit handles; 0 for a hole
    Array<i32> template_index_;
    Array<f32> blend_;
    Array<i32> instance_of_slot_;
    Vector3 camera_position_{0, 0, 0};
    Vector3 camera_direction_{0, 0, 0};
    Array<i32> order_;
    Array<u64> unit_ids_;
    Array<u64> material_ids_;
    i32 first_agent_;
    World* world_;
    u32 busy_depth_ = 0;
};

}  // namespace torven
