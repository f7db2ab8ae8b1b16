#pragma once
// Shader objects of the six stages. Each keeps its parsed container: the GLSL
// source, the input signature (vertex stage) and the table that maps Direct3D
// register slots to GL binding points. The source is compiled and linked (a
// separable program object) when the shader is made: a source that does not
// compile or link makes no shader, and its log is kept for
// ID3D11StandInShaderInfo::LastShaderError. Where the
// device's context cannot share that program (SDL contexts, off the render
// thread) the render thread compiles the checked source again at first use.
//
// Made on any thread.
//
//   ID3D11PixelShader* ps; create_shader(device, bytes, size, ShaderStage::pixel, &ps);
//   GLuint program = shader_core(ps)->program(gl);  // render thread

#include <string>
#include <vector>

#include "d3d11/device_child.h"
#include "d3d11/shader_container.h"

namespace d3d11_gl {

class ShaderCore {
public:
    // Takes the linked program, 0 when the render thread is to make it;
    // owner is the shader as handed out, which a failure at first use names.
    ShaderCore(Device* device, const ParsedShader& parsed, GLuint program, IUnknown* owner);
    ~ShaderCore();
    ShaderCore(const ShaderCore&) = delete;
    ShaderCore& operator=(const ShaderCore&) = delete;

    ShaderStage stage() const { return stage_; }
    const std::vector<SignatureEntry>& inputs() const { return inputs_; }
    const std::vector<BindingEntry>& bindings() const { return bindings_; }

    // Render thread: the linked program; 0 when a source that nothing could
    // check when it was made does not compile (the device reports it, once),
    // or when a driver compiles what it checked before differently.
    GLuint program(const GlApi& gl);

private:
    Device* device_;
    IUnknown* owner_;
    ShaderStage stage_;
    std::string source_;
    std::vector<SignatureEntry> inputs_;
    std::vector<BindingEntry> bindings_;
    GLuint program_;
    bool failed_ = false;
};

template <class Interface>
class StageShader final : public DeviceChild<Interface> {
public:
    StageShader(Device* device, const ParsedShader& parsed, GLuint program)
        : DeviceChild<Interface>(device), core_(device, parsed, program, static_cast<Interface*>(this)) {}
    HRESULT QueryInterface(REFIID riid, void** object) override {
        return answer_query(this, riid, object, {&IID_ID3D11DeviceChild});
    }
    ShaderCore& core() { return core_; }

private:
    ~StageShader() override = default;
    ShaderCore core_;
};

GLenum gl_shader_type(ShaderStage stage);
GLbitfield gl_stage_bit(ShaderStage stage);

// Compiles a parsed container's source (see ShaderCore); false when it does
// not compile or link, the driver's log then kept for last_shader_error.
bool compile_shader(Device* device, const ParsedShader& parsed, GLuint& program);
// The log of this thread's last compile_shader, empty when it compiled.
const std::string& last_shader_error();

// Parses the container, checks that it is of the stage asked for and
// compiles it: E_INVALIDARG for a malformed container or another stage, E_FAIL
// for a source that does not compile; *out is null on failure.
template <class Interface>
HRESULT create_shader(Device* device, const void* code, SIZE_T length, ShaderStage stage, Interface** out) {
    if (!out)
        return E_INVALIDARG;
    *out = nullptr;
    ParsedShader parsed;
    const char* why = nullptr;
    if (!parse_shader_container(code, length, &parsed, &why) || parsed.stage != stage)
        return E_INVALIDARG;
    GLuint program = 0;
    if (!compile_shader(device, parsed, program))
        return E_FAIL;
    *out = new StageShader<Interface>(device, parsed, program);
    return S_OK;
}

// The core of a shader interface this device made (null stays null).
template <class Interface>
ShaderCore* shader_core(Interface* shader) {
    return shader ? &static_cast<StageShader<Interface>*>(shader)->core() : nullptr;
}

}  // namespace d3d11_gl
