/*
 * Funnels the per-stage Direct3D calls into four virtual calls that carry the stage as an
 * argument. Nothing is stored, checked or copied here: each method adds its stage and passes its
 * arguments on at once, so the behaviour, including that for null and out-of-range slots, is
 * decided by the derived context. A new binding rule therefore belongs in the four overrides,
 * where it covers all six stages.
 */
#include "d3d11/context_base.h"

namespace d3d11_gl {

// The shader's core is fetched here, while the pointer still has its stage's own type; set_shader
// sees it only as an ID3D11DeviceChild. The class instances and their count are dropped, as class
// linkage is not offered.
void ContextBase::VSSetShader(ID3D11VertexShader* s, ID3D11ClassInstance* const*, UINT) {
    set_shader(ShaderStage::vertex, s, shader_core(s));
}
void ContextBase::HSSetShader(ID3D11HullShader* s, ID3D11ClassInstance* const*, UINT) {
    set_shader(ShaderStage::hull, s, shader_core(s));
}
void ContextBase::DSSetShader(ID3D11DomainShader* s, ID3D11ClassInstance* const*, UINT) {
    set_shader(ShaderStage::domain, s, shader_core(s));
}
void ContextBase::GSSetShader(ID3D11GeometryShader* s, ID3D11ClassInstance* const*, UINT) {
    set_shader(ShaderStage::geometry, s, shader_core(s));
}
void ContextBase::PSSetShader(ID3D11PixelShader* s, ID3D11ClassInstance* const*, UINT) {
    set_shader(ShaderStage::pixel, s, shader_core(s));
}
void ContextBase::CSSetShader(ID3D11ComputeShader* s, ID3D11ClassInstance* const*, UINT) {
    set_shader(ShaderStage::compute, s, shader_core(s));
}

// The array is passed on as the caller's own pointer, valid for the length of the call. A context
// that keeps the buffers for later has to copy the entries and hold references itself.
void ContextBase::VSSetConstantBuffers(UINT start, UINT n, ID3D11Buffer* const* b) {
    set_constant_buffers(ShaderStage::vertex, start, n, b);
}
void ContextBase::HSSetConstantBuffers(UINT start, UINT n, ID3D11Buffer* const* b) {
    set_constant_buffers(ShaderStage::hull, start, n, b);
}
void ContextBase::DSSetConstantBuffers(UINT start, UINT n, ID3D11Buffer* const* b) {
    set_constant_buffers(ShaderStage::domain, start, n, b);
}
void ContextBase::GSSetConstantBuffers(UINT start, UINT n, ID3D11Buffer* const* b) {
    set_constant_buffers(ShaderStage::geometry, start, n, b);
}
void ContextBase::PSSetConstantBuffers(UINT start, UINT n, ID3D11Buffer* const* b) {
    set_constant_buffers(ShaderStage::pixel, start, n, b);
}
void ContextBase::CSSetConstantBuffers(UINT start, UINT n, ID3D11Buffer* const* b) {
    set_constant_buffers(ShaderStage::compute, start, n, b);
}

// Slot numbers stay relative to the stage: PSSetShaderResources(2, 3, v) arrives as
// set_views(pixel, 2, 3, v), with v[0] meant for slot 2 and v[2] for slot 4.
void ContextBase::VSSetShaderResources(UINT start, UINT n, ID3D11ShaderResourceView* const* v) {
    set_views(ShaderStage::vertex, start, n, v);
}
void ContextBase::HSSetShaderResources(UINT start, UINT n, ID3D11ShaderResourceView* const* v) {
    set_views(ShaderStage::hull, start, n, v);
}
void ContextBase::DSSetShaderResources(UINT start, UINT n, ID3D11ShaderResourceView* const* v) {
    set_views(ShaderStage::domain, start, n, v);
}
void ContextBase::GSSetShaderResources(UINT start, UINT n, ID3D11ShaderResourceView* const* v) {
    set_views(ShaderStage::geometry, start, n, v);
}
void ContextBase::PSSetShaderResources(UINT start, UINT n, ID3D11ShaderResourceView* const* v) {
    set_views(ShaderStage::pixel, start, n, v);
}
void ContextBase::CSSetShaderResources(UINT start, UINT n, ID3D11ShaderResourceView* const* v) {
    set_views(ShaderStage::compute, start, n, v);
}

// Samplers travel apart from the views, with their own slot range, so setting one kind does not
// disturb the other at this level.
void ContextBase::VSSetSamplers(UINT start, UINT n, ID3D11SamplerState* const* s) {
    set_samplers(ShaderStage::vertex, start, n, s);
}
void ContextBase::HSSetSamplers(UINT start, UINT n, ID3D11SamplerState* const* s) {
    set_samplers(ShaderStage::hull, start, n, s);
}
void ContextBase::DSSetSamplers(UINT start, UINT n, ID3D11SamplerState* const* s) {
    set_samplers(ShaderStage::domain, start, n, s);
}
void ContextBase::GSSetSamplers(UINT start, UINT n, ID3D11SamplerState* const* s) {
    set_samplers(ShaderStage::geometry, start, n, s);
}
void ContextBase::PSSetSamplers(UINT start, UINT n, ID3D11SamplerState* const* s) {
    set_samplers(ShaderStage::pixel, start, n, s);
}
// Compute takes the same route as the drawing stages, so an override must handle all six values of
// the stage.
void ContextBase::CSSetSamplers(UINT start, UINT n, ID3D11SamplerState* const* s) {
    set_samplers(ShaderStage::compute, start, n, s);
}

}  // namespace d3d11_gl
