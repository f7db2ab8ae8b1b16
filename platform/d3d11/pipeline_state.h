#pragma once
// Everything a Direct3D 11 context binds, as the immediate context holds it
// between calls: the CPU side of the pipeline, which GlPipeline turns into GL
// state at the next draw. A value-initialised PipelineState is Direct3D's
// cleared state (ClearState).
//
// Owned by one context; one thread at a time.
//
//   PipelineState s; s.stages[stage_index(ShaderStage::pixel)].views[0] = view;
//   s = PipelineState{};  // ClearState

#include "d3d11/input_layout.h"
#include "d3d11/shader.h"
#include "d3d11/state_objects.h"
#include "d3d11/views.h"

namespace d3d11_gl {

constexpr int stage_index(ShaderStage s) { return static_cast<int>(s); }

struct StageState {
    Ref<ID3D11DeviceChild> shader;
    ShaderCore* core = nullptr;
    Ref<Buffer> constant_buffers[D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT];
    Ref<SamplerState> samplers[D3D11_COMMONSHADER_SAMPLER_SLOT_COUNT];
    Ref<ShaderResourceView> views[D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT];
};

struct VertexBufferSlot {
    Ref<Buffer> buffer;
    UINT stride = 0;
    UINT offset = 0;
};

struct PipelineState {
    Ref<InputLayout> layout;
    VertexBufferSlot vertex_buffers[D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT];
    Ref<Buffer> index_buffer;
    DXGI_FORMAT index_format = DXGI_FORMAT_UNKNOWN;
    UINT index_offset = 0;
    D3D11_PRIMITIVE_TOPOLOGY topology = D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED;

    StageState stages[kShaderStageCount];
    Ref<UnorderedAccessView> uavs[D3D11_PS_CS_UAV_REGISTER_COUNT];

    Ref<RasterizerState> rasterizer;
    D3D11_VIEWPORT viewports[D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE] = {};
    UINT viewport_count = 0;
    D3D11_RECT scissors[D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE] = {};
    UINT scissor_count = 0;

    Ref<RenderTargetView> targets[D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT];
    Ref<DepthStencilView> depth;
    Ref<DepthStencilState> depth_stencil;
    UINT stencil_ref = 0;
    Ref<BlendState> blend;
    FLOAT blend_factor[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    UINT sample_mask = 0xFFFFFFFFu;
};

// What changed since the last draw.
enum Dirty : std::uint32_t {
    kDirtyFramebuffer = 1 << 0,
    kDirtyViewports = 1 << 1,
    kDirtyScissors = 1 << 2,
    kDirtyVertexInput = 1 << 3,
    kDirtyAll = 0xFFFFFFFFu,
};

}  // namespace d3d11_gl
