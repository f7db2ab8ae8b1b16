#pragma once
// Executes ranges of render-context messages on one Direct3D device context:
// the device's immediate context, or a deferred context during a parallel
// dispatch. It keeps a shadow of everything it has bound (pass program, its
// three states, each stage's shader and samplers, input layout, topology,
// index buffer, the 16 vertex-buffer slots, the views of every stage), so a
// run of sorted draws sets only what changes; it owns the render-target binding and
// the two rings through which CPU-side geometry reaches the GPU.
//
// One thread at a time. Input layouts an executor fetches wait in
// pending_layouts until end(), which runs on the render thread.
//
//   D3DCommandExecutor executor(device, manager, allocator);
//   executor.set_context(device.immediate());
//   executor.execute(contexts, count, sorted_items); executor.end();

#include "d3d11/d3d11.h"
#include "foundation/core/array.h"
#include "render/d3d11/d3d_geometry_creator.h"
#include "render/d3d11/render_context.h"

namespace torven {

class D3DRenderDevice;
class D3DResourceManager;
class D3DPassProgram;
class D3DShaderProgram;
class D3DCommandExecutor;
struct D3DRenderTargetRecord;
struct VariableBlock;

constexpr u32 max_color_targets = 8;
constexpr u32 max_stage_views = 128;
constexpr u32 max_vertex_streams = 16;
constexpr u32 max_stage_samplers = 16;

// The render targets an executor draws into. Binding is deferred: set_target
// and set_depth_stencil only remember, apply binds.
class D3DTargetBinder {
public:
    struct Slot {
        RenderTarget* target;
        D3DRenderTargetRecord* record;
        u32 view;
    };
    struct AccessSlot {
        D3DRenderTargetRecord* record;
        ID3D11UnorderedAccessView* view;
    };

    // Forgets every slot (nothing is sent to the context).
    void reset();
    void set_target(D3DCommandExecutor& executor, u32 slot, RenderTarget* target, u32 view);
    void set_depth_stencil(D3DCommandExecutor& executor, RenderTarget* target, u32 view);
    // srgb: one flag per colour slot, or null for linear views throughout.
    void apply(D3DCommandExecutor& executor, const u8* srgb);
    void clear(D3DCommandExecutor& executor, u32 flags);
    // The target bound as a colour or depth target whose record is record.
    RenderTarget* bound_target(const D3DRenderTargetRecord* record) const;
    // Takes record out of the compute unordered-access slots.
    void unbind_access(ID3D11DeviceContext* context, const D3DRenderTargetRecord* record);

    Slot colors[max_color_targets] = {};
    Slot depth = {};
    f32 color_width = 0, color_height = 0;
    f32 depth_width = 0, depth_height = 0;
    AccessSlot access[8] = {};
    bool dirty = false;
};

struct PendingLayout {
    RenderResourceHandle declaration;
    const void* vertex_stage;
    ID3D11InputLayout* layout;
};
static_assert(sizeof(PendingLayout) == 24, "see docs/layout.md");

class D3DCommandExecutor {
public:
    D3DCommandExecutor(D3DRenderDevice& device, D3DResourceManager& manager, Allocator& allocator);
    ~D3DCommandExecutor();
    D3DCommandExecutor(const D3DCommandExecutor&) = delete;
    D3DCommandExecutor& operator=(const D3DCommandExecutor&) = delete;

    void set_context(ID3D11DeviceContext* device_context) { context = device_context; }
    ID3D11DeviceContext* device_context() const { return context; }

    // Forgets all bound state, target slots included; sends nothing.
    void reset();
    // Forgets the pipeline objects it has bound (programs, shaders, layouts,
    // buffers), whose addresses a release may hand to new objects.
    void forget_pipeline();
    // Runs the messages of each item's range, items in order; contexts are
    // indexed by the items' context numbers.
    void execute(RenderContext* const* contexts, u32 context_count, const SortItem* items, u32 count);
    void restart_rings();
    // Deferred contexts: the recorded commands into command_list.
    void finish();
    // Hands the fetched input layouts to their declarations.
    void end();

    void set_viewports(u32 count, const Viewport* viewports);
    void set_scissors(u32 count, const ScissorRect* rects);
    void draw(const u8* payload, u32 size, u64 key);

