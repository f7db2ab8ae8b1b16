/*
 * Puts the resources of one shader stage on the device context for a draw or dispatch. Small
 * switches map a stage number to the matching context call, and D3DStageBinder::bind uses them, or
 * the executor, after looking up each reflected variable in the draw's constants. It works in a
 * fixed order: constant buffers, then views, then, for compute, unordered-access views. Since a
 * resource cannot be read and written through the pipeline at once, each step first takes a target
 * off conflicting bindings or reads a copy. The target binder's access table carries the compute
 * outputs over to later calls.
 */
#include "d3d11/d3d11.h"
#include "render/d3d11/d3d_command_executor.h"
#include "render/d3d11/d3d_resource_manager.h"
#include "render/d3d11/d3d_shader_program.h"
#include "render/d3d11/d3d_stage_calls.h"

namespace torven {

// A null shader switches the stage off. The cast is unchecked, so the interface must be of the
// kind that belongs to the stage; a number without a case of its own goes to compute.
void stage_set_shader(ID3D11DeviceContext* c, u32 stage, IUnknown* shader) {
    switch (stage) {
    case d3d_stage_vertex: c->VSSetShader(static_cast<ID3D11VertexShader*>(shader), nullptr, 0); break;
    case d3d_stage_hull: c->HSSetShader(static_cast<ID3D11HullShader*>(shader), nullptr, 0); break;
    case d3d_stage_domain: c->DSSetShader(static_cast<ID3D11DomainShader*>(shader), nullptr, 0); break;
    case d3d_stage_geometry: c->GSSetShader(static_cast<ID3D11GeometryShader*>(shader), nullptr, 0); break;
    case d3d_stage_pixel: c->PSSetShader(static_cast<ID3D11PixelShader*>(shader), nullptr, 0); break;
    default: c->CSSetShader(static_cast<ID3D11ComputeShader*>(shader), nullptr, 0); break;
    }
}

// Replaces slots 0 to n - 1, where null entries unbind; slots from n up keep what they had.
void stage_set_constant_buffers(ID3D11DeviceContext* c, u32 stage, u32 n, ID3D11Buffer* const* buffers) {
    switch (stage) {
    case d3d_stage_vertex: c->VSSetConstantBuffers(0, n, buffers); break;
    case d3d_stage_hull: c->HSSetConstantBuffers(0, n, buffers); break;
    case d3d_stage_domain: c->DSSetConstantBuffers(0, n, buffers); break;
    case d3d_stage_geometry: c->GSSetConstantBuffers(0, n, buffers); break;
    case d3d_stage_pixel: c->PSSetConstantBuffers(0, n, buffers); break;
    default: c->CSSetConstantBuffers(0, n, buffers); break;
    }
}

// The start slot allows part of the range to be changed without touching the slots below it.
void stage_set_views(ID3D11DeviceContext* c, u32 stage, u32 start, u32 n, ID3D11ShaderResourceView* const* views) {
    switch (stage) {
    case d3d_stage_vertex: c->VSSetShaderResources(start, n, views); break;
    case d3d_stage_hull: c->HSSetShaderResources(start, n, views); break;
    case d3d_stage_domain: c->DSSetShaderResources(start, n, views); break;
    case d3d_stage_geometry: c->GSSetShaderResources(start, n, views); break;
    case d3d_stage_pixel: c->PSSetShaderResources(start, n, views); break;
    default: c->CSSetShaderResources(start, n, views); break;
    }
}

void stage_set_samplers(ID3D11DeviceContext* c, u32 stage, u32 n, ID3D11SamplerState* const* samplers) {
    switch (stage) {
    case d3d_stage_vertex: c->VSSetSamplers(0, n, samplers); break;
    case d3d_stage_hull: c->HSSetSamplers(0, n, samplers); break;
    case d3d_stage_domain: c->DSSetSamplers(0, n, samplers); break;
    case d3d_stage_geometry: c->GSSetSamplers(0, n, samplers); break;
    case d3d_stage_pixel: c->PSSetSamplers(0, n, samplers); break;
    default: c->CSSetSamplers(0, n, samplers); break;
    }
}

namespace {

// The kind sits above the index bits of a handle. The range test relies on the target kinds being
// numbered without a gap from render target to back buffer.
bool is_target_handle(RenderResourceHandle handle) {
    const u32 kind = handle >> render_resource_index_bits;
    return kind >= render_resource_kind_render_target && kind <= render_resource_kind_back_buffer;
}

// The resource handle a variable of one of the given kinds holds; invalid
// when it has another kind or there is no data.
RenderResourceHandle variable_handle(const VariableBlock* block, const u8* constants, u32 index, u32 low_kind,
                                     u32 high_kind) {
    ShaderVariable v;
    // The lookup must come before the kind tests, because v holds nothing until it succeeds.
    if (!constants || !shader_variable(block, index, &v) || v.kind < low_kind || v.kind > high_kind)
        return invalid_render_resource_handle;
    return read_payload<RenderResourceHandle>(constants, v.offset);
}

// The view that reads a texture or render target, sRGB or linear.
ID3D11ShaderResourceView* resource_view(D3DCommandExecutor& executor, RenderResourceHandle handle, bool srgb) {
    D3DResourceManager& manager = executor.resources();
    // Null results are bound like any other view, so a missing resource clears its slot instead of
    // leaving an earlier draw's view there.
    if (handle == invalid_render_resource_handle)
        return nullptr;
    if (!is_target_handle(handle)) {
        const D3DTextureRecord* t = manager.texture(handle);
        if (!t)
            return nullptr;
        return (srgb ? t->srgb_view : t->view).get<ID3D11ShaderResourceView>();
    }
    D3DRenderTargetRecord* record = manager.render_target(handle);
    if (!record)
        return nullptr;
    D3DTargetBinder& binder = executor.target_binder();
    // A target still bound as a compute output cannot be read as well, so that binding is removed
    // before a view is handed out.
    binder.unbind_access(executor.device_context(), record);
    // A target being drawn into is read through its copy.
    const RenderTarget* bound = record->is_depth ? nullptr : binder.bound_target(record);
    // Depth targets skip this test and are read through their own view. For the others, falling
    // back to the bound target when no copy is available would read what is being written, so null
    // is returned instead.
    if (bound) {
        D3DRenderTargetRecord* copy =
            manager.render_target_copy(executor.device_context(), *bound, *record, &executor.copy_count);
        if (!copy)
            return nullptr;
        record = copy;
    }
    return (srgb ? record->srgb_view : record->view).get<ID3D11ShaderResourceView>();
}

}  // namespace

void D3DStageBinder::bind(D3DCommandExecutor& executor, u32 stage, const StageRecord& reflection,
                          const VariableBlock* block, const u8* constants) const {
    ID3D11DeviceContext* context = executor.device_context();
    D3DResourceManager& manager = executor.resources();

    ID3D11Buffer* buffers[max_constant_buffer_slot] = {};
    u32 buffer_count = 0;
    // The index pairs the reflection with the buffers made in set_up, and the second bound stops
    // at what was really set up.
    for (u32 i = 0; i < reflection.constant_buffers.size() && i < constant_buffers.size(); ++i) {
        const ConstantBufferReflection& cb = reflection.constant_buffers[i];
        ShaderVariable v;
        if (constants && shader_variable(block, cb.variable_index, &v)) {
            const u8* data = nullptr;
            // Kind 1 stores an address 8 bytes into its payload; other kinds store a 32-bit offset
            // from the start of constants. With v.offset 64 and 256 stored at byte 72, the data
            // begins at constants + 256. It must cover the buffer's full size.
            if (v.kind == 1)
                data = read_payload<const u8*>(constants, v.offset + 8);
            else
                data = constants + read_payload<u32>(constants, v.offset + 8);
            if (data)
                manager.constants().upload(context, *constant_buffers[i].buffer, constant_buffers[i].size, data);
        }
        // The buffer is bound even when nothing was uploaded, and then shows its previous
        // contents.
        buffers[cb.slot] = constant_buffers[i].buffer->buffer();
        // The count reaches the highest slot used: slots 0 and 2 give 3, with slot 1 bound as
        // null.
        if (cb.slot + 1 > buffer_count)
            buffer_count = cb.slot + 1;
    }
    if (buffer_count > 0)
        stage_set_constant_buffers(context, stage, buffer_count, buffers);

    ID3D11ShaderResourceView* views[max_view_slot] = {};
    u32 view_count = 0;
    for (u32 k = 0; k < reflection.views.size(); ++k) {
        const ViewReflection& view = reflection.views[k];
        const RenderResourceHandle handle = variable_handle(block, constants, view.variable_index, 2, 3);
        // Resolving a view can unbind a target or make a copy, so all views are resolved before
        // the set is handed over.
        views[view.slot] = resource_view(executor, handle, k < srgb.size() && srgb[k]);
        if (view.slot + 1 > view_count)
            view_count = view.slot + 1;
    }
    // Compute passes its set on even when it is empty, while other stages without views are left
    // alone.
    if (view_count > 0 || stage == d3d_stage_compute)
        executor.set_stage_views(stage, view_count, views);

    // Compute shaders without unordered-access views also leave here, and the slots keep their
    // earlier contents.
    if (stage != d3d_stage_compute || reflection.unordered_access.size() == 0)
        return;
    D3DTargetBinder& binder = executor.target_binder();
    ID3D11UnorderedAccessView* uavs[max_unordered_access_slot] = {};
    D3DRenderTargetRecord* records[max_unordered_access_slot] = {};
    u32 uav_count = 0;
    for (const UnorderedAccessReflection& u : reflection.unordered_access) {
        const RenderResourceHandle handle = variable_handle(block, constants, u.variable_index, 4, 4);
        D3DRenderTargetRecord* record =
            handle != invalid_render_resource_handle ? manager.render_target(handle) : nullptr;
        records[u.slot] = record;
        uavs[u.slot] = record ? record->uav.get<ID3D11UnorderedAccessView>() : nullptr;
        if (u.slot + 1 > uav_count)
            uav_count = u.slot + 1;
    }
    // Targets about to be written are first taken out of the shader views and render targets. This
    // comes after the views were set, so for a target named as both, the write binding has the
    // last word.
    for (u32 i = 0; i < uav_count; ++i) {
        if (!records[i])
            continue;
        executor.unbind_views(records[i]);
        executor.take_out_of_targets(records[i]);
    }
    context->CSSetUnorderedAccessViews(0, uav_count, uavs, nullptr);
    // The table has to mirror the context, empty slots included, because resource_view later asks
    // the binder to unbind by target record. Slots from uav_count up are unchanged in both.
    for (u32 i = 0; i < uav_count; ++i)
        binder.access[i] = {records[i], uavs[i]};
}

}  // namespace torven
