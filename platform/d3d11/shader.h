#pragma once
// Shader objects of the six stages. Each keeps its parsed container: the GLSL
// source, the input signature (vertex stage) and the table that maps Direct3D
// register slots to GL binding points. The GL program (a separable program
// object) is compiled on the render thread when the shader is first drawn
// with; a compile or link failure is reported on stderr once and the shader
// then draws nothing.
//
// Made on any thread.
//
//   ID3D11PixelShader* ps; create_shader(device, bytes, size, ShaderStage::pixel, &ps);
//   GLuint program = shader_core(ps).program(gl);  // render thread

#include <string>
#include <vector>

#include "d3d11/device_child.h"
#include "d3d11/shader_container.h"

namespace d3d11_gl {

class ShaderCore {
public:
    ShaderCore(Device* device, const ParsedShader& parsed);
    ~ShaderCore();
    ShaderCore(const ShaderCore&) = delete;
    ShaderCore& operator=(const ShaderCore&) = delete;

    ShaderStage stage() const { return stage_; }
    const std::vector<SignatureEntry>& inputs() const { return inputs_; }
    const std::vector<BindingEntry>& bindings() const { return bindings_; }

    // Render thread: the linked program, or 0 when it does not compile.
    GLuint program(const GlApi& gl);

private:
    Device* device_;
    ShaderStage stage_;
    std::string source_;
    std::vector<SignatureEntry> inputs_;
    std::vector<BindingEntry> bindings_;
    GLuint program_ = 0;
    bool failed_ = false;
};

template <class Interface>
class StageShader final : public DeviceChild<Interface> {
public:
    StageShader(Device* device, const ParsedShader& parsed) : DeviceChild<Interface>(device), core_(device, parsed) {}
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

// Parses the container and checks that it is of the stage asked for.
template <class Interface>
HRESULT create_shader(Device* device, const void* code, SIZE_T length, ShaderStage stage, Interface** out) {
    ParsedShader parsed;
    const char* why = nullptr;
    if (!out || !parse_shader_container(code, length, &parsed, &why) || parsed.stage != stage)
        return E_INVALIDARG;
    *out = new StageShader<Interface>(device, parsed);
    return S_OK;
}

// The core of a shader interface this device made (null stays null).
template <class Interface>
ShaderCore* shader_core(Interface* shader) {
    return shader ? &static_cast<StageShader<Interface>*>(shader)->core() : nullptr;
}

}  // namespace d3d11_gl
