/*
 * Replays the messages named by sorted items into a D3D11 context and can close the result into a
 * command list. D3DCommandExecutor::execute walks each item's byte range; target, viewport and
 * scissor messages change state that stays in force for later items, and a draw picks its pass
 * from the item's key and binds what that pass needs. The executor remembers what it last set on
 * the context and skips calls that would change nothing, so those records must match the context:
 * reset belongs with a cleared context. D3DTargetBinder collects target changes and binds them at
 * the next draw. Input layouts made on the way stay with the executor until end hands them to the
 * manager.
 */
#include "render/d3d11/d3d_command_executor.h"

#include <cmath>

#include "foundation/memory/temp_allocator.h"
#include "render/d3d11/d3d_render_device.h"
#include "render/d3d11/d3d_resource_manager.h"
#include "render/d3d11/d3d_shader_program.h"
#include "render/d3d11/d3d_stage_calls.h"
#include "render/d3d11/d3d_texture_creator.h"
#include "render/draw_batch.h"
#include "render/shader_binding.h"

namespace torven {

namespace {

// Size of one row in a resource list, whose rows start after a 4-byte count.
constexpr u32 resource_list_row_bytes = 12;

// Rounds toward zero, so half of 1023 is 511. Viewports, scissors and the partial depth clear all
// use it, which keeps their edges consistent.
f32 truncated(f32 fraction, f32 size) { return std::trunc(fraction * size); }

// Tessellation decides first: with both a hull and a domain shader the input is 3-point patches,
// whatever the primitive type. Otherwise 1 means lines and every other value triangles.
D3D11_PRIMITIVE_TOPOLOGY topology_of(u32 primitive_type, const D3DPassProgram& pass) {
    if (pass.stages[d3d_stage_hull] && pass.stages[d3d_stage_domain])
        return D3D11_PRIMITIVE_TOPOLOGY_3_CONTROL_POINT_PATCHLIST;
    return primitive_type == 1 ? D3D11_PRIMITIVE_TOPOLOGY_LINELIST : D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST;
}

}  // namespace

// Looks up a row of the block's resource list. Index 2 starts at 4 + 2 * 12 = 28, so its kind is
// read at 32 and its offset at 36. When there is no list or the index is past the count, it
// returns false and leaves out untouched.
bool shader_variable(const VariableBlock* block, u32 index, ShaderVariable* out) {
    if (!block || !block->resources)
        return false;
    const u32 count = read_payload<u32>(block->resources, 0);
    if (index >= count)
        return false;
    const u32 row = 4 + index * resource_list_row_bytes;
    out->kind = read_payload<u32>(block->resources, row + 4);
    out->offset = read_payload<u32>(block->resources, row + 8);
    return true;
}

// Target binder.

void D3DTargetBinder::reset() { *this = D3DTargetBinder(); }

// Records the new binding and marks the binder dirty; apply passes it to the context later, so
// several changes cost one call. A null target empties the slot and leaves the stored size as it
// was.
void D3DTargetBinder::set_target(D3DCommandExecutor& executor, u32 slot, RenderTarget* target, u32 view) {
    if (slot >= max_color_targets)
        return;
    D3DRenderTargetRecord* record = target ? executor.resources().render_target(target->handle) : nullptr;
    Slot& s = colors[slot];
    // The record is compared as well as the target, because the handle may now lead to another
    // record for the same target.
    if (s.record == record && s.view == view && s.target == target)
        return;
    if (target) {
        color_width = static_cast<f32>(target->width);
        color_height = static_cast<f32>(target->height);
    }
    // D3D11 does not allow a resource to be a shader input and an output at once. Taking it out of
    // the input and compute slots here also keeps the executor's own lists in step with the
    // context.
    executor.unbind_views(record);
    unbind_access(executor.device_context(), record);
    s = {target, record, view};
    dirty = true;
}

void D3DTargetBinder::set_depth_stencil(D3DCommandExecutor& executor, RenderTarget* target, u32 view) {
    D3DRenderTargetRecord* record = target ? executor.resources().render_target(target->handle) : nullptr;
    if (depth.record == record && depth.view == view && depth.target == target)
        return;
    if (target) {
        depth_width = static_cast<f32>(target->width);
        depth_height = static_cast<f32>(target->height);
    }
    executor.unbind_views(record);
    unbind_access(executor.device_context(), record);
    depth = {target, record, view};
    dirty = true;
}

// Removes the record from each of the eight compute access slots that holds it, on the context and
// in access together. A null record returns early, since it would match the empty slots.
void D3DTargetBinder::unbind_access(ID3D11DeviceContext* context, const D3DRenderTargetRecord* record) {
    if (!record)
        return;
    for (u32 i = 0; i < 8; ++i) {
        if (access[i].record != record)
            continue;
        ID3D11UnorderedAccessView* none = nullptr;
        context->CSSetUnorderedAccessViews(i, 1, &none, nullptr);
        access[i] = {};
    }
}

// Binds the collected targets in one call. srgb, when given, holds one flag per colour slot that
// chooses the sRGB views over the linear ones. A view index beyond the record's list leaves that
// slot null.
void D3DTargetBinder::apply(D3DCommandExecutor& executor, const u8* srgb) {
    ID3D11RenderTargetView* rtvs[max_color_targets] = {};
    for (u32 i = 0; i < max_color_targets; ++i) {
        const D3DRenderTargetRecord* r = colors[i].record;
        if (!r)
            continue;
        const Array<D3DComRef>& list = srgb && srgb[i] ? r->srgb_rtvs : r->rtvs;
        if (colors[i].view < list.size())
            rtvs[i] = list[colors[i].view].get<ID3D11RenderTargetView>();
    }
    ID3D11DepthStencilView* dsv = nullptr;
    if (depth.record && depth.view < depth.record->dsvs.size())
        dsv = depth.record->dsvs[depth.view].get<ID3D11DepthStencilView>();
    // All slots are passed, including null ones, so targets left from an earlier binding are
    // unbound.
    executor.device_context()->OMSetRenderTargets(max_color_targets, rtvs, dsv);
    dirty = false;
    // Viewports and scissors are kept as fractions, so their pixel sizes must be worked out again
    // for the new targets.
    executor.reapply_viewports();
}

// Clears through the views themselves, which need not be bound, so it works while the binder is
// still dirty.
void D3DTargetBinder::clear(D3DCommandExecutor& executor, u32 flags) {
    ID3D11DeviceContext* context = executor.device_context();
    if (flags & 1) {
        for (const Slot& s : colors) {
            // The first slot without a record ends the colour clear, so colour targets are
            // expected from slot 0 upwards without gaps.
            if (!s.record)
                break;
            if (s.view < s.record->rtvs.size() && s.record->rtvs[s.view].get())
                context->ClearRenderTargetView(s.record->rtvs[s.view].get<ID3D11RenderTargetView>(),
                                               s.target->clear_color);
        }
    }
    // Moves bits 1 and 2 to the places of D3D11_CLEAR_DEPTH (1) and D3D11_CLEAR_STENCIL (2): flags
    // 6 gives 3, both, and flags 2 gives 1, depth alone.
    const UINT depth_flags = (flags >> 1) & 3;
    if (!depth_flags || !depth.record || depth.view >= depth.record->dsvs.size() || !depth.record->dsvs[depth.view].get())
        return;
    auto* view = depth.record->dsvs[depth.view].get<ID3D11DepthStencilView>();
    if (!(flags & clear_message_within_viewport)) {
        context->ClearDepthStencilView(view, depth_flags, 1.0f, 0);
        return;
    }
    // The first viewport's pixels, as the draws take them.
    if (executor.viewport_count == 0)
        return;
    const Viewport& v = executor.viewports[0];
    const LONG left = static_cast<LONG>(truncated(v.x, depth_width));
    const LONG top = static_cast<LONG>(truncated(v.y, depth_height));
    // Position and extent are truncated apart and then added. On a 1023-pixel width, x 0.5 and
    // width 0.5 give 511 to 1022, not 1023.
    const D3D11_RECT rect{left, top, left + static_cast<LONG>(truncated(v.width, depth_width)),
                          top + static_cast<LONG>(truncated(v.height, depth_height))};
    context->ClearDepthStencilRects(view, depth_flags, 1.0f, 0, &rect, 1);
}

// The target through which a record is bound, colour slots before depth, or null when it is not
// bound. The null test matters because a slot may hold a target whose record was not found.
RenderTarget* D3DTargetBinder::bound_target(const D3DRenderTargetRecord* record) const {
    if (!record)
        return nullptr;
    for (const Slot& s : colors)
        if (s.record == record)
            return s.target;
    return depth.record == record ? depth.target : nullptr;
}

// Executor.

D3DCommandExecutor::D3DCommandExecutor(D3DRenderDevice& owner, D3DResourceManager& resource_manager,
                                       Allocator& memory)
    : allocator(memory),
      device(owner),
      manager(resource_manager),
      pending_layouts(memory),
      vertex_ring(owner.d3d_device(), D3D11_BIND_VERTEX_BUFFER),
      index_ring(owner.d3d_device(), D3D11_BIND_INDEX_BUFFER) {
    reset();
}

// Releases what was not handed on: a finished list nobody took, and layouts created since the last
// end.
D3DCommandExecutor::~D3DCommandExecutor() {
    if (command_list)
        command_list->Release();
    for (const PendingLayout& p : pending_layouts)
        manager.release_input_layout(p.layout);
    pending_layouts.free();
}

// Returns to the defaults: one viewport and one scissor covering the whole target, depth range 0
// to 1, no shader views and no targets. It makes no call on the context.
void D3DCommandExecutor::reset() {
    forget_pipeline();
    viewports[0] = {0, 0, 1, 1, 0, 1};
    viewport_count = 1;
    scissors[0] = {0, 0, 1, 1};
    scissor_count = 1;
    for (u32 stage = 0; stage < d3d_stage_count; ++stage) {
        // Entries from view_counts upwards are already null, as set_stage_views keeps them, so the
        // used part is enough.
        for (u32 i = 0; i < view_counts[stage]; ++i)
            views[stage][i] = nullptr;
        view_counts[stage] = 0;
    }
    // After ClearState nothing is bound: a target that lands on the same
    // record must be bound again.
    targets.reset();
}

// Forgets the pipeline state last set, so the next draw sets it again. A null entry means nothing
// is bound there: draw does not unset a stage whose remembered shader is null, so the context
// itself must be clear too.
void D3DCommandExecutor::forget_pipeline() {
    for (u32 i = 0; i < max_vertex_streams; ++i) {
        vertex_buffers[i] = nullptr;
        strides[i] = 0;
        offsets[i] = 0;
    }
    pass = nullptr;
    // A count of 0 makes the next non-empty sampler list differ, so the old pointers in samplers
    // need no clearing.
    for (u32& count : sampler_counts)
        count = 0;
    for (IUnknown*& s : shaders)
        s = nullptr;
    input_layout = nullptr;
    // Matches no D3D topology, so the next geometry draw sets one.
    topology = -1;
    index_buffer = nullptr;
    index_format = DXGI_FORMAT_UNKNOWN;
    index_offset = 0;
}

void D3DCommandExecutor::restart_rings() {
    vertex_ring.restart();
    index_ring.restart();
}

// Closes the recorded calls into command_list, first releasing an earlier list that was not taken.
void D3DCommandExecutor::finish() {
    if (command_list) {
        command_list->Release();
        command_list = nullptr;
    }
    // FALSE means the context's state is not kept: it goes back to the defaults, so the remembered
    // state no longer matches until reset is called.
    context->FinishCommandList(FALSE, &command_list);
}

// Passes ownership to the caller, who must release the list. Clearing the member keeps finish and
// the destructor from releasing it a second time. Null when no finished list is waiting.
ID3D11CommandList* D3DCommandExecutor::take_command_list() {
    ID3D11CommandList* list = command_list;
    command_list = nullptr;
    return list;
}

// Hands the layouts created while drawing to the manager under their declaration and vertex stage.
// The list is then emptied, so the destructor will not release layouts it no longer owns.
void D3DCommandExecutor::end() {
    for (const PendingLayout& p : pending_layouts)
        manager.keep_input_layout(p.declaration, p.vertex_stage, p.layout);
    pending_layouts.resize(0);
}

// Runs the items in the order given, so sorting them is up to the caller. Messages with a payload
// too short for their record are skipped, and the walk goes on with the next one.
void D3DCommandExecutor::execute(RenderContext* const* contexts, u32 context_count, const SortItem* items,
                                 u32 count) {
    for (u32 i = 0; i < count; ++i) {
        const SortItem& item = items[i];
        if (item.size == 0 || item.context >= context_count)
            continue;
        CommandStream& stream = contexts[item.context]->stream;
        const u32 end = item.offset + item.size < stream.end() ? item.offset + item.size : stream.end();
        // The walk may read up to the stream's end, while the loop stops at the first message
        // starting at or after end. For an item at offset 100 with size 40, a message at 136 runs
        // in full and one at 140 does not.
        CommandWalk walk(stream.data(), item.offset, stream.end());
        CommandMessage m;
        while (walk.next(m) && m.offset < end) {
            switch (m.kind) {
            case render_message_update_vertex_buffer:
                if (m.payload_size >= sizeof(VertexBufferData)) {
                    const auto d = read_payload<VertexBufferData>(m.payload);
                    manager.update_resource(context, &d.description, d.data);
                }
                break;
            case render_message_update_index_buffer:
                if (m.payload_size >= sizeof(IndexBufferData)) {
                    const auto d = read_payload<IndexBufferData>(m.payload);
                    manager.update_resource(context, &d.description, d.data);
                }
                break;
            case render_message_update_texture: {
                TextureData t;
                // This check must come before texture_surface, which reads the table without
                // testing bounds.
                if (!read_texture_data(m, t))
                    break;
                D3DTextureRecord* record = manager.texture(t.handle);
                if (!record)
                    break;
                TempAllocator temp;
                // The table in the payload is only 4-byte aligned, so the pointers are copied out
                // into a proper array. The surfaces themselves are not copied and must still be
                // alive here.
                Array<const u8*> surfaces(temp);
                for (u32 s = 0; s < t.surface_count; ++s)
                    surfaces.push_back(texture_surface(m, t, s));
                manager.textures_creator().update_texture(context, *record, t.description, surfaces.data(),
                                                         surfaces.size());
                break;
            }
            case render_message_copy:
                if (m.payload_size >= sizeof(CopyMessage)) {
                    const auto c = read_payload<CopyMessage>(m.payload);
                    manager.copy_texture_region(context, c.destination, c.source, c.box);
                }
                break;
            case render_message_set_render_target:
                if (m.payload_size >= sizeof(SetRenderTargetMessage)) {
                    const auto s = read_payload<SetRenderTargetMessage>(m.payload);
                    targets.set_target(*this, s.slot, s.target, s.view);
                }
                break;
            case render_message_set_depth_stencil_target:
                if (m.payload_size >= sizeof(SetDepthStencilTargetMessage)) {
                    const auto s = read_payload<SetDepthStencilTargetMessage>(m.payload);
                    targets.set_depth_stencil(*this, s.target, s.view);
                }
                break;
            case render_message_set_viewports:
            case render_message_set_scissors: {
                if (m.payload_size < sizeof(RectTableHeader))
                    break;
                const auto h = read_payload<RectTableHeader>(m.payload);
                const u32 row = m.kind == render_message_set_viewports ? sizeof(Viewport) : sizeof(ScissorRect);
                // Bounds the local tables below: a count above max_viewports uses the first six
                // rows.
                const u32 n = h.count < max_viewports ? h.count : max_viewports;
                // Dividing the space left avoids a product that could overflow. Two viewports at
                // offset 8 need 56 bytes, since (56 - 8) / 24 = 2; with 55 bytes the whole message
                // is skipped.
                if (h.table_offset > m.payload_size || (m.payload_size - h.table_offset) / row < n)
                    break;
                if (m.kind == render_message_set_viewports) {
                    Viewport table[max_viewports];
                    for (u32 k = 0; k < n; ++k)
                        table[k] = read_payload<Viewport>(m.payload, h.table_offset + k * row);
                    set_viewports(n, table);
                } else {
                    ScissorRect table[max_viewports];
                    for (u32 k = 0; k < n; ++k)
                        table[k] = read_payload<ScissorRect>(m.payload, h.table_offset + k * row);
                    set_scissors(n, table);
                }
                break;
            }
            case render_message_clear:
                // While replaying is set, clears are left out so that the targets keep what they
                // already hold.
                if (m.payload_size >= sizeof(ClearMessage) && !replaying)
                    targets.clear(*this, read_payload<ClearMessage>(m.payload).flags);
                break;
            case render_message_draw:
                // The key comes from the sort item, not the message, and it selects the pass.
                if (m.payload_size >= sizeof(DrawMessage))
                    draw(m.payload, m.payload_size, item.key);
                break;
            case render_message_set_copy_count:
                if (m.payload_size >= sizeof(SetCopyCountMessage))
                    copy_count = read_payload<SetCopyCountMessage>(m.payload).count;
                break;
            default:
                break;
            }
        }
    }
}

// Stores the fractions as well as setting the pixels, so that reapply_viewports can repeat the
// work when the targets change.
void D3DCommandExecutor::set_viewports(u32 count, const Viewport* table) {
    viewport_count = count < max_viewports ? count : max_viewports;
    for (u32 i = 0; i < viewport_count; ++i)
        viewports[i] = table[i];
    reapply_viewports();
}

void D3DCommandExecutor::set_scissors(u32 count, const ScissorRect* table) {
    scissor_count = count < max_viewports ? count : max_viewports;
    for (u32 i = 0; i < scissor_count; ++i)
        scissors[i] = table[i];
    reapply_viewports();
}

// Pixel sizes follow the colour target in slot 0, else the depth target.
void D3DCommandExecutor::reapply_viewports() {
    const bool color = targets.colors[0].target != nullptr;
    const f32 w = color ? targets.color_width : targets.depth_width;
    const f32 h = color ? targets.color_height : targets.depth_height;
    for (u32 i = 0; i < viewport_count; ++i) {
        const Viewport& v = viewports[i];
        // On a 1280 by 720 target, {0.5, 0, 0.5, 1} becomes x 640, y 0, width 640, height 720.
        pixel_viewports[i] = {truncated(v.x, w), truncated(v.y, h), truncated(v.width, w),
                              truncated(v.height, h), v.min_depth, v.max_depth};
    }
    // With a count of 0 no call is made, and the context keeps the viewports it had.
    if (viewport_count > 0)
        context->RSSetViewports(viewport_count, pixel_viewports);
    for (u32 i = 0; i < scissor_count; ++i) {
        const ScissorRect& s = scissors[i];
        const LONG left = static_cast<LONG>(truncated(s.x, w));
        const LONG top = static_cast<LONG>(truncated(s.y, h));
        // D3D11 takes scissors as edges, not sizes: x 0.25 and width 0.5 of 1280 give left 320 and
        // right 960.
        pixel_scissors[i] = {left, top, left + static_cast<LONG>(truncated(s.width, w)),
                             top + static_cast<LONG>(truncated(s.height, h))};
    }
    if (scissor_count > 0)
        context->RSSetScissorRects(scissor_count, pixel_scissors);
}

// Replaces a stage's shader views from slot 0. Entries past max_stage_views are dropped.
void D3DCommandExecutor::set_stage_views(u32 stage, u32 count, ID3D11ShaderResourceView* const* list) {
    const u32 n = count < max_stage_views ? count : max_stage_views;
    for (u32 i = 0; i < n; ++i)
        views[stage][i] = list[i];
    for (u32 i = n; i < view_counts[stage]; ++i)
        views[stage][i] = nullptr;
    // Covers the old slots as well as the new, so leftovers are unbound. Going from 5 views to 2
    // sets 5 slots, the last 3 null, and stores a count of 2.
    const u32 bound = n > view_counts[stage] ? n : view_counts[stage];
    view_counts[stage] = n;
    if (bound > 0)
        stage_set_views(context, stage, 0, bound, views[stage]);
}

// Takes both of a record's shader views, linear and sRGB, out of every stage. The counts stay as
// they are, so a null may remain between bound views.
void D3DCommandExecutor::unbind_views(const D3DRenderTargetRecord* record) {
    if (!record)
        return;
    IUnknown* linear = record->view.get();
    IUnknown* srgb = record->srgb_view.get();
    if (!linear && !srgb)
        return;
    for (u32 stage = 0; stage < d3d_stage_count; ++stage) {
        for (u32 i = 0; i < view_counts[stage]; ++i) {
            IUnknown* v = views[stage][i];
            if (!v || (v != linear && v != srgb))
                continue;
            views[stage][i] = nullptr;
            ID3D11ShaderResourceView* none = nullptr;
            stage_set_views(context, stage, i, 1, &none);
        }
    }
}

// Removes a record from all colour slots and from depth, for use when it must stop being an
// output.
void D3DCommandExecutor::take_out_of_targets(const D3DRenderTargetRecord* record) {
    bool bound = false;
    for (D3DTargetBinder::Slot& s : targets.colors) {
        if (s.record == record) {
            s = {};
            bound = true;
        }
    }
    if (targets.depth.record == record) {
        targets.depth = {};
        bound = true;
    }
    // Applied at once instead of through dirty, which draw tests before it binds the stages'
    // resources. Without a current pass the linear views are used.
    if (bound)
        targets.apply(*this, pass ? pass->blend.srgb_write : nullptr);
}

// Finds the layout for a declaration with the current pass's vertex shader, so pass must be set
// first. Both form the key because a D3D11 input layout is checked against the shader's input
// signature. Kept layouts are searched first, then this executor's pending ones, and a new one is
// requested last.
ID3D11InputLayout* D3DCommandExecutor::find_input_layout(RenderResourceHandle declaration) {
    const D3DShaderStage* vertex = pass->stages[d3d_stage_vertex];
    D3DVertexDeclarationRecord* record = manager.vertex_declaration(declaration);
    if (!vertex || !record || !record->valid)
        return nullptr;
    for (const D3DInputLayoutEntry& e : record->layouts)
        if (e.shader_key == vertex)
            return e.layout;
    for (const PendingLayout& p : pending_layouts)
        if (p.declaration == declaration && p.vertex_stage == vertex)
            return p.layout;
    ID3D11InputLayout* layout = manager.get_input_layout(vertex, vertex->bytecode, vertex->bytecode_size,
                                                         record->elements.data(), record->elements.size());
    // A failed request is not remembered, so the next draw that needs this layout asks again.
    if (layout)
        pending_layouts.push_back({declaration, vertex, layout});
    return layout;
}

// Walks the draw's resource entries and binds vertex buffers, index buffer and input layout where
// they differ from the last ones set. indexed becomes true when a valid index buffer is found and
// is otherwise left alone.
void D3DCommandExecutor::bind_geometry(const u8* payload, u32 size, const DrawMessage& draw, bool* indexed) {
    ID3D11Buffer* buffers[max_vertex_streams] = {};
    UINT new_strides[max_vertex_streams] = {};
    UINT new_offsets[max_vertex_streams] = {};
    u32 streams = 0;
    const u32 entry_bytes = sizeof(DrawResourceEntry);
    // Limits the entries to those that fit in the payload, whatever count the message states.
    const u32 available = draw.resources_offset <= size ? (size - draw.resources_offset) / entry_bytes : 0;
    const u32 entries = draw.resource_count < available ? draw.resource_count : available;
    for (u32 i = 0; i < entries; ++i) {
        const auto e = read_payload<DrawResourceEntry>(payload, draw.resources_offset + i * entry_bytes);
        if (e.kind == render_resource_kind_vertex_buffer) {
            D3DBufferRecord* r = manager.vertex_buffer(e.handle);
            // Streams are numbered by the entries accepted, so a skipped buffer uses no number and
            // the next one takes its place.
            if (!r || !r->valid || streams == max_vertex_streams)
                continue;
            UINT offset = 0;
            ID3D11Buffer* buffer = nullptr;
            if (r->cpu_side) {
                // CPU-side contents go into the ring for this draw. The result counts vertices, so
                // it is scaled to bytes: vertex 100 with stride 32 lies at 3200.
                offset = vertex_ring.append_vertices(context, *r) * r->stride;
                buffer = vertex_ring.d3d_buffer();
            } else if (r->buffer.gpu) {
                buffer = r->buffer.gpu->buffer();
            }
            buffers[streams] = buffer;
            new_strides[streams] = r->stride;
            new_offsets[streams] = offset;
            ++streams;
        } else if (e.kind == render_resource_kind_index_buffer) {
            D3DBufferRecord* r = manager.index_buffer(e.handle);
            if (!r || !r->valid)
                continue;
            ID3D11Buffer* buffer = nullptr;
            UINT offset = 0;
            // For index buffers the stride field holds the DXGI format, not a size in bytes.
            const DXGI_FORMAT format = static_cast<DXGI_FORMAT>(r->stride);
            if (r->cpu_side) {
                // Scaled from indices to bytes: index 300 lies at 1200 with 32-bit indices and at
                // 600 otherwise.
                offset = index_ring.append_indices(context, *r) * (format == DXGI_FORMAT_R32_UINT ? 4 : 2);
                buffer = index_ring.d3d_buffer();
            } else if (r->buffer.gpu) {
                buffer = r->buffer.gpu->buffer();
            }
            if (buffer != index_buffer || format != index_format || offset != index_offset) {
                context->IASetIndexBuffer(buffer, format, offset);
                index_buffer = buffer;
                index_format = format;
                index_offset = offset;
            }
            *indexed = true;
        } else if (e.kind == render_resource_kind_vertex_declaration) {
            ID3D11InputLayout* layout = find_input_layout(e.handle);
            if (layout != input_layout) {
                context->IASetInputLayout(layout);
                input_layout = layout;
            }
        }
    }
    bool changed = false;
    // Compares every stream, including those this draw leaves null, so buffers of an earlier draw
    // with more streams are unbound. One difference sets the whole table again.
    for (u32 i = 0; i < max_vertex_streams; ++i) {
        if (buffers[i] != vertex_buffers[i] || new_strides[i] != strides[i] || new_offsets[i] != offsets[i]) {
            changed = true;
            vertex_buffers[i] = buffers[i];
            strides[i] = new_strides[i];
            offsets[i] = new_offsets[i];
        }
    }
    if (changed)
        context->IASetVertexBuffers(0, max_vertex_streams, vertex_buffers, strides, offsets);
}

// Each of the pass program's three states is set when it differs from the
// one last set (pass programs share the cached state objects). Before
// pass becomes next: with no pass bound, every state is set.
void D3DCommandExecutor::set_pass_states(const D3DPassProgram& next) {
    // forget_pipeline clears pass but not the three state pointers, so without a pass their old
    // values say nothing about the context.
    const bool known = pass != nullptr;
    const UINT reference = next.depth_stencil.stencil_ref.value;
    if (!known || next.rasterizer.state != rasterizer_state)
        context->RSSetState(next.rasterizer.state);
    // The stencil reference is set by the same call as the state, so a change of reference alone
    // needs it too.
    if (!known || next.depth_stencil.state != depth_stencil_state || reference != stencil_reference)
        context->OMSetDepthStencilState(next.depth_stencil.state, reference);
    // A null blend factor stands for 1 in all four channels, and the mask enables every sample.
    if (!known || next.blend.state != blend_state)
        context->OMSetBlendState(next.blend.state, nullptr, 0xFFFFFFFFu);
    rasterizer_state = next.rasterizer.state;
    depth_stencil_state = next.depth_stencil.state;
    stencil_reference = reference;
    blend_state = next.blend.state;
}

// A stage's samplers from slot 0, when they differ from those last set there.
void D3DCommandExecutor::set_stage_samplers(u32 stage, const Array<ID3D11SamplerState*>& stage_samplers) {
    const u32 count = stage_samplers.size();
    if (count == 0)
        return;
    // Matching the start of the remembered list is enough: with 4 samplers set, a stage that wants
    // the same first 2 makes no call.
    bool same = count <= sampler_counts[stage];
    for (u32 i = 0; same && i < count; ++i)
        same = samplers[stage][i] == stage_samplers[i];
    if (same)
        return;
    stage_set_samplers(context, stage, count, stage_samplers.data());
    // A list longer than the remembered array is set but not stored. The count of 0 then makes the
    // next list be set in full.
    const bool shadowed = count <= max_stage_samplers;
    for (u32 i = 0; shadowed && i < count; ++i)
        samplers[stage][i] = stage_samplers[i];
    sampler_counts[stage] = shadowed ? count : 0;
}

// Runs one draw: pass, targets, stages, an optional dispatch, then geometry. An unknown shader, or
// a key that yields no pass, drops the whole message before any state changes.
void D3DCommandExecutor::draw(const u8* payload, u32 size, u64 key) {
    const auto d = read_payload<DrawMessage>(payload);
    D3DShaderProgram* program = manager.shader_program(d.shader);
    if (!program)
        return;
    const u32 index = pass_index(key, program->key_layout, program->passes.size());
    if (index == no_pass)
        return;
    const D3DPassProgram* next = program->passes[index];
    if (next != pass) {
        set_pass_states(*next);
        pass = next;
    }
    // Must come before the stages bind their resources, since binding may look at which targets
    // are current.
    if (targets.dirty)
        targets.apply(*this, next->blend.srgb_write);

    const VariableBlock* block = static_cast<const VariableBlock*>(d.variables);
    const u8* constants = nullptr;
    // Constants copied into the message win over those in the variable block. Offset 0 means none
    // were copied, and with no block either the pointer stays null.
    if (d.constants_offset != 0 && d.constants_offset <= size)
        constants = payload + d.constants_offset;
    else if (block)
        constants = block->data;

    for (u32 stage = 0; stage < d3d_stage_count; ++stage) {
        const D3DShaderStage* s = next->stages[stage];
        if (!s) {
            // A shader left from the previous pass, such as a hull shader, would still take part
            // in this draw, so unused stages are emptied.
            if (shaders[stage]) {
                stage_set_shader(context, stage, nullptr);
                shaders[stage] = nullptr;
            }
            continue;
        }
        if (shaders[stage] != s->shader) {
            stage_set_shader(context, stage, s->shader);
            shaders[stage] = s->shader;
        }
        set_stage_samplers(stage, s->binder.samplers);
        s->binder.bind(*this, stage, s->reflection, block, constants);
    }

    // The dispatch comes before the primitive test, so a pure compute message has a primitive
    // count of 0 and ends there. A pass with a compute stage may also go on to draw.
    if (next->stages[d3d_stage_compute])
        context->Dispatch(d.thread_groups[0], d.thread_groups[1], d.thread_groups[2]);
    if (d.primitive_count == 0)
        return;

    bool indexed = false;
    // Needs pass to be the new one already, because the input layout depends on its vertex shader.
    bind_geometry(payload, size, d, &indexed);
    const i32 wanted = topology_of(d.primitive_type, *next);
    if (wanted != topology) {
        context->IASetPrimitiveTopology(static_cast<D3D11_PRIMITIVE_TOPOLOGY>(wanted));
        topology = wanted;
    }
    if (indexed) {
        // 10 lines take 20 indices and 10 triangles 30. first_vertex is then added to each index
        // as the base vertex.
        const u32 index_count = d.primitive_count * (d.primitive_type == 1 ? 2 : 3);
        // Any count other than 1 takes the instanced call, including 0, which draws nothing.
        if (d.instance_count == 1)
            context->DrawIndexed(index_count, d.first_index, static_cast<INT>(d.first_vertex));
        else
            context->DrawIndexedInstanced(index_count, d.instance_count, d.first_index,
                                          static_cast<INT>(d.first_vertex), 0);
    } else if (d.instance_count == 1) {
        // Without indices the message's vertex_count sets the length; primitive_count matters here
        // just for being non-zero.
        context->Draw(d.vertex_count, d.first_vertex);
    } else {
        context->DrawInstanced(d.vertex_count, d.instance_count, d.first_vertex, 0);
    }
}

}  // namespace torven
