/*
 * Answers DXGI enumeration from adapter records read from the settings. A Factory turns each
 * record into a shared constant one, and the Adapters and Outputs it leads to hold that same
 * record, so an Output stays usable after its Factory and Adapter are gone. Descriptions are
 * filled from the record on each call, with text passing through to_utf16. Swap chain creation is
 * checked here and then handed to SwapChain::create.
 */
#include "d3d11/dxgi_objects.h"

#include "d3d11/device.h"
#include "d3d11/swap_chain.h"

namespace d3d11_gl {

// `room` counts WCHARs including the terminator, hence the `n + 1 < room` test; with room 0
// nothing is written, not even the zero.
void to_utf16(const std::string& text, WCHAR* out, std::size_t room) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size() && n + 1 < room;) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        std::uint32_t cp = 0xFFFD;
        // The lead byte gives the sequence length; a stray continuation byte or invalid lead
        // counts as one byte and becomes U+FFFD.
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
        if (len == 1) {
            cp = c < 0x80 ? c : 0xFFFD;
        } else if (i + len <= text.size()) {
            // The mask keeps the lead byte's payload bits: E2 82 AC has len 3, mask 0x0F, and
            // builds 0x2, 0x82, then 0x20AC.
            cp = c & (0x7F >> len);
            for (std::size_t k = 1; k < len; ++k)
                cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        i += len;
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
            // A surrogate pair needs two units plus the terminator, so the text ends here rather
            // than with half a pair.
            if (n + 2 >= room)
                break;
            // U+1F600 leaves 0xF600, which splits into D83D and DE00.
            cp -= 0x10000;
            out[n++] = static_cast<WCHAR>(0xD800 + (cp >> 10));
            out[n++] = static_cast<WCHAR>(0xDC00 + (cp & 0x3FF));
        } else {
            out[n++] = static_cast<WCHAR>(cp > 0xFFFF ? 0xFFFD : cp);
        }
    }
    if (room > 0)
        out[n] = 0;
}

HRESULT Output::GetDesc(DXGI_OUTPUT_DESC* desc) {
    if (!desc)
        return E_INVALIDARG;
    *desc = DXGI_OUTPUT_DESC{};
    to_utf16("DISPLAY" + std::to_string(index_ + 1), desc->DeviceName, 32);
    desc->DesktopCoordinates = adapter_->outputs[index_].desktop;
    desc->AttachedToDesktop = TRUE;
    desc->Rotation = DXGI_MODE_ROTATION_IDENTITY;
    return S_OK;
}

HRESULT Output::GetDisplayModeList(DXGI_FORMAT format, UINT, UINT* count, DXGI_MODE_DESC* modes) {
    if (!count)
        return DXGI_ERROR_INVALID_CALL;
    const std::vector<DisplayMode>& list = adapter_->outputs[index_].modes;
    // Displays scan out 8-bit colour: other formats have no modes.
    bool listed = format == DXGI_FORMAT_R8G8B8A8_UNORM || format == DXGI_FORMAT_R8G8B8A8_UNORM_SRGB;
    UINT available = listed ? static_cast<UINT>(list.size()) : 0;
    if (!modes) {
        *count = available;
        return S_OK;
    }
    // With five modes and *count 3, three are written and DXGI_ERROR_MORE_DATA is returned; an
    // unlisted format gives count 0 and S_OK.
    UINT n = *count < available ? *count : available;
    for (UINT i = 0; i < n; ++i)
        modes[i] = DXGI_MODE_DESC{list[i].width,
                                  list[i].height,
                                  {list[i].refresh_hz, 1},
                                  format,
                                  DXGI_MODE_SCANLINE_ORDER_PROGRESSIVE,
                                  DXGI_MODE_SCALING_UNSPECIFIED};
    *count = n;
    return n < available ? DXGI_ERROR_MORE_DATA : S_OK;
}

HRESULT Adapter::EnumOutputs(UINT index, IDXGIOutput** output) {
    if (!output)
        return DXGI_ERROR_INVALID_CALL;
    *output = nullptr;
    if (index >= record_->outputs.size())
        return DXGI_ERROR_NOT_FOUND;
    *output = new Output(record_, index);
    return S_OK;
}

HRESULT Adapter::GetDesc(DXGI_ADAPTER_DESC* desc) {
    if (!desc)
        return E_INVALIDARG;
    *desc = DXGI_ADAPTER_DESC{};
    to_utf16(record_->description, desc->Description, 128);
    // Memory is reported only as shared; the dedicated sizes and the ids stay zero.
    desc->SharedSystemMemory = static_cast<SIZE_T>(record_->memory);
    return S_OK;
}

Factory::Factory() {
    for (AdapterRecord& a : configured_adapters())
        adapters_.push_back(std::make_shared<const AdapterRecord>(std::move(a)));
}

HRESULT Factory::EnumAdapters(UINT index, IDXGIAdapter** adapter) {
    if (!adapter)
        return DXGI_ERROR_INVALID_CALL;
    *adapter = nullptr;
    if (index >= adapters_.size())
        return DXGI_ERROR_NOT_FOUND;
    *adapter = new Adapter(adapters_[index]);
    return S_OK;
}

HRESULT Factory::CreateSwapChain(IUnknown* device, DXGI_SWAP_CHAIN_DESC* desc, IDXGISwapChain** swap_chain) {
    if (!swap_chain)
        return DXGI_ERROR_INVALID_CALL;
    *swap_chain = nullptr;
    // A null pointer or an object of another class makes the cast yield null, which is refused
    // below.
    auto* d = dynamic_cast<Device*>(device);
    if (!d || !desc)
        return DXGI_ERROR_INVALID_CALL;
    SwapChain* s = nullptr;
    HRESULT hr = SwapChain::create(d, *desc, &s);
    *swap_chain = s;
    return hr;
}

HRESULT Factory::MakeWindowAssociation(HWND, UINT) { return S_OK; }  // no key combination switches modes here

// Reads the settings afresh instead of using a factory's snapshot. Only the first adapter is
// looked at, so the result is empty if it has no outputs, even when a later adapter has some.
Ref<IDXGIOutput> default_output() {
    std::vector<AdapterRecord> adapters = configured_adapters();
    if (adapters.empty() || adapters[0].outputs.empty())
        return {};
    return Ref<IDXGIOutput>::adopt(new Output(std::make_shared<const AdapterRecord>(std::move(adapters[0])), 0));
}

}  // namespace d3d11_gl

HRESULT CreateDXGIFactory(REFIID riid, void** factory) {
    if (!factory)
        return DXGI_ERROR_INVALID_CALL;
    *factory = nullptr;
    if (!(riid == IID_IDXGIFactory || riid == IID_IUnknown))
        return E_NOINTERFACE;
    *factory = static_cast<IDXGIFactory*>(new d3d11_gl::Factory());
    return S_OK;
}
