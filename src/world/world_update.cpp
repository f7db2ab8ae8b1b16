// The world's per-frame step: animation, scene graphs, physics, reflection,
// retirement, built-in lines and timed events.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/core/log.h"
#include "foundation/memory/temp_allocator.h"
#include "animation/animation_state_machine.h"
#include "foundation/threads/job_system.h"
#include "render/render_world_proxy.h"
#include "world/flow_graph.h"
#include "world/level.h"
#include "world/unit.h"
#include "world/unit_handle_table.h"
#include "world/world.h"

namespace torven {

void world_reflection_kernel(KernelData* data) {
    const u8* moving_masks = static_cast<const u8*>(data->streams[0].pointer);
    const u8* physics_masks = static_cast<const u8*>(data->streams[1].pointer);
    Unit* const* units = static_cast<Unit* const*>(data->streams[2].pointer);
    CommandStream& block = **static_cast<CommandStream* const*>(data->streams[3].pointer);
    static constexpr u8 no_change[dirty_set_bytes] = {};
    // Units lie apart in memory and each is read in two places (its list
    // indices and its graph), so those are fetched a few units ahead.
    constexpr u32 ahead = 16;
    for (u32 i = 0; i < data->item_count; ++i) {
        if (i + ahead < data->item_count) {
            const Unit* next = units[i + ahead];
            __builtin_prefetch(&next->moving_index);
            __builtin_prefetch(&next->scene_graph.owner);
        }
        const Unit& unit = *units[i];
        // A unit in one list reads that list's mask where it lies; only a
        // unit in both needs the union made.
        const u8* a = unit.moving_index != -1
                          ? moving_masks + static_cast<u32>(unit.moving_index) * dirty_set_bytes
                          : nullptr;
        const u8* b = unit.physics_active_index != -1
                          ? physics_masks + static_cast<u32>(unit.physics_active_index) * dirty_set_bytes
                          : nullptr;
        if (a && b) {
            u8 mask[dirty_set_bytes];
            for (u32 k = 0; k < dirty_set_bytes; ++k)
                mask[k] = a[k] | b[k];
            unit.scene_graph.write_matrix_update(block, mask);
        } else {
            unit.scene_graph.write_matrix_update(block, a ? a : b ? b : no_change);
        }
    }
}

bool World::can_step() const {
    if (busy())
        log_message("World", "A world cannot be stepped while it is updating, spawning or running flow");
    return !busy();
}

void World::update_animations(f32 dt) {
    if (!can_step())
        return;
    BusyScope busy_while_updating(*this);
    ++frame_counter_;
    delta_time_ = dt;
    time_ += dt;
    animation_->update(dt);
    deliver_animation_events();
}

void World::deliver_animation_events() {
    Array<u8>* events = animation_->events();
    if (!events)
        return;
    // Each event resolves its unit again: the flow of an earlier event may
    // have destroyed it.
    struct ToFlow final : AnimationEventSink {
        void animation_event(u32 unit_handle, u32 event_id) override {
            if (Unit* unit = unit_handle_table().resolve(unit_handle))
                unit->flow_event(event_id);
        }
    } sink;
    torven::deliver_animation_events(*events, sink);
    events->resize(0);
}

void World::update_scene_graphs(const Array<Unit*>& list, Array<u8>& masks) {
    const u32 padded = (list.size() + 3u) & ~3u;
    masks.resize(padded * dirty_set_bytes);
    if (padded == 0)
        return;
    std::memset(masks.data(), 0, masks.size());
    TempAllocator scratch;
    Array<SceneGraph*> graphs(scratch);
    graphs.resize(padded);
    for (u32 i = 0; i < padded; ++i)
        graphs[i] = i < list.size() ? &list[i]->scene_graph : nullptr;
    KernelDescriptorWriter writer(&scene_graph_job_);
    writer.set_stream(0, {graphs.data(), sizeof(SceneGraph*)}, 0);
    writer.set_stream(1, {masks.data(), dirty_set_bytes}, 1);
    scene_graph_job_.set_count(padded);
    KernelSplit split(&scene_graph_job_);
    split.alignment = 4;
    jobs_->wait(jobs_->run_kernel(scene_graph_job_, &split));
}

namespace {

// Grows a list's mask array, with clear masks, to cover index.
void cover_list_index(Array<u8>& masks, i32 index) {
    const u32 needed = (static_cast<u32>(index) + 1) * dirty_set_bytes;
    const u32 had = masks.size();
    if (had >= needed)
        return;
    masks.resize(needed);
    std::memset(masks.data() + had, 0, needed - had);
}

}  // namespace

void World::update_linked_units(Array<u8>& moving_masks, Array<u8>& physics_masks) {
    if (linked_.size() == 0)
        return;
    TempAllocator scratch;
    Array<Unit*> order(scratch);
    order.resize(linked_.size());
    for (u32 i = 0; i < linked_.size(); ++i)
        order[i] = linked_[i];
    std::stable_sort(order.begin(), order.end(),
                     [](const Unit* a, const Unit* b) { return a->link_depth() < b->link_depth(); });
    for (Unit* unit : order) {
        u8 mask[dirty_set_bytes];
        unit->scene_graph.refresh_external_parent();
        unit->scene_graph.update_world_transforms(mask);
        // A linked unit moves while its parent does: one that came to rest
        // before it was linked joins the list its parent is reflected from.
        if (unit->moving_index == -1 && unit->physics_active_index == -1) {
            if (unit->parent_unit->moving_index != -1) {
                set_unit_moving(unit);
                cover_list_index(moving_masks, unit->moving_index);
            } else if (unit->parent_unit->physics_active_index != -1) {
                set_unit_physics_active(unit);
                cover_list_index(physics_masks, unit->physics_active_index);
            }
        }
        u8* into = nullptr;
        if (unit->moving_index != -1)
            into = moving_masks.data() + static_cast<u32>(unit->moving_index) * dirty_set_bytes;
        else if (unit->physics_active_index != -1)
            into = physics_masks.data() + static_cast<u32>(unit->physics_active_index) * dirty_set_bytes;
        if (into)
            for (u32 k = 0; k < dirty_set_bytes; ++k)
                into[k] |= mask[k];
    }
}

void World::reflect(const Array<u8>& moving_masks, const Array<u8>& physics_masks, f32 dt) {
    if (units_.size() > 0) {
        KernelDescriptorWriter writer(&reflection_job_);
        writer.set_stream(0, {const_cast<u8*>(moving_masks.data()), 0}, 0);
        writer.set_stream(1, {const_cast<u8*>(physics_masks.data()), 0}, 0);
        writer.set_stream(2, {units_.data(), sizeof(Unit*)}, 0);
        reflection_job_.set_count(units_.size());
        const KernelSplit split(&reflection_job_);
        const u32 jobs = split.job_count();
        StateReflectionFrame& frame = *proxy_->frame();
        const u32 first = frame.reserve_blocks(jobs);
        TempAllocator scratch;
        Array<CommandStream*> blocks(scratch);
        blocks.resize(jobs);
        for (u32 k = 0; k < jobs; ++k)
            blocks[k] = &frame.block(first + k);
        writer.set_stream(3, {blocks.data(), sizeof(CommandStream*)}, kernel_stream_per_job);
        jobs_->wait(jobs_->run_kernel(reflection_job_, &split));
    }
    proxy_->end_step(dt);
}

void World::update_scene(f32 dt) {
    if (!can_step())
        return;
    BusyScope busy_while_updating(*this);
    TempAllocator scratch;
    Array<u8> moving_masks(scratch);
    Array<u8> physics_masks(scratch);
    update_scene_graphs(moving_, moving_masks);
    physics_world_->update(dt);
    update_scene_graphs(physics_active_, physics_masks);
    update_linked_units(moving_masks, physics_masks);
    reflect(moving_masks, physics_masks, dt);
    retire_units();
    services_->update_gui(dt);
    sound_world_->update();
    draw_builtin_lines();
    deliver_physics_events();
    process_particle_feedback();
    if (level_)
        level_->update(dt);
    fire_timed_events();
}

void World::physics_event_to_unit(u32 actor_handle, u32 which, const u8* record) {
    // Resolved again for every delivery: an earlier flow run may have
    // destroyed the actor or its unit.
    Actor* actor = physics_world_->resolve_actor(actor_handle);
    Unit* unit = actor ? unit_handle_table().resolve(physics_world_->actor_unit(actor)) : nullptr;
    if (!unit) {
        // A level's trigger actor has no unit: the level runs the trigger.
        if (actor && which >= 2 && level_)
            level_->trigger_actor_event(actor, which - 2);
        return;
    }
    const i32 input = unit->actor_flow_input(actor, which);
    if (input != -1)
        unit->physics_flow_event(static_cast<u32>(input), record);
}

void World::deliver_physics_events() {
    TempAllocator scratch;
    Array<u8> events(scratch);
    physics_world_->take_events(events);
    const u8* at = events.data();
    const u8* end = at + events.size();
    while (end - at >= 8) {
        u32 header[2];
        std::memcpy(header, at, sizeof header);
        if (header[0] > static_cast<u64>(end - at) - 8)
            break;
        const u8* record = at;
        const u8* payload = at + 8;
        const u32 size = header[0];
        at += 8 + size;
        u32 words[5] = {};
        std::memcpy(words, payload, std::min<u32>(size, sizeof words));
        if (header[1] == physics_event_actor_woke && size >= 4) {
            Actor* actor = physics_world_->resolve_actor(words[0]);
            if (Unit* unit = actor ? unit_handle_table().resolve(physics_world_->actor_unit(actor)) : nullptr)
                set_unit_physics_active(unit);
        } else if (header[1] == physics_event_contact && size >= 56) {
            u32 phase;
            std::memcpy(&phase, payload + 52, 4);
            // Actor handles are 8 bytes: the second one starts at word 2.
            if (phase > 1 || !physics_world_->resolve_actor(words[0]) || !physics_world_->resolve_actor(words[2]))
                continue;
            physics_event_to_unit(words[0], phase, record);
            physics_event_to_unit(words[2], phase, record);
        } else if (header[1] == physics_event_trigger && size >= 20 && words[4] <= 2) {
            physics_event_to_unit(words[0], 2 + words[4], record);
        } else if ((header[1] == physics_event_mover_hit_actor || header[1] == physics_event_mover_hit_mover) &&
                   size >= 4) {
            // The mover is named by its key, resolved now: an earlier event's
            // flow may have destroyed it with its unit.
            const Mover* mover = physics_world_->resolve_mover(words[0]);
            const i32 input =
                physics_world_->mover_flow_input(mover, header[1] == physics_event_mover_hit_actor ? 0 : 1);
            Unit* unit = mover ? unit_handle_table().resolve(physics_world_->mover_unit(mover)) : nullptr;
            if (unit && input != -1)
                unit->physics_flow_event(static_cast<u32>(input), record);
        }
    }
}

void World::retire_list(Array<Unit*>& list, u32& cursor, u32 activity_bit, i32 Unit::*index) {
    const u32 n = std::min(list.size(), 20u);
    for (u32 i = 0; i < n && list.size() > 0; ++i) {
        Unit* unit = list[cursor % list.size()];
        if (unit->activity_flags() & activity_bit)
            ++cursor;
        else
            swap_remove(list, unit, index);
    }
}

void World::retire_units() {
    retire_list(moving_, moving_retire_cursor_, unit_activity_moving, &Unit::moving_index);
    retire_list(physics_active_, physics_retire_cursor_, unit_activity_physics, &Unit::physics_active_index);
}

void World::draw_builtin_lines() {
    // An emptied per-frame line object sends its empty list once, so its old
    // lines leave the screen.
    drawer_a_->dispatch(debug_lines_);
    drawer_a_->dispatch(permanent_lines_);
    drawer_c_->dispatch(screen_lines_);
    debug_lines_->reset();
    screen_lines_->reset();
}

void World::push_timed_event(const WorldTimedEvent& event) {
    if (timed_events_.size() >= flow_max_timed_events) {
        // Logged when the queue fills, not for every delay dropped.
        if (!timed_events_full_)
            log_message("World", "%u timed flow events are pending: later delays are dropped (graphs whose delays "
                                 "schedule more of themselves?)",
                        flow_max_timed_events);
        timed_events_full_ = true;
        return;
    }
    timed_events_.push_back(event);
    u32 i = timed_events_.size() - 1;
    while (i > 0) {
        const u32 parent = (i - 1) / 2;
        if (!(timed_events_[parent].fire_time > timed_events_[i].fire_time))
            break;
        std::swap(timed_events_[parent], timed_events_[i]);
        i = parent;
    }
}

void World::schedule_flow_outputs(u32 unit_handle, const FlowOutput* outputs, u32 count) {
    for (u32 i = 0; i < count; ++i) {
        if (outputs[i].delay == 0.0f) {
            if (Unit* unit = unit_handle_table().resolve(unit_handle))
                unit->run_flow_input(outputs[i].flow_input);
        } else if (!std::isnan(outputs[i].delay)) {
            // A NaN fire time would never compare as due and block the heap;
            // a negative delay waits for the next update, so an entry that
            // reschedules itself cannot keep this update's loop going.
            const f32 delay = outputs[i].delay < 0 ? 0.0f : outputs[i].delay;
            push_timed_event(WorldTimedEvent{time_ + delay, unit_handle, outputs[i].flow_input});
        }
    }
}

void World::fire_timed_events() {
    // The events of one update run one entry's worth of nodes together at
    // most; those left stay due for the next update.
    const u64 budget_end = flow_node_runs() + flow_max_node_runs;
    while (timed_events_.size() > 0 && time_ > timed_events_[0].fire_time && flow_node_runs() < budget_end) {
        const WorldTimedEvent event = timed_events_[0];
        timed_events_[0] = timed_events_[timed_events_.size() - 1];
        timed_events_.pop_back();
        for (u32 i = 0;;) {
            const u32 left = 2 * i + 1, right = left + 1;
            u32 smallest = i;
            if (left < timed_events_.size() && timed_events_[left].fire_time < timed_events_[smallest].fire_time)
                smallest = left;
            if (right < timed_events_.size() && timed_events_[right].fire_time < timed_events_[smallest].fire_time)
                smallest = right;
            if (smallest == i)
                break;
            std::swap(timed_events_[i], timed_events_[smallest]);
            i = smallest;
        }
        if (Unit* unit = unit_handle_table().resolve(event.unit_handle))
            unit->run_flow_input(event.flow_input);
    }
}

}  // namespace torven
