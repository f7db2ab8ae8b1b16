#pragma once
// The stand-in's ID3D11Device: makes every object from copied descriptions on
// any thread, owns the GL context and the immediate context, and collects the
// GL names of objects that end on other threads so that the render thread can
// delete them. It also answers ID3D11StandInReadback, ID3D11StandInShaderInfo and ID3D11Debug when it
// was made with D3D11_CREATE_DEVICE_DEBUG.
//
// Lifetime: the public count (D3D11CreateDevice, GetDevice, the immediate
// context, swap chains) and the holds of child objects are counted apart.
// When the public count reaches zero the immediate context lets go of its
// bound state, which would otherwise keep the device alive through its
// children; the device ends when children are gone too.
//
//   ID3D11Device* d = ...; ID3D11Buffer* b; d->CreateBuffer(&desc, nullptr, &b);
//   b->Release(); d->Release();

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "d3d11/gl_context.h"
#include "d3d11/standin.h"

namespace d3d11_gl {

class ImmediateContext;

enum class GlObject : std::uint8_t { buffer, texture, sampler, program, vertex_array, framebuffer };

// Work for the render thread: a GL name to delete, or (name 0) a view serial
// whose cached framebuffers must go.
struct Garbage {
    GlObject kind;
    GLuint name;
    std::uint64_t view_serial;
};

class Device final : public ID3D11Device,
                     public ID3D11StandInReadback,
                     public ID3D11StandInShaderInfo,
                     public ID3D11Debug {
public:
    static HRESULT create(UINT flags, D3D_FEATURE_LEVEL level, Device** out);

    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial,
                         ID3D11Buffer** buffer) override;
    HRESULT CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial,
                            ID3D11Texture2D** texture) override;
    HRESULT CreateShaderResourceView(ID3D11Resource* resource, const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                     ID3D11ShaderResourceView** view) override;
    HRESULT CreateRenderTargetView(ID3D11Resource* resource, const D3D11_RENDER_TARGET_VIEW_DESC* desc,
                                   ID3D11RenderTargetView** view) override;
    HRESULT CreateDepthStencilView(ID3D11Resource* resource, const D3D11_DEPTH_STENCIL_VIEW_DESC* desc,
                                   ID3D11DepthStencilView** view) override;
    HRESULT CreateUnorderedAccessView(ID3D11Resource* resource, const D3D11_UNORDERED_ACCESS_VIEW_DESC* desc,
                                      ID3D11UnorderedAccessView** view) override;
    HRESULT CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* elements, UINT count, const void* bytecode, SIZE_T length,
                              ID3D11InputLayout** layout) override;
    HRESULT CreateVertexShader(const void* code, SIZE_T length, ID3D11ClassLinkage*, ID3D11VertexShader** out) override;
    HRESULT CreateHullShader(const void* code, SIZE_T length, ID3D11ClassLinkage*, ID3D11HullShader** out) override;
    HRESULT CreateDomainShader(const void* code, SIZE_T length, ID3D11ClassLinkage*, ID3D11DomainShader** out) override;
    HRESULT CreateGeometryShader(const void* code, SIZE_T length, ID3D11ClassLinkage*,
                                 ID3D11GeometryShader** out) override;
    HRESULT CreatePixelShader(const void* code, SIZE_T length, ID3D11ClassLinkage*, ID3D11PixelShader** out) override;
    HRESULT CreateComputeShader(const void* code, SIZE_T length, ID3D11ClassLinkage*,
                                ID3D11ComputeShader** out) override;
    HRESULT CreateRasterizerState(const D3D11_RASTERIZER_DESC* desc, ID3D11RasterizerState** state) override;
    HRESULT CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC* desc, ID3D11DepthStencilState** state) override;
    HRESULT CreateBlendState(const D3D11_BLEND_DESC* desc, ID3D11BlendState** state) override;
    HRESULT CreateSamplerState(const D3D11_SAMPLER_DESC* desc, ID3D11SamplerState** state) override;
    HRESULT CreateDeferredContext(UINT flags, ID3D11DeviceContext** context) override;
    void GetImmediateContext(ID3D11DeviceContext** context) override;
    D3D_FEATURE_LEVEL GetFeatureLevel() override { return level_; }

    HRESULT ReadTexture(ID3D11Texture2D* texture, UINT array_slice, void* rgba8, SIZE_T size) override;
    HRESULT ReadBuffer(ID3D11Buffer* buffer, UINT offset, UINT size, void* data) override;
    SIZE_T LastShaderError(char* text, SIZE_T size) override;
    UINT MaxConstantBufferBytes() override { return gl_context_->max_uniform_block_size(); }
    void SetLateShaderFailure(LateShaderFailure callback, void* user) override {
        late_failure_ = callback;
        late_failure_user_ = user;
    }
    // Render thread: a shader compiled at first use did not compile (see
    // SetLateShaderFailure); stage is the ShaderStage, for the standard
    // error's line.
    void report_late_shader_failure(IUnknown* shader, int stage, const std::string& log);

    // A child object's hold on the device, apart from the public count.
    void retain() { total_.fetch_add(1, std::memory_order_relaxed); }
    void release_hold();

    GlContext& gl_context() { return *gl_context_; }
    const GlApi& gl() const { return gl_context_->gl(); }
    ImmediateContext& immediate() { return *immediate_; }
    std::uint64_t next_serial() { return serial_.fetch_add(1, std::memory_order_relaxed); }

    // Any thread: queue GL work for the render thread.
    void discard(GlObject kind, GLuint name);
    void forget_view(std::uint64_t serial);
    // Render thread: take the queued work.
    bool has_garbage() const { return garbage_pending_.load(std::memory_order_acquire); }
    void take_garbage(std::vector<Garbage>& out);

private:
    Device(std::unique_ptr<GlContext> context, D3D_FEATURE_LEVEL level, bool debug);
    ~Device();

    std::atomic<ULONG> public_{1};
    std::atomic<ULONG> total_{1};
    std::atomic<std::uint64_t> serial_{1};
    std::unique_ptr<GlContext> gl_context_;
    std::unique_ptr<ImmediateContext> immediate_;
    D3D_FEATURE_LEVEL level_;
    bool debug_;
    LateShaderFailure late_failure_ = nullptr;
    void* late_failure_user_ = nullptr;

    std::mutex garbage_lock_;
    std::vector<Garbage> garbage_;
    std::atomic<bool> garbage_pending_{false};
};

}  // namespace d3d11_gl
