/*
 * Builds small flow graphs in memory, runs them and judges them by the variables or Lua tables
 * they leave changed. ProbeGraph supplies five counting nodes that record how often a list fired,
 * and GraphRun holds the bytes that successive instances run on, so state passes between steps
 * through the variables alone. Later cases put such graphs into unit resources and drive them by
 * spawning, world updates, and animation and physics events, or connect them to a real Lua state.
 * A graph has to be finished before a GraphRun or a resource is made from it, since the writer's
 * bytes are taken at that moment.
 */
#include "world/flow_graph.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "../script/script_test_support.h"
#include "animation/animation_state_machine.h"
#include "content/animation_writer.h"
#include "content/content_ids.h"
#include "content/flow_graph_writer.h"
#include "content/scene_source.h"
#include "foundation/containers/random.h"
#include "foundation/memory/temp_allocator.h"
#include "script/lua_environment.h"
#include "script/script_call.h"
#include "script/unit_reference.h"
#include "world/unit_handle_table.h"
#include "world_fixture.h"

namespace torven {
namespace {

using content::flow_input;
using content::FlowGraphWriter;
using content::FlowPayload;

// Serves two purposes. As a variable offset it says that the node has no such variable, so
// arithmetic falls back to its constant. As the stored choice of a random node it matches no list,
// so the first draw excludes nothing.
constexpr u32 none = 0xffffffffu;
constexpr f32 nan_value = std::numeric_limits<f32>::quiet_NaN();

// A graph with five counting probes: probe k adds 1 to count k.
struct ProbeGraph {
    // The probes are the first nodes written, so they take indices 0 to 4 and the next node a test
    // adds is 5; some tests rely on that number. The counters are named 0x100 to 0x104 so that
    // unit tests can look them up by name.
    ProbeGraph() {
        one = w.float_variable(0, 1.0f);
        for (u32 k = 0; k < 5; ++k) {
            count[k] = w.float_variable(0x100 + k, 0.0f);
            // Port 0 of a type 31 node adds its source variable to its target, so one run of a
            // probe raises its counter by exactly 1. The empty list ends the run there.
            probe[k] = w.node(31, FlowPayload().f32(0).u32(one).u32(count[k]).list({}));
        }
    }
    // Turns probe numbers into inputs on port 0, the adding port, in the order given. A number
    // listed twice would count twice.
    std::vector<u32> in(std::initializer_list<u32> probes) const {
        std::vector<u32> inputs;
        for (u32 k : probes)
            inputs.push_back(flow_input(probe[k]));
        return inputs;
    }

    FlowGraphWriter w;
    u32 one;
    u32 count[5];
    u32 probe[5];
};

// Runs steps on a level-like instance (no unit) and reads the probes back.
struct GraphRun {
    // Takes the graph and the variables' initial values as they stand now. Nodes or variables
    // added to the writer afterwards do not reach this run.
    GraphRun(World* world, const FlowGraphWriter& w) : graph(w.graph()), vars(w.variables()) {
        this->world = world;
    }
    // Each call makes a new instance over the same variable bytes, so what a node must remember
    // between runs has to live in its variable. The instance points into this object's vectors:
    // keep the GraphRun alive and do not resize them while it is in use.
    FlowGraphInstance instance() {
        return FlowGraphInstance(graph.data(), static_cast<u32>(graph.size()), world, nullptr, vars.data(),
                                 static_cast<u32>(vars.size()), &delayed_storage);
    }
    // Reads by byte offset, as the writer returned it, not by name. The copy avoids treating the
    // byte buffer as a float object.
    f32 f(u32 offset) const {
        f32 v;
        std::memcpy(&v, vars.data() + offset, 4);
        return v;
    }

