#pragma once
// The four immutable state objects. Their descriptions are checked when they
// are made (the values come from content), so applying them to GL later can
// trust every field. The sampler state makes its GL sampler object on the
// render thread at first use; the other three are applied by the pipeline.
//
// Made on any thread.
//
//   RasterizerState* r; if (RasterizerState::create(device, desc, &r) == E_INVALIDARG) refuse();
//   GLenum f = gl_comparison(D3D11_COMPARISON_LESS_EQUAL);

#include "d3d11/device_child.h"

namespace d3d11_gl {

template <class Interface, class Desc>
class StateObject final : public DeviceChild<Interface> {
public:
    static HRESULT create(Device* device, const Desc& desc, StateObject** out);

    HRESULT QueryInterface(REFIID riid, void** object) override {
        return answer_query(this, riid, object, {&IID_ID3D11DeviceChild});
    }
    void GetDesc(Desc* desc) override {
        if (desc)
            *desc = desc_;
    }
    const Desc& desc() const { return desc_; }

    // Sampler states only; render thread.
    GLuint realize(const GlApi& gl, float max_anisotropy);

private:
    StateObject(Device* device, const Desc& desc) : DeviceChild<Interface>(device), desc_(desc) {}
    ~StateObject() override {
        if (name_)
            this->device()->discard(GlObject::sampler, name_);
    }

    Desc desc_;
    GLuint name_ = 0;
};

using RasterizerState = StateObject<ID3D11RasterizerState, D3D11_RASTERIZER_DESC>;
using DepthStencilState = StateObject<ID3D11DepthStencilState, D3D11_DEPTH_STENCIL_DESC>;
using BlendState = StateObject<ID3D11BlendState, D3D11_BLEND_DESC>;
using SamplerState = StateObject<ID3D11SamplerState, D3D11_SAMPLER_DESC>;

template <>
GLuint SamplerState::realize(const GlApi& gl, float max_anisotropy);

bool valid_desc(const D3D11_RASTERIZER_DESC& d);
bool valid_desc(const D3D11_DEPTH_STENCIL_DESC& d);
bool valid_desc(const D3D11_BLEND_DESC& d);
bool valid_desc(const D3D11_SAMPLER_DESC& d);

// Direct3D's defaults, in force while no state object is bound.
D3D11_RASTERIZER_DESC default_rasterizer_desc();
D3D11_DEPTH_STENCIL_DESC default_depth_stencil_desc();
D3D11_BLEND_DESC default_blend_desc();
D3D11_SAMPLER_DESC default_sampler_desc();

// GL forms of checked values.
GLenum gl_comparison(D3D11_COMPARISON_FUNC f);
GLenum gl_stencil_op(D3D11_STENCIL_OP op);
GLenum gl_blend(D3D11_BLEND b);
GLenum gl_blend_op(D3D11_BLEND_OP op);

template <class Interface, class Desc>
HRESULT StateObject<Interface, Desc>::create(Device* device, const Desc& desc, StateObject** out) {
    if (!valid_desc(desc))
        return E_INVALIDARG;
    *out = new StateObject(device, desc);
    return S_OK;
}

}  // namespace d3d11_gl
