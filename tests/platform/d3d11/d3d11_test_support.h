#pragma once
// Fixtures and helpers for the Direct3D 11 stand-in's tests: a headless
// device with its immediate context and readback, shader containers built
// with the content tools' writer, render targets and pixel reads.
//
//   TEST_F(DeviceTest, Clears) { Target t = make_target(64, 64); ... }

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "content/shader_container_writer.h"
#include "d3d11/com_object.h"
#include "d3d11/standin.h"

namespace d3d11_test {

using d3d11_gl::BindingEntry;
using d3d11_gl::BindingKind;
using d3d11_gl::Ref;
using d3d11_gl::ShaderStage;

// Takes the interface a creation call writes and keeps it in a Ref:
//   Ref<ID3D11Buffer> b; device->CreateBuffer(&d, nullptr, out(b));
template <class T>
class OutRef {
public:
    explicit OutRef(Ref<T>& target) : target_(target) {}
    ~OutRef() { target_ = Ref<T>::adopt(raw_); }
    operator T**() { return &raw_; }
    operator void**() { return reinterpret_cast<void**>(&raw_); }

private:
    Ref<T>& target_;
    T* raw_ = nullptr;
};
template <class T>
OutRef<T> out(Ref<T>& target) {
    return OutRef<T>(target);
}

struct Rgba {
    int r, g, b, a;
};

// A fixed image read back from a texture: RGBA8 rows, top first.
struct Image {
    UINT width = 0;
    UINT height = 0;
    std::vector<std::uint8_t> bytes;
    Rgba at(UINT x, UINT y) const;
};

// Whether every channel is within tolerance of the expected value.
::testing::AssertionResult near(const Rgba& actual, const Rgba& expected, int tolerance = 2);

std::vector<std::uint8_t> container(ShaderStage stage, const std::string& glsl,
                                    const std::vector<torven::content::ShaderInput>& inputs,
                                    const std::vector<BindingEntry>& bindings);

struct Target {
    Ref<ID3D11Texture2D> texture;
    Ref<ID3D11RenderTargetView> view;
};

// Creates the device with the headless window system; tests skip when no GL
// 4.5 context can be made.
class DeviceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    Target make_target(UINT width, UINT height, DXGI_FORMAT format = DXGI_FORMAT_R8G8B8A8_UNORM,
                       DXGI_FORMAT view_format = DXGI_FORMAT_UNKNOWN);
    Image read(ID3D11Texture2D* texture, UINT slice = 0);
    void viewport(UINT width, UINT height);
    // Vertex shader of a full-target triangle from the vertex index, no inputs.
    Ref<ID3D11VertexShader> fullscreen_vertex_shader();
    Ref<ID3D11PixelShader> pixel_shader(const std::string& glsl, const std::vector<BindingEntry>& bindings = {});
    Ref<ID3D11Buffer> constant_buffer(UINT size, const void* data = nullptr);

    Ref<ID3D11Device> device;
    Ref<ID3D11DeviceContext> context;
    Ref<ID3D11StandInReadback> readback;
};

}  // namespace d3d11_test
