/*
 * Turns each context call into a closure that makes the same call on an ImmediateContext when the
 * command list is replayed. Since the caller's arrays and structures may be gone by then, every
 * closure owns copies of them, and interface pointers are held through Ref. Setters that take
 * arrays check the count and pointer first and record nothing if they do not fit. Map is the
 * exception to copying: it hands out blocks kept in memory_, which the caller goes on filling
 * after the command is recorded. FinishCommandList moves commands and blocks together into a
 * CommandList and leaves the context empty for the next recording.
 */
#include "d3d11/deferred_context.h"

#include <array>
#include <cstring>
#include <vector>

namespace d3d11_gl {

namespace {

constexpr UINT kMaxArray = D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT;  // the longest slot array

// The interface pointers of recorded references, for the replayed call.
template <class T>
std::array<T*, kMaxArray> raw(const std::vector<Ref<T>>& refs) {
    // There is no bounds check here: callers must have limited refs to kMaxArray entries before
    // recording. Slots past refs.size() stay null. The array is returned by value, and as a
    // temporary in the replayed call's arguments it lives until that call returns, so a callee may
    // read it but must not keep its address.
    std::array<T*, kMaxArray> pointers{};
    for (std::size_t i = 0; i < refs.size(); ++i)
        pointers[i] = refs[i].get();
    return pointers;
}

// Copies size bytes into shared storage, so a closure that captures the result can itself be
// copied without duplicating the data, and the bytes live as long as the last such closure.
std::shared_ptr<std::vector<unsigned char>> copy_bytes(const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    return std::make_shared<std::vector<unsigned char>>(p, p + size);
}

}  // namespace

HRESULT DeferredContext::QueryInterface(REFIID riid, void** object) {
    return answer_query(this, riid, object, {&IID_ID3D11DeviceChild, &IID_ID3D11DeviceContext});
}

// Common path of the per-stage slot setters. The member pointer names the ContextBase method, and
// calling it on the ImmediateContext at replay dispatches virtually to that class's override. A
// count above kMaxArray, or a null array with a nonzero count, records nothing.
template <class T>
void DeferredContext::record_array(void (ContextBase::*call)(ShaderStage, UINT, UINT, T* const*), ShaderStage stage,
                                   UINT start, UINT count, T* const* items) {
    if (count > kMaxArray || (count > 0 && !items))
        return;
    // A count of 0 with a null array is fine: the range is empty and the replayed call gets count
    // 0. The closure takes its count from refs.size(), so count needs no capture.
    std::vector<Ref<T>> refs(items, items + count);
    record([call, stage, start, refs = std::move(refs)](ImmediateContext& c) {
        (c.*call)(stage, start, static_cast<UINT>(refs.size()), raw(refs).data());
    });
}

void DeferredContext::IASetInputLayout(ID3D11InputLayout* layout) {
    record([l = Ref<ID3D11InputLayout>(layout)](ImmediateContext& c) { c.IASetInputLayout(l.get()); });
}

void DeferredContext::IASetVertexBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers, const UINT* strides,
                                         const UINT* offsets) {
    // This limit is below kMaxArray, which raw() relies on at replay. The same holds for the
    // limits on unordered access views and render targets below.
    if (count > D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT || (count > 0 && !buffers))
        return;
    std::vector<Ref<ID3D11Buffer>> refs(buffers, buffers + count);
    // Missing stride or offset arrays become zeros, so replay can pass three arrays of equal
    // length whatever the caller left out.
    std::vector<UINT> s(count, 0), o(count, 0);
    for (UINT i = 0; i < count; ++i) {
        s[i] = strides ? strides[i] : 0;
        o[i] = offsets ? offsets[i] : 0;
    }
    record([start, refs = std::move(refs), s = std::move(s), o = std::move(o)](ImmediateContext& c) {
        c.IASetVertexBuffers(start, static_cast<UINT>(refs.size()), raw(refs).data(), s.data(), o.data());
    });
}

void DeferredContext::IASetIndexBuffer(ID3D11Buffer* buffer, DXGI_FORMAT format, UINT offset) {
    record([b = Ref<ID3D11Buffer>(buffer), format, offset](ImmediateContext& c) {
        c.IASetIndexBuffer(b.get(), format, offset);
    });
}

void DeferredContext::IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY t) {
    record([t](ImmediateContext& c) { c.IASetPrimitiveTopology(t); });
}

// The closure holds a reference to shader, but core is kept as a bare pointer. Nothing in the
// command itself extends the life of core, so it has to stay valid for as long as the shader
// reference does.
void DeferredContext::set_shader(ShaderStage stage, ID3D11DeviceChild* shader, ShaderCore* core) {
    record([stage, s = Ref<ID3D11DeviceChild>(shader), core](ImmediateContext& c) {
        c.set_shader(stage, s.get(), core);
    });
}

