/*
 * Shows a range of flock agents as world units, copying animation poses from a few hidden template
 * units instead of animating each one. Each call ranks slots by camera distance, swaps instances
 * so that the nearest ranks get the units added first, then writes root and node poses. Three
 * index spaces meet here: a slot stands for agent first_agent_ + slot, an instance is a spawned
 * unit, and a rank is a place in order_. Spawning can run scripts, so the busy depths are raised
 * around it. Drawing also changes the flock: an agent found holding is retired for good.
 */
#include "ai/flock_visualizer.h"

#include <algorithm>
#include <cmath>

#include "ai/flock.h"
#include "animation/animation_blender.h"
#include "animation/animation_state_machine.h"
#include "animation/world_animation.h"
#include "foundation/core/log.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/temp_allocator.h"
#include "world/unit.h"
#include "world/unit_handle_table.h"
#include "world/world.h"

namespace torven {

namespace {

constexpr int moving_for_ever = 2147483647;

u32 low_word(u64 id) { return static_cast<u32>(id); }

// The unit's machine and blender when its world runs the engine's own
// animation; null otherwise.
AnimationStateMachine* machine_of(Unit& unit) {
    // The cast on the world's animation decides whether the untyped pointer may be read as the
    // engine's own class; with another animation system it could point to something else.
    if (unit.state_machine && dynamic_cast<PlayerWorldAnimation*>(&unit.world()->animation()))
        return static_cast<AnimationStateMachine*>(unit.state_machine);
    return nullptr;
}
AnimationBlender* blender_of(Unit& unit) {
    if (unit.blender && dynamic_cast<PlayerWorldAnimation*>(&unit.world()->animation()))
        return static_cast<AnimationBlender*>(unit.blender);
    return nullptr;
}

// Sort key of an agent: squared camera distance, 2d + 100 behind the camera.
f32 camera_key(const Vector3& camera, const Vector3& direction, const Vector3& p) {
    const Vector3 d{p.x - camera.x, p.y - camera.y, p.z - camera.z};
    const f32 distance = d.x * d.x + d.y * d.y + d.z * d.z;
    const f32 ahead = direction.x * d.x + direction.y * d.y + direction.z * d.z;
    return ahead < 0.0f ? 2.0f * distance + 100.0f : distance;
}

// Raises the busy depths of a visualiser and of its flock for the length of
// a call that spawns units.
class SpawningScope {
public:
    // Counts rather than flags, so nested spawning calls keep both objects marked busy until the
    // outermost one returns, by whichever return it takes.
    SpawningScope(u32& visualizer, u32& flock) : visualizer_(visualizer), flock_(flock) {
        ++visualizer_;
        ++flock_;
    }
    ~SpawningScope() {
        --visualizer_;
        --flock_;
    }
    SpawningScope(const SpawningScope&) = delete;
    SpawningScope& operator=(const SpawningScope&) = delete;

private:
    u32& visualizer_;
    u32& flock_;
};

}  // namespace

FlockVisualizer::FlockVisualizer(Flock* flock, World* world, i32 first_agent)
    : allocator_("flock_visualier", default_allocator()),
      flock_(flock),
      instances_(allocator_),
      templates_(allocator_),
      template_index_(allocator_),
      blend_(allocator_),
      instance_of_slot_(allocator_),
      order_(allocator_),
      unit_ids_(allocator_),
      material_ids_(allocator_),
      first_agent_(first_agent),
      world_(world) {}

// Frees the arrays alone; destroying the spawned units is the work of clear_units.
FlockVisualizer::~FlockVisualizer() {
    instances_.free();
    templates_.free();
    template_index_.free();
    blend_.free();
    instance_of_slot_.free();
    order_.free();
    unit_ids_.free();
    material_ids_.free();
}

// Handles are resolved on each use because a script may destroy a unit at any time; the result is
// then null, and callers must expect that.
Unit* FlockVisualizer::instance_unit(i32 instance) const {
    if (instance < 0 || static_cast<u32>(instance) >= instances_.size())
        return nullptr;
    return unit_handle_table().resolve(instances_[static_cast<u32>(instance)]);
}

bool FlockVisualizer::add_unit(const Id64& unit_name, const Id64& material_name) {
    SpawningScope spawning(busy_depth_, flock_->busy_depth);
    const Matrix4x4 identity = matrix4x4_identity();
    // Nothing has been appended yet, so a failed spawn leaves all the arrays at equal length.
    Unit* unit = world_->spawn_unit(unit_name, material_name, &identity);
    if (!unit)
        return false;
    world_->set_unit_moving(unit, moving_for_ever);
    // Read after the spawn, so units added by a script during the spawn event do not end up
    // sharing this index.
    const i32 index = static_cast<i32>(instances_.size());
    instances_.push_back(unit->handle());
    // A blend of 1 makes the first pose a plain copy, as there is no earlier pose to fade from.
    blend_.push_back(1.0f);
    template_index_.push_back(0);
    order_.push_back(index);
    instance_of_slot_.push_back(index);
    unit_ids_.push_back(unit_name.to_u64());
    material_ids_.push_back(material_name.to_u64());
    return true;
}

void FlockVisualizer::clear_units() {
    for (u32 handle : instances_)
        if (Unit* unit = unit_handle_table().resolve(handle))
            world_->destroy_unit(unit);
    // These arrays are indexed with one another's positions and must be emptied together. The
    // templates stay, so units can be added again without setting them anew.
    instances_.resize(0);
    template_index_.resize(0);
    blend_.resize(0);
    instance_of_slot_.resize(0);
    order_.resize(0);
    unit_ids_.resize(0);
    material_ids_.resize(0);
}

void FlockVisualizer::set_templates(Unit* const* units, u32 count) {
    templates_.resize(0);
    // A null template still takes a place, because pose_slot finds templates by position.
    for (u32 i = 0; i < count; ++i)
        templates_.push_back(units[i] ? units[i]->handle() : 0u);
    // Looked up once, on the first template, and used for all, so the templates are expected to
    // share one state machine layout. The range check below covers a machine with fewer variables.
    i32 speed_variable = -1;
    if (count > 0 && units[0])
        if (AnimationStateMachine* machine = machine_of(*units[0]))
            speed_variable = machine->find_variable(Id64(String("speed")).id32());
    TempAllocator scratch;
    Array<u8> events(scratch);
    for (u32 i = 0; i < count; ++i) {
        Unit* unit = units[i];
        if (!unit)
            continue;
        unit->set_unit_visibility(false);
        AnimationStateMachine* machine = machine_of(*unit);
        AnimationBlender* blender = blender_of(*unit);
        if (!machine || !blender) {
            log_message("AI", "FlockVisualizer.set_templates: template %u has no animation state machine", i + 1);
            continue;
        }
        // Templates come in groups of five per speed, each member starting at a different phase.
        // Template 7 gets speed 7 / 5 * 0.5 = 0.5 and phase 7 % 5 * 0.2 = 0.4.
        if (speed_variable >= 0 && static_cast<u32>(speed_variable) < machine->variables().size())
            machine->variables()[static_cast<u32>(speed_variable)] = static_cast<f32>(i / 5) * 0.5f;
        const f32 phase = static_cast<f32>(i % 5) * 0.2f;
        // The events are collected because update takes a buffer for them, then dropped: moving a
        // template to its phase should trigger nothing.
        events.resize(0);
        machine->update(phase, events);
        blender->update(phase);
    }
}

void FlockVisualizer::set_camera(const Vector3& position, const Vector3& direction) {
    camera_position_ = position;
    camera_direction_ = direction;
}

// Rising and falling thresholds differ, so an agent near a limit does not flicker between levels.
// Level 1 goes up to 2 above a velocity of 2 and comes back below 1.5; at 1.75 (s = 0.35) either
// level is kept. Levels 0 and 2 can also change directly into each other, above 3.75 and below
// 0.5.
u32 FlockVisualizer::next_speed_level(u32 level, f32 velocity_length) {
    const f32 s = velocity_length * 0.2f;
    switch (level) {
    case 0:
        return s > 0.75f ? 2 : s > 0.15f ? 1 : 0;
    case 1:
        return s < 0.05f ? 0 : s > 0.4f ? 2 : 1;
    default:
        return s < 0.1f ? 0 : s < 0.3f ? 1 : 2;
    }
}

// Keys that are not numbers (an agent that left the number range) sort
// last; equal keys keep slot order, so the ranking is a total order.
void FlockVisualizer::sort_by_camera_distance() {
    const u32 n = order_.size();
    TempAllocator scratch;
    Array<f32> keys(scratch);
    keys.resize(n);
    for (u32 slot = 0; slot < n; ++slot) {
        const i32 agent = first_agent_ + static_cast<i32>(slot);
        keys[slot] = flock_->has_agent(agent)
                         ? camera_key(camera_position_, camera_direction_, flock_->agent(agent).position)
                         : INFINITY;
    }
    // std::sort needs a consistent ordering, which a bare < on keys would not give once one is
    // NaN. order_ holds slots, so its elements index keys directly.
    std::sort(order_.begin(), order_.end(), [&keys](i32 l, i32 r) {
        const f32 kl = keys[static_cast<u32>(l)], kr = keys[static_cast<u32>(r)];
        const bool nl = std::isnan(kl), nr = std::isnan(kr);
        if (nl != nr)
            return nr;
        if (!nl && kl != kr)
            return kl < kr;
        return l < r;
    });
}

// Builds an instance's unit anew, because the material is chosen at spawn. The instance index
// stays the same, so the slot mapping needs no change.
void FlockVisualizer::respawn(u32 instance) {
    const Id64 unit_name(unit_ids_[instance]);
    // A unit resource unloaded since add_unit cannot be spawned again; the
    // old unit stays (with its old material) rather than end the program.
    if (!world_->has_unit_resource(unit_name)) {
        log_message("AI", "FlockVisualizer: unit %llx is no longer loaded; not respawned",
                    static_cast<unsigned long long>(unit_ids_[instance]));
        return;
    }
    if (Unit* old = unit_handle_table().resolve(instances_[instance]))
        world_->destroy_unit(old);
    const Matrix4x4 identity = matrix4x4_identity();
    Unit* unit = world_->spawn_unit(unit_name, Id64(material_ids_[instance]), &identity);
    // A unit whose spawn event destroyed it leaves its instance without a
    // unit, as one a script destroyed does.
    if (!unit) {
        log_message("AI", "FlockVisualizer: unit %llx was destroyed by its own spawn event; its instance shows nothing",
                    static_cast<unsigned long long>(unit_ids_[instance]));
        instances_[instance] = 0;
        return;
    }
    world_->set_unit_moving(unit, moving_for_ever);
    instances_[instance] = unit->handle();
}

// Rank k should show the unit type that was added k-th. With wanted types A, A, B, B and shown
// types B, A, A, B, rank 0 skips rank 1, which rightly has its A, and trades with rank 2, giving
// A, A, B, B. Types are compared by the low 32 bits of their ids.
void FlockVisualizer::assign_types() {
    const u32 n = order_.size();
    u32 e = 0;
    for (u32 k = 0; k < n; ++k) {
        const u32 a = static_cast<u32>(order_[k]);
        const i32 u = instance_of_slot_[a];
        // A retired slot has given up its instance and takes no part in the trades.
        if (u < 0)
            continue;
        const u32 wanted = low_word(unit_ids_[k]);
        if (low_word(unit_ids_[static_cast<u32>(u)]) == wanted)
            continue;
        // Partners are sought only at later ranks, so ranks already settled are not disturbed.
        e = std::max(e, k + 1);
        while (e < n) {
            const i32 other = instance_of_slot_[static_cast<u32>(order_[e])];
            if (other >= 0 && low_word(unit_ids_[static_cast<u32>(other)]) == wanted &&
                low_word(unit_ids_[e]) != wanted)
                break;
            ++e;
        }
        if (e >= n)
            return;
        const u32 b = static_cast<u32>(order_[e]);
        const u32 ub = static_cast<u32>(instance_of_slot_[b]);
        instance_of_slot_[a] = static_cast<i32>(ub);
        instance_of_slot_[b] = u;
        // The swapped unit still carries the other agent's pose, so fading from it would look
        // wrong; 1 asks for a direct copy.
        blend_[a] = 1.0f;
        blend_[b] = 1.0f;
        const u32 ua = static_cast<u32>(u);
        // Materials trade places along with the units, so each agent keeps its own material while
        // its unit type changes.
        if (material_ids_[ua] != material_ids_[ub]) {
            std::swap(material_ids_[ua], material_ids_[ub]);
            respawn(ua);
            respawn(ub);
        }
    }
}

// Returns true only when this call retires the agent; a slot that is skipped or posed returns
// false.
bool FlockVisualizer::pose_slot(u32 slot, f32 dt) {
    const i32 agent_index = first_agent_ + static_cast<i32>(slot);
    const i32 instance = instance_of_slot_[slot];
    if (instance < 0 || !flock_->has_agent(agent_index))
        return false;
    FlockAgent& agent = flock_->agent(agent_index);
    if (agent.goal_mode == FlockGoalMode::removed)
        return false;
    Unit* unit = instance_unit(instance);
    // New agents start out holding, so give them a goal before the first visualize or they are
    // retired at once. Reaching the end of a path has the same effect. Setting the slot to -1
    // keeps it out of later calls.
    if (agent.goal_mode == FlockGoalMode::hold) {
        agent.goal_mode = FlockGoalMode::removed;
        if (unit)
            unit->set_unit_visibility(false);
        instance_of_slot_[slot] = -1;
        return true;
    }
    const Vector3& v = agent.velocity;
    // The old level is recovered from the stored template index, so the hysteresis needs no field
    // of its own.
    const u32 level = next_speed_level(static_cast<u32>(template_index_[slot]) / flock_visualizer_phases,
                                       std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z));
    // The slot number picks the phase, so neighbouring slots walk out of step with each other.
    const i32 index = static_cast<i32>(level * flock_visualizer_phases + slot % flock_visualizer_phases);
    if (index != template_index_[slot]) {
        template_index_[slot] = index;
        // Starts a fade of about a quarter of a second: at 60 updates per second the weight grows
        // by 1/15 each time. A dt of 0.25 or more skips the fade.
        blend_[slot] = 4.0f * dt;
    }
    if (!unit)
        return false;
    SceneGraph& graph = unit->scene_graph;
    if (graph.node_count == 0)
        return false;

