/*
 * Builds the scene's window and Direct3D objects, then records its draws on whichever context the
 * caller passes. make_scene creates everything once from the quad table, and record_scene walks
 * the same table by draw number, so a quad's vertices, indices, colour and blending all follow
 * from its row. Both shaders read one constant buffer, which is rewritten before every draw. The
 * window has to exist before the swap chain, and the scene has to be made before anything is
 * recorded. SceneTest makes the window after the device and destroys it after the device's own
 * teardown.
 */
#include "test_scene.h"

#include <cstring>

namespace d3d11_test {

namespace {

// The block is three vec4s, 48 bytes in std140, and must match Constants field by field. The
// position is scaled by transform.w and moved by transform.xyz, so a transform of (0, 0, 0, 1)
// leaves it as given.
const char* kVertexSource = R"(#version 450 core
layout(location = 0) in vec3 position;
layout(location = 1) in vec3 normal;
layout(std140, binding = 0) uniform Object { vec4 transform; vec4 colour; vec4 light; };
out gl_PerVertex { vec4 gl_Position; };
layout(location = 0) out vec3 v_normal;
void main() {
    gl_Position = vec4(position.xy * transform.w + transform.xy, position.z + transform.z, 1.0);
    v_normal = normal;
}
)";

// The same block at GL binding 56, the place the pixel container gives to constant buffer slot 0.
// A surface turned away from the light is held at zero instead of going negative.
const char* kPixelSource = R"(#version 450 core
layout(std140, binding = 56) uniform Object { vec4 transform; vec4 colour; vec4 light; };
layout(location = 0) in vec3 v_normal;
layout(location = 0) out vec4 target;
void main() {
    float n_dot_l = max(dot(normalize(v_normal), normalize(light.xyz)), 0.0);
    target = vec4(colour.rgb * n_dot_l, colour.a);
}
)";

// Corners are in clip space with y upward, so y1 is the upper edge, and a smaller z is nearer.
// Quad A's normal against the light (0, 0, -1) gives 0.8, so its colour (1, 0.5, 0.25) is drawn as
// (0.8, 0.4, 0.2).
struct Quad {
    float x0, y0, x1, y1, z;
    float normal[3];
    float colour[4];
};

// A: lit at 0.8; B: nearer, over A; C: behind B; D: half transparent.
const Quad kQuads[kSceneDraws] = {
    {-0.75f, -0.5f, 0.25f, 0.5f, 0.6f, {0.6f, 0.0f, -0.8f}, {1.0f, 0.5f, 0.25f, 1.0f}},
    {-0.25f, -0.5f, 0.75f, 0.5f, 0.3f, {0.0f, 0.0f, -1.0f}, {0.2f, 0.9f, 0.4f, 1.0f}},
    {0.0f, -1.0f, 1.0f, 0.0f, 0.9f, {0.0f, 0.0f, -1.0f}, {1.0f, 0.0f, 1.0f, 1.0f}},
    {-1.0f, -1.0f, -0.5f, -0.6f, 0.5f, {0.0f, 0.0f, -1.0f}, {1.0f, 1.0f, 1.0f, 0.5f}},
};

// Copied whole into the mapped buffer, so the order and size must stay those of the shaders'
// block. Its 48 bytes are also a multiple of 16, as Direct3D asks of constant buffers.
struct Constants {
    float transform[4];
    float colour[4];
    float light[4];
};

}  // namespace

win32::HWND make_scene_window() {
    // The headless backend is chosen before the window is created, so no display is needed.
    win32::init_window_system(win32::Backend::headless);
    return win32::create_window("scene", {0, 0, static_cast<int>(kSceneSize), static_cast<int>(kSceneSize)}, nullptr,
                                win32::WS_OVERLAPPEDWINDOW);
}

