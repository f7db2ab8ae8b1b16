/*
 * Maps DXGI formats to their OpenGL counterparts through one constant table, and decides how a
 * resource is stored and which views may read it. A caller looks up rows with format_info, picks
 * the storage with storage_internal_format, and passes that storage to view_fits and
 * view_internal_format. The storage has to be carried along because one typeless format can end up
 * as colour or as depth, depending on how the resource is bound. The row helpers turn texel sizes
 * into byte and row counts, working in 4x4 blocks for compressed formats.
 */
#include "d3d11/formats.h"

namespace d3d11_gl {

namespace {

// Formats of one family share a bit layout and can be views of one another's resources. Size alone
// does not decide this: kRgba16 and kRg32 both take 8 bytes but are separate families. Numbering
// starts at 1, so a zeroed family matches no row.
enum Family : std::uint8_t {
    kRgba32 = 1,
    kRgb32,
    kRgba16,
    kRg32,
    kRgba8,
    kRg16,
    kR32,
    kR24G8,
    kR16,
    kBc1,
    kBc2,
    kBc3,
    kBc4,
    kBc5,
};

// Short names keep the table rows on one line. In the rows, block_bytes is per texel, or per 4x4
// block where C is set; compressed rows leave the GL transfer format and type at 0. Typeless rows
// still name a concrete internal format, used when nothing asks for depth. kDepthView marks the
// non-depth formats through which depth storage can be read: R32_FLOAT, R24_UNORM_X8_TYPELESS and
// R16_UNORM.
constexpr std::uint16_t S = kSignedInt, U = kUnsignedInt, T = kTypeless, C = kCompressed;

// clang-format off
constexpr FormatInfo kFormats[] = {
    {DXGI_FORMAT_R32G32B32A32_TYPELESS, kRgba32, 16, T, GL_RGBA32F, GL_RGBA, GL_FLOAT, 0, 0, false},
    {DXGI_FORMAT_R32G32B32A32_FLOAT, kRgba32, 16, 0, GL_RGBA32F, GL_RGBA, GL_FLOAT, 4, GL_FLOAT, false},
    {DXGI_FORMAT_R32G32B32A32_UINT, kRgba32, 16, U, GL_RGBA32UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT, 4, GL_UNSIGNED_INT, false},
    {DXGI_FORMAT_R32G32B32A32_SINT, kRgba32, 16, S, GL_RGBA32I, GL_RGBA_INTEGER, GL_INT, 4, GL_INT, false},
    {DXGI_FORMAT_R32G32B32_TYPELESS, kRgb32, 12, T, GL_RGB32F, GL_RGB, GL_FLOAT, 0, 0, false},
    {DXGI_FORMAT_R32G32B32_FLOAT, kRgb32, 12, 0, GL_RGB32F, GL_RGB, GL_FLOAT, 3, GL_FLOAT, false},
    {DXGI_FORMAT_R32G32B32_UINT, kRgb32, 12, U, GL_RGB32UI, GL_RGB_INTEGER, GL_UNSIGNED_INT, 3, GL_UNSIGNED_INT, false},
    {DXGI_FORMAT_R32G32B32_SINT, kRgb32, 12, S, GL_RGB32I, GL_RGB_INTEGER, GL_INT, 3, GL_INT, false},
    {DXGI_FORMAT_R16G16B16A16_TYPELESS, kRgba16, 8, T, GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, 0, 0, false},
    {DXGI_FORMAT_R16G16B16A16_FLOAT, kRgba16, 8, 0, GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, 4, GL_HALF_FLOAT, false},
    {DXGI_FORMAT_R16G16B16A16_UNORM, kRgba16, 8, 0, GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT, 4, GL_UNSIGNED_SHORT, true},
    {DXGI_FORMAT_R16G16B16A16_UINT, kRgba16, 8, U, GL_RGBA16UI, GL_RGBA_INTEGER, GL_UNSIGNED_SHORT, 4, GL_UNSIGNED_SHORT, false},
    {DXGI_FORMAT_R16G16B16A16_SNORM, kRgba16, 8, 0, GL_RGBA16_SNORM, GL_RGBA, GL_SHORT, 4, GL_SHORT, true},
    {DXGI_FORMAT_R16G16B16A16_SINT, kRgba16, 8, S, GL_RGBA16I, GL_RGBA_INTEGER, GL_SHORT, 4, GL_SHORT, false},
    {DXGI_FORMAT_R32G32_TYPELESS, kRg32, 8, T, GL_RG32F, GL_RG, GL_FLOAT, 0, 0, false},
    {DXGI_FORMAT_R32G32_FLOAT, kRg32, 8, 0, GL_RG32F, GL_RG, GL_FLOAT, 2, GL_FLOAT, false},
    {DXGI_FORMAT_R32G32_UINT, kRg32, 8, U, GL_RG32UI, GL_RG_INTEGER, GL_UNSIGNED_INT, 2, GL_UNSIGNED_INT, false},
    {DXGI_FORMAT_R32G32_SINT, kRg32, 8, S, GL_RG32I, GL_RG_INTEGER, GL_INT, 2, GL_INT, false},
    {DXGI_FORMAT_R8G8B8A8_TYPELESS, kRgba8, 4, T, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 0, 0, false},
    {DXGI_FORMAT_R8G8B8A8_UNORM, kRgba8, 4, 0, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, GL_UNSIGNED_BYTE, true},
    {DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, kRgba8, 4, kSrgb, GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE, 0, 0, false},
    {DXGI_FORMAT_R8G8B8A8_UINT, kRgba8, 4, U, GL_RGBA8UI, GL_RGBA_INTEGER, GL_UNSIGNED_BYTE, 4, GL_UNSIGNED_BYTE, false},
    {DXGI_FORMAT_R8G8B8A8_SNORM, kRgba8, 4, 0, GL_RGBA8_SNORM, GL_RGBA, GL_BYTE, 4, GL_BYTE, true},
    {DXGI_FORMAT_R8G8B8A8_SINT, kRgba8, 4, S, GL_RGBA8I, GL_RGBA_INTEGER, GL_BYTE, 4, GL_BYTE, false},
    {DXGI_FORMAT_R16G16_TYPELESS, kRg16, 4, T, GL_RG16F, GL_RG, GL_HALF_FLOAT, 0, 0, false},
    {DXGI_FORMAT_R16G16_FLOAT, kRg16, 4, 0, GL_RG16F, GL_RG, GL_HALF_FLOAT, 2, GL_HALF_FLOAT, false},
    {DXGI_FORMAT_R16G16_UNORM, kRg16, 4, 0, GL_RG16, GL_RG, GL_UNSIGNED_SHORT, 2, GL_UNSIGNED_SHORT, true},
    {DXGI_FORMAT_R16G16_UINT, kRg16, 4, U, GL_RG16UI, GL_RG_INTEGER, GL_UNSIGNED_SHORT, 2, GL_UNSIGNED_SHORT, false},
    {DXGI_FORMAT_R16G16_SNORM, kRg16, 4, 0, GL_RG16_SNORM, GL_RG, GL_SHORT, 2, GL_SHORT, true},
    {DXGI_FORMAT_R16G16_SINT, kRg16, 4, S, GL_RG16I, GL_RG_INTEGER, GL_SHORT, 2, GL_SHORT, false},
    {DXGI_FORMAT_R32_TYPELESS, kR32, 4, T, GL_R32F, GL_RED, GL_FLOAT, 0, 0, false},
    {DXGI_FORMAT_D32_FLOAT, kR32, 4, kDepth, GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT, 0, 0, false},
    {DXGI_FORMAT_R32_FLOAT, kR32, 4, kDepthView, GL_R32F, GL_RED, GL_FLOAT, 1, GL_FLOAT, false},
    {DXGI_FORMAT_R32_UINT, kR32, 4, U, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, 1, GL_UNSIGNED_INT, false},
    {DXGI_FORMAT_R32_SINT, kR32, 4, S, GL_R32I, GL_RED_INTEGER, GL_INT, 1, GL_INT, false},
    {DXGI_FORMAT_R24G8_TYPELESS, kR24G8, 4, T, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, 0, 0, false},
    {DXGI_FORMAT_D24_UNORM_S8_UINT, kR24G8, 4, kDepth, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, 0, 0, false},
    {DXGI_FORMAT_R24_UNORM_X8_TYPELESS, kR24G8, 4, kDepthView, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, 0, 0, false},
    {DXGI_FORMAT_R16_TYPELESS, kR16, 2, T, GL_R16F, GL_RED, GL_HALF_FLOAT, 0, 0, false},
    {DXGI_FORMAT_R16_FLOAT, kR16, 2, 0, GL_R16F, GL_RED, GL_HALF_FLOAT, 1, GL_HALF_FLOAT, false},
    {DXGI_FORMAT_D16_UNORM, kR16, 2, kDepth, GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, 0, 0, false},
    {DXGI_FORMAT_R16_UNORM, kR16, 2, kDepthView, GL_R16, GL_RED, GL_UNSIGNED_SHORT, 1, GL_UNSIGNED_SHORT, true},
    {DXGI_FORMAT_R16_UINT, kR16, 2, U, GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT, 1, GL_UNSIGNED_SHORT, false},
    {DXGI_FORMAT_R16_SNORM, kR16, 2, 0, GL_R16_SNORM, GL_RED, GL_SHORT, 1, GL_SHORT, true},
    {DXGI_FORMAT_R16_SINT, kR16, 2, S, GL_R16I, GL_RED_INTEGER, GL_SHORT, 1, GL_SHORT, false},
    {DXGI_FORMAT_BC1_TYPELESS, kBc1, 8, T | C, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0, 0, 0, 0, false},
    {DXGI_FORMAT_BC1_UNORM, kBc1, 8, C, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0, 0, 0, 0, false},
    {DXGI_FORMAT_BC1_UNORM_SRGB, kBc1, 8, C | kSrgb, GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT1, 0, 0, 0, 0, false},
    {DXGI_FORMAT_BC2_TYPELESS, kBc2, 16, T | C, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 0, 0, 0, false},
    {DXGI_FORMAT_BC2_UNORM, kBc2, 16, C, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 0, 0, 0, false},
    {DXGI_FORMAT_BC2_UNORM_SRGB, kBc2, 16, C | kSrgb, GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT3, 0, 0, 0, 0, false},
    {DXGI_FORMAT_BC3_TYPELESS, kBc3, 16, T | C, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0, 0, 0, false},
    {DXGI_FORMAT_BC3_UNORM, kBc3, 16, C, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0, 0, 0, false},
    {DXGI_FORMAT_BC3_UNORM_SRGB, kBc3, 16, C | kSrgb, GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5, 0, 0, 0, 0, false},
    {DXGI_FORMAT_BC4_TYPELESS, kBc4, 8, T | C, GL_COMPRESSED_RED_RGTC1, 0, 0, 0, 0, false},
    {DXGI_FORMAT_BC4_UNORM, kBc4, 8, C, GL_COMPRESSED_RED_RGTC1, 0, 0, 0, 0, false},
    {DXGI_FORMAT_BC5_TYPELESS, kBc5, 16, T | C, GL_COMPRESSED_RG_RGTC2, 0, 0, 0, 0, false},
    {DXGI_FORMAT_BC5_UNORM, kBc5, 16, C, GL_COMPRESSED_RG_RGTC2, 0, 0, 0, 0, false},
};
// clang-format on

}  // namespace

// Linear search, so row order does not matter. The pointer refers to the constant table: it stays
// valid and must not be freed.
const FormatInfo* format_info(DXGI_FORMAT format) {
    for (const FormatInfo& f : kFormats)
        if (f.format == format)
            return &f;
    // DXGI_FORMAT_UNKNOWN ends here, as does any value without a row, so callers have to check for
    // null.
    return nullptr;
}

// Takes the GL storage, not the DXGI format, since R32_TYPELESS may be stored either way. It has
// to list each depth format that storage_internal_format can return, or views of that storage
// would be judged as colour.
bool is_depth_storage(GLenum storage) {
    return storage == GL_DEPTH24_STENCIL8 || storage == GL_DEPTH_COMPONENT32F || storage == GL_DEPTH_COMPONENT16;
}

// Chooses the GL format a resource is allocated with. R32_TYPELESS becomes GL_DEPTH_COMPONENT32F
// when depth_bound is set and GL_R32F otherwise.
GLenum storage_internal_format(const FormatInfo& resource, bool depth_bound) {
    if (depth_bound && resource.family == kR32)
        return GL_DEPTH_COMPONENT32F;
    // The table gives R16_TYPELESS a half-float colour format, which could not serve as a depth
    // attachment.
    if (depth_bound && resource.family == kR16)
        return GL_DEPTH_COMPONENT16;
    // This family is depth-stencil whether or not depth_bound is set, as it has no colour storage
    // in the table.
    if (resource.family == kR24G8)
        return GL_DEPTH24_STENCIL8;
    // D32_FLOAT and D16_UNORM keep their depth format here even without depth_bound, because their
    // rows already name one.
    return resource.internal;
}

// Tells whether a view format may be laid over a resource with the given storage. The view must
// name a concrete format of the same family, so R8G8B8A8_UNORM_SRGB fits an R8G8B8A8_TYPELESS
// resource but R32_FLOAT does not, although both take 4 bytes.
bool view_fits(const FormatInfo& resource, GLenum storage, const FormatInfo& view) {
    if (view.family != resource.family || view.typeless())
        return false;
    // Over GL_DEPTH_COMPONENT32F, D32_FLOAT and R32_FLOAT pass while R32_UINT is refused.
    if (is_depth_storage(storage))
        return view.flags & (kDepth | kDepthView);
    // On colour storage R32_FLOAT still passes: its kDepthView flag permits reading depth but does
    // not require it.
    return !view.depth() && view.format != DXGI_FORMAT_R24_UNORM_X8_TYPELESS;
}

// OpenGL lets a depth format be viewed only as itself, so R32_FLOAT over GL_DEPTH_COMPONENT32F
// keeps the storage's format. Colour views use their own, which is how an sRGB view of typeless
// RGBA8 gets GL_SRGB8_ALPHA8.
GLenum view_internal_format(GLenum storage, const FormatInfo& view) {
    return is_depth_storage(storage) ? storage : view.internal;
}

// Bytes in one tightly packed row, without alignment padding. BC1 at width 10 rounds up to 3
// blocks of 8 bytes, giving 24; RGBA8 at width 10 gives 40. Width 0 still counts as one block when
// compressed, but gives 0 otherwise.
std::uint32_t row_bytes(const FormatInfo& f, std::uint32_t width) {
    if (f.compressed())
        return f.block_bytes * ((width + 3) / 4 > 0 ? (width + 3) / 4 : 1);
    return f.block_bytes * width;
}

// Counts rows of blocks for compressed formats, to match row_bytes: a 10x10 BC1 image has 3 rows
// of 24 bytes, 72 in total. Using the texel height there would overstate the size about fourfold.
std::uint32_t row_count(const FormatInfo& f, std::uint32_t height) {
    return f.compressed() ? ((height + 3) / 4 > 0 ? (height + 3) / 4 : 1) : height;
}

}  // namespace d3d11_gl
