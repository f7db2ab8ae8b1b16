/*
 * Does the bookkeeping and checked lookups around a flow graph run. Constructing an instance
 * raises a per-thread nesting count and destroying it lowers the count, so both must happen on one
 * thread. Events are looked up in the graph's sorted event table and their listeners run through
 * enter_node, which turns to enter_refused when its quick check fails. fail sets a halt bit that
 * running() tests, so one bad read ends the run.
 */
#include "world/flow_graph.h"

#include <cstring>

#include "foundation/core/log.h"
#include "world/unit.h"
#include "world/unit_handle_table.h"

namespace torven {

namespace {

// Live instances on this thread's stack.
u32& nested_entries() {
    thread_local u32 count = 0;
    return count;
}

// Node runs since the outermost live instance on this thread was made (one
// past flow_max_node_runs once the budget's end was logged).
u32& entry_node_runs() {
    thread_local u32 count = 0;
    return count;
}

// Node runs of the outermost entries before the current one on this thread.
thread_local u64 earlier_node_runs = 0;

u32 admitted(u32 runs) { return runs < flow_max_node_runs ? runs : flow_max_node_runs; }

}  // namespace

FlowGraphInstance::FlowGraphInstance(const u8* graph, u32 graph_size, World* world, Unit* unit, u8* variables,
                                     u32 variables_size, Array<FlowOutput>* delayed)
    : graph_(graph), graph_size_(graph_size), world_(world), unit_(unit), variables_(variables),
      variables_size_(variables_size), delayed_(delayed) {
    if (unit_) {
        unit_handles_ = &unit_handle_table();
        unit_handle_ = unit_->handle();
    }
    entry_node_runs_ = &entry_node_runs();
    // Only the outermost entry starts a new budget. It first adds the previous entry's runs to the
    // total, which the reset would otherwise lose.
    if (++nested_entries() == 1) {
        earlier_node_runs += admitted(*entry_node_runs_);
        *entry_node_runs_ = 0;
    }
    // The count includes this instance, so the 65th live one is marked; the error is logged when
    // it first tries to run a node.
    if (nested_entries() > flow_max_nested_entries)
        halt_ |= halt_too_deep;
    u32 table;
    // If either check fails, node_count_ stays 0 and every node lookup fails. A 100-byte graph
    // with its table at 80 has 5 nodes.
    if (graph_size_ >= 8) {
        std::memcpy(&table, graph_ + 4, 4);
        if (table <= graph_size_) {
            node_table_ = table;
            node_count_ = (graph_size_ - table) / 4;
        }
    }
}

FlowGraphInstance::~FlowGraphInstance() { --nested_entries(); }

u64 flow_node_runs() { return earlier_node_runs + admitted(entry_node_runs()); }

void FlowGraphInstance::fail(const char* what) {
    if (!failed())
        log_message("Flow", "Flow graph error: %s", what);
    halt_ |= halt_failed;
}


bool FlowGraphInstance::bytes(u32 offset, u32 size, const u8*& out) {
    if (offset > graph_size_ || graph_size_ - offset < size) {
        fail("read past the end of the graph");
        return false;
    }
    out = graph_ + offset;
    return true;
}

const char* FlowGraphInstance::string(u32 offset) {
    if (offset >= graph_size_ || !std::memchr(graph_ + offset, 0, graph_size_ - offset)) {
        fail("a string does not end inside the graph");
        return nullptr;
    }
    return reinterpret_cast<const char*>(graph_ + offset);
}


bool FlowGraphInstance::nth_list(u32 offset, u32 k, u32& out) {
    for (u32 i = 0; i < k; ++i) {
        u32 count;
        if (!word(offset, count))
            return false;
        // Room is counted in words, including the count itself: with 12 bytes left, count may be
        // at most 2 and the next list starts 12 bytes on. The impossible offset makes word report
        // the error.
        if (count >= (graph_size_ - offset) / 4)
            return word(0xffffffffu, count);
        offset += 4 * (count + 1);
    }
    out = offset;
    return true;
}

bool FlowGraphInstance::enter_refused() {
    // Tested before running(), which is still true for a too-deep entry until fail sets its bit.
    if (halt_ & halt_too_deep) {
        fail("flow entries nested too deep (graphs triggering each other without a delay?)");
        return false;
    }
    if (!running())
        return false;
    if (depth_ >= flow_max_depth) {
        fail("nodes nested too deep (a loop without a delay?)");
        return false;
    }
    u32& runs = *entry_node_runs_;
    if (runs >= flow_max_node_runs) {
        // Logged once per outermost entry: the count goes one past the
        // budget when it is.
        if (runs == flow_max_node_runs) {
            ++runs;
            fail("too many nodes run in one call (a loop without a delay?)");
        }
        // Also stops, without logging, an instance that finds the budget already overrun by
        // another one in the same entry.
        halt_ |= halt_failed;
        return false;
    }
    ++runs;
    return true;
}

void FlowGraphInstance::set_event_data(u32 node_index, u32 argument, const void* data) {
    u32 at;
    if (running() && node_offset(node_index, at))
        set_flow_event_data(*this, at, argument, data);
}

bool FlowGraphInstance::first_listener(u32 event_id, u32& index, u32& count, u32& table) {
    if (!word(8, count) || !word(12, table))
        return false;
    if (table > graph_size_ || count > (graph_size_ - table) / 8) {
        fail("the event table runs past the end of the graph");
        return false;
    }
    u32 lo = 0, hi = count;
    // Finds the first entry not below event_id, so that callers can walk the duplicates: with ids
    // 3, 5, 5, 9, event 5 gives index 1. Without a match, the callers' loops end at once.
    while (lo < hi) {
        const u32 mid = lo + (hi - lo) / 2;
        u32 id;
        std::memcpy(&id, graph_ + table + 8 * mid, 4);
        if (id < event_id)
            lo = mid + 1;
        else
            hi = mid;
    }
    index = lo;
    return true;
}

void FlowGraphInstance::fire_event(u32 event_id) {
    u32 i, count, table;
    if (!running() || !first_listener(event_id, i, count, table))
        return;
    for (; i < count && running(); ++i) {
        u32 entry[2];
        std::memcpy(entry, graph_ + table + 8 * i, 8);
        if (entry[0] != event_id)
            break;
        trigger_input(entry[1] & 0xffffu);
    }
}

void FlowGraphInstance::set_event_data_for_event(u32 event_id, u32 argument, const void* data) {
    u32 i, count, table;
    if (!running() || !first_listener(event_id, i, count, table))
        return;
    for (; i < count && running(); ++i) {
        u32 entry[2];
        std::memcpy(entry, graph_ + table + 8 * i, 8);
        if (entry[0] != event_id)
            break;
        set_event_data(entry[1], argument, data);
    }
}

// Unlike the event lookup, a malformed table here gives null without stopping the run.
u8* FlowGraphInstance::variable(u32 name_id) const {
    if (graph_size_ < 28)
        return nullptr;
    u32 count, table;
    std::memcpy(&count, graph_ + 16, 4);
    std::memcpy(&table, graph_ + 20, 4);
    if (table > graph_size_ || count > (graph_size_ - table) / 8)
        return nullptr;
    u32 lo = 0, hi = count;
    while (lo < hi) {
        const u32 mid = lo + (hi - lo) / 2;
        u32 entry[2];
        std::memcpy(entry, graph_ + table + 8 * mid, 8);
        if (entry[0] < name_id) {
            lo = mid + 1;
        } else if (entry[0] > name_id) {
            hi = mid;
        } else {
            // Content gives no variable size here: the callers copy at most
            // what is left of the block.
            return entry[1] < variables_size_ ? variables_ + entry[1] : nullptr;
        }
    }
    return nullptr;
}

}  // namespace torven