// The checks are EXPECT because a fatal assertion needs a function that returns nothing; a failed
// creation is reported and the function goes on.
Scene make_scene(ID3D11Device* device, win32::HWND window) {
    Scene s;
    Ref<IDXGIFactory> factory;
    EXPECT_EQ(CreateDXGIFactory(IID_IDXGIFactory, out(factory)), S_OK);
    // Zeroed first. Width and height stay 0, which in DXGI means taking the size from the output
    // window.
    DXGI_SWAP_CHAIN_DESC sc{};
    sc.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    sc.SampleDesc = {1, 0};
    sc.BufferUsage = DXGI_USAGE_SHADER_INPUT | DXGI_USAGE_RENDER_TARGET_OUTPUT;
    sc.BufferCount = 2;
    sc.OutputWindow = window;
    sc.Windowed = TRUE;
    sc.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
    EXPECT_EQ(factory->CreateSwapChain(device, &sc, out(s.swap_chain)), S_OK);
    EXPECT_EQ(s.swap_chain->GetBuffer(0, IID_ID3D11Texture2D, out(s.back_buffer)), S_OK);
    EXPECT_EQ(device->CreateRenderTargetView(s.back_buffer.get(), nullptr, out(s.target)), S_OK);

    // Typeless, because the texture is bound both as a depth target and as a shader resource, and
    // those views need different formats.
    D3D11_TEXTURE2D_DESC dt{kSceneSize,
                            kSceneSize,
                            1,
                            1,
                            DXGI_FORMAT_R24G8_TYPELESS,
                            {1, 0},
                            D3D11_USAGE_DEFAULT,
                            D3D11_BIND_DEPTH_STENCIL | D3D11_BIND_SHADER_RESOURCE,
                            0,
                            0};
    EXPECT_EQ(device->CreateTexture2D(&dt, nullptr, out(s.depth_texture)), S_OK);
    EXPECT_EQ(device->CreateDepthStencilView(s.depth_texture.get(), nullptr, out(s.depth)), S_OK);

    std::vector<std::uint8_t> vs = container(
        ShaderStage::vertex, kVertexSource,
        {{"POSITION", 0, 0, d3d11_gl::ComponentType::float32}, {"NORMAL", 0, 1, d3d11_gl::ComponentType::float32}},
        {{BindingKind::constant_buffer, 0, 0, 0}});
    // Slot 0 goes to binding 56 here and to 0 in the vertex container, so one Direct3D slot number
    // in two stages does not collide in GL.
    std::vector<std::uint8_t> ps =
        container(ShaderStage::pixel, kPixelSource, {}, {{BindingKind::constant_buffer, 0, 56, 0}});
    EXPECT_EQ(device->CreateVertexShader(vs.data(), vs.size(), nullptr, out(s.vs)), S_OK);
    EXPECT_EQ(device->CreatePixelShader(ps.data(), ps.size(), nullptr, out(s.ps)), S_OK);
    // The normal follows the 12 bytes of the position, at offset 12, which makes a vertex 24
    // bytes. The semantics must match those in the vertex container passed below.
    D3D11_INPUT_ELEMENT_DESC elements[] = {
        {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
        {"NORMAL", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, D3D11_APPEND_ALIGNED_ELEMENT, D3D11_INPUT_PER_VERTEX_DATA, 0},
    };
    EXPECT_EQ(device->CreateInputLayout(elements, 2, vs.data(), vs.size(), out(s.layout)), S_OK);

    // Each quad's corners clockwise on screen (Direct3D's front faces).
    std::vector<float> vertices;
    std::vector<std::uint16_t> indices;
    for (int q = 0; q < kSceneDraws; ++q) {
        const Quad& k = kQuads[q];
        // Top left, top right, bottom right, bottom left.
        const float corners[4][2] = {{k.x0, k.y1}, {k.x1, k.y1}, {k.x1, k.y0}, {k.x0, k.y0}};
        for (const auto& c : corners)
            vertices.insert(vertices.end(), {c[0], c[1], k.z, k.normal[0], k.normal[1], k.normal[2]});
        // Two triangles share the diagonal from corner 0 to corner 2. The quad's first vertex is
        // added in, so quad 2 gives 8, 9, 10, 8, 10, 11.
        for (std::uint16_t i : {0, 1, 2, 0, 2, 3})
            indices.push_back(static_cast<std::uint16_t>(q * 4 + i));
    }
    D3D11_BUFFER_DESC vb{
        static_cast<UINT>(vertices.size() * 4), D3D11_USAGE_IMMUTABLE, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
    D3D11_SUBRESOURCE_DATA vdata{vertices.data(), 0, 0};
    EXPECT_EQ(device->CreateBuffer(&vb, &vdata, out(s.vertices)), S_OK);
    D3D11_BUFFER_DESC ib{static_cast<UINT>(indices.size() * 2), D3D11_USAGE_DEFAULT, D3D11_BIND_INDEX_BUFFER, 0, 0, 0};
    D3D11_SUBRESOURCE_DATA idata{indices.data(), 0, 0};
    EXPECT_EQ(device->CreateBuffer(&ib, &idata, out(s.indices)), S_OK);
    // Dynamic with CPU writes, as mapping with discard requires. It has no initial data because
    // each draw fills it first.
    D3D11_BUFFER_DESC cb{
        sizeof(Constants), D3D11_USAGE_DYNAMIC, D3D11_BIND_CONSTANT_BUFFER, D3D11_CPU_ACCESS_WRITE, 0, 0};
    EXPECT_EQ(device->CreateBuffer(&cb, nullptr, out(s.constants)), S_OK);

    // Usual alpha blending, for alpha as well as colour. White at alpha 0.5 over the background
    // (0.1, 0.2, 0.3, 1) leaves (0.55, 0.6, 0.65, 0.75).
    D3D11_BLEND_DESC blend{};
    blend.RenderTarget[0] = {TRUE,
                             D3D11_BLEND_SRC_ALPHA,
                             D3D11_BLEND_INV_SRC_ALPHA,
                             D3D11_BLEND_OP_ADD,
                             D3D11_BLEND_SRC_ALPHA,
                             D3D11_BLEND_INV_SRC_ALPHA,
                             D3D11_BLEND_OP_ADD,
                             D3D11_COLOR_WRITE_ENABLE_ALL};
    EXPECT_EQ(device->CreateBlendState(&blend, out(s.alpha_blend)), S_OK);
    D3D11_DEPTH_STENCIL_DESC ds{};
    ds.DepthEnable = FALSE;
    ds.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ZERO;
    ds.DepthFunc = D3D11_COMPARISON_ALWAYS;
    ds.StencilReadMask = ds.StencilWriteMask = 0xFF;
    ds.FrontFace =
        ds.BackFace = {D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_COMPARISON_ALWAYS};
    EXPECT_EQ(device->CreateDepthStencilState(&ds, out(s.no_depth)), S_OK);
    return s;
}

void record_scene(ID3D11DeviceContext* c, Scene& s, int first, int last, bool clear) {
    ID3D11RenderTargetView* rtv = s.target.get();
    c->OMSetRenderTargets(1, &rtv, s.depth.get());
    // When the draws are split over several calls, only the first should clear; a later clear
    // would wipe the quads already drawn.
    if (clear) {
        const FLOAT background[4] = {0.1f, 0.2f, 0.3f, 1.0f};
        c->ClearRenderTargetView(rtv, background);
        c->ClearDepthStencilView(s.depth.get(), D3D11_CLEAR_DEPTH | D3D11_CLEAR_STENCIL, 1.0f, 0);
    }
    D3D11_VIEWPORT vp{0, 0, kSceneSize, kSceneSize, 0, 1};
    c->RSSetViewports(1, &vp);
    c->IASetInputLayout(s.layout.get());
    ID3D11Buffer* vb = s.vertices.get();
    // Six floats a vertex: three of position and three of normal.
    UINT stride = 24, offset = 0;
    c->IASetVertexBuffers(0, 1, &vb, &stride, &offset);
    c->IASetIndexBuffer(s.indices.get(), DXGI_FORMAT_R16_UINT, 0);
    c->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    c->VSSetShader(s.vs.get(), nullptr, 0);
    c->PSSetShader(s.ps.get(), nullptr, 0);
    ID3D11Buffer* cb = s.constants.get();
    c->VSSetConstantBuffers(0, 1, &cb);
    c->PSSetConstantBuffers(0, 1, &cb);
    for (int q = first; q < last; ++q) {
        const Quad& k = kQuads[q];
        D3D11_MAPPED_SUBRESOURCE m{};
        // Discard gives each draw its own contents, so rewriting the buffer does not change draws
        // recorded before.
        EXPECT_EQ(c->Map(cb, 0, D3D11_MAP_WRITE_DISCARD, 0, &m), S_OK);
        Constants constants{{0, 0, 0, 1}, {k.colour[0], k.colour[1], k.colour[2], k.colour[3]}, {0, 0, -1, 0}};
        std::memcpy(m.pData, &constants, sizeof constants);
        c->Unmap(cb, 0);
        // Only the last quad has alpha below 1. Null states bring back the defaults, no blending
        // and a depth test of less with writes, so a blended draw's state does not carry over.
        bool blended = k.colour[3] < 1.0f;
        c->OMSetBlendState(blended ? s.alpha_blend.get() : nullptr, nullptr, 0xFFFFFFFF);
        c->OMSetDepthStencilState(blended ? s.no_depth.get() : nullptr, 0);
        // Starts at the quad's own six indices. The base vertex is 0 because the indices already
        // count from the first quad.
        c->DrawIndexed(6, static_cast<UINT>(q * 6), 0);
    }
}

void SceneTest::SetUp() {
    DeviceTest::SetUp();
    // A skip in the base class only returns from that function, so it is checked again here before
    // a window is made.
    if (IsSkipped())
        return;
    window = make_scene_window();
    ASSERT_NE(window, nullptr);
}

// The device goes first and the window last. After a skipped setup the window is still null and
// there is nothing to destroy.
void SceneTest::TearDown() {
    DeviceTest::TearDown();
    if (window)
        win32::destroy_window(window);
}

}  // namespace d3d11_test
