#pragma once
// The content tool's encoders that need the engine's own code: shader
// libraries and groups (written through the device's shader containers),
// textures, whose DDS data must pass the engine's DDS reader, and sounds,
// whose Ogg Vorbis streams must decode whole through the engine's decoder,
// so that a file the engine would refuse fails the build, named, instead of
// the load.
//
// Pure; any thread. The sound check draws on the engine's allocators
// (memory_init first).
//
//   ContentProject project; std::string why;
//   read_source_folder(folder, project, &why, engine_source_encoders());

#include <cstdint>
#include <string>
#include <vector>

#include "content/content_source.h"

namespace torven::content {

// A "texture" file as encode_texture_source writes it, refused (error set to
// the reader's reason) when the engine's DDS reader refuses the result.
bool encode_checked_texture_source(const std::string& text, std::vector<std::uint8_t>& out, std::string* error);

// A "wav" file as encode_wav_source writes it; an Ogg Vorbis stream is
// decoded whole and refused (error says how far it got) unless the engine
// opens it and it gives as many frames as its last page says.
bool encode_checked_wav_source(const std::string& text, std::vector<std::uint8_t>& out, std::string* error);

// "shader_library", "shader_library_group", "texture" and "wav".
std::vector<SourceEncoderEntry> engine_source_encoders();

}  // namespace torven::content
