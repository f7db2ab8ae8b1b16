/*
 * Implements the fixture and helpers that the Direct3D 11 tests share. Suite setup picks the
 * headless window system before any test creates a device; each test then gets its own device,
 * immediate context and readback, released again in TearDown. Shader sources pass through
 * container(), whose bytes feed the device's creation calls, and pixels come back through read()
 * as an Image for near() to compare. The helpers that return objects report failures with EXPECT,
 * so a failed creation marks the test but does not stop it.
 */
#include "d3d11_test_support.h"

#include <cstdlib>
#include <cstring>

#include "support/display_required.h"
#include "window/win32_window.h"

namespace d3d11_test {

// Rows are tightly packed at 4 bytes a texel: in an image 4 wide, (2, 1) starts at byte (1 * 4 +
// 2) * 4 = 24. The caller keeps x and y inside the image, as nothing is checked here.
Rgba Image::at(UINT x, UINT y) const {
    const std::uint8_t* p = &bytes[(std::size_t{y} * width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

::testing::AssertionResult near(const Rgba& a, const Rgba& e, int tolerance) {
    // Tests the difference both ways, so the sign does not matter; a difference equal to the
    // tolerance still passes.
    auto off = [tolerance](int x, int y) { return x - y > tolerance || y - x > tolerance; };
    if (off(a.r, e.r) || off(a.g, e.g) || off(a.b, e.b) || off(a.a, e.a))
        return ::testing::AssertionFailure()
               << "got (" << a.r << ", " << a.g << ", " << a.b << ", " << a.a << ") expected (" << e.r << ", " << e.g
               << ", " << e.b << ", " << e.a << ")";
    return ::testing::AssertionSuccess();
}

std::vector<std::uint8_t> container(ShaderStage stage, const std::string& glsl,
                                    const std::vector<torven::content::ShaderInput>& inputs,
                                    const std::vector<BindingEntry>& bindings) {
    torven::content::ShaderContainerDesc d{stage, glsl, inputs, bindings};
    std::vector<std::uint8_t> bytes;
    std::string why;
    EXPECT_TRUE(torven::content::write_shader_container(d, bytes, &why)) << why;
    return bytes;
}

// The final 0 passed to setenv keeps a value already present in the environment, so a run can
// choose its own thread count.
void DeviceTest::SetUpTestSuite() {
    // llvmpipe rasterises on the calling thread: tests stay small and
    // deterministic on shared CI cores.
    setenv("LP_NUM_THREADS", "0", 0);
    win32::init_window_system(win32::Backend::headless);
}

void DeviceTest::SetUp() {
    // The out() temporaries live until the end of this statement, so the Refs are filled only once
    // the call has returned.
    HRESULT hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                   out(device), nullptr, out(context));
    // E_FAIL is taken to mean that no GL context could be made; other failures go on to the ASSERT
    // below.
    if (hr == E_FAIL)
        VANTOR_DISPLAY_UNAVAILABLE("no OpenGL 4.5 core context");
    ASSERT_EQ(hr, S_OK);
    ASSERT_EQ(device->QueryInterface(IID_ID3D11StandInReadback, out(readback)), S_OK);
}

// GoogleTest also calls this after a failed or skipped SetUp, when context may be null. Clearing
// the state first drops what the test left bound before the context and device references go.
void DeviceTest::TearDown() {
    if (context)
        context->ClearState();
    readback.reset();
    context.reset();
    device.reset();
}

Target DeviceTest::make_target(UINT width, UINT height, DXGI_FORMAT format, DXGI_FORMAT view_format) {
    Target t;
    D3D11_TEXTURE2D_DESC d{
        width, height, 1, 1, format, {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE,
        0,     0};
    EXPECT_EQ(device->CreateTexture2D(&d, nullptr, out(t.texture)), S_OK);
    D3D11_RENDER_TARGET_VIEW_DESC v{};
    // UNKNOWN means the view uses the texture's own format; a typeless texture needs an explicit
    // view format.
    v.Format = view_format == DXGI_FORMAT_UNKNOWN ? format : view_format;
    v.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
    EXPECT_EQ(device->CreateRenderTargetView(t.texture.get(), &v, out(t.view)), S_OK);
    return t;
}

// The buffer is sized at 4 bytes a texel from the texture's top-level dimensions, whatever its
// format.
Image DeviceTest::read(ID3D11Texture2D* texture, UINT slice) {
    D3D11_TEXTURE2D_DESC d;
    texture->GetDesc(&d);
    Image image{d.Width, d.Height, std::vector<std::uint8_t>(std::size_t{d.Width} * d.Height * 4)};
    EXPECT_EQ(readback->ReadTexture(texture, slice, image.bytes.data(), image.bytes.size()), S_OK);
    return image;
}

void DeviceTest::viewport(UINT width, UINT height) {
    D3D11_VIEWPORT v{0, 0, static_cast<FLOAT>(width), static_cast<FLOAT>(height), 0, 1};
    context->RSSetViewports(1, &v);
}

// The three vertices are (-1, -1), (-1, 3) and (3, -1), a triangle large enough to contain the
// whole clip square. Draw it with Draw(3, 0) as a triangle list; no vertex buffer is needed.
Ref<ID3D11VertexShader> DeviceTest::fullscreen_vertex_shader() {
    static const char* kSource = R"(#version 450 core
out gl_PerVertex { vec4 gl_Position; };
void main() {
    // Clockwise on screen: bottom left, top left, bottom right.
    vec2 p = vec2(gl_VertexID == 2 ? 3.0 : -1.0, gl_VertexID == 1 ? 3.0 : -1.0);
    gl_Position = vec4(p, 0.5, 1.0);
}
)";
    std::vector<std::uint8_t> bytes = container(ShaderStage::vertex, kSource, {}, {});
    Ref<ID3D11VertexShader> vs;
    EXPECT_EQ(device->CreateVertexShader(bytes.data(), bytes.size(), nullptr, out(vs)), S_OK);
    return vs;
}

Ref<ID3D11PixelShader> DeviceTest::pixel_shader(const std::string& glsl, const std::vector<BindingEntry>& bindings) {
    std::vector<std::uint8_t> bytes = container(ShaderStage::pixel, glsl, {}, bindings);
    Ref<ID3D11PixelShader> ps;
    EXPECT_EQ(device->CreatePixelShader(bytes.data(), bytes.size(), nullptr, out(ps)), S_OK);
    return ps;
}

// Without data the initial contents are undefined. The size must be a multiple of 16.
Ref<ID3D11Buffer> DeviceTest::constant_buffer(UINT size, const void* data) {
    D3D11_BUFFER_DESC d{size, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
    D3D11_SUBRESOURCE_DATA init{data, 0, 0};
    Ref<ID3D11Buffer> b;
    EXPECT_EQ(device->CreateBuffer(&d, data ? &init : nullptr, out(b)), S_OK);
    return b;
}

}  // namespace d3d11_test
