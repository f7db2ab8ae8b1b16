/*
 * Turns the parsed records of a shader program into Direct3D passes that hold their shaders,
 * buffers and state objects. D3DShaderProgram::create parses the device data and builds one pass
 * per record; a pass makes its named samplers, then its stages, then its three fixed-function
 * states. Each state starts from a default description, has the record's entries laid over it and
 * is exchanged for a state object at the resource manager. Stage binders look samplers up by name
 * in their pass, so samplers come before stages. Destruction hands shaders and constant buffers
 * back to their managers, which must therefore outlive the programs.
 */
#include "render/d3d11/d3d_shader_program.h"

#include <cfloat>
#include <cstdio>
#include <cstring>

#include "foundation/core/log.h"
#include "render/d3d11/d3d_render_device.h"
#include "render/d3d11/d3d_resource_manager.h"

namespace torven {

namespace {

// Reinterprets the bits of a state value rather than converting the number: 0x3F000000 gives 0.5,
// not 1056964608. Copying the bytes avoids the undefined behaviour of reading through a cast
// pointer.
f32 as_float(u32 bits) {
    f32 value;
    std::memcpy(&value, &bits, 4);
    return value;
}

// Folds non-zero values into TRUE, so 2 and 1 give equal descriptions.
BOOL as_bool(u32 value) { return value != 0 ? TRUE : FALSE; }

// Colour factors that also serve as alpha factors.
bool carries_over(u32 blend) {
    // The cases are D3D11_BLEND values: one (2), source and destination alpha with their inverses
    // (5 to 8), saturated source alpha (11) and the second source's alpha pair (18, 19). Direct3D
    // rejects colour factors such as 3, source colour, in an alpha slot, so those must not be
    // copied across.
    switch (blend) {
    case 2:
    case 5:
    case 6:
    case 7:
    case 8:
    case 11:
    case 18:
    case 19:
        return true;
    default:
        return false;
    }
}

// field is the offset inside a face's block of four ids: fail, depth fail, pass, compare. Anything
// above 2 lands on the comparison, so callers keep field within 0 to 3.
void set_stencil_op(D3D11_DEPTH_STENCILOP_DESC& face, u32 field, u32 value) {
    switch (field) {
    case 0:
        face.StencilFailOp = static_cast<D3D11_STENCIL_OP>(value);
        break;
    case 1:
        face.StencilDepthFailOp = static_cast<D3D11_STENCIL_OP>(value);
        break;
    case 2:
        face.StencilPassOp = static_cast<D3D11_STENCIL_OP>(value);
        break;
    default:
        face.StencilFunc = static_cast<D3D11_COMPARISON_FUNC>(value);
        break;
    }
}

}  // namespace

// Departs from Direct3D's own defaults in two places: counter-clockwise triangles face front, and
// the scissor test is on. With the test on, a draw reaches only pixels inside the context's
// scissor rectangle, so it depends on one being set.
D3D11_RASTERIZER_DESC default_rasterizer_desc() {
    return {D3D11_FILL_SOLID, D3D11_CULL_BACK, TRUE, 0, 0, 0, TRUE, TRUE, FALSE, FALSE};
}

// Equal depth passes too, so geometry drawn again at the same depth is not rejected. Stencil is
// off, but a record that only enables it gets a test that passes and keeps the stored value.
D3D11_DEPTH_STENCIL_DESC default_depth_stencil_desc() {
    const D3D11_DEPTH_STENCILOP_DESC keep = {D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP,
                                             D3D11_COMPARISON_ALWAYS};
    return {TRUE, D3D11_DEPTH_WRITE_MASK_ALL, D3D11_COMPARISON_LESS_EQUAL, FALSE, 0xFF, 0xFF, keep, keep};
}

D3D11_BLEND_DESC default_blend_desc() {
    D3D11_BLEND_DESC desc = {};
    // Zero is not a valid blend factor or operation, so clearing the description is not enough.
    // Each target gets source times one plus destination times zero, with all four channels
    // written.
    for (auto& target : desc.RenderTarget)
        target = {FALSE, D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, D3D11_BLEND_ONE, D3D11_BLEND_ZERO,
                  D3D11_BLEND_OP_ADD, 0x0F};
    return desc;
}

// The level-of-detail range is left open at both ends, and the anisotropy of 16 takes effect only
// once a record selects an anisotropic filter.
D3D11_SAMPLER_DESC default_sampler_desc() {
    return {D3D11_FILTER_MIN_MAG_MIP_LINEAR,
            D3D11_TEXTURE_ADDRESS_WRAP,
            D3D11_TEXTURE_ADDRESS_WRAP,
            D3D11_TEXTURE_ADDRESS_WRAP,
            0,
            16,
            D3D11_COMPARISON_NEVER,
            {0, 0, 0, 0},
            -FLT_MAX,
            FLT_MAX};
}

// Entries are applied in order, so the last of two with the same id wins. The full state list of a
// pass comes through here, and ids above 9 fall through to the depth-stencil and blend functions.
void apply_rasterizer_states(D3D11_RASTERIZER_DESC& d, const Array<RenderStateEntry>& states) {
    for (const RenderStateEntry& s : states) {
        switch (s.id) {
        case 0: d.FillMode = static_cast<D3D11_FILL_MODE>(s.value); break;
        case 1: d.CullMode = static_cast<D3D11_CULL_MODE>(s.value); break;
        case 2: d.FrontCounterClockwise = as_bool(s.value); break;
        // The bits are taken as signed, so 0xFFFFFFFE is a bias of -2.
        case 3: d.DepthBias = static_cast<INT>(s.value); break;
        case 4: d.DepthBiasClamp = as_float(s.value); break;
        case 5: d.SlopeScaledDepthBias = as_float(s.value); break;
        case 6: d.DepthClipEnable = as_bool(s.value); break;
        case 7: d.ScissorEnable = as_bool(s.value); break;
        case 8: d.MultisampleEnable = as_bool(s.value); break;
        case 9: d.AntialiasedLineEnable = as_bool(s.value); break;
        default: break;
        }
    }
}

void apply_depth_stencil_states(DepthStencilHolder& h, const Array<RenderStateEntry>& states) {
    D3D11_DEPTH_STENCIL_DESC& d = h.desc;
    for (const RenderStateEntry& s : states) {
        // Each face has four consecutive ids. Id 22, for example, is field 22 - 20 = 2 of the back
        // face, its pass operation.
        if (s.id >= 16 && s.id <= 19) {
            set_stencil_op(d.FrontFace, s.id - 16, s.value);
            continue;
        }
        if (s.id >= 20 && s.id <= 23) {
            set_stencil_op(d.BackFace, s.id - 20, s.value);
            continue;
        }
        switch (s.id) {
        case 10: d.DepthEnable = as_bool(s.value); break;
        case 11: d.DepthWriteMask = s.value ? D3D11_DEPTH_WRITE_MASK_ALL : D3D11_DEPTH_WRITE_MASK_ZERO; break;
        case 12: d.DepthFunc = static_cast<D3D11_COMPARISON_FUNC>(s.value); break;
        case 13: d.StencilEnable = as_bool(s.value); break;
        case 14: d.StencilReadMask = static_cast<UINT8>(s.value); break;
        case 15: d.StencilWriteMask = static_cast<UINT8>(s.value); break;
        // Direct3D takes the stencil reference when the state is set, not in the description, so
        // the whole triplet is kept beside it, kind included.
        case 24: h.stencil_ref = {s.kind, s.value, s.extra}; break;
        case 25: h.flag = s.value != 0; break;
        case 26: h.extra[0] = {s.kind, s.value, s.extra}; break;
        case 27: h.extra[1] = {s.kind, s.value, s.extra}; break;
        default: break;
        }
    }
}

void apply_blend_states(BlendHolder& h, const Array<RenderStateEntry>& states) {
    D3D11_BLEND_DESC& d = h.desc;
    // Gathered while the entries are read and used only after the loop, so the result does not
    // depend on whether a target's separate-alpha entry comes before or after its factors.
    bool separate_alpha[8] = {};
    for (const RenderStateEntry& s : states) {
        const u32 id = s.id;
        if (id < 28 || id > 110)
            continue;
        if (id == 28) {
            d.AlphaToCoverageEnable = as_bool(s.value);
        } else if (id == 29) {
            d.IndependentBlendEnable = as_bool(s.value);
        } else if (id == 102) {
            h.triplet = {s.kind, s.value, s.extra};
        } else if (id >= 103) {
            h.srgb_write[id - 103] = s.value != 0;
        } else {
            // Ids 30 to 101 are nine fields of eight targets each, field by field. Id 43 gives 13
            // / 8 = 1 and 13 % 8 = 5: the source factor of target 5.
            const u32 field = (id - 30) / 8;
            auto& t = d.RenderTarget[(id - 30) % 8];
            switch (field) {
            case 0: t.BlendEnable = as_bool(s.value); break;
            case 1: t.SrcBlend = static_cast<D3D11_BLEND>(s.value); break;
            case 2: t.DestBlend = static_cast<D3D11_BLEND>(s.value); break;
            case 3: t.BlendOp = static_cast<D3D11_BLEND_OP>(s.value); break;
            case 4: separate_alpha[(id - 30) % 8] = s.value != 0; break;
            case 5: t.SrcBlendAlpha = static_cast<D3D11_BLEND>(s.value); break;
            case 6: t.DestBlendAlpha = static_cast<D3D11_BLEND>(s.value); break;
            case 7: t.BlendOpAlpha = static_cast<D3D11_BLEND_OP>(s.value); break;
            default: t.RenderTargetWriteMask = static_cast<UINT8>(s.value); break;
            }
        }
    }
    // The alpha factors follow the colour factors unless set apart.
    if (d.IndependentBlendEnable) {
        // Each target follows its own colour settings. With source alpha (5) and its inverse (6)
        // as colour factors, alpha gets 5 and 6 as well; with source colour (3), the alpha factor
        // stays as the record or the default left it. The operation follows in either case,
        // replacing one the record gave without the separate-alpha flag.
        for (u32 i = 0; i < 8; ++i) {
            auto& t = d.RenderTarget[i];
            if (separate_alpha[i])
                continue;
            if (carries_over(t.SrcBlend))
                t.SrcBlendAlpha = t.SrcBlend;
            if (carries_over(t.DestBlend))
                t.DestBlendAlpha = t.DestBlend;
            t.BlendOpAlpha = t.BlendOp;
        }
    } else if (!separate_alpha[0]) {
        // Without independent blending Direct3D reads target 0 alone, so its alpha settings are
        // spread over all eight, and the separate-alpha flags of targets 1 to 7 have no say.
        const auto first = d.RenderTarget[0];
        for (auto& t : d.RenderTarget) {
            t.SrcBlendAlpha = carries_over(first.SrcBlend) ? first.SrcBlend : first.SrcBlendAlpha;
            t.DestBlendAlpha = carries_over(first.DestBlend) ? first.DestBlend : first.DestBlendAlpha;
            t.BlendOpAlpha = first.BlendOp;
        }
    }
}

// Sampler ids have a numbering of their own: id 0 is the filter here but the fill mode in a pass's
// state list. A list must go to the function it was written for.
void apply_sampler_states(SamplerHolder& h, const Array<RenderStateEntry>& states) {
    D3D11_SAMPLER_DESC& d = h.desc;
    for (const RenderStateEntry& s : states) {
        switch (s.id) {
        case 0: d.Filter = static_cast<D3D11_FILTER>(s.value); break;
        case 1: d.AddressU = static_cast<D3D11_TEXTURE_ADDRESS_MODE>(s.value); break;
        case 2: d.AddressV = static_cast<D3D11_TEXTURE_ADDRESS_MODE>(s.value); break;
        case 3: d.AddressW = static_cast<D3D11_TEXTURE_ADDRESS_MODE>(s.value); break;
        case 4: d.MipLODBias = as_float(s.value); break;
        case 5: d.MaxAnisotropy = s.value; break;
        case 6: d.ComparisonFunc = static_cast<D3D11_COMPARISON_FUNC>(s.value); break;
        case 7:
        case 8:
        case 9:
        case 10: d.BorderColor[s.id - 7] = as_float(s.value); break;
        case 11: d.MinLOD = as_float(s.value); break;
        case 12: d.MaxLOD = as_float(s.value); break;
        case 13: h.srgb = s.value != 0; break;
        default: break;
        }
    }
}

D3DConstantBufferManager::D3DConstantBufferManager(D3DRenderDevice* owner, Allocator& parent)
    : TraceAllocator("D3DConstantBufferManager", parent), device(owner) {}

// Returns an object even when there is no device, the size is zero or creation fails; its resource
// is then null and upload skips it. The object comes from this manager's own allocator, so it has
// to go back through destroy_buffer here.
D3DBuffer* D3DConstantBufferManager::create_buffer(u32 size) {
    auto* buffer = make_new<D3DBuffer>();
    // Constant buffers are whole 16-byte registers.
    D3D11_BUFFER_DESC desc = {(size + 15) & ~15u, D3D11_USAGE_DYNAMIC, D3D11_BIND_CONSTANT_BUFFER,
                              D3D11_CPU_ACCESS_WRITE, 0, 0};
    ID3D11Buffer* raw = nullptr;
    if (device->d3d_device() && size > 0)
        device->d3d_device()->CreateBuffer(&desc, nullptr, &raw);
    buffer->resource = raw;
    return buffer;
}

// Deleting the object also releases the Direct3D buffer, through the D3DResource destructor.
void D3DConstantBufferManager::destroy_buffer(D3DBuffer* buffer) {
    if (buffer)
        delete_object(buffer);
}

// size must not exceed the size the buffer was created with, and data must be readable for that
// many bytes. When the map fails, the buffer keeps its previous contents.
void D3DConstantBufferManager::upload(ID3D11DeviceContext* context, D3DBuffer& buffer, u32 size, const void* data) {
    D3D11_MAPPED_SUBRESOURCE mapped = {};
    if (!buffer.resource || context->Map(buffer.resource, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped) != S_OK)
        return;
    // A discard map hands out memory with undefined contents, so nothing of the previous upload
    // may be relied on; the whole block is written each time.
    std::memcpy(mapped.pData, data, size);
    context->Unmap(buffer.resource, 0);
}

void D3DStageBinder::set_up(D3DConstantBufferManager& manager, const StageRecord& reflection,
                            const D3DPassProgram& pass) {
    // One buffer per reflected entry, in reflection order, because bind pairs the two arrays by
    // index.
    for (const ConstantBufferReflection& cb : reflection.constant_buffers)
        constant_buffers.push_back({manager.create_buffer(cb.size), cb.size});
    for (const SamplerReflection& s : reflection.samplers) {
        // Samplers are indexed by slot, so gaps are filled with null, which Direct3D treats as its
        // default sampler. Slots 0 and 3 give an array of four with null at 1 and 2.
        if (samplers.size() <= s.slot) {
            const u32 old = samplers.size();
            samplers.resize(s.slot + 1);
            for (u32 i = old; i < samplers.size(); ++i)
                samplers[i] = nullptr;
        }
        const SamplerHolder* holder = pass.sampler(s.name_id);
        samplers[s.slot] = holder ? holder->state : nullptr;
    }
    // A view is read as sRGB when the sampler of the same name asks for it. One entry is pushed
    // per view, matched or not, to keep the indices in step with the reflection.
    for (const ViewReflection& view : reflection.views) {
        const SamplerHolder* holder = pass.sampler(view.name_id);
        srgb.push_back(holder && holder->srgb ? 1 : 0);
    }
}

// The array holds bare pointers, so the buffers must be given back before it is freed. Sampler
// states are only borrowed and are not released here.
void D3DStageBinder::destroy(D3DConstantBufferManager& manager) {
    for (StageConstantBuffer& cb : constant_buffers)
        manager.destroy_buffer(cb.buffer);
    constant_buffers.free();
    samplers.free();
    srgb.free();
}

// The bytecode is not copied, only its address, so the program's device data must stay in place as
// long as the stage.
D3DShaderStage::D3DShaderStage(Allocator& allocator, const StageRecord& record)
    : reflection(record), binder(allocator), bytecode(record.bytecode), bytecode_size(record.bytecode_size) {}

D3DPassProgram::D3DPassProgram(D3DResourceManager& owner, Allocator& memory)
    : manager(owner), allocator(memory), samplers(memory) {}

D3DPassProgram::~D3DPassProgram() {
    for (u32 stage = 0; stage < d3d_stage_count; ++stage) {
        D3DShaderStage* s = stages[stage];
        if (!s)
            continue;
        // Input layouts are keyed on the vertex stage's bytecode, so they are dropped while the
        // stage can still identify them.
        if (stage == d3d_stage_vertex)
            manager.forget_input_layouts(s);
        // The shader may be null here, since build keeps a stage whose shader could not be made.
        manager.release_shader(stage, s->shader);
        s->binder.destroy(manager.constants());
        allocator.delete_object(s);
    }
    samplers.free();
}

// The first of two equal names wins. The pointer leads into the samplers array and is good only
// until that array grows; build adds all samplers before a stage asks for one.
const SamplerHolder* D3DPassProgram::sampler(u32 name_id) const {
    for (const NamedSampler& s : samplers)
        if (s.name_id == name_id)
            return &s.holder;
    return nullptr;
}

// Meant to run once on a fresh pass: samplers are appended and stage pointers overwritten.
// failed_stage is written only when the result is false.
bool D3DPassProgram::build(const ProgramRecord& record, u32* failed_stage) {
    bool whole = true;
    for (const NamedSamplerStates& named : record.samplers) {
        NamedSampler s = {named.name_id, {nullptr, default_sampler_desc(), false}};
        apply_sampler_states(s.holder, named.states);
        s.holder.state = manager.get_sampler_state(s.holder.desc);
        samplers.push_back(s);
    }
    for (u32 stage = 0; stage < d3d_stage_count; ++stage) {
        const StageRecord& r = record.stages[stage];
        if (!r.bytecode)
            continue;
        auto* s = allocator.make_new<D3DShaderStage>(allocator, r);
        s->shader = manager.get_shader(stage, r.bytecode, r.bytecode_size);
        // A null shader counts as a failure only where the device supports the stage. Testing
        // whole keeps the first failing stage from being replaced by a later one.
        if (!s->shader && manager.stage_supported(stage) && whole) {
            whole = false;
            *failed_stage = stage;
        }
        s->binder.set_up(manager.constants(), r, *this);
        stages[stage] = s;
    }
    rasterizer.desc = default_rasterizer_desc();
    apply_rasterizer_states(rasterizer.desc, record.states);
    rasterizer.state = manager.get_rasterizer_state(rasterizer.desc);
    depth_stencil.desc = default_depth_stencil_desc();
    // Defaults for the values kept beside the descriptions must be set before the entries are
    // applied, or they would overwrite what the record asks for.
    depth_stencil.stencil_ref = {2, 0, 0};
    depth_stencil.extra[1] = {0, 0x3F800000u, 0};  // 1.0
    apply_depth_stencil_states(depth_stencil, record.states);
    depth_stencil.state = manager.get_depth_stencil_state(depth_stencil.desc);
    blend.desc = default_blend_desc();
    blend.triplet = {2, 0xFFFFFFFFu, 0};
    apply_blend_states(blend, record.states);
    blend.state = manager.get_blend_state(blend.desc);
    return whole;
}

D3DShaderProgram::D3DShaderProgram(D3DResourceManager& owner, Allocator& memory)
    : manager(owner), allocator(memory), passes(memory), records(memory) {}

// The array holds pointers, so each pass is deleted through the allocator that made it before the
// array goes.
D3DShaderProgram::~D3DShaderProgram() {
    for (D3DPassProgram* pass : passes)
        allocator.delete_object(pass);
    passes.free();
}

bool D3DShaderProgram::create(const ShaderProgramSource& source, char* why, u32 why_size) {
    key_layout = source.pass_in_key;
    const char* refused = nullptr;
    // A refusal leaves passes empty and why untouched; the reason goes to the log only.
    if (!parse_program_records(source.device_data, source.device_data_size, records, &refused)) {
        log_message("RenderDevice", "Shader refused: %s", refused);
        return false;
    }
    static const char* const stage_names[d3d_stage_count] = {"vertex",   "hull",  "domain",
                                                             "geometry", "pixel", "compute"};
    bool whole = true;
    for (const ProgramRecord& record : records) {
        auto* pass = allocator.make_new<D3DPassProgram>(manager, allocator);
        u32 stage = 0;
        // build stands before the test of whole so that later passes are still built after a
        // failure. Only the first failure is described.
        if (!pass->build(record, &stage) && whole) {
            whole = false;
            if (why && why_size) {
                // The pass is not in the array yet, so size() + 1 is its number counted from one:
                // with one pass stored, a pixel failure reads "the pixel stage of pass 2 does not
                // compile". Longer text is cut to why_size and still terminated.
                const char* message = manager.shader_error();
                std::snprintf(why, why_size, "the %s stage of pass %u does not compile%s%s", stage_names[stage],
                              passes.size() + 1, message[0] ? ": " : "", message);
            }
        }
        passes.push_back(pass);
    }
    return whole;
}

}  // namespace torven
