#pragma once
// The renderer's texture resource: the image description and one block of
// data per surface (face by face, mip levels from the largest), as the DDS
// reader fills it on the loader thread. A resource context records its GPU
// creation with the surface pointers; the surfaces must stay alive until that
// context has executed.
//
//   TextureImage* image = allocator.make_new<TextureImage>(allocator);
//   ... read it ...; context.create(*image);

#include "foundation/core/array.h"
#include "render/d3d11/render_resource.h"

namespace torven {

class TextureImage : public Texture {
public:
    explicit TextureImage(Allocator& allocator) : Texture(render_resource_kind_texture), surfaces(allocator) {}

    TextureDescription description() const {
        return {format, image_type, width, height, faces, mip_levels};
    }

    u32 format = texture_format_unknown;
    u32 image_type = 0;  // 0 two-dimensional, 2 cube
    u32 width = 0;
    u32 height = 0;
    u32 faces = 0;
    u32 mip_levels = 0;
    Array<u8*> surfaces;
    u32 last_word = 0;  // set to 0 by the texture loader
};

}  // namespace torven
