/*
 * Holds the size rules for GPU images: how a dependent target's description follows from its base,
 * and which descriptions are refused. Both refusal functions run size_refusal first and then add
 * their own limits. They return null for acceptance or a string literal, which the caller must not
 * free.
 */
#include "render/d3d11/render_resource.h"

#include <cmath>

namespace torven {

// The order is fixed, since VertexElement::semantic indexes this array: 0 is POSITION and 4 is
// TEXCOORD.
const char* const vertex_semantic_names[vertex_semantic_count] = {
    "POSITION", "NORMAL", "TANGENT", "BINORMAL", "TEXCOORD", "COLOR", "BLENDINDICES", "BLENDWEIGHTS",
};

namespace {

const char* size_refusal(const TextureDescription& d) {
    if (d.format >= texture_format_count)
        return "its format has no storage";
    if (d.width == 0 || d.height == 0 || d.width > max_texture_side || d.height > max_texture_side)
        return "a side is 0 or above 16384";
    return nullptr;
}

// A scale of 0.5 on a base of 1366 gives 683, and an alignment of 16 raises that to 43 x 16 = 688.
// NaN fails the first comparison and infinity the second, so both leave 1. The cap comes before
// the alignment, so the aligned side can exceed max_texture_side.
u32 dependent_side(f32 scale, u32 base_side, u32 align) {
    u32 side = 1;
    if (scale > 0 && std::isfinite(scale)) {
        const double scaled = std::ceil(static_cast<double>(scale) * base_side);
        side = scaled < 1 ? 1 : scaled > max_texture_side ? max_texture_side : static_cast<u32>(scaled);
    }
    if (align <= 1)
        return side;
    const u64 up = (static_cast<u64>(side) + align - 1) / align * align;
    // A multiple that does not fit in 32 bits is dropped in favour of the unaligned side.
    return up > 0xFFFFFFFFu ? side : static_cast<u32>(up);
}

}  // namespace

TextureDescription dependent_target_description(const DependentRenderTarget& target,
                                                const TextureDescription& base) {
    return TextureDescription{target.format == texture_format_unknown ? base.format : target.format,
                              base.image_type,
                              dependent_side(target.w_scale, base.width, target.width_align),
                              dependent_side(target.h_scale, base.height, target.height_align),
                              base.faces,
                              base.mip_levels};
}

const char* texture_refusal(const TextureDescription& d) {
    if (const char* why = size_refusal(d))
        return why;
    if (d.format == texture_format_buffer_32f || d.format == texture_format_depth_stencil ||
        d.format == texture_format_shadow_map)
        return "textures have no depth or buffer formats";
    // Fifteen levels are the full chain of the largest side, from 16384 down to 1.
    if (d.mip_levels == 0 || d.mip_levels > 15)
        return "it has no or more than 15 levels";
    if (d.faces != (d.image_type == 2 ? 6u : 1u))
        return "its faces are not 1, or 6 for a cube";
    if (d.image_type == 2 && d.width != d.height)
        return "a cube's faces must be square";
    return nullptr;
}

const char* render_target_refusal(const TextureDescription& d) {
    if (const char* why = size_refusal(d))
        return why;
    // A face count of 0, the default in RenderTarget, counts as 1. That passes for a
    // two-dimensional target but not for a cube, which needs 6, 12 or another multiple.
    const u32 faces = d.faces ? d.faces : 1;
    if (faces > 2048 || (d.image_type == 2 && faces % 6 != 0))
        return "its faces are more than 2048, or not whole cubes";
    // Neither Direct3D nor GL makes a cube of oblong faces.
    if (d.image_type == 2 && d.width != d.height)
        return "a cube's faces must be square";
    return nullptr;
}

}  // namespace torven
