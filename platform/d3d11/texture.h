#pragma once
// ID3D11Texture2D over immutable GL texture storage, so that views of other
// formats of the same family (linear and sRGB, depth as colour) are GL
// texture views. Arrays are 2D array textures, cubes cube maps (cube arrays
// beyond six faces), multisampled textures 2D multisample storage.
//
// Created on any thread with its initial data copied; the GL texture is made
// on the render thread at first use. On the thread where the device's GL
// context is current it is made at once, from the caller's data. Subresources are numbered as Direct3D's:
// mip + slice x mip levels.
//
//   Texture2D* t; Texture2D::create(device, desc, init, &t);
//   GLuint name = t->realize(gl);  // render thread

#include <vector>

#include "d3d11/device_child.h"
#include "d3d11/formats.h"

namespace d3d11_gl {

class Texture2D final : public DeviceChild<ID3D11Texture2D> {
public:
    static HRESULT create(Device* device, const D3D11_TEXTURE2D_DESC& desc, const D3D11_SUBRESOURCE_DATA* initial,
                          Texture2D** out);

    HRESULT QueryInterface(REFIID riid, void** object) override;
    void GetDesc(D3D11_TEXTURE2D_DESC* desc) override;

    const D3D11_TEXTURE2D_DESC& desc() const { return desc_; }
    const FormatInfo& format() const { return *format_; }
    GLenum storage() const { return storage_; }
    GLenum target() const { return target_; }
    bool multisampled() const { return desc_.SampleDesc.Count > 1; }
    UINT mip_width(UINT mip) const { return desc_.Width >> mip ? desc_.Width >> mip : 1; }
    UINT mip_height(UINT mip) const { return desc_.Height >> mip ? desc_.Height >> mip : 1; }
    UINT subresource_count() const { return desc_.MipLevels * desc_.ArraySize; }

    // Render thread only.
    GLuint realize(const GlApi& gl);
    // Writes a region of one subresource from rows row_pitch bytes apart (a
    // row of blocks for compressed formats). Region in pixels; compressed
    // regions are block aligned or reach the level's edge.
    void upload(const GlApi& gl, UINT subresource, UINT x, UINT y, UINT width, UINT height, const void* data,
                UINT row_pitch);

    // Whether the last clear through a depth view of this level and layers
    // left the values asked for (depth, stencil or both) and nothing has
    // written to the texture since: a clear of the same region to those
    // values has nothing to do. Render thread.
    struct Region {
        GLuint level;
        GLuint first_layer;
        GLuint layers;
    };
    bool holds_clear(const Region& region, bool depth, FLOAT depth_value, bool stencil, UINT8 stencil_value) const;
    void note_clear(const Region& region, bool depth, FLOAT depth_value, bool stencil, UINT8 stencil_value);
    // A draw, copy or upload may have written to it.
    void note_write() { held_ = HeldClear{}; }

private:
    bool holds_clear_of(const Region& region) const;

    struct HeldClear {
        bool depth = false;
        bool stencil = false;
        FLOAT depth_value = 0;
        UINT8 stencil_value = 0;
        Region region{0, 0, 0};  // no layers: no clear held
    };

    Texture2D(Device* device, const D3D11_TEXTURE2D_DESC& desc, const FormatInfo* format, GLenum storage, GLenum target)
        : DeviceChild(device), desc_(desc), format_(format), storage_(storage), target_(target) {}
    ~Texture2D() override;

    D3D11_TEXTURE2D_DESC desc_;
    const FormatInfo* format_;
    GLenum storage_;
    GLenum target_;
    std::vector<unsigned char> initial_;  // tight subresources in order, until realized
    GLuint name_ = 0;
    HeldClear held_;
};

// Whether a region lies inside a level, with compressed regions block
// aligned (or reaching the level's right and bottom edges).
bool region_fits(const FormatInfo& f, UINT level_width, UINT level_height, UINT x, UINT y, UINT width, UINT height);

}  // namespace d3d11_gl