    World* world;
    std::vector<u8> graph;
    std::vector<u8> vars;
    // Must stay declared before delayed_storage: the array is constructed on this allocator, and
    // reverse destruction order releases the array first.
    TempAllocator scratch;
    Array<FlowOutput> delayed_storage{scratch};
};

// One entry into the graph. The two paths can act differently on the same node and port: on gate 0
// the run path opens or closes it, while the event path fires a list.
struct Step {
    bool event;  // the event path, else the run path
    u32 node;    // index among the case's nodes
    u32 port;
};

struct NodeCase {
    const char* name;
    // Adds the node(s) under test; returns their indices.
    std::function<std::vector<u32>(ProbeGraph&)> build;
    // Run in order, each on a new instance over the same variables.
    std::vector<Step> steps;
    // Expected counter values, one per probe. The check reads five entries, so each case must give
    // all five, zeros included.
    std::vector<f32> counts;
};

class FlowGraphTest : public test::WorldFixture {};

TEST_F(FlowGraphTest, NodeTypesTable) {
    // Builds a type 32 node whose list k runs probe k. The three results below show what the lists
    // stand for: 0 is less, 1 less or equal, 2 equal, 3 greater or equal, 4 greater. So 1 against
    // 2 fires lists 0 and 1, and 2 against 2 fires 1, 2 and 3.
    const auto compare = [](f32 a, f32 b) {
        return [a, b](ProbeGraph& g) {
            const u32 va = g.w.float_variable(0, a), vb = g.w.float_variable(0, b);
            FlowPayload p;
            p.u32(va).u32(vb);
            for (u32 k = 0; k < 5; ++k)
                p.list(g.in({k}));
            return std::vector<u32>{g.w.node(32, p)};
        };
    };
    const std::vector<NodeCase> cases = {
        {"gate 0 open fires the port's list",
         [](ProbeGraph& g) {
             // The variable holds the gate's state and 0 means open, so a new gate lets events
             // through without being opened. On the event path the port picks the list.
             const u32 v = g.w.u32_variable(0, 0);
             return std::vector<u32>{g.w.node(0, FlowPayload().u32(v).list(g.in({0})).list(g.in({1})))};
         },
         {{true, 0, 1}, {true, 0, 0}},
         {1, 1, 0, 0, 0}},
        {"gate 0 closed by port 1 fires nothing, reopened by port 0",
         [](ProbeGraph& g) {
             // Run on port 1 closes, so the event on port 0 is lost; run on port 0 opens again and
             // the event on port 1 reaches list 1. That leaves 0 and 1 in the first two counters.
             const u32 v = g.w.u32_variable(0, 0);
             return std::vector<u32>{g.w.node(0, FlowPayload().u32(v).list(g.in({0})).list(g.in({1})))};
         },
         {{false, 0, 1}, {true, 0, 0}, {false, 0, 0}, {true, 0, 1}},
         {0, 1, 0, 0, 0}},
        {"once (19) fires once",
         [](ProbeGraph& g) {
             // The mark that the node has fired is kept in this variable, so it holds although
             // each of the three steps uses a new instance.
             const u32 v = g.w.u32_variable(0, 0);
             return std::vector<u32>{g.w.node(19, FlowPayload().u32(v).list(g.in({0})))};
         },
         {{false, 0, 0}, {false, 0, 0}, {false, 0, 0}},
         {1, 0, 0, 0, 0}},
        {"gate 20 opens on 1, closes on 2",
         [](ProbeGraph& g) {
             // Unlike gate 0, a zero here means closed. The first run fires nothing, port 1 opens,
             // two runs count 2, port 2 closes, and the last run on port 0 is blocked. The unknown
             // port 9 fires nothing either.
             const u32 v = g.w.u32_variable(0, 0);
             return std::vector<u32>{g.w.node(20, FlowPayload().u32(v).list(g.in({0})))};
         },
         {{false, 0, 0}, {false, 0, 1}, {false, 0, 0}, {false, 0, 0}, {false, 0, 2}, {false, 0, 0}, {false, 0, 9}},
         {2, 0, 0, 0, 0}},
        {"flip-flop (25) alternates from list 0",
         [](ProbeGraph& g) {
             // The three runs take lists 0, 1 and 0, which gives counts of 2 and 1.
             const u32 v = g.w.u32_variable(0, 0);
             return std::vector<u32>{g.w.node(25, FlowPayload().u32(v).list(g.in({0})).list(g.in({1})))};
         },
         {{false, 0, 0}, {false, 0, 0}, {false, 0, 0}},
         {2, 1, 0, 0, 0}},
        {"compare less", compare(1, 2), {{false, 0, 0}}, {1, 1, 0, 0, 0}},
        {"compare equal", compare(2, 2), {{false, 0, 0}}, {0, 1, 1, 1, 0}},
        {"compare greater", compare(3, 2), {{false, 0, 0}}, {0, 0, 0, 1, 1}},
        {"compare NaN fires nothing", compare(nan_value, 2), {{false, 0, 0}}, {0, 0, 0, 0, 0}},
        {"compare with NaN on the right fires nothing", compare(1, nan_value), {{false, 0, 0}}, {0, 0, 0, 0, 0}},
        {"arithmetic (31): +=, -=, = constant, unknown port still fires",
         [](ProbeGraph& g) {
             // With a source variable the constant 10 plays no part. The target goes 0, 2.5, 5,
             // then back to 2.5 on the subtracting port 1. Port 7 leaves it alone but still runs
             // the list, so the list fires four times.
             const u32 src = g.w.float_variable(0, 2.5f);
             const u32 target = g.count[4];
             return std::vector<u32>{g.w.node(31, FlowPayload().f32(10).u32(src).u32(target).list(g.in({0})))};
         },
         {{false, 0, 0}, {false, 0, 0}, {false, 0, 1}, {false, 0, 7}},
         {4, 0, 0, 0, 2.5f}},
        {"arithmetic constant",
         [](ProbeGraph& g) {
             // Without a source the constant is the operand: port 0 adds 10 to 0, then port 2
             // assigns 10. A second addition would leave 20.
             const u32 target = g.count[4];
             return std::vector<u32>{g.w.node(31, FlowPayload().f32(10).u32(none).u32(target).list({}))};
         },
         {{false, 0, 0}, {false, 0, 2}},
         {0, 0, 0, 0, 10}},
        {"random (26) never repeats its previous choice among two",
         [](ProbeGraph& g) {
             // Lists 1 and 3 of the eight are the ones with entries, and empty lists are not
             // candidates. Since the previous choice is barred, two candidates must alternate, so
             // four runs give 2 and 2 whatever the random numbers are.
             const u32 v = g.w.u32_variable(0, none);
             FlowPayload p;
             p.u32(v).list({}).list(g.in({0})).list({}).list(g.in({1}));
             for (int i = 0; i < 4; ++i)
                 p.list({});
             return std::vector<u32>{g.w.node(26, p)};
         },
         {{false, 0, 0}, {false, 0, 0}, {false, 0, 0}, {false, 0, 0}},
         {2, 2, 0, 0, 0}},
        {"random with one candidate fires it",
         [](ProbeGraph& g) {
             // Barring the previous choice would leave no candidate here, so a lone candidate is
             // allowed to repeat.
             const u32 v = g.w.u32_variable(0, none);
             FlowPayload p;
             p.u32(v).list({}).list({}).list(g.in({2}));
             for (int i = 0; i < 5; ++i)
                 p.list({});
             return std::vector<u32>{g.w.node(26, p)};
         },
         {{false, 0, 0}, {false, 0, 0}},
         {0, 0, 2, 0, 0}},
        {"pre-trigger list runs before a node that does nothing",
         [](ProbeGraph& g) { return std::vector<u32>{g.w.node(1, FlowPayload(), g.in({3}))}; },
         {{false, 0, 0}},
         {0, 0, 0, 1, 0}},
        {"delay (6) fires its list on the event path",
         [](ProbeGraph& g) { return std::vector<u32>{g.w.node(6, FlowPayload().u32(none).list(g.in({0, 1})))}; },
         {{true, 0, 0}},
         {1, 1, 0, 0, 0}},
        {"graph events (10) fire the list of the last matching port entry",
         [](ProbeGraph& g) {
             // The entries are the words 5, 7 and 5 in little-endian bytes. The explicit length of
             // 12 is needed because the text contains zeros, where a plain literal would be cut.
             // Port 5 matches entries 0 and 2 and takes list 2, port 7 takes list 1, and port 6
             // matches nothing.
             const u32 ports = g.w.string(std::string("\x05\0\0\0\x07\0\0\0\x05\0\0\0", 12));
             return std::vector<u32>{g.w.node(
                 10, FlowPayload().u32(0).u32(0).u32(3).u32(ports).u32(none).u32(0).u32(0).list(g.in({0})).list(
                         g.in({1})).list(g.in({2})))};
         },
         {{true, 0, 5}, {true, 0, 7}, {true, 0, 6}},
         {0, 1, 1, 0, 0}},
    };
    for (const NodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Random nodes draw from process-wide state, so it is reset for each case; otherwise a
        // result could depend on which cases ran before.
        set_random_state(12345);
        ProbeGraph g;
        const std::vector<u32> nodes = c.build(g);
        GraphRun run(world.get(), g.w);
        for (const Step& s : c.steps) {
            // A new instance for each step proves that gates, counters and choices persist in the
            // variables and not in the instance.
            FlowGraphInstance flow = run.instance();
            if (s.event)
                flow.trigger_input(flow_input(nodes[s.node], s.port));
            else
                flow.run_node(flow_input(nodes[s.node], s.port));
            EXPECT_FALSE(flow.failed());
        }
        for (u32 k = 0; k < 5; ++k)
            EXPECT_EQ(run.f(g.count[k]), c.counts[k]) << "probe " << k;
    }
}

// Pins the exact draw, so a change to the generator, to the number of steps taken per draw or to
// the scaling to a list index shows up here.
TEST_F(FlowGraphTest, RandomDrawFollowsTheProcessState) {
    ProbeGraph g;
    const u32 choice = g.w.u32_variable(0, none);
    FlowPayload p;
    p.u32(choice);
    for (u32 k = 0; k < 5; ++k)
        p.list(g.in({k}));
    p.list({}).list({}).list({});
    const u32 node = g.w.node(26, p);
    GraphRun run(world.get(), g.w);
    set_random_state(7);
    // One generator step in 32-bit wrapping arithmetic: 7 * 1664525 + 1013904223 = 1025555898.
    const u32 state = 7u * 1664525u + 1013904223u;
    // Scales the state to the five candidates by taking the high word of the product: 1025555898 *
    // 5 = 5127779490, which is just over one times 2 to the 32nd, so list 1 is expected. The
    // product needs 64 bits.
    const u32 expected = static_cast<u32>((static_cast<u64>(state) * 5) >> 32);
    run.instance().run_node(node);
    EXPECT_EQ(run.f(g.count[expected]), 1.0f);
    u32 stored;
    // The node writes the chosen list's index to its variable, and the next draw reads it there to
    // avoid a repeat.
    std::memcpy(&stored, run.vars.data() + choice, 4);
    EXPECT_EQ(stored, expected);
    for (int i = 0; i < 20; ++i) {
        run.instance().run_node(node);
        u32 next;
        std::memcpy(&next, run.vars.data() + choice, 4);
        EXPECT_NE(next, stored);
        stored = next;
    }
}

TEST_F(FlowGraphTest, EventsFireListenersInTableOrderAndVariablesResolveByName) {
    ProbeGraph g;
    // Two listeners of one event: count 4 += 1, then count 4 = 7; the other
    // order would leave 8.
    const u32 add = g.w.node(31, FlowPayload().f32(0).u32(g.one).u32(g.count[4]).list({}));
    const u32 set = g.w.node(31, FlowPayload().f32(7).u32(none).u32(g.count[4]).list({}));
    // Events enter by the event path, on which a delay node runs its list, so each listener is a
    // delay node that passes control on to the arithmetic.
    const u32 first = g.w.node(6, FlowPayload().u32(none).list({flow_input(add)}));
    // Port 2 makes the arithmetic node assign its constant 7 instead of adding it.
    const u32 second = g.w.node(6, FlowPayload().u32(none).list({flow_input(set, 2)}));
    g.w.event(0x20, first);
    g.w.event(0x10, g.probe[0]);
    g.w.event(0x20, second);
    g.w.event(0x30, first);
    GraphRun run(world.get(), g.w);
    FlowGraphInstance flow = run.instance();
    // An event without listeners is normal: it runs nothing and is not an error.
    flow.fire_event(0x99);
    flow.fire_event(0x20);
    EXPECT_EQ(run.f(g.count[4]), 7.0f);
    EXPECT_EQ(run.f(g.count[0]), 0.0f) << "type 31 has no event action";
    // A lookup by name gives a pointer into the caller's variable block, not a copy; an unknown
    // name gives null.
    EXPECT_EQ(flow.variable(0x102), run.vars.data() + g.count[2]);
    EXPECT_EQ(flow.variable(0x999), nullptr);
    EXPECT_FALSE(flow.failed());
}

TEST_F(FlowGraphTest, MalformedGraphsStopWithAnError) {
    test::LogRecorder log;
    // A node whose list runs itself: a loop without a delay.
    {
        FlowGraphWriter w;
        // The first node written gets index 0, so its pre-trigger list can name the node itself
        // before it exists.
        const u32 self = w.node(1, FlowPayload(), {flow_input(0)});
        GraphRun run(world.get(), w);
        FlowGraphInstance flow = run.instance();
        flow.run_node(self);
        EXPECT_TRUE(flow.failed());
    }
    // Fan-out of two to itself through a counter: many runs, no depth.
    {
        ProbeGraph g;
        const u32 n = g.w.node(25, FlowPayload().u32(g.w.u32_variable(0, 0)).list({flow_input(20), flow_input(20)}).list({flow_input(20), flow_input(20)}));
        // The graph ends at node 5, so the lists' target, node 20, lies outside the node table.
        // Reaching it must end the run with an error.
        ASSERT_EQ(n, 5u);
        // node 20 does not exist
        GraphRun run(world.get(), g.w);
        FlowGraphInstance flow = run.instance();
        flow.run_node(n);
        EXPECT_TRUE(flow.failed());
    }
    // Garbage after a valid header, and out-of-range vars and lists.
    std::vector<std::vector<u8>> blobs;
    {
        FlowGraphWriter w;
        // The block given to these graphs is 8 bytes long, so both offsets lie past it. The next
        // node has a huge word where its first list belongs, and the last one a string offset far
        // outside the graph.
        w.node(31, FlowPayload().f32(0).u32(1000).u32(0x7ffffff0).list({}));
        w.node(0, FlowPayload().u32(0).u32(0xfffffff0));
        w.node(16, FlowPayload().u32(0xffff0000).u32(3));
        blobs.push_back(w.graph());
    }
    // Blobs from empty up to 28 bytes, filled with ones, so offsets read from them point far
    // beyond their end.
    for (u32 size : {0u, 3u, 12u, 27u, 28u})
        blobs.push_back(std::vector<u8>(size, 0xff));
    std::vector<u8> vars(8, 0);
    for (const std::vector<u8>& blob : blobs) {
        for (u32 node = 0; node < 4; ++node) {
            for (u32 port = 0; port < 3; ++port) {
                // Every blob is tried through each kind of entry: run, trigger, event and event
                // data. No delay storage is given. There is no check per call; the loop has to
                // finish without leaving the buffers, and the log is examined afterwards.
                FlowGraphInstance flow(blob.data(), static_cast<u32>(blob.size()), world.get(), nullptr, vars.data(),
                                       8, nullptr);
                flow.run_node(flow_input(node, port));
                flow.trigger_input(flow_input(node, port));
                flow.fire_event(0xffffffffu);
                flow.set_event_data(node, 0, nullptr);
            }
        }
    }
    // At least one line with the error text is enough, as some of the blobs may be refused without
    // one.
    bool logged = false;
    for (const std::string& line : test::LogRecorder::lines())
        logged |= line.find("Flow graph error") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST_F(FlowGraphTest, DepthLimitAdmitsAThousandNodeChain) {
    ProbeGraph g;
    u32 next = g.probe[0];
    // Arithmetic nodes and compares in turn; each compare's "less" list runs on.
    const u32 limit = g.w.float_variable(0, 1e9f);
    // The chain is built from its end: each new node runs the one made before it, and the last one
    // made is where the run starts. Half of the 1000 nodes add 1 to count 1, hence 500, and probe
    // 0 at the far end shows that the chain was walked to its end.
    for (u32 i = 0; i < 1000; ++i) {
        if (i % 2 == 0)
            next = g.w.node(31, FlowPayload().f32(0).u32(g.one).u32(g.count[1]).list({flow_input(next)}));
        else
            next = g.w.node(
                32, FlowPayload().u32(g.count[1]).u32(limit).list({flow_input(next)}).list({}).list({}).list({}).list({}));
    }
    GraphRun run(world.get(), g.w);
    FlowGraphInstance flow = run.instance();
    flow.run_node(next);
    EXPECT_FALSE(flow.failed());
    EXPECT_EQ(run.f(g.count[1]), 500.0f);
    EXPECT_EQ(run.f(g.count[0]), 1.0f);
}

// Unit graphs spawned through the world.
class UnitFlowTest : public test::WorldFixture {
protected:
    // Puts the graph and its variables into the three-node unit. Units spawned from one resource
    // share the graph, but each has variables of its own.
    const UnitResource* with_flow(const FlowGraphWriter& w) {
        content::UnitSource source = test::three_node_unit();
        source.flow_graph = w.graph();
        source.flow_variables = w.variables();
        return make_resource(source);
    }
    // Reads a variable by name from the unit's own block. The name must exist in the graph and the
    // unit must still be alive, as the result of the lookup is copied from without a check.
    static f32 flow_f32(Unit* unit, u32 name) {
        f32 v;
        std::memcpy(&v, unit->flow_variable(name), 4);
        return v;
    }
};

TEST_F(FlowGraphTest, ChainsAsDeepAsTheLimitRunThroughEveryKindOfNode) {
    // Each node passes control on through its list, one nesting per node:
    // the stack holds a chain as deep as the limit admits, whichever the
    // node types.
    struct Case {
        const char* name;
        u32 type;
        std::function<FlowPayload(u32 next)> payload;
    };
    const Case cases[] = {
        {"arithmetic", 31, [](u32 next) { return FlowPayload().f32(0).u32(none).u32(none).list({next}); }},
        {"alternate", 25, [](u32 next) { return FlowPayload().u32(none).list({next}).list({}); }},
        {"random with one list", 26,
         [](u32 next) {
             FlowPayload p;
             // Only list 0 has an entry, so each draw can go one way and the depth does not depend
             // on the random state.
             p.u32(none).list({next});
             for (u32 k = 1; k < 8; ++k)
                 p.list({});
             return p;
         }},
        {"code without a script", 18,
         [](u32 next) {
             FlowPayload p;
             // A code offset of 0 means no script, and the ten words after it are five empty pairs
             // of argument type and variable. The node must still pass control to its list.
             p.u32(0);
             for (u32 k = 0; k < 10; ++k)
                 p.u32(0);
             return p.list({next});
         }},
    };
    for (const Case& c : cases) {
        ProbeGraph g;
        u32 next = g.probe[0];
        // Adds one node fewer than the limit; the probe at the end is the last level, so the chain
        // is exactly flow_max_depth nodes deep.
        for (u32 i = 0; i + 1 < flow_max_depth; ++i)
            next = g.w.node(c.type, c.payload(flow_input(next)));
        GraphRun run(world.get(), g.w);
        FlowGraphInstance flow = run.instance();
        flow.run_node(next);
        EXPECT_FALSE(flow.failed()) << c.name;
        EXPECT_EQ(run.f(g.count[0]), 1.0f) << c.name;
    }
}

TEST_F(UnitFlowTest, SpawnEventRunsBeforeSpawnReturns) {
    ProbeGraph g;
    const u32 self = g.w.u32_variable(0x200, 0);
    // A type 7 node writes the handle of the unit that owns the graph into its variable, then runs
    // its list. The variable is named 0x200 so that it can be read back from the unit.
    const u32 store = g.w.node(7, FlowPayload().u32(self).list(g.in({0})));
    g.w.event(unit_spawn_event, store);
    Unit* unit = spawn(nullptr, with_flow(g.w));
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(flow_f32(unit, 0x100), 1.0f);
    u32 stored;
    std::memcpy(&stored, unit->flow_variable(0x200), 4);
    EXPECT_EQ(stored, unit->handle());
}

TEST_F(UnitFlowTest, UnitDelaysOfZeroRunAtOnceOthersAfterTheirTime) {
    ProbeGraph g;
    const u32 zero = g.w.float_variable(0, 0.0f), half = g.w.float_variable(0, 0.5f);
    const u32 now = g.w.node(6, FlowPayload().u32(zero).list(g.in({0})));
    const u32 later = g.w.node(6, FlowPayload().u32(half).list(g.in({1})));
    // The delays are started from the list of a type 7 node, so they are entered by the run path,
    // where their time counts; on the event path a delay runs its list at once.
    const u32 start = g.w.node(7, FlowPayload().u32(g.w.u32_variable(0, 0)).list({flow_input(now), flow_input(later)}));
    g.w.event(unit_spawn_event, start);
    Unit* unit = spawn(nullptr, with_flow(g.w));
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(flow_f32(unit, 0x100), 1.0f) << "delay 0 ran before spawn returned";
    EXPECT_EQ(flow_f32(unit, 0x101), 0.0f);
    // After 0.25 s the half-second delay is still pending; the next 0.3 s brings the total to 0.55
    // s and it fires.
    world->update(0.25f);
    EXPECT_EQ(flow_f32(unit, 0x101), 0.0f);
    world->update(0.3f);
    EXPECT_EQ(flow_f32(unit, 0x101), 1.0f);
}

TEST_F(UnitFlowTest, UnitUnspawningItselfStopsItsRun) {
    ProbeGraph g;
    const u32 self = g.w.u32_variable(0, 0);
    // Port 1 of a type 2 node destroys the unit whose handle is in its variable. Here that is the
    // graph's own unit, and the unit's variables go with it.
    const u32 unspawn =
        g.w.node(2, FlowPayload().u64(0).matrix(content::identity_matrix().data()).u32(self).list({}).list(g.in({0})));
    // The probe after the unspawn would write to the variables of a destroyed unit, so the run has
    // to stop before it. spawn must also notice the loss and return null instead of a dead
    // pointer.
    const u32 store = g.w.node(7, FlowPayload().u32(self).list({flow_input(unspawn, 1), flow_input(g.probe[1])}));
    g.w.event(unit_spawn_event, store);
    EXPECT_EQ(spawn(nullptr, with_flow(g.w)), nullptr) << "the spawn flow destroyed the unit";
    EXPECT_EQ(world->units().size(), 0u);
}

TEST_F(UnitFlowTest, DeferredDestroyLetsTheRunFinish) {
    ProbeGraph g;
    const u32 self = g.w.u32_variable(0, 0);
    // Type 21 marks the unit for destruction and goes on, so its own list and the probe after it
    // still run on live variables. The unit is gone by the time spawn returns, so the counters
    // cannot be read here.
    const u32 destroy = g.w.node(21, FlowPayload().u32(self).list(g.in({0})));
    const u32 store = g.w.node(7, FlowPayload().u32(self).list({flow_input(destroy), flow_input(g.probe[1])}));
    g.w.event(unit_spawn_event, store);
    EXPECT_EQ(spawn(nullptr, with_flow(g.w)), nullptr);
    EXPECT_EQ(world->units().size(), 0u);
}

// Animation events reach the unit's flow in the update that emitted them;
// an event whose unit is gone, or a record of another kind, runs nothing.
TEST_F(UnitFlowTest, AnimationEventsReachTheUnitsFlow) {
    ProbeGraph g;
    const u32 footstep = 0x5eed;
    g.w.event(footstep, g.w.node(6, FlowPayload().u32(none).list(g.in({0}))));
    Unit* a = spawn(nullptr, with_flow(g.w));
    Unit* b = spawn(nullptr, with_flow(g.w));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // The handle is kept because the pointer is dead after the destroy; the second record then
    // carries a stale handle.
    const u32 gone = b->handle();
    world->destroy_unit(b);
    // Appends one record of four words byte by byte, as the stream holds bytes.
    const auto emit = [this](u32 type, u32 event_id, u32 unit) {
        const u32 record[4] = {8, type, event_id, unit};
        const u8* bytes = reinterpret_cast<const u8*>(record);
        for (u32 i = 0; i < sizeof record; ++i)
            animation.event_stream.push_back(bytes[i]);
    };
    emit(animation_event_type, footstep, a->handle());
    emit(animation_event_type, footstep, gone);
    emit(0x12345678u, footstep, a->handle());
    emit(animation_event_type, footstep, a->handle());
    world->update(0.01f);
    // The first and the last record count. The stale handle and the foreign type between them are
    // skipped without stopping the walk through the stream.
    EXPECT_EQ(flow_f32(a, 0x100), 2.0f);
    EXPECT_EQ(animation.event_stream.size(), 0u) << "the world empties the stream";
}

TEST_F(UnitFlowTest, PhysicsEventsReachTheirInputsWithHalvesSwapped) {
    ProbeGraph g;
    const u32 contact = g.w.variable(0x300, 36);
    const u32 node = g.w.node(13, FlowPayload().u32(contact).list(g.in({0})).list(g.in({1})));
    content::UnitSource source = test::three_node_unit();
    source.actors.push_back(content::UnitActorSource{});
    // Physics stores node << 16 | port.
    source.actors[0].flow_inputs = {static_cast<std::int32_t>(node << 16 | 0), static_cast<std::int32_t>(node << 16 | 1),
                                    -1, -1, -1};
    source.flow_graph = g.w.graph();
    source.flow_variables = g.w.variables();
    const UnitResource* resource = make_resource(source);
    // The spawn order matters: the payload below takes actor 1 to belong to a and actor 2 to b.
    Unit* a = spawn(nullptr, resource);
    Unit* b = spawn(nullptr, resource);
    test::RecordingPhysicsWorld& physics_world = *physics.world;
    // The upper halves of both 8-byte handles, words 1 and 3, stay zero. Word 13 set to 1 selects
    // the second input, so probe 1 counts and not probe 0.
    std::vector<u32> payload(14, 0);
    payload[0] = 1;   // actor of a (8-byte handles)
    payload[2] = 2;   // actor of b
    payload[13] = 1;  // touch ends
    physics_world.add_event(physics_event_contact, payload);
    world->update(0.01f);
    EXPECT_EQ(flow_f32(a, 0x101), 1.0f);
    EXPECT_EQ(flow_f32(b, 0x101), 1.0f);
    u32 stored[3];
    // The variable holds the event from the receiver's side: its own actor, the other actor, then
    // the other unit's handle.
    std::memcpy(stored, a->flow_variable(0x300, 36), 12);
    EXPECT_EQ(stored[0], 1u);
    EXPECT_EQ(stored[1], 2u);
    EXPECT_EQ(stored[2], b->handle());
    // A destroyed unit's actor no longer resolves: its events drop.
    world->destroy_unit(b);
    // The same contact again, but the whole event drops when one side is gone: a is alive and its
    // count still stays at 1.
    physics_world.add_event(physics_event_contact, payload);
    world->update(0.01f);
    EXPECT_EQ(flow_f32(a, 0x101), 1.0f);
}

TEST_F(UnitFlowTest, GraphsTriggeringEachOtherStopInsteadOfExhaustingTheStack) {
    test::LogRecorder log;
    ProbeGraph g;
    const u32 ping = 0x9191;
    const u32 other = g.w.u32_variable(0x200, 0);
    // A type 23 node raises an event on the unit whose handle is in its variable. Handles exist
    // only after spawning, so the variables are filled in below.
    const u32 raise = g.w.node(23, FlowPayload().u32(other).u32(ping));
    g.w.event(ping, g.w.node(6, FlowPayload().u32(none).list({flow_input(g.probe[0]), flow_input(raise)})));
    const UnitResource* resource = with_flow(g.w);
    Unit* a = spawn(nullptr, resource);
    Unit* b = spawn(nullptr, resource);
    const u32 ha = a->handle(), hb = b->handle();
    std::memcpy(a->flow_variable(0x200), &hb, 4);
    std::memcpy(b->flow_variable(0x200), &ha, 4);
    a->flow_event(ping);
    // Each entry counts once before raising the event on the other unit, so the two counters
    // together give the number of nested entries, which the limit bounds.
    EXPECT_LE(flow_f32(a, 0x100) + flow_f32(b, 0x100), static_cast<f32>(flow_max_nested_entries));
    bool logged = false;
    for (const std::string& line : test::LogRecorder::lines())
        logged |= line.find("nested too deep") != std::string::npos;
    EXPECT_TRUE(logged);

    // A delay of 0 that runs itself, and a negative delay that reschedules
    // itself: the first stops at the nesting limit, the second runs once per
    // update.
    ProbeGraph d;
    const u32 zero = d.w.float_variable(0, 0), back = d.w.float_variable(0, -1);
    // The node has to name itself in its own list, so its index is written down in advance and the
    // assertion checks it.
    const u32 self = 5;  // the next node after the five probes
    // The self-run comes before the probe, so the probe counts while the nested runs return. The
    // count stays below the limit, and being above zero it shows that outer runs went on after the
    // innermost was refused.
    ASSERT_EQ(d.w.node(6, FlowPayload().u32(zero).list({flow_input(self), flow_input(d.probe[0])})), self);
    const u32 again = d.w.node(6, FlowPayload().u32(back).list({flow_input(self + 1), flow_input(d.probe[1])}));
    d.w.event(unit_spawn_event, d.w.node(7, FlowPayload().u32(none).list({flow_input(self), flow_input(again)})));
    Unit* looping = spawn(nullptr, with_flow(d.w));
    ASSERT_NE(looping, nullptr);
    EXPECT_GT(flow_f32(looping, 0x100), 0.0f);
    EXPECT_LT(flow_f32(looping, 0x100), static_cast<f32>(flow_max_nested_entries));
    for (int i = 0; i < 3; ++i)
        world->update(0.01f);
    // A negative time does not run at once: the event waits for the next update, and what that run
    // schedules waits for the one after, so three updates count 3.
    EXPECT_EQ(flow_f32(looping, 0x101), 3.0f);
}

// Delays whose lists run them twice: each run of the first runs two more at
// once, each of the second schedules two for the next update. Neither may
// multiply without bound: the runs at once share one entry's node budget,
// the pending events of a world are capped and one update's events share
// one node budget.
TEST_F(UnitFlowTest, DelaysThatMultiplyThemselvesStayBounded) {
    test::LogRecorder log;
    ProbeGraph d;
    const u32 zero = d.w.float_variable(0, 0), back = d.w.float_variable(0, -1);
    const u32 now = 5, later = 6;  // the nodes after the five probes
    // Two self-runs per run would grow as a power of two with the nesting; the depth limit alone
    // would not keep that small.
    ASSERT_EQ(d.w.node(6, FlowPayload().u32(zero).list({flow_input(now), flow_input(now), flow_input(d.probe[0])})),
              now);
    ASSERT_EQ(d.w.node(6, FlowPayload().u32(back).list({flow_input(later), flow_input(later), flow_input(d.probe[1])})),
              later);
    // The event that starts the second delay is separate, so the first explosion is over and
    // checked before the second begins.
    const u32 start = d.w.node(7, FlowPayload().u32(none).list({flow_input(now)}));
    d.w.event(unit_spawn_event, start);
    d.w.event(0x5151, d.w.node(7, FlowPayload().u32(none).list({flow_input(later)})));
    Unit* unit = spawn(nullptr, with_flow(d.w));
    ASSERT_NE(unit, nullptr);
    EXPECT_LE(flow_f32(unit, 0x100), static_cast<f32>(flow_max_node_runs));
    unit->flow_event(0x5151);
    // The pending events double each update: the 16th fills the cap and the
    // 17th is refused past it.
    constexpr int updates = 17;
    for (int i = 0; i < updates; ++i)
        world->update(0.01f);
    // One event is pending after the start, two after the first update, four after the second, and
    // 65536 after the sixteenth. The size must equal the cap exactly: full, but never past it.
    EXPECT_EQ(world->timed_events().size(), flow_max_timed_events);
    // An update can run no more events than were pending, and each run adds 1, so this bounds the
    // total over all updates.
    EXPECT_LE(flow_f32(unit, 0x101), updates * static_cast<f32>(flow_max_timed_events));
    bool logged = false;
    for (const std::string& line : test::LogRecorder::lines())
        logged |= line.find("timed flow events") != std::string::npos;
    EXPECT_TRUE(logged);
}

// A unit with simple animation groups 0 (nodes 1, 2) and 0x77 (node 2).
content::UnitSource animated_unit(const FlowGraphWriter& w) {
    content::UnitSource source = test::three_node_unit();
    source.simple_animation = {1, 2, 3, 4};
    // Tests reach the groups by position, index 0 for name 0 and index 1 for 0x77, so keep the
    // order.
    source.simple_animation_groups = {{0, {1, 2}}, {0x77, {2}}};
    source.flow_graph = w.graph();
    source.flow_variables = w.variables();
    return source;
}

TEST_F(UnitFlowTest, SimpleAnimationNodesPlayStopAndMoveTheUnit) {
    ProbeGraph g;
    const u32 self = g.w.u32_variable(0, 0);
    const u32 start = g.w.float_variable(0, 15), end = g.w.float_variable(0, 60), speed = g.w.float_variable(0, 2);
    // The variable is a 64-bit name and the group's 32-bit name is taken from its upper half, so
    // 0x77 is shifted up.
    std::uint64_t group_name = std::uint64_t{0x77} << 32;
    const u32 group = g.w.variable(0, 8, &group_name);
    // The payload is start, end, speed, loop flag, unit and group, then the lists for port 0,
    // which plays, and port 1, which stops. Start and end are in frames.
    const u32 play = g.w.node(
        8, FlowPayload().u32(start).u32(end).u32(speed).u32(1).u32(self).u32(group).list(g.in({0})).list(g.in({1})));
    const u32 whole = g.w.node(
        8, FlowPayload().u32(none).u32(none).u32(none).u32(0).u32(self).u32(none).list({}).list({}));
    const u32 store = g.w.node(7, FlowPayload().u32(self).list({}));
    g.w.event(unit_spawn_event, store);
    const UnitResource* resource = make_resource(animated_unit(g.w));
    Unit* unit = spawn(nullptr, resource);
    ASSERT_NE(unit, nullptr);
    world->update(0.01f);  // past the spawn's moving frame
    // The recording animation player files what plays under the address of the group's index
    // array, so these pointers into the resource serve as keys.
    const i32* leaf = reinterpret_cast<const i32*>(resource->simple_animation_groups[1].indices.data());
    const i32* both = reinterpret_cast<const i32*>(resource->simple_animation_groups[0].indices.data());

    unit->run_flow_input(flow_input(play, 0));  // the event path of an 8 does nothing
    EXPECT_EQ(animation.plays, 0);
    // Runs a node on the unit's own variables, outside any event, and checks that the unit
    // survived, since callers go on using it.
    const auto run = [&](u32 node, u32 port) {
        const u32 handle = unit->handle();
        FlowGraphInstance flow(resource->flow_graph.data(), resource->flow_graph.size(), world.get(), unit,
                               unit->flow_variables.data(), unit->flow_variables.size(), nullptr);
        flow.run_node(flow_input(node, port));
        EXPECT_FALSE(flow.failed());
        EXPECT_EQ(unit_handle_table().resolve(handle), unit);
    };
    run(play, 0);
    ASSERT_EQ(animation.simple.count(leaf), 1u);
    const SimpleAnimationParameters& p = animation.simple[leaf].parameters;
    // Frames become seconds at 30 per second: 15 / 30 = 0.5 and 60 / 30 = 2.
    EXPECT_FLOAT_EQ(p.from, 0.5f) << "15 frames of 1/30 s";
    EXPECT_FLOAT_EQ(p.to, 2.0f);
    EXPECT_FLOAT_EQ(p.start, 0.5f);
    EXPECT_EQ(p.speed, 2.0f);
    EXPECT_EQ(p.loop, 1);
    EXPECT_EQ(p.end_callback, nullptr);
    EXPECT_EQ(flow_f32(unit, 0x100), 1.0f);
    EXPECT_NE(unit->moving_index, -1) << "set moving for 5 frames";
    run(whole, 0);
    ASSERT_EQ(animation.simple.count(both), 1u) << "no name var: group 0";
    EXPECT_EQ(animation.simple[both].parameters.to, FLT_MAX) << "no end: open";
    EXPECT_EQ(animation.simple[both].parameters.speed, 1.0f);
    // Stopping names the group too: the animation on 0x77 ends and the one on group 0 goes on.
    run(play, 1);
    EXPECT_EQ(animation.simple.count(leaf), 0u);
    EXPECT_EQ(animation.simple.count(both), 1u);
    EXPECT_EQ(flow_f32(unit, 0x101), 1.0f);
}

TEST_F(UnitFlowTest, CompletionAnimationsRaiseTheirEventPathUnlessTheUnitIsGone) {
    ProbeGraph g;
    const u32 self = g.w.u32_variable(0, 0);
    const u32 end = g.w.float_variable(0, 60), time = g.w.float_variable(0, 6);
    // Like type 8, with one more word: a time variable in frames, which gives the starting point
    // and is updated by the node. Its lists fire on completion, list 0 forwards and list 1
    // backwards.
    const u32 node = g.w.node(30, FlowPayload()
                                      .u32(none)
                                      .u32(end)
                                      .u32(none)
                                      .u32(0)
                                      .u32(self)
                                      .u32(none)
                                      .u32(time)
                                      .list(g.in({0}))
                                      .list(g.in({1})));
    g.w.event(unit_spawn_event, g.w.node(7, FlowPayload().u32(self).list({})));
    const UnitResource* resource = make_resource(animated_unit(g.w));
    const i32* nodes = reinterpret_cast<const i32*>(resource->simple_animation_groups[0].indices.data());
    Unit* unit = spawn(nullptr, resource);
    ASSERT_NE(unit, nullptr);
    const auto run = [&](u32 port) {
        FlowGraphInstance flow(resource->flow_graph.data(), resource->flow_graph.size(), world.get(), unit,
                               unit->flow_variables.data(), unit->flow_variables.size(), nullptr);
        flow.run_node(flow_input(node, port));
    };
    const auto time_var = [&] {
        f32 v;
        std::memcpy(&v, unit->flow_variables.data() + time, 4);
        return v;
    };
    run(0);  // forward from the time var's 6 frames to 60
    ASSERT_EQ(animation.simple.count(nodes), 1u);
    SimpleAnimationParameters p = animation.simple[nodes].parameters;
    EXPECT_EQ(p.from, 0.0f);
    EXPECT_FLOAT_EQ(p.to, 2.0f);
    // The time variable's 6 frames are 6 / 30 = 0.2 s. The range still begins at 0; just the
    // starting point moves.
    EXPECT_FLOAT_EQ(p.start, 0.2f);
    EXPECT_EQ(p.speed, 1.0f);
    EXPECT_NE(p.end_callback, nullptr);
    EXPECT_EQ(time_var(), 60.0f) << "the time var receives the range's end";
    // Asking again for the direction already playing must not restart it, so the number of plays
    // stays at 1.
    run(0);
    EXPECT_EQ(animation.plays, 1) << "already playing forwards";
    animation.simple[nodes].time = 1.0f;
    // Backwards swaps the range to run from 2 to 0 at speed -1. The start comes from the player's
    // current 1 s and not from the time variable, which already holds the end, 60; using that
    // would make the animation jump.
    run(2);  // backwards from the current time
    p = animation.simple[nodes].parameters;
    EXPECT_EQ(animation.plays, 2);
    EXPECT_FLOAT_EQ(p.from, 2.0f);
    EXPECT_EQ(p.to, 0.0f);
    EXPECT_FLOAT_EQ(p.start, 1.0f) << "continues from the current time, 30 frames";
    EXPECT_EQ(p.speed, -1.0f);
    animation.complete(nodes);
    EXPECT_EQ(flow_f32(unit, 0x101), 1.0f) << "backwards completes on port 1";
    EXPECT_EQ(flow_f32(unit, 0x100), 0.0f);
    // Port 4 goes straight to the end: it plays the last 0.0001 s of the range, without a
    // callback, so no completion event follows. Port 3 does the same at the beginning and sets the
    // time variable to 0.
    run(4);
    p = animation.simple[nodes].parameters;
    EXPECT_FLOAT_EQ(p.from, 2.0f - 0.0001f);
    EXPECT_FLOAT_EQ(p.to, 2.0f);
    EXPECT_EQ(p.end_callback, nullptr);
    EXPECT_FLOAT_EQ(time_var(), 60.0f);
    run(3);
    EXPECT_EQ(animation.simple[nodes].parameters.to, 0.0001f);
    EXPECT_EQ(time_var(), 0.0f);
    run(1);
    EXPECT_EQ(animation.simple.count(nodes), 0u);

    // A completion arriving after its unit went is dropped.
    run(0);
    // Copied while the entry exists, because destroying the unit removes it from the player.
    const SimpleAnimationParameters pending = animation.simple[nodes].parameters;
    world->destroy_unit(unit);
    ASSERT_EQ(animation.simple.count(nodes), 0u) << "destroying the unit stopped its animations";
    SimpleAnimationParameters copy = pending;
    // Calls the completion by hand, as a late one would arrive. It has to find that the unit is
    // gone and leave its freed variables alone.
    copy.end_callback(copy.callback_data);
    EXPECT_EQ(world->units().size(), 0u);
}

TEST_F(UnitFlowTest, TheWorldsOwnPlayerCompletesATypeThirtyAnimation) {
    world.reset();
    render.apply();
    // The second subsystem is left null, so the world uses its own animation player instead of the
    // recording one. The old world is destroyed before the new one is made.
    world = std::make_unique<World>(nullptr, &jobs, &proxy, WorldSubsystems{&physics, nullptr, nullptr}, nullptr);
    ProbeGraph g;
    const u32 self = g.w.u32_variable(0, 0), time = g.w.float_variable(0, 0);
    const u32 node = g.w.node(30, FlowPayload()
                                      .u32(none)
                                      .u32(none)
                                      .u32(none)
                                      .u32(0)
                                      .u32(self)
                                      .u32(none)
                                      .u32(time)
                                      .list(g.in({0}))
                                      .list(g.in({1})));
    // The handle is stored before the animation node runs, as that node finds its unit through the
    // same variable.
    g.w.event(unit_spawn_event, g.w.node(7, FlowPayload().u32(self).list({flow_input(node)})));
    content::AnimationSource clip;
    // With no end variable the range ends with the clip: 0.5 s at 30 frames per second is the 15
    // expected below.
    clip.length = 0.5f;
    clip.bones.resize(1);
    clip.bones[0].positions = {{0, {0, 0, 0}}, {0.5f, {0, 0, 2}}};
    clip.bones[0].rotations = {{0, {0, 0, 0, 1}}, {0.5f, {0, 0, 0, 1}}};
    content::UnitSource source = animated_unit(g.w);
    source.simple_animation = content::write_animation(clip);
    // The clip has a single bone, so the group is replaced by one that names a single node.
    source.simple_animation_groups = {{0, {1}}};
    Unit* unit = spawn(nullptr, make_resource(source));
    ASSERT_NE(unit, nullptr);
    EXPECT_TRUE(world->animation().is_playing(unit->scene_graph)) << "the spawn event started it";
    f32 end;
    std::memcpy(&end, unit->flow_variables.data() + time, 4);
    EXPECT_FLOAT_EQ(end, 15.0f) << "the time var holds the range's end in frames";
    // The clip lasts 30 updates of 1/60 s. The limit of 40 leaves some margin and ends the loop if
    // the completion never comes.
    for (int i = 0; i < 40 && flow_f32(unit, 0x100) == 0.0f; ++i)
        world->update(1 / 60.0f);
    EXPECT_EQ(flow_f32(unit, 0x100), 1.0f) << "the completion raised port 0";
    EXPECT_FALSE(world->animation().is_playing(unit->scene_graph));
    world->destroy_unit(unit);
}

TEST_F(UnitFlowTest, StateMachineEventsGoToTheUnitsMachine) {
    ProbeGraph g;
    const u32 self = g.w.u32_variable(0, 0);
    const u32 node = g.w.node(9, FlowPayload().u32(0xabcd).u32(self).list(g.in({0})));
    g.w.event(unit_spawn_event, g.w.node(7, FlowPayload().u32(self).list({})));
    g.w.event(0x99, node);
    Unit* unit = spawn(nullptr, with_flow(g.w));
    ASSERT_NE(unit, nullptr);
    const auto run = [&] {
        const UnitResource* r = unit->resource();
        FlowGraphInstance flow(r->flow_graph.data(), r->flow_graph.size(), world.get(), unit,
                               unit->flow_variables.data(), unit->flow_variables.size(), nullptr);
        flow.run_node(node);
    };
    run();
    // Without a machine the node stops there: it sends nothing and does not run its list either.
    EXPECT_TRUE(animation.machine_events.empty()) << "no machine runs";
    EXPECT_EQ(flow_f32(unit, 0x100), 0.0f);
    // The recording player just notes the pointer, so the address of any object will do as a
    // machine.
    int machine = 0;
    unit->state_machine = &machine;
    run();
    ASSERT_EQ(animation.machine_events.size(), 1u);
    EXPECT_EQ(animation.machine_events[0].first, &machine);
    EXPECT_EQ(animation.machine_events[0].second, 0xabcdu);
    EXPECT_EQ(flow_f32(unit, 0x100), 1.0f);
    // The pointer refers to a local variable, so it is cleared before that goes out of scope and
    // the unit is torn down.
    unit->state_machine = nullptr;
}

TEST_F(UnitFlowTest, MoverHitsReachTheirInputsAndGoneMoversDropThem) {
    ProbeGraph g;
    const u32 hit = g.w.variable(0x300, 48), other = g.w.variable(0x301, 8);
    const u32 shape = g.w.node(14, FlowPayload().u32(hit).list(g.in({0})));
    const u32 mover = g.w.node(15, FlowPayload().u32(other).list(g.in({1})));
    content::UnitSource source = test::three_node_unit();
    // Physics stores node << 16 | port.
    source.movers.push_back({1, 0, 0, 0, 0, shape << 16, mover << 16});
    source.flow_graph = g.w.graph();
    source.flow_variables = g.w.variables();
    const UnitResource* resource = make_resource(source);
    Unit* a = spawn(nullptr, resource);
    Unit* b = spawn(nullptr, resource);
    test::RecordingPhysicsWorld& physics_world = *physics.world;
    ASSERT_EQ(physics_world.movers.size(), 2u);
    // Taking the first key for a relies on the mover keys rising in spawn order.
    const u32 key_a = physics_world.movers.begin()->first, key_b = std::next(physics_world.movers.begin())->first;
    physics_world.owners[77] = b->handle();  // an actor of b
    // The mover's key, the 8-byte actor handle 77, then ten words for the hit, the last being the
    // float 0.5 added below.
    std::vector<u32> shape_hit = {key_a, 77, 0, 1, 2, 3, 0, 0, 1, 1, 0, 0};
    shape_hit.push_back(std::bit_cast<u32>(0.5f));
    physics_world.add_event(physics_event_mover_hit_actor, shape_hit);
    physics_world.add_event(physics_event_mover_hit_mover, {key_a, key_b});
    world->update(0.01f);
    EXPECT_EQ(flow_f32(a, 0x100), 1.0f) << "the shape hit reached a's input, halves swapped";
    EXPECT_EQ(flow_f32(a, 0x101), 1.0f);
    EXPECT_EQ(flow_f32(b, 0x100), 0.0f);
    u32 stored[12];
    std::memcpy(stored, a->flow_variable(0x300, 48), 48);
    // The flow's copy starts with the unit that owns actor 77, looked up from the handle, and the
    // handle's low word. The ten hit words follow, so payload word 3 lands in stored[2] and word
    // 12 in stored[11].
    EXPECT_EQ(stored[0], b->handle());
    EXPECT_EQ(stored[1], 77u);
    EXPECT_EQ(stored[2], 1u);
    EXPECT_EQ(std::bit_cast<f32>(stored[11]), 0.5f);
    std::memcpy(stored, a->flow_variable(0x301, 8), 8);
    // The event goes to the unit of its first key, and the variable receives that unit's handle
    // and that key. The unit of the second key is not told.
    EXPECT_EQ(stored[0], a->handle());
    EXPECT_EQ(stored[1], key_a);
    // A mover whose unit went earlier in the same stream no longer resolves.
    physics_world.add_event(physics_event_mover_hit_mover, {key_b, key_a});
    physics_world.add_event(physics_event_mover_hit_mover, {key_b, key_a});
    world->destroy_unit(a);
    physics_world.add_event(physics_event_mover_hit_mover, {key_a, key_b});
    world->update(0.01f);
    // The two events led by key_b still count although key_a, their second mover, is gone. The
    // last one is led by key_a, finds no unit and drops.
    EXPECT_EQ(flow_f32(b, 0x101), 2.0f);
    EXPECT_EQ(physics_world.movers.count(key_a), 0u);
}

// Script calls from flow nodes into a real Lua state.
class FlowScriptTest : public test::WorldFixture {
protected:
    // Replaces the world made by the base class with one that knows the Lua environment.
    FlowScriptTest() : environment(scripts.source()) {
        world.reset();
        world = std::make_unique<World>(nullptr, &jobs, &proxy, WorldSubsystems{&physics, &animation, nullptr},
                                        &environment);
    }
    // Members of this class are destroyed before those of the base, so without the reset the world
    // would outlive the environment it points to.
    ~FlowScriptTest() override { world.reset(); }
    std::string eval(const std::string& expression) { return test::eval_lua(environment, expression); }

    test::FakeScripts scripts;
    test::LogRecorder log;
    // Declared after the scripts it is built from and after the log, so both are still there while
    // it closes.
    LuaEnvironment environment;
};

TEST_F(FlowScriptTest, FunctionCallsCodeAndCallbacks) {
    ASSERT_EQ(test::run_lua(environment, "seen = {}\n"
                                         "Game = {hit = function(a, b) seen[#seen + 1] = 'hit ' .. a .. ' ' .. tostring(b) end}\n"
                                         "level = {spawn_unit = function(self, u) seen[#seen + 1] = 'spawned' end}\n"
                                         "function named(t) seen[#seen + 1] = 'named ' .. t.speed end"),
              "");
    FlowGraphWriter w;
    const u32 game = w.string("Game"), hit = w.string("hit"), named = w.string("named"), on = w.string("on_use");
    const u32 code = w.string("local x = ...\nseen[#seen + 1] = 'code ' .. x");
    const u32 speed = w.float_variable(0, 4.0f), flag = w.u32_variable(0, 1);
    const u32 unit_var = w.u32_variable(0, 0);
    // A type 16 node takes a table, a function and five pairs of argument type and variable; a
    // pair of zeros is no argument. Here a float and a bool are passed, which gives \"hit 4
    // true\".
    const u32 call = w.node(16, FlowPayload().u32(game).u32(hit).u32(script_arg_float).u32(speed).u32(
                                    script_arg_bool).u32(flag).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0));
    FlowPayload records;
    records.u32(script_arg_float).u32(speed).text("speed");
    // A table name of 0 means a global function. The arguments arrive as one Lua table built from
    // the records: one record here, its field called \"speed\". The final 0 is the records'
    // offset, patched below.
    const u32 with_table = w.node(17, FlowPayload().u32(0).u32(named).u32(1).u32(0));
    const u32 run_code = w.node(18, FlowPayload().u32(code).u32(script_arg_float).u32(speed).u32(0).u32(0).u32(
                                        0).u32(0).u32(0).u32(0).u32(0).u32(0).list({}));
    // The level table has no on_use, so this call must log a line and go on without failing the
    // run.
    const u32 callback = w.node(5, FlowPayload().u32(on).u32(unit_var).list({}));
    std::vector<u8> graph = w.graph();
    // The records of type 17 go at the end of the graph; patch their offset.
    const u32 records_at = static_cast<u32>(graph.size());
    graph.insert(graph.end(), records.bytes.begin(), records.bytes.end());
    u32 node_table;
    std::memcpy(&node_table, graph.data() + 4, 4);
    u32 node17;
    // The node table holds one 4-byte offset per node, counted from the start of the graph.
    std::memcpy(&node17, graph.data() + node_table + 4 * with_table, 4);
    // 8 bytes of node header and 12 bytes of payload, the table, function and count words, come
    // before the records' offset.
    std::memcpy(graph.data() + node17 + 8 + 12, &records_at, 4);

    lua_State* L = environment.state();
    lua_getglobal(L, "level");
    // Callback nodes look their function up in the level table, which the flow is given as a
    // registry reference; it is released at the end of the test.
    const int reference = luaL_ref(L, LUA_REGISTRYINDEX);
    Unit* unit = spawn();
    std::vector<u8> vars = w.variables();
    const u32 handle = unit->handle();
    std::memcpy(vars.data() + unit_var, &handle, 4);
    FlowGraphInstance flow(graph.data(), static_cast<u32>(graph.size()), world.get(), nullptr, vars.data(),
                           static_cast<u32>(vars.size()), nullptr);
    flow.set_script(&environment, reference);
    flow.run_node(call);
    flow.run_node(with_table);
    flow.run_node(run_code);
    flow.run_node(callback);
    EXPECT_FALSE(flow.failed());
    EXPECT_EQ(eval("table.concat(seen, ',')"), "hit 4 true,named 4,code 4");
    bool missing = false;
    for (const std::string& line : test::LogRecorder::lines())
        missing |= line.find("Callback function not found: on_use") != std::string::npos;
    EXPECT_TRUE(missing);
    luaL_unref(L, LUA_REGISTRYINDEX, reference);
}

// A flow described in a unit's source text: each event runs its node,
// which calls its function with the constants written beside it; the input
// the physics step hands the flow for an actor's trigger port (node in the
// high half, port in the low) runs that port's calls only.
TEST_F(FlowScriptTest, DescribedFlowCallsItsFunctionWithItsConstants) {
    ASSERT_EQ(test::run_lua(environment, "seen = {}\n"
                                         "Game = {on_ping = function(a, b, c) seen[#seen + 1] = a .. ' ' .. b .. ' ' .. tostring(c) end}\n"
                                         "function on_ring(a, b) seen[#seen + 1] = 'ring ' .. a .. ' ' .. tostring(b) end\n"
                                         "function left(a) seen[#seen + 1] = 'left ' .. a end"),
              "");
    content::UnitSource unit;
    std::string why;
    ASSERT_TRUE(content::parse_unit_source(R"(
actors = [ { name = "zone" template = "still" shapes = [ { box = [1, 1, 1] material = "m" template = "s" } ] } ]
flow = [
	{ event = "ping" call = "Game.on_ping" arguments = [7, "pong", true] }
	{ events = ["ring", "bell"] call = "on_ring" arguments = [2.5] }
	{ actor = "zone" trigger = "enter" call = "Game.on_ping" arguments = [1, "in", false] }
	{ actor = "zone" trigger = "leave" call = "left" arguments = ["zone"] }
])",
                                           unit, &why))
        << why;
    std::vector<u8> vars = unit.flow_variables;
    FlowGraphInstance flow(unit.flow_graph.data(), static_cast<u32>(unit.flow_graph.size()), world.get(), nullptr,
                           vars.data(), static_cast<u32>(vars.size()), nullptr);
    // These calls name global functions or tables, so no level table is needed.
    flow.set_script(&environment, LUA_NOREF);
    flow.fire_event(content::content_id32("ping"));
    flow.fire_event(content::content_id32("bell"));
    // Both names of the list lead to the same call, so \"ring 2.5 nil\" appears twice; the missing
    // second argument reaches Lua as nil.
    flow.fire_event(content::content_id32("ring"));
    flow.fire_event(content::content_id32("nobody"));
    // Index 3 is the leave input and index 2 the enter input. They are fired in reverse so that
    // the order of the results proves which is which.
    for (int port : {3, 2}) {
        const u32 input = static_cast<u32>(unit.actors[0].flow_inputs[port]);
        // Converts from the physics packing to the flow's: node 5, port 1 is 0x00050001 there and
        // 0x00010005 here.
        flow.trigger_input((input << 16) | (input >> 16));
    }
    EXPECT_EQ(unit.actors[0].flow_inputs[4], -1) << "nothing answers stay";
    EXPECT_FALSE(flow.failed());
    EXPECT_EQ(eval("table.concat(seen, ',')"), "7 pong true,ring 2.5 nil,ring 2.5 nil,left zone,1 in false");
}

// A call of a script function the scripts lack (a misspelt name in the
// content) names the table, the function and what calls it, once however
// often the event fires; once the scripts define it, it is called.
TEST_F(FlowScriptTest, AMissingScriptFunctionIsNamedOnceWithItsCaller) {
    ASSERT_EQ(test::run_lua(environment, "seen = {}\nGame = {}\n"), "");
    content::UnitSource unit;
    std::string why;
    ASSERT_TRUE(content::parse_unit_source(R"(
flow = [
	{ event = "ping" call = "Game.on_pnig" arguments = [1] }
	{ event = "pong" call = "Gmae.on_ping" arguments = [2] }
	{ event = "pang" call = "on_rnig" arguments = [3] }
])",
                                           unit, &why))
        << why;
    std::vector<u8> vars = unit.flow_variables;
    FlowGraphInstance flow(unit.flow_graph.data(), static_cast<u32>(unit.flow_graph.size()), world.get(), nullptr,
                           vars.data(), static_cast<u32>(vars.size()), nullptr);
    flow.set_script(&environment, LUA_NOREF);
    // The comparison below is with the whole log, so lines from the setup must go first.
    test::LogRecorder::lines().clear();
    // Nine calls fail in all, three per name, yet three lines are expected. A missing function
    // skips its call and does not fail the flow.
    for (int trigger = 0; trigger < 3; ++trigger)
        for (const char* event : {"ping", "pong", "pang"})
            flow.fire_event(content::content_id32(event));
    EXPECT_FALSE(flow.failed());
    EXPECT_EQ(test::LogRecorder::lines(),
              (std::vector<std::string>{
                  "Lua: Method not found: Game.on_pnig, which the flow of the level calls; the call is skipped",
                  "Lua: Global table not found: Gmae, whose function on_ping the flow of the level calls; the call is "
                  "skipped",
                  "Lua: Method not found: on_rnig, a global function the flow of the level calls; the call is "
                  "skipped"}));
    ASSERT_EQ(test::run_lua(environment, "function Game.on_pnig(a) seen[#seen + 1] = a end\n"), "");
    // Having reported the name must not stop later lookups: the function now exists and is called
    // with its constant, and no fourth line is logged.
    flow.fire_event(content::content_id32("ping"));
    EXPECT_EQ(eval("table.concat(seen, ',')"), "1");
    EXPECT_EQ(test::LogRecorder::lines().size(), 3u);
}

