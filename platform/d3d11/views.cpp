/*
 * Checks Direct3D view descriptions against their resource and turns them into view objects whose
 * GL texture views are made later. Every create_view overload wraps the resource in a ViewMaker,
 * substitutes a default when no description is given, and allocates through finish only after all
 * checks have passed, so a refused description leaves nothing to free. For textures the checks end
 * in a TextureViewShape, which ViewTarget::realize reads on the render thread to make the GL name
 * once. For buffers they end in a byte range, and the buffer's own GL name is used.
 */
#include "d3d11/views.h"

namespace d3d11_gl {

// ViewMaker::finish sets exactly one of the two references, so a view without a texture has a
// buffer.
ID3D11Resource* ViewTarget::resource() const {
    if (texture_)
        return texture_.get();
    return buffer_.get();
}

// The buffer's name is passed on without being stored in name_, so release() discards only a
// texture view that this object made itself.
GLuint ViewTarget::realize(const GlApi& gl) {
    if (buffer_)
        return buffer_->realize(gl);
    if (name_)
        return name_;
    // The storage must exist before a view can refer to it; realizing the texture here creates it
    // if this is its first use.
    GLuint storage = texture_->realize(gl);
    // glTextureView wants a name that was generated but never bound, because the call itself gives
    // the name its target. Binding it first would make the call fail.
    gl.GenTextures(1, &name_);
    gl.TextureView(name_, shape_.target, storage, shape_.internal, shape_.min_level, shape_.levels, shape_.min_layer,
                   shape_.layers);
    return name_;
}

// Called from the view's destructor, where no GlApi is at hand, so the name goes to the device to
// be discarded. name_ is still 0 for buffer views and for views that were never used, but
// forget_view is called for those as well.
void ViewTarget::release(Device* device, std::uint64_t serial) {
    if (name_)
        device->discard(GlObject::texture, name_);
    device->forget_view(serial);
}

// Builds the ViewTarget of each view kind after checking the description.
class ViewMaker {
public:
    // A null resource, or one that is neither kind, leaves both pointers null. The callers must
    // therefore test texture() or buffer() before they use the other methods, which dereference
    // them unchecked.
    ViewMaker(ID3D11Resource* resource) {
        texture_ = dynamic_cast<Texture2D*>(resource);
        buffer_ = dynamic_cast<Buffer*>(resource);
    }
    Texture2D* texture() const { return texture_; }
    Buffer* buffer() const { return buffer_; }

    // The view's format (UNKNOWN: the resource's) when it fits the resource.
    const FormatInfo* texture_format(DXGI_FORMAT format) const {
        const FormatInfo* f = format == DXGI_FORMAT_UNKNOWN ? &texture_->format() : format_info(format);
        // Null covers both an unknown format and one the storage cannot be viewed as. Callers turn
        // it into E_INVALIDARG.
        if (!f || !view_fits(texture_->format(), texture_->storage(), *f))
            return nullptr;
        return f;
    }

    // Levels [mip, mip + count) and slices [slice, slice + slices) of the
    // texture; count 0xFFFFFFFF reaches the last level.
    bool texture_range(GLenum target, const FormatInfo* f, UINT mip, UINT count, UINT slice, UINT slices,
                       TextureViewShape* shape) const {
        const D3D11_TEXTURE2D_DESC& d = texture_->desc();
        // The order of the tests matters: slice is known to be below ArraySize before the
        // subtraction, so it cannot wrap. With 6 slices, slice 4 and slices 0xFFFFFFFF, 6 - 4 = 2
        // refuses the range, whereas slice + slices would wrap to 3 and pass.
        if (!f || mip >= d.MipLevels || slice >= d.ArraySize || slices == 0 || slices > d.ArraySize - slice)
            return false;
        // With 10 levels and mip 3, the "all remaining" value becomes 7. It has to be replaced
        // before the limit test below, which would refuse it.
        if (count == 0xFFFFFFFFu)
            count = d.MipLevels - mip;
        if (count == 0 || count > d.MipLevels - mip)
            return false;
        // GL makes multisample views only of multisample storage and the other way round, so a
        // mismatch is refused now instead of failing later in realize().
        bool ms_view = target == GL_TEXTURE_2D_MULTISAMPLE;
        if (ms_view != texture_->multisampled())
            return false;
        *shape = TextureViewShape{target, view_internal_format(texture_->storage(), *f), mip, count, slice, slices};
        return true;
    }

    // Last step of every overload, run once nothing can be refused any more. View's constructor
    // takes only the device and description; the rest is filled in here through ViewTarget's
    // friendship. Buffer views pass a null format and a default shape, texture views a zero offset
    // and size.
    template <class V, class Desc>
    HRESULT finish(Device* device, const Desc& desc, const FormatInfo* f, const TextureViewShape& shape, UINT offset,
                   UINT size, V** out) {
        auto* v = new V(device, desc);
        if (texture_)
            v->texture_ = Ref<Texture2D>(texture_);
        else
            v->buffer_ = Ref<Buffer>(buffer_);
        v->shape_ = shape;
        v->format_ = f;
        v->offset_ = offset;
        v->size_ = size;
        *out = v;
        return S_OK;
    }

