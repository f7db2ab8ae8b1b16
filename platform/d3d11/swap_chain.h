#pragma once
// IDXGISwapChain over one back-buffer texture (Direct3D's discard model:
// only buffer 0 is reachable). Present shows it in the window's SDL surface
// through the device's GL context, or ends the frame headless. Fullscreen is
// SDL's desktop fullscreen; headless it is only remembered.
//
// Made on any thread; Present, ResizeBuffers and the fullscreen calls run on
// the render thread, as the render device calls them.
//
//   IDXGISwapChain* s; factory->CreateSwapChain(device, &desc, &s);
//   ID3D11Texture2D* b; s->GetBuffer(0, IID_ID3D11Texture2D, reinterpret_cast<void**>(&b));

#include "d3d11/device.h"
#include "d3d11/texture.h"

namespace d3d11_gl {

class SwapChain final : public ComObject<IDXGISwapChain> {
public:
    static HRESULT create(Device* device, const DXGI_SWAP_CHAIN_DESC& desc, SwapChain** out);

    HRESULT QueryInterface(REFIID riid, void** object) override {
        return answer_query(this, riid, object, {&IID_IDXGISwapChain});
    }
    HRESULT Present(UINT sync_interval, UINT flags) override;
    HRESULT GetBuffer(UINT buffer, REFIID riid, void** surface) override;
    HRESULT SetFullscreenState(BOOL fullscreen, IDXGIOutput* target) override;
    HRESULT GetFullscreenState(BOOL* fullscreen, IDXGIOutput** target) override;
    HRESULT GetDesc(DXGI_SWAP_CHAIN_DESC* desc) override;
    HRESULT ResizeBuffers(UINT buffer_count, UINT width, UINT height, DXGI_FORMAT format, UINT flags) override;
    HRESULT ResizeTarget(const DXGI_MODE_DESC* target) override;

private:
    SwapChain(Device* device, const DXGI_SWAP_CHAIN_DESC& desc) : device_(device), desc_(desc) {}
    ~SwapChain() override = default;
    HRESULT make_buffer();

    Ref<Device> device_;
    DXGI_SWAP_CHAIN_DESC desc_;
    Ref<Texture2D> buffer_;
    bool fullscreen_ = false;
    Ref<IDXGIOutput> output_;
};

}  // namespace d3d11_gl
