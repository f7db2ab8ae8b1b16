#pragma once
// Running compiled flow graphs: read-only node networks inside unit and level
// resources, with a mutable variable block owned by each unit or level.
//
// Every entry into a graph builds a FlowGraphInstance on the stack, runs it
// and hands the delayed outputs it collected to its owner. A graph is content,
// so every read of the graph and of the variable block is checked: a node,
// list, string or variable outside its block ends the run with one logged
// error, as do a chain nested deeper than flow_max_depth and an entry that
// runs more than flow_max_node_runs nodes (a loop without a delay; the
// entries nested inside it, such as delays of 0 run at once, count against
// the same budget, so lists that run a node twice cannot multiply runs
// without bound). Main thread only.
//
//   Array<FlowOutput> delayed(scratch);
//   FlowGraphInstance flow(graph, size, &world, unit, vars, vars_size, &delayed);
//   flow.fire_event(unit_spawn_event);
//   world.schedule_flow_outputs(unit->handle(), delayed.data(), delayed.size());

#include <cstring>

#include "foundation/core/array.h"
#include "foundation/core/types.h"
#include "world/unit_handle_table.h"
#include "world/world.h"

namespace torven {

class FlowGraphInstance;
class LuaEnvironment;
class Unit;

// The node interpreter's run and event paths (below).
void run_flow_node(FlowGraphInstance& instance, u32 node_offset, u32 input);
void trigger_flow_node(FlowGraphInstance& instance, u32 node_offset, u32 input);

// Nested node runs admitted in one entry (a chain of a thousand nodes runs).
constexpr u32 flow_max_depth = 1536;
// Node runs admitted in one entry, the entries nested inside it included.
constexpr u32 flow_max_node_runs = 1u << 20;
// Entries nested inside one another (a unit's flow raising another unit's,
// a delay of 0 running at once, a spawn event): past this the inner entry
// runs nothing, so graphs that keep triggering each other cannot exhaust
// the stack.
constexpr u32 flow_max_nested_entries = 64;

// Timed flow events a world keeps pending at most; delays scheduled past
// this are dropped (logged), so graphs whose delays schedule more of
// themselves cannot grow the queue without bound.
constexpr u32 flow_max_timed_events = 1u << 16;

// Node runs of every flow entry on this thread so far.
u64 flow_node_runs();

// The extra argument of the spawn event's event data.
constexpr u32 unit_spawn_event_argument = 0xe0a48d0bu;

class FlowGraphInstance {
public:
    FlowGraphInstance(const u8* graph, u32 graph_size, World* world, Unit* unit, u8* variables, u32 variables_size,
                      Array<FlowOutput>* delayed);
    ~FlowGraphInstance();
    FlowGraphInstance(const FlowGraphInstance&) = delete;
    FlowGraphInstance& operator=(const FlowGraphInstance&) = delete;

    // Runs node input & 0xffff with port input >> 16: its pre-trigger list,
    // then its action.
    void run_node(u32 input) { enter_node<&run_flow_node>(input); }
    // The event path of an input coming from outside the graph.
    void trigger_input(u32 input) { enter_node<&trigger_flow_node>(input); }
    void set_event_data(u32 node_index, u32 argument, const void* data);
    // Every node listening for event_id, in event-table order.
    void fire_event(u32 event_id);
    void set_event_data_for_event(u32 event_id, u32 argument, const void* data);
    // The variable of that name id in the block, or null.
    u8* variable(u32 name_id) const;

    // True once a malformed graph or a runaway run stopped this instance.
    bool failed() const { return (halt_ & halt_failed) != 0; }

    // The pieces the node interpreter works with.
    World* world() const { return world_; }
    Unit* unit() const { return unit_; }
    LuaEnvironment* script_environment() const { return script_environment_; }
    i32 script_reference() const { return script_reference_; }
    Array<FlowOutput>* delayed() const { return delayed_; }
    void set_script(LuaEnvironment* environment, i32 reference) {
        script_environment_ = environment;
        script_reference_ = reference;
    }

