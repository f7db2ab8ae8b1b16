#pragma once
// The records through which the renderer and the device name GPU resources:
// the handle, the render-resource head, the render-target family and the
// descriptions of vertex buffers, index buffers and vertex declarations.
//
// They hold no Direct3D object. The renderer and the game worlds fill them,
// resource contexts copy them or point at them, and the back end makes the
// GPU objects from them. Every render resource begins with {u32 type, u32
// handle}; render targets carry a vtable in front of that head, so the head
// is reached as the RenderResource base, never by casting the object's
// address. Layouts: docs/layout.md.
//
//   RenderTarget target(render_resource_kind_render_target);
//   target.format = 0; target.width = 1280; target.height = 720;

#include "foundation/core/array.h"
#include "foundation/core/types.h"

namespace torven {

class Window;

// Resource index in the low 24 bits, resource kind in the high 8 bits; a
// texture's handle carries no kind bits.
using RenderResourceHandle = u32;

constexpr RenderResourceHandle invalid_render_resource_handle = 0xFFFFFFFFu;
constexpr u32 render_resource_index_bits = 24;
constexpr u32 render_resource_index_mask = 0x00FFFFFFu;

// The resource kinds. A dependent render target (2) is a template that
// exists once per swap chain and has no handle of its own; back buffers (3)
// and the per-swap-chain copies get render-target (1) handles.
enum RenderResourceKind : u32 {
    render_resource_kind_texture = 0,
    render_resource_kind_render_target = 1,
    render_resource_kind_dependent_render_target = 2,
    render_resource_kind_back_buffer = 3,
    render_resource_kind_vertex_buffer = 5,
    render_resource_kind_index_buffer = 6,
    render_resource_kind_vertex_declaration = 8,
    render_resource_kind_shader = 9,
};

constexpr RenderResourceHandle make_render_resource_handle(u32 index, u32 kind) {
    return (index & render_resource_index_mask) | kind << render_resource_index_bits;
}
constexpr u32 render_resource_index(RenderResourceHandle handle) { return handle & render_resource_index_mask; }

// The engine's texture formats 0 to 15 (the render configuration's "format"
// names and the DDS pixel formats map to them); 15 is unknown.
enum TextureFormat : u32 {
    texture_format_r8g8b8a8 = 0,
    texture_format_r32f = 1,
    texture_format_r16 = 2,
    texture_format_depth_stencil = 3,
    texture_format_dxt1 = 4,
    texture_format_dxt3 = 5,
    texture_format_dxt5 = 6,
    texture_format_ati1 = 7,
    texture_format_ati2 = 8,
    texture_format_r32g32b32a32f = 9,
    texture_format_shadow_map = 10,
    texture_format_hdr_accumulation = 11,
    texture_format_buffer_32f = 12,
    texture_format_r16f = 13,
    texture_format_r16g16b16a16f = 14,
    texture_format_unknown = 15,
};

// Bits per pixel of formats 0 to 14 (per texel of the block-compressed ones);
// format 15 has no entry.
constexpr u32 texture_format_count = 15;
constexpr u32 texture_format_bits_per_pixel[texture_format_count] = {32, 32, 16, 32, 4, 8, 8, 4,
                                                                     4, 128, 32, 64, 32, 16, 64};

// The head of every render resource.
struct RenderResource {
    u32 type;                     // RenderResourceKind
    RenderResourceHandle handle;  // invalid until a resource context creates it
};
static_assert(sizeof(RenderResource) == 8, "a render resource begins with {u32 type, u32 handle}");

// The base of textures and render targets: a vtable in front of the head.
class Texture : public RenderResource {
public:
    virtual ~Texture() = default;

protected:
    explicit Texture(u32 kind) : RenderResource{kind, invalid_render_resource_handle} {}
    Texture(const Texture&) = default;
    Texture& operator=(const Texture&) = default;
};

// The six words that describe a texture's image, in the same order in
// textures and render targets, and as texture commands carry them.
struct TextureDescription {
    u32 format;      // TextureFormat
    u32 image_type;  // 0 two-dimensional, 2 cube
    u32 width;
    u32 height;
    u32 faces;  // 1, or 6 for a cube
    u32 mip_levels;
};
static_assert(sizeof(TextureDescription) == 24, "texture descriptions are six words");

// The largest side of a texture or render target the device makes.
constexpr u32 max_texture_side = 16384;

// Why the device refuses to make a texture of this description, or null
// when it makes one: a format without storage, a depth or buffer format, a
// side of 0 or above max_texture_side, no or more than 15 levels, or faces
// other than 1 (6 for a cube).
const char* texture_refusal(const TextureDescription& description);
// The same for a render target: a format without storage, a side of 0 or
// above max_texture_side, more than 2048 faces, or a cube whose faces are
// not a multiple of 6.
const char* render_target_refusal(const TextureDescription& description);

// A render target (kind 1), and the base of dependent targets and back
// buffers. Width, height, faces and mip levels are set by whoever describes
// the target.
class RenderTarget : public Texture {
public:
    explicit RenderTarget(u32 kind) : Texture(kind) {}
    RenderTarget(const RenderTarget&) = default;
    RenderTarget& operator=(const RenderTarget&) = default;

