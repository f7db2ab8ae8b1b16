// The resource manager's caches of state objects, shaders and input layouts.

#include <cstring>

#include "d3d11/standin.h"
#include "render/d3d11/d3d_geometry_creator.h"
#include "render/d3d11/d3d_render_device.h"
#include "render/d3d11/d3d_resource_manager.h"

namespace torven {

namespace {

// Finds the state made for an equal description or makes and stores a new one. No use count is
// kept, unlike for shaders and layouts: the cache holds the reference and callers only borrow the
// pointer.
template <class Map, class Desc, class State, class Create>
State* cached_state(Map& cache, const Desc& desc, Create create) {
    auto it = cache.find(desc);
    if (it != cache.end())
        return it->value;
    // Stays null when create does nothing or fails. The null is stored like any other result, so
    // the same description is not tried again.
    State* state = nullptr;
    create(&state);
    cache.insert(desc, state);
    return state;
}

}  // namespace

ID3D11RasterizerState* D3DResourceManager::get_rasterizer_state(const D3D11_RASTERIZER_DESC& desc) {
    // The types are spelled out because State appears only in the helper's return type and cannot
    // be deduced; the lambda's type still is.
    return cached_state<decltype(rasterizer_states), D3D11_RASTERIZER_DESC, ID3D11RasterizerState>(
        rasterizer_states, desc, [&](ID3D11RasterizerState** out) {
            if (d3d())
                d3d()->CreateRasterizerState(&desc, out);
        });
}

ID3D11DepthStencilState* D3DResourceManager::get_depth_stencil_state(const D3D11_DEPTH_STENCIL_DESC& desc) {
    return cached_state<decltype(depth_stencil_states), D3D11_DEPTH_STENCIL_DESC, ID3D11DepthStencilState>(
        depth_stencil_states, desc, [&](ID3D11DepthStencilState** out) {
            if (d3d())
                d3d()->CreateDepthStencilState(&desc, out);
        });
}

ID3D11BlendState* D3DResourceManager::get_blend_state(const D3D11_BLEND_DESC& desc) {
    return cached_state<decltype(blend_states), D3D11_BLEND_DESC, ID3D11BlendState>(
        blend_states, desc, [&](ID3D11BlendState** out) {
            if (d3d())
                d3d()->CreateBlendState(&desc, out);
        });
}

ID3D11SamplerState* D3DResourceManager::get_sampler_state(const D3D11_SAMPLER_DESC& desc) {
    return cached_state<decltype(sampler_states), D3D11_SAMPLER_DESC, ID3D11SamplerState>(
        sampler_states, desc, [&](ID3D11SamplerState** out) {
            if (d3d())
                d3d()->CreateSamplerState(&desc, out);
        });
}

// At level 0xA000 or 0xA100 hull and domain are refused while geometry and compute pass; at 0x9300
// those two are refused as well. Vertex and pixel pass at every level, and the last line refuses
// numbers out of range.
bool D3DResourceManager::stage_supported(u32 stage) const {
    const u32 level = device->achieved_feature_level();
    if ((stage == d3d_stage_hull || stage == d3d_stage_domain) && level < D3D_FEATURE_LEVEL_11_0)
        return false;
    if ((stage == d3d_stage_geometry || stage == d3d_stage_compute) && level < D3D_FEATURE_LEVEL_10_0)
        return false;
    return stage < d3d_stage_count;
}

// Returns a shared shader and adds one reference for the caller, to be given back through
// release_shader. Two calls with the same bytes create one shader with count 2, and it is
// destroyed at the second release.
IUnknown* D3DResourceManager::get_shader(u32 stage, const void* bytecode, u32 size) {
    // Cleared before the early returns too, so that a message from an earlier failure is not taken
    // for this call's.
    shader_error_[0] = 0;
    // The range test comes first because stage indexes the cache array below.
    if (stage >= d3d_stage_count || !bytecode || size == 0 || !d3d() || !stage_supported(stage))
        return nullptr;
    auto& cache = shaders[stage];
    // The probe points at the caller's bytes, so a lookup copies nothing. Each stage has its own
    // cache, so equal bytes in two stages stay apart.
    const BytecodeKey probe = {static_cast<const u8*>(bytecode), size};
    auto it = cache.find(probe);
    if (it != cache.end()) {
        ++it->value.count;
        return it->value.shader;
    }
    IUnknown* shader = nullptr;
    ID3D11Device* dev = d3d();
    HRESULT result = E_FAIL;
    switch (stage) {
    case d3d_stage_vertex:
        result = dev->CreateVertexShader(bytecode, size, nullptr, reinterpret_cast<ID3D11VertexShader**>(&shader));
        break;
    case d3d_stage_hull:
        result = dev->CreateHullShader(bytecode, size, nullptr, reinterpret_cast<ID3D11HullShader**>(&shader));
        break;
    case d3d_stage_domain:
        result = dev->CreateDomainShader(bytecode, size, nullptr, reinterpret_cast<ID3D11DomainShader**>(&shader));
        break;
    case d3d_stage_geometry:
        result =
            dev->CreateGeometryShader(bytecode, size, nullptr, reinterpret_cast<ID3D11GeometryShader**>(&shader));
        break;
    case d3d_stage_pixel:
        result = dev->CreatePixelShader(bytecode, size, nullptr, reinterpret_cast<ID3D11PixelShader**>(&shader));
        break;
    // Numbers out of range were refused above, so only a valid stage without a case of its own
    // gets here.
    default:
        result = dev->CreateComputeShader(bytecode, size, nullptr, reinterpret_cast<ID3D11ComputeShader**>(&shader));
        break;
    }
    if (result != S_OK || !shader) {
        // The stand-in compiles shaders when they are made and keeps the
        // driver's message; Direct3D's own compiler runs before content is
        // built.
        ID3D11StandInShaderInfo* info = nullptr;
        if (result == E_FAIL &&
            dev->QueryInterface(IID_ID3D11StandInShaderInfo, reinterpret_cast<void**>(&info)) == S_OK && info) {
            info->LastShaderError(shader_error_, sizeof shader_error_);
            info->Release();
        }
        // Nothing is stored for a failure, so the next request for the same bytes compiles them
        // again.
        return nullptr;
    }
    // The stored key needs bytes of its own, because the caller's buffer may be gone by the next
    // lookup. release_shader frees this copy.
    u8* copy = static_cast<u8*>(allocate(size, 4));
    std::memcpy(copy, bytecode, size);
    cache.insert(BytecodeKey{copy, size}, ShaderEntry{shader, 1});
    return shader;
}

// The cache is keyed by bytecode, so finding a shader by its pointer means walking the stage's
// entries. A pointer that is not found changes nothing.
void D3DResourceManager::release_shader(u32 stage, IUnknown* shader) {
    if (!shader || stage >= d3d_stage_count)
        return;
    auto& cache = shaders[stage];
    for (auto it = cache.begin(); it != cache.end(); ++it) {
        if (it->value.shader != shader)
            continue;
        if (--it->value.count == 0) {
            shader->Release();
            // The pointer is saved because erase destroys the entry that holds it, and the bytes
            // are freed last so that the map does not hold a key to freed memory.
            const u8* bytes = it->key.bytes;
            cache.erase(it);
            deallocate(const_cast<u8*>(bytes));
        }
        // Leaving here also keeps the loop from advancing an iterator that was just erased.
        return;
    }
}

u32 D3DResourceManager::shader_references(u32 stage, IUnknown* shader) const {
    if (stage >= d3d_stage_count)
        return 0;
    for (auto it = shaders[stage].begin(); it != shaders[stage].end(); ++it)
        if (it->value.shader == shader)
            return it->value.count;
    return 0;
}

// A hit compares shader_key, elements and count but not the bytecode, so shader_key must stand for
// one particular input signature. Each call adds a reference that release_input_layout takes back.
ID3D11InputLayout* D3DResourceManager::get_input_layout(const void* shader_key, const void* bytecode,
                                                        u32 bytecode_size, const D3D11_INPUT_ELEMENT_DESC* elements,
                                                        u32 count) {
    // Held across both the search and the insertion, so two threads asking for the same layout
    // cannot both create it.
    ScopedLock guard(&lock);
    const InputLayoutKey probe = {shader_key, elements, count};
    auto it = input_layouts.find(probe);
    if (it != input_layouts.end()) {
        ++it->value.count;
        return it->value.layout;
    }
    ID3D11InputLayout* layout = nullptr;
    if (d3d() && bytecode)
        d3d()->CreateInputLayout(elements, count, bytecode, bytecode_size, &layout);
    // With no elements, room for one is still allocated, so every entry owns a block that
    // release_input_layout can free.
    auto* copy = static_cast<D3D11_INPUT_ELEMENT_DESC*>(
        allocate(static_cast<u32>(sizeof(D3D11_INPUT_ELEMENT_DESC)) * (count ? count : 1), 8));
    if (count)
        std::memcpy(copy, elements, sizeof(D3D11_INPUT_ELEMENT_DESC) * count);
    input_layouts.insert(InputLayoutKey{shader_key, copy, count}, LayoutEntry{layout, 1});
    return layout;
}

void D3DResourceManager::release_input_layout(ID3D11InputLayout* layout) {
    ScopedLock guard(&lock);
    for (auto it = input_layouts.begin(); it != input_layouts.end(); ++it) {
        if (it->value.layout != layout)
            continue;
        if (--it->value.count == 0) {
            // An entry may hold a null layout, when creation failed or there was no device or
            // bytecode.
            if (layout)
                layout->Release();
            const D3D11_INPUT_ELEMENT_DESC* elements = it->key.elements;
            input_layouts.erase(it);
            deallocate(const_cast<D3D11_INPUT_ELEMENT_DESC*>(elements));
        }
        return;
    }
}

u32 D3DResourceManager::input_layout_references(ID3D11InputLayout* layout) {
    ScopedLock guard(&lock);
    for (auto it = input_layouts.begin(); it != input_layouts.end(); ++it)
        if (it->value.layout == layout)
            return it->value.count;
    return 0;
}

// Counts distinct entries, not references: one layout requested three times counts once.
u32 D3DResourceManager::input_layout_count() {
    ScopedLock guard(&lock);
    return input_layouts.size();
}

// Hands the caller's reference over to the declaration's record. If the record is gone or already
// has the pair, the reference is given back: a second get raises the count to 2, add_input_layout
// returns false, and the release brings it back to 1.
void D3DResourceManager::keep_input_layout(RenderResourceHandle declaration, const void* shader_key,
                                           ID3D11InputLayout* layout) {
    D3DVertexDeclarationRecord* record = vertex_declaration(declaration);
    if (!record || !geometry_creator->add_input_layout(*record, shader_key, layout))
        release_input_layout(layout);
}

void D3DResourceManager::forget_input_layouts(const void* shader_key) {
    // Any declaration may have been paired with this shader, so all records are visited; one
    // without a layout for the key is unaffected.
    for (D3DVertexDeclarationRecord& record : vertex_declarations)
        geometry_creator->remove_input_layouts(record, shader_key);
}

}  // namespace torven
