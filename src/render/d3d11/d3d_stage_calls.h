#pragma once
// The per-stage calls of a device context, picked by stage number (vertex,
// hull, domain, geometry, pixel, compute): the six stages are one family
// whose calls differ only in name.
//
//   stage_set_shader(context, d3d_stage_pixel, shader);

#include "d3d11/d3d11.h"
#include "foundation/core/types.h"

namespace torven {

void stage_set_shader(ID3D11DeviceContext* context, u32 stage, IUnknown* shader);
void stage_set_constant_buffers(ID3D11DeviceContext* context, u32 stage, u32 count, ID3D11Buffer* const* buffers);
void stage_set_views(ID3D11DeviceContext* context, u32 stage, u32 start, u32 count,
                     ID3D11ShaderResourceView* const* views);
void stage_set_samplers(ID3D11DeviceContext* context, u32 stage, u32 count, ID3D11SamplerState* const* samplers);

}  // namespace torven
