#pragma once
// Writes the device data of a shader template: a pass count and one program
// record per pass (render states, named sampler states, six stage records of
// bytecode and four reflection tables), the byte form the render device reads.
// Stages are given vertex, hull, domain, geometry, pixel, compute and
// written in the records' order (vertex, domain, hull, geometry, pixel,
// compute). Rows and their words: docs/shader_programs.md.
//
//   ProgramRecordSource pass; pass.stages[0].bytecode = vertex_container;
//   std::vector<std::uint8_t> data = write_program_records({pass});

#include <array>
#include <cstdint>
#include <vector>

namespace torven::content {

struct StateEntry {
    std::uint32_t id = 0;
    std::uint8_t kind = 0;
    std::uint32_t value = 0;
    std::uint32_t extra = 0;
};

struct NamedSamplerSource {
    std::uint32_t name_id = 0;
    std::vector<StateEntry> states;
};

struct StageSource {
    std::vector<std::uint8_t> bytecode;  // empty: no such stage
    // {variable index, size, slot, 0}
    std::vector<std::array<std::uint32_t, 4>> constant_buffers;
    // {name id, variable index, slot, 0}
    std::vector<std::array<std::uint32_t, 4>> views;
    // {variable index, slot, 0, 0}
    std::vector<std::array<std::uint32_t, 4>> unordered_access;
    // {sampler name id, slot, 0}
    std::vector<std::array<std::uint32_t, 3>> samplers;
};

struct ProgramRecordSource {
    std::vector<StateEntry> states;
    std::vector<NamedSamplerSource> samplers;
    std::array<StageSource, 6> stages;  // vertex, hull, domain, geometry, pixel, compute
};

std::vector<std::uint8_t> write_program_records(const std::vector<ProgramRecordSource>& passes);

}  // namespace torven::content
