#pragma once
// The "texture" resource: a TextureImage read from DDS data on the loader
// thread, whose GPU texture is recorded into the render resource context the
// resource manager opened for the load, and released through the context of
// the unload.
//
// The load's tag names that context; the render interface installs the
// lookup that resolves it while it exists (none installed, or tag 0: the
// image is loaded and nothing is recorded).
//
//   set_texture_resource_context_lookup(&lookup, renderer);
//   TextureImage* image = load_texture(reader, allocator, context);

#include "foundation/core/types.h"

namespace torven {

class Allocator;
class RenderResourceContext;
class ResourceManager;
class StreamReader;
class TextureImage;
struct Id64;

using TextureContextLookup = RenderResourceContext* (*)(void* user, u32 tag);
// Null lookup: none.
void set_texture_resource_context_lookup(TextureContextLookup lookup, void* user);

// Null (logged with the DDS reader's reason) when the data is malformed.
TextureImage* load_texture(StreamReader& data, Allocator& allocator, RenderResourceContext* context);
// Records the release of the GPU texture (with a context), then destroys the
// image and its surfaces.
void unload_texture(TextureImage* texture, Allocator& allocator, RenderResourceContext* context);

void* load_texture_callback(void* user_data, const Id64* name, StreamReader& data, Allocator& allocator, u32 tag);
void unload_texture_callback(void* user_data, void* resource, Allocator& allocator, u32 tag);

}  // namespace torven
