#pragma once
// The Direct3D 11 interfaces of the stand-in, drawn with OpenGL 4.5 core.
//
// Threads: the device is free-threaded. Its Create* calls build CPU objects
// from copied data on any thread; GL objects appear later, on the render
// thread, when something first uses them. The render thread is the one thread
// that drives the immediate context (and so the GL context). A deferred
// context belongs to one thread at a time and records commands in memory;
// FinishCommandList turns them into a command list that ExecuteCommandList
// replays on the immediate context.
//
// Shader bytecode is the stand-in's shader container (magic, stage, GLSL 4.50
// source, input signature, binding table); see docs/shader_container.md.
//
//   ID3D11Device* dev; ID3D11DeviceContext* ctx; D3D_FEATURE_LEVEL level;
//   D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &dev, &level, &ctx);

#include "d3d11/d3d11_types.h"

struct ID3D11Device;
struct ID3D11ClassLinkage;   // never defined: only null is passed
struct ID3D11ClassInstance;  // never defined: only null is passed

struct ID3D11DeviceChild : IUnknown {
    // The device that made this object, with a reference.
    virtual void GetDevice(ID3D11Device** device) = 0;
};

struct ID3D11Resource : ID3D11DeviceChild {};

struct ID3D11Buffer : ID3D11Resource {
    virtual void GetDesc(D3D11_BUFFER_DESC* desc) = 0;
};

struct ID3D11Texture2D : ID3D11Resource {
    virtual void GetDesc(D3D11_TEXTURE2D_DESC* desc) = 0;
};

struct ID3D11View : ID3D11DeviceChild {
    // The viewed resource, with a reference.
    virtual void GetResource(ID3D11Resource** resource) = 0;
};

struct ID3D11ShaderResourceView : ID3D11View {
    virtual void GetDesc(D3D11_SHADER_RESOURCE_VIEW_DESC* desc) = 0;
};
struct ID3D11RenderTargetView : ID3D11View {
    virtual void GetDesc(D3D11_RENDER_TARGET_VIEW_DESC* desc) = 0;
};
struct ID3D11DepthStencilView : ID3D11View {
    virtual void GetDesc(D3D11_DEPTH_STENCIL_VIEW_DESC* desc) = 0;
};
struct ID3D11UnorderedAccessView : ID3D11View {
    virtual void GetDesc(D3D11_UNORDERED_ACCESS_VIEW_DESC* desc) = 0;
};

struct ID3D11VertexShader : ID3D11DeviceChild {};
struct ID3D11HullShader : ID3D11DeviceChild {};
struct ID3D11DomainShader : ID3D11DeviceChild {};
struct ID3D11GeometryShader : ID3D11DeviceChild {};
struct ID3D11PixelShader : ID3D11DeviceChild {};
struct ID3D11ComputeShader : ID3D11DeviceChild {};
struct ID3D11InputLayout : ID3D11DeviceChild {};

struct ID3D11RasterizerState : ID3D11DeviceChild {
    virtual void GetDesc(D3D11_RASTERIZER_DESC* desc) = 0;
};
struct ID3D11DepthStencilState : ID3D11DeviceChild {
    virtual void GetDesc(D3D11_DEPTH_STENCIL_DESC* desc) = 0;
};
struct ID3D11BlendState : ID3D11DeviceChild {
    virtual void GetDesc(D3D11_BLEND_DESC* desc) = 0;
};
struct ID3D11SamplerState : ID3D11DeviceChild {
    virtual void GetDesc(D3D11_SAMPLER_DESC* desc) = 0;
};

struct ID3D11CommandList : ID3D11DeviceChild {};

// Reached from the device through QueryInterface when it was made with
// D3D11_CREATE_DEVICE_DEBUG; GL debug messages then go to stderr.
struct ID3D11Debug : IUnknown {};