// lua_destroy_unit is a plain function without a context argument, so it finds the world here. A
// test must set this before its script can call destroy.
World* g_flow_world = nullptr;

// destroy(unit): the script's way to destroy a unit in these tests.
int lua_destroy_unit(lua_State* L) {
    // A reference whose unit is already gone resolves to null, and the call then does nothing.
    if (Unit* unit = UnitReference::resolve(lua_touserdata(L, 1)))
        g_flow_world->destroy_unit(unit);
    return 0;
}

// A script callback (type 5) or code (type 18) node run from a unit's spawn
// event, with a node writing a flow variable in its list: when the script
// destroys the graph's own unit the run stops, as that unit's variables
// are gone; otherwise the list runs.
TEST_F(FlowScriptTest, AScriptThatDestroysTheGraphsUnitStopsTheRun) {
    g_flow_world = world.get();
    environment.set_global_function("destroy", &lua_destroy_unit);
    ASSERT_EQ(test::run_lua(environment,
                            "level = {destroy_me = function(self, u) destroy(u) end, keep_me = function() end}"),
              "");
    lua_State* L = environment.state();
    lua_getglobal(L, "level");
    // Type 5 nodes in a unit's graph call a method of the level table. The world passes it on, so
    // it must be set before the units spawn.
    world->set_level_script_reference(luaL_ref(L, LUA_REGISTRYINDEX));
    struct Case {
        u32 type;
        bool destroys;
    };
    for (const Case c : {Case{5, true}, Case{5, false}, Case{18, true}, Case{18, false}}) {
        ProbeGraph g;
        const u32 self = g.w.u32_variable(0x200, 0);
        FlowPayload script;
        if (c.type == 5) {
            script.u32(g.w.string(c.destroys ? "destroy_me" : "keep_me")).u32(self);
        } else {
            script.u32(g.w.string(c.destroys ? "local u = ...\ndestroy(u)" : "local u = ..."));
            // The first of five argument pairs passes the unit; the loop fills the other four with
            // zeros.
            script.u32(script_arg_unit).u32(self);
            for (int i = 0; i < 8; ++i)
                script.u32(0);
        }
        const u32 call = g.w.node(c.type, script.list(g.in({0})));
        // The handle is stored first, since the script node reads the same variable for its unit
        // argument.
        g.w.event(unit_spawn_event, g.w.node(7, FlowPayload().u32(self).list({flow_input(call)})));
        Unit* unit = spawn(nullptr, make_resource([&] {
            content::UnitSource source = test::three_node_unit();
            source.flow_graph = g.w.graph();
            source.flow_variables = g.w.variables();
            return source;
        }()));
        if (c.destroys) {
            EXPECT_EQ(unit, nullptr) << "type " << c.type;
            EXPECT_EQ(world->units().size(), 0u) << "type " << c.type;
        } else {
            ASSERT_NE(unit, nullptr) << "type " << c.type;
            f32 count;
            std::memcpy(&count, unit->flow_variable(0x100), 4);
            EXPECT_EQ(count, 1.0f) << "type " << c.type << ": the list ran";
            // Leaves the world empty, which the next destroying case relies on when it expects no
            // units at all.
            world->destroy_unit(unit);
        }
    }
    luaL_unref(L, LUA_REGISTRYINDEX, world->level_script_reference());
    // -2 is LUA_NOREF. The slot was just released and Lua may reuse it, so the world must not keep
    // the old number.
    world->set_level_script_reference(-2);
}

