// The node types of flow graphs: what each does on the run path, the event
// path and the event-data path. Payload offsets are from the word after the
// node's type and pre-trigger list. Actors and movers are stored in variables
// as their 32-bit handles, never as pointers.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "animation/simple_animation_player.h"
#include "application/resources/resource_manager.h"
#include "foundation/containers/murmur_hash.h"
#include "foundation/containers/random.h"
#include "foundation/containers/string.h"
#include "foundation/core/log.h"
#include "foundation/io/resource_names.h"
#include "foundation/math/math_helpers.h"
#include "script/lua_environment.h"
#include "script/script_call.h"
#include "world/flow_graph.h"
#include "world/level.h"
#include "world/unit.h"
#include "world/unit_handle_table.h"
#include "world/unit_resource.h"

namespace torven {

namespace {

constexpr u32 no_var = 0xffffffffu;

// One node's payload, read through the instance's checks.
struct Node {
    FlowGraphInstance& f;
    u32 index;
    u32 p;  // payload offset in the graph

    u32 w(u32 offset) const {
        u32 v = no_var;
        f.word(p + offset, v);
        return v;
    }
    u32 u32_var(u32 offset, u32 fallback) const {
        const u8* v = f.var(w(offset), 4);
        u32 out = fallback;
        if (v)
            std::memcpy(&out, v, 4);
        return out;
    }
    f32 f32_var(u32 offset, f32 fallback) const {
        const u8* v = f.var(w(offset), 4);
        f32 out = fallback;
        if (v)
            std::memcpy(&out, v, 4);
        return out;
    }
    void set_u32(u32 offset, u32 value) const {
        if (u8* v = f.var(w(offset), 4))
            std::memcpy(v, &value, 4);
    }
    Unit* unit(u32 offset) const {
        const u32 handle = u32_var(offset, 0);
        return handle ? unit_handle_table().resolve(handle) : nullptr;
    }
    u32 self(u32 port) const { return port << 16 | index; }
    void delay(f32 seconds) const {
        if (f.delayed())
            f.delayed()->push_back(FlowOutput{seconds, self(0)});
    }
};

const Id64& unit_type() {
    static const Id64 id(String("unit"));
    return id;
}

}  // namespace

Matrix4x4 flow_pose(const f32* q, const f32* t) {
    Matrix4x4 m = matrix4x4_identity();
    if (q) {
        const f32 x = q[0], y = q[1], z = q[2], w = q[3];
        const f32 n = x * x + y * y + z * z + w * w;
        const f32 s = n == 0 ? 1.0f : 2.0f / n;
        m.m[0][0] = 1 - s * (y * y + z * z);
        m.m[0][1] = s * (x * y + w * z);
        m.m[0][2] = s * (x * z - w * y);
        m.m[1][0] = s * (x * y - w * z);
        m.m[1][1] = 1 - s * (x * x + z * z);
        m.m[1][2] = s * (y * z + w * x);
        m.m[2][0] = s * (x * z + w * y);
        m.m[2][1] = s * (y * z - w * x);
        m.m[2][2] = 1 - s * (x * x + y * y);
    }
    if (t) {
        m.m[3][0] = t[0];
        m.m[3][1] = t[1];
        m.m[3][2] = t[2];
    }
    return m;
}

namespace {

void unit_callback(FlowGraphInstance& f, const char* name, Unit* unit) {
    if (!f.script_environment())
        return;
    LuaStack stack(f.script_environment()->state());
    call_unit_callback(stack, f.script_reference(), name, CallbackArgument{CallbackArgument::unit_tag, unit});
    f.script_returned();
}

// Spawn (port 0) and unspawn (port 1) of types 2 and 29; lists at lists.
void spawn_or_unspawn(const Node& n, u32 port, u64 name, const Matrix4x4& pose, u32 unit_var, u32 lists) {
    World* world = n.f.world();
    if (port == 0) {
        const Id64 id(name);
        ResourceManager* resources = world->resources();
        if (!resources || !resources->can_get(unit_type(), id)) {
            log_message("Flow", "Spawning unit %08x%08x, which is not loaded", id.high, id.low);
            return;
        }
        Unit* spawned = world->spawn_unit(id, &pose);
        const u32 handle = spawned ? spawned->handle() : 0;
        if (n.f.unit_gone())
            return;
        n.set_u32(unit_var, handle);
        n.f.fire_nth_list(n.p + lists, 0);
        if (Unit* still = unit_handle_table().resolve(handle); still && n.f.running())
            unit_callback(n.f, "spawn_unit", still);
    } else if (port == 1) {
        Unit* unit = n.unit(unit_var);
        if (!unit)
            return;
        const u32 handle = unit->handle();
        unit_callback(n.f, "unspawn_unit", unit);
        // The callback may have destroyed it already.
        if ((unit = unit_handle_table().resolve(handle)))
            world->destroy_unit(unit);
        // Destroying the graph's own unit ends the run here: its variables
        // are gone.
        if (n.f.unit_gone())
            return;
        n.f.fire_nth_list(n.p + lists, 1);
    }
}

// The bytes a script argument of kind reads from its variable.
u32 argument_size(u32 kind) {
    static constexpr u32 sizes[] = {0, 4, 0, 0, 12, 4, 4, 1, 8, 16};
    return kind < 10 ? sizes[kind] : 0;
}

// The variable a script argument of kind reads, or null (nil) when it is
// absent, does not fit, or is a string without its terminator in the block.
const void* argument_value(const Node& n, u32 kind, u32 var) {
    if (kind == 0 || kind >= 10 || var == no_var)
        return nullptr;
    const u8* v = n.f.var(var, argument_size(kind));
    if (v && kind == script_arg_string && !std::memchr(v, 0, n.f.variables_end() - v))
        return nullptr;
    return v;
}

// Five argument slots {kind, var} from offset: the kinds and value pointers
// of a script call, nil for an absent or unreadable variable. Returns the
// argument count.
u32 script_arguments(const Node& n, u32 offset, u32 kinds[5], const void* values[5]) {
    u32 count = 0;
    for (u32 i = 0; i < 5; ++i) {
        kinds[i] = n.w(offset + 8 * i);
        values[i] = nullptr;
        if (kinds[i] != 0)
            count = i + 1;
        values[i] = argument_value(n, kinds[i], n.w(offset + 8 * i + 4));
        if (!values[i])
            kinds[i] = script_arg_nil;
    }
    return count;
}

// A script function the graph calls that is missing (a misspelt name in the
// content): true, and the first time in the world for that name and caller a
// line naming the table, the function and the unit whose flow calls it. The
// call is then skipped; it is made again once the scripts define it.
bool script_function_missing(const Node& n, LuaStack& stack, const char* table, const char* function) {
    const int missing = missing_script_method(stack, table, function);
    if (missing == 0)
        return false;
    const Unit* unit = n.f.unit();
    const u64 caller_id = unit ? unit->resource()->name.to_u64() : 0;
    u64 key = murmur_hash_64(function, static_cast<u32>(std::strlen(function)), caller_id);
    if (table)
        key = murmur_hash_64(table, static_cast<u32>(std::strlen(table)), key);
    if (n.f.world() && !n.f.world()->first_missing_script_call(key))
        return true;
    char described[resource_description_size];
    const char* caller = "the level";
    if (unit) {
        const ResourceManager* resources = n.f.world() ? n.f.world()->resources() : nullptr;
        caller = describe_resource(resources ? resources->names() : nullptr, "unit", unit->resource()->name, described);
    }
    if (missing == 1)
        log_message("Lua", "Global table not found: %s, whose function %s the flow of %s calls; the call is skipped",
                    table, function, caller);
    else if (table)
        log_message("Lua", "Method not found: %s.%s, which the flow of %s calls; the call is skipped", table, function,
                    caller);
    else
        log_message("Lua", "Method not found: %s, a global function the flow of %s calls; the call is skipped",
                    function, caller);
    return true;
}

void call_function(const Node& n, bool with_table) {
    if (!n.f.script_environment())
        return;
    const u32 table_offset = n.w(0);
    const char* table = table_offset ? n.f.string(table_offset) : nullptr;
    const char* function = n.f.string(n.w(4));
    if (!function || (table_offset && !table))
        return;
    LuaStack stack(n.f.script_environment()->state());
    if (script_function_missing(n, stack, table, function))
        return;
    u32 kinds[10];
    const void* values[10];
    if (!with_table) {
        const u32 count = script_arguments(n, 8, kinds, values);
        if (n.f.running()) {
            call_script_method(stack, table, function, count, kinds, values);
            n.f.script_returned();
        }
        return;
    }
    const u32 count = n.w(8);
    if (count > 10) {
        n.f.fail("a script call has more than ten arguments");
        return;
    }
    const char* keys[10];
    u32 at = n.w(12);
    for (u32 i = 0; i < count && n.f.running(); ++i) {
        u32 kind = no_var, var = no_var;
        n.f.word(at, kind);
        n.f.word(at + 4, var);
        keys[i] = n.f.string(at + 8);
        if (!keys[i])
            return;
        at += 8 + ((static_cast<u32>(std::strlen(keys[i])) + 4) & ~3u);
        const void* v = argument_value(n, kind, var);
        kinds[i] = v ? kind : script_arg_nil;
        values[i] = v;
    }
    if (n.f.running()) {
        call_script_method_with_table(stack, table, function, count, kinds, values, keys);
        n.f.script_returned();
    }
}

// Type 26: one of the non-empty lists among eight, never the previous one.
void random_output(const Node& n) {
    u32 lists[8];
    u32 candidates = 0;
    u32 at = n.p + 4;
    for (u32 i = 0; i < 8; ++i) {
        u32 count = 0;
        if (!n.f.word(at, count))
            return;
        if (count > 0)
            lists[candidates++] = at;
        if (!n.f.nth_list(at, 1, at))
            return;
    }
    if (candidates == 0)
        return;
    if (candidates == 1) {
        n.f.fire_list(lists[0]);
        return;
    }
    const auto draw = [](u32 k) { return static_cast<u32>((static_cast<u64>(next_random()) * k) >> 32); };
    const u32 previous = n.u32_var(0, no_var);
    u32 choice;
    if (previous == no_var) {
        choice = draw(candidates);
    } else {
        choice = draw(candidates - 1);
        if (choice >= previous)
            ++choice;
    }
    if (choice >= candidates)
        choice = candidates - 1;
    n.set_u32(0, choice);
    n.f.fire_list(lists[choice]);
}

// Type 32: a and b against each other.
void compare(const Node& n) {
    const f32 a = n.f32_var(0, 0), b = n.f32_var(4, 0);
    static constexpr u8 less[] = {0, 1}, equal[] = {1, 2, 3}, greater[] = {3, 4};
    const u8* fire = a < b ? less : a == b ? equal : a > b ? greater : nullptr;
    const u32 count = a < b ? 2 : a == b ? 3 : a > b ? 2 : 0;
    for (u32 i = 0; i < count && n.f.running(); ++i)
        n.f.fire_nth_list(n.p + 8, fire[i]);
}

// Type 27: the node's world translation and rotation into the vars.
void node_pose(const Node& n) {
    Unit* unit = n.unit(0);
    if (!unit)
        return;
    i32 node = 0;
    const u8* name = n.f.var(n.w(4), 8);
    if (name) {
        u32 id;
        std::memcpy(&id, name + 4, 4);
        for (u32 i = 0; i < unit->scene_graph.node_count; ++i)
            if (unit->scene_graph.names[i] == id) {
                node = static_cast<i32>(i);
                break;
            }
    }
    if (unit->scene_graph.node_count == 0)
        return;
    const Matrix4x4& m = unit->scene_graph.world[node];
    if (u8* position = n.f.var(n.w(8), 12))
        std::memcpy(position, m.m[3], 12);
    if (u8* rotation = n.f.var(n.w(12), 16)) {
        Quaternion q;
        quaternion_from_matrix(q, m);
        std::memcpy(rotation, &q, 16);
    }
}


// The high 32 bits of the name in the 8-byte name var at offset (0: none).
u32 name_var(const Node& n, u32 offset) {
    u32 id = 0;
    if (const u8* name = n.f.var(n.w(offset), 8))
        std::memcpy(&id, name + 4, 4);
    return id;
}

// The node group of a unit's simple animations named by the name var at
// offset (0 when the var is absent), found by binary search; null when the
// resource has no such group or no simple animation.
const UnitIndexGroup* animation_group(const Node& n, const Unit& unit, u32 offset) {
    const UnitResource& resource = *unit.resource();
    if (!resource.has_simple_animation())
        return nullptr;
    return find_index_group(resource.simple_animation_groups, name_var(n, offset));
}

// Times in variables are frames of 1/30 second.
constexpr f32 frames_per_second = 30.0f;

// The completion of a type-30 animation: {u64 World* or unit handle, u32
// input}, the input's top bit set for a level graph. A unit that is gone by
// then drops it.
void flow_completion_callback(void* data) {
    u64 owner;
    u32 input;
    std::memcpy(&owner, data, 8);
    std::memcpy(&input, static_cast<const u8*>(data) + 8, 4);
    if (input & 0x80000000u) {
        World* world = reinterpret_cast<World*>(static_cast<uintptr_t>(owner));
        if (Level* level = world->level())
            level->trigger_flow_input(input & 0x7fffffffu);
    } else if (Unit* unit = unit_handle_table().resolve(static_cast<u32>(owner))) {
        unit->run_flow_input(input);
    }
}

struct SimpleAnimation {
    World* world;
    Unit* unit;
    const UnitIndexGroup* group;

