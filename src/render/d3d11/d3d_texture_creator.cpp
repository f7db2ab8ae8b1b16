/*
 * Turns texture and render target descriptions into Direct3D 11 resources and views, kept in
 * records that the caller provides. A description is first checked and its format looked up in one
 * table; resources are created typeless so that linear, sRGB and depth views can share the same
 * memory. The create calls overwrite the pointers in a record, so a record in use must go through
 * the matching release call first. The copy cache sits on top: it keeps one render target per
 * distinct description and creates and releases it through the texture creator.
 */
#include "render/d3d11/d3d_texture_creator.h"

#include <cstring>

#include "foundation/core/log.h"
#include "render/d3d11/d3d_render_device.h"
#include "render/d3d11/dds_reader.h"

namespace torven {

namespace {

// Indexed by texture format, so the rows must keep the order of the format constants. The columns
// are the typeless resource format, the linear view, the sRGB view and the depth view. A format
// without an sRGB variant repeats its linear view, which make_view_pair takes as the sign to share
// one view; DXGI_FORMAT_UNKNOWN in the last column means there is no depth view.
constexpr TextureFormatInfo format_table[texture_format_count] = {
    {DXGI_FORMAT_R8G8B8A8_TYPELESS, DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_R32_TYPELESS, DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_R16_TYPELESS, DXGI_FORMAT_R16_SINT, DXGI_FORMAT_R16_SINT, DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_R24G8_TYPELESS, DXGI_FORMAT_R24_UNORM_X8_TYPELESS, DXGI_FORMAT_R24_UNORM_X8_TYPELESS,
     DXGI_FORMAT_D24_UNORM_S8_UINT},
    {DXGI_FORMAT_BC1_TYPELESS, DXGI_FORMAT_BC1_UNORM, DXGI_FORMAT_BC1_UNORM_SRGB, DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_BC2_TYPELESS, DXGI_FORMAT_BC2_UNORM, DXGI_FORMAT_BC2_UNORM_SRGB, DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_BC3_TYPELESS, DXGI_FORMAT_BC3_UNORM, DXGI_FORMAT_BC3_UNORM_SRGB, DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_BC4_TYPELESS, DXGI_FORMAT_BC4_UNORM, DXGI_FORMAT_BC4_UNORM, DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_BC5_TYPELESS, DXGI_FORMAT_BC5_UNORM, DXGI_FORMAT_BC5_UNORM, DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_R32G32B32A32_TYPELESS, DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_R32G32B32A32_FLOAT,
     DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_R24G8_TYPELESS, DXGI_FORMAT_R24_UNORM_X8_TYPELESS, DXGI_FORMAT_R24_UNORM_X8_TYPELESS,
     DXGI_FORMAT_D24_UNORM_S8_UINT},
    {DXGI_FORMAT_R16G16B16A16_TYPELESS, DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R16G16B16A16_FLOAT,
     DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_R32_TYPELESS, DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_R16_TYPELESS, DXGI_FORMAT_R16_FLOAT, DXGI_FORMAT_R16_FLOAT, DXGI_FORMAT_UNKNOWN},
    {DXGI_FORMAT_R16G16B16A16_TYPELESS, DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R16G16B16A16_FLOAT,
     DXGI_FORMAT_UNKNOWN},
};

// Decides in create_render_target between depth-stencil and render target binding, which Direct3D
// 11 does not allow together on one texture.
bool is_depth_format(u32 format) {
    return format == texture_format_depth_stencil || format == texture_format_shadow_map;
}

// Makes a view into holder; the sRGB holder shares it when the formats match.
template <class Make>
void make_view_pair(D3DComRef& linear, D3DComRef& srgb, const TextureFormatInfo& info, Make make) {
    // R32_FLOAT appears in both columns and so yields a single view, while R8G8B8A8 calls make
    // twice, for UNORM and UNORM_SRGB.
    linear.reset(make(info.linear_view));
    if (info.srgb_view == info.linear_view)
        srgb = linear;
    else
        srgb.reset(make(info.srgb_view));
}

D3D11_SHADER_RESOURCE_VIEW_DESC srv_desc(DXGI_FORMAT format, bool cube, bool multisampled, u32 mip_levels) {
    D3D11_SHADER_RESOURCE_VIEW_DESC d = {};
    d.Format = format;
    if (cube) {
        d.ViewDimension = D3D11_SRV_DIMENSION_TEXTURECUBE;
        d.TextureCube = {0, mip_levels};
    } else if (multisampled) {
        // A multisampled view has no mip fields to fill, since such textures have a single level.
        d.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2DMS;
    } else {
        d.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
        d.Texture2D = {0, mip_levels};
    }
    return d;
}

// Returns null if the device or the resource is missing or the call fails. Otherwise the caller
// owns the new view, and the callers here hand it straight to a holder.
IUnknown* make_srv(ID3D11Device* device, ID3D11Resource* resource, const D3D11_SHADER_RESOURCE_VIEW_DESC& d) {
    ID3D11ShaderResourceView* view = nullptr;
    if (device && resource)
        device->CreateShaderResourceView(resource, &d, &view);
    return view;
}

}  // namespace

// Null for a format outside the table, which the callers use as their test for a known format.
const TextureFormatInfo* texture_format_info(u32 format) {
    return format < texture_format_count ? &format_table[format] : nullptr;
}

// Lists pitch and row count of each subresource, all levels of face 0 first, then those of face 1.
// This is the Direct3D 11 subresource order, level + face * levels, so an index into out is also a
// subresource index. After a false return out may be partly filled and must not be used.
bool subresource_layout(const TextureDescription& d, Array<SubresourceLayout>& out, u64* total) {
    out.resize(0);
    *total = 0;
    // The buffer format is refused because create_render_target makes it a structured buffer,
    // which has no faces or levels.
    if (!texture_format_info(d.format) || d.format == texture_format_buffer_32f)
        return false;
    // Descriptions come from content and configuration: at most 2048 cubes'
    // faces, a 32-bit side's levels, and pitches that fit 32 bits.
    if (d.faces > 6 * 2048 || d.mip_levels > 32)
        return false;
    const bool compressed = texture_format_is_compressed(d.format);
    const u32 block = texture_format_block_size(d.format);
    for (u32 face = 0; face < d.faces; ++face) {
        u32 w = d.width, h = d.height;
        for (u32 level = 0; level < d.mip_levels; ++level) {
            SubresourceLayout layout;
            if (compressed) {
                // Compressed rows are rows of 4 x 4 blocks. With 8-byte blocks, 10 x 6 texels take
                // 3 x 2 blocks: a pitch of 24 and 2 rows, 48 bytes. The next levels, 5 x 3, 2 x 1
                // and 1 x 1, take 16, 8 and 8 bytes, 80 in all.
                layout.row_pitch = block * ((w + 3) / 4 ? (w + 3) / 4 : 1);
                layout.rows = (h + 3) / 4 ? (h + 3) / 4 : 1;
            } else {
                // Multiplied in 64 bits so that a pitch too large for the 32-bit field is noticed
                // rather than wrapped.
                const u64 pitch = u64{texture_format_bits_per_pixel[d.format] / 8} * w;
                if (pitch > 0xFFFFFFFFu)
                    return false;
                layout.row_pitch = static_cast<u32>(pitch);
                layout.rows = h;
            }
            out.push_back(layout);
            *total += static_cast<u64>(layout.row_pitch) * layout.rows;
            // Each level halves the size, rounding down but not below 1: 10, 5, 2, 1, 1.
            w = w / 2 ? w / 2 : 1;
            h = h / 2 ? h / 2 : 1;
        }
    }
    // Callers rely on this limit when they compute surface sizes in 32 bits and narrow the total
    // for data_size.
    return *total <= 0xFFFFFFFFu;
}

namespace {

// Gives a dependent target the size, format and sampling that follow from the target it depends
// on. Without a device or a usable base the target keeps its present values.
void resolve_size_at(DependentRenderTarget& target, RenderDevice* device, u32 depth) {
    auto* found = device ? device->find_render_target(target.depends_on, target.swap_chain) : nullptr;
    if (!found || (found->type != render_resource_kind_render_target &&
                   found->type != render_resource_kind_dependent_render_target &&
                   found->type != render_resource_kind_back_buffer))
        return;
    auto& base = static_cast<RenderTarget&>(*found);
    // A chain of dependent targets is resolved from its root; a cycle stops.
    if (base.type == render_resource_kind_dependent_render_target && &base != &target && depth < 16)
        resolve_size_at(static_cast<DependentRenderTarget&>(base), device, depth + 1);
    const TextureDescription sized = dependent_target_description(target, base.description());
    target.format = sized.format;
    target.image_type = sized.image_type;
    target.width = sized.width;
    target.height = sized.height;
    target.faces = sized.faces;
    target.mip_levels = sized.mip_levels;
    // The sampling comes straight from the base, and the flag is derived from the count so that
    // the two agree.
    target.sample_count = base.sample_count;
    target.sample_quality = base.sample_quality;
    target.multisampled = base.sample_count > 1;
}

}  // namespace

void resolve_size(DependentRenderTarget& target, RenderDevice* device) { resolve_size_at(target, device, 0); }

D3DTextureCreator::D3DTextureCreator(D3DRenderDevice* owner, Allocator& parent)
    : TraceAllocator("D3DTextureCreator", parent), device(owner) {}

// Exchanges the first and third byte of each 4-byte texel, so 10 20 30 40 becomes 30 20 10 40,
// turning blue-first data into the R8G8B8A8 order. The given surface stays untouched, and the
// caller must deallocate the copy.
u8* D3DTextureCreator::swapped_copy(const u8* surface, u32 size) {
    // An empty surface still gets a 4-byte block, so the result can be freed like the others.
    u8* copy = static_cast<u8*>(allocate(size ? size : 4, 4));
    std::memcpy(copy, surface, size);
    for (u32 i = 0; i + 4 <= size; i += 4) {
        const u8 first = copy[i];
        copy[i] = copy[i + 2];
        copy[i + 2] = first;
    }
    return copy;
}

// Surfaces, if given, must hold one pointer per subresource: a cube with 3 levels needs 18.
// Without surfaces the texture starts with no defined content and data_size is 0.
void D3DTextureCreator::create_texture(D3DTextureRecord& record, const TextureDescription& d,
                                       const u8* const* surfaces) {
    const TextureFormatInfo* info = texture_format_info(d.format);
    const bool cube = d.image_type == 2;
    Array<SubresourceLayout> layout(*this);
    u64 total = 0;
    // The order matters: the format is known before the later checks use it, and layout and total
    // are filled only if the earlier ones pass.
    if (!info || texture_refusal(d) || !subresource_layout(d, layout, &total)) {
        log_message("RenderDevice", "Texture of format %u, %u x %u, %u faces, %u levels is refused", d.format,
                    d.width, d.height, d.faces, d.mip_levels);
        record.valid = 0;
        record.data_size = 0;
        return;
    }
    Array<D3D11_SUBRESOURCE_DATA> initial(*this);
    Array<u8*> scratch(*this);
    if (surfaces) {
        initial.resize(layout.size());
        for (u32 i = 0; i < layout.size(); ++i) {
            const u8* data = surfaces[i];
            // The 32-bit product cannot overflow, because subresource_layout has already refused
            // totals beyond 32 bits.
            const u32 size = layout[i].row_pitch * layout[i].rows;
            if (d.format == texture_format_r8g8b8a8 && data) {
                // The initial data points into these copies, so they are collected and freed only
                // after CreateTexture2D has read them.
                scratch.push_back(swapped_copy(data, size));
                data = scratch.back();
            }
            initial[i] = {data, layout[i].row_pitch, 0};
        }
    }
    D3D11_TEXTURE2D_DESC desc = {d.width,
                                 d.height,
                                 d.mip_levels,
                                 d.faces,
                                 info->resource,
                                 {1, 0},
                                 D3D11_USAGE_DEFAULT,
                                 D3D11_BIND_SHADER_RESOURCE,
                                 0,
                                 cube ? static_cast<UINT>(D3D11_RESOURCE_MISC_TEXTURECUBE) : 0u};
    // The wrapper is made even if Direct3D then fails to create the texture, so its resource can
    // be null.
    record.texture = make_new<D3DTexture2D>(d3d_resource_texture_2d);
    ID3D11Texture2D* texture = nullptr;
    if (device->d3d_device())
        device->d3d_device()->CreateTexture2D(&desc, surfaces ? initial.data() : nullptr, &texture);
    record.texture->resource = texture;
    for (u8* block : scratch)
        deallocate(block);
    ID3D11Device* d3d = device->d3d_device();
    make_view_pair(record.view, record.srgb_view, *info, [&](DXGI_FORMAT format) {
        return make_srv(d3d, texture, srv_desc(format, cube, false, d.mip_levels));
    });
    // Valid says that the description was accepted, not that a texture exists; update_texture and
    // copy_region therefore test the resource as well.
    record.valid = 1;
    record.data_size = surfaces ? static_cast<u32>(total) : 0;
}

// Leaves the record empty, so create_texture can fill it again and update_texture ignores it until
// then.
void D3DTextureCreator::release_texture(D3DTextureRecord& record) {
    if (record.texture)
        delete_object(record.texture);
    record.texture = nullptr;
    record.view.release();
    record.srgb_view.release();
    record.valid = 0;
    record.data_size = 0;
}

// Writes the levels of a plain 2D texture in place. The description may cover fewer levels than
// the texture has: 4 levels with 4 surfaces on an 8-level texture write subresources 0 to 3 and
// leave the others alone.
void D3DTextureCreator::update_texture(ID3D11DeviceContext* context, D3DTextureRecord& record,
                                       const TextureDescription& d, const u8* const* surfaces, u32 surface_count) {
    if (!record.valid || !record.texture || !record.texture->resource || d.image_type != 0 || !surfaces)
        return;
    D3D11_TEXTURE2D_DESC existing;
    record.texture->texture()->GetDesc(&existing);
    // The update must describe the texture it writes and carry one surface
    // per level, or the rows would over-read the given surfaces (or the
    // table of them) or overrun the subresources.
    const TextureFormatInfo* info = texture_format_info(d.format);
    // The test for a null info stands before the comparison that reads info->resource.
    if (existing.Width != d.width || existing.Height != d.height || existing.MipLevels < d.mip_levels ||
        !info || existing.Format != info->resource || surface_count != d.mip_levels) {
        log_message("RenderDevice", "Texture update of format %u, %u x %u, %u levels with %u surfaces is refused",
                    d.format, d.width, d.height, d.mip_levels, surface_count);
        return;
    }
    TextureDescription face = d;
    // With one face the layout has one entry per level, so i below is the mip level and also the
    // subresource index within the first slice.
    face.faces = 1;
    Array<SubresourceLayout> layout(*this);
    u64 total = 0;
    if (!subresource_layout(face, layout, &total))
        return;
    for (u32 i = 0; i < layout.size(); ++i) {
        const u8* data = surfaces[i];
        // A null surface leaves that level as it is.
        if (!data)
            continue;
        u8* swapped = nullptr;
        if (d.format == texture_format_r8g8b8a8)
            data = swapped = swapped_copy(data, layout[i].row_pitch * layout[i].rows);
        // The null box stands for the whole subresource. UpdateSubresource has read the data by
        // the time it returns, so the swapped copy can be freed right after it.
        context->UpdateSubresource(record.texture->resource, i, nullptr, data, layout[i].row_pitch, 0);
        if (swapped)
            deallocate(swapped);
    }
}

// Copies from level 0 of the source's first slice to the top left corner of the destination. The
// box is in source texels, so one from x = 16 to 32 lands at x = 0 to 16.
void D3DTextureCreator::copy_region(ID3D11DeviceContext* context, D3DTextureRecord& destination,
                                    D3DTextureRecord& source, const D3D11_BOX& box) {
    if (!destination.texture || !source.texture || !destination.texture->resource || !source.texture->resource)
        return;
    context->CopySubresourceRegion(destination.texture->resource, 0, 0, 0, 0, source.texture->resource, 0, &box);
}

void D3DTextureCreator::create_render_target(D3DRenderTargetRecord& record, RenderTarget& target) {
    // Must come first, because the code below reads the size, format and sampling that this may
    // change.
    if (target.type == render_resource_kind_dependent_render_target)
        resolve_size(static_cast<DependentRenderTarget&>(target), device);
    record.type = target.type;
    record.handle = target.handle;
    record.is_depth = 0;
    record.valid = 1;
    ID3D11Device* d3d = device->d3d_device();
    const TextureFormatInfo* info = texture_format_info(target.format);
    const bool cube = target.image_type == 2;
    // A face count of 0 is treated as one face.
    const u32 faces = target.faces ? target.faces : 1;
    if (!info || render_target_refusal(target.description())) {
        log_message("RenderDevice", "Render target of format %u, %u x %u, %u faces is refused", target.format,
                    target.width, target.height, faces);
        return;
    }
    // This format becomes a structured buffer with one 4-byte element per texel: 64 x 32 gives
    // 2048 elements and 8192 bytes. It has no render target or depth views.
    if (target.format == texture_format_buffer_32f) {
        const u32 elements = target.width * target.height;
        auto* buffer = make_new<D3DBuffer>();
        record.resource = buffer;
        D3D11_BUFFER_DESC desc = {elements * 4,
                                  D3D11_USAGE_DEFAULT,
                                  D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS,
                                  0,
                                  D3D11_RESOURCE_MISC_BUFFER_STRUCTURED,
                                  4};
        ID3D11Buffer* raw = nullptr;
        if (d3d)
            d3d->CreateBuffer(&desc, nullptr, &raw);
        buffer->resource = raw;
        D3D11_SHADER_RESOURCE_VIEW_DESC s = {};
        // Views of a structured buffer must have the unknown format; the element size comes from
        // the buffer's stride of 4.
        s.Format = DXGI_FORMAT_UNKNOWN;
        s.ViewDimension = D3D11_SRV_DIMENSION_BUFFER;
        s.Buffer = {0, elements};
        record.view.reset(make_srv(d3d, raw, s));
        record.srgb_view = record.view;
        D3D11_UNORDERED_ACCESS_VIEW_DESC u = {};
        u.Format = DXGI_FORMAT_UNKNOWN;
        u.ViewDimension = D3D11_UAV_DIMENSION_BUFFER;
        u.Buffer = {0, elements, 0};
        ID3D11UnorderedAccessView* uav = nullptr;
        // A buffer can only exist if there was a device, so testing raw covers both.
        if (raw)
            d3d->CreateUnorderedAccessView(raw, &u, &uav);
        record.uav.reset(uav);
        record.byte_size = elements * 4;
        return;
    }

    const bool depth = is_depth_format(target.format);
    const bool multisampled = target.multisampled && target.sample_count > 1;
    // Multisampled textures cannot be bound for unordered access.
    const bool unordered = !depth && !multisampled && device->achieved_feature_level() >= D3D_FEATURE_LEVEL_11_0;
    UINT bind = D3D11_BIND_SHADER_RESOURCE;
    bind |= depth ? D3D11_BIND_DEPTH_STENCIL : D3D11_BIND_RENDER_TARGET;
    if (unordered)
        bind |= D3D11_BIND_UNORDERED_ACCESS;
    // The third value is the mip count: a target has a single level, which is why its views ask
    // for one level too.
    D3D11_TEXTURE2D_DESC desc = {target.width,
                                 target.height,
                                 1,
                                 faces,
                                 info->resource,
                                 {multisampled ? target.sample_count : 1u, multisampled ? target.sample_quality : 0u},
                                 D3D11_USAGE_DEFAULT,
                                 bind,
                                 0,
                                 cube ? static_cast<UINT>(D3D11_RESOURCE_MISC_TEXTURECUBE) : 0u};
    // Records the shape: a cube with 6 faces is a cube and with 12 a cube array, while a target
    // that is no cube becomes an array from 2 faces on.
    auto* texture = make_new<D3DTexture2D>(cube ? (faces > 6 ? d3d_resource_texture_cube_array
                                                             : d3d_resource_texture_cube)
                                                : (faces > 1 ? d3d_resource_texture_2d_array
                                                             : d3d_resource_texture_2d));
    record.resource = texture;
    ID3D11Texture2D* raw = nullptr;
    if (d3d)
        d3d->CreateTexture2D(&desc, nullptr, &raw);
    texture->resource = raw;
    record.is_depth = depth ? 1 : 0;
    make_view_pair(record.view, record.srgb_view, *info, [&](DXGI_FORMAT format) {
        return make_srv(d3d, raw, srv_desc(format, cube, multisampled, 1));
    });

    // Depth-stencil and render target view descriptions use the same member names, so one generic
    // lambda fills either. A target with one face gets a plain 2D view; with more, each view
    // covers level 0 of exactly one slice, given as first slice and count 1.
    auto slice = [&](auto& view_desc, u32 face, auto dim_2d, auto dim_ms, auto dim_array) {
        if (faces == 1) {
            view_desc.ViewDimension = multisampled ? dim_ms : dim_2d;
            view_desc.Texture2D = {0};
        } else {
            view_desc.ViewDimension = dim_array;
            view_desc.Texture2DArray = {0, face, 1};
        }
    };
    if (depth) {
        // One depth view per face, so a depth cube gets 6 and each face can be drawn to on its
        // own. Depth targets end here, without render target or unordered access views.
        record.dsvs.resize(faces);
        for (u32 face = 0; face < faces; ++face) {
            D3D11_DEPTH_STENCIL_VIEW_DESC v = {};
            v.Format = info->depth_view;
            slice(v, face, D3D11_DSV_DIMENSION_TEXTURE2D, D3D11_DSV_DIMENSION_TEXTURE2DMS,
                  D3D11_DSV_DIMENSION_TEXTURE2DARRAY);
            ID3D11DepthStencilView* view = nullptr;
            if (raw)
                d3d->CreateDepthStencilView(raw, &v, &view);
            record.dsvs[face].reset(view);
        }
        return;
    }
    // The two arrays run in parallel: the same index selects the linear and the sRGB view of one
    // face.
    record.rtvs.resize(faces);
    record.srgb_rtvs.resize(faces);
    for (u32 face = 0; face < faces; ++face) {
        make_view_pair(record.rtvs[face], record.srgb_rtvs[face], *info, [&](DXGI_FORMAT format) {
            D3D11_RENDER_TARGET_VIEW_DESC v = {};
            v.Format = format;
            slice(v, face, D3D11_RTV_DIMENSION_TEXTURE2D, D3D11_RTV_DIMENSION_TEXTURE2DMS,
                  D3D11_RTV_DIMENSION_TEXTURE2DARRAY);
            ID3D11RenderTargetView* view = nullptr;
            if (raw)
                d3d->CreateRenderTargetView(raw, &v, &view);
            return view;
        });
    }
    if (unordered) {
        D3D11_UNORDERED_ACCESS_VIEW_DESC u = {};
        // The linear format is used because sRGB formats do not support unordered access.
        u.Format = info->linear_view;
        if (faces == 1) {
            u.ViewDimension = D3D11_UAV_DIMENSION_TEXTURE2D;
            u.Texture2D = {0};
        } else {
            u.ViewDimension = D3D11_UAV_DIMENSION_TEXTURE2DARRAY;
            // Unlike the render target views, a single unordered access view covers all faces.
            u.Texture2DArray = {0, 0, faces};
        }
        ID3D11UnorderedAccessView* uav = nullptr;
        if (raw)
            d3d->CreateUnorderedAccessView(raw, &u, &uav);
        record.uav.reset(uav);
    }
}

// The swap chain owns the size, so this call writes width, height and format back into the wrapper
// as well as filling the record. If the window has no swap chain, the record keeps an empty
// texture wrapper and gets no views.
void D3DTextureCreator::create_back_buffer_views(D3DRenderTargetRecord& record, BackBufferWrapper& wrapper) {
    record.type = wrapper.type;
    record.handle = wrapper.handle;
    record.valid = 1;
    record.is_depth = 0;
    IDXGISwapChain* swap_chain = device->find_swap_chain(wrapper.window);
    auto* texture = make_new<D3DTexture2D>(d3d_resource_texture_2d);
    record.resource = texture;
    if (!swap_chain)
        return;
    DXGI_SWAP_CHAIN_DESC desc;
    swap_chain->GetDesc(&desc);
    wrapper.width = desc.BufferDesc.Width;
    wrapper.height = desc.BufferDesc.Height;
    wrapper.faces = 1;
    wrapper.mip_levels = 1;
    wrapper.format = texture_format_r8g8b8a8;
    ID3D11Texture2D* buffer = nullptr;
    // GetBuffer adds a reference to the back buffer. resize_swap_chain has to release the targets
    // before ResizeBuffers because of references like this one.
    swap_chain->GetBuffer(0, IID_ID3D11Texture2D, reinterpret_cast<void**>(&buffer));
    texture->resource = buffer;
    if (!buffer)
        return;
    const bool multisampled = desc.SampleDesc.Count >= 2;
    ID3D11Device* d3d = device->d3d_device();
    // Swap chain buffers are an exception to the typeless rule: Direct3D 11 allows an sRGB render
    // target view on a buffer created as UNORM.
    const DXGI_FORMAT formats[2] = {DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB};
    record.rtvs.resize(1);
    record.srgb_rtvs.resize(1);
    for (u32 i = 0; i < 2; ++i) {
        D3D11_RENDER_TARGET_VIEW_DESC v = {};
        v.Format = formats[i];
        v.ViewDimension = multisampled ? D3D11_RTV_DIMENSION_TEXTURE2DMS : D3D11_RTV_DIMENSION_TEXTURE2D;
        ID3D11RenderTargetView* view = nullptr;
        d3d->CreateRenderTargetView(buffer, &v, &view);
        (i == 0 ? record.rtvs[0] : record.srgb_rtvs[0]).reset(view);
    }
    record.view.reset(make_srv(d3d, buffer, srv_desc(DXGI_FORMAT_R8G8B8A8_UNORM, false, multisampled, 1)));
}

// Empties the record so that it can be created again. Type, handle and is_depth stay as they were
// until create_render_target or create_back_buffer_views sets them anew.
void D3DTextureCreator::release_render_target(D3DRenderTargetRecord& record) {
    if (record.resource)
        delete_object(record.resource);
    record.resource = nullptr;
    // sRGB holders first: they own the interfaces they share with the linear ones.
    for (D3DComRef& view : record.srgb_rtvs)
        view.release();
    for (D3DComRef& view : record.rtvs)
        view.release();
    for (D3DComRef& view : record.dsvs)
        view.release();
    // Dropping the elements matters when the next target has another face count or kind, since the
    // array sizes tell which views exist.
    record.srgb_rtvs.resize(0);
    record.rtvs.resize(0);
    record.dsvs.resize(0);
    record.srgb_view.release();
    record.view.release();
    record.uav.release();
    record.byte_size = 0;
    record.valid = 0;
}

// The entry list allocates from the cache itself, as do the descriptions and records that get_copy
// makes.
D3DRenderTargetCopyCache::D3DRenderTargetCopyCache(D3DRenderDevice* owner, D3DTextureCreator* creator,
                                                   Allocator& parent)
    : TraceAllocator("D3DRenderTargetCopyCache", parent), device(owner), texture_creator(creator), entries(*this) {}

D3DRenderTargetCopyCache::~D3DRenderTargetCopyCache() {
    for (Entry& entry : entries) {
        // The resources inside a record were allocated by the texture creator and must go back
        // through it before the record is deleted here, so the creator has to outlive this cache.
        texture_creator->release_render_target(*entry.record);
        delete_object(entry.record);
        delete_object(entry.copy);
    }
    entries.free();
}

// Returns a target with the same description as the given one; the pixels are not copied here.
// Entries match by description, not identity, so two targets of equal shape share one copy and the
// later use overwrites the earlier. No entry is removed here, so each new size met after a resize
// adds another.
D3DRenderTargetRecord* D3DRenderTargetCopyCache::get_copy(const RenderTarget& target) {
    // Held across the creation too, so two threads asking for the same description cannot both add
    // an entry.
    ScopedLock guard(&lock);
    for (Entry& entry : entries) {
        const RenderTarget& c = *entry.copy;
        if (c.format == target.format && c.image_type == target.image_type && c.width == target.width &&
            c.height == target.height && c.faces == target.faces && c.mip_levels == target.mip_levels &&
            c.sample_count == target.sample_count && c.sample_quality == target.sample_quality)
            return entry.record;
    }
    RenderTarget* copy;
    if (target.type == render_resource_kind_dependent_render_target) {
        auto* dependent = make_new<DependentRenderTarget>(static_cast<const DependentRenderTarget&>(target));
        copy = dependent;
    } else {
        copy = make_new<RenderTarget>(render_resource_kind_render_target);
        *copy = target;
        // The assignment above brought over the type of the source, such as a back buffer, so the
        // plain type is set again.
        copy->type = render_resource_kind_render_target;
    }
    // The copy takes the description as it stands: it is not resized again.
    RenderTarget plain = *copy;
    // The type also decides the cast in create_render_target: plain is only a RenderTarget, so
    // with the dependent type it would be treated as an object it is not.
    plain.type = render_resource_kind_render_target;
    auto* record = make_new<D3DRenderTargetRecord>(*this);
    texture_creator->create_render_target(*record, plain);
    entries.push_back({copy, record});
    return record;
}

}  // namespace torven
