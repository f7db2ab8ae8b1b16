#pragma once
// The base of the immediate and the deferred context. The 24 per-stage calls
// of ID3D11DeviceContext (the shader, constant buffers, shader-resource views
// and samplers of each of the six stages) each become one of four calls that
// take the stage: a context implements those four, and the deferred context
// records them for the immediate one to replay.
//
// Which thread may call is each context's rule.
//
//   class ImmediateContext final : public ContextBase {
//       void set_shader(ShaderStage stage, ID3D11DeviceChild* shader, ShaderCore* core) override; ... };

#include "d3d11/shader.h"

namespace d3d11_gl {

class ContextBase : public ID3D11DeviceContext {
public:
    void VSSetShader(ID3D11VertexShader* s, ID3D11ClassInstance* const*, UINT) final;
    void VSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer* const* b) final;
    void VSSetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView* const* v) final;
    void VSSetSamplers(UINT start, UINT count, ID3D11SamplerState* const* s) final;
    void HSSetShader(ID3D11HullShader* s, ID3D11ClassInstance* const*, UINT) final;
    void HSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer* const* b) final;
    void HSSetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView* const* v) final;
    void HSSetSamplers(UINT start, UINT count, ID3D11SamplerState* const* s) final;
    void DSSetShader(ID3D11DomainShader* s, ID3D11ClassInstance* const*, UINT) final;
    void DSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer* const* b) final;
    void DSSetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView* const* v) final;
    void DSSetSamplers(UINT start, UINT count, ID3D11SamplerState* const* s) final;
    void GSSetShader(ID3D11GeometryShader* s, ID3D11ClassInstance* const*, UINT) final;
    void GSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer* const* b) final;
    void GSSetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView* const* v) final;
    void GSSetSamplers(UINT start, UINT count, ID3D11SamplerState* const* s) final;
    void PSSetShader(ID3D11PixelShader* s, ID3D11ClassInstance* const*, UINT) final;
    void PSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer* const* b) final;
    void PSSetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView* const* v) final;
    void PSSetSamplers(UINT start, UINT count, ID3D11SamplerState* const* s) final;
    void CSSetShader(ID3D11ComputeShader* s, ID3D11ClassInstance* const*, UINT) final;
    void CSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer* const* b) final;
    void CSSetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView* const* v) final;
    void CSSetSamplers(UINT start, UINT count, ID3D11SamplerState* const* s) final;

    // The stage calls, with the arguments of the per-stage ones: shader is
    // null or a shader of that stage made by this device, core its core.
    virtual void set_shader(ShaderStage stage, ID3D11DeviceChild* shader, ShaderCore* core) = 0;
    virtual void set_constant_buffers(ShaderStage stage, UINT start, UINT count, ID3D11Buffer* const* buffers) = 0;
    virtual void set_views(ShaderStage stage, UINT start, UINT count, ID3D11ShaderResourceView* const* views) = 0;
    virtual void set_samplers(ShaderStage stage, UINT start, UINT count, ID3D11SamplerState* const* samplers) = 0;
};

}  // namespace d3d11_gl