    Matrix4x4 root = flock_->agent_pose(agent_index);
    // Varies size by slot from 0.90 to 1.10: slot 13 gives 1 + (2 - 5) * 0.02 = 0.94. Only the
    // three axis rows are scaled, so the position is unaffected.
    const f32 size = 1.0f + (static_cast<f32>(slot % 11) - 5.0f) * 0.02f;
    for (u32 r = 0; r < 3; ++r)
        for (u32 c = 0; c < 3; ++c)
            root.m[r][c] *= size;
    graph.local[0] = root;

    Unit* source = static_cast<u32>(index) < templates_.size()
                       ? unit_handle_table().resolve(templates_[static_cast<u32>(index)])
                       : nullptr;
    if (source) {
        // The smaller node count keeps both arrays in range if the skeletons differ. Node 0 is
        // left out of the loops below because it holds the agent's own pose.
        const u32 count = std::min(graph.node_count, source->scene_graph.node_count);
        const Matrix4x4* from = source->scene_graph.local;
        if (blend_[slot] < 1.0f) {
            const f32 b = blend_[slot];
            for (u32 node = 1; node < count; ++node)
                for (u32 r = 0; r < 3; ++r)
                    for (u32 c = 0; c < 4; ++c)
                        graph.local[node].m[r][c] = (1.0f - b) * graph.local[node].m[r][c] + b * from[node].m[r][c];
            blend_[slot] += 4.0f * dt;
        } else {
            for (u32 node = 1; node < count; ++node)
                graph.local[node] = from[node];
        }
    }
    // Done even without a template, since the root has moved in any case.
    for (u32 node = 0; node < graph.node_count; ++node)
        graph.mark_dirty(static_cast<i32>(node));
    return false;
}

void FlockVisualizer::visualize(f32 dt) {
    if (instances_.size() == 0)
        return;
    // Covers the whole call, because assign_types may respawn units and so run scripts.
    SpawningScope spawning(busy_depth_, flock_->busy_depth);
    // The order matters: trades follow the fresh ranking, and posing reads the slot-to-instance
    // mapping the trades leave behind.
    sort_by_camera_distance();
    assign_types();
    u32 retired = 0;
    for (u32 slot = 0; slot < instances_.size(); ++slot)
        retired += pose_slot(slot, dt) ? 1u : 0u;
    // Once per call: each agent is retired only once.
    if (retired != 0)
        log_message("AI", "FlockVisualizer.visualize: %u holding agent%s retired for good and hidden", retired,
                    retired == 1 ? " was" : "s were");
}

}  // namespace torven
