#pragma once
// ID3D11InputLayout: the vertex elements matched to a vertex shader's input
// signature, as a GL vertex array object whose attribute formats and binding
// divisors are fixed; vertex buffers are attached per draw.
//
// Made on any thread; the vertex array is made on the render thread.
//
//   InputLayout* l; InputLayout::create(device, elements, n, vs_bytes, vs_size, &l);
//   gl.BindVertexArray(l->realize(gl));

#include <vector>

#include "d3d11/device_child.h"
#include "d3d11/formats.h"

namespace d3d11_gl {

struct VertexAttribute {
    GLuint location;
    UINT slot;
    UINT offset;
    const FormatInfo* format;
};

class InputLayout final : public DeviceChild<ID3D11InputLayout> {
public:
    // Fails with E_INVALIDARG on a malformed element, a vertex container that
    // does not parse, or a signature input no element provides (or provides
    // with the wrong kind of number).
    static HRESULT create(Device* device, const D3D11_INPUT_ELEMENT_DESC* elements, UINT count, const void* code,
                          SIZE_T length, InputLayout** out);

    HRESULT QueryInterface(REFIID riid, void** object) override {
        return answer_query(this, riid, object, {&IID_ID3D11DeviceChild});
    }
    const std::vector<VertexAttribute>& attributes() const { return attributes_; }
    // Slots the layout reads (bit per input slot).
    unsigned slot_mask() const { return slot_mask_; }

    GLuint realize(const GlApi& gl);  // render thread

private:
    explicit InputLayout(Device* device) : DeviceChild(device) {}
    ~InputLayout() override;

    std::vector<VertexAttribute> attributes_;
    UINT divisors_[D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT] = {};
    unsigned slot_mask_ = 0;
    GLuint vao_ = 0;
};

}  // namespace d3d11_gl
