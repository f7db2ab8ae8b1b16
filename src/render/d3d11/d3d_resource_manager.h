#pragma once
// The back end's owner of every GPU resource a render-resource handle names.
//
// It executes resource contexts (creations and releases, in recording order)
// into one table per resource kind, found through slot_of_index by the
// handle's index; freed slots are reused last-freed-first. It also owns the
// caches of state objects, shaders and input layouts and four helpers: the
// texture creator, the geometry creator, the constant-buffer manager and the
// render-target copy cache.
//
// Threads: the render thread. get_input_layout and release_input_layout may
// also be called from dispatch jobs (under `lock`), and render_target_copy
// from dispatch jobs (the copy cache has its own lock). While a dispatch runs
// nothing is created or released, so the tables keep their shape.
//
//   D3DResourceManager manager(&device, device_allocator);
//   manager.execute_resource_context(context);
//   const D3DTextureRecord& t = manager.texture(image.handle);

#include "foundation/containers/btree_map.h"
#include "foundation/core/array.h"
#include "foundation/core/critical_section.h"
#include "foundation/memory/trace_allocator.h"
#include "render/d3d11/command_messages.h"
#include "render/d3d11/d3d_resource_records.h"
#include "render/d3d11/d3d_state_keys.h"
#include "render/d3d11/render_resource_context.h"

namespace torven {

class D3DRenderDevice;
class D3DTextureCreator;
class D3DGeometryCreator;
class D3DConstantBufferManager;
class D3DRenderTargetCopyCache;
class D3DShaderProgram;
class TextureImage;

class D3DResourceManager : public TraceAllocator, public ResourceCommandHandler {
public:
    D3DResourceManager(D3DRenderDevice* device, Allocator& parent);
    ~D3DResourceManager() override;
    D3DResourceManager(const D3DResourceManager&) = delete;
    D3DResourceManager& operator=(const D3DResourceManager&) = delete;

    // Walks the context's commands; kinds above 11 and malformed payloads
    // are skipped.
    void execute_resource_context(RenderResourceContext* context);
    void execute_resource_command(const CommandMessage& command) override;

    // data: buffer contents, the texture's surface list (u8* const*), or null.
    void create_resource(RenderResource* resource, const void* data);
    void release_resource(const RenderResource& resource);
    void create_resources(const Array<RenderResource*>& resources);
    void release_resources(const Array<RenderResource*>& resources);

    // New contents for a texture (0) or buffer (5, 6) on the given context;
    // a texture's data is a table of the image's own surfaces, one per
    // entry of its surface array.
    void update_resource(ID3D11DeviceContext* context, const RenderResource* resource, const void* data);
    // Only into a texture (a handle without kind bits).
    void copy_texture_region(ID3D11DeviceContext* context, RenderResourceHandle destination,
                             RenderResourceHandle source, const CopyBox& box);
    // Clears the targets a present leaves for the next frame to start from
    // (depth targets, and colour targets that are multisampled or hint they
    // need clearing). With keep set, between the views of one frame: keep
    // and the back buffer keep what the views before drew.
    void clear_swap_chain_targets(ID3D11DeviceContext* context, u32 swap_chain, const RenderResource* keep);

    D3DShaderProgram* new_shader_program();
    void delete_shader_program(D3DShaderProgram* program);

    // State objects: the cache keeps the reference; equal descriptions give
    // the same object. A failed creation is kept as null.
    ID3D11RasterizerState* get_rasterizer_state(const D3D11_RASTERIZER_DESC& desc);
    ID3D11DepthStencilState* get_depth_stencil_state(const D3D11_DEPTH_STENCIL_DESC& desc);
    ID3D11BlendState* get_blend_state(const D3D11_BLEND_DESC& desc);
    ID3D11SamplerState* get_sampler_state(const D3D11_SAMPLER_DESC& desc);

    // Shaders by bytecode, one reference per get; null below the stage's
    // feature level or when creation fails (then nothing is cached).
    IUnknown* get_shader(u32 stage, const void* bytecode, u32 size);
    void release_shader(u32 stage, IUnknown* shader);
    // Whether the device's feature level has the stage at all.
    bool stage_supported(u32 stage) const;
    // The driver's message for the last get_shader whose source did not
    // compile, empty when it did or when the device gives none.
    const char* shader_error() const { return shader_error_; }
    // Why the shader resource of handle was left out (its programs are not
    // drawn with): which stage of which pass does not compile and the
    // driver's message; null when it was made whole.
    const char* shader_failure(RenderResourceHandle handle) const;
    // Render thread: the stand-in compiled shader at its first use and it
    // did not compile (log: the driver's message); draws with it draw
    // nothing. Every shader resource with a stage made of it gets its
    // shader_failure and goes to the device's late-failure hook, once.
    void late_shader_failure(IUnknown* shader, const char* log);
    u32 shader_count(u32 stage) const { return shaders[stage].size(); }
    u32 shader_references(u32 stage, IUnknown* shader) const;

    // Input layouts by {vertex-stage key, elements}; one reference per get.
    ID3D11InputLayout* get_input_layout(const void* shader_key, const void* bytecode, u32 bytecode_size,
                                        const D3D11_INPUT_ELEMENT_DESC* elements, u32 count);
    void release_input_layout(ID3D11InputLayout* layout);
    u32 input_layout_references(ID3D11InputLayout* layout);
    // Offers a layout the executor fetched to the declaration; the extra
    // reference of a pair it already holds is given back.
    void keep_input_layout(RenderResourceHandle declaration, const void* shader_key, ID3D11InputLayout* layout);
    // Gives back every layout the declarations keep for a vertex stage that
    // is going away: its address may serve a stage of another signature next.
    void forget_input_layouts(const void* shader_key);

