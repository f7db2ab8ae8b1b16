// Arbitrary bytes as a flow graph: every entry path on the first nodes and
// ports, and the events of its own event table, must end with the run or an
// error, never outside the graph or the variable block.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_world.h"
#include "world/flow_graph.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    using namespace torven;
    if (size > 1u << 16)
        return 0;
    test::FuzzWorld& fuzz = test::fuzz_world();
    World& world = fuzz.fresh();
    u8 variables[256] = {};
    Array<FlowOutput> delayed(default_allocator());
    for (u32 node = 0; node < 8; ++node) {
        for (u32 port = 0; port < 3; ++port) {
            FlowGraphInstance flow(data, static_cast<u32>(size), &world, nullptr, variables, sizeof variables,
                                   &delayed);
            flow.run_node(port << 16 | node);
            flow.trigger_input(port << 16 | node);
        }
    }
    for (u32 i = 0; i < 4 && size >= 28; ++i) {
        u32 table, id = 0;
        std::memcpy(&table, data + 12, 4);
        if (table < size && size - table >= 8 * (i + 1))
            std::memcpy(&id, data + table + 8 * i, 4);
        FlowGraphInstance flow(data, static_cast<u32>(size), &world, nullptr, variables, sizeof variables, &delayed);
        flow.set_event_data_for_event(id, 0, nullptr);
        flow.fire_event(id);
    }
    delayed.free();
    fuzz.done();
    return 0;
}
