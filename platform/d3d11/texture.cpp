/*
 * Creates, fills and tracks 2D textures, including arrays, cube maps and multisampled ones, on
 * GL's immutable storage. create validates the description and the initial data, then either
 * uploads at once or keeps a packed copy for later. realize makes the GL object on first need and
 * sends such a copy through upload, which in turn calls realize to get the name. Separately, each
 * texture remembers the depth and stencil values last cleared into one region, so that a caller
 * can ask whether a clear would change anything.
 */
#include "d3d11/texture.h"

#include "d3d11/device.h"

#include <cstring>

namespace d3d11_gl {

namespace {

constexpr UINT kMaxSize = 16384;
constexpr UINT kMaxArraySize = 2048;
// This caps the initial data of one texture at 1 GiB, summed over all its slices and mips. It does
// not limit textures made without data.
constexpr std::uint64_t kMaxBytes = 1ull << 30;
constexpr UINT kKnownBinds =
    D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET | D3D11_BIND_DEPTH_STENCIL | D3D11_BIND_UNORDERED_ACCESS;

// Counts halvings of the larger side down to 1, rounding down: 256 x 64 has 9 levels, and 5 x 3
// has 3 (5, 2, 1).
UINT full_chain(UINT w, UINT h) {
    UINT m = w > h ? w : h, levels = 1;
    while (m > 1) {
        m >>= 1;
        ++levels;
    }
    return levels;
}

// Formats that may be bound as depth-stencil: the R24G8 family, and the
// typeless or depth members of R32 and R16.
bool depth_capable(const FormatInfo& f) {
    switch (f.format) {
    case DXGI_FORMAT_R24G8_TYPELESS:
    case DXGI_FORMAT_D24_UNORM_S8_UINT:
    case DXGI_FORMAT_R32_TYPELESS:
    case DXGI_FORMAT_D32_FLOAT:
    case DXGI_FORMAT_R16_TYPELESS:
    case DXGI_FORMAT_D16_UNORM: return true;
    default: return false;
    }
}

bool valid(const D3D11_TEXTURE2D_DESC& d, const FormatInfo* f) {
    // A null format means that the lookup did not know it, so this test must come before the ones
    // that read through f.
    if (!f || d.Width == 0 || d.Height == 0 || d.Width > kMaxSize || d.Height > kMaxSize)
        return false;
    // MipLevels of 0 passes here and stands for the full chain, which create fills in afterwards.
    if (d.ArraySize == 0 || d.ArraySize > kMaxArraySize || d.MipLevels > full_chain(d.Width, d.Height))
        return false;
    if (d.Usage != D3D11_USAGE_DEFAULT && d.Usage != D3D11_USAGE_IMMUTABLE)
        return false;
    if (d.CPUAccessFlags != 0 || (d.BindFlags & ~kKnownBinds) != 0)
        return false;
    if (d.MiscFlags != 0 && d.MiscFlags != D3D11_RESOURCE_MISC_TEXTURECUBE)
        return false;
    bool cube = d.MiscFlags == D3D11_RESOURCE_MISC_TEXTURECUBE;
    if (cube && (d.ArraySize % 6 != 0 || d.Width != d.Height))
        return false;
    UINT samples = d.SampleDesc.Count;
    if ((samples != 1 && samples != 2 && samples != 4) || d.SampleDesc.Quality != 0)
        return false;
    // A multisampled texture must state exactly one level; 0 is refused here, before create could
    // expand it. It must also be a render target or a depth buffer, since create accepts no
    // initial data for it.
    if (samples > 1 && (d.MipLevels != 1 || cube || f->compressed() ||
                        !(d.BindFlags & (D3D11_BIND_RENDER_TARGET | D3D11_BIND_DEPTH_STENCIL)) ||
                        (d.BindFlags & D3D11_BIND_UNORDERED_ACCESS)))
        return false;
    bool depth = d.BindFlags & D3D11_BIND_DEPTH_STENCIL;
    if (depth && (!depth_capable(*f) || (d.BindFlags & (D3D11_BIND_RENDER_TARGET | D3D11_BIND_UNORDERED_ACCESS))))
        return false;
    if (f->depth() && (d.BindFlags & D3D11_BIND_SHADER_RESOURCE))
        return false;  // a depth format is read through a typeless resource's colour view
    // Conversely, depth formats and the typeless R24G8 need the depth-stencil bind. The typeless
    // R32 and R16 formats do not, so they also serve as ordinary colour storage.
    if (!depth && (f->depth() || f->format == DXGI_FORMAT_R24G8_TYPELESS))
        return false;
    if ((d.BindFlags & (D3D11_BIND_RENDER_TARGET | D3D11_BIND_UNORDERED_ACCESS)) && f->compressed())
        return false;
    return true;
}

GLenum target_of(const D3D11_TEXTURE2D_DESC& d) {
    // ArraySize counts faces for cube maps, so 6 is one plain cube map and 12 is an array of two.
    // The multisample test can come first because valid refuses multisampled cubes.
    if (d.SampleDesc.Count > 1)
        return d.ArraySize > 1 ? GL_TEXTURE_2D_MULTISAMPLE_ARRAY : GL_TEXTURE_2D_MULTISAMPLE;
    if (d.MiscFlags == D3D11_RESOURCE_MISC_TEXTURECUBE)
        return d.ArraySize > 6 ? GL_TEXTURE_CUBE_MAP_ARRAY : GL_TEXTURE_CUBE_MAP;
    return d.ArraySize > 1 ? GL_TEXTURE_2D_ARRAY : GL_TEXTURE_2D;
}

}  // namespace

bool region_fits(const FormatInfo& f, UINT level_width, UINT level_height, UINT x, UINT y, UINT width, UINT height) {
    // The offsets are tested first so that the subtractions cannot wrap below zero. Writing x +
    // width > level_width instead could overflow and let a huge width through.
    if (width == 0 || height == 0 || x >= level_width || y >= level_height || width > level_width - x ||
        height > level_height - y)
        return false;
    if (!f.compressed())
        return true;
    // Compressed formats are stored in 4 x 4 blocks, so a region starts on a block and covers
    // whole blocks, except where it ends at the level's edge. In a level 6 wide, x = 4 with width
    // 2 passes, but x = 0 with width 2 does not.
    bool right = x + width == level_width, bottom = y + height == level_height;
    return x % 4 == 0 && y % 4 == 0 && (width % 4 == 0 || right) && (height % 4 == 0 || bottom);
}

HRESULT Texture2D::create(Device* device, const D3D11_TEXTURE2D_DESC& in, const D3D11_SUBRESOURCE_DATA* initial,
                          Texture2D** out) {
    D3D11_TEXTURE2D_DESC d = in;
    const FormatInfo* f = format_info(d.Format);
    if (!valid(d, f))
        return E_INVALIDARG;
    // The real count is needed from here on: subresources are numbered slice x MipLevels + mip,
    // and upload divides by it.
    if (d.MipLevels == 0)
        d.MipLevels = full_chain(d.Width, d.Height);
    if (d.Usage == D3D11_USAGE_IMMUTABLE && !initial)
        return E_INVALIDARG;
    bool depth_bound = d.BindFlags & D3D11_BIND_DEPTH_STENCIL;
    if (initial && (d.SampleDesc.Count > 1 || depth_bound))
        return E_INVALIDARG;

    std::uint64_t total = 0;
    if (initial) {
        // This pass only checks and adds up, so bad data is refused before a texture exists. The
        // sum is in 64 bits, as large arrays would overflow 32.
        for (UINT s = 0; s < d.ArraySize; ++s)
            for (UINT m = 0; m < d.MipLevels; ++m) {
                const D3D11_SUBRESOURCE_DATA& sub = initial[s * d.MipLevels + m];
                // A side never shrinks below 1: level 2 of an 8 x 2 texture is 2 x 1.
                UINT w = d.Width >> m ? d.Width >> m : 1, h = d.Height >> m ? d.Height >> m : 1;
                UINT row = row_bytes(*f, w), rows = row_count(*f, h);
                // The pitch matters only from the second row on, so a single row may come with any
                // value, even 0.
                if (!sub.pSysMem || (rows > 1 && sub.SysMemPitch < row))
                    return E_INVALIDARG;
                total += std::uint64_t{row} * rows;
            }
        if (total > kMaxBytes)
            return E_INVALIDARG;
    }
    auto* t = new Texture2D(device, d, f, storage_internal_format(*f, depth_bound), target_of(d));
    // Where the context is current the texture is made now and the data goes
    // straight to GL; elsewhere it waits, copied, for the render thread.
    if (initial && device->gl_context().current_here() && t->realize(device->gl())) {
        // The texture already has its name and storage here, and initial_ is still empty, so
        // realize has uploaded nothing and each subresource is sent once.
        for (UINT s = 0; s < d.ArraySize; ++s)
            for (UINT m = 0; m < d.MipLevels; ++m) {
                const D3D11_SUBRESOURCE_DATA& sub = initial[s * d.MipLevels + m];
                t->upload(device->gl(), s * d.MipLevels + m, 0, 0, t->mip_width(m), t->mip_height(m), sub.pSysMem,
                          sub.SysMemPitch);
            }
    } else if (initial) {
        // This branch also serves when the context is current but no name could be had. Rows are
        // packed without padding, slice by slice and mip by mip, the order in which realize reads
        // them back; change both together.
        t->initial_.resize(total);
        unsigned char* dst = t->initial_.data();
        for (UINT s = 0; s < d.ArraySize; ++s)
            for (UINT m = 0; m < d.MipLevels; ++m) {
                const D3D11_SUBRESOURCE_DATA& sub = initial[s * d.MipLevels + m];
                UINT w = d.Width >> m ? d.Width >> m : 1, h = d.Height >> m ? d.Height >> m : 1;
                UINT row = row_bytes(*f, w), rows = row_count(*f, h);
                const auto* src = static_cast<const unsigned char*>(sub.pSysMem);
                // The source steps by the caller's pitch, the destination by the packed row.
                for (UINT r = 0; r < rows; ++r, dst += row)
                    std::memcpy(dst, src + std::size_t{r} * sub.SysMemPitch, row);
            }
    }
    *out = t;
    return S_OK;
}

Texture2D::~Texture2D() {
    // The name is handed to the device rather than deleted here, because GL calls need a current
    // context and this may run on a thread without one.
    if (name_)
        device()->discard(GlObject::texture, name_);
}

HRESULT Texture2D::QueryInterface(REFIID riid, void** object) {
    return answer_query(this, riid, object, {&IID_ID3D11DeviceChild, &IID_ID3D11Resource, &IID_ID3D11Texture2D});
}

void Texture2D::GetDesc(D3D11_TEXTURE2D_DESC* desc) {
    if (desc)
        *desc = desc_;
}

GLuint Texture2D::realize(const GlApi& gl) {
    if (name_)
        return name_;
    gl.CreateTextures(target_, 1, &name_);
    if (!name_) {
        // No texture without a current context (or when the driver is out of
        // names): the initial data stays for a later try, nothing is uploaded.
        return 0;
    }
    const D3D11_TEXTURE2D_DESC& d = desc_;
    switch (target_) {
    case GL_TEXTURE_2D_MULTISAMPLE:
        gl.TextureStorage2DMultisample(name_, d.SampleDesc.Count, storage_, d.Width, d.Height, GL_TRUE);
        break;
    case GL_TEXTURE_2D_MULTISAMPLE_ARRAY:
        gl.TextureStorage3DMultisample(name_, d.SampleDesc.Count, storage_, d.Width, d.Height, d.ArraySize, GL_TRUE);
        break;
    case GL_TEXTURE_2D:
    // One 2D call allocates all six faces of a cube map. Cube map arrays fall to the default case,
    // where GL expects the depth as a number of faces, which is what ArraySize holds.
    case GL_TEXTURE_CUBE_MAP: gl.TextureStorage2D(name_, d.MipLevels, storage_, d.Width, d.Height); break;
    default: gl.TextureStorage3D(name_, d.MipLevels, storage_, d.Width, d.Height, d.ArraySize); break;
    }
    if (!initial_.empty()) {
        const unsigned char* src = initial_.data();
        for (UINT s = 0; s < d.ArraySize; ++s)
            for (UINT m = 0; m < d.MipLevels; ++m) {
                UINT w = mip_width(m), h = mip_height(m);
                UINT row = row_bytes(*format_, w);
                // upload calls realize again, but name_ is set by now, so that call returns at
                // once. Naming the texture after this loop would recurse without end.
                upload(gl, s * d.MipLevels + m, 0, 0, w, h, src, row);
                src += std::size_t{row} * row_count(*format_, h);
            }
        // Swapping with an empty vector frees the memory, where clear() would keep the capacity.
        // It also marks the data as sent.
        std::vector<unsigned char>().swap(initial_);
    }
    return name_;
}

bool Texture2D::holds_clear_of(const Region& region) const {
    const Region& held = held_.region;
    // A layer count of 0 means that nothing is known. The region must match exactly: with layers 0
    // to 5 held, a question about layer 0 alone gets no, which costs at most a needless clear.
    return held.layers != 0 && held.level == region.level && held.first_layer == region.first_layer &&
           held.layers == region.layers;
}

bool Texture2D::holds_clear(const Region& region, bool depth, FLOAT depth_value, bool stencil,
                            UINT8 stencil_value) const {
    if (!holds_clear_of(region))
        return false;
    // An aspect that is not asked about cannot fail the test. A depth value of NaN never equals
    // the held one and so counts as not held.
    return (!depth || (held_.depth && held_.depth_value == depth_value)) &&
           (!stencil || (held_.stencil && held_.stencil_value == stencil_value));
}

void Texture2D::note_clear(const Region& region, bool depth, FLOAT depth_value, bool stencil, UINT8 stencil_value) {
    // A clear of another region leaves only its own values known.
    if (!holds_clear_of(region))
        held_ = HeldClear{false, false, 0, 0, region};
    if (depth) {
        held_.depth = true;
        held_.depth_value = depth_value;
    }
    if (stencil) {
        held_.stencil = true;
        held_.stencil_value = stencil_value;
    }
}

void Texture2D::upload(const GlApi& gl, UINT subresource, UINT x, UINT y, UINT width, UINT height, const void* data,
                       UINT row_pitch) {
    note_write();
    GLuint n = realize(gl);
    if (!n)
        return;
    // With 3 mips, subresource 7 is mip 1 of slice 2.
    UINT mip = subresource % desc_.MipLevels, slice = subresource / desc_.MipLevels;
    UINT row = row_bytes(*format_, width), rows = row_count(*format_, height);
    std::vector<unsigned char> tight;
    // Padded rows are copied together first, so that GL gets them end to end. Four-byte texels 3
    // wide with a pitch of 16 become rows of 12 bytes. A single row has no gap to remove and is
    // passed as it is.
    if (rows > 1 && row_pitch != row) {
        tight.resize(std::size_t{row} * rows);
        for (UINT r = 0; r < rows; ++r)
            std::memcpy(tight.data() + std::size_t{r} * row,
                        static_cast<const unsigned char*>(data) + std::size_t{r} * row_pitch, row);
        data = tight.data();
    }
    GLsizei bytes = static_cast<GLsizei>(std::size_t{row} * rows);
    // Everything but a plain 2D texture is addressed by slice; for a cube map the direct-access
    // calls take the face as the z offset.
    bool layered = target_ != GL_TEXTURE_2D;
    if (format_->compressed()) {
        // Compressed data is described by the storage format itself, which GL requires to match
        // the texture, and by its exact byte count.
        if (layered)
            gl.CompressedTextureSubImage3D(n, mip, x, y, slice, width, height, 1, storage_, bytes, data);
        else
            gl.CompressedTextureSubImage2D(n, mip, x, y, width, height, storage_, bytes, data);
    } else if (layered) {
        gl.TextureSubImage3D(n, mip, x, y, slice, width, height, 1, format_->pixel_format, format_->pixel_type, data);
    } else {
        gl.TextureSubImage2D(n, mip, x, y, width, height, format_->pixel_format, format_->pixel_type, data);
    }
}

}  // namespace d3d11_gl
