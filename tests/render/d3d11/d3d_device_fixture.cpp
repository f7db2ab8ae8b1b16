/*
 * Starts a render device without a visible window for each test and offers ways to look at what it
 * produced. SetUpTestSuite prepares the process first; SetUp then makes the device and asks it for
 * the read-back interface that read() depends on. pixel() picks one texel out of read(), and
 * sample() draws a view into a temporary target, with stages built by shader(), and answers
 * through pixel().
 */
#include "d3d_device_fixture.h"

#include <cstdlib>

#include "content/shader_container_writer.h"
#include "foundation/memory/memory.h"
#include "support/display_required.h"
#include "window/win32_window.h"

namespace torven::test {

::testing::AssertionResult near(const Pixel& a, const Pixel& e, int tolerance) {
    // Checks both signs of the difference. A difference equal to the tolerance passes: with 2, 253
    // matches 255 but 252 does not.
    auto off = [tolerance](int x, int y) { return x - y > tolerance || y - x > tolerance; };
    if (off(a.r, e.r) || off(a.g, e.g) || off(a.b, e.b) || off(a.a, e.a))
        return ::testing::AssertionFailure() << "got (" << a.r << ", " << a.g << ", " << a.b << ", " << a.a
                                             << ") expected (" << e.r << ", " << e.g << ", " << e.b << ", " << e.a
                                             << ")";
    return ::testing::AssertionSuccess();
}

void D3DDeviceTest::SetUpTestSuite() {
    // Mesa's software rasteriser reads this variable, and 0 turns its worker threads off. The last
    // argument keeps a value that is already in the environment.
    setenv("LP_NUM_THREADS", "0", 0);
    win32::init_window_system(win32::Backend::headless);
}

void D3DDeviceTest::SetUp() {
    device = default_allocator().make_new<D3DRenderDevice>(default_allocator());
    const DeviceInitParams params = {0, 0, 1, 0, false, false, 0xA000};
    if (!device->initialize(params))
        VANTOR_DISPLAY_UNAVAILABLE("no OpenGL 4.5 core context");
    device->d3d_device()->QueryInterface(IID_ID3D11StandInReadback, reinterpret_cast<void**>(&readback));
}

void D3DDeviceTest::TearDown() {
    // Still null if SetUp ended before the query, since gtest runs TearDown even then. The
    // interface goes back before the device it came from is deleted.
    if (readback)
        readback->Release();
    default_allocator().delete_object(device);
}

// Frees the context after executing it, so the caller's pointer is dead afterwards and the next
// batch needs a new context().
void D3DDeviceTest::run(RenderResourceContext* c) {
    device->execute_resource_contexts(1, &c);
    device->free_resource_context(c);
}

std::vector<std::uint8_t> D3DDeviceTest::read(ID3D11Resource* resource, UINT slice) {
    auto* texture = static_cast<ID3D11Texture2D*>(resource);
    D3D11_TEXTURE2D_DESC d;
    texture->GetDesc(&d);
    // Room for packed rows of four bytes per pixel: 8 x 8 takes 256 bytes.
    std::vector<std::uint8_t> bytes(std::size_t{d.Width} * d.Height * 4);
    // ASSERT_EQ needs a void function, so a failed read is reported and the buffer is still
    // returned.
    EXPECT_EQ(readback->ReadTexture(texture, slice, bytes.data(), bytes.size()), S_OK);
    return bytes;
}

Pixel D3DDeviceTest::pixel(ID3D11Resource* resource, UINT x, UINT y, UINT slice) {
    auto* texture = static_cast<ID3D11Texture2D*>(resource);
    D3D11_TEXTURE2D_DESC d;
    texture->GetDesc(&d);
    std::vector<std::uint8_t> bytes = read(resource, slice);
    // Pixel (1, 1) of a texture 4 wide starts at byte (1 * 4 + 1) * 4 = 20. The coordinates are
    // not checked and must lie inside mip 0.
    const std::uint8_t* p = &bytes[(std::size_t{y} * d.Width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

std::vector<std::uint8_t> D3DDeviceTest::shader(std::uint32_t stage, const char* glsl, bool position_input) {
    content::ShaderContainerDesc d;
    d.stage = static_cast<d3d11_gl::ShaderStage>(stage);
    d.source = glsl;
    if (position_input)
        d.inputs.push_back({"POSITION", 0, 0, d3d11_gl::ComponentType::float32});
    // Stage 4 containers declare one texture binding whether or not their GLSL samples anything.
    if (stage == 4)
        d.bindings.push_back({d3d11_gl::BindingKind::texture, 0, 0, 0});
    std::vector<std::uint8_t> bytes;
    std::string why;
    EXPECT_TRUE(content::write_shader_container(d, bytes, &why)) << why;
    return bytes;
}

namespace {

// Vertices 0, 1 and 2 land on (-1, -1), (-1, 3) and (3, -1): one triangle that covers the whole
// target, with no vertex buffer or input layout.
const char* fullscreen_vertex = R"(#version 450 core
out gl_PerVertex { vec4 gl_Position; };
void main() {
    vec2 p = vec2(gl_VertexID == 2 ? 3.0 : -1.0, gl_VertexID == 1 ? 3.0 : -1.0);
    gl_Position = vec4(p, 0.5, 1.0);
}
)";

// Divides by the image's size, not the target's, so texels and pixels line up when both are
// equally large: pixel (1, 1) of a 2 x 2 image samples at 1.5 / 2 = 0.75, a texel centre.
const char* sampling_pixel = R"(#version 450 core
layout(binding = 0) uniform sampler2D image;
layout(location = 0) out vec4 target;
void main() { target = texture(image, gl_FragCoord.xy / vec2(textureSize(image, 0))); }
)";

}  // namespace

Pixel D3DDeviceTest::sample(ID3D11ShaderResourceView* view, UINT width, UINT height, UINT x, UINT y) {
    ID3D11Device* d3d = device->d3d_device();
    ID3D11DeviceContext* c = device->immediate();
    D3D11_TEXTURE2D_DESC td = {width, height, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                               D3D11_BIND_RENDER_TARGET, 0, 0};
    ID3D11Texture2D* target = nullptr;
    d3d->CreateTexture2D(&td, nullptr, &target);
    ID3D11RenderTargetView* rtv = nullptr;
    d3d->CreateRenderTargetView(target, nullptr, &rtv);
    const std::vector<std::uint8_t> vs_bytes = shader(0, fullscreen_vertex);
    const std::vector<std::uint8_t> ps_bytes = shader(4, sampling_pixel);
    ID3D11VertexShader* vs = nullptr;
    ID3D11PixelShader* ps = nullptr;
    d3d->CreateVertexShader(vs_bytes.data(), vs_bytes.size(), nullptr, &vs);
    d3d->CreatePixelShader(ps_bytes.data(), ps_bytes.size(), nullptr, &ps);
    D3D11_SAMPLER_DESC sd = {D3D11_FILTER_MIN_MAG_MIP_POINT,
                             D3D11_TEXTURE_ADDRESS_CLAMP,
                             D3D11_TEXTURE_ADDRESS_CLAMP,
                             D3D11_TEXTURE_ADDRESS_CLAMP,
                             0,
                             1,
                             D3D11_COMPARISON_NEVER,
                             {0, 0, 0, 0},
                             0,
                             0};  // level 0 only
    // Comes from the manager rather than from a create call here, so it is not among the objects
    // released at the end.
    ID3D11SamplerState* sampler = manager().get_sampler_state(sd);
    c->OMSetRenderTargets(1, &rtv, nullptr);
    D3D11_VIEWPORT v = {0, 0, static_cast<FLOAT>(width), static_cast<FLOAT>(height), 0, 1};
    c->RSSetViewports(1, &v);
    c->VSSetShader(vs, nullptr, 0);
    c->PSSetShader(ps, nullptr, 0);
    c->PSSetShaderResources(0, 1, &view);
    c->PSSetSamplers(0, 1, &sampler);
    c->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    c->Draw(3, 0);
    Pixel result = pixel(target, x, y);
    // Unbinds the temporary view and shaders before their references are dropped, and leaves later
    // draws in the test with default state.
    c->ClearState();
    vs->Release();
    ps->Release();
    rtv->Release();
    target->Release();
    return result;
}

}  // namespace torven::test
