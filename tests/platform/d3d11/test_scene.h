#pragma once
// The scene the render and deferred-context tests draw into a swap chain's
// back buffer: four indexed quads, lit by N.L from a dynamic constant buffer
// mapped with discard per draw, with a depth buffer and one alpha-blended
// quad. Every pixel it leaves has a value the tests compute by hand.
//
//   Scene s = make_scene(device, window);
//   record_scene(context, s, 0, kSceneDraws, true); s.swap_chain->Present(0, 0);

#include "d3d11_test_support.h"
#include "window/win32_window.h"

namespace d3d11_test {

constexpr UINT kSceneSize = 64;
constexpr int kSceneDraws = 4;

struct Scene {
    Ref<IDXGISwapChain> swap_chain;
    Ref<ID3D11Texture2D> back_buffer;
    Ref<ID3D11RenderTargetView> target;
    Ref<ID3D11Texture2D> depth_texture;
    Ref<ID3D11DepthStencilView> depth;
    Ref<ID3D11VertexShader> vs;
    Ref<ID3D11PixelShader> ps;
    Ref<ID3D11InputLayout> layout;
    Ref<ID3D11Buffer> vertices;
    Ref<ID3D11Buffer> indices;
    Ref<ID3D11Buffer> constants;
    Ref<ID3D11BlendState> alpha_blend;
    Ref<ID3D11DepthStencilState> no_depth;
};

// A headless window of the scene's size (the caller destroys it).
win32::HWND make_scene_window();
Scene make_scene(ID3D11Device* device, win32::HWND window);

// Records draws [first, last) on a context, setting all the state they need
// first; `clear` clears colour and depth before them.
void record_scene(ID3D11DeviceContext* context, Scene& scene, int first, int last, bool clear);

// A device test with a headless window for the scene's swap chain.
class SceneTest : public DeviceTest {
protected:
    void SetUp() override;
    void TearDown() override;
    win32::HWND window = nullptr;
};

}  // namespace d3d11_test
