// Arbitrary bytes as a content source file the tool reads: the first byte
// picks the reader (a particle effect, a sound file, texts by key, a
// material resource, a shading environment, a small texture, a Lua script's
// syntax check, a unit), the rest is the file; its top bit picks the
// reader's other mode (notes gathered, keys given twice kept). Every reader
// refuses what it cannot take, with a reason, and never reads past the file.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "content/lua_syntax.h"
#include "content/material_writer.h"
#include "content/particles_writer.h"
#include "content/scene_source.h"
#include "content/settings_text_parser.h"
#include "content/sound_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    using namespace torven::content;
    if (size == 0 || size > 1u << 16)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::vector<std::uint8_t> out;
    std::string why;
    switch ((data[0] & 0x7f) % 8) {
    case 0: {
        std::vector<ParticleMaterialUse> materials;
        std::vector<std::string> notes;
        write_particles_source(text, out, &why, &materials, (data[0] & 0x80) ? &notes : nullptr);
        break;
    }
    case 1:
        encode_wav_source(text, out, &why);
        break;
    case 2: {
        Value root;
        std::vector<std::string> notes;
        if (data[0] & 0x80)
            parse_settings_text(text, root, &why, RepeatedKeys::last_wins, &notes);
        else
            parse_settings_text(text, root, &why, RepeatedKeys::refused);
        break;
    }
    case 3: {
        std::vector<MaterialSource> materials;
        if (parse_material_source(text, materials, &why))
            write_material_resource(materials);
        break;
    }
    case 4: {
        ShadingEnvironmentSource environment;
        if (parse_shading_environment_source(text, environment, &why))
            write_shading_environment(environment);
        break;
    }
    case 5:
        parse_texture_source(text, out, &why);
        break;
    case 6:
        check_lua_syntax("fuzz.lua", text, &why);
        break;
    default: {
        UnitSource unit;
        parse_unit_source(text, unit, &why);
        break;
    }
    }
    return 0;
}
