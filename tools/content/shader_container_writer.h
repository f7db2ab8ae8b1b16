#pragma once
// Writes the shader container that the Direct3D 11 stand-in takes as shader
// bytecode (layout in docs/shader_container.md): stage, GLSL 4.50 source,
// the vertex stage's input signature and the binding table. The written bytes
// are checked with the stand-in's own parser, so a description that breaks a
// rule is refused here, with the reason, rather than at load time.
//
// Pure; any thread.
//
//   ShaderContainerDesc d{d3d11_gl::ShaderStage::pixel, glsl, {}, {{d3d11_gl::BindingKind::texture, 0, 0, 0}}};
//   std::vector<std::uint8_t> bytes; std::string why; if (!write_shader_container(d, bytes, &why)) fail(why);

#include <cstdint>
#include <string>
#include <vector>

#include "d3d11/shader_container.h"

namespace torven::content {

struct ShaderInput {
    std::string semantic;  // 1 to 31 characters
    std::uint32_t semantic_index = 0;
    std::uint32_t location = 0;
    d3d11_gl::ComponentType type = d3d11_gl::ComponentType::float32;
};

struct ShaderContainerDesc {
    d3d11_gl::ShaderStage stage = d3d11_gl::ShaderStage::vertex;
    std::string source;  // GLSL 4.50
    std::vector<ShaderInput> inputs;
    std::vector<d3d11_gl::BindingEntry> bindings;
};

// Replaces out with the container; false (out emptied, error set when given)
// when the description cannot be written.
bool write_shader_container(const ShaderContainerDesc& desc, std::vector<std::uint8_t>& out, std::string* error);

}  // namespace torven::content
