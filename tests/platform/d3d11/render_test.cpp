// Drawing through the stand-in's Direct3D calls only, checked against values
// worked out by hand: clear colour, coverage edges, N.L shading, depth order,
// alpha blending and face culling.

#include <thread>

#include "test_scene.h"

namespace d3d11_test {
namespace {

using RenderTest = SceneTest;

// Bytes of a colour in [0, 1].
Rgba bytes(float r, float g, float b, float a) {
    // Adding 0.5 before the cast rounds to the nearest byte instead of cutting down: 0.5 gives
    // 127.5 + 0.5 = 128.
    auto k = [](float v) { return static_cast<int>(v * 255.0f + 0.5f); };
    return {k(r), k(g), k(b), k(a)};
}

// Renders the shared scene once, presents it, and reads the back buffer to compare single pixels
// with colours worked out from the scene's materials.
TEST_F(RenderTest, LitMeshMatchesHandWorkedPixels) {
    Scene scene = make_scene(device.get(), window);
    record_scene(context.get(), scene, 0, kSceneDraws, true);
    ASSERT_EQ(scene.swap_chain->Present(0, 0), S_OK);
    Image image = read(scene.back_buffer.get());

    const Rgba clear = bytes(0.1f, 0.2f, 0.3f, 1.0f);
    const Rgba a = bytes(0.8f, 0.4f, 0.2f, 1.0f);  // (1, 0.5, 0.25) x N.L of 0.8
    const Rgba b = bytes(0.2f, 0.9f, 0.4f, 1.0f);
    const Rgba c = bytes(1.0f, 0.0f, 1.0f, 1.0f);
    // Each colour channel is 0.5 x 1 + 0.5 x clear, so 0.1 becomes 0.55. Alpha blends the same
    // way: 0.5 x 0.5 + 0.5 x 1 = 0.75.
    const Rgba blended = bytes(0.55f, 0.6f, 0.65f, 0.75f);  // white at alpha 0.5 over the clear colour
    struct Case {
        const char* what;
        UINT x, y;
        Rgba expected;
    };
    // The edge cases come in neighbouring pairs. A's left edge has to fall between the pixel
    // centres 7.5 and 8.5, and its top edge between 15.5 and 16.5, so a shift of one pixel fails
    // one of each pair. Where quads overlap, the nearer one must win whatever the drawing order.
    const Case cases[] = {
        {"clear colour", 2, 2, clear},
        {"quad A lit", 12, 30, a},
        {"A's left edge, inside", 8, 30, a},
        {"A's left edge, outside", 7, 30, clear},
        {"A's top edge, inside", 12, 16, a},
        {"A's top edge, outside", 12, 15, clear},
        {"B nearer than A", 30, 30, b},
        {"B alone", 50, 20, b},
        {"C drawn later but behind B", 40, 40, b},
        {"C beside B", 60, 40, c},
        {"C below B", 40, 60, c},
        {"blended over the clear colour", 4, 60, blended},
        {"blend quad's top edge, outside", 4, 50, clear},
    };
    for (const Case& k : cases)
        EXPECT_TRUE(near(image.at(k.x, k.y), k.expected)) << k.what;
}

// Draws one triangle under combinations of winding, cull mode and front-face rule, and looks at
// the centre pixel to see whether it survived.
TEST_F(RenderTest, CullingFollowsDirect3DWinding) {
    Target t = make_target(8, 8);
    Ref<ID3D11VertexShader> vs;
    // One triangle over the target's centre, clockwise on screen when
    // `flip` is 0 and counter-clockwise when it is 1.
    const char* source = R"(#version 450 core
layout(std140, binding = 0) uniform Winding { vec4 flip; };
out gl_PerVertex { vec4 gl_Position; };
void main() {
    vec2 p[3] = vec2[3](vec2(-1.0, 1.0), vec2(3.0, 1.0), vec2(-1.0, -3.0));
    vec2 v = p[flip.x > 0.5 ? 2 - gl_VertexID : gl_VertexID];
    gl_Position = vec4(v, 0.5, 1.0);
}
)";
    std::vector<std::uint8_t> code =
        container(ShaderStage::vertex, source, {}, {{BindingKind::constant_buffer, 0, 0, 0}});
    ASSERT_EQ(device->CreateVertexShader(code.data(), code.size(), nullptr, out(vs)), S_OK);
    Ref<ID3D11PixelShader> ps = pixel_shader(R"(#version 450 core
layout(location = 0) out vec4 target;
void main() { target = vec4(1.0); }
)");
    struct Case {
        bool counter_clockwise;
        D3D11_CULL_MODE cull;
        BOOL front_ccw;
        bool drawn;
    };
    // With front_ccw FALSE a clockwise triangle is a front face, with TRUE a counter-clockwise one
    // is. The second row, counter-clockwise with FALSE, is thus a back face and is culled by
    // D3D11_CULL_BACK; the third differs only in front_ccw and is drawn. With D3D11_CULL_NONE both
    // windings are drawn.
    const Case cases[] = {
        {false, D3D11_CULL_BACK, FALSE, true},   {true, D3D11_CULL_BACK, FALSE, false},
        {true, D3D11_CULL_BACK, TRUE, true},     {false, D3D11_CULL_BACK, TRUE, false},
        {false, D3D11_CULL_FRONT, FALSE, false}, {true, D3D11_CULL_FRONT, FALSE, true},
        {true, D3D11_CULL_NONE, FALSE, true},    {false, D3D11_CULL_NONE, TRUE, true},
    };
    for (const Case& k : cases) {
        D3D11_RASTERIZER_DESC r{D3D11_FILL_SOLID, k.cull, k.front_ccw, 0, 0, 0, TRUE, FALSE, FALSE, FALSE};
        Ref<ID3D11RasterizerState> state;
        ASSERT_EQ(device->CreateRasterizerState(&r, out(state)), S_OK);
        // Only the first component counts: above 0.5 the shader takes its vertices as 2, 1, 0,
        // which reverses the winding without moving the triangle.
        const float flip[4] = {k.counter_clockwise ? 1.0f : 0.0f, 0, 0, 0};
        Ref<ID3D11Buffer> cb = constant_buffer(16, flip);
        const FLOAT black[4] = {0, 0, 0, 1};
        // Clears for each case, or white left by an earlier triangle would pass for a drawn one.
        context->ClearRenderTargetView(t.view.get(), black);
        ID3D11RenderTargetView* rtv = t.view.get();
        ID3D11Buffer* b = cb.get();
        context->OMSetRenderTargets(1, &rtv, nullptr);
        context->RSSetState(state.get());
        viewport(8, 8);
        context->VSSetShader(vs.get(), nullptr, 0);
        context->VSSetConstantBuffers(0, 1, &b);
        context->PSSetShader(ps.get(), nullptr, 0);
        context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
        context->Draw(3, 0);
        Rgba centre = read(t.texture.get()).at(4, 4);
        EXPECT_EQ(centre.r, k.drawn ? 255 : 0)
            << "ccw " << k.counter_clockwise << " cull " << k.cull << " front_ccw " << k.front_ccw;
    }
}

// Takes away one needed piece of state at a time. The last draw has everything and turns the pixel
// white, which shows that the missing piece alone kept the first two from drawing.
TEST_F(RenderTest, DrawWithoutViewportOrShaderDrawsNothing) {
    Target t = make_target(4, 4);
    Ref<ID3D11VertexShader> vs = fullscreen_vertex_shader();
    Ref<ID3D11PixelShader> ps = pixel_shader(R"(#version 450 core
layout(location = 0) out vec4 target;
void main() { target = vec4(1.0); }
)");
    const FLOAT black[4] = {0, 0, 0, 1};
    context->ClearRenderTargetView(t.view.get(), black);
    ID3D11RenderTargetView* rtv = t.view.get();
    context->OMSetRenderTargets(1, &rtv, nullptr);
    context->PSSetShader(ps.get(), nullptr, 0);
    context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    // The viewport is set before the first draw, so only the vertex shader is missing there.
    viewport(4, 4);
    context->Draw(3, 0);  // no vertex shader
    EXPECT_EQ(read(t.texture.get()).at(1, 1).r, 0);
    context->VSSetShader(vs.get(), nullptr, 0);
    // Zero viewports removes the one set above, now that the shader is bound.
    context->RSSetViewports(0, nullptr);
    context->Draw(3, 0);  // no viewport
    EXPECT_EQ(read(t.texture.get()).at(1, 1).r, 0);
    viewport(4, 4);
    context->Draw(3, 0);
    EXPECT_EQ(read(t.texture.get()).at(1, 1).r, 255);
}

TEST_F(RenderTest, AnotherThreadTakesOverOnceTheFirstHasEnded) {
    Target t = make_target(2, 2);
    // The first thread both clears and reads back, so it has really used the context before the
    // main thread takes its turn.
    std::thread first([&] {
        const FLOAT red[4] = {1, 0, 0, 1};
        context->ClearRenderTargetView(t.view.get(), red);
        EXPECT_TRUE(near(read(t.texture.get()).at(0, 0), {255, 0, 0, 255}, 0));
    });
    // The immediate context may not be used by two threads at once, so the main thread waits for
    // the first to end before touching it.
    first.join();
    const FLOAT blue[4] = {0, 0, 1, 1};
    context->ClearRenderTargetView(t.view.get(), blue);
    EXPECT_TRUE(near(read(t.texture.get()).at(1, 1), {0, 0, 255, 255}, 0));
}

}  // namespace
}  // namespace d3d11_test
