#pragma once
// The device's immediate context. State calls only record into the
// PipelineState; draws and dispatches hand it to GlPipeline, which brings GL
// up to date; transfers (map, update, copy, clear) run on GL at once. The
// first call that needs GL makes the device's context current on the calling
// thread, which is then the render thread: calls from any other thread are
// dropped with a message on stderr.
//
// It has no count of its own: AddRef and Release count on the device.
//
//   ID3D11DeviceContext* ctx; device->GetImmediateContext(&ctx);
//   ctx->OMSetRenderTargets(1, &rtv, dsv); ctx->Draw(3, 0); ctx->Release();

#include <vector>

#include "d3d11/context_base.h"
#include "d3d11/gl_pipeline.h"

namespace d3d11_gl {

class ImmediateContext final : public ContextBase {
public:
    explicit ImmediateContext(Device& device) : device_(device), pipeline_(device) {}
    ~ImmediateContext() = default;

    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    void GetDevice(ID3D11Device** device) override;

    void IASetInputLayout(ID3D11InputLayout* layout) override;
    void IASetVertexBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers, const UINT* strides,
                            const UINT* offsets) override;
    void IASetIndexBuffer(ID3D11Buffer* buffer, DXGI_FORMAT format, UINT offset) override;
    void IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology) override;

    void set_shader(ShaderStage stage, ID3D11DeviceChild* shader, ShaderCore* core) override;
    void set_constant_buffers(ShaderStage stage, UINT start, UINT count, ID3D11Buffer* const* buffers) override;
    void set_views(ShaderStage stage, UINT start, UINT count, ID3D11ShaderResourceView* const* views) override;
    void set_samplers(ShaderStage stage, UINT start, UINT count, ID3D11SamplerState* const* samplers) override;
    void CSSetUnorderedAccessViews(UINT start, UINT count, ID3D11UnorderedAccessView* const* views,
                                   const UINT* initial_counts) override;

    void RSSetState(ID3D11RasterizerState* state) override;
    void RSSetViewports(UINT count, const D3D11_VIEWPORT* viewports) override;
    void RSSetScissorRects(UINT count, const D3D11_RECT* rects) override;
    void OMSetRenderTargets(UINT count, ID3D11RenderTargetView* const* views, ID3D11DepthStencilView* depth) override;
    void OMSetDepthStencilState(ID3D11DepthStencilState* state, UINT stencil_ref) override;
    void OMSetBlendState(ID3D11BlendState* state, const FLOAT factor[4], UINT sample_mask) override;

    void ClearRenderTargetView(ID3D11RenderTargetView* view, const FLOAT color[4]) override;
    void ClearDepthStencilView(ID3D11DepthStencilView* view, UINT flags, FLOAT depth, UINT8 stencil) override;
    void ClearDepthStencilRects(ID3D11DepthStencilView* view, UINT flags, FLOAT depth, UINT8 stencil,
                                const D3D11_RECT* rects, UINT count) override;

    void Draw(UINT vertex_count, UINT start_vertex) override;
    void DrawIndexed(UINT index_count, UINT start_index, INT base_vertex) override;
    void DrawInstanced(UINT vertex_count, UINT instance_count, UINT start_vertex, UINT start_instance) override;
    void DrawIndexedInstanced(UINT index_count, UINT instance_count, UINT start_index, INT base_vertex,
                              UINT start_instance) override;
    void Dispatch(UINT x, UINT y, UINT z) override;

    HRESULT Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP type, UINT flags,
                D3D11_MAPPED_SUBRESOURCE* mapped) override;
    void Unmap(ID3D11Resource* resource, UINT subresource) override;
    void UpdateSubresource(ID3D11Resource* resource, UINT subresource, const D3D11_BOX* box, const void* data,
                           UINT row_pitch, UINT depth_pitch) override;
    void CopySubresourceRegion(ID3D11Resource* destination, UINT destination_subresource, UINT x, UINT y, UINT z,
                               ID3D11Resource* source, UINT source_subresource, const D3D11_BOX* box) override;
    void CopyResource(ID3D11Resource* destination, ID3D11Resource* source) override;

    void ClearState() override;
    void Flush() override;
    HRESULT FinishCommandList(BOOL restore_deferred_state, ID3D11CommandList** list) override;
    void ExecuteCommandList(ID3D11CommandList* list, BOOL restore_state) override;

    // Stand-in internals; render thread unless said otherwise.
    // Makes the GL context current here and deletes what other threads
    // released; false when this thread may not use GL.
    bool begin_gl();
    // Whole new contents of a dynamic buffer (a deferred context's discard).
    void replace_buffer(Buffer* buffer, const void* data);
    HRESULT read_texture(Texture2D* texture, UINT slice, void* rgba8, SIZE_T size);
    HRESULT read_buffer(Buffer* buffer, UINT offset, UINT size, void* data);
    // Shows the texture in the window, or only ends the frame when window is
    // null or the context is headless.
    void present(Texture2D* back_buffer, SDL_Window* window, UINT sync_interval);
    // Any thread, when the device's last public reference goes.
    void drop_state() { ClearState(); }

private:
    bool begin_draw();
    void collect_garbage();
    // A single-sampled copy of a multisampled texture (the caller deletes it).
    GLuint resolve(Texture2D& texture);
    void copy_texture(Texture2D& dst, UINT dst_sub, UINT x, UINT y, Texture2D& src, UINT src_sub, UINT sx, UINT sy,
                      UINT width, UINT height);

    Device& device_;
    PipelineState state_;
    std::uint32_t dirty_ = kDirtyAll;
    GlPipeline pipeline_;
    std::vector<Garbage> garbage_;
    bool warned_thread_ = false;
};

}  // namespace d3d11_gl
