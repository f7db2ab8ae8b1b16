#pragma once
// Reads a content source folder into a ContentProject.
//
// Every file below the folder (names starting with '.' are skipped) is one
// resource: "<name>.<type>", the name being its path relative to the folder
// with '/' separators and without the extension; "<name>@<p>+<q>.<type>" is
// the variant of that resource for the properties p and q. The file
// "settings.ini" at the top is the settings text and no resource: copied as
// written, but read as strictly as every other settings-text source (one it
// cannot read whole is refused by its line). A link to a folder is refused
// by its path, not followed. Files are turned into resources by type:
//
//   package               lines "<name>.<type>" listing the package's
//                         resources in load order ('#' starts a comment)
//   config, render_config settings text, written as a value blob
//   strings               settings text of key = "text" entries
//   lua                   Lua source text
//   material, shading_environment   settings text (material_writer.h)
//   texture               a DDS file as it is, or settings text of a small
//                         image (material_writer.h)
//   particles             a particle effect description (particles_writer.h)
//   anything else         the bytes as they are
//
// The folder "dlc" at the top holds no resources: each "<16 hex digits>.dlc"
// in it is a downloadable-content description (settings text of the texts
// name and package), written as the file dlc/<16 hex digits> beside the
// content.
//
// Not thread-safe (plain data).
//
//   ContentProject project; std::string why;
//   if (!read_source_folder("game/content", project, &why)) fail(why);

#include <cstdint>
#include <string>
#include <vector>

#include "content/content_project.h"
#include "content/content_value.h"
#include "content/source_index.h"

namespace torven::content {

// An encoder of a type whose writer lives outside this library; tried before
// the types above. A settings-text type (every type above but package, lua,
// wav and particles, and a texture that is not a DDS file) is read once, by
// the folder's reader, which takes the read's notes: encode_read, when
// given, encodes from that value tree, and encode from the text otherwise.
using SourceEncoder = bool (*)(const std::string& text, std::vector<std::uint8_t>& out, std::string* error);
using ReadSourceEncoder = bool (*)(const Value& root, std::vector<std::uint8_t>& out, std::string* error);
struct SourceEncoderEntry {
    const char* type;
    SourceEncoder encode;
    ReadSourceEncoder encode_read = nullptr;
};

// sources, when given, receives every resource of the folder and the parsed
// files the reference check reads (source_index.h). A file or folder name
// holding a control character is refused: no resource name may hold one.
bool read_source_folder(const std::string& folder, ContentProject& out, std::string* error,
                        const std::vector<SourceEncoderEntry>& encoders = {}, SourceIndex* sources = nullptr);

// A "texture" file's resource: the DDS file as it is, the built-in font's
// texture, or a small image's settings text written as a DDS
// (material_writer.h).
bool encode_texture_source(const std::string& text, std::vector<std::uint8_t>& out, std::string* error);
// The same from a small image's or the built-in font's settings text
// already read into root.
bool encode_texture_source(const Value& root, std::vector<std::uint8_t>& out, std::string* error);

}  // namespace torven::content
