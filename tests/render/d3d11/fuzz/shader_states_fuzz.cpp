// Program records come from content: render-state and sampler lists (any id,
// NaN floats), stage reflection (any slot) and the pass keys that pick a
// program are refused or give descriptions the state caches can order and
// slots within their stage's limits.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "foundation/core/log.h"
#include "foundation/memory/memory.h"
#include "render/d3d11/d3d_command_executor.h"
#include "render/d3d11/d3d_shader_program.h"
#include "render/d3d11/d3d_state_keys.h"

using namespace torven;

namespace {
void quiet(const char*, const char*) {}

// Checks two rules an ordered container needs from its comparison: nothing sorts before itself,
// and two values never each sort before the other. Both answers being false is accepted and means
// the values are equivalent, as when a record leaves the defaults unchanged.
template <class Less, class T>
void check_order(const T& a, const T& b) {
    Less less;
    if (less(a, a) || less(b, b) || (less(a, b) && less(b, a)))
        __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    memory_init();
    set_log_sink(&quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first 12 bytes are the key (8) and the layout (4), and the rest are the program records.
    // An input of exactly 12 bytes hands the parser an empty record block. The upper bound also
    // keeps the size within the u32 cast below.
    if (size < 12 || size > (1u << 20))
        return 0;
    u64 key;
    u32 layout;
    std::memcpy(&key, data, 8);
    std::memcpy(&layout, data + 8, 4);
    ParsedPrograms programs(default_allocator());
    const char* why = nullptr;
    if (parse_program_records(data + 12, static_cast<u32>(size - 12), programs, &why)) {
        // The result is either no_pass or an index below the number of parsed programs. With three
        // programs, layout 0 and key 2 it is 1.
        const u32 pass = pass_index(key, layout, programs.size());
        if (pass != no_pass && pass >= programs.size())
            __builtin_trap();
        for (const ProgramRecord& record : programs) {
            // Each description starts from the defaults and takes the record's states on top, so
            // every field has a value before it is compared.
            D3D11_RASTERIZER_DESC r = default_rasterizer_desc();
            apply_rasterizer_states(r, record.states);
            check_order<RasterizerDescLess>(r, default_rasterizer_desc());
            DepthStencilHolder d = {};
            d.desc = default_depth_stencil_desc();
            apply_depth_stencil_states(d, record.states);
            check_order<DepthStencilDescLess>(d.desc, default_depth_stencil_desc());
            BlendHolder b = {};
            b.desc = default_blend_desc();
            apply_blend_states(b, record.states);
            check_order<BlendDescLess>(b.desc, default_blend_desc());
            for (const NamedSamplerStates& named : record.samplers) {
                // A fresh holder for each named list keeps one sampler's states from carrying over
                // into the next.
                SamplerHolder s = {nullptr, default_sampler_desc(), false};
                apply_sampler_states(s, named.states);
                check_order<SamplerDescLess>(s.desc, default_sampler_desc());
            }
            for (const StageRecord& stage : record.stages) {
                // The limits are exclusive: a slot equal to its maximum is already out of range.
                for (const ConstantBufferReflection& cb : stage.constant_buffers)
                    if (cb.slot >= max_constant_buffer_slot)
                        __builtin_trap();
                for (const ViewReflection& v : stage.views)
                    if (v.slot >= max_view_slot)
                        __builtin_trap();
                for (const UnorderedAccessReflection& u : stage.unordered_access)
                    if (u.slot >= max_unordered_access_slot)
                        __builtin_trap();
                for (const SamplerReflection& s : stage.samplers)
                    if (s.slot >= max_sampler_slot)
                        __builtin_trap();
            }
        }
    }
    // Outside the branch, so records left by a refused parse are released too.
    programs.free();
    return 0;
}
