// Render-target descriptions come from the render configuration: any
// format, face count, alignment or scale (NaN included) sizes a dependent
// target to a side of at least one pixel, or is refused by the layout.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "foundation/core/log.h"
#include "foundation/memory/memory.h"
#include "render/d3d11/d3d_texture_creator.h"
#include "support/recording_render_device.h"

using namespace torven;

namespace {
void quiet(const char*, const char*) {}

struct Input {
    u32 format, image_type, width, height, faces, mip_levels;
    f32 w_scale, h_scale;
    u32 width_align, height_align;
};
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    memory_init();
    set_log_sink(&quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < sizeof(Input))
        return 0;
    Input in;
    std::memcpy(&in, data, sizeof in);
    RenderTarget base(render_resource_kind_render_target);
    base.format = in.format;
    base.image_type = in.image_type;
    base.width = in.width;
    base.height = in.height;
    base.faces = in.faces;
    base.mip_levels = in.mip_levels;
    base.swap_chain = 0;  // an ordinary target, not a per-swap-chain placeholder
    DependentRenderTarget target;
    target.depends_on = &base;
    target.w_scale = in.w_scale;
    target.h_scale = in.h_scale;
    target.width_align = in.width_align;
    target.height_align = in.height_align;
    {
        test::RecordingRenderDevice device;
        resolve_size(target, &device);
    }
    if ((target.width == 0 || target.height == 0) && base.width != 0 && base.height != 0)
        __builtin_trap();
    Array<SubresourceLayout> layout(default_allocator());
    u64 total = 0;
    if (subresource_layout(target.description(), layout, &total) && target.format >= texture_format_unknown)
        __builtin_trap();
    layout.free();
    return 0;
}