TEST_F(FlowScriptTest, UnspawnCallsTheLevelScriptWithTheUnitThenDestroysIt) {
    ASSERT_EQ(test::run_lua(environment, "seen = {}\n"
                                         "level = {unspawn_unit = function(self, u) seen[#seen + 1] = type(u) end}"),
              "");
    FlowGraphWriter w;
    const u32 unit_var = w.u32_variable(0, 0);
    const u32 unspawn = w.node(
        2, FlowPayload().u64(0).matrix(content::identity_matrix().data()).u32(unit_var).list({}).list({}));
    lua_State* L = environment.state();
    lua_getglobal(L, "level");
    const int reference = luaL_ref(L, LUA_REGISTRYINDEX);
    // The graph does not belong to this unit; it reaches it through the handle in its variables.
    // The run therefore survives the destruction and the same instance can be used again.
    Unit* unit = spawn();
    std::vector<u8> graph = w.graph(), vars = w.variables();
    const u32 handle = unit->handle();
    std::memcpy(vars.data() + unit_var, &handle, 4);
    FlowGraphInstance flow(graph.data(), static_cast<u32>(graph.size()), world.get(), nullptr, vars.data(),
                           static_cast<u32>(vars.size()), nullptr);
    flow.set_script(&environment, reference);
    // Port 1 unspawns. The level's unspawn_unit is called once, receiving the unit after the table
    // itself, and afterwards the handle no longer resolves.
    flow.run_node(flow_input(unspawn, 1));
    EXPECT_EQ(unit_handle_table().resolve(handle), nullptr);
    EXPECT_EQ(world->units().size(), 0u);
    EXPECT_EQ(eval("#seen"), "1");
    flow.run_node(flow_input(unspawn, 1));
    EXPECT_EQ(eval("#seen"), "1") << "a stale handle calls nothing";
    luaL_unref(L, LUA_REGISTRYINDEX, reference);
}

}  // namespace
}  // namespace torven
