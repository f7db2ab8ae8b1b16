#pragma once
// A shader resource on the Direct3D side: one pass program per pass, each
// with its rasterizer, depth-stencil and blend states, its named samplers and
// up to six stage shaders with the binders that know the stages' constant
// buffers, views, unordered-access views and samplers.
//
// Built and destroyed on the render thread while resource contexts execute;
// per-draw binding comes with the command executor.
//
//   D3DShaderProgram* program = manager.new_shader_program();
//   program->create(source);   // passes from the device data

#include "foundation/core/array.h"
#include "foundation/memory/trace_allocator.h"
#include "render/d3d11/d3d_resource_records.h"
#include "render/d3d11/shader_program_record.h"

namespace torven {

class D3DRenderDevice;
class D3DResourceManager;
class D3DPassProgram;
class D3DCommandExecutor;
struct VariableBlock;

// Render-state ids and their defaults; see docs/shader_programs.md.
D3D11_RASTERIZER_DESC default_rasterizer_desc();
D3D11_DEPTH_STENCIL_DESC default_depth_stencil_desc();
D3D11_BLEND_DESC default_blend_desc();
D3D11_SAMPLER_DESC default_sampler_desc();

// The triplets of render states that are kept with the states.
struct StateTriplet {
    u32 kind;
    u32 value;
    u32 extra;
};

struct RasterizerHolder {
    ID3D11RasterizerState* state;
    D3D11_RASTERIZER_DESC desc;
};
struct DepthStencilHolder {
    ID3D11DepthStencilState* state;
    D3D11_DEPTH_STENCIL_DESC desc;
    StateTriplet stencil_ref;  // id 24
    u32 flag;                  // id 25
    StateTriplet extra[2];     // ids 26, 27
};
struct BlendHolder {
    StateTriplet triplet;  // id 102
    ID3D11BlendState* state;
    D3D11_BLEND_DESC desc;
    u8 srgb_write[8];
};
struct SamplerHolder {
    ID3D11SamplerState* state;
    D3D11_SAMPLER_DESC desc;
    bool srgb;
};
struct NamedSampler {
    u32 name_id;
    SamplerHolder holder;
};

// Applies render states to the descriptions (ids outside a description's
// range are left to the others); then the blend alpha fix-up.
void apply_rasterizer_states(D3D11_RASTERIZER_DESC& desc, const Array<RenderStateEntry>& states);
void apply_depth_stencil_states(DepthStencilHolder& holder, const Array<RenderStateEntry>& states);
void apply_blend_states(BlendHolder& holder, const Array<RenderStateEntry>& states);
void apply_sampler_states(SamplerHolder& holder, const Array<RenderStateEntry>& states);

// Dynamic constant buffers, rewritten with a discard map per draw.
class D3DConstantBufferManager : public TraceAllocator {
public:
    D3DConstantBufferManager(D3DRenderDevice* device, Allocator& parent);
    D3DBuffer* create_buffer(u32 size);
    void destroy_buffer(D3DBuffer* buffer);
    void upload(ID3D11DeviceContext* context, D3DBuffer& buffer, u32 size, const void* data);

private:
    D3DRenderDevice* device;
};

struct StageConstantBuffer {
    D3DBuffer* buffer;
    u32 size;
};

class D3DStageBinder {
public:
    explicit D3DStageBinder(Allocator& allocator) : constant_buffers(allocator), samplers(allocator), srgb(allocator) {}

    void set_up(D3DConstantBufferManager& manager, const StageRecord& reflection, const D3DPassProgram& pass);
    void destroy(D3DConstantBufferManager& manager);

    // Per draw: uploads the stage's constant buffers from constants (the
    // draw's copy or the block's live data) and binds them, its views and,
    // for compute, its unordered-access views. Resources the block does not
    // have bind as null.
    void bind(D3DCommandExecutor& executor, u32 stage, const StageRecord& reflection, const VariableBlock* block,
              const u8* constants) const;

    Array<StageConstantBuffer> constant_buffers;
    Array<ID3D11SamplerState*> samplers;  // by sampler slot, bound from slot 0
    Array<u8> srgb;                       // per reflected view
};

class D3DShaderStage {
public:
    D3DShaderStage(Allocator& allocator, const StageRecord& record);

    StageRecord reflection;
    IUnknown* shader = nullptr;
    D3DStageBinder binder;
    // The bytecode the stage was made from (input layouts key on it).
    const u8* bytecode = nullptr;
    u32 bytecode_size = 0;
};

class D3DPassProgram {
public:
    D3DPassProgram(D3DResourceManager& manager, Allocator& allocator);
    ~D3DPassProgram();

    // False when a stage's shader could not be made from its bytecode
    // (*failed_stage says which); the other stages are made all the same.
    bool build(const ProgramRecord& record, u32* failed_stage);
    const SamplerHolder* sampler(u32 name_id) const;

    D3DResourceManager& manager;
    Allocator& allocator;
    D3DShaderStage* stages[6] = {};
    RasterizerHolder rasterizer = {};
    DepthStencilHolder depth_stencil = {};
    BlendHolder blend = {};
    Array<NamedSampler> samplers;
};

class D3DShaderProgram {
public:
    D3DShaderProgram(D3DResourceManager& manager, Allocator& allocator);
    ~D3DShaderProgram();

    // False (no passes) when the device data is refused, false also when a
    // stage's shader cannot be made (a source the driver does not compile):
    // why then says which stage of which pass, and the driver's message when
    // the device gives one. why holds why_size bytes.
    bool create(const ShaderProgramSource& source, char* why = nullptr, u32 why_size = 0);

    D3DResourceManager& manager;
    Allocator& allocator;
    u32 key_layout = 0;
    RenderResourceHandle handle = 0;  // the shader resource it was made for
    Array<D3DPassProgram*> passes;
    // The parsed records keep pointing at the source's device data.
    ParsedPrograms records;
};

}  // namespace torven
