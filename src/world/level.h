#pragma once
// The "level" resource and the Level a world loads from it: placed units with
// their data and light overrides, level data, an embedded prototype unit, the
// level flow graph with its unit links, timers and sender map, and splines.
//
// The resource is checked at load (level_resource.h), so spawning never reads
// outside it. Main thread.
//
//   LevelResource* resource = load_level_resource(bytes, size, allocator, context);
//   world.load_level(resource, script_reference);
//   world.level()->trigger_level_loaded();

#include "foundation/core/array.h"
#include "foundation/math/math_types.h"
#include "world/level_resource.h"
#include "world/script_data_store.h"
#include "world/world.h"

namespace torven {

class RenderResourceContext;
class Unit;
struct UnitResource;

struct LevelTimer {
    f32 fire_time;
    u32 flow_input;
};

class Level {
public:
    Level(World* world, const LevelResource* resource, LuaEnvironment* script_environment, i32 script_reference);
    ~Level();
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;

    void spawn();
    void update(f32 dt);
    void trigger_flow_input(u32 input);
    void trigger_event(u32 event_id, Unit* sender);
    void trigger_level_loaded();
    // A trigger event (status 0 enter, 1 leave, 2 stay) of actor: true when
    // it is one of this level's trigger actors (stay runs nothing).
    bool trigger_actor_event(const Actor* actor, u32 status);
    u32 trigger_actor_count() const { return triggers_.size(); }
    // The points of the first spline named name_id; count 0 when none.
    void spline(u32 name_id, const Vector3** points, int* count) const;

    ScriptDataStore& data() { return data_; }
    const LevelResource* resource() const { return resource_; }
    const LevelNavigationMesh& navigation_mesh() const { return resource_->navigation_mesh; }
    f32 time() const { return time_; }
    const Array<LevelTimer>& timers() const { return timers_; }
    // The handles of the units spawned by record index (0: none).
    const Array<u32>& spawned_units() const { return spawned_; }
    Array<u8>& flow_variables() { return variables_; }
    // The script state is closed: its reference is dropped, not released.
    void detach_script_environment() {
        script_environment_ = nullptr;
        script_reference_ = -2;
    }

private:
    u32 word(u32 index) const;
    template <class Run>
    void run_flow(Run run);
    void push_timer(const LevelTimer& timer);
    void pop_timer();

    const LevelResource* resource_;
    World* world_;
    const u8* flow_graph_ = nullptr;
    u32 flow_graph_size_ = 0;
    ScriptDataStore data_;
    Array<u8> variables_;
    LuaEnvironment* script_environment_;
    i32 script_reference_;
    f32 time_ = 0;
    Array<LevelTimer> timers_;
    Array<FlowOutput> pending_;
    struct Sender {
        u32 unit_handle;
        u32 node;
    };
    Array<Sender> senders_;
    struct Trigger {
        Actor* actor;
        u32 node;
    };
    Array<Trigger> triggers_;
    Array<u32> spawned_;
    Unit* spawned(u32 index) const;
};

}  // namespace torven
