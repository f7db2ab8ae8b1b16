// The flow interpreter against the same logic written as Lua in the engine's
// Lua state: a chain of 1,000 arithmetic nodes, and one event with 100
// listeners. Nodes per second are the runs' items per second.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../goal_report.h"
#include "content/flow_graph_writer.h"
#include "foundation/memory/memory.h"
#include "script/lua_environment.h"
#include "world/flow_graph.h"

namespace torven {
namespace {

using content::flow_input;
using content::FlowGraphWriter;
using content::FlowPayload;

// The Lua sources spell out the same 1000 and 100 as literals, so changing either constant means
// editing those strings too.
constexpr u32 chain_length = 1000;
constexpr u32 listeners = 100;
constexpr u32 event_id = 0x5151u;

// A serialised graph and the block of variables its nodes refer to, both handed to
// FlowGraphInstance by pointer.
struct Graph {
    std::vector<u8> bytes;
    std::vector<u8> variables;
};

// Node i adds the source to the total (type 31) and runs node i + 1.
Graph chain_graph() {
    FlowGraphWriter w;
    // The variables match the Lua versions' one = 1 and total = 0; the returned values are what
    // the node payloads use to refer to them.
    const u32 one = w.float_variable(0, 1), total = w.float_variable(0, 0);
    for (u32 i = 0; i < chain_length; ++i) {
        FlowPayload p;
        p.f32(0).u32(one).u32(total);
        // Names a node that has not been added yet, which works because nodes are numbered from 0
        // in the order they are added. Node 0 runs node 1, and node 999 gets an empty list that
        // ends the chain.
        if (i + 1 < chain_length)
            p.list({flow_input(i + 1)});
        else
            p.list({});
        w.node(31, p);
    }
    return {w.graph(), w.variables()};
}

// Pairs of an adding node (type 31) and a compare (type 32) whose "less"
// list runs the next pair: 1,000 nodes in all.
Graph compare_chain_graph() {
    FlowGraphWriter w;
    // The total grows in steps of 1, and a 32-bit float stops growing that way at 16777216, well
    // below 1e9, so the "less" list is taken however many iterations run.
    const u32 one = w.float_variable(0, 1), total = w.float_variable(0, 0), limit = w.float_variable(0, 1e9f);
    // Adding nodes get even numbers and compares odd ones: node 0 runs node 1, whose first list
    // runs node 2. For the last pair i is 998, and i + 2 reaches 1000, so its list stays empty.
    for (u32 i = 0; i < chain_length; i += 2) {
        w.node(31, FlowPayload().f32(0).u32(one).u32(total).list({flow_input(i + 1)}));
        FlowPayload compare;
        compare.u32(total).u32(limit);
        compare.list(i + 2 < chain_length ? std::vector<u32>{flow_input(i + 2)} : std::vector<u32>{});
        // Five lists follow the two variables in a compare's payload; the four that do not
        // continue the chain are written empty.
        for (u32 k = 1; k < 5; ++k)
            compare.list({});
        w.node(32, compare);
    }
    return {w.graph(), w.variables()};
}

// 100 delay nodes listen for one event; each runs one adding node.
Graph listener_graph() {
    FlowGraphWriter w;
    const u32 one = w.float_variable(0, 1), total = w.float_variable(0, 0);
    // Added first because every listener's list needs its number. All 100 listeners share this one
    // node.
    const u32 add = w.node(31, FlowPayload().f32(0).u32(one).u32(total).list({}));
    for (u32 i = 0; i < listeners; ++i)
        w.event(event_id, w.node(6, FlowPayload().u32(0xffffffffu).list({flow_input(add)})));
    return {w.graph(), w.variables()};
}

// Takes the graph by value, so the buffers behind the instance's pointers last for the whole run.
// The nodes argument is the number of node executions in one iteration, not the number of nodes
// stored.
void run_graph(benchmark::State& state, Graph graph, bool event, u32 nodes) {
    for (auto _ : state) {
        // A new instance per iteration, so its construction and destruction are part of the
        // measured time. run_lua, by contrast, sets up its state once, before the loop.
        FlowGraphInstance flow(graph.bytes.data(), static_cast<u32>(graph.bytes.size()), nullptr, nullptr,
                               graph.variables.data(), static_cast<u32>(graph.variables.size()), nullptr);
        if (event)
            flow.fire_event(event_id);
        else
            flow.run_node(0);
        benchmark::DoNotOptimize(graph.variables.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * nodes);
}

// The environment needs a script source; this one finds nothing, as all the Lua code comes from
// the strings below.
const void* no_script(void*, Id64, u32&) { return nullptr; }

void run_lua(benchmark::State& state, const char* code, u32 nodes) {
    LuaEnvironment environment(ScriptSource{&no_script, nullptr});
    lua_State* L = environment.state();
    // Running the chunk builds the closures and defines the global run. On failure the message is
    // on top of the stack, and the benchmark is reported as skipped with it.
    if (luaL_dostring(L, code) != 0) {
        state.SkipWithError(lua_tostring(L, -1));
        return;
    }
    for (auto _ : state) {
        // lua_call pops the function and asks for no results, so the stack is back at the same
        // height after every iteration.
        lua_getglobal(L, "run");
        lua_call(L, 0, 0);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * nodes);
}

void BM_FlowChain(benchmark::State& state) { run_graph(state, chain_graph(), false, chain_length); }
void BM_FlowCompareChain(benchmark::State& state) { run_graph(state, compare_chain_graph(), false, chain_length); }
// One event runs 100 delay nodes and the shared adding node 100 times, 200 executions in all.
void BM_FlowEvent(benchmark::State& state) { run_graph(state, listener_graph(), true, 2 * listeners); }

// The same work as plain Lua: a chain of calls passing control on, and a list
// of listener functions each calling the adding function.
void BM_LuaChain(benchmark::State& state) {
    // The calls are not tail calls, so the chain nests 1000 deep before it unwinds. It ends where
    // nodes[1001] is nil.
    run_lua(state,
            "local vars = {one = 1, total = 0}\n"
            "local nodes = {}\n"
            "for i = 1, 1000 do\n"
            "  nodes[i] = function() vars.total = vars.total + vars.one; local n = nodes[i + 1]; if n then n() end end\n"
            "end\n"
            "function run() nodes[1]() end",
            chain_length);
}
// Odd entries add and even ones compare, the graph's pairs shifted by one because Lua tables start
// at 1.
void BM_LuaCompareChain(benchmark::State& state) {
    run_lua(state,
            "local vars = {one = 1, total = 0, limit = 1e9}\n"
            "local nodes = {}\n"
            "for i = 1, 1000, 2 do\n"
            "  nodes[i] = function() vars.total = vars.total + vars.one; nodes[i + 1]() end\n"
            "  nodes[i + 1] = function() if vars.total < vars.limit then local n = nodes[i + 2]; if n then n() end end end\n"
            "end\n"
            "function run() nodes[1]() end",
            chain_length);
}
void BM_LuaEvent(benchmark::State& state) {
    run_lua(state,
            "local vars = {one = 1, total = 0}\n"
            "local function add() vars.total = vars.total + vars.one end\n"
            "local listeners = {}\n"
            "for i = 1, 100 do listeners[i] = function() add() end end\n"
            "function run() for i = 1, #listeners do listeners[i]() end end",
            2 * listeners);
}

BENCHMARK(BM_FlowChain);
BENCHMARK(BM_LuaChain);
BENCHMARK(BM_FlowCompareChain);
BENCHMARK(BM_LuaCompareChain);
BENCHMARK(BM_FlowEvent);
BENCHMARK(BM_LuaEvent);

}  // namespace
}  // namespace torven

int main(int argc, char** argv) {
    torven::memory_init();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    bench::GoalReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_goal("flow chain of 1000 type-31 nodes vs the same chain as Lua functions", "BM_FlowChain",
                        "BM_LuaChain", 2.0);
    reporter.print_goal("flow chain of 1000 alternating type-31/32 nodes vs the same chain as Lua functions",
                        "BM_FlowCompareChain", "BM_LuaCompareChain", 2.0);
    reporter.print_goal("flow event with 100 listeners vs a Lua listener list", "BM_FlowEvent", "BM_LuaEvent", 2.0);
    std::fflush(stdout);
    benchmark::Shutdown();
    torven::memory_shutdown();
    return 0;
}