    // Sets one stage's shader-resource views from slot 0, remembering them.
    void set_stage_views(u32 stage, u32 count, ID3D11ShaderResourceView* const* views);
    // Nulls every slot of every stage that shows one of the record's views.
    void unbind_views(const D3DRenderTargetRecord* record);
    // Takes a record that becomes an unordered-access view out of the colour
    // and depth slots, binding the targets again when it was there.
    void take_out_of_targets(const D3DRenderTargetRecord* record);

    D3DResourceManager& resources() { return manager; }
    const D3D11_VIEWPORT& pixel_viewport(u32 i) const { return pixel_viewports[i]; }
    const D3D11_RECT& pixel_scissor(u32 i) const { return pixel_scissors[i]; }
    D3DTargetBinder& target_binder() { return targets; }
    ID3D11CommandList* take_command_list();
    i32 copy_count = -1;
    // While set, clears are skipped (a parallel job replaying the sort
    // groups before its range).
    bool replaying = false;

private:
    friend class D3DTargetBinder;

    void reapply_viewports();
    void set_pass_states(const D3DPassProgram& next);
    void set_stage_samplers(u32 stage, const Array<ID3D11SamplerState*>& stage_samplers);
    void bind_geometry(const u8* payload, u32 size, const DrawMessage& draw, bool* indexed);
    ID3D11InputLayout* find_input_layout(RenderResourceHandle declaration);

    Allocator& allocator;
    D3DTargetBinder targets;
    ID3D11CommandList* command_list = nullptr;
    ID3D11DeviceContext* context = nullptr;
    D3DRenderDevice& device;
    D3DResourceManager& manager;

    ID3D11Buffer* vertex_buffers[max_vertex_streams] = {};
    UINT strides[max_vertex_streams] = {};
    UINT offsets[max_vertex_streams] = {};

    Viewport viewports[6] = {};
    D3D11_VIEWPORT pixel_viewports[6] = {};
    u32 viewport_count = 0;
    ScissorRect scissors[6] = {};
    D3D11_RECT pixel_scissors[6] = {};
    u32 scissor_count = 0;

    const D3DPassProgram* pass = nullptr;
    // The states last set, valid while a pass is bound: a pass program that
    // differs from the current one still sets only the states in which it
    // differs. samplers[stage] holds the sampler_counts[stage] samplers last
    // set on that stage from slot 0 (a count of 0: none known).
    ID3D11RasterizerState* rasterizer_state = nullptr;
    ID3D11DepthStencilState* depth_stencil_state = nullptr;
    UINT stencil_reference = 0;
    ID3D11BlendState* blend_state = nullptr;
    ID3D11SamplerState* samplers[6][max_stage_samplers] = {};
    u32 sampler_counts[6] = {};
    IUnknown* shaders[6] = {};
    ID3D11InputLayout* input_layout = nullptr;
    i32 topology = -1;
    ID3D11Buffer* index_buffer = nullptr;
    DXGI_FORMAT index_format = DXGI_FORMAT_UNKNOWN;
    UINT index_offset = 0;

    ID3D11ShaderResourceView* views[6][max_stage_views] = {};
    u32 view_counts[6] = {};

    Array<PendingLayout> pending_layouts;
    D3DDynamicBuffer vertex_ring;
    D3DDynamicBuffer index_ring;
};

// The pass a draw's key selects: the program number (key bits 0-2, or bits
// 52-54 when the shader's key layout is 1) counts from 1; 0 or a number past
// the passes selects none (no_pass).
constexpr u32 no_pass = 0xFFFFFFFFu;
constexpr u32 pass_index(u64 key, u32 key_layout, u32 pass_count) {
    const u32 number = key_layout == 1 ? static_cast<u32>(key >> 52) & 7 : static_cast<u32>(key) & 7;
    return number == 0 || number > pass_count ? no_pass : number - 1;
}

// What a draw's variable block says about one of its template's resources
// (the template's resource list: a u32 count, then {u32 name id, u32 kind,
// u32 value offset} rows). Kind 0 and 1: constant buffers (their data is
// found 8 bytes into the binding record at the value offset: a byte offset in
// the block's data for kind 0, a pointer for kind 1); kinds 2 and 3: a
// texture or render-target handle at the value offset; kind 4: the handle of
// a render target used for unordered access.
struct ShaderVariable {
    u32 kind;
    u32 offset;
};
// False when the block has no such resource.
bool shader_variable(const VariableBlock* block, u32 index, ShaderVariable* out);

}  // namespace torven
