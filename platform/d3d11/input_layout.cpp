/*
 * Matches a caller's vertex element descriptions to the input signature of a vertex shader
 * container and turns the result into a GL vertex array object. create checks the elements first,
 * then walks the signature and keeps one attribute for each input, so elements the shader does not
 * read leave no trace in the layout. create itself makes no GL call; realize does the GL work at
 * first use and hands back the same object afterwards.
 */
#include "d3d11/input_layout.h"

#include <strings.h>

#include "d3d11/shader_container.h"

namespace d3d11_gl {

namespace {

constexpr UINT kMaxElements = 32;
constexpr UINT kMaxOffset = 2047;  // GL's guaranteed relative offset

// Points into the caller's element array, so it must not outlive create; the layout keeps only the
// slot, offset and format pointer.
struct Placed {
    const D3D11_INPUT_ELEMENT_DESC* element;
    const FormatInfo* format;
    UINT offset;
};

}  // namespace

HRESULT InputLayout::create(Device* device, const D3D11_INPUT_ELEMENT_DESC* elements, UINT count, const void* code,
                            SIZE_T length, InputLayout** out) {
    ParsedShader vs;
    const char* why = nullptr;
    if (count > kMaxElements || (count > 0 && !elements) || !parse_shader_container(code, length, &vs, &why) ||
        vs.stage != ShaderStage::vertex)
        return E_INVALIDARG;

    std::vector<Placed> placed;
    UINT running[D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT] = {};
    // -1 marks a slot no element has used yet; the first one sets its class and rate.
    int slot_class[D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT];
    UINT slot_rate[D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT] = {};
    for (int& c : slot_class)
        c = -1;
    for (UINT i = 0; i < count; ++i) {
        const D3D11_INPUT_ELEMENT_DESC& e = elements[i];
        const FormatInfo* f = format_info(e.Format);
        if (!e.SemanticName || !*e.SemanticName || !f || f->components == 0)
            return E_INVALIDARG;
        if (e.InputSlot >= D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT || e.InputSlotClass > 1)
            return E_INVALIDARG;
        if (e.InputSlotClass == D3D11_INPUT_PER_VERTEX_DATA && e.InstanceDataStepRate != 0)
            return E_INVALIDARG;
        // One GL binding per slot: its elements share the class and step rate.
        int& cls = slot_class[e.InputSlot];
        if (cls >= 0 && (cls != static_cast<int>(e.InputSlotClass) || slot_rate[e.InputSlot] != e.InstanceDataStepRate))
            return E_INVALIDARG;
        cls = static_cast<int>(e.InputSlotClass);
        slot_rate[e.InputSlot] = e.InstanceDataStepRate;
        // running holds the end of the slot's previous element, whether that was appended or given
        // an explicit offset: after a 12-byte element at 16, an appended one lands at 28.
        UINT offset = e.AlignedByteOffset == D3D11_APPEND_ALIGNED_ELEMENT ? running[e.InputSlot] : e.AlignedByteOffset;
        if (offset > kMaxOffset || offset % (f->block_bytes < 4 ? f->block_bytes : 4) != 0)
            return E_INVALIDARG;
        running[e.InputSlot] = offset + f->block_bytes;
        for (const Placed& p : placed)
            if (p.element->SemanticIndex == e.SemanticIndex && strcasecmp(p.element->SemanticName, e.SemanticName) == 0)
                return E_INVALIDARG;
        placed.push_back({&e, f, offset});
    }

    auto* layout = new InputLayout(device);
    for (const SignatureEntry& input : vs.inputs) {
        const Placed* match = nullptr;
        for (const Placed& p : placed)
            if (p.element->SemanticIndex == input.semantic_index &&
                strcasecmp(p.element->SemanticName, input.semantic) == 0)
                match = &p;
        // Signed and unsigned inputs both count as integer; only float against integer is told
        // apart, the same split realize makes between the two GL attribute calls.
        bool wants_integer = input.type != ComponentType::float32;
        if (!match || wants_integer != match->format->integer()) {
            // The destructor is private, so the half-built layout is given up through its
            // reference count.
            layout->Release();
            return E_INVALIDARG;
        }
        UINT slot = match->element->InputSlot;
        layout->attributes_.push_back({input.location, slot, match->offset, match->format});
        layout->slot_mask_ |= 1u << slot;
        // A per-instance step rate of 0 repeats element 0 for every instance.
        if (match->element->InputSlotClass == D3D11_INPUT_PER_INSTANCE_DATA)
            layout->divisors_[slot] =
                match->element->InstanceDataStepRate ? match->element->InstanceDataStepRate : 0xFFFFFFFFu;
    }
    *out = layout;
    return S_OK;
}

InputLayout::~InputLayout() {
    if (vao_)
        device()->discard(GlObject::vertex_array, vao_);
}

GLuint InputLayout::realize(const GlApi& gl) {
    if (vao_)
        return vao_;
    gl.CreateVertexArrays(1, &vao_);
    for (const VertexAttribute& a : attributes_) {
        const FormatInfo& f = *a.format;
        gl.EnableVertexArrayAttrib(vao_, a.location);
        if (f.integer())
            gl.VertexArrayAttribIFormat(vao_, a.location, f.components, f.vertex_type, a.offset);
        else
            gl.VertexArrayAttribFormat(vao_, a.location, f.components, f.vertex_type, f.vertex_normalized, a.offset);
        gl.VertexArrayAttribBinding(vao_, a.location, a.slot);
        // Attributes sharing a slot set the same divisor again, which is harmless because create
        // allows a slot one class and rate. Per-vertex slots keep 0, GL's value for no instancing.
        gl.VertexArrayBindingDivisor(vao_, a.slot, divisors_[a.slot]);
    }
    return vao_;
}

}  // namespace d3d11_gl