void DeferredContext::set_constant_buffers(ShaderStage stage, UINT start, UINT count, ID3D11Buffer* const* buffers) {
    record_array(&ContextBase::set_constant_buffers, stage, start, count, buffers);
}

void DeferredContext::set_views(ShaderStage stage, UINT start, UINT count, ID3D11ShaderResourceView* const* views) {
    record_array(&ContextBase::set_views, stage, start, count, views);
}

void DeferredContext::set_samplers(ShaderStage stage, UINT start, UINT count, ID3D11SamplerState* const* samplers) {
    record_array(&ContextBase::set_samplers, stage, start, count, samplers);
}

void DeferredContext::CSSetUnorderedAccessViews(UINT start, UINT count, ID3D11UnorderedAccessView* const* views,
                                                const UINT*) {
    if (count > D3D11_PS_CS_UAV_REGISTER_COUNT || (count > 0 && !views))
        return;
    std::vector<Ref<ID3D11UnorderedAccessView>> refs(views, views + count);
    // The initial counts are not part of the recording; replay passes null in their place.
    record([start, refs = std::move(refs)](ImmediateContext& c) {
        c.CSSetUnorderedAccessViews(start, static_cast<UINT>(refs.size()), raw(refs).data(), nullptr);
    });
}

void DeferredContext::RSSetState(ID3D11RasterizerState* state) {
    record([s = Ref<ID3D11RasterizerState>(state)](ImmediateContext& c) { c.RSSetState(s.get()); });
}

void DeferredContext::RSSetViewports(UINT count, const D3D11_VIEWPORT* viewports) {
    if (count > D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE || (count > 0 && !viewports))
        return;
    // Viewports are plain values, so copying the array is enough. A count of 0 is recorded too and
    // replays as a call with no viewports.
    std::vector<D3D11_VIEWPORT> v(viewports, viewports + count);
    record([v = std::move(v)](ImmediateContext& c) { c.RSSetViewports(static_cast<UINT>(v.size()), v.data()); });
}

void DeferredContext::RSSetScissorRects(UINT count, const D3D11_RECT* rects) {
    if (count > D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE || (count > 0 && !rects))
        return;
    std::vector<D3D11_RECT> r(rects, rects + count);
    record([r = std::move(r)](ImmediateContext& c) { c.RSSetScissorRects(static_cast<UINT>(r.size()), r.data()); });
}

void DeferredContext::OMSetRenderTargets(UINT count, ID3D11RenderTargetView* const* views,
                                         ID3D11DepthStencilView* depth) {
    if (count > D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT || (count > 0 && !views))
        return;
    std::vector<Ref<ID3D11RenderTargetView>> refs(views, views + count);
    // The depth view is held separately from the colour views and may be null, as may single
    // entries of the array; the positions of the colour views are kept.
    record([refs = std::move(refs), d = Ref<ID3D11DepthStencilView>(depth)](ImmediateContext& c) {
        c.OMSetRenderTargets(static_cast<UINT>(refs.size()), raw(refs).data(), d.get());
    });
}

void DeferredContext::OMSetDepthStencilState(ID3D11DepthStencilState* state, UINT ref) {
    record([s = Ref<ID3D11DepthStencilState>(state), ref](ImmediateContext& c) {
        c.OMSetDepthStencilState(s.get(), ref);
    });
}

void DeferredContext::OMSetBlendState(ID3D11BlendState* state, const FLOAT factor[4], UINT mask) {
    // A null factor means a blend factor of 1 in all four channels, as in D3D11, so the default is
    // settled here and replay passes a real array.
    std::array<FLOAT, 4> f{1.0f, 1.0f, 1.0f, 1.0f};
    if (factor)
        std::memcpy(f.data(), factor, sizeof f);
    record([s = Ref<ID3D11BlendState>(state), f, mask](ImmediateContext& c) {
        c.OMSetBlendState(s.get(), f.data(), mask);
    });
}

void DeferredContext::ClearRenderTargetView(ID3D11RenderTargetView* view, const FLOAT color[4]) {
    if (!view || !color)
        return;
    // The colour parameter is really a pointer, so its four floats have to be copied out now. The
    // size comes from the local array, because sizeof on the parameter would give the size of a
    // pointer.
    std::array<FLOAT, 4> k;
    std::memcpy(k.data(), color, sizeof k);
    record([v = Ref<ID3D11RenderTargetView>(view), k](ImmediateContext& c) {
        c.ClearRenderTargetView(v.get(), k.data());
    });
}