    // A structured buffer's element range as bytes.
    bool element_range(UINT first, UINT count, UINT* offset, UINT* size) const {
        // The misc flags must be exactly the structured one; a further flag beside it is refused
        // too.
        const D3D11_BUFFER_DESC& d = buffer_->desc();
        if (d.MiscFlags != D3D11_RESOURCE_MISC_BUFFER_STRUCTURED || count == 0)
            return false;
        // With 256 bytes and a stride of 16 there are 16 elements, so first 4 and count 8 give
        // offset 64 and size 128. Since the range lies within the elements, neither product can
        // exceed ByteWidth or overflow.
        UINT elements = d.ByteWidth / d.StructureByteStride;
        if (first >= elements || count > elements - first)
            return false;
        *offset = first * d.StructureByteStride;
        *size = count * d.StructureByteStride;
        return true;
    }

private:
    Texture2D* texture_ = nullptr;
    Buffer* buffer_ = nullptr;
};

namespace {

bool bound_as(const D3D11_TEXTURE2D_DESC& d, UINT flag) { return (d.BindFlags & flag) != 0; }

// Needs a maker that holds a texture or a buffer. For a buffer, Format stays UNKNOWN from the zero
// initialisation, which is what create_view demands there.
D3D11_SHADER_RESOURCE_VIEW_DESC default_srv(ViewMaker& m) {
    D3D11_SHADER_RESOURCE_VIEW_DESC d{};
    if (m.buffer()) {
        d.ViewDimension = D3D11_SRV_DIMENSION_BUFFER;
        const D3D11_BUFFER_DESC& b = m.buffer()->desc();
        // A buffer without a stride gets a count of 0, which element_range refuses.
        d.Buffer = {0, b.StructureByteStride ? b.ByteWidth / b.StructureByteStride : 0};
        return d;
    }
    const D3D11_TEXTURE2D_DESC& t = m.texture()->desc();
    d.Format = t.Format;
    if (t.SampleDesc.Count > 1) {
        d.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2DMS;
    } else if (t.MiscFlags == D3D11_RESOURCE_MISC_TEXTURECUBE && t.ArraySize == 6) {
        // Only a single cube becomes a cube view. A cube texture of 12 faces falls through to the
        // next case and is viewed as a 2D array of 12 slices.
        d.ViewDimension = D3D11_SRV_DIMENSION_TEXTURECUBE;
        d.TextureCube = {0, t.MipLevels};
    } else if (t.ArraySize > 1) {
        d.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2DARRAY;
        d.Texture2DArray = {0, t.MipLevels, 0, t.ArraySize};
    } else {
        d.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
        d.Texture2D = {0, t.MipLevels};
    }
    return d;
}

// Render-target and depth views share their dimensions' meaning.
template <class Desc>
Desc default_target(ViewMaker& m, UINT dim_2d, UINT dim_array, UINT dim_ms) {
    // The dimension values come in as plain integers because the render-target and depth
    // descriptions use different enum types. Members not set below stay zero, so the view is of
    // level 0.
    Desc d{};
    const D3D11_TEXTURE2D_DESC& t = m.texture()->desc();
    d.Format = t.Format;
    if (t.SampleDesc.Count > 1) {
        d.ViewDimension = static_cast<decltype(d.ViewDimension)>(dim_ms);
    } else if (t.ArraySize > 1) {
        d.ViewDimension = static_cast<decltype(d.ViewDimension)>(dim_array);
        d.Texture2DArray = {0, 0, t.ArraySize};
    } else {
        d.ViewDimension = static_cast<decltype(d.ViewDimension)>(dim_2d);
    }
    return d;
}

// Turns the description's dimension into a GL target and a range of exactly one level. A dimension
// other than the three passed in gives false.
template <class Desc>
bool target_range(ViewMaker& m, const Desc& d, const FormatInfo* f, UINT dim_2d, UINT dim_array, UINT dim_ms,
                  TextureViewShape* shape) {
    UINT dim = d.ViewDimension;
    if (dim == dim_2d)
        return m.texture_range(GL_TEXTURE_2D, f, d.Texture2D.MipSlice, 1, 0, 1, shape);
    if (dim == dim_ms)
        return m.texture_range(GL_TEXTURE_2D_MULTISAMPLE, f, 0, 1, 0, 1, shape);
    if (dim == dim_array) {
        const auto& a = d.Texture2DArray;
        // One slice is viewed as a plain 2D texture: FirstArraySlice 3 with ArraySize 1 gives a
        // GL_TEXTURE_2D view whose only layer is layer 3 of the storage.
        GLenum target = a.ArraySize == 1 ? GL_TEXTURE_2D : GL_TEXTURE_2D_ARRAY;
        return m.texture_range(target, f, a.MipSlice, 1, a.FirstArraySlice, a.ArraySize, shape);
    }
    return false;
}

}  // namespace

HRESULT create_view(Device* device, ID3D11Resource* resource, const D3D11_SHADER_RESOURCE_VIEW_DESC* in,
                    ShaderResourceView** out) {
    ViewMaker m(resource);
    if (!m.texture() && !m.buffer())
        return E_INVALIDARG;
    D3D11_SHADER_RESOURCE_VIEW_DESC d = in ? *in : default_srv(m);
    TextureViewShape shape;
    if (m.buffer()) {
        UINT offset = 0, size = 0;
        if (!(m.buffer()->desc().BindFlags & D3D11_BIND_SHADER_RESOURCE) ||
            d.ViewDimension != D3D11_SRV_DIMENSION_BUFFER || d.Format != DXGI_FORMAT_UNKNOWN ||
            !m.element_range(d.Buffer.FirstElement, d.Buffer.NumElements, &offset, &size))
            return E_INVALIDARG;
        return m.finish(device, d, nullptr, shape, offset, size, out);
    }
    const D3D11_TEXTURE2D_DESC& t = m.texture()->desc();
    const FormatInfo* f = m.texture_format(d.Format);
    // Depth formats are refused for sampling, so a depth resource has to be read through a colour
    // format of its family.
    if (!bound_as(t, D3D11_BIND_SHADER_RESOURCE) || !f || f->depth())
        return E_INVALIDARG;
    bool ok = false;
    switch (d.ViewDimension) {
    case D3D11_SRV_DIMENSION_TEXTURE2D:
        ok = m.texture_range(GL_TEXTURE_2D, f, d.Texture2D.MostDetailedMip, d.Texture2D.MipLevels, 0, 1, &shape);
        break;
    case D3D11_SRV_DIMENSION_TEXTURE2DARRAY: {
        const auto& a = d.Texture2DArray;
        // The target stays an array even for a single slice, unlike in target_range.
        ok = m.texture_range(GL_TEXTURE_2D_ARRAY, f, a.MostDetailedMip, a.MipLevels, a.FirstArraySlice, a.ArraySize,
                             &shape);
        break;
    }
    case D3D11_SRV_DIMENSION_TEXTURE2DMS: ok = m.texture_range(GL_TEXTURE_2D_MULTISAMPLE, f, 0, 1, 0, 1, &shape); break;
    case D3D11_SRV_DIMENSION_TEXTURECUBE:
        // The cube description has no face fields, so the view takes slices 0 to 5. texture_range
        // refuses it if the array is shorter.
        ok = t.MiscFlags == D3D11_RESOURCE_MISC_TEXTURECUBE &&
             m.texture_range(GL_TEXTURE_CUBE_MAP, f, d.TextureCube.MostDetailedMip, d.TextureCube.MipLevels, 0, 6,
                             &shape);
        break;
    default: break;
    }
    return ok ? m.finish(device, d, f, shape, 0, 0, out) : E_INVALIDARG;
}

HRESULT create_view(Device* device, ID3D11Resource* resource, const D3D11_RENDER_TARGET_VIEW_DESC* in,
                    RenderTargetView** out) {
    ViewMaker m(resource);
    if (!m.texture() || !bound_as(m.texture()->desc(), D3D11_BIND_RENDER_TARGET))
        return E_INVALIDARG;
    D3D11_RENDER_TARGET_VIEW_DESC d =
        in ? *in
           : default_target<D3D11_RENDER_TARGET_VIEW_DESC>(
                 m, D3D11_RTV_DIMENSION_TEXTURE2D, D3D11_RTV_DIMENSION_TEXTURE2DARRAY, D3D11_RTV_DIMENSION_TEXTURE2DMS);
    const FormatInfo* f = m.texture_format(d.Format);
    TextureViewShape shape;
    if (!f || f->depth() ||
        !target_range(m, d, f, D3D11_RTV_DIMENSION_TEXTURE2D, D3D11_RTV_DIMENSION_TEXTURE2DARRAY,
                      D3D11_RTV_DIMENSION_TEXTURE2DMS, &shape))
        return E_INVALIDARG;
    return m.finish(device, d, f, shape, 0, 0, out);
}

HRESULT create_view(Device* device, ID3D11Resource* resource, const D3D11_DEPTH_STENCIL_VIEW_DESC* in,
                    DepthStencilView** out) {
    ViewMaker m(resource);
    if (!m.texture() || !bound_as(m.texture()->desc(), D3D11_BIND_DEPTH_STENCIL))
        return E_INVALIDARG;
    D3D11_DEPTH_STENCIL_VIEW_DESC d =
        in ? *in
           : default_target<D3D11_DEPTH_STENCIL_VIEW_DESC>(
                 m, D3D11_DSV_DIMENSION_TEXTURE2D, D3D11_DSV_DIMENSION_TEXTURE2DARRAY, D3D11_DSV_DIMENSION_TEXTURE2DMS);
    // Only the default description is translated; a format the caller names is used as given.
    if (!in) {
        // A typeless depth resource is viewed through its depth format.
        if (d.Format == DXGI_FORMAT_R24G8_TYPELESS)
            d.Format = DXGI_FORMAT_D24_UNORM_S8_UINT;
        else if (d.Format == DXGI_FORMAT_R32_TYPELESS)
            d.Format = DXGI_FORMAT_D32_FLOAT;
        else if (d.Format == DXGI_FORMAT_R16_TYPELESS)
            d.Format = DXGI_FORMAT_D16_UNORM;
    }
    const FormatInfo* f = m.texture_format(d.Format);
    TextureViewShape shape;
    // Any flag, such as a read-only depth or stencil view, is refused.
    if (!f || !f->depth() || d.Flags != 0 ||
        !target_range(m, d, f, D3D11_DSV_DIMENSION_TEXTURE2D, D3D11_DSV_DIMENSION_TEXTURE2DARRAY,
                      D3D11_DSV_DIMENSION_TEXTURE2DMS, &shape))
        return E_INVALIDARG;
    return m.finish(device, d, f, shape, 0, 0, out);
}

HRESULT create_view(Device* device, ID3D11Resource* resource, const D3D11_UNORDERED_ACCESS_VIEW_DESC* in,
                    UnorderedAccessView** out) {
    ViewMaker m(resource);
    if (!m.texture() && !m.buffer())
        return E_INVALIDARG;
    TextureViewShape shape;
    if (m.buffer()) {
        const D3D11_BUFFER_DESC& b = m.buffer()->desc();
        D3D11_UNORDERED_ACCESS_VIEW_DESC d{};
        if (in) {
            d = *in;
        } else {
            d.ViewDimension = D3D11_UAV_DIMENSION_BUFFER;
            d.Buffer = {0, b.StructureByteStride ? b.ByteWidth / b.StructureByteStride : 0, 0};
        }
        UINT offset = 0, size = 0;
        // Buffer flags (raw, append or counter views) are refused, as is a typed format: only
        // plain structured views pass.
        if (!(b.BindFlags & D3D11_BIND_UNORDERED_ACCESS) || d.ViewDimension != D3D11_UAV_DIMENSION_BUFFER ||
            d.Format != DXGI_FORMAT_UNKNOWN || d.Buffer.Flags != 0 ||
            !m.element_range(d.Buffer.FirstElement, d.Buffer.NumElements, &offset, &size))
            return E_INVALIDARG;
        return m.finish(device, d, nullptr, shape, offset, size, out);
    }
    const D3D11_TEXTURE2D_DESC& t = m.texture()->desc();
    D3D11_UNORDERED_ACCESS_VIEW_DESC d{};
    if (in) {
        d = *in;
    } else {
        d.Format = t.Format;
        d.ViewDimension = t.ArraySize > 1 ? D3D11_UAV_DIMENSION_TEXTURE2DARRAY : D3D11_UAV_DIMENSION_TEXTURE2D;
        // Texture2D and Texture2DArray share a union that starts with MipSlice, so filling the
        // array form also sets level 0 for the plain 2D case.
        d.Texture2DArray = {0, 0, t.ArraySize};
    }
    const FormatInfo* f = m.texture_format(d.Format);
    // Image units take neither sRGB nor three-component formats.
    if (!bound_as(t, D3D11_BIND_UNORDERED_ACCESS) || !f || (f->flags & kSrgb) || f->block_bytes == 12)
        return E_INVALIDARG;
    bool ok = false;
    // There is no multisample case here, and a multisampled texture described as 2D or 2D array is
    // refused by texture_range because its target does not match.
    if (d.ViewDimension == D3D11_UAV_DIMENSION_TEXTURE2D)
        ok = m.texture_range(GL_TEXTURE_2D, f, d.Texture2D.MipSlice, 1, 0, 1, &shape);
    else if (d.ViewDimension == D3D11_UAV_DIMENSION_TEXTURE2DARRAY)
        ok = m.texture_range(GL_TEXTURE_2D_ARRAY, f, d.Texture2DArray.MipSlice, 1, d.Texture2DArray.FirstArraySlice,
                             d.Texture2DArray.ArraySize, &shape);
    return ok ? m.finish(device, d, f, shape, 0, 0, out) : E_INVALIDARG;
}

}  // namespace d3d11_gl
