#pragma once
// DXGI formats as the stand-in stores them in GL: the Direct3D family that
// decides which views a resource allows, the GL internal format of storage and
// views, the pixel-transfer format for uploads and readback, and the vertex
// attribute form for input layouts.
//
// Immutable tables: any thread.
//
//   const FormatInfo* f = format_info(DXGI_FORMAT_BC1_UNORM);
//   if (f && f->compressed()) rows = (height + 3) / 4;

#include <cstdint>

#include "d3d11/d3d11_types.h"
#include "d3d11/gl_api.h"

namespace d3d11_gl {

enum FormatFlags : std::uint16_t {
    kTypeless = 1 << 0,
    kDepth = 1 << 1,  // a depth-stencil format (D24_UNORM_S8_UINT, D32_FLOAT, D16_UNORM)
    kCompressed = 1 << 2,
    kSrgb = 1 << 3,
    kSignedInt = 1 << 4,
    kUnsignedInt = 1 << 5,
    kDepthView = 1 << 6,  // a colour name that reads a depth resource (R24_UNORM_X8_TYPELESS, R32_FLOAT, R16_UNORM)
};

struct FormatInfo {
    DXGI_FORMAT format;
    std::uint8_t family;       // formats of one family may view each other's resources
    std::uint8_t block_bytes;  // per pixel, or per 4 x 4 block when compressed
    std::uint16_t flags;
    GLenum internal;      // sized GL format (a typeless format: its family's storage format)
    GLenum pixel_format;  // transfer format (0 for compressed formats)
    GLenum pixel_type;
    std::uint8_t components;  // as a vertex attribute; 0: not a vertex format
    GLenum vertex_type;
    bool vertex_normalized;

    bool compressed() const { return flags & kCompressed; }
    bool depth() const { return flags & kDepth; }
    bool integer() const { return flags & (kSignedInt | kUnsignedInt); }
    bool typeless() const { return flags & kTypeless; }
};

// Null for a format the stand-in does not offer.
const FormatInfo* format_info(DXGI_FORMAT format);

// The GL storage format of a resource: depth-stencil bound R32 and R16
// resources store depth.
GLenum storage_internal_format(const FormatInfo& resource, bool depth_bound);

// Whether a view of `view` fits a resource of `resource` whose storage is
// `storage`, and the GL format the view then has.
bool view_fits(const FormatInfo& resource, GLenum storage, const FormatInfo& view);
GLenum view_internal_format(GLenum storage, const FormatInfo& view);
bool is_depth_storage(GLenum storage);

// Bytes of one row of blocks (or pixels) and the number of such rows of a
// level of the given size.
std::uint32_t row_bytes(const FormatInfo& f, std::uint32_t width);
std::uint32_t row_count(const FormatInfo& f, std::uint32_t height);

}  // namespace d3d11_gl