void DeferredContext::ClearDepthStencilView(ID3D11DepthStencilView* view, UINT flags, FLOAT depth, UINT8 stencil) {
    record([v = Ref<ID3D11DepthStencilView>(view), flags, depth, stencil](ImmediateContext& c) {
        c.ClearDepthStencilView(v.get(), flags, depth, stencil);
    });
}

void DeferredContext::ClearDepthStencilRects(ID3D11DepthStencilView* view, UINT flags, FLOAT depth, UINT8 stencil,
                                             const D3D11_RECT* rects, UINT count) {
    // With no rectangles there is nothing to clear, so no command is recorded; a null rects is not
    // taken to mean the whole view.
    if (!view || !rects || count == 0)
        return;
    std::vector<D3D11_RECT> r(rects, rects + count);
    record([v = Ref<ID3D11DepthStencilView>(view), flags, depth, stencil, r = std::move(r)](ImmediateContext& c) {
        c.ClearDepthStencilRects(v.get(), flags, depth, stencil, r.data(), static_cast<UINT>(r.size()));
    });
}

void DeferredContext::Draw(UINT n, UINT start) {
    record([n, start](ImmediateContext& c) { c.Draw(n, start); });
}
void DeferredContext::DrawIndexed(UINT n, UINT start, INT base) {
    record([n, start, base](ImmediateContext& c) { c.DrawIndexed(n, start, base); });
}
void DeferredContext::DrawInstanced(UINT n, UINT instances, UINT start, UINT first_instance) {
    // Only the parameters are used in the body, so [=] captures them and not the context pointer.
    // The command therefore does not depend on this context being alive at replay; keep it so when
    // adding to these closures.
    record([=](ImmediateContext& c) { c.DrawInstanced(n, instances, start, first_instance); });
}
void DeferredContext::DrawIndexedInstanced(UINT n, UINT instances, UINT start, INT base, UINT first_instance) {
    record([=](ImmediateContext& c) { c.DrawIndexedInstanced(n, instances, start, base, first_instance); });
}
void DeferredContext::Dispatch(UINT x, UINT y, UINT z) {
    record([=](ImmediateContext& c) { c.Dispatch(x, y, z); });
}

// Gives the caller memory of the recording instead of the buffer's storage. Only subresource 0 of
// a dynamic buffer can be mapped, with no flags, and only for the two write types. Reads are
// refused, since nothing has been executed whose result could be read.
HRESULT DeferredContext::Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP type, UINT flags,
                             D3D11_MAPPED_SUBRESOURCE* mapped) {
    auto* buffer = dynamic_cast<Buffer*>(resource);
    if (!buffer || !mapped || subresource != 0 || flags != 0 || !buffer->dynamic())
        return E_INVALIDARG;
    unsigned char* block = nullptr;
    if (type == D3D11_MAP_WRITE_DISCARD) {
        // The trailing parentheses zero the block, so bytes the caller never writes replay as 0.
        // The array's address stays the same when memory_ grows, which both the caller's pointer
        // and the command depend on.
        memory_.push_back(MemoryBlock(new unsigned char[buffer->size()]()));
        block = memory_.back().get();
        // A second discard of the same buffer replaces this entry, while the earlier block stays
        // in memory_ because the earlier command still points to it. Draws recorded between the
        // two thus see the first contents. The bare Buffer pointer is usable as a key because the
        // command recorded next holds a reference until the recording is finished.
        discarded_[buffer] = block;
        // The block's contents at replay, including what later no-overwrite
        // maps add, become the buffer's contents here.
        record([b = Ref<Buffer>(buffer), block](ImmediateContext& c) { c.replace_buffer(b.get(), block); });
    } else if (type == D3D11_MAP_WRITE_NO_OVERWRITE) {
        auto it = discarded_.find(buffer);
        if (it == discarded_.end())
            return E_INVALIDARG;
        block = it->second;
    } else {
        return E_INVALIDARG;
    }
    *mapped = D3D11_MAPPED_SUBRESOURCE{block, buffer->size(), buffer->size()};
    return S_OK;
}

// Nothing to do: the caller wrote straight into the block, and the replayed command reads it from
// there.
void DeferredContext::Unmap(ID3D11Resource*, UINT) {}

