#pragma once
// The program records of a shader library's device data, as the render
// device reads them: one record per pass with its render states, its named
// sampler states and six stage records (vertex, domain, hull, geometry,
// pixel, compute) of bytecode and four reflection tables. Byte layout and the
// meaning of the reflection rows: docs/shader_programs.md.
//
// The records are outside input: parse_program_records checks every count
// and size against the bytes and every slot against its stage's limit, and
// refuses the whole entry with a reason. The parsed views point into the
// given bytes. Pure; any thread.
//
//   ParsedPrograms programs(allocator); const char* why;
//   if (!parse_program_records(bytes, size, programs, &why)) log_message("Shader", "%s", why);

#include "foundation/core/array.h"
#include "render/d3d11/render_resource.h"

namespace torven {

// A shader resource (kind 9) as the device creates it: the pass-in-key flag
// and the template's device-data entry (a u32 pass count, then that many
// program records). The entry must stay alive until the create command has
// executed.
struct ShaderProgramSource : RenderResource {
    u32 pass_in_key;
    u32 device_data_size;
    const u8* device_data;
};
static_assert(sizeof(ShaderProgramSource) == 24, "see docs/layout.md");

// A render-state or sampler-state entry (13 bytes in the records).
struct RenderStateEntry {
    u32 id;
    u8 kind;
    u32 value;
    u32 extra;
};

constexpr u32 max_constant_buffer_slot = 14;
constexpr u32 max_view_slot = 128;
constexpr u32 max_unordered_access_slot = 8;
constexpr u32 max_sampler_slot = 16;

struct ConstantBufferReflection {
    u32 variable_index;
    u32 size;
    u32 slot;
};
struct ViewReflection {
    u32 name_id;
    u32 variable_index;
    u32 slot;
};
struct UnorderedAccessReflection {
    u32 variable_index;
    u32 slot;
};
struct SamplerReflection {
    u32 name_id;
    u32 slot;
};

struct StageRecord {
    explicit StageRecord(Allocator& allocator)
        : constant_buffers(allocator), views(allocator), unordered_access(allocator), samplers(allocator) {}

    const u8* bytecode = nullptr;  // null: no such stage
    u32 bytecode_size = 0;
    Array<ConstantBufferReflection> constant_buffers;
    Array<ViewReflection> views;
    Array<UnorderedAccessReflection> unordered_access;
    Array<SamplerReflection> samplers;
};

struct NamedSamplerStates {
    explicit NamedSamplerStates(Allocator& allocator) : states(allocator) {}
    u32 name_id = 0;
    Array<RenderStateEntry> states;
};

// Stage records in the order of the pass programs: vertex, hull, domain,
// geometry, pixel, compute (the records list domain before hull).
struct ProgramRecord {
    explicit ProgramRecord(Allocator& allocator);

    Array<RenderStateEntry> states;
    Array<NamedSamplerStates> samplers;
    Array<StageRecord> stages;
};

using ParsedPrograms = Array<ProgramRecord>;

constexpr u32 max_program_passes = 64;

bool parse_program_records(const u8* data, u32 size, ParsedPrograms& out, const char** error);

}  // namespace torven
