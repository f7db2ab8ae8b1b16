/*
 * Runs one level from its resource blob: the constructor copies the flow variables' starting
 * bytes, spawn places the units and then applies the records that name them by index, and update
 * fires the timers. Flow runs go through run_flow, which builds a short-lived FlowGraphInstance
 * over variables_ and pending_. Delayed outputs land in pending_, become heap entries in timers_
 * at the next update and come back as flow inputs. spawn has to run first, since senders, triggers
 * and unit lookups rest on the arrays it fills.
 */
#include "world/level.h"

#include <cmath>
#include <cstring>

#include <lua.hpp>

#include "application/resources/register_resource_types.h"
#include "application/resources/resource_manager.h"
#include "foundation/containers/murmur_hash.h"
#include "foundation/core/log.h"
#include "foundation/containers/string.h"
#include "foundation/io/resource_names.h"
#include "foundation/memory/temp_allocator.h"
#include "script/lua_environment.h"
#include "world/flow_graph.h"
#include "world/unit.h"
#include "world/unit_handle_table.h"
#include "world/unit_resource.h"

namespace torven {

namespace {

// The pose of a record's position (3 f32) and rotation (4 f32) at words.
Matrix4x4 record_pose(const u8* words) {
    // The copy lets the record sit at any alignment. The position comes first in storage but
    // flow_pose takes the rotation first, hence pose + 3 before pose.
    f32 pose[7];
    std::memcpy(pose, words, sizeof pose);
    return flow_pose(pose + 3, pose);
}

// Timer order: by fire time, then by flow input.
bool before(const LevelTimer& a, const LevelTimer& b) {
    // The second key makes timers due at the same moment fire in a fixed order, whatever order
    // they were pushed in.
    return a.fire_time < b.fire_time || (a.fire_time == b.fire_time && a.flow_input < b.flow_input);
}

}  // namespace

Level::Level(World* world, const LevelResource* resource, LuaEnvironment* script_environment, i32 script_reference)
    : resource_(resource), world_(world), data_(world->allocator()), variables_(world->allocator()),
      script_environment_(script_environment), script_reference_(script_reference), timers_(world->allocator()),
      pending_(world->allocator()), senders_(world->allocator()), triggers_(world->allocator()),
      spawned_(world->allocator()) {
    // Word 6 is the graph's offset, and 0 means the level has none. The size runs from there to
    // the end of the blob, so it bounds reads rather than giving the graph's own length. The u32
    // at byte 24 of the graph counts the variables' bytes.
    if (word(6) != 0) {
        flow_graph_ = resource_->blob + word(6);
        flow_graph_size_ = resource_->size - word(6);
        const u32 size = read_level_u32(flow_graph_, 24);
        variables_.resize(size);
        if (size > 0)
            std::memcpy(variables_.data(), resource_->blob + word(7), size);
    }
}

Level::~Level() {
    // Trigger actors go with their level: their events have no node else.
    for (const Trigger& trigger : triggers_)
        world_->physics_world()->destroy_actor(trigger.actor);
    triggers_.free();
    // Negative references hold no registry slot. After detach_script_environment the pointer is
    // null, so a closed Lua state is not touched here.
    if (script_environment_ && script_reference_ >= 0)
        luaL_unref(script_environment_->state(), LUA_REGISTRYINDEX, script_reference_);
}

// The index is not checked here. It must be below the unit count, which the load check ensures for
// links and light overrides. Callers must handle null, as a unit may not have been placed.
Unit* Level::spawned(u32 index) const {
    return spawned_[index] ? unit_handle_table().resolve(spawned_[index]) : nullptr;
}

u32 Level::word(u32 index) const { return read_level_u32(resource_->blob, 4 * index); }

template <class Run>
void Level::run_flow(Run run) {
    // Without a graph each trigger ends here quietly. The busy scope is declared before the
    // instance, so it is released only after the instance is gone.
    if (!flow_graph_)
        return;
    World::BusyScope busy_while_running(*world_);
    FlowGraphInstance flow(flow_graph_, flow_graph_size_, world_, nullptr, variables_.data(), variables_.size(),
                           &pending_);
    flow.set_script(script_environment_, script_reference_);
    run(flow);
}

void Level::spawn() {
    const u8* blob = resource_->blob;
    // 1. Units, by record index.
    for (u32 i = 0; i < word(0); ++i) {
        // A record is 48 bytes: two 8-byte names, then seven floats from byte 16 to 44. Record 2,
        // for example, starts at 72 + 2 * 48 = 168.
        const u8* record = blob + level_header_size + level_unit_record_size * i;
        u64 names[2];
        std::memcpy(names, record, 16);
        const Matrix4x4 pose = record_pose(record + 16);
        const Id64 unit(names[0]);
        Unit* spawned = nullptr;
        if (world_->has_unit_resource(unit)) {
            spawned = names[1] != 0 ? world_->spawn_unit(unit, Id64(names[1]), &pose) : world_->spawn_unit(unit, &pose);
        } else {
            char described[resource_description_size];
            log_message("World", "the level's unit %u, %s, is not loaded: it is not placed", i,
                        describe_resource(world_->resources() ? world_->resources()->names() : nullptr,
                                          resource_type_id("unit"), unit, described));
        }
        // A unit that was not placed still takes a slot, with handle 0. This keeps the index in
        // spawned_ equal to the record index that later tables use.
        spawned_.push_back(spawned ? spawned->handle() : 0);
    }
    // 2. and 3. Per-unit and level data (checked at load).
    const u8* end = blob + resource_->size;
    const u8* cursor = blob + word(1);
    for (u32 i = 0; i < word(0); ++i) {
        u32 count;
        std::memcpy(&count, cursor, 4);
        cursor += 4;
        Unit* unit = spawned(i);
        TempAllocator scratch;
        // Entries vary in length, so those of a missing unit must still be parsed to bring the
        // cursor to the next unit's count. They go into this throwaway store.
        ScriptDataStore skipped(scratch);
        for (u32 k = 0; k < count; ++k)
            (unit ? unit->data : skipped).load_entry(cursor, end);
    }
    cursor = blob + word(13);
    u32 count;
    std::memcpy(&count, cursor, 4);
    cursor += 4;
    for (u32 k = 0; k < count; ++k)
        data_.load_entry(cursor, end);
    // 4. Light overrides.
    const u32 overrides = read_level_u32(blob, word(2));
    for (u32 i = 0; i < overrides; ++i) {
        const u8* record = blob + word(2) + 4 + 48 * i;
        Unit* unit = spawned(read_level_u32(record, 0));
        // An override whose unit or light is not found is passed over without a message.
        const i32 light = unit ? unit->find_light(read_level_u32(record, 4)) : -1;
        if (light < 0)
            continue;
        LightState state;
        std::memcpy(&state, record + 8, sizeof state);
        unit->lights[light]->set_state(state);
    }
    // 5. The prototype unit.
    if (resource_->prototype) {
        static const Id64 material(String("core/editor_slave/prototype"));
        const Matrix4x4 identity = matrix4x4_identity();
        // The prototype stands at the identity pose. Its handle is not kept in spawned_, so no
        // record can refer to it by index.
        world_->spawn_unit(resource_->prototype, world_->material_resource(material), &identity);
    }
    // 6. and 7. Flow unit links: event data and senders, then port 0xffff.
    static const u32 unit_argument = Id64(String("unit")).id32();
    const u8* links = blob + word(11);
    // All links get their unit before any link is triggered, because a run in the second loop may
    // reach nodes that belong to other links.
    for (u32 i = 0; i < word(10); ++i) {
        Unit* unit = spawned(read_level_u32(links + 12 * i, 0));
        const u32 node = read_level_u32(links + 12 * i, 4);
        if (!unit)
            continue;
        run_flow([&](FlowGraphInstance& flow) { flow.set_event_data(node, unit_argument, unit); });
        // A non-zero third word also makes the unit a sender, so trigger_event from that unit goes
        // to this node alone.
        if (read_level_u32(links + 12 * i, 8) != 0)
            senders_.push_back(Sender{unit->handle(), node});
    }
    for (u32 i = 0; i < word(10); ++i)
        trigger_flow_input(0xffffu << 16 | (read_level_u32(links + 12 * i, 4) & 0xffffu));
    // 8. Trigger volumes: entering runs port 0 of their node, leaving port 1.
    PhysicsWorld* physics = world_->physics_world();
    for (u32 i = 0; i < word(8); ++i) {
        const u8* record = blob + word(9) + 88 * i;
        Matrix4x4 pose;
        f32 box[3];
        std::memcpy(&pose, record, 64);
        std::memcpy(box, record + 64, 12);
        const u32 node = read_level_u32(record, 76) & 0xffffu;
        // These two event values hold the node high and the port low, the reverse of a flow input:
        // node 5 gives 0x50000 and 0x50001. A null actor is not recorded, so the destructor has
        // only real ones to destroy.
        if (Actor* actor = physics->create_trigger_actor(read_level_u32(record, 80), read_level_u32(record, 84), box, pose,
                                                         static_cast<i32>(node << 16), static_cast<i32>(node << 16 | 1)))
            triggers_.push_back(Trigger{actor, node});
    }
    // 9. Particle effects, made by the world's particle world.
    for (u32 i = 0; i < word(14); ++i) {
        const u8* record = blob + word(15) + 40 * i;
        u64 effect;
        std::memcpy(&effect, record, 8);
        world_->services().create_particles(Id64(effect), record_pose(record + 8));
    }
}

bool Level::trigger_actor_event(const Actor* actor, u32 status) {
    for (const Trigger& trigger : triggers_) {
        if (trigger.actor != actor)
            continue;
        // The status doubles as the port: leaving the volume of node 7 runs input 0x10007.
        if (status <= 1)
            trigger_flow_input(status << 16 | (trigger.node & 0xffffu));
        return true;
    }
    return false;
}

// timers_ is a binary min-heap with the earliest timer at index 0. The new timer starts at the end
// and climbs while it comes before its parent; index 4, for example, compares with index 1.
void Level::push_timer(const LevelTimer& timer) {
    timers_.push_back(timer);
    for (u32 i = timers_.size() - 1; i > 0;) {
        const u32 parent = (i - 1) / 2;
        if (!before(timers_[i], timers_[parent]))
            break;
        std::swap(timers_[i], timers_[parent]);
        i = parent;
    }
}

// Needs at least one timer. The last one takes the root's place and sinks, swapping with the
// earlier child until neither child comes before it. With a single timer the heap just becomes
// empty.
void Level::pop_timer() {
    timers_[0] = timers_[timers_.size() - 1];
    timers_.pop_back();
    for (u32 i = 0;;) {
        const u32 left = 2 * i + 1, right = left + 1;
        u32 first = i;
        if (left < timers_.size() && before(timers_[left], timers_[first]))
            first = left;
        if (right < timers_.size() && before(timers_[right], timers_[first]))
            first = right;
        if (first == i)
            break;
        std::swap(timers_[i], timers_[first]);
        i = first;
    }
}

void Level::update(f32 dt) {
    // Delays count from the time before dt is added. At time 2 with a delay of 0.5 and a dt of 1,
    // the timer is set for 2.5 and fires in this same update.
    for (const FlowOutput& request : pending_)
        if (!std::isnan(request.delay))  // a NaN time would block the heap
            push_timer(LevelTimer{time_ + request.delay, request.flow_input});
    // Emptied before any timer fires: the runs below may add new requests, which then wait for the
    // next update. That also keeps a zero-delay loop in the graph from holding up this while loop.
    pending_.resize(0);
    time_ += dt;
    while (timers_.size() > 0 && time_ > timers_[0].fire_time) {
        const u32 input = timers_[0].flow_input;
        pop_timer();
        trigger_flow_input(input);
    }
}

void Level::trigger_flow_input(u32 input) {
    run_flow([input](FlowGraphInstance& flow) { flow.trigger_input(input); });
}

void Level::trigger_event(u32 event_id, Unit* sender) {
    if (sender) {
        // The first entry for the unit wins. The event id is cut to 16 bits to serve as the port:
        // id 0x12345678 at node 3 gives 0x56780003. A null sender, or a unit without an entry,
        // falls through to fire_event on the whole graph.
        for (const Sender& s : senders_) {
            if (s.unit_handle == sender->handle()) {
                // As the links' own runs: the input from outside the graph.
                trigger_flow_input((event_id & 0xffffu) << 16 | (s.node & 0xffffu));
                return;
            }
        }
    }
    run_flow([event_id](FlowGraphInstance& flow) { flow.fire_event(event_id); });
}

void Level::trigger_level_loaded() {
    static const u32 id = Id64(String("level_loaded")).id32();
    trigger_event(id, nullptr);
}

void Level::spline(u32 name_id, const Vector3** points, int* count) const {
    *points = nullptr;
    *count = 0;
    // Splines vary in length, so they are walked from the first: one with 4 points takes 8 + 48 =
    // 56 bytes. The returned points lie inside the blob and last only as long as the resource.
    u32 at = word(17);
    for (u32 i = 0; i < word(16); ++i) {
        const u32 n = read_level_u32(resource_->blob, at + 4);
        if (read_level_u32(resource_->blob, at) == name_id) {
            *points = reinterpret_cast<const Vector3*>(resource_->blob + at + 8);
            *count = static_cast<int>(n);
            return;
        }
        at += 8 + 12 * n;
    }
}

}  // namespace torven
