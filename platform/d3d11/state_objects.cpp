/*
 * Checks Direct3D 11 state descriptions, supplies default ones and translates their values to GL.
 * The valid_desc overloads run first, from StateObject::create, and pass only values that lie
 * inside the lookup tables further down. The gl_ functions therefore index by value minus one
 * without a test of their own, so widening a check means extending the matching table too. The
 * sampler's realize is the one function here that calls GL; it turns a whole checked description
 * into a sampler object and keeps the name for later calls.
 */
#include "d3d11/state_objects.h"

#include <cmath>

namespace d3d11_gl {

namespace {

// The enum fields arrive as plain numbers and may hold anything, so each check is a range test.
// Zero is no valid value in these lists, which is why a description left zeroed is refused.
bool comparison_ok(UINT f) { return f >= 1 && f <= 8; }
bool stencil_op_ok(UINT op) { return op >= 1 && op <= 8; }
bool blend_op_ok(UINT op) { return op >= 1 && op <= 5; }
bool blend_ok(UINT b, bool alpha) {
    // The factors run from 1 to 19 with a gap at 12 and 13. Alpha slots also lose the colour
    // factors: 3 (source colour) passes for SrcBlend but not for SrcBlendAlpha, while 5 (source
    // alpha) passes for both.
    if (b < 1 || b > 19 || b == 12 || b == 13)
        return false;
    // Colour factors have no meaning for the alpha channel.
    bool colour = b == 3 || b == 4 || b == 9 || b == 10 || b == 16 || b == 17;
    return !(alpha && colour);
}
bool address_ok(UINT a) { return a >= 1 && a <= 5; }
bool filter_ok(UINT f) {
    // The mask 0xD5 holds the bits a filter may use: 0x01 mip linear, 0x04 mag linear, 0x10 min
    // linear, 0x40 anisotropic and 0x80 comparison. A value with another bit set, such as 0x02, is
    // refused.
    if (f & ~0xD5u)
        return false;
    // So 0x55 passes, but 0x54 does not, as it asks for anisotropy with a point mip filter.
    return !(f & 0x40) || (f & 0x15) == 0x15;  // anisotropic takes all linear bits
}
bool stencil_face_ok(const D3D11_DEPTH_STENCILOP_DESC& f) {
    return stencil_op_ok(f.StencilFailOp) && stencil_op_ok(f.StencilDepthFailOp) && stencil_op_ok(f.StencilPassOp) &&
           comparison_ok(f.StencilFunc);
}

}  // namespace

bool valid_desc(const D3D11_RASTERIZER_DESC& d) {
    // NaN has to be tested for by name, because it compares false with everything and a range test
    // could let it through.
    return (d.FillMode == D3D11_FILL_WIREFRAME || d.FillMode == D3D11_FILL_SOLID) && d.CullMode >= 1 &&
           d.CullMode <= 3 && !std::isnan(d.DepthBiasClamp) && !std::isnan(d.SlopeScaledDepthBias);
}

bool valid_desc(const D3D11_DEPTH_STENCIL_DESC& d) {
    // Both stencil faces are checked even when StencilEnable is off, so a caller must fill them
    // with valid values either way.
    return d.DepthWriteMask <= 1 && comparison_ok(d.DepthFunc) && stencil_face_ok(d.FrontFace) &&
           stencil_face_ok(d.BackFace);
}

bool valid_desc(const D3D11_BLEND_DESC& d) {
    // Without independent blending only target 0 counts, and the other seven entries may hold
    // garbage. They stay unchecked in the stored description, so they must not be passed to
    // gl_blend or gl_blend_op, which would read outside their tables.
    int used = d.IndependentBlendEnable ? 8 : 1;
    for (int i = 0; i < used; ++i) {
        const D3D11_RENDER_TARGET_BLEND_DESC& t = d.RenderTarget[i];
        if (!blend_ok(t.SrcBlend, false) || !blend_ok(t.DestBlend, false) || !blend_op_ok(t.BlendOp) ||
            !blend_ok(t.SrcBlendAlpha, true) || !blend_ok(t.DestBlendAlpha, true) || !blend_op_ok(t.BlendOpAlpha) ||
            t.RenderTargetWriteMask > 15)
            return false;
    }
    return true;
}

bool valid_desc(const D3D11_SAMPLER_DESC& d) {
    if (!filter_ok(d.Filter) || !address_ok(d.AddressU) || !address_ok(d.AddressV) || !address_ok(d.AddressW))
        return false;
    // A MaxAnisotropy of 0 is let through; realize raises it to 1. The comparison function must be
    // valid even for filters that do not compare.
    if (d.MaxAnisotropy > 16 || !comparison_ok(d.ComparisonFunc))
        return false;
    if (std::isnan(d.MipLODBias) || std::isnan(d.MinLOD) || std::isnan(d.MaxLOD))
        return false;
    for (float c : d.BorderColor)
        if (std::isnan(c))
            return false;
    return true;
}

D3D11_RASTERIZER_DESC default_rasterizer_desc() {
    // The values are positional, in the order of the structure's fields; the lone TRUE is
    // DepthClipEnable.
    return {D3D11_FILL_SOLID, D3D11_CULL_BACK, FALSE, 0, 0.0f, 0.0f, TRUE, FALSE, FALSE, FALSE};
}

D3D11_DEPTH_STENCIL_DESC default_depth_stencil_desc() {
    D3D11_DEPTH_STENCILOP_DESC face{D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP,
                                    D3D11_COMPARISON_ALWAYS};
    return {TRUE, D3D11_DEPTH_WRITE_MASK_ALL, D3D11_COMPARISON_LESS, FALSE, 0xFF, 0xFF, face, face};
}

D3D11_BLEND_DESC default_blend_desc() {
    // Zeroing the structure leaves alpha-to-coverage and independent blending off. All eight
    // targets are still filled, so that each entry holds valid values.
    D3D11_BLEND_DESC d{};
    for (auto& t : d.RenderTarget)
        t = {FALSE,           D3D11_BLEND_ONE,  D3D11_BLEND_ZERO,   D3D11_BLEND_OP_ADD,
             D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, D3D11_COLOR_WRITE_ENABLE_ALL};
    return d;
}

D3D11_SAMPLER_DESC default_sampler_desc() {
    // The comparison function is unused with this filter, but NEVER keeps the field inside the
    // range that valid_desc accepts. The LOD limits span the whole float range and so restrict
    // nothing.
    return {D3D11_FILTER_MIN_MAG_MIP_LINEAR,
            D3D11_TEXTURE_ADDRESS_CLAMP,
            D3D11_TEXTURE_ADDRESS_CLAMP,
            D3D11_TEXTURE_ADDRESS_CLAMP,
            0.0f,
            1,
            D3D11_COMPARISON_NEVER,
            {1.0f, 1.0f, 1.0f, 1.0f},
            -D3D11_FLOAT32_MAX,
            D3D11_FLOAT32_MAX};
}

// For example LESS_EQUAL is 4, which gives GL_NEVER + 3, that is GL_LEQUAL.
GLenum gl_comparison(D3D11_COMPARISON_FUNC f) { return GL_NEVER + (f - 1); }  // both lists run never .. always

GLenum gl_stencil_op(D3D11_STENCIL_OP op) {
    // Direct3D's saturating increment and decrement come first, as GL_INCR and GL_DECR; its plain
    // ones wrap and are the last two entries.
    static constexpr GLenum kOps[] = {GL_KEEP, GL_ZERO,   GL_REPLACE,   GL_INCR,
                                      GL_DECR, GL_INVERT, GL_INCR_WRAP, GL_DECR_WRAP};
    return kOps[op - 1];
}

GLenum gl_blend(D3D11_BLEND b) {
    // The two GL_ZERO entries after GL_SRC_ALPHA_SATURATE only fill the places of values 12 and
    // 13, which blend_ok refuses. Without them the later factors would shift: 14 must land on
    // index 13, GL_CONSTANT_COLOR.
    static constexpr GLenum kFactors[] = {GL_ZERO,
                                          GL_ONE,
                                          GL_SRC_COLOR,
                                          GL_ONE_MINUS_SRC_COLOR,
                                          GL_SRC_ALPHA,
                                          GL_ONE_MINUS_SRC_ALPHA,
                                          GL_DST_ALPHA,
                                          GL_ONE_MINUS_DST_ALPHA,
                                          GL_DST_COLOR,
                                          GL_ONE_MINUS_DST_COLOR,
                                          GL_SRC_ALPHA_SATURATE,
                                          GL_ZERO,
                                          GL_ZERO,
                                          GL_CONSTANT_COLOR,
                                          GL_ONE_MINUS_CONSTANT_COLOR,
                                          GL_SRC1_COLOR,
                                          GL_ONE_MINUS_SRC1_COLOR,
                                          GL_SRC1_ALPHA,
                                          GL_ONE_MINUS_SRC1_ALPHA};
    return kFactors[b - 1];
}

GLenum gl_blend_op(D3D11_BLEND_OP op) {
    static constexpr GLenum kOps[] = {GL_FUNC_ADD, GL_FUNC_SUBTRACT, GL_FUNC_REVERSE_SUBTRACT, GL_MIN, GL_MAX};
    return kOps[op - 1];
}

namespace {

GLenum gl_address(D3D11_TEXTURE_ADDRESS_MODE a) {
    static constexpr GLenum kModes[] = {GL_REPEAT, GL_MIRRORED_REPEAT, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_BORDER,
                                        GL_MIRROR_CLAMP_TO_EDGE};
    return kModes[a - 1];
}

}  // namespace

template <>
GLuint SamplerState::realize(const GlApi& gl, float max_anisotropy) {
    // The first call fixes the sampler for good; a different max_anisotropy on a later call has no
    // effect.
    if (name_)
        return name_;
    const D3D11_SAMPLER_DESC& d = desc_;
    gl.CreateSamplers(1, &name_);
    bool min_linear = d.Filter & 0x10, mag_linear = d.Filter & 0x4, mip_linear = d.Filter & 0x1;
    // GL packs the min and mip choices into one enum. Filter 0x14, linear min and mag with point
    // mip, gives GL_LINEAR_MIPMAP_NEAREST.
    GLenum min = min_linear ? (mip_linear ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_NEAREST)
                            : (mip_linear ? GL_NEAREST_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST);
    gl.SamplerParameteri(name_, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(min));
    gl.SamplerParameteri(name_, GL_TEXTURE_MAG_FILTER, mag_linear ? GL_LINEAR : GL_NEAREST);
    gl.SamplerParameteri(name_, GL_TEXTURE_WRAP_S, static_cast<GLint>(gl_address(d.AddressU)));
    gl.SamplerParameteri(name_, GL_TEXTURE_WRAP_T, static_cast<GLint>(gl_address(d.AddressV)));
    gl.SamplerParameteri(name_, GL_TEXTURE_WRAP_R, static_cast<GLint>(gl_address(d.AddressW)));
    gl.SamplerParameterf(name_, GL_TEXTURE_LOD_BIAS, d.MipLODBias);
    gl.SamplerParameterf(name_, GL_TEXTURE_MIN_LOD, d.MinLOD);
    gl.SamplerParameterf(name_, GL_TEXTURE_MAX_LOD, d.MaxLOD);
    gl.SamplerParameterfv(name_, GL_TEXTURE_BORDER_COLOR, d.BorderColor);
    if (d.Filter & 0x80) {
        gl.SamplerParameteri(name_, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
        gl.SamplerParameteri(name_, GL_TEXTURE_COMPARE_FUNC, static_cast<GLint>(gl_comparison(d.ComparisonFunc)));
    }
    // Where the limit passed in is 1 or less the parameter is left alone, and an anisotropic
    // filter works as trilinear, since its linear bits are all set. Otherwise the request is held
    // between 1 and that limit: 16 with a limit of 8 gives 8.
    if ((d.Filter & 0x40) && max_anisotropy > 1.0f) {
        float a = d.MaxAnisotropy < 1 ? 1.0f : static_cast<float>(d.MaxAnisotropy);
        gl.SamplerParameterf(name_, GL_TEXTURE_MAX_ANISOTROPY, a < max_anisotropy ? a : max_anisotropy);
    }
    return name_;
}

}  // namespace d3d11_gl
