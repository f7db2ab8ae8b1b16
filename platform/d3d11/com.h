#pragma once
// The COM-shaped basics that the Direct3D 11 and DXGI stand-in declares at
// global scope: the Windows scalar types its structures use, HRESULT with the
// result codes the render device examines, interface ids and IUnknown.
//
// Interfaces are reference counted: every pointer handed out carries one
// reference that the receiver gives back with Release. AddRef and Release are
// safe on any thread.
//
//   IDXGIFactory* factory = nullptr;
//   if (SUCCEEDED(CreateDXGIFactory(IID_IDXGIFactory, reinterpret_cast<void**>(&factory)))) factory->Release();

#include <cstddef>
#include <cstdint>

#include "window/win32_window.h"

using BYTE = std::uint8_t;
using UINT8 = std::uint8_t;
using UINT = std::uint32_t;
using INT = std::int32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using BOOL = std::int32_t;
using FLOAT = float;
using SIZE_T = std::size_t;
using LPCSTR = const char*;
using WCHAR = char16_t;  // DXGI texts are UTF-16
using HRESULT = std::int32_t;
using HWND = win32::HWND;
using RECT = win32::RECT;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

// Result codes (the values Windows gives them).
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT DXGI_ERROR_INVALID_CALL = static_cast<HRESULT>(0x887A0001u);
constexpr HRESULT DXGI_ERROR_NOT_FOUND = static_cast<HRESULT>(0x887A0002u);
constexpr HRESULT DXGI_ERROR_MORE_DATA = static_cast<HRESULT>(0x887A0003u);
constexpr HRESULT DXGI_ERROR_UNSUPPORTED = static_cast<HRESULT>(0x887A0004u);
constexpr HRESULT DXGI_ERROR_NOT_CURRENTLY_AVAILABLE = static_cast<HRESULT>(0x887A0022u);

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

struct GUID {
    std::uint32_t data1;
    std::uint16_t data2;
    std::uint16_t data3;
    std::uint8_t data4[8];
};
using IID = GUID;
using REFIID = const IID&;

constexpr bool operator==(const GUID& a, const GUID& b) {
    if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3)
        return false;
    for (int i = 0; i < 8; ++i)
        if (a.data4[i] != b.data4[i])
            return false;
    return true;
}

// Interface ids of the stand-in. The values are its own: nothing outside this
// process ever sees them.
namespace d3d11_gl::detail {
constexpr IID make_iid(std::uint32_t n) {
    return IID{
        0x7a6e0000u + n, 0x3d11, 0x4e47, {0x80, 0x6c, 0x73, 0x74, 0x61, 0x6e, 0x64, static_cast<std::uint8_t>(n)}};
}
}  // namespace d3d11_gl::detail

inline constexpr IID IID_IUnknown = d3d11_gl::detail::make_iid(1);

struct IUnknown {
    virtual HRESULT QueryInterface(REFIID riid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;  // objects end through Release
};
