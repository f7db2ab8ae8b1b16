#pragma once
// ID3D11Buffer over a GL buffer object. The description and initial data are
// copied at creation (any thread); the GL buffer is made on the render thread
// the first time the buffer is used.
//
// Dynamic buffers map on the immediate context by orphaning (discard) or
// unsynchronised mapping (no-overwrite), so earlier draws keep the contents
// they were given.
//
//   Buffer* b; if (SUCCEEDED(Buffer::create(device, desc, init, &b))) ctx->IASetVertexBuffers(0, 1, ...);
//   GLuint n = b->realize(gl);  // render thread

#include <vector>

#include "d3d11/device_child.h"

namespace d3d11_gl {

class Buffer final : public DeviceChild<ID3D11Buffer> {
public:
    static HRESULT create(Device* device, const D3D11_BUFFER_DESC& desc, const D3D11_SUBRESOURCE_DATA* initial,
                          Buffer** out);

    HRESULT QueryInterface(REFIID riid, void** object) override;
    void GetDesc(D3D11_BUFFER_DESC* desc) override;

    const D3D11_BUFFER_DESC& desc() const { return desc_; }
    UINT size() const { return desc_.ByteWidth; }
    bool dynamic() const { return desc_.Usage == D3D11_USAGE_DYNAMIC; }

    // Render thread only.
    GLuint realize(const GlApi& gl);
    void* map(const GlApi& gl, D3D11_MAP type);
    void unmap(const GlApi& gl);
    // New contents for the whole buffer, in place of the old ones (discard).
    void replace(const GlApi& gl, const void* data);
    void update(const GlApi& gl, UINT offset, UINT size, const void* data);

private:
    Buffer(Device* device, const D3D11_BUFFER_DESC& desc) : DeviceChild(device), desc_(desc) {}
    ~Buffer() override;

    D3D11_BUFFER_DESC desc_;
    std::vector<unsigned char> initial_;  // until realized
    GLuint name_ = 0;
    bool mapped_ = false;
};

}  // namespace d3d11_gl
