/*
 * Runs a DXGI swap chain on a single texture and an SDL window. create checks the description,
 * fills in missing sizes, makes the texture and then enters fullscreen if asked. Present hands the
 * texture to the immediate context, and ResizeBuffers replaces it once nobody else holds it. The
 * stored description supplies every new texture's size and format, while the fullscreen flag, not
 * the description's Windowed field, tells which mode is in force.
 */
#include "d3d11/swap_chain.h"

#include <SDL2/SDL.h>

#include "d3d11/dxgi_objects.h"
#include "d3d11/immediate_context.h"

namespace d3d11_gl {

namespace {

bool format_ok(DXGI_FORMAT f) { return f == DXGI_FORMAT_R8G8B8A8_UNORM || f == DXGI_FORMAT_R8G8B8A8_UNORM_SRGB; }

// A zero size takes the window's client size.
void resolve_size(HWND window, UINT* width, UINT* height) {
    // Each side is resolved on its own: a request of 0 x 600 on an 800 x 500 client area gives 800
    // x 600. An empty client area counts as 1, because Texture2D::create refuses a size of 0.
    RECT c = win32::get_client_rect(window);
    if (*width == 0)
        *width = c.right > c.left ? static_cast<UINT>(c.right - c.left) : 1;
    if (*height == 0)
        *height = c.bottom > c.top ? static_cast<UINT>(c.bottom - c.top) : 1;
}

}  // namespace

HRESULT SwapChain::create(Device* device, const DXGI_SWAP_CHAIN_DESC& in, SwapChain** out) {
    DXGI_SWAP_CHAIN_DESC d = in;
    UINT samples = d.SampleDesc.Count;
    // Everything is checked before anything is made, so a refusal has nothing to undo. Sequential
    // chains cannot be multisampled, and usage flags other than shader input and render target
    // output are refused.
    if (!win32::is_window(d.OutputWindow) || !format_ok(d.BufferDesc.Format) || d.BufferCount == 0 ||
        d.BufferCount > 16 || (samples != 1 && samples != 2 && samples != 4) || d.SampleDesc.Quality != 0 ||
        (d.SwapEffect != DXGI_SWAP_EFFECT_DISCARD && d.SwapEffect != DXGI_SWAP_EFFECT_SEQUENTIAL) ||
        (d.SwapEffect == DXGI_SWAP_EFFECT_SEQUENTIAL && samples > 1) ||
        (d.BufferUsage & ~(DXGI_USAGE_SHADER_INPUT | DXGI_USAGE_RENDER_TARGET_OUTPUT)) != 0)
        return E_INVALIDARG;
    resolve_size(d.OutputWindow, &d.BufferDesc.Width, &d.BufferDesc.Height);
    auto* s = new SwapChain(device, d);
    HRESULT hr = s->make_buffer();
    if (FAILED(hr)) {
        s->Release();
        return hr;
    }
    // A failed switch does not fail the creation; GetDesc then reports the chain as windowed.
    if (!d.Windowed)
        s->SetFullscreenState(TRUE, nullptr);
    *out = s;
    return S_OK;
}

HRESULT SwapChain::make_buffer() {
    // The buffer can always be drawn to; it can be sampled only if the usage asked for shader
    // input.
    UINT bind = D3D11_BIND_RENDER_TARGET;
    if (desc_.BufferUsage & DXGI_USAGE_SHADER_INPUT)
        bind |= D3D11_BIND_SHADER_RESOURCE;
    D3D11_TEXTURE2D_DESC t{desc_.BufferDesc.Width, desc_.BufferDesc.Height, 1,    1, desc_.BufferDesc.Format,
                           desc_.SampleDesc,       D3D11_USAGE_DEFAULT,     bind, 0, 0};
    Texture2D* texture = nullptr;
    HRESULT hr = Texture2D::create(device_.get(), t, nullptr, &texture);
    if (FAILED(hr))
        return hr;
    // The chain takes over the reference that create handed out. An extra one here would keep the
    // count above 1 and make ResizeBuffers refuse every call.
    buffer_ = Ref<Texture2D>::adopt(texture);
    return S_OK;
}

HRESULT SwapChain::Present(UINT sync_interval, UINT) {
    if (sync_interval > 4)
        return DXGI_ERROR_INVALID_CALL;
    device_->immediate().present(buffer_.get(), win32::sdl_window(desc_.OutputWindow), sync_interval);
    return S_OK;
}

HRESULT SwapChain::GetBuffer(UINT buffer, REFIID riid, void** surface) {
    if (!surface)
        return DXGI_ERROR_INVALID_CALL;
    *surface = nullptr;
    if (buffer != 0)
        return DXGI_ERROR_INVALID_CALL;
    // The caller gets a counted reference and must release it before ResizeBuffers can succeed.
    return buffer_->QueryInterface(riid, surface);
}

HRESULT SwapChain::SetFullscreenState(BOOL fullscreen, IDXGIOutput* target) {
    SDL_Window* window = win32::sdl_window(desc_.OutputWindow);
    if (fullscreen) {
        output_ = target ? Ref<IDXGIOutput>(target) : default_output();
        // The flag changes only after SDL has agreed, because GetDesc and ResizeTarget go by it.
        // With no SDL window there is nothing to switch and the call succeeds.
        if (window && SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0)
            return DXGI_ERROR_NOT_CURRENTLY_AVAILABLE;
        fullscreen_ = true;
    } else {
        if (window)
            SDL_SetWindowFullscreen(window, 0);
        output_.reset();
        fullscreen_ = false;
    }
    return S_OK;
}

HRESULT SwapChain::GetFullscreenState(BOOL* fullscreen, IDXGIOutput** target) {
    if (fullscreen)
        *fullscreen = fullscreen_ ? TRUE : FALSE;
    // The output is null while windowed; otherwise the caller owns the added reference and must
    // release it.
    if (target) {
        *target = output_.get();
        if (*target)
            (*target)->AddRef();
    }
    return S_OK;
}

HRESULT SwapChain::GetDesc(DXGI_SWAP_CHAIN_DESC* desc) {
    if (!desc)
        return DXGI_ERROR_INVALID_CALL;
    *desc = desc_;
    // The stored field keeps the value from creation, so it is overwritten in the copy with the
    // current mode.
    desc->Windowed = fullscreen_ ? FALSE : TRUE;
    return S_OK;
}

HRESULT SwapChain::ResizeBuffers(UINT buffer_count, UINT width, UINT height, DXGI_FORMAT format, UINT) {
    // Like DXGI: every reference but ours (views, bound targets, GetBuffer)
    // must be gone.
    if (buffer_->ref_count() != 1 || buffer_count > 16 || (format != DXGI_FORMAT_UNKNOWN && !format_ok(format)))
        return DXGI_ERROR_INVALID_CALL;
    // A count of 0 and an unknown format both mean keep the present value. These fields change
    // only after the checks above, so a call refused there leaves the description as it was.
    if (buffer_count != 0)
        desc_.BufferCount = buffer_count;
    if (format != DXGI_FORMAT_UNKNOWN)
        desc_.BufferDesc.Format = format;
    resolve_size(desc_.OutputWindow, &width, &height);
    desc_.BufferDesc.Width = width;
    desc_.BufferDesc.Height = height;
    buffer_.reset();
    return make_buffer();
}

HRESULT SwapChain::ResizeTarget(const DXGI_MODE_DESC* target) {
    if (!target)
        return DXGI_ERROR_INVALID_CALL;
    // A zero width or height is also accepted without effect.
    if (fullscreen_ || target->Width == 0 || target->Height == 0)
        return S_OK;  // fullscreen keeps the desktop's mode
    // Only the size changes; the window keeps its top left corner. The back buffer is not touched,
    // so a caller that wants it to match calls ResizeBuffers afterwards.
    RECT r = win32::get_window_rect(desc_.OutputWindow);
    win32::set_window_pos(desc_.OutputWindow, r.left, r.top, static_cast<std::int32_t>(target->Width),
                          static_cast<std::int32_t>(target->Height), win32::SWP_NOZORDER);
    return S_OK;
}

}  // namespace d3d11_gl
