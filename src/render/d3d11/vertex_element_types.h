#pragma once
// The element types of vertex declarations: the Direct3D format of each and
// the bytes it takes in a vertex. The sizes are the formats' own, so the
// offsets the device computes and the strides the content tools write agree
// with what the input assembler reads. Types 11 and above do not exist.
//
//   u32 stride = 0; for (auto& e : elements) stride += vertex_element_size(e.element_type);

#include "foundation/core/types.h"

namespace torven {

constexpr u32 vertex_element_type_count = 11;

// DXGI format numbers, so that this table needs no platform header.
constexpr u32 vertex_element_dxgi_format[vertex_element_type_count] = {
    41,  // R32_FLOAT
    16,  // R32G32_FLOAT
    6,   // R32G32B32_FLOAT
    2,   // R32G32B32A32_FLOAT
    28,  // R8G8B8A8_UNORM
    38,  // R16G16_SINT
    14,  // R16G16B16A16_SINT
    43,  // R32_SINT
    18,  // R32G32_SINT
    8,   // R32G32B32_SINT
    4,   // R32G32B32A32_SINT
};

constexpr u32 vertex_element_bytes[vertex_element_type_count] = {4, 8, 12, 16, 4, 4, 8, 4, 8, 12, 16};

// 0 for a type outside the table.
constexpr u32 vertex_element_size(u32 element_type) {
    return element_type < vertex_element_type_count ? vertex_element_bytes[element_type] : 0;
}

}  // namespace torven