    const i32* nodes() const { return reinterpret_cast<const i32*>(group->indices.data()); }
    AnimationClip clip() const {
        const Array<u8>& data = unit->resource()->simple_animation;
        return AnimationClip{data.data(), data.size()};
    }
    WorldAnimation& animation() const { return world->animation(); }
    bool playing() const { return animation().simple_animation_playing(unit->scene_graph, nodes()); }
    f32 time() const { return animation().simple_animation_time(unit->scene_graph, nodes()); }
    f32 speed() const { return animation().simple_animation_speed(unit->scene_graph, nodes()); }
    f32 length() const { return animation().animation_length(clip()); }
    void stop() const { animation().stop_simple_animation(unit->scene_graph, nodes()); }
    void play(const SimpleAnimationParameters& p) const {
        animation().play_simple_animation(unit->scene_graph, clip(), nodes(), group->indices.size(), p);
        world->set_unit_moving(unit, 5);
    }
};

// Type 8: play (port 0) or stop (port 1) a simple animation on a group.
void simple_animation(const Node& n, u32 port) {
    Unit* unit = n.unit(16);
    const UnitIndexGroup* group = unit ? animation_group(n, *unit, 20) : nullptr;
    if (!group)
        return;
    const SimpleAnimation a{n.f.world(), unit, group};
    if (port == 0) {
        SimpleAnimationParameters p;
        p.from = n.f32_var(0, 0) / frames_per_second;
        const f32 end = n.f32_var(4, -1) / frames_per_second;
        if (end >= 0)
            p.to = end;
        p.start = p.from;
        p.speed = n.f32_var(8, 1.0f);
        p.loop = n.w(12) != 0;
        a.play(p);
        n.f.fire_nth_list(n.p + 24, 0);
    } else if (port == 1) {
        a.stop();
        n.f.fire_nth_list(n.p + 24, 1);
    }
}

// Type 30: a simple animation driven forwards and backwards over a range,
// raising its own event path when a run completes.
void animation_with_completion(const Node& n, u32 port) {
    Unit* unit = n.unit(16);
    const UnitIndexGroup* group = unit ? animation_group(n, *unit, 20) : nullptr;
    if (!group)
        return;
    const SimpleAnimation a{n.f.world(), unit, group};
    const auto set_time = [&n](f32 seconds) {
        if (u8* v = n.f.var(n.w(24), 4)) {
            const f32 frames = seconds * frames_per_second;
            std::memcpy(v, &frames, 4);
        }
    };
    const auto range_end = [&n, &a] {
        const f32 end = n.f32_var(4, -1) / frames_per_second;
        return end >= 0 ? end : a.length();
    };
    const auto completion = [&n](SimpleAnimationParameters& p, u32 raised_port) {
        const u32 input = n.self(raised_port);
        u64 owner;
        u32 tagged;
        if (Unit* self = n.f.unit()) {
            owner = self->handle();
            tagged = input;
        } else {
            owner = static_cast<u64>(reinterpret_cast<uintptr_t>(n.f.world()));
            tagged = input | 0x80000000u;
        }
        p.end_callback = &flow_completion_callback;
        std::memcpy(p.callback_data, &owner, 8);
        std::memcpy(p.callback_data + 8, &tagged, 4);
    };
    switch (port) {
    case 0:
    case 2: {
        const bool forward = port == 0;
        const bool playing = a.playing();
        if (playing && (forward ? a.speed() > 0 : a.speed() < 0))
            return;
        if (playing)
            set_time(a.time());
        const f32 end = range_end();
        const f32 speed = n.f32_var(8, 1.0f);
        SimpleAnimationParameters p;
        p.from = forward ? 0.0f : end;
        p.to = forward ? end : 0.0f;
        p.start = n.f32_var(24, 0) / frames_per_second;
        p.speed = forward ? speed : -speed;
        p.loop = n.w(12) != 0;
        completion(p, forward ? 0 : 1);
        a.play(p);
        if (forward)
            set_time(end);
        break;
    }
    case 1:
        if (a.playing()) {
            set_time(a.time());
            a.stop();
        }
        break;
    case 3:
    case 4: {
        const f32 end_var = n.f32_var(4, -1) / frames_per_second;
        const f32 end = port == 3 ? 0.0f : end_var > 0 ? end_var : a.length();
        if (a.playing())
            a.stop();
        SimpleAnimationParameters p;
        p.from = port == 3 ? 0.0f : end - 0.0001f;
        p.to = port == 3 ? 0.0001f : end;
        p.start = p.from;
        p.speed = 1.0f;
        a.play(p);
        set_time(end);
        break;
    }
    default:
        break;
    }
}

// Type 11: an effect at a unit's node or in the world (port 0), stopped
// (port 1) or destroyed (port 2).
void particle_effect(const Node& n, u32 port) {
    World* world = n.f.world();
    WorldServices& services = world->services();
    if (port == 1 || port == 2) {
        const u32 id = n.u32_var(28, 0);
        if (id != 0)
            port == 1 ? services.stop_spawning_particles(id) : services.destroy_particles(id);
        return;
    }
    if (port != 0)
        return;
    Matrix4x4 base = matrix4x4_identity();
    Unit* unit = nullptr;
    i32 node = 0;
    if (n.w(24) != no_var) {
        unit = n.unit(24);
        if (!unit || unit->scene_graph.node_count == 0)
            return;
        node = std::max(unit->scene_graph.find_node(name_var(n, 8)), 0);
        base = unit->scene_graph.world[node];
    }
    f32 q[4], t[3];
    const u8* rotation = n.f.var(n.w(20), 16);
    const u8* position = n.f.var(n.w(16), 12);
    if (rotation)
        std::memcpy(q, rotation, 16);
    if (position)
        std::memcpy(t, position, 12);
    if (!n.f.running())
        return;
    const Matrix4x4 offset = flow_pose(rotation ? q : nullptr, position ? t : nullptr);
    const u8* name;
    if (!n.f.bytes(n.p, 8, name))
        return;
    u64 effect;
    std::memcpy(&effect, name, 8);
    const u32 id = services.create_particles(Id64(effect), multiply(offset, base));
    if (id != 0 && unit && n.w(12) != 0)
        services.link_particles(id, *unit, node, offset);
    n.set_u32(28, id);
}

// Type 22: play a "wav" at a unit's node, a position or unplaced (port 0),
// or stop it (port 1).
void sound(const Node& n, u32 port) {
    World* world = n.f.world();
    SoundWorld* sounds = world->sound_world();
    if (port == 1) {
        const u32 id = n.u32_var(36, no_var);
        if (id != no_var) {
            sounds->stop(id);
            n.set_u32(36, no_var);
        }
        return;
    }
    if (port != 0)
        return;
    Unit* unit = nullptr;
    i32 node = 0;
    const f32* position = nullptr;
    f32 at[3];
    if (n.w(20) != no_var) {
        unit = n.unit(20);
        if (!unit || unit->scene_graph.node_count == 0)
            return;
        node = std::max(unit->scene_graph.find_node(n.w(24)), 0);
        std::memcpy(at, unit->scene_graph.world[node].m[3], 12);
        position = at;
    } else if (const u8* v = n.f.var(n.w(32), 12)) {
        std::memcpy(at, v, 12);
        position = at;
    }
    const u8* name_bytes;
    if (!n.f.running() || !n.f.bytes(n.p, 8, name_bytes))
        return;
    u64 name;
    std::memcpy(&name, name_bytes, 8);
    static const Id64 wav_type(String("wav"));
    ResourceManager* resources = world->resources();
    const Id64 id64(name);
    if (!resources || !resources->can_get(wav_type, id64)) {
        log_message("Flow", "Playing sound %08x%08x, which is not loaded", id64.high, id64.low);
        return;
    }
    const ResourceManager::RawBlock wav = resources->get_raw(wav_type, id64);
    const u32 id = sounds->play(SoundResource{wav.data, wav.size, nullptr}, n.w(8) != 0, 0);
    sounds->set_range(id, std::bit_cast<f32>(n.w(12)));
    sounds->set_volume(id, std::bit_cast<f32>(n.w(16)));
    if (position)
        sounds->set_position(id, flow_pose(nullptr, position));
    if (unit && n.w(28) != 0)
        sounds->link(id, *unit, unit->scene_graph, static_cast<u32>(node));
    n.set_u32(36, id);
}

// Type 2: spawn (port 0) or unspawn (port 1) with the pose of the payload.
void spawn_node(const Node& n, u32 port) {
    const u8* pose;
    if (n.f.bytes(n.p + 8, 64, pose)) {
        Matrix4x4 m;
        std::memcpy(&m, pose, 64);
        u64 name;
        std::memcpy(&name, pose - 8, 8);
        spawn_or_unspawn(n, port, name, m, 72, 76);
    }
}

// Type 29: as type 2, the pose from the rotation and position vars.
void spawn_node_at_vars(const Node& n, u32 port) {
    FlowGraphInstance& f = n.f;
    const u8* q = f.var(n.w(12), 16);
    const u8* t = f.var(n.w(8), 12);
    f32 qf[4], tf[3];
    if (q)
        std::memcpy(qf, q, 16);
    if (t)
        std::memcpy(tf, t, 12);
    u64 name = 0;
    const u8* name_bytes;
    if (f.bytes(n.p, 8, name_bytes)) {
        std::memcpy(&name, name_bytes, 8);
        spawn_or_unspawn(n, port, name, flow_pose(q ? qf : nullptr, t ? tf : nullptr), 16, 20);
    }
}

// Type 4: the unit's root takes the payload's matrix; the unit moves.
void pose_unit(const Node& n) {
    FlowGraphInstance& f = n.f;
    Unit* unit = n.unit(64);
    const u8* pose;
    if (unit && f.bytes(n.p, 64, pose) && unit->scene_graph.node_count > 0) {
        std::memcpy(&unit->scene_graph.local[0], pose, 64);
        unit->scene_graph.mark_dirty(0);
        f.world()->set_unit_moving(unit, 5);
        f.fire_list(n.p + 68);
    }
}

// Type 5: the script callback of that name with the unit, then the list.
void unit_script_callback(const Node& n) {
    FlowGraphInstance& f = n.f;
    Unit* unit = n.unit(4);
    if (unit && f.script_environment()) {
        if (const char* name = f.string(n.w(0)))
            unit_callback(f, name, unit);
        f.fire_list(n.p + 8);
    }
}

// Type 10: variables copied into the unit's own graph, then its event.
void link_to_unit_graph(const Node& n, u32 port) {
    FlowGraphInstance& f = n.f;
    Unit* target = n.unit(16);
    if (!target)
        return;
    const u32 copies = n.w(20), table = n.w(24);
    if (copies > 0xffffu) {
        f.fail("a graph link copies too many variables");
        return;
    }
    for (u32 i = 0; i < copies && f.running(); ++i) {
        u32 name = 0, source = no_var, size = 0;
        f.word(table + 12 * i, name);
        f.word(table + 12 * i + 4, source);
        f.word(table + 12 * i + 8, size);
        const u8* from = f.var(source, size);
        u8* to = target->flow_variable(name, size);
        if (from && to)
            std::memcpy(to, from, size);
    }
    u32 event;
    if (port < n.w(0) && f.word(n.w(4) + 4 * port, event) && f.running())
        target->flow_event(event);
}

// Type 18: Lua code with its arguments, then the list (also when the code
// failed).
void run_code(const Node& n) {
    FlowGraphInstance& f = n.f;
    const char* code = f.string(n.w(0));
    if (code && f.script_environment()) {
        u32 kinds[5];
        const void* values[5];
        const u32 count = script_arguments(n, 4, kinds, values);
        LuaStack stack(f.script_environment()->state());
        if (f.running()) {
            do_string(stack, code, count, kinds, values);
            f.script_returned();
        }
    }
    f.fire_list(n.p + 44);
}

// Type 28: the visibility of the unit or of one of its groups.
void visibility(const Node& n) {
    FlowGraphInstance& f = n.f;
    Unit* unit = n.unit(0);
    const u8* visible = f.var(n.w(8), 4);
    if (!unit || !visible)
        return;
    u32 v, group = 0;
    std::memcpy(&v, visible, 4);
    if (const u8* name = f.var(n.w(4), 8))
        std::memcpy(&group, name + 4, 4);
    if (group == 0)
        unit->set_unit_visibility(v != 0);
    else
        unit->set_visibility(group, v != 0);
    f.fire_list(n.p + 12);
}

// The run actions of the types that reach units, the world, scripts and
// other subsystems: out of line, so that the small types do not pay for
// them. The cases keep few locals: a chain of these nodes nests one frame
// per node.
[[gnu::noinline]] void run_world_node(const Node& n, u32 type, u32 port) {
    FlowGraphInstance& f = n.f;
    World* world = f.world();
    switch (type) {
    case 2:
        spawn_node(n, port);
        break;
    case 4:
        pose_unit(n);
        break;
    case 5:
        unit_script_callback(n);
        break;
    case 8:
        simple_animation(n, port);
        break;
    case 9:
        if (Unit* unit = n.unit(4); unit && unit->state_machine) {
            world->animation().trigger_animation_event(unit->state_machine, n.w(0));
            f.fire_list(n.p + 8);
        }
        break;
    case 11:
        particle_effect(n, port);
        break;
    case 10:
        link_to_unit_graph(n, port);
        break;
    case 16:
        call_function(n, false);
        break;
    case 17:
        call_function(n, true);
        break;
    case 18:
        run_code(n);
        break;
    case 21:
        if (n.unit(0)) {
            n.delay(0.0f);
            f.fire_list(n.p + 4);
        }
        break;
    case 22:
        sound(n, port);
        break;
    case 23:
        if (Unit* unit = n.unit(0))
            unit->flow_event(n.w(4));
        break;
    case 24:
        if (Level* level = world->level())
            level->trigger_event(n.w(0), f.unit());
        break;
    case 26:
        random_output(n);
        break;
    case 27:
        node_pose(n);
        break;
    case 28:
        visibility(n);
        break;
    case 29:
        spawn_node_at_vars(n, port);
        break;
    case 30:
        animation_with_completion(n, port);
        break;
    default:
        break;
    }
}

// Type 31: target += source (port 0), -= source (port 1), = the constant
// (port 2); the list fires on every port.
void arithmetic(FlowGraphInstance& f, u32 p, u32 port) {
    u32 w[3];
    if (!f.words(p, 3, w))
        return;
    u8* target = f.var(w[2], 4);
    const u8* source_var = f.var(w[1], 4);
    if (target) {
        f32 value, source = 0;
        std::memcpy(&value, target, 4);
        if (source_var)
            std::memcpy(&source, source_var, 4);
        if (port == 0)
            value += source;
        else if (port == 1)
            value -= source;
        else if (port == 2)
            value = std::bit_cast<f32>(w[0]);
        std::memcpy(target, &value, 4);
    }
    f.fire_list(p + 12);
}

// The event path of types 10, 21 and 30 (the rest fire a list or nothing).
[[gnu::noinline]] void trigger_world_node(const Node& n, u32 type, u32 port) {
    FlowGraphInstance& f = n.f;
    switch (type) {
    case 10: {
        const u32 count = n.w(8), table = n.w(12);
        u32 found = no_var;
        for (u32 i = 0; i < count && f.running(); ++i) {
            u32 entry;
            if (!f.word(table + 4 * i, entry))
                return;
            if ((entry & 0xffffu) == port)
                found = i;
        }
        if (found != no_var)
            f.fire_nth_list(n.p + 28, found);
        break;
    }
    case 21:
        if (Unit* unit = n.unit(0))
            f.world()->destroy_unit(unit);
        break;
    case 30:
        f.fire_nth_list(n.p + 28, port);
        break;
    default:
        break;
    }
}

}  // namespace

// The small types run here; the others in run_world_node.
void run_flow_node(FlowGraphInstance& f, u32 at, u32 input) {
    u32 head[2];  // type, pre-trigger list
    if (!f.words(at, 2, head))
        return;
    if (head[1] != 0)
        f.fire_list(head[1]);
    if (!f.running())
        return;
    const Node n{f, input & 0xffffu, at + 8};
    const u32 port = input >> 16;
    switch (head[0]) {
    case 0:
        n.set_u32(0, port == 0 ? 0 : 1);
        break;
    case 6:
        n.delay(n.f32_var(0, 1.0f));
        break;
    case 19:
        if (n.u32_var(0, 0) == 0) {
            f.fire_list(n.p + 4);
            n.set_u32(0, 1);
        }
        break;
    case 20:
        if (port == 0 && n.u32_var(0, 0) != 0)
            f.fire_list(n.p + 4);
        else if (port == 1 || port == 2)
            n.set_u32(0, port == 1 ? 1 : 0);
        break;
    case 25: {
        const u32 state = n.u32_var(0, 0) != 0 ? 1 : 0;
        f.fire_nth_list(n.p + 4, state);
        n.set_u32(0, 1 - state);
        break;
    }
    case 31:
        arithmetic(f, n.p, port);
        break;
    case 32:
        compare(n);
        break;
    default:
        run_world_node(n, head[0], port);
        break;
    }
}

void trigger_flow_node(FlowGraphInstance& f, u32 at, u32 input) {
    u32 type;
    if (!f.word(at, type))
        return;
    const Node n{f, input & 0xffffu, at + 8};
    const u32 port = input >> 16;
    switch (type) {
    case 0:
        if (n.u32_var(0, 0) == 0)
            f.fire_nth_list(n.p + 4, port);
        break;
    case 6:
    case 7:
    case 14:
    case 15:
        f.fire_list(n.p + 4);
        break;
    case 12:
    case 13:
        f.fire_nth_list(n.p + 4, port);
        break;
    case 10:
    case 21:
    case 30:
        trigger_world_node(n, type, port);
        break;
    default:
        break;
    }
}

void set_flow_event_data(FlowGraphInstance& f, u32 at, u32 /*argument*/, const void* data) {
    u32 type;
    if (!f.word(at, type) || !data)
        return;
    const Node n{f, 0, at + 8};
    PhysicsWorld* physics = f.world()->physics_world();
    // Physics records: {u32 payload size, u32 kind, payload}.
    const auto payload_word = [data](u32 i) {
        u32 size, v = 0;
        std::memcpy(&size, data, 4);
        if (size >= 4 * (i + 1))
            std::memcpy(&v, static_cast<const u8*>(data) + 8 + 4 * i, 4);
        return v;
    };
    switch (type) {
    case 7:
    case 10:
        n.set_u32(type == 7 ? 0 : 16, static_cast<const Unit*>(data)->handle());
        break;
    case 12:
        if (u8* v = f.var(n.w(0), 8)) {
            // Trigger: {trigger actor, other actor} as 8-byte handles, then the phase.
            const u32 other = payload_word(2);
            Actor* actor = physics->resolve_actor(other);
            const u32 stored[2] = {actor ? physics->actor_unit(actor) : 0, actor ? other : 0};
            std::memcpy(v, stored, 8);
        }
        break;
    case 13:
        if (u8* v = f.var(n.w(0), 36)) {
            // Contact: two 8-byte actor handles, the contact point, the
            // normal force (the six words kept), the friction force, the phase.
            const u32 a = payload_word(0), b = payload_word(2);
            Actor* actor_b = physics->resolve_actor(b);
            u32 stored[9] = {a, b, actor_b ? physics->actor_unit(actor_b) : 0};
            for (u32 i = 0; i < 6; ++i)
                stored[3 + i] = payload_word(4 + i);
            std::memcpy(v, stored, 36);
        }
        break;
    case 14:
        if (u8* v = f.var(n.w(0), 48)) {
            // Mover hit: the mover's key, the actor's 8-byte handle at word
            // 1, then position, normal, direction and length.
            const u32 hit = payload_word(1);
            if (Actor* actor = physics->resolve_actor(hit)) {
                u32 stored[12] = {physics->actor_unit(actor), hit};
                for (u32 i = 0; i < 10; ++i)
                    stored[2 + i] = payload_word(3 + i);
                std::memcpy(v, stored, 48);
            }
        }
        break;
    case 15:
        if (u8* v = f.var(n.w(0), 8)) {
            // Mover hit mover: {mover key, other mover key}; the mover of
            // the first word is stored by its key, with its unit's handle.
            const u32 key = payload_word(0);
            const u32 stored[2] = {physics->mover_unit(physics->resolve_mover(key)), key};
            std::memcpy(v, stored, 8);
        }
        break;
    default:
        break;
    }
}

}  // namespace torven
