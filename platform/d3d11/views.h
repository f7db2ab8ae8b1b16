#pragma once
// The four Direct3D views. A texture view is a GL texture view over the
// resource's storage (the mips, slices and format it covers); a buffer view
// is a byte range of the buffer, bound as shader storage. Views hold their
// resource.
//
// Created on any thread after checking the description against the
// resource; the GL view is made on the render thread at first use.
//
//   ShaderResourceView* v; create_view(device, texture, &desc, &v);
//   GLuint name = v->realize(gl);  // render thread

#include "d3d11/buffer.h"
#include "d3d11/texture.h"

namespace d3d11_gl {

struct TextureViewShape {
    GLenum target = 0;
    GLenum internal = 0;
    GLuint min_level = 0;
    GLuint levels = 1;
    GLuint min_layer = 0;
    GLuint layers = 1;
};

// What every view kind shares: the resource, and either the texture view it
// makes or the buffer range it covers.
class ViewTarget {
public:
    Texture2D* texture() const { return texture_.get(); }
    Buffer* buffer() const { return buffer_.get(); }
    ID3D11Resource* resource() const;
    const TextureViewShape& shape() const { return shape_; }
    const FormatInfo* format() const { return format_; }  // null for structured buffers
    UINT buffer_offset() const { return offset_; }
    UINT buffer_size() const { return size_; }

    // Render thread: the GL texture view, or the buffer's name.
    GLuint realize(const GlApi& gl);

protected:
    void release(Device* device, std::uint64_t serial);

    Ref<Texture2D> texture_;
    Ref<Buffer> buffer_;
    TextureViewShape shape_;
    const FormatInfo* format_ = nullptr;
    UINT offset_ = 0;
    UINT size_ = 0;
    GLuint name_ = 0;

    friend class ViewMaker;
};

template <class Interface, class Desc>
class View final : public DeviceChild<Interface>, public ViewTarget {
public:
    View(Device* device, const Desc& desc) : DeviceChild<Interface>(device), desc_(desc) {}
    HRESULT QueryInterface(REFIID riid, void** object) override {
        return answer_query(this, riid, object, {&IID_ID3D11DeviceChild});
    }
    void GetDesc(Desc* desc) override {
        if (desc)
            *desc = desc_;
    }
    void GetResource(ID3D11Resource** out) override {
        if (!out)
            return;
        *out = resource();
        (*out)->AddRef();
    }

private:
    ~View() override { release(this->device(), this->serial()); }
    Desc desc_;
};

using ShaderResourceView = View<ID3D11ShaderResourceView, D3D11_SHADER_RESOURCE_VIEW_DESC>;
using RenderTargetView = View<ID3D11RenderTargetView, D3D11_RENDER_TARGET_VIEW_DESC>;
using DepthStencilView = View<ID3D11DepthStencilView, D3D11_DEPTH_STENCIL_VIEW_DESC>;
using UnorderedAccessView = View<ID3D11UnorderedAccessView, D3D11_UNORDERED_ACCESS_VIEW_DESC>;

// A null description views the whole resource in its own format.
HRESULT create_view(Device* device, ID3D11Resource* resource, const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                    ShaderResourceView** out);
HRESULT create_view(Device* device, ID3D11Resource* resource, const D3D11_RENDER_TARGET_VIEW_DESC* desc,
                    RenderTargetView** out);
HRESULT create_view(Device* device, ID3D11Resource* resource, const D3D11_DEPTH_STENCIL_VIEW_DESC* desc,
                    DepthStencilView** out);
HRESULT create_view(Device* device, ID3D11Resource* resource, const D3D11_UNORDERED_ACCESS_VIEW_DESC* desc,
                    UnorderedAccessView** out);

}  // namespace d3d11_gl
