#pragma once
// Writes "shader_library" and "shader_library_group" resources.
//
// Two levels. ShaderLibrarySource is the file's own shape, every offset and
// size given, for tests that need exact (or deliberately wrong) layouts.
// ShaderLibraryDesc describes templates by what they hold (constant buffers
// and their variables, textures and other resources, passes with GLSL
// stages bound by resource name) and is laid out by the writer: binding
// records first (16 bytes for a constant buffer, 8 for any other resource),
// then each per-object buffer's data at a 16-byte boundary, variables at
// std140 offsets, so the GLSL uniform blocks match byte for byte. Its stages
// are written as shader containers (docs/shader_container.md) with GL
// binding points stage x 14 + slot for constant buffers and stage x 16 +
// slot for textures.
//
// The source text of a "shader_library" file (settings text) is a
// ShaderLibraryDesc; of a "shader_library_group" file, `libraries = [names]`.
//
// Pure; any thread.
//
//   ShaderLibraryDesc desc = ...; std::vector<std::uint8_t> bytes; std::string why;
//   if (!write_shader_library(desc, bytes, &why)) fail(why);

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "content/content_value.h"
#include "content/program_record_writer.h"
#include "content/shader_container_writer.h"

namespace torven::content {

// The file's shape.
struct ShaderVariableRow {
    std::uint32_t type = 0;
    std::uint32_t count = 0;
    std::uint32_t name = 0;
    std::uint32_t offset = 0;
};
struct ConstantBufferRow {
    std::vector<ShaderVariableRow> variables;
    std::uint32_t size = 0;
    std::uint32_t offset = 0;
};
struct TemplateRow {
    std::uint32_t name = 0;
    std::uint32_t variable_block_size = 0;
    std::vector<std::array<std::uint32_t, 3>> resources;  // {name, kind, value offset}
    std::vector<ConstantBufferRow> constant_buffers;
    std::vector<std::uint32_t> pass_layers;
    std::uint32_t pass_in_key = 0;
    std::vector<std::uint8_t> device_data;  // a program count and the program records
};
struct SelectorAlternativeRow {
    std::uint32_t template_name = 0;
    std::vector<std::uint8_t> condition;  // a value blob, or empty
};
struct SelectorChoiceRow {
    std::uint32_t context = 0;
    std::vector<SelectorAlternativeRow> alternatives;
};
struct SelectorRow {
    std::uint32_t name = 0;
    std::vector<SelectorChoiceRow> choices;
};
struct ShaderLibrarySource {
    std::uint32_t version = 18;
    std::vector<TemplateRow> templates;
    std::vector<SelectorRow> selectors;
};

std::vector<std::uint8_t> write_shader_library(const ShaderLibrarySource& source);
std::vector<std::uint8_t> write_shader_library_group(const std::vector<std::string>& libraries);

// The described shape.
enum class ShaderValueType : std::uint32_t { scalar = 0, vector2 = 1, vector3 = 2, matrix = 3 };

struct ShaderVariableDesc {
    std::string name;
    ShaderValueType type = ShaderValueType::scalar;
    std::uint32_t count = 0;  // 0: one value; arrays only of matrices (their std140 stride is theirs)
};
struct ConstantBufferDesc {
    std::string name;
    bool shared = false;
    std::vector<ShaderVariableDesc> variables;
};
struct ResourceDesc {
    std::string name;
    std::uint32_t kind = 2;  // 2 texture (channel or by name), 3 render target, 4 unordered access
};
// A stage's GLSL and what it binds, by resource name.
struct StageDesc {
    std::string glsl;  // empty: no such stage
    std::vector<ShaderInput> inputs;  // vertex stage
    std::vector<std::pair<std::string, std::uint32_t>> buffers;   // {constant buffer, b#}
    std::vector<std::array<std::string, 2>> textures;             // {resource, sampler state name}
    // Compute stage: unordered-access resources (kind 4) written as images;
    // u# and the GL image unit are the position here.
    std::vector<std::string> images;
};
struct PassDesc {
    std::string layer;  // empty: no layer
    std::vector<StateEntry> states;
    std::vector<NamedSamplerSource> samplers;  // s# is the position here
    std::array<StageDesc, 6> stages;           // vertex, hull, domain, geometry, pixel, compute
};
struct TemplateDesc {
    std::string name;
    std::vector<ConstantBufferDesc> buffers;  // resources: the buffers, then the other resources
    std::vector<ResourceDesc> resources;
    std::vector<PassDesc> passes;
    bool pass_in_key = false;
};
struct SelectorDesc {
    std::string name;
    // {context name, template names in order of preference (no conditions)}
    std::vector<std::pair<std::string, std::vector<std::string>>> choices;
};
struct ShaderLibraryDesc {
    std::vector<TemplateDesc> templates;
    std::vector<SelectorDesc> selectors;
};

bool layout_shader_library(const ShaderLibraryDesc& desc, ShaderLibrarySource& out, std::string* error);
bool write_shader_library(const ShaderLibraryDesc& desc, std::vector<std::uint8_t>& out, std::string* error);

// Source texts (settings text) as content folders hold them.
bool encode_shader_library_source(const std::string& text, std::vector<std::uint8_t>& out, std::string* error);
bool encode_shader_library_group_source(const std::string& text, std::vector<std::uint8_t>& out,
                                        std::string* error);
// The same from a settings text already read into root.
bool encode_shader_library_source(const Value& root, std::vector<std::uint8_t>& out, std::string* error);
bool encode_shader_library_group_source(const Value& root, std::vector<std::uint8_t>& out, std::string* error);

}  // namespace torven::content
