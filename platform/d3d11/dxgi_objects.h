#pragma once
// The DXGI factory, adapters and outputs: plain CPU objects over a snapshot
// of the stand-in's settings taken when the factory is made, so every
// enumeration of one factory agrees with itself.
//
// Any thread.
//
//   IDXGIFactory* f; CreateDXGIFactory(IID_IDXGIFactory, reinterpret_cast<void**>(&f));
//   IDXGIAdapter* a; f->EnumAdapters(0, &a);

#include <memory>

#include "d3d11/com_object.h"
#include "d3d11/settings.h"

namespace d3d11_gl {

class Output final : public ComObject<IDXGIOutput> {
public:
    Output(std::shared_ptr<const AdapterRecord> adapter, UINT index) : adapter_(std::move(adapter)), index_(index) {}
    HRESULT QueryInterface(REFIID riid, void** object) override {
        return answer_query(this, riid, object, {&IID_IDXGIOutput});
    }
    HRESULT GetDesc(DXGI_OUTPUT_DESC* desc) override;
    HRESULT GetDisplayModeList(DXGI_FORMAT format, UINT flags, UINT* count, DXGI_MODE_DESC* modes) override;

private:
    std::shared_ptr<const AdapterRecord> adapter_;
    UINT index_;
};

class Adapter final : public ComObject<IDXGIAdapter> {
public:
    explicit Adapter(std::shared_ptr<const AdapterRecord> record) : record_(std::move(record)) {}
    HRESULT QueryInterface(REFIID riid, void** object) override {
        return answer_query(this, riid, object, {&IID_IDXGIAdapter});
    }
    HRESULT EnumOutputs(UINT index, IDXGIOutput** output) override;
    HRESULT GetDesc(DXGI_ADAPTER_DESC* desc) override;

private:
    std::shared_ptr<const AdapterRecord> record_;
};

class Factory final : public ComObject<IDXGIFactory> {
public:
    Factory();
    HRESULT QueryInterface(REFIID riid, void** object) override {
        return answer_query(this, riid, object, {&IID_IDXGIFactory});
    }
    HRESULT EnumAdapters(UINT index, IDXGIAdapter** adapter) override;
    HRESULT CreateSwapChain(IUnknown* device, DXGI_SWAP_CHAIN_DESC* desc, IDXGISwapChain** swap_chain) override;
    HRESULT MakeWindowAssociation(HWND window, UINT flags) override;

private:
    std::vector<std::shared_ptr<const AdapterRecord>> adapters_;
};

// The output a fullscreen swap chain takes when none is named: the first
// output of the first adapter, or null when there is none.
Ref<IDXGIOutput> default_output();

// UTF-8 to zero-terminated UTF-16, cut to the room given.
void to_utf16(const std::string& text, WCHAR* out, std::size_t room);

}  // namespace d3d11_gl