    // Checked reads of the graph: false (and the run stops) past its end.
    bool word(u32 offset, u32& out) {
        if (offset > graph_size_ || graph_size_ - offset < 4) [[unlikely]] {
            fail("read past the end of the graph");
            return false;
        }
        std::memcpy(&out, graph_ + offset, 4);
        return true;
    }
    // count words from offset into out, with one check.
    bool words(u32 offset, u32 count, u32* out) {
        if (offset > graph_size_ || (graph_size_ - offset) / 4 < count) [[unlikely]] {
            fail("read past the end of the graph");
            return false;
        }
        std::memcpy(out, graph_ + offset, 4 * count);
        return true;
    }
    bool bytes(u32 offset, u32 size, const u8*& out);
    // The zero-terminated string at offset; null (and the run stops) when it
    // does not end inside the graph.
    const char* string(u32 offset);
    // The offset of node index's record; false (and the run stops) past the
    // node table.
    bool node_offset(u32 node_index, u32& out) {
        if (node_index < node_count_) [[likely]] {
            std::memcpy(&out, graph_ + node_table_ + 4 * node_index, 4);
            return true;
        }
        fail("read past the end of the graph");
        return false;
    }
    // size bytes of the variable block at var; null for -1 and for a var
    // that does not fit (which also stops the run).
    u8* var(u32 offset, u32 size) {
        if (offset == 0xffffffffu || !running())
            return nullptr;
        if (offset > variables_size_ || variables_size_ - offset < size) [[unlikely]] {
            fail("a variable lies outside the variable block");
            return nullptr;
        }
        return variables_ + offset;
    }
    const u8* variables_end() const { return variables_ + variables_size_; }
    // Runs every input of the output list at offset.
    void fire_list(u32 offset) {
        u32 count;
        if (!word(offset, count))
            return;
        if (count > (graph_size_ - offset) / 4 - 1) [[unlikely]] {
            fail("an output list runs past the end of the graph");
            return;
        }
        const u8* inputs = graph_ + offset + 4;
        for (u32 i = 0; i < count && running(); ++i) {
            u32 input;
            std::memcpy(&input, inputs + 4 * i, 4);
            run_node(input);
        }
    }
    // The offset of the k-th of the lists stored back to back from offset.
    bool nth_list(u32 offset, u32 k, u32& out);
    void fire_nth_list(u32 offset, u32 k) {
        u32 at;
        if (nth_list(offset, k, at))
            fire_list(at);
    }
    // Logs what stopped the run and stops it.
    void fail(const char* what);
    // Stops the run without an error (its unit was destroyed under it).
    void stop() { halt_ |= halt_stopped; }
    bool running() const { return (halt_ & (halt_failed | halt_stopped)) == 0; }
    // True when the graph's unit was destroyed during the run.
    bool unit_gone() const { return unit_ && !unit_handles_->resolve(unit_handle_); }
    // Called after every script call of a node: a script may have destroyed
    // the graph's unit, whose variables the rest of the node and its lists
    // would use, so the run stops then.
    void script_returned() {
        if (unit_gone())
            stop();
    }

private:
    enum : u8 {
        halt_failed = 1,
        halt_stopped = 2,
        halt_too_deep = 4,  // nested inside too many entries: runs nothing
    };

    // Admits one more node run; false (and the run stops) when the
    // instance may not run it.
    bool enter() {
        if (halt_ == 0 && depth_ < flow_max_depth && *entry_node_runs_ < flow_max_node_runs) [[likely]] {
            ++*entry_node_runs_;
            return true;
        }
        return enter_refused();
    }
    bool enter_refused();
    // One node run on the given path, one level deeper.
    template <void (*path)(FlowGraphInstance&, u32, u32)>
    void enter_node(u32 input) {
        u32 at;
        if (!enter() || !node_offset(input & 0xffffu, at))
            return;
        ++depth_;
        path(*this, at, input);
        --depth_;
        if (unit_gone())
            stop();
    }
    bool first_listener(u32 event_id, u32& index, u32& count, u32& table);

    const u8* graph_;
    u32 graph_size_;
    World* world_;
    Unit* unit_;
    const UnitHandleTable* unit_handles_ = nullptr;  // set with unit_
    u32 unit_handle_ = 0;
    u8* variables_;
    u32 variables_size_;
    LuaEnvironment* script_environment_ = nullptr;
    i32 script_reference_ = -2;
    Array<FlowOutput>* delayed_;
    // The node table, read once: its node_count_ entries are all that lie
    // inside the graph.
    u32 node_table_ = 0;
    u32 node_count_ = 0;
    u32 depth_ = 0;
    // This thread's node runs of the outermost live entry, which the
    // entries nested in it share.
    u32* entry_node_runs_ = nullptr;
    u8 halt_ = 0;
};

// The pose of rotation q (x, y, z, w; identity when null) and position t
// (origin when null).
Matrix4x4 flow_pose(const f32* q, const f32* t);

// The node interpreter: the run, event and event-data paths of one node
// (record at node_offset in the instance's graph).
void run_flow_node(FlowGraphInstance& instance, u32 node_offset, u32 input);
void trigger_flow_node(FlowGraphInstance& instance, u32 node_offset, u32 input);
void set_flow_event_data(FlowGraphInstance& instance, u32 node_offset, u32 argument, const void* data);

}  // namespace torven