    // A readable copy of target for a binder (refreshed while *budget is not
    // 0; -1 is unlimited).
    D3DRenderTargetRecord* render_target_copy(ID3D11DeviceContext* context, const RenderTarget& target,
                                              const D3DRenderTargetRecord& source, i32* budget);

    // Records by handle; null for a handle whose index or slot is unknown.
    D3DTextureRecord* texture(RenderResourceHandle handle);
    D3DRenderTargetRecord* render_target(RenderResourceHandle handle);
    D3DBufferRecord* vertex_buffer(RenderResourceHandle handle);
    D3DBufferRecord* index_buffer(RenderResourceHandle handle);
    D3DVertexDeclarationRecord* vertex_declaration(RenderResourceHandle handle);
    D3DShaderProgram* shader_program(RenderResourceHandle handle);
    // The slot of a handle's index (-1 when never created).
    u32 slot_of(RenderResourceHandle handle) const;

    D3DRenderDevice* render_device() const { return device; }
    D3DTextureCreator& textures_creator() { return *texture_creator; }
    D3DGeometryCreator& geometry() { return *geometry_creator; }
    D3DConstantBufferManager& constants() { return *constant_buffers; }
    D3DRenderTargetCopyCache& copies() { return *copy_cache; }

    u32 texture_table_size() const { return textures.size(); }
    u32 render_target_table_size() const { return render_targets.size(); }
    u32 vertex_buffer_table_size() const { return vertex_buffers.size(); }
    u32 index_buffer_table_size() const { return index_buffers.size(); }
    u32 vertex_declaration_table_size() const { return vertex_declarations.size(); }
    u32 shader_table_size() const { return shader_programs.size(); }
    u32 rasterizer_state_count() const { return rasterizer_states.size(); }
    u32 blend_state_count() const { return blend_states.size(); }
    u32 sampler_state_count() const { return sampler_states.size(); }
    u32 depth_stencil_state_count() const { return depth_stencil_states.size(); }
    u32 input_layout_count();

private:
    struct ShaderEntry {
        IUnknown* shader;
        u32 count;
    };
    struct LayoutEntry {
        ID3D11InputLayout* layout;
        u32 count;
    };

    u32 take_slot(Array<u32>& free_slots, u32 table_size, RenderResourceHandle handle);
    bool known(RenderResourceHandle handle, u32 table_size) const;
    void clear_new_target(D3DRenderTargetRecord& record);
    ID3D11Device* d3d() const;

    D3DRenderDevice* device;
    BTreeMap<D3D11_RASTERIZER_DESC, ID3D11RasterizerState*, RasterizerDescLess> rasterizer_states;
    BTreeMap<D3D11_DEPTH_STENCIL_DESC, ID3D11DepthStencilState*, DepthStencilDescLess> depth_stencil_states;
    BTreeMap<D3D11_BLEND_DESC, ID3D11BlendState*, BlendDescLess> blend_states;
    BTreeMap<D3D11_SAMPLER_DESC, ID3D11SamplerState*, SamplerDescLess> sampler_states;
    // Vertex, hull, domain, geometry, pixel, compute.
    BTreeMap<BytecodeKey, ShaderEntry, BytecodeKeyLess> shaders[6];

    Array<u32> slot_of_index;
    Array<D3DShaderProgram*> shader_programs;
    Array<u32> free_shader_slots;
    static constexpr u32 shader_failure_size = 512;
    struct ShaderFailure {
        RenderResourceHandle handle;
        char text[shader_failure_size];
    };
    Array<ShaderFailure> shader_failures;
    char shader_error_[shader_failure_size] = {};
    // Records by pointer: executors and copies keep pointers to them while
    // the table grows.
    Array<D3DRenderTargetRecord*> render_targets;
    Array<u32> free_render_target_slots;
    Array<D3DTextureRecord> textures;
    Array<u32> free_texture_slots;
    Array<D3DBufferRecord> vertex_buffers;
    Array<u32> free_vertex_buffer_slots;
    Array<D3DBufferRecord> index_buffers;
    Array<u32> free_index_buffer_slots;
    Array<D3DVertexDeclarationRecord> vertex_declarations;
    Array<u32> free_vertex_declaration_slots;

    BTreeMap<InputLayoutKey, LayoutEntry, InputLayoutKeyLess> input_layouts;
    CriticalSection lock;

    D3DTextureCreator* texture_creator = nullptr;
    D3DGeometryCreator* geometry_creator = nullptr;
    D3DConstantBufferManager* constant_buffers = nullptr;
    D3DRenderTargetCopyCache* copy_cache = nullptr;
};

// Shader stages in the order of the manager's caches and the pass programs.
enum D3DShaderStageIndex : u32 {
    d3d_stage_vertex = 0,
    d3d_stage_hull = 1,
    d3d_stage_domain = 2,
    d3d_stage_geometry = 3,
    d3d_stage_pixel = 4,
    d3d_stage_compute = 5,
    d3d_stage_count = 6,
};

}  // namespace torven
