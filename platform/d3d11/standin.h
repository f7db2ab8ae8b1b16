#pragma once
// What the Direct3D 11 stand-in offers beyond Direct3D's own calls: reading
// GPU data back for tests and screenshots, the driver's shader messages and
// limits, and the settings that tests use to
// act out other hardware (feature level, adapters, outputs and modes).
//
// Readback runs GL, so only the render thread (the thread that drives the
// immediate context) may call it. The settings are read when factories and
// devices are made; set them before, on one thread.
//
//   ID3D11StandInReadback* rb; device->QueryInterface(IID_ID3D11StandInReadback, reinterpret_cast<void**>(&rb));
//   std::vector<uint8_t> rgba(64 * 64 * 4); rb->ReadTexture(back_buffer, 0, rgba.data(), rgba.size()); rb->Release();

#include <cstdint>
#include <vector>

#include "d3d11/d3d11.h"

struct ID3D11StandInReadback : IUnknown {
    // Mip 0 of one array slice (a cube face) of a texture as RGBA8 rows, top
    // row first, width x 4 bytes per row. Multisampled textures are resolved
    // first; float formats are clamped to [0, 1]. E_INVALIDARG for integer and
    // depth formats, a slice out of range or a destination smaller than
    // width x height x 4.
    virtual HRESULT ReadTexture(ID3D11Texture2D* texture, UINT array_slice, void* rgba8, SIZE_T size) = 0;
    // size bytes from offset of a buffer's contents as the GPU sees them,
    // after every command issued so far.
    virtual HRESULT ReadBuffer(ID3D11Buffer* buffer, UINT offset, UINT size, void* data) = 0;
};

inline constexpr IID IID_ID3D11StandInReadback = d3d11_gl::detail::make_iid(20);

// What Direct3D answers by other means (the offline compiler's messages, the
// fixed limits of its feature levels) and the stand-in learns from the GL
// driver: why a shader's source did not compile, and how large a constant
// buffer a stage can read whole. Any thread.
struct ID3D11StandInShaderInfo : IUnknown {
    // The driver's log for the last Create*Shader call on this thread when
    // that call failed because the source does not compile or link; empty
    // otherwise. Writes at most size bytes, terminated, and returns the
    // length written.
    virtual SIZE_T LastShaderError(char* text, SIZE_T size) = 0;
    // GL_MAX_UNIFORM_BLOCK_SIZE: bytes; GL guarantees 16384, where Direct3D
    // 11 guarantees 65536.
    virtual UINT MaxConstantBufferBytes() = 0;
    // Where no context could check a shader's source when it was made, the
    // render thread compiles it at first use; when it does not compile
    // there, callback gets the shader (as Create*Shader gave it out) and the
    // driver's log, on the render thread, once per shader, and draws with it
    // draw nothing. Without a callback the log goes to the standard error.
    // Set it on the render thread or before it first draws.
    using LateShaderFailure = void (*)(void* user, IUnknown* shader, const char* log);
    virtual void SetLateShaderFailure(LateShaderFailure callback, void* user) = 0;
};

inline constexpr IID IID_ID3D11StandInShaderInfo = d3d11_gl::detail::make_iid(21);

namespace d3d11_gl {

struct DisplayMode {
    UINT width;
    UINT height;
    UINT refresh_hz;
};

struct OutputSettings {
    RECT desktop;
    std::vector<DisplayMode> modes;  // in the order the output reports them
};

struct AdapterSettings {
    const char* description;  // UTF-8, copied when a factory is made
    std::vector<OutputSettings> outputs;
    // The memory the adapter reports (as shared system memory); 0: what the
    // default adapter reports.
    std::uint64_t memory = 0;
};

// Adapters that factories list from now on. An empty list restores the
// default: one adapter whose outputs are the window system's displays (SDL),
// or one 1920 x 1080 output when headless.
void set_adapters(const std::vector<AdapterSettings>& adapters);

// The highest feature level that devices made from now on achieve
// (D3D_FEATURE_LEVEL_11_0 by default).
void set_max_feature_level(D3D_FEATURE_LEVEL level);

// Whether shaders made off the render thread from now on are checked when
// made (true by default). False acts out a system with no context to check
// them in: the render thread compiles them at first use.
void set_shaders_checked_when_made(bool checked);

}  // namespace d3d11_gl
