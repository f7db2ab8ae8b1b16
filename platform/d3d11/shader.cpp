#include "d3d11/shader.h"

#include <cstdio>

namespace d3d11_gl {

GLenum gl_shader_type(ShaderStage stage) {
    static constexpr GLenum kTypes[] = {GL_VERTEX_SHADER,   GL_TESS_CONTROL_SHADER, GL_TESS_EVALUATION_SHADER,
                                        GL_GEOMETRY_SHADER, GL_FRAGMENT_SHADER,     GL_COMPUTE_SHADER};
    return kTypes[static_cast<int>(stage)];
}

GLbitfield gl_stage_bit(ShaderStage stage) {
    static constexpr GLbitfield kBits[] = {GL_VERTEX_SHADER_BIT,          GL_TESS_CONTROL_SHADER_BIT,
                                           GL_TESS_EVALUATION_SHADER_BIT, GL_GEOMETRY_SHADER_BIT,
                                           GL_FRAGMENT_SHADER_BIT,        GL_COMPUTE_SHADER_BIT};
    return kBits[static_cast<int>(stage)];
}

ShaderCore::ShaderCore(Device* device, const ParsedShader& parsed)
    : device_(device),
      stage_(parsed.stage),
      source_(parsed.source),
      inputs_(parsed.inputs),
      bindings_(parsed.bindings) {}

ShaderCore::~ShaderCore() {
    if (program_)
        device_->discard(GlObject::program, program_);
}

GLuint ShaderCore::program(const GlApi& gl) {
    if (program_ || failed_)
        return program_;
    const char* text = source_.c_str();
    GLuint p = gl.CreateShaderProgramv(gl_shader_type(stage_), 1, &text);
    GLint linked = GL_FALSE;
    if (p)
        gl.GetProgramiv(p, GL_LINK_STATUS, &linked);
    if (!linked) {
        char log[2048] = "";
        if (p)
            gl.GetProgramInfoLog(p, sizeof log, nullptr, log);
        std::fprintf(stderr, "d3d11 stand-in: shader of stage %d does not compile: %s\n", static_cast<int>(stage_),
                     log);
        if (p)
            gl.DeleteProgram(p);
        failed_ = true;
        return 0;
    }
    program_ = p;
    return program_;
}

}  // namespace d3d11_gl
