#pragma once
// Writes the renderer's "material" and "shading_environment" resources.
//
//   "material"  u32 version 8, u32 count, then per material (sorted by name):
//               u32 name, u32 shader, u32 n, n x {u32 channel, u64 texture},
//               u32 m, m x {u32 kind, u32 0, u32 variable, u32 offset},
//               u32 data size, the data
//   "shading_environment"  u64 materials, then four tables (u32 count,
//               records): descriptors {type, count, name, offset}, blocks
//               {name, size, bytes}, material variables {material, variable,
//               descriptor}, environment variables {descriptor, slot,
//               shader variable}
//
// Names are Id32s (content_id32) except texture and material resource names
// (content_id). The add_* helpers append values to the data and lay them out;
// the tables can also be filled by hand (tests write malformed ones so).
// Material, environment and small texture sources in settings text are
// parsed here too.
//
// Pure; any thread.
//
//   MaterialSource m{content_id32("wall"), content_id32("lit_textured")};
//   m.add_texture(content_id32("diffuse_map"), content_id("textures/wall"));
//   m.add_vector3(content_id32("tint"), 1, 0.5f, 0.5f);
//   std::vector<std::uint8_t> bytes = write_material_resource({m});

#include <cstdint>
#include <string>
#include <vector>

#include "content/content_value.h"

namespace torven::content {

struct MaterialTextureSource {
    std::uint32_t channel;
    std::uint64_t texture;
};

struct MaterialVariableSource {
    std::uint32_t kind;  // 0 scalar, 1 vector2, 2 vector3
    std::uint32_t variable;
    std::uint32_t offset;  // in data
};

struct MaterialSource {
    std::uint32_t name = 0;
    std::uint32_t shader = 0;
    std::vector<MaterialTextureSource> textures;
    std::vector<MaterialVariableSource> variables;
    std::vector<std::uint8_t> data;

    void add_texture(std::uint32_t channel, std::uint64_t texture) { textures.push_back({channel, texture}); }
    void add_scalar(std::uint32_t variable, float x);
    void add_vector2(std::uint32_t variable, float x, float y);
    void add_vector3(std::uint32_t variable, float x, float y, float z);
};

// Sorted by name on the way out.
std::vector<std::uint8_t> write_material_resource(std::vector<MaterialSource> materials,
                                                  std::uint32_t version = 8);

struct ShadingDescriptorSource {
    std::uint32_t type;  // 0 to 2 a scalar to vector3, 4 to 6 arrays of them
    std::uint32_t count;
    std::uint32_t name;
    std::uint32_t offset;
};

struct ShadingBlockSource {
    std::uint32_t name;
    std::vector<std::uint8_t> data;
};

struct ShadingMaterialVariableSource {
    std::uint32_t material;
    std::uint32_t variable;
    std::uint32_t descriptor;
};

struct ShadingEnvironmentVariableSource {
    std::uint32_t descriptor;
    std::uint32_t slot;
    std::uint32_t shader_variable;
};

struct ShadingEnvironmentSource {
    std::uint64_t materials = 0;
    std::vector<ShadingDescriptorSource> descriptors;
    std::vector<ShadingBlockSource> blocks;
    std::vector<ShadingMaterialVariableSource> material_variables;
    std::vector<ShadingEnvironmentVariableSource> environment_variables;

    // Appends a variable of type and count elements at the end of the
    // "default" block (made when missing) with values (type's element size x
    // count bytes), sends it to the render side under the same name in the
    // next slot, and returns its descriptor index.
    std::uint32_t add_variable(std::uint32_t name, std::uint32_t type, std::uint32_t count,
                               const std::vector<float>& values);
    // The material's variable follows descriptor.
    void follow(std::uint32_t material, std::uint32_t variable, std::uint32_t descriptor) {
        material_variables.push_back({material, variable, descriptor});
    }
};

std::vector<std::uint8_t> write_shading_environment(const ShadingEnvironmentSource& source);

// Settings text of a material resource: one object per material,
//   name = { shader = "template"  textures = { channel = "texture name" }
//            variables = { name = 0.5  name = [x y]  name = [x y z] } }
// False (error set) on other shapes.
bool parse_material_source(const std::string& text, std::vector<MaterialSource>& out, std::string* error);

// Settings text of a shading environment:
//   materials = "material resource name"
//   variables = { name = 0.5  name = [x y]  name = [x y z]       (types 0 to 2)
//                 name = [a b c d ...]                            (4 or more: type 4)
//                 name = [[a] [b]]  [[x y] [x y]]  [[x y z] ...]  (types 4 to 6) }
//   (laid out in name order; an array's element count is its length)
//   follow = [ { material = "m"  variable = "v"  from = "environment variable" } ]
//   (a material follows a number or a vector, not an array)
bool parse_shading_environment_source(const std::string& text, ShadingEnvironmentSource& out, std::string* error);

// Settings text of a small texture, written as a 32-bit BGRA DDS of one level:
//   width = 4  height = 4  rows = ["AARRGGBB ..." per row, top row first]
bool parse_texture_source(const std::string& text, std::vector<std::uint8_t>& dds, std::string* error);

// The three readers above from a settings text already read into root.
bool parse_material_source(const Value& root, std::vector<MaterialSource>& out, std::string* error);
bool parse_shading_environment_source(const Value& root, ShadingEnvironmentSource& out, std::string* error);
bool parse_texture_source(const Value& root, std::vector<std::uint8_t>& dds, std::string* error);

}  // namespace torven::content
