#pragma once
// Vertex strides of the content the tools write, from the engine's own table
// of element sizes, so that a stream's stride equals the offsets the device
// computes for its declaration.
//
//   std::uint32_t stride = vertex_stride({2, 2, 1});  // position, normal, uv: 32

#include <cstdint>
#include <vector>

namespace torven::content {

// Bytes of one element of the type; 0 for an unknown type.
std::uint32_t vertex_element_bytes(std::uint32_t element_type);
// Sum over the elements of one stream; 0 when any type is unknown.
std::uint32_t vertex_stride(const std::vector<std::uint32_t>& element_types);

}  // namespace torven::content
