// Arbitrary bytes behind a selector byte: 0 "bones", 1 "camera_animation",
// 2 "state_machine", 3 an expression's dry run (then, when accepted, its
// evaluation). Loaders refuse or accept without reading outside; accepted
// resources are unloaded again and nothing is left allocated.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "animation/animation_expression.h"
#include "animation/animation_resources.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/io/shared_buffer.h"
#include "foundation/io/stream_reader.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/trace_allocator.h"

// The low two bits of the first byte pick the branch, so 0x02 and 0x06 both reach the state
// machine loader. A refused input is an ordinary result; the run fails only through abort, when
// blocks remain or an accepted expression yields no value.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    using namespace torven;
    if (!memory_initialized())
        memory_init();
    // data[0] is read below, so an empty input has to leave here.
    if (size < 1 || size > 1u << 20)
        return 0;
    const u8 selector = data[0] & 3u;
    std::vector<u8> rest(data + 1, data + size);
    // Declared outside the inner block so that the reader, the arrays and their memory are gone
    // before live_blocks is read.
    TraceAllocator allocator("animation_resource_fuzz", default_allocator());
    {
        MemoryInputBuffer buffer(rest.data(), u32(rest.size()));
        StreamReader reader(SharedBuffer::view(buffer));
        if (selector == 0) {
            if (BonesResource* r = load_bones(reader, allocator))
                unload_bones(r, allocator);
        } else if (selector == 1) {
            if (CameraAnimationResource* r = load_camera_animation(reader, allocator))
                unload_camera_animation(r, allocator);
        } else if (selector == 2) {
            if (StateMachineResource* r = load_state_machine(reader, allocator))
                unload_state_machine(r, allocator);
        } else if (validate_expression(rest.data(), u32(rest.size()), 0, 4, nullptr)) {
            // Four entries, the same count that validate_expression was given, so an index
            // accepted by the dry run exists here.
            Array<f32> variables(allocator);
            variables.resize(4);
            Array<f32> stack(allocator);
            evaluate_expression(rest.data(), variables, stack);
            // An accepted expression must leave at least one value on the stack.
            if (stack.empty())
                std::abort();
        }
    }
    if (allocator.live_blocks() != 0)
        std::abort();
    return 0;
}
