#pragma once
// A deferred context: records every call as a command for the immediate
// context, touching no GL, so any thread may record (one thread at a time
// per context). Maps return memory of the recording: a discard map takes a
// fresh block that replays as the buffer's whole new contents; a no-overwrite
// map returns the block of the buffer's last discard in the same recording
// (so its data reaches the GPU with that discard) and fails without one.
//
//   ID3D11DeviceContext* d; device->CreateDeferredContext(0, &d);
//   d->Draw(3, 0); ID3D11CommandList* l; d->FinishCommandList(FALSE, &l);

#include <unordered_map>

#include "d3d11/command_list.h"
#include "d3d11/immediate_context.h"

namespace d3d11_gl {

class DeferredContext final : public DeviceChild<ContextBase> {
public:
    explicit DeferredContext(Device* device) : DeviceChild(device) {}

    HRESULT QueryInterface(REFIID riid, void** object) override;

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
    void Flush() override {}
    // Only restore_deferred_state FALSE: the next recording starts from the
    // cleared state, which is also what its replay starts from.
    HRESULT FinishCommandList(BOOL restore_deferred_state, ID3D11CommandList** list) override;
    void ExecuteCommandList(ID3D11CommandList* list, BOOL restore_state) override;

private:
    ~DeferredContext() override = default;

    template <class F>
    void record(F&& f) {
        commands_.emplace_back(std::forward<F>(f));
    }
    template <class T>
    void record_array(void (ContextBase::*call)(ShaderStage, UINT, UINT, T* const*), ShaderStage stage, UINT start,
                      UINT count, T* const* items);

    std::vector<Command> commands_;
    std::vector<MemoryBlock> memory_;
    std::unordered_map<Buffer*, unsigned char*> discarded_;  // the last discard block of each buffer
};

}  // namespace d3d11_gl
