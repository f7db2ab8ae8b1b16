/*
 * Records Direct3D 11 state calls in one PipelineState and turns draws and dispatches into GL
 * calls. The setters check their arguments, hold references to what is bound and raise dirty bits
 * for the groups that have one; they touch no GL. Draws, dispatches and flushes go through
 * begin_gl first, which claims the GL context, sets up the pipeline on first use and deletes
 * queued GL names. A draw then has the pipeline apply state_ and use up dirty_ before the GL call
 * is made. Command lists replay through the same object, between two full resets of its state.
 */
#include "d3d11/immediate_context.h"

#include <cstdio>

#include "d3d11/command_list.h"

namespace d3d11_gl {

namespace {

// Direct3D 11's limit on thread groups per dimension, and also the least that any conforming GL
// must accept, so no GL limit has to be queried.
constexpr UINT kMaxDispatch = 65535;

// Direct3D drops a whole call whose slot range runs past the end.
bool range_ok(UINT start, UINT count, UINT limit) { return start <= limit && count <= limit - start; }

}  // namespace

HRESULT ImmediateContext::QueryInterface(REFIID riid, void** object) {
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (!(riid == IID_IUnknown || riid == IID_ID3D11DeviceChild || riid == IID_ID3D11DeviceContext))
        return E_NOINTERFACE;
    // Counts on the device, so a context pointer obtained here keeps the whole device alive.
    AddRef();
    *object = static_cast<ID3D11DeviceContext*>(this);
    return S_OK;
}

ULONG ImmediateContext::AddRef() { return device_.AddRef(); }
ULONG ImmediateContext::Release() { return device_.Release(); }

void ImmediateContext::GetDevice(ID3D11Device** device) {
    if (!device)
        return;
    // The caller receives a reference of its own and must release it.
    device_.AddRef();
    *device = &device_;
}

// The context must be current before anything else here: both the pipeline's init and the
// deletions issue GL calls. Entry points check their arguments first and call this last, so a
// rejected call never reaches GL.
bool ImmediateContext::begin_gl() {
    if (!device_.gl_context().make_current()) {
        // Only the first dropped call prints; the flag keeps a misplaced render loop from flooding
        // stderr.
        if (!warned_thread_)
            std::fprintf(stderr,
                         "d3d11 stand-in: the immediate context was used off the render thread; call dropped\n");
        warned_thread_ = true;
        return false;
    }
    // Done lazily, because the constructor can't count on a current GL context.
    if (!pipeline_.ready())
        pipeline_.init(device_.gl());
    if (device_.has_garbage())
        collect_garbage();
    return true;
}

// Runs only from begin_gl, with the context current. Names are queued by the device until then,
// since the last release of an object may come on a thread that can't call GL.
void ImmediateContext::collect_garbage() {
    const GlApi& gl = device_.gl();
    device_.take_garbage(garbage_);
    for (const Garbage& g : garbage_) {
        switch (g.kind) {
        case GlObject::buffer: gl.DeleteBuffers(1, &g.name); break;
        case GlObject::texture: gl.DeleteTextures(1, &g.name); break;
        case GlObject::sampler: gl.DeleteSamplers(1, &g.name); break;
        case GlObject::program: gl.DeleteProgram(g.name); break;
        case GlObject::vertex_array: gl.DeleteVertexArrays(1, &g.name); break;
        // Framebuffers are cached by the pipeline per set of views, so this entry carries the
        // serial of the view that went away instead of a GL name.
        case GlObject::framebuffer: pipeline_.forget_view(gl, g.view_serial); break;
        }
    }
    garbage_.clear();
    // Deleted names may come back for new objects: forget every binding.
    pipeline_.invalidate_bindings();
}

void ImmediateContext::IASetInputLayout(ID3D11InputLayout* layout) {
    state_.layout = Ref<InputLayout>(static_cast<InputLayout*>(layout));
    dirty_ |= kDirtyVertexInput;
}

void ImmediateContext::IASetVertexBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers, const UINT* strides,
                                          const UINT* offsets) {
    if (!range_ok(start, count, D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT) || (count > 0 && !buffers))
        return;
    // Missing stride or offset arrays count as zeros. With a count of 0 the loop never reads the
    // arrays, which may then be null.
    for (UINT i = 0; i < count; ++i) {
        VertexBufferSlot& slot = state_.vertex_buffers[start + i];
        slot.buffer = Ref<Buffer>(static_cast<Buffer*>(buffers[i]));
        slot.stride = strides ? strides[i] : 0;
        slot.offset = offsets ? offsets[i] : 0;
    }
    dirty_ |= kDirtyVertexInput;
}

