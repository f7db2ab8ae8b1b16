#pragma once
// The shader container: the bytecode that the stand-in's Create*Shader and
// CreateInputLayout calls take. It carries the stage, GLSL 4.50 source, the
// vertex stage's input signature and the table that ties Direct3D register
// slots (b#, t#, s#, u#) to GL binding points. The byte layout is described in
// docs/shader_container.md; tools/content writes it.
//
// Parsing is pure and thread-safe; the container is outside input, so every
// field is checked and a malformed one is refused with a reason.
//
//   ParsedShader s; const char* why;
//   if (!parse_shader_container(bytes, size, &s, &why)) log(why);

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace d3d11_gl {

enum class ShaderStage : std::uint32_t { vertex = 0, hull = 1, domain = 2, geometry = 3, pixel = 4, compute = 5 };
constexpr std::uint32_t kShaderStageCount = 6;

constexpr char kShaderContainerMagic[4] = {'V', 'S', 'H', 'C'};
constexpr std::uint32_t kShaderContainerVersion = 1;
constexpr std::size_t kShaderContainerHeaderSize = 24;
constexpr std::size_t kSignatureEntrySize = 44;
constexpr std::size_t kBindingEntrySize = 16;
constexpr std::size_t kSemanticNameSize = 32;  // zero-padded, at least one zero

// Limits a container must keep (GL 4.5's guaranteed minimums where GL sets
// the number).
constexpr std::uint32_t kMaxShaderInputs = 16;
constexpr std::uint32_t kMaxShaderBindings = 256;
constexpr std::uint32_t kMaxShaderSourceSize = 1u << 20;
constexpr std::uint32_t kMaxUniformBinding = 84;
constexpr std::uint32_t kMaxTextureUnit = 80;
constexpr std::uint32_t kMaxStorageBinding = 8;
constexpr std::uint32_t kMaxImageUnit = 8;
constexpr std::uint32_t kNoSampler = 0xFFFFFFFFu;

enum class ComponentType : std::uint32_t { float32 = 0, sint32 = 1, uint32 = 2 };

enum class BindingKind : std::uint32_t {
    constant_buffer = 0,  // b# -> uniform block binding
    texture = 1,          // t# (with s#) -> texture unit
    buffer_view = 2,      // t# of a structured buffer -> shader storage binding
    buffer_uav = 3,       // u# of a structured buffer -> shader storage binding (compute only)
    texture_uav = 4,      // u# of a texture -> image unit (compute only)
};

struct SignatureEntry {
    char semantic[kSemanticNameSize];
    std::uint32_t semantic_index;
    std::uint32_t location;  // GLSL input location, below 16
    ComponentType type;
};

struct BindingEntry {
    BindingKind kind;
    std::uint32_t slot;          // Direct3D register number
    std::uint32_t gl_binding;    // GL binding point or unit
    std::uint32_t sampler_slot;  // s# for textures, kNoSampler when the texture is fetched without one
};

struct ParsedShader {
    ShaderStage stage = ShaderStage::vertex;
    std::string_view source;  // points into the parsed bytes
    std::vector<SignatureEntry> inputs;
    std::vector<BindingEntry> bindings;
};

bool parse_shader_container(const void* data, std::size_t size, ParsedShader* out, const char** error);

}  // namespace d3d11_gl