    TextureDescription description() const {
        return {format, image_type, width, height, faces, mip_levels};
    }

    u32 format = texture_format_unknown;
    u32 image_type = 0;
    u32 width = 0;
    u32 height = 0;
    u32 faces = 0;
    u32 mip_levels = 0;
    // The swap-chain row whose instance this is; -1 for a template that
    // exists once per swap chain.
    i32 swap_chain = -1;
    u32 sample_count = 1;
    u32 sample_quality = 0;
    f32 clear_color[4] = {0, 0, 0, 0};
    u8 multisampled = 0;
    u8 hint_needs_clearing = 0;
};

// A target sized from another one (kind 2).
class DependentRenderTarget : public RenderTarget {
public:
    DependentRenderTarget() : RenderTarget(render_resource_kind_dependent_render_target) {}
    DependentRenderTarget(const DependentRenderTarget&) = default;
    DependentRenderTarget& operator=(const DependentRenderTarget&) = default;

    RenderResource* depends_on = nullptr;  // the target it is sized from
    f32 w_scale = 1;
    f32 h_scale = 1;
    u32 width_align = 1;  // 1: no alignment
    u32 height_align = 1;
};

// The back buffer of one swap chain (kind 3): buffer 0 of the window's swap
// chain. The device's placeholder is one that no swap chain owns.
class BackBufferWrapper : public RenderTarget {
public:
    BackBufferWrapper() : RenderTarget(render_resource_kind_back_buffer) {}

    Window* window = nullptr;
};

// The description of a dependent target sized from base, the description
// of the target it depends on: its own format (base's when unknown), base's
// image type, faces and levels, and each side base's scaled and rounded up
// (at least 1, at most max_texture_side; a scale that is not a positive
// finite number gives 1), then rounded up to a multiple of its alignment.
TextureDescription dependent_target_description(const DependentRenderTarget& target,
                                                const TextureDescription& base);

static_assert(sizeof(RenderTarget) == 72, "see docs/layout.md");
static_assert(sizeof(DependentRenderTarget) == 96, "see docs/layout.md");
static_assert(sizeof(BackBufferWrapper) == 80, "see docs/layout.md");

// Usage 2: the data stays in memory and is streamed through the executor's
// ring buffer at each draw; any other value: a GPU buffer made once.
constexpr u32 buffer_usage_cpu_side = 2;

using VertexFillFunction = void (*)(void* data, u32 count);
using IndexFillFunction = void (*)(void* data, u32 wide, u32 count);

// A vertex buffer (kind 5). With data_from_owner the contents are the data of
// the owner's byte array (none when the owner is null); otherwise the
// resource context allocates count x stride bytes and the fill function
// writes them.
struct VertexBufferDescription : RenderResource {
    u32 usage;
    u32 reserved;
    u32 count;   // vertices
    u32 stride;  // bytes per vertex
    u8 data_from_owner;
    union {
        const Array<u8>* owner;
        VertexFillFunction fill;
    } source;
};

// An index buffer (kind 6): as a vertex buffer, with `wide` (32-bit indices
// when non-zero, else 16-bit) in place of the stride.
struct IndexBufferDescription : RenderResource {
    u32 usage;
    u32 reserved;
    u32 count;  // indices
    u32 wide;
    u8 data_from_owner;
    union {
        const Array<u8>* owner;
        IndexFillFunction fill;
    } source;
};

static_assert(sizeof(VertexBufferDescription) == 40, "see docs/layout.md");
static_assert(sizeof(IndexBufferDescription) == 40, "see docs/layout.md");

// Semantics 0 to 7, as vertex elements name them.
constexpr u32 vertex_semantic_count = 8;
extern const char* const vertex_semantic_names[vertex_semantic_count];

struct VertexElement {
    u32 semantic;      // index into vertex_semantic_names
    u32 element_type;  // 0 to 10
    u32 semantic_index;
    u32 stream;  // input slot 0 to 15
    u8 per_instance;
};
static_assert(sizeof(VertexElement) == 20, "vertex elements are 20 bytes");

constexpr u32 max_vertex_elements = 16;

// A vertex declaration (kind 8): no pointers, so its 332 bytes are those of
// the 32-bit layout.
struct VertexDeclarationDescription : RenderResource {
    VertexElement elements[max_vertex_elements];
    u32 element_count;  // 0 to 16
};
static_assert(sizeof(VertexDeclarationDescription) == 332, "vertex declarations are 332 bytes");

}  // namespace torven