void ImmediateContext::IASetIndexBuffer(ID3D11Buffer* buffer, DXGI_FORMAT format, UINT offset) {
    // The format matters only with a buffer: unbinding with null accepts any format, while a real
    // buffer in another format leaves the previous binding in place.
    if (buffer && format != DXGI_FORMAT_R16_UINT && format != DXGI_FORMAT_R32_UINT)
        return;
    state_.index_buffer = Ref<Buffer>(static_cast<Buffer*>(buffer));
    state_.index_format = format;
    state_.index_offset = offset;
    // Shares the vertex input bit because in GL the element buffer binding is part of the vertex
    // array object.
    dirty_ |= kDirtyVertexInput;
}

void ImmediateContext::IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology) { state_.topology = topology; }

// Shaders, constant buffers, views and samplers raise no dirty bit: the pipeline compares them
// with its shadow of GL.
void ImmediateContext::set_shader(ShaderStage stage, ID3D11DeviceChild* shader, ShaderCore* core) {
    StageState& s = state_.stages[stage_index(stage)];
    s.shader = Ref<ID3D11DeviceChild>(shader);
    s.core = core;
}

void ImmediateContext::set_constant_buffers(ShaderStage stage, UINT start, UINT count, ID3D11Buffer* const* buffers) {
    if (!range_ok(start, count, D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT) || (count > 0 && !buffers))
        return;
    StageState& s = state_.stages[stage_index(stage)];
    for (UINT i = 0; i < count; ++i)
        s.constant_buffers[start + i] = Ref<Buffer>(static_cast<Buffer*>(buffers[i]));
}

void ImmediateContext::set_views(ShaderStage stage, UINT start, UINT count, ID3D11ShaderResourceView* const* views) {
    if (!range_ok(start, count, D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT) || (count > 0 && !views))
        return;
    StageState& s = state_.stages[stage_index(stage)];
    for (UINT i = 0; i < count; ++i)
        s.views[start + i] = Ref<ShaderResourceView>(static_cast<ShaderResourceView*>(views[i]));
}

void ImmediateContext::set_samplers(ShaderStage stage, UINT start, UINT count, ID3D11SamplerState* const* samplers) {
    if (!range_ok(start, count, D3D11_COMMONSHADER_SAMPLER_SLOT_COUNT) || (count > 0 && !samplers))
        return;
    StageState& s = state_.stages[stage_index(stage)];
    for (UINT i = 0; i < count; ++i)
        s.samplers[start + i] = Ref<SamplerState>(static_cast<SamplerState*>(samplers[i]));
}

void ImmediateContext::CSSetUnorderedAccessViews(UINT start, UINT count, ID3D11UnorderedAccessView* const* views,
                                                 const UINT*) {
    if (!range_ok(start, count, D3D11_PS_CS_UAV_REGISTER_COUNT) || (count > 0 && !views))
        return;
    for (UINT i = 0; i < count; ++i)
        state_.uavs[start + i] = Ref<UnorderedAccessView>(static_cast<UnorderedAccessView*>(views[i]));
}

void ImmediateContext::RSSetState(ID3D11RasterizerState* state) {
    state_.rasterizer = Ref<RasterizerState>(static_cast<RasterizerState*>(state));
}

void ImmediateContext::RSSetViewports(UINT count, const D3D11_VIEWPORT* viewports) {
    if (count > D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE || (count > 0 && !viewports))
        return;
    for (UINT i = 0; i < count; ++i)
        state_.viewports[i] = viewports[i];
    // Slots past the count keep old values but are out of use: after setting three viewports and
    // then one, entries 1 and 2 are stale and the count of 1 hides them. Scissors work the same
    // way.
    state_.viewport_count = count;
    dirty_ |= kDirtyViewports;
}

void ImmediateContext::RSSetScissorRects(UINT count, const D3D11_RECT* rects) {
    if (count > D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE || (count > 0 && !rects))
        return;
    for (UINT i = 0; i < count; ++i)
        state_.scissors[i] = rects[i];
    state_.scissor_count = count;
    dirty_ |= kDirtyScissors;
}

void ImmediateContext::OMSetRenderTargets(UINT count, ID3D11RenderTargetView* const* views,
                                          ID3D11DepthStencilView* depth) {
    if (count > D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT || (count > 0 && !views))
        return;
    // Replaces the whole set, unlike the slot-range setters. With a count of 2, targets 0 and 1
    // come from the array and the rest become null; testing i against count first also keeps a
    // null array unread when count is 0.
    for (UINT i = 0; i < D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT; ++i)
        state_.targets[i] = Ref<RenderTargetView>(i < count ? static_cast<RenderTargetView*>(views[i]) : nullptr);
    state_.depth = Ref<DepthStencilView>(static_cast<DepthStencilView*>(depth));
    dirty_ |= kDirtyFramebuffer;
}

void ImmediateContext::OMSetDepthStencilState(ID3D11DepthStencilState* state, UINT stencil_ref) {
    state_.depth_stencil = Ref<DepthStencilState>(static_cast<DepthStencilState*>(state));
    state_.stencil_ref = stencil_ref;
}