struct ID3D11DeviceContext : ID3D11DeviceChild {
    // Input assembly.
    virtual void IASetInputLayout(ID3D11InputLayout* layout) = 0;
    virtual void IASetVertexBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers, const UINT* strides,
                                    const UINT* offsets) = 0;
    virtual void IASetIndexBuffer(ID3D11Buffer* buffer, DXGI_FORMAT format, UINT offset) = 0;
    virtual void IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology) = 0;

    // Shader stages. Class instances are not offered: pass null and 0.
    virtual void VSSetShader(ID3D11VertexShader* shader, ID3D11ClassInstance* const* instances, UINT count) = 0;
    virtual void VSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers) = 0;
    virtual void VSSetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView* const* views) = 0;
    virtual void VSSetSamplers(UINT start, UINT count, ID3D11SamplerState* const* samplers) = 0;
    virtual void HSSetShader(ID3D11HullShader* shader, ID3D11ClassInstance* const* instances, UINT count) = 0;
    virtual void HSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers) = 0;
    virtual void HSSetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView* const* views) = 0;
    virtual void HSSetSamplers(UINT start, UINT count, ID3D11SamplerState* const* samplers) = 0;
    virtual void DSSetShader(ID3D11DomainShader* shader, ID3D11ClassInstance* const* instances, UINT count) = 0;
    virtual void DSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers) = 0;
    virtual void DSSetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView* const* views) = 0;
    virtual void DSSetSamplers(UINT start, UINT count, ID3D11SamplerState* const* samplers) = 0;
    virtual void GSSetShader(ID3D11GeometryShader* shader, ID3D11ClassInstance* const* instances, UINT count) = 0;
    virtual void GSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers) = 0;
    virtual void GSSetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView* const* views) = 0;
    virtual void GSSetSamplers(UINT start, UINT count, ID3D11SamplerState* const* samplers) = 0;
    virtual void PSSetShader(ID3D11PixelShader* shader, ID3D11ClassInstance* const* instances, UINT count) = 0;
    virtual void PSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers) = 0;
    virtual void PSSetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView* const* views) = 0;
    virtual void PSSetSamplers(UINT start, UINT count, ID3D11SamplerState* const* samplers) = 0;
    virtual void CSSetShader(ID3D11ComputeShader* shader, ID3D11ClassInstance* const* instances, UINT count) = 0;
    virtual void CSSetConstantBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers) = 0;
    virtual void CSSetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView* const* views) = 0;
    virtual void CSSetSamplers(UINT start, UINT count, ID3D11SamplerState* const* samplers) = 0;
    virtual void CSSetUnorderedAccessViews(UINT start, UINT count, ID3D11UnorderedAccessView* const* views,
                                           const UINT* initial_counts) = 0;

    // Rasterizer and output merger.
    virtual void RSSetState(ID3D11RasterizerState* state) = 0;
    virtual void RSSetViewports(UINT count, const D3D11_VIEWPORT* viewports) = 0;
    virtual void RSSetScissorRects(UINT count, const D3D11_RECT* rects) = 0;
    virtual void OMSetRenderTargets(UINT count, ID3D11RenderTargetView* const* views,
                                    ID3D11DepthStencilView* depth) = 0;
    virtual void OMSetDepthStencilState(ID3D11DepthStencilState* state, UINT stencil_ref) = 0;
    // factor null means (1, 1, 1, 1).
    virtual void OMSetBlendState(ID3D11BlendState* state, const FLOAT factor[4], UINT sample_mask) = 0;

    // Clears ignore viewports, scissors and write masks, as Direct3D's do.
    virtual void ClearRenderTargetView(ID3D11RenderTargetView* view, const FLOAT color[4]) = 0;
    virtual void ClearDepthStencilView(ID3D11DepthStencilView* view, UINT flags, FLOAT depth, UINT8 stencil) = 0;
    // The same clear of the given rectangles of the view alone (left, top,
    // right, bottom in pixels, as scissor rectangles are), the rest left as
    // it is; an empty rectangle clears nothing. This layer's own: Direct3D
    // 11.1's ClearView takes rectangles but no depth-stencil view.
    virtual void ClearDepthStencilRects(ID3D11DepthStencilView* view, UINT flags, FLOAT depth, UINT8 stencil,
                                        const D3D11_RECT* rects, UINT count) = 0;

    virtual void Draw(UINT vertex_count, UINT start_vertex) = 0;
    virtual void DrawIndexed(UINT index_count, UINT start_index, INT base_vertex) = 0;
    virtual void DrawInstanced(UINT vertex_count, UINT instance_count, UINT start_vertex, UINT start_instance) = 0;
    virtual void DrawIndexedInstanced(UINT index_count, UINT instance_count, UINT start_index, INT base_vertex,
                                      UINT start_instance) = 0;
    virtual void Dispatch(UINT x, UINT y, UINT z) = 0;

    // Buffers of dynamic usage only. On a deferred context the first map of a
    // buffer after each FinishCommandList must discard.
    virtual HRESULT Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP type, UINT flags,
                        D3D11_MAPPED_SUBRESOURCE* mapped) = 0;
    virtual void Unmap(ID3D11Resource* resource, UINT subresource) = 0;
    virtual void UpdateSubresource(ID3D11Resource* resource, UINT subresource, const D3D11_BOX* box, const void* data,
                                   UINT row_pitch, UINT depth_pitch) = 0;
    virtual void CopySubresourceRegion(ID3D11Resource* destination, UINT destination_subresource, UINT x, UINT y,
                                       UINT z, ID3D11Resource* source, UINT source_subresource,
                                       const D3D11_BOX* box) = 0;
    virtual void CopyResource(ID3D11Resource* destination, ID3D11Resource* source) = 0;

    // Unbinds everything and returns every state to its default.
    virtual void ClearState() = 0;
    virtual void Flush() = 0;
    // Deferred contexts only.
    virtual HRESULT FinishCommandList(BOOL restore_deferred_state, ID3D11CommandList** list) = 0;
    // Immediate context only. The context's state is cleared before the list
    // runs and, unless restore_state is set, after it too.
    virtual void ExecuteCommandList(ID3D11CommandList* list, BOOL restore_state) = 0;
};

