/*
 * Turns parsed shader containers into linked GL programs and remembers why a compile failed.
 * compile_shader runs when a shader is made and keeps its log per thread; ShaderCore either takes
 * over the resulting program or holds the source and compiles it when program is first called on
 * the render thread.
 */
#include "d3d11/shader.h"

#include <cstdio>

namespace d3d11_gl {

GLenum gl_shader_type(ShaderStage stage) {
    // Indexed by ShaderStage's value, so the order must follow the enum; the same goes for kBits
    // below.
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

// The source is copied because parsed.source points into the caller's bytes; with a program in
// hand it is not needed and stays empty.
ShaderCore::ShaderCore(Device* device, const ParsedShader& parsed, GLuint program, IUnknown* owner)
    : device_(device),
      owner_(owner),
      stage_(parsed.stage),
      source_(program ? std::string_view() : parsed.source),
      inputs_(parsed.inputs),
      bindings_(parsed.bindings),
      program_(program) {}

ShaderCore::~ShaderCore() {
    if (program_)
        device_->discard(GlObject::program, program_);
}

namespace {

thread_local std::string last_error;

}  // namespace

const std::string& last_shader_error() { return last_error; }

GLuint ShaderCore::program(const GlApi& gl) {
    // failed_ keeps a source that did not compile from being compiled and reported again; later
    // calls just return 0.
    if (program_ || failed_)
        return program_;
    std::string log;
    program_ = GlContext::compile_here(gl, gl_shader_type(stage_), source_.c_str(), log);
    if (!program_) {
        while (!log.empty() && (log.back() == '\n' || log.back() == ' '))
            log.pop_back();
        device_->report_late_shader_failure(owner_, static_cast<int>(stage_), log);
        failed_ = true;
    }
    return program_;
}

bool compile_shader(Device* device, const ParsedShader& parsed, GLuint& program) {
    // A string_view need not end in a zero, so the copy supplies one for c_str.
    std::string source(parsed.source);
    std::string log;
    last_error.clear();
    if (device->gl_context().compile_program(gl_shader_type(parsed.stage), source.c_str(), program, log))
        return true;
    // The caller reads the log through ID3D11StandInShaderInfo.
    while (!log.empty() && (log.back() == '\n' || log.back() == ' '))
        log.pop_back();
    last_error = log;
    return false;
}

}  // namespace d3d11_gl
