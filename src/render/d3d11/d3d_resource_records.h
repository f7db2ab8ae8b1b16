#pragma once
// The back end's records of GPU resources, kept in the resource manager's
// tables and found by handle: the holders of Direct3D resources and views,
// and the records of textures, render targets, buffers and vertex
// declarations. Render thread, except where the resource manager says.
//
//   D3DTextureRecord& record = manager.texture_record(handle);
//   ID3D11ShaderResourceView* view = record.srgb_view.get<ID3D11ShaderResourceView>();

#include "d3d11/d3d11.h"
#include "foundation/core/array.h"
#include "render/d3d11/render_resource.h"

namespace torven {

// An interface pointer and whether this holder owns its reference. Assigning
// from another holder moves the ownership: the source keeps the pointer but
// no longer owns it. So a linear view that is also the sRGB view is one
// interface, released once, by the holder that took it last.
class D3DComRef {
public:
    D3DComRef() = default;
    explicit D3DComRef(IUnknown* object) : object_(object), owned_(1) {}
    D3DComRef(const D3DComRef&) = delete;
    D3DComRef(D3DComRef&& other) noexcept : object_(other.object_), owned_(other.owned_) { other.owned_ = 0; }
    ~D3DComRef() { release(); }

    D3DComRef& operator=(D3DComRef& other) {
        take(other);
        return *this;
    }
    D3DComRef& operator=(D3DComRef&& other) noexcept {
        take(other);
        return *this;
    }

    // Releases the interface when owned; the holder becomes empty and owning.
    void release() {
        if (object_ && owned_)
            object_->Release();
        object_ = nullptr;
        owned_ = 1;
    }
    // Takes a new reference (one the caller gives up).
    void reset(IUnknown* object) {
        release();
        object_ = object;
    }

    template <class T = IUnknown>
    T* get() const {
        return static_cast<T*>(object_);
    }
    bool owned() const { return owned_ != 0; }

private:
    void take(D3DComRef& other) {
        if (&other == this)
            return;
        if (object_ && owned_ && object_ != other.object_)
            object_->Release();
        object_ = other.object_;
        owned_ = other.owned_;
        other.owned_ = 0;
    }

    IUnknown* object_ = nullptr;
    u8 owned_ = 1;
};

// Resource kinds, numbered as shader-resource-view dimensions.
enum D3DResourceKind : u32 {
    d3d_resource_buffer = 0,
    d3d_resource_texture_2d = 4,
    d3d_resource_texture_2d_array = 5,
    d3d_resource_texture_cube = 9,
    d3d_resource_texture_cube_array = 10,
};

// A Direct3D resource; released with the holder when owned.
class D3DResource {
public:
    explicit D3DResource(u32 resource_kind) : kind(resource_kind) {}
    virtual ~D3DResource() {
        if (resource && owned)
            resource->Release();
    }
    D3DResource(const D3DResource&) = delete;
    D3DResource& operator=(const D3DResource&) = delete;

    u32 kind;
    ID3D11Resource* resource = nullptr;
    u8 owned = 1;
};

class D3DTexture2D final : public D3DResource {
public:
    explicit D3DTexture2D(u32 resource_kind = d3d_resource_texture_2d) : D3DResource(resource_kind) {}
    ID3D11Texture2D* texture() const { return static_cast<ID3D11Texture2D*>(resource); }
};

class D3DBuffer final : public D3DResource {
public:
    D3DBuffer() : D3DResource(d3d_resource_buffer) {}
    ID3D11Buffer* buffer() const { return static_cast<ID3D11Buffer*>(resource); }
};

struct D3DTextureRecord {
    D3DTexture2D* texture = nullptr;
    D3DComRef view;
    D3DComRef srgb_view;
    u32 valid = 0;
    u32 data_size = 0;
};

// Also the record of a render-target copy. Its first two words let it be
// released like a render resource.
struct D3DRenderTargetRecord {
    explicit D3DRenderTargetRecord(Allocator& allocator) : rtvs(allocator), srgb_rtvs(allocator), dsvs(allocator) {}
    D3DRenderTargetRecord(const D3DRenderTargetRecord&) = delete;
    D3DRenderTargetRecord& operator=(const D3DRenderTargetRecord&) = delete;

    u32 type = 0;
    RenderResourceHandle handle = invalid_render_resource_handle;
    D3DResource* resource = nullptr;
    Array<D3DComRef> rtvs;
    Array<D3DComRef> srgb_rtvs;
    Array<D3DComRef> dsvs;
    D3DComRef view;
    D3DComRef srgb_view;
    D3DComRef uav;
    u8 valid = 0;
    u8 is_depth = 0;
    u32 byte_size = 0;
};

// A vertex or index buffer: a GPU buffer, or the owner's data when it stays
// on the CPU side (usage 2).
struct D3DBufferRecord {
    union {
        D3DBuffer* gpu;
        const void* cpu;
    } buffer = {nullptr};
    u32 stride = 0;  // bytes per vertex; for index buffers the index format
    u32 count = 0;
    u8 cpu_side = 0;
    u8 valid = 0;
};
static_assert(sizeof(D3DBufferRecord) == 24, "see docs/layout.md");

struct D3DInputLayoutEntry {
    const void* shader_key;
    ID3D11InputLayout* layout;
};

struct D3DVertexDeclarationRecord {
    explicit D3DVertexDeclarationRecord(Allocator& allocator) : layouts(allocator), elements(allocator) {}

    Array<D3DInputLayoutEntry> layouts;
    Array<D3D11_INPUT_ELEMENT_DESC> elements;
    u32 valid = 0;
};

}  // namespace torven