struct ID3D11Device : IUnknown {
    virtual HRESULT CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial,
                                 ID3D11Buffer** buffer) = 0;
    // initial: one entry per subresource (face by face, each face's levels
    // from the largest), or null.
    virtual HRESULT CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial,
                                    ID3D11Texture2D** texture) = 0;
    virtual HRESULT CreateShaderResourceView(ID3D11Resource* resource, const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                             ID3D11ShaderResourceView** view) = 0;
    virtual HRESULT CreateRenderTargetView(ID3D11Resource* resource, const D3D11_RENDER_TARGET_VIEW_DESC* desc,
                                           ID3D11RenderTargetView** view) = 0;
    virtual HRESULT CreateDepthStencilView(ID3D11Resource* resource, const D3D11_DEPTH_STENCIL_VIEW_DESC* desc,
                                           ID3D11DepthStencilView** view) = 0;
    virtual HRESULT CreateUnorderedAccessView(ID3D11Resource* resource, const D3D11_UNORDERED_ACCESS_VIEW_DESC* desc,
                                              ID3D11UnorderedAccessView** view) = 0;
    // bytecode: a vertex-stage shader container whose input signature the
    // elements must cover.
    virtual HRESULT CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* elements, UINT count, const void* bytecode,
                                      SIZE_T length, ID3D11InputLayout** layout) = 0;
    virtual HRESULT CreateVertexShader(const void* bytecode, SIZE_T length, ID3D11ClassLinkage* linkage,
                                       ID3D11VertexShader** shader) = 0;
    virtual HRESULT CreateHullShader(const void* bytecode, SIZE_T length, ID3D11ClassLinkage* linkage,
                                     ID3D11HullShader** shader) = 0;
    virtual HRESULT CreateDomainShader(const void* bytecode, SIZE_T length, ID3D11ClassLinkage* linkage,
                                       ID3D11DomainShader** shader) = 0;
    virtual HRESULT CreateGeometryShader(const void* bytecode, SIZE_T length, ID3D11ClassLinkage* linkage,
                                         ID3D11GeometryShader** shader) = 0;
    virtual HRESULT CreatePixelShader(const void* bytecode, SIZE_T length, ID3D11ClassLinkage* linkage,
                                      ID3D11PixelShader** shader) = 0;
    virtual HRESULT CreateComputeShader(const void* bytecode, SIZE_T length, ID3D11ClassLinkage* linkage,
                                        ID3D11ComputeShader** shader) = 0;
    virtual HRESULT CreateRasterizerState(const D3D11_RASTERIZER_DESC* desc, ID3D11RasterizerState** state) = 0;
    virtual HRESULT CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC* desc, ID3D11DepthStencilState** state) = 0;
    virtual HRESULT CreateBlendState(const D3D11_BLEND_DESC* desc, ID3D11BlendState** state) = 0;
    virtual HRESULT CreateSamplerState(const D3D11_SAMPLER_DESC* desc, ID3D11SamplerState** state) = 0;
    virtual HRESULT CreateDeferredContext(UINT flags, ID3D11DeviceContext** context) = 0;
    virtual void GetImmediateContext(ID3D11DeviceContext** context) = 0;
    virtual D3D_FEATURE_LEVEL GetFeatureLevel() = 0;
};

inline constexpr IID IID_ID3D11Device = d3d11_gl::detail::make_iid(10);
inline constexpr IID IID_ID3D11DeviceContext = d3d11_gl::detail::make_iid(11);
inline constexpr IID IID_ID3D11Debug = d3d11_gl::detail::make_iid(12);
inline constexpr IID IID_ID3D11Resource = d3d11_gl::detail::make_iid(13);
inline constexpr IID IID_ID3D11Buffer = d3d11_gl::detail::make_iid(14);
inline constexpr IID IID_ID3D11Texture2D = d3d11_gl::detail::make_iid(15);
inline constexpr IID IID_ID3D11DeviceChild = d3d11_gl::detail::make_iid(16);

// adapter null takes the default adapter with D3D_DRIVER_TYPE_HARDWARE; a
// given adapter needs D3D_DRIVER_TYPE_UNKNOWN. The device achieves the first
// level of the list that the stand-in supports (11_0 and below); levels null
// means {11_0, 10_1, 10_0, 9_3, 9_2, 9_1}. Fails with E_FAIL when no GL 4.5
// core context can be made.
HRESULT D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driver_type, HMODULE software, UINT flags,
                          const D3D_FEATURE_LEVEL* levels, UINT level_count, UINT sdk_version, ID3D11Device** device,
                          D3D_FEATURE_LEVEL* achieved_level, ID3D11DeviceContext** immediate_context);
