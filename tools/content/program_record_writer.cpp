/*
 * Serialises a list of passes into one unaligned byte stream: states, then named samplers, then
 * six stages for each pass. Every variable-length part is preceded by its element count, which is
 * all a reader has to find the next part, so counts and data must stay in step.
 */
#include "content/program_record_writer.h"

namespace torven::content {

namespace {

// Shifts out the lowest byte first, so the stream is little-endian on any host: 0x01020304 becomes
// 04 03 02 01.
void put(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// An entry takes 13 bytes, since kind is a single byte between 32-bit words.
void put_states(std::vector<std::uint8_t>& out, const std::vector<StateEntry>& states) {
    put(out, static_cast<std::uint32_t>(states.size()));
    for (const StateEntry& s : states) {
        put(out, s.id);
        out.push_back(s.kind);
        put(out, s.value);
        put(out, s.extra);
    }
}

// The count is in rows, not words; the row width N is not stored, so the reader must know it.
template <std::size_t N>
void put_rows(std::vector<std::uint8_t>& out, const std::vector<std::array<std::uint32_t, N>>& rows) {
    put(out, static_cast<std::uint32_t>(rows.size()));
    for (const auto& row : rows)
        for (std::uint32_t word : row)
            put(out, word);
}

}  // namespace

std::vector<std::uint8_t> write_program_records(const std::vector<ProgramRecordSource>& passes) {
    // The records list domain before hull.
    constexpr int record_order[6] = {0, 2, 1, 3, 4, 5};
    std::vector<std::uint8_t> out;
    put(out, static_cast<std::uint32_t>(passes.size()));
    for (const ProgramRecordSource& pass : passes) {
        put_states(out, pass.states);
        put(out, static_cast<std::uint32_t>(pass.samplers.size()));
        for (const NamedSamplerSource& sampler : pass.samplers) {
            put(out, sampler.name_id);
            put_states(out, sampler.states);
        }
        // A stage with nothing in it still writes its five zero counts, 20 bytes, which keeps the
        // later stages in their places.
        for (int stage : record_order) {
            const StageSource& s = pass.stages[stage];
            put(out, static_cast<std::uint32_t>(s.bytecode.size()));
            out.insert(out.end(), s.bytecode.begin(), s.bytecode.end());
            put_rows(out, s.constant_buffers);
            put_rows(out, s.views);
            put_rows(out, s.unordered_access);
            put_rows(out, s.samplers);
        }
    }
    return out;
}

}  // namespace torven::content
