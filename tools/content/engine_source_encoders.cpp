#include "content/engine_source_encoders.h"

#include "content/shader_library_writer.h"
#include "foundation/core/allocator.h"
#include "render/d3d11/dds_reader.h"
#include "render/texture_image.h"

namespace torven::content {

bool encode_checked_texture_source(const std::string& text, std::vector<std::uint8_t>& out, std::string* error) {
    if (!encode_texture_source(text, out, error))
        return false;
    // The tool runs without the engine's allocators: the reader's surfaces
    // come from the C heap.
    SystemAllocator allocator(nullptr);
    TextureImage image(allocator);
    const char* why = nullptr;
    const bool read = read_dds(image, out.data(), out.size(), allocator, &why);
    for (u8* surface : image.surfaces)
        allocator.deallocate(surface);
    image.surfaces.free();
    if (!read && error)
        *error = std::string("the engine refuses this texture: ") + why;
    return read;
}

std::vector<SourceEncoderEntry> engine_source_encoders() {
    return {{"shader_library", &encode_shader_library_source},
            {"shader_library_group", &encode_shader_library_group_source},
            {"texture", &encode_checked_texture_source}};
}

}  // namespace torven::content
