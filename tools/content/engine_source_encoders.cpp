/*
 * Wraps the plain source encoders with a trial run through the engine's own readers. Each checked
 * encoder first writes its bytes into out, then hands those bytes to the DDS reader or the Vorbis
 * decoder, and turns a refusal into false with a reason in error. engine_source_encoders lists
 * them by source kind for the content build. After a refusal out still holds the encoded bytes, so
 * callers must go by the result.
 */
#include "content/engine_source_encoders.h"

#include "content/shader_library_writer.h"
#include "content/sound_writer.h"
#include "foundation/core/allocator.h"
#include "render/d3d11/dds_reader.h"
#include "render/texture_image.h"
#include "sound/vorbis_decoder.h"
#include "sound/wav_resource.h"

namespace torven::content {

namespace {

// Refused, error set to the reader's reason, when the engine's DDS reader
// refuses the texture written into out.
bool engine_reads_texture(const std::vector<std::uint8_t>& out, std::string* error) {
    // The tool runs without the engine's allocators: the reader's surfaces
    // come from the C heap.
    SystemAllocator allocator(nullptr);
    TextureImage image(allocator);
    const char* why = nullptr;
    // The surfaces are given back whether or not the read succeeded, since a refused texture may
    // already have some. This must happen before allocator goes out of scope.
    const bool read = read_dds(image, out.data(), out.size(), allocator, &why);
    for (u8* surface : image.surfaces)
        allocator.deallocate(surface);
    image.surfaces.free();
    if (!read && error)
        *error = std::string("the engine refuses this texture: ") + why;
    return read;
}

bool encode_checked_texture_root(const Value& root, std::vector<std::uint8_t>& out, std::string* error) {
    return encode_texture_source(root, out, error) && engine_reads_texture(out, error);
}

}  // namespace

bool encode_checked_texture_source(const std::string& text, std::vector<std::uint8_t>& out, std::string* error) {
    return encode_texture_source(text, out, error) && engine_reads_texture(out, error);
}

bool encode_checked_wav_source(const std::string& text, std::vector<std::uint8_t>& out, std::string* error) {
    if (!encode_wav_source(text, out, error))
        return false;
    WavHeader header;
    // Sounds in other formats are accepted without decoding.
    if (read_wav_header(out.data(), static_cast<u32>(out.size()), header) ||
        header.format.format_tag != wav_format_vorbis)
        return true;
    VorbisDecoder decoder(out.data() + header.data_offset, header.data_size, 0.1f, false);
    u32 frames = 0, length = 0;
    if (decoder.decodes_whole(frames, length))
        return true;
    if (error) {
        // The order of these tests matters: a stream that never opened has no useful counts, and a
        // length of 0 would make the last message misleading.
        if (!decoder.valid())
            *error = std::string("the engine refuses this Ogg Vorbis stream: ") + decoder.error();
        else if (length == 0)
            *error = "the Ogg Vorbis stream's last page gives no length";
        else
            *error = "the Ogg Vorbis stream decodes to " + std::to_string(frames) + " of the " +
                     std::to_string(length) + " frames its last page gives";
    }
    return false;
}

std::vector<SourceEncoderEntry> engine_source_encoders() {
    // The shader library encoders are overloaded for text and for a parsed root, so the casts pick
    // one of each.
    return {{"shader_library", static_cast<SourceEncoder>(&encode_shader_library_source),
             static_cast<ReadSourceEncoder>(&encode_shader_library_source)},
            {"shader_library_group", static_cast<SourceEncoder>(&encode_shader_library_group_source),
             static_cast<ReadSourceEncoder>(&encode_shader_library_group_source)},
            {"texture", &encode_checked_texture_source, &encode_checked_texture_root},
            {"wav", &encode_checked_wav_source}};
}

}  // namespace torven::content
