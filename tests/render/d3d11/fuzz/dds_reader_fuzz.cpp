// DDS files are outside input: any bytes are read or refused, and a read
// image holds one surface of the right size per face and level.

#include <cstddef>
#include <cstdint>

#include "foundation/core/log.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/trace_allocator.h"
#include "render/d3d11/dds_reader.h"
#include "render/texture_image.h"

using namespace torven;

namespace {
void quiet(const char*, const char*) {}
}  // namespace

// libFuzzer calls this once before the first input, so the memory set-up and the silent log sink
// hold for the whole run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    memory_init();
    set_log_sink(&quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TraceAllocator allocator("dds_fuzz", default_allocator());
    {
        TextureImage image(allocator);
        const char* why = nullptr;
        if (read_dds(image, data, size, allocator, &why)) {
            // This check must come first: the loop below indexes surfaces by level and sizes them
            // by format, so both have to be in range.
            if (image.surfaces.size() != image.faces * image.mip_levels || image.format >= texture_format_count)
                __builtin_trap();
            u32 w = image.width, h = image.height;
            volatile u8 sink = 0;
            for (u32 level = 0; level < image.mip_levels; ++level) {
                const u64 bytes = texture_surface_size(image.format, w, h);
                // Touching the last byte makes a surface shorter than its computed size an
                // out-of-bounds read; the volatile sink keeps the compiler from dropping it.
                sink = static_cast<u8>(sink ^ image.surfaces[level][bytes - 1]);
                // Each side halves but stops at 1: 8x2 goes to 4x1, 2x1, then 1x1.
                w = w / 2 ? w / 2 : 1;
                h = h / 2 ? h / 2 : 1;
            }
            for (u8* surface : image.surfaces)
                allocator.deallocate(surface);
        } else if (!why || !image.surfaces.empty()) {
            // A refusal must give a reason and leave no surfaces, because this branch frees none.
            __builtin_trap();
        }
    }
    return 0;
}
