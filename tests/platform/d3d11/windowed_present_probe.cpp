// Run under an X server (Xvfb) by the windowed test: opens an SDL window,
// checks that shaders are compiled when made, draws a frame through the
// Direct3D stand-in, presents it, and checks a screenshot of the window. Exit
// status 0 when the screenshot shows the frame, 1 when it does not or a
// shader is judged wrongly, 2 when no SDL window or GL context could be had.

#include <SDL2/SDL.h>

#include <cstdio>
#include <string>
#include <vector>

#include "content/shader_container_writer.h"

#include "d3d11/com_object.h"
#include "d3d11/d3d11.h"
#include "d3d11/standin.h"
#include "window/win32_window.h"
#include "x11_screenshot.h"

namespace {

using d3d11_gl::Ref;

constexpr int kSize = 64;

bool close_to(const std::uint8_t* p, int r, int g, int b) {
    auto near = [](int x, int y) { return x - y <= 3 && y - x <= 3; };
    return near(p[0], r) && near(p[1], g) && near(p[2], b);
}

// A pixel shader made off the render thread is checked when made: a sound
// source gives a shader, one that does not compile gives E_FAIL and none.
bool shaders_are_checked_when_made(ID3D11Device* device) {
    for (bool sound : {true, false}) {
        torven::content::ShaderContainerDesc desc{
            d3d11_gl::ShaderStage::pixel,
            sound ? "#version 450 core\nout vec4 c;\nvoid main() { c = vec4(1); }\n" : "#version 450 core\nnot glsl\n",
            {},
            {}};
        std::vector<std::uint8_t> bytes;
        std::string why;
        if (!torven::content::write_shader_container(desc, bytes, &why))
            return false;
        ID3D11PixelShader* ps = nullptr;
        HRESULT hr = device->CreatePixelShader(bytes.data(), bytes.size(), nullptr, &ps);
        if (ps)
            ps->Release();
        if (sound ? (hr != S_OK || !ps) : (hr != E_FAIL || ps)) {
            std::printf("a %s pixel shader was judged wrongly\n", sound ? "sound" : "broken");
            return false;
        }
    }
    return true;
}

// Presenting leaves the context current on the window, so that a run of
// frames keeps the window's buffers (which the window system would otherwise
// make and free at every present). Once the window has closed, a present goes
// back to the device's own hidden window, and drawing goes on.
bool presents_keep_the_window(win32::HWND window, ID3D11Device* device, ID3D11DeviceContext* context,
                              ID3D11Texture2D* buffer, ID3D11RenderTargetView* view, IDXGISwapChain* swap) {
    SDL_Window* shown = win32::sdl_window(window);
    if (SDL_GL_GetCurrentWindow() != shown) {
        std::printf("after a present the context is not current on the window\n");
        return false;
    }
    win32::destroy_window(window);
    const FLOAT colour[4] = {0.5f, 0.5f, 0.5f, 1.0f};
    for (int frame = 0; frame < 2; ++frame) {
        context->ClearRenderTargetView(view, colour);
        if (FAILED(swap->Present(0, 0))) {
            std::printf("a present after the window closed failed\n");
            return false;
        }
    }
    if (SDL_GL_GetCurrentWindow() == shown) {
        std::printf("the context stayed on the closed window\n");
        return false;
    }
    const FLOAT green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    context->ClearRenderTargetView(view, green);
    ID3D11StandInReadback* readback = nullptr;
    device->QueryInterface(IID_ID3D11StandInReadback, reinterpret_cast<void**>(&readback));
    std::vector<std::uint8_t> rgba(kSize * kSize * 4);
    const bool read = readback && readback->ReadTexture(buffer, 0, rgba.data(), rgba.size()) == S_OK;
    if (readback)
        readback->Release();
    if (!read || !close_to(&rgba[(kSize / 2 * kSize + kSize / 2) * 4], 0, 255, 0)) {
        std::printf("drawing after the window closed did not reach the back buffer\n");
        return false;
    }
    return true;
}

int run() {
    if (win32::init_window_system(win32::Backend::sdl) != win32::Backend::sdl)
        return 2;
    win32::HWND window = win32::create_window("present", {0, 0, kSize, kSize}, nullptr, win32::WS_OVERLAPPEDWINDOW);
    if (!window)
        return 2;
    win32::show_window(window, win32::SW_SHOW);
    ID3D11Device* raw_device = nullptr;
    ID3D11DeviceContext* raw_context = nullptr;
    if (FAILED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                 &raw_device, nullptr, &raw_context)))
        return 2;
    Ref<ID3D11Device> device = Ref<ID3D11Device>::adopt(raw_device);
    Ref<ID3D11DeviceContext> context = Ref<ID3D11DeviceContext>::adopt(raw_context);
    if (!shaders_are_checked_when_made(device.get()))
        return 1;

    IDXGIFactory* raw_factory = nullptr;
    CreateDXGIFactory(IID_IDXGIFactory, reinterpret_cast<void**>(&raw_factory));
    Ref<IDXGIFactory> factory = Ref<IDXGIFactory>::adopt(raw_factory);
    DXGI_SWAP_CHAIN_DESC d{};
    d.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    d.SampleDesc = {1, 0};
    d.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    d.BufferCount = 2;
    d.OutputWindow = window;
    d.Windowed = TRUE;
    IDXGISwapChain* raw_swap = nullptr;
    if (FAILED(factory->CreateSwapChain(device.get(), &d, &raw_swap)))
        return 1;
    Ref<IDXGISwapChain> swap = Ref<IDXGISwapChain>::adopt(raw_swap);
    ID3D11Texture2D* raw_buffer = nullptr;
    swap->GetBuffer(0, IID_ID3D11Texture2D, reinterpret_cast<void**>(&raw_buffer));
    Ref<ID3D11Texture2D> buffer = Ref<ID3D11Texture2D>::adopt(raw_buffer);
    ID3D11RenderTargetView* raw_view = nullptr;
    device->CreateRenderTargetView(buffer.get(), nullptr, &raw_view);
    Ref<ID3D11RenderTargetView> view = Ref<ID3D11RenderTargetView>::adopt(raw_view);

    // Blue-grey everywhere, then the top half orange through a copy from a
    // second texture: the screenshot must show orange at the top.
    D3D11_TEXTURE2D_DESC td{kSize, kSize / 2, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT, 0, 0, 0};
    std::vector<std::uint32_t> orange(kSize * kSize / 2, 0xFF0080FF);
    D3D11_SUBRESOURCE_DATA init{orange.data(), kSize * 4, 0};
    ID3D11Texture2D* raw_top = nullptr;
    device->CreateTexture2D(&td, &init, &raw_top);
    Ref<ID3D11Texture2D> top = Ref<ID3D11Texture2D>::adopt(raw_top);

    std::vector<std::uint8_t> rgb;
    int w = 0, h = 0;
    for (int frame = 0; frame < 20; ++frame) {
        const FLOAT colour[4] = {0.1f, 0.2f, 0.3f, 1.0f};
        context->ClearRenderTargetView(view.get(), colour);
        context->CopySubresourceRegion(buffer.get(), 0, 0, 0, 0, top.get(), 0, nullptr);
        swap->Present(1, 0);
        win32::MSG m;
        while (win32::peek_message(window, &m)) {
        }
        SDL_Delay(20);
        if (frame < 5)
            continue;
        if (!d3d11_test::x11_screenshot(win32::sdl_window(window), &w, &h, &rgb) || w < kSize || h < kSize)
            continue;
        const std::uint8_t* upper = &rgb[(8 * w + 8) * 3];
        const std::uint8_t* lower = &rgb[((h - 8) * w + 8) * 3];
        if (close_to(upper, 255, 128, 0) && close_to(lower, 26, 51, 77)) {
            std::printf("screenshot shows the frame after %d presents\n", frame + 1);
            return presents_keep_the_window(window, device.get(), context.get(), buffer.get(), view.get(), swap.get())
                       ? 0
                       : 1;
        }
    }
    if (!rgb.empty())
        std::printf("screenshot %dx%d: upper (%d %d %d), lower (%d %d %d)\n", w, h, rgb[(8 * w + 8) * 3],
                    rgb[(8 * w + 8) * 3 + 1], rgb[(8 * w + 8) * 3 + 2], rgb[((h - 8) * w + 8) * 3],
                    rgb[((h - 8) * w + 8) * 3 + 1], rgb[((h - 8) * w + 8) * 3 + 2]);
    else
        std::printf("no screenshot\n");
    return 1;
}

}  // namespace

int main() { return run(); }
