/*
 * Turns DDS data into a TextureImage and takes it apart again, recording GPU work only when there
 * is a context to record into. The two callbacks resolve their tag through the shared lookup, then
 * hand over to load_texture and unload_texture, which also accept a null context.
 */
#include "render/texture_resource.h"

#include "foundation/core/allocator.h"
#include "foundation/io/stream_reader.h"
#include "render/d3d11/dds_reader.h"
#include "render/d3d11/render_resource_context.h"
#include "render/texture_image.h"

namespace torven {

namespace {

TextureContextLookup context_lookup = nullptr;
void* context_lookup_user = nullptr;

RenderResourceContext* context_of(u32 tag) {
    return context_lookup && tag ? context_lookup(context_lookup_user, tag) : nullptr;
}

// The array holds plain pointers, so destroying the image would not free what they point to. The
// allocator must be the one the surfaces came from.
void free_surfaces(TextureImage& image, Allocator& allocator) {
    for (u8* surface : image.surfaces)
        allocator.deallocate(surface);
    image.surfaces.free();
}

}  // namespace

void set_texture_resource_context_lookup(TextureContextLookup lookup, void* user) {
    context_lookup = lookup;
    context_lookup_user = lookup ? user : nullptr;
}

TextureImage* load_texture(StreamReader& data, Allocator& allocator, RenderResourceContext* context) {
    TextureImage* image = allocator.make_new<TextureImage>(allocator);
    // Reported when read_dds fails without setting a reason of its own.
    const char* why = "unreadable";
    if (!read_dds(*image, data, allocator, &why)) {
        data.mark_failed(why);
        allocator.delete_object(image);
        return nullptr;
    }
    image->last_word = 0;
    if (context)
        context->create(*image);
    return image;
}

void unload_texture(TextureImage* texture, Allocator& allocator, RenderResourceContext* context) {
    // Comes first because the context is given the image by reference, so the image must still
    // exist here.
    if (context)
        context->release(*texture);
    free_surfaces(*texture, allocator);
    allocator.delete_object(texture);
}

void* load_texture_callback(void*, const Id64*, StreamReader& data, Allocator& allocator, u32 tag) {
    return load_texture(data, allocator, context_of(tag));
}

void unload_texture_callback(void*, void* resource, Allocator& allocator, u32 tag) {
    unload_texture(static_cast<TextureImage*>(resource), allocator, context_of(tag));
}

}  // namespace torven
