/*
 * Assembles a flow graph from parts gathered in any order. string, node, event and variable only
 * append to their own lists and hand back offsets or indices, which callers pack into later
 * payloads. graph then lays everything out behind the header and patches the header words once
 * each table's position is known. It sorts copies of the tables, so it can be called repeatedly
 * and between additions.
 */
#include "content/flow_graph_writer.h"

#include <algorithm>
#include <cstring>

namespace torven::content {

FlowPayload& FlowPayload::f32(float v) {
    std::uint32_t word;
    std::memcpy(&word, &v, 4);
    return u32(word);
}

FlowPayload& FlowPayload::list(const std::vector<std::uint32_t>& inputs) {
    u32(static_cast<std::uint32_t>(inputs.size()));
    for (std::uint32_t input : inputs)
        u32(input);
    return *this;
}

FlowPayload& FlowPayload::matrix(const float m[16]) {
    for (int i = 0; i < 16; ++i)
        f32(m[i]);
    return *this;
}

FlowPayload& FlowPayload::text(const std::string& s) {
    bytes.insert(bytes.end(), s.begin(), s.end());
    // At least one zero is added: "abc" takes 4 bytes and "abcd" takes 8.
    bytes.resize(bytes.size() + 4 - s.size() % 4, 0);
    return *this;
}

std::uint32_t FlowGraphWriter::string(const std::string& text) {
    // The pool directly follows the 28-byte header in graph(), which makes this offset final at
    // once: after "abc" at 28 the next text is at 32.
    const std::uint32_t at = 28 + static_cast<std::uint32_t>(strings_.size());
    strings_.insert(strings_.end(), text.begin(), text.end());
    strings_.resize(strings_.size() + 4 - text.size() % 4, 0);
    return at;
}

std::uint32_t FlowGraphWriter::node(std::uint32_t type, const FlowPayload& payload,
                                    const std::vector<std::uint32_t>& pre_trigger) {
    nodes_.push_back({type, payload.bytes, pre_trigger});
    return static_cast<std::uint32_t>(nodes_.size() - 1);
}

std::uint32_t FlowGraphWriter::variable(std::uint32_t name_id, std::uint32_t size, const void* initial) {
    const std::uint32_t at = static_cast<std::uint32_t>(variables_.size());
    // Sizes round up to whole words, so 5 bytes take 8 and the next variable stays aligned. Only
    // size bytes are read from initial.
    variables_.resize(at + ((size + 3) & ~3u), 0);
    if (initial)
        std::memcpy(variables_.data() + at, initial, size);
    if (name_id != 0)
        variable_names_.push_back({name_id, at});
    return at;
}

std::vector<std::uint8_t> FlowGraphWriter::graph() const {
    std::vector<std::uint8_t> out(28, 0);
    put_bytes(out, strings_);
    std::vector<std::uint32_t> node_offsets;
    for (const Node& n : nodes_) {
        node_offsets.push_back(static_cast<std::uint32_t>(out.size()));
        put_u32(out, n.type);
        // Holds the offset of the pre-trigger list; it stays 0 for a node without one.
        put_u32(out, 0);
        put_bytes(out, n.payload);
    }
    // Pre-trigger lists go after the records, their offsets patched in.
    for (size_t i = 0; i < nodes_.size(); ++i) {
        if (nodes_[i].pre_trigger.empty())
            continue;
        const std::uint32_t at = static_cast<std::uint32_t>(out.size());
        put_u32(out, static_cast<std::uint32_t>(nodes_[i].pre_trigger.size()));
        for (std::uint32_t input : nodes_[i].pre_trigger)
            put_u32(out, input);
        std::memcpy(out.data() + node_offsets[i] + 4, &at, 4);
    }
    const auto patch = [&out](std::uint32_t offset, std::uint32_t value) { std::memcpy(out.data() + offset, &value, 4); };
    patch(4, static_cast<std::uint32_t>(out.size()));
    for (std::uint32_t offset : node_offsets)
        put_u32(out, offset);
    auto events = events_;
    // Equal ids keep the order in which they were added.
    std::stable_sort(events.begin(), events.end(), [](auto& a, auto& b) { return a.first < b.first; });
    patch(8, static_cast<std::uint32_t>(events.size()));
    patch(12, static_cast<std::uint32_t>(out.size()));
    for (auto& [id, node] : events) {
        put_u32(out, id);
        put_u32(out, node);
    }
    auto names = variable_names_;
    std::stable_sort(names.begin(), names.end(), [](auto& a, auto& b) { return a.first < b.first; });
    patch(16, static_cast<std::uint32_t>(names.size()));
    patch(20, static_cast<std::uint32_t>(out.size()));
    for (auto& [id, offset] : names) {
        put_u32(out, id);
        put_u32(out, offset);
    }
    patch(24, static_cast<std::uint32_t>(variables_.size()));
    return out;
}

}  // namespace torven::content
