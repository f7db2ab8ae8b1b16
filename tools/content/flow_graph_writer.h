#pragma once
// Compiled flow graphs, as units and levels carry them: a 28-byte header,
// the string pool, the node records, the node table, the event table sorted
// by id and the variable table sorted by name id, with the initial variable
// block beside it.
//
//   FlowGraphWriter flow;
//   std::uint32_t counter = flow.variable(0x1111, 4);
//   std::uint32_t gate = flow.node(19, FlowPayload().u32(counter).list({0}));
//   flow.event(0xc72f6848u, gate);
//   unit.flow_graph = flow.graph();  unit.flow_variables = flow.variables();

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "content/byte_writer.h"

namespace torven::content {

// A flow input: port << 16 | node.
constexpr std::uint32_t flow_input(std::uint32_t node, std::uint32_t port = 0) { return port << 16 | node; }

// One node's payload, written word by word.
class FlowPayload {
public:
    FlowPayload& u32(std::uint32_t v) {
        put_u32(bytes, v);
        return *this;
    }
    FlowPayload& f32(float v);
    FlowPayload& u64(std::uint64_t v) {
        put_u64(bytes, v);
        return *this;
    }
    // An output list {count, inputs}.
    FlowPayload& list(std::initializer_list<std::uint32_t> inputs) {
        return list(std::vector<std::uint32_t>(inputs));
    }
    FlowPayload& list(const std::vector<std::uint32_t>& inputs);
    FlowPayload& matrix(const float m[16]);
    // A zero-terminated text padded with zeros to a word boundary.
    FlowPayload& text(const std::string& s);

    std::vector<std::uint8_t> bytes;
};

class FlowGraphWriter {
public:
    // The text's offset in the graph; strings precede every node.
    std::uint32_t string(const std::string& text);
    // A new node; returns its index.
    std::uint32_t node(std::uint32_t type, const FlowPayload& payload = {},
                       const std::vector<std::uint32_t>& pre_trigger = {});
    void event(std::uint32_t id, std::uint32_t node) { events_.push_back({id, node}); }
    // size bytes of the variable block, listed under name_id when it is not
    // 0; returns the byte offset.
    std::uint32_t variable(std::uint32_t name_id, std::uint32_t size, const void* initial = nullptr);
    std::uint32_t float_variable(std::uint32_t name_id, float initial) { return variable(name_id, 4, &initial); }
    std::uint32_t u32_variable(std::uint32_t name_id, std::uint32_t initial) {
        return variable(name_id, 4, &initial);
    }

    std::vector<std::uint8_t> graph() const;
    const std::vector<std::uint8_t>& variables() const { return variables_; }

private:
    struct Node {
        std::uint32_t type;
        std::vector<std::uint8_t> payload;
        std::vector<std::uint32_t> pre_trigger;
    };
    std::vector<std::uint8_t> strings_;
    std::vector<Node> nodes_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> events_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> variable_names_;
    std::vector<std::uint8_t> variables_;
};

}  // namespace torven::content
