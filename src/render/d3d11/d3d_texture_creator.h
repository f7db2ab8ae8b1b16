#pragma once
// Makes the Direct3D side of textures and render targets: textures from
// loaded images (2D and cube, linear and sRGB views), render targets
// (colour, depth, cube, multisampled, the structured buffer of format 12),
// back-buffer views, and the render-target copies that shaders read in place
// of a target that is bound for drawing.
//
// Render thread, except update_texture, copy_region and the copy cache,
// which run on the thread of the context they are given.
//
//   D3DTextureCreator creator(&device, manager);
//   creator.create_texture(record, image.description(), image.surfaces.data());

#include "foundation/core/critical_section.h"
#include "foundation/memory/trace_allocator.h"
#include "render/d3d11/d3d_resource_records.h"

namespace torven {

class D3DRenderDevice;
class RenderDevice;
class TextureImage;

// The Direct3D formats of an engine texture format; null for 15 and above.
struct TextureFormatInfo {
    DXGI_FORMAT resource;
    DXGI_FORMAT linear_view;
    DXGI_FORMAT srgb_view;
    DXGI_FORMAT depth_view;  // UNKNOWN for colour formats
};
const TextureFormatInfo* texture_format_info(u32 format);

// One subresource of a texture: its row pitch and row count.
struct SubresourceLayout {
    u32 row_pitch;
    u32 rows;
};
// Face by face, each face's levels from the largest. False for a format
// without a table row or sizes that do not fit 32 bits.
bool subresource_layout(const TextureDescription& description, Array<SubresourceLayout>& out, u64* total);

// Sizes a dependent target from the target it depends on (resolved first
// when that one is dependent too) in the device's swap chain of the target.
// An alignment of 0 counts as 1; a scale that is not a finite number above 0
// gives 1 pixel.
void resolve_size(DependentRenderTarget& target, RenderDevice* device);

class D3DTextureCreator : public TraceAllocator {
public:
    D3DTextureCreator(D3DRenderDevice* device, Allocator& parent);

    // surfaces: faces x mip levels pointers, or null for no initial data.
    // A description without a format row, or with a zero size, leaves the
    // record invalid.
    void create_texture(D3DTextureRecord& record, const TextureDescription& description, const u8* const* surfaces);
    void release_texture(D3DTextureRecord& record);
    // Every mip level of face 0 of a 2D texture, from surface_count surface
    // pointers. An update that does not describe the texture it writes, or
    // whose surfaces are not one per level, is refused whole (logged).
    void update_texture(ID3D11DeviceContext* context, D3DTextureRecord& record, const TextureDescription& description,
                        const u8* const* surfaces, u32 surface_count);
    void copy_region(ID3D11DeviceContext* context, D3DTextureRecord& destination, D3DTextureRecord& source,
                     const D3D11_BOX& box);

    void create_render_target(D3DRenderTargetRecord& record, RenderTarget& target);
    void create_back_buffer_views(D3DRenderTargetRecord& record, BackBufferWrapper& wrapper);
    void release_render_target(D3DRenderTargetRecord& record);

private:
    // Format 0 data with each pixel's first and third bytes swapped, in a
    // scratch block (the caller's surfaces stay as they are).
    u8* swapped_copy(const u8* surface, u32 size);

    D3DRenderDevice* device;
};

// Readable copies of render targets, one per description, created on first
// use. Entries are allocated one by one, so the records they hold stay where
// they are while other jobs add copies.
class D3DRenderTargetCopyCache : public TraceAllocator {
public:
    D3DRenderTargetCopyCache(D3DRenderDevice* device, D3DTextureCreator* creator, Allocator& parent);
    ~D3DRenderTargetCopyCache() override;

    // Any thread (under the cache's lock).
    D3DRenderTargetRecord* get_copy(const RenderTarget& target);
    u32 size() const { return entries.size(); }

private:
    struct Entry {
        RenderTarget* copy;
        D3DRenderTargetRecord* record;
    };

    D3DRenderDevice* device;
    D3DTextureCreator* texture_creator;
    Array<Entry> entries;
    CriticalSection lock;
};

}  // namespace torven
