/*
 * Three-way comparisons of Direct3D 11 state descriptions, plus the orders of two keys of variable
 * length, shader bytecode and input layouts. A description function passes its field comparisons
 * to fields, which keeps the first that is not zero, so an earlier field outranks the later ones.
 * The Less types in the header turn the sign into a strict order. A field left out of a list would
 * make two different descriptions count as one key, and a cache lookup would then return the
 * object of the other.
 */
#include "render/d3d11/d3d_state_keys.h"

namespace torven {

namespace key_order {

namespace {

int stencil_op(const D3D11_DEPTH_STENCILOP_DESC& a, const D3D11_DEPTH_STENCILOP_DESC& b) {
    return fields(compare(a.StencilFailOp, b.StencilFailOp), compare(a.StencilDepthFailOp, b.StencilDepthFailOp),
                  compare(a.StencilPassOp, b.StencilPassOp), compare(a.StencilFunc, b.StencilFunc));
}

int target_blend(const D3D11_RENDER_TARGET_BLEND_DESC& a, const D3D11_RENDER_TARGET_BLEND_DESC& b) {
    return fields(compare(a.BlendEnable, b.BlendEnable), compare(a.SrcBlend, b.SrcBlend),
                  compare(a.DestBlend, b.DestBlend), compare(a.BlendOp, b.BlendOp),
                  compare(a.SrcBlendAlpha, b.SrcBlendAlpha), compare(a.DestBlendAlpha, b.DestBlendAlpha),
                  compare(a.BlendOpAlpha, b.BlendOpAlpha), compare(a.RenderTargetWriteMask, b.RenderTargetWriteMask));
}

}  // namespace

int rasterizer(const D3D11_RASTERIZER_DESC& a, const D3D11_RASTERIZER_DESC& b) {
    return fields(compare(a.FillMode, b.FillMode), compare(a.CullMode, b.CullMode),
                  compare(a.FrontCounterClockwise, b.FrontCounterClockwise), compare(a.DepthBias, b.DepthBias),
                  compare(a.DepthBiasClamp, b.DepthBiasClamp),
                  compare(a.SlopeScaledDepthBias, b.SlopeScaledDepthBias),
                  compare(a.DepthClipEnable, b.DepthClipEnable), compare(a.ScissorEnable, b.ScissorEnable),
                  compare(a.MultisampleEnable, b.MultisampleEnable),
                  compare(a.AntialiasedLineEnable, b.AntialiasedLineEnable));
}

// The stencil fields take part even when StencilEnable is 0, so two descriptions that behave alike
// can still be separate keys.
int depth_stencil(const D3D11_DEPTH_STENCIL_DESC& a, const D3D11_DEPTH_STENCIL_DESC& b) {
    return fields(compare(a.DepthEnable, b.DepthEnable), compare(a.DepthWriteMask, b.DepthWriteMask),
                  compare(a.DepthFunc, b.DepthFunc), compare(a.StencilEnable, b.StencilEnable),
                  compare(a.StencilReadMask, b.StencilReadMask), compare(a.StencilWriteMask, b.StencilWriteMask),
                  stencil_op(a.FrontFace, b.FrontFace), stencil_op(a.BackFace, b.BackFace));
}

int blend(const D3D11_BLEND_DESC& a, const D3D11_BLEND_DESC& b) {
    int result = fields(compare(a.AlphaToCoverageEnable, b.AlphaToCoverageEnable),
                        compare(a.IndependentBlendEnable, b.IndependentBlendEnable));
    // The loop ends at the first target that differs: a difference in target 3 alone gives 0 for
    // targets 0 to 2, then -1 or 1. All eight targets count even when IndependentBlendEnable is 0.
    for (int i = 0; i < 8 && result == 0; ++i)
        result = target_blend(a.RenderTarget[i], b.RenderTarget[i]);
    return result;
}

// BorderColor is compared element by element because comparing the arrays whole would compare
// their addresses.
int sampler(const D3D11_SAMPLER_DESC& a, const D3D11_SAMPLER_DESC& b) {
    return fields(compare(a.Filter, b.Filter), compare(a.AddressU, b.AddressU), compare(a.AddressV, b.AddressV),
                  compare(a.AddressW, b.AddressW), compare(a.MipLODBias, b.MipLODBias),
                  compare(a.MaxAnisotropy, b.MaxAnisotropy), compare(a.ComparisonFunc, b.ComparisonFunc),
                  compare(a.BorderColor[0], b.BorderColor[0]), compare(a.BorderColor[1], b.BorderColor[1]),
                  compare(a.BorderColor[2], b.BorderColor[2]), compare(a.BorderColor[3], b.BorderColor[3]),
                  compare(a.MinLOD, b.MinLOD), compare(a.MaxLOD, b.MaxLOD));
}

int input_element(const D3D11_INPUT_ELEMENT_DESC& a, const D3D11_INPUT_ELEMENT_DESC& b) {
    // Semantic names are ordered by address, not by text. Equal names match only when both
    // elements point at the same string.
    return fields(compare(reinterpret_cast<uintptr_t>(a.SemanticName), reinterpret_cast<uintptr_t>(b.SemanticName)),
                  compare(a.SemanticIndex, b.SemanticIndex), compare(a.Format, b.Format),
                  compare(a.InputSlot, b.InputSlot), compare(a.AlignedByteOffset, b.AlignedByteOffset),
                  compare(a.InputSlotClass, b.InputSlotClass),
                  compare(a.InstanceDataStepRate, b.InstanceDataStepRate));
}

}  // namespace key_order

bool BytecodeKeyLess::operator()(const BytecodeKey& a, const BytecodeKey& b) const {
    const u32 n = a.size < b.size ? a.size : b.size;
    for (u32 i = 0; i < n; ++i) {
        // The bytes are compared as signed values, so 0x80 is -128 and sorts before 0x7F.
        const i8 x = static_cast<i8>(a.bytes[i]);
        const i8 y = static_cast<i8>(b.bytes[i]);
        if (x != y)
            return x < y;
    }
    // Reached when the shared prefix is equal: 3 bytes sort before 5 that begin with them, and
    // equal sizes give false both ways, which a strict order needs.
    return a.size < b.size;
}

bool InputLayoutKeyLess::operator()(const InputLayoutKey& a, const InputLayoutKey& b) const {
    // The shader key is compared by its address and decides before any element is looked at.
    const uintptr_t x = reinterpret_cast<uintptr_t>(a.shader_key);
    const uintptr_t y = reinterpret_cast<uintptr_t>(b.shader_key);
    if (x != y)
        return x < y;
    const u32 n = a.count < b.count ? a.count : b.count;
    for (u32 i = 0; i < n; ++i) {
        const int c = key_order::input_element(a.elements[i], b.elements[i]);
        if (c != 0)
            return c < 0;
    }
    return a.count < b.count;
}

}  // namespace torven
