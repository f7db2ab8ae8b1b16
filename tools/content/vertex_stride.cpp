/*
 * Passes on the engine's element sizes and sums them over one stream's types.
 */
#include "content/vertex_stride.h"

#include "render/d3d11/vertex_element_types.h"

namespace torven::content {

std::uint32_t vertex_element_bytes(std::uint32_t element_type) { return vertex_element_size(element_type); }

std::uint32_t vertex_stride(const std::vector<std::uint32_t>& element_types) {
    std::uint32_t stride = 0;
    for (std::uint32_t type : element_types) {
        const std::uint32_t bytes = vertex_element_size(type);
        // Without this exit, an unknown type would add nothing and leave a plausible but short
        // stride.
        if (bytes == 0)
            return 0;
        stride += bytes;
    }
    return stride;
}

}  // namespace torven::content