void ImmediateContext::OMSetBlendState(ID3D11BlendState* state, const FLOAT factor[4], UINT sample_mask) {
    state_.blend = Ref<BlendState>(static_cast<BlendState*>(state));
    // A null factor means 1, 1, 1, 1, as in Direct3D.
    for (int i = 0; i < 4; ++i)
        state_.blend_factor[i] = factor ? factor[i] : 1.0f;
    state_.sample_mask = sample_mask;
}

bool ImmediateContext::begin_draw() {
    if (!begin_gl() || !pipeline_.prepare_draw(state_, dirty_))
        return false;
    // Makes the depth texture forget any clear it holds; otherwise ClearDepthStencilView could
    // skip a clear that this draw has made necessary. It is noted even if depth writes are off,
    // which costs at most one extra clear.
    if (state_.depth && state_.depth->texture())
        state_.depth->texture()->note_write();
    return true;
}

void ImmediateContext::Draw(UINT vertex_count, UINT start_vertex) { DrawInstanced(vertex_count, 1, start_vertex, 0); }

void ImmediateContext::DrawInstanced(UINT vertex_count, UINT instance_count, UINT start_vertex, UINT start_instance) {
    if (vertex_count == 0 || instance_count == 0 || !begin_draw())
        return;
    // GL takes the first vertex before the count, the reverse of Direct3D's order.
    device_.gl().DrawArraysInstancedBaseInstance(pipeline_.mode(), static_cast<GLint>(start_vertex),
                                                 static_cast<GLsizei>(vertex_count),
                                                 static_cast<GLsizei>(instance_count), start_instance);
}

void ImmediateContext::DrawIndexed(UINT index_count, UINT start_index, INT base_vertex) {
    DrawIndexedInstanced(index_count, 1, start_index, base_vertex, 0);
}

void ImmediateContext::DrawIndexedInstanced(UINT index_count, UINT instance_count, UINT start_index, INT base_vertex,
                                            UINT start_instance) {
    if (index_count == 0 || instance_count == 0 || !state_.index_buffer || !begin_draw())
        return;
    bool wide = state_.index_format == DXGI_FORMAT_R32_UINT;
    // GL wants a byte offset into the element buffer, passed as a pointer. With an index offset of
    // 64 and a start index of 10, that is 64 + 10 * 2 = 84 for 16-bit indices and 104 for 32-bit
    // ones. The multiplication is done in pointer width, so on 64-bit targets a large start index
    // doesn't wrap.
    std::uintptr_t offset = state_.index_offset + std::uintptr_t{start_index} * (wide ? 4 : 2);
    device_.gl().DrawElementsInstancedBaseVertexBaseInstance(
        pipeline_.mode(), static_cast<GLsizei>(index_count), wide ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
        reinterpret_cast<const void*>(offset), static_cast<GLsizei>(instance_count), base_vertex, start_instance);
}

void ImmediateContext::Dispatch(UINT x, UINT y, UINT z) {
    if (x == 0 || y == 0 || z == 0 || x > kMaxDispatch || y > kMaxDispatch || z > kMaxDispatch)
        return;
    if (!begin_gl() || !pipeline_.prepare_dispatch(state_))
        return;
    // Which views the shader writes isn't known here, so every bound texture counts as written.
    for (const Ref<UnorderedAccessView>& uav : state_.uavs)
        if (uav && uav->texture())
            uav->texture()->note_write();
    const GlApi& gl = device_.gl();
    gl.DispatchCompute(x, y, z);
    // Direct3D orders a dispatch's writes before every later read.
    gl.MemoryBarrier(GL_ALL_BARRIER_BITS);
}

// Makes no GL call itself, which lets drop_state use it from any thread. All dirty bits are raised
// so the next draw applies the defaults in full.
void ImmediateContext::ClearState() {
    state_ = PipelineState{};
    dirty_ = kDirtyAll;
}

void ImmediateContext::Flush() {
    if (begin_gl())
        device_.gl().Flush();
}

HRESULT ImmediateContext::FinishCommandList(BOOL, ID3D11CommandList** list) {
    if (list)
        *list = nullptr;
    return DXGI_ERROR_INVALID_CALL;  // immediate contexts record nothing
}

void ImmediateContext::ExecuteCommandList(ID3D11CommandList* list, BOOL restore_state) {
    if (!list)
        return;
    // The copy holds its own references, so the bound objects outlive the reset below.
    PipelineState saved;
    if (restore_state)
        saved = state_;
    // A command list starts from default state and inherits nothing from the caller.
    ClearState();
    static_cast<CommandList*>(list)->replay(*this);
    // Drops what the list left bound and raises every dirty bit, so the state moved back below is
    // applied afresh by the next draw.
    ClearState();
    if (restore_state)
        state_ = std::move(saved);
}

}  // namespace d3d11_gl