void DeferredContext::UpdateSubresource(ID3D11Resource* resource, UINT subresource, const D3D11_BOX* box,
                                        const void* data, UINT row_pitch, UINT depth_pitch) {
    if (!resource || !data)
        return;
    // Works out how many bytes the caller's data spans, so that just those are copied. For a
    // buffer only the box's left and right count: 16 to 48 gives 32 bytes. An update that fails a
    // check is dropped without a command.
    std::size_t bytes = 0;
    if (auto* buffer = dynamic_cast<Buffer*>(resource)) {
        UINT left = box ? box->left : 0, right = box ? box->right : buffer->size();
        if (left >= right || right > buffer->size())
            return;
        bytes = right - left;
    } else if (auto* texture = dynamic_cast<Texture2D*>(resource)) {
        if (subresource >= texture->subresource_count())
            return;
        // Subresources run through the mips of one array slice before the next: with 4 mips,
        // subresource 6 is mip 2 of slice 1, as 6 % 4 = 2.
        UINT mip = subresource % texture->desc().MipLevels;
        // With an inverted box these unsigned differences wrap around, but the check below returns
        // before they are used for a size.
        UINT w = box ? box->right - box->left : texture->mip_width(mip);
        UINT h = box ? box->bottom - box->top : texture->mip_height(mip);
        if (box && (box->right <= box->left || box->bottom <= box->top || w > texture->mip_width(mip) ||
                    h > texture->mip_height(mip)))
            return;
        const FormatInfo& f = texture->format();
        // Rows are counted as the format stores them, which for block-compressed formats means
        // rows of blocks, not of texels.
        UINT rows = row_count(f, h), row = row_bytes(f, w);
        if (rows > 1 && row_pitch < row)
            return;
        // The last row counts without its padding, since the caller need not have memory beyond
        // it. With 4 rows of 12 bytes and a pitch of 256 this is 3 * 256 + 12 = 780, not 1024. A
        // single row needs no pitch at all.
        bytes = std::size_t{rows - 1} * row_pitch + row;
    } else {
        return;
    }
    auto copy = copy_bytes(data, bytes);
    // The box is copied by value and replay passes the address of the closure's copy. Data starts
    // at the box's first byte in both cases, so the copied bytes need no offset.
    if (box) {
        D3D11_BOX k = *box;
        record([r = Ref<ID3D11Resource>(resource), subresource, k, copy, row_pitch, depth_pitch](ImmediateContext& c) {
            c.UpdateSubresource(r.get(), subresource, &k, copy->data(), row_pitch, depth_pitch);
        });
    } else {
        record([r = Ref<ID3D11Resource>(resource), subresource, copy, row_pitch, depth_pitch](ImmediateContext& c) {
            c.UpdateSubresource(r.get(), subresource, nullptr, copy->data(), row_pitch, depth_pitch);
        });
    }
}

void DeferredContext::CopySubresourceRegion(ID3D11Resource* destination, UINT dst_sub, UINT x, UINT y, UINT z,
                                            ID3D11Resource* source, UINT src_sub, const D3D11_BOX* box) {
    // The flag keeps a missing box apart from a zeroed one: null copies the whole subresource,
    // whereas an all-zero box is empty.
    bool has_box = box != nullptr;
    D3D11_BOX k = box ? *box : D3D11_BOX{};
    record([d = Ref<ID3D11Resource>(destination), s = Ref<ID3D11Resource>(source), dst_sub, src_sub, x, y, z, has_box,
            k](ImmediateContext& c) {
        c.CopySubresourceRegion(d.get(), dst_sub, x, y, z, s.get(), src_sub, has_box ? &k : nullptr);
    });
}

void DeferredContext::CopyResource(ID3D11Resource* destination, ID3D11Resource* source) {
    record([d = Ref<ID3D11Resource>(destination), s = Ref<ID3D11Resource>(source)](ImmediateContext& c) {
        c.CopyResource(d.get(), s.get());
    });
}

void DeferredContext::ClearState() {
    record([](ImmediateContext& c) { c.ClearState(); });
}

// Ends the recording and passes it to a new list. When state restoring is asked for, it returns
// before anything is moved, so the recorded commands remain and can still be finished with FALSE.
HRESULT DeferredContext::FinishCommandList(BOOL restore_deferred_state, ID3D11CommandList** list) {
    if (!list)
        return E_INVALIDARG;
    *list = nullptr;
    if (restore_deferred_state)
        return E_NOTIMPL;
    *list = new CommandList(device(), std::move(commands_), std::move(memory_));
    // A moved-from vector has no guaranteed contents, so both are cleared explicitly. discarded_
    // must go with them: its blocks now belong to the list, and a no-overwrite map in the next
    // recording has to fail until that recording has its own discard.
    commands_.clear();
    memory_.clear();
    discarded_.clear();
    return S_OK;
}

void DeferredContext::ExecuteCommandList(ID3D11CommandList* list, BOOL restore_state) {
    if (!list)
        return;
    // The nested list is held by reference and runs as one command at this point of the replay;
    // its commands are not copied in.
    record([l = Ref<ID3D11CommandList>(list), restore_state](ImmediateContext& c) {
        c.ExecuteCommandList(l.get(), restore_state);
    });
}

}  // namespace d3d11_gl
