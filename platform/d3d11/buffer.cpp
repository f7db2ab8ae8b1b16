/*
 * Checks a buffer description, keeps it with a copy of the initial bytes, and defers the GL buffer
 * until a render-thread call needs it. The map, replace and update calls all go through realize
 * first, so they work on a buffer that was never used before. The mapped_ flag is shared by them:
 * while a mapping is open, a second map fails and replace and update do nothing, until unmap
 * clears it.
 */
#include "d3d11/buffer.h"

#include <cstring>

namespace d3d11_gl {

namespace {

constexpr UINT kMaxBufferSize = 1u << 30;
constexpr UINT kMaxConstantBufferSize = 65536;
constexpr UINT kKnownBinds = D3D11_BIND_VERTEX_BUFFER | D3D11_BIND_INDEX_BUFFER | D3D11_BIND_CONSTANT_BUFFER |
                             D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS;

// Each usage fixes the CPU access it may ask for: dynamic needs exactly write access, the others
// need none. Immutable must also bring its data, since that is its one chance to be filled.
bool valid(const D3D11_BUFFER_DESC& d, const D3D11_SUBRESOURCE_DATA* initial) {
    if (d.ByteWidth == 0 || d.ByteWidth > kMaxBufferSize || (d.BindFlags & ~kKnownBinds) != 0)
        return false;
    switch (d.Usage) {
    case D3D11_USAGE_DEFAULT:
        if (d.CPUAccessFlags != 0)
            return false;
        break;
    case D3D11_USAGE_IMMUTABLE:
        if (d.CPUAccessFlags != 0 || !initial || (d.BindFlags & D3D11_BIND_UNORDERED_ACCESS))
            return false;
        break;
    case D3D11_USAGE_DYNAMIC:
        if (d.CPUAccessFlags != D3D11_CPU_ACCESS_WRITE || (d.BindFlags & D3D11_BIND_UNORDERED_ACCESS))
            return false;
        break;
    default: return false;
    }
    if (d.BindFlags & D3D11_BIND_CONSTANT_BUFFER) {
        // A constant buffer may have no other bind flag, and its size must be a multiple of 16: 64
        // passes, 72 does not.
        if (d.BindFlags != D3D11_BIND_CONSTANT_BUFFER || d.ByteWidth % 16 != 0 || d.ByteWidth > kMaxConstantBufferSize)
            return false;
    }
    // Compared for equality, so any other flag, even combined with this one, is refused. The size
    // must hold whole elements: with a stride of 12, 60 bytes pass and 64 do not.
    if (d.MiscFlags == D3D11_RESOURCE_MISC_BUFFER_STRUCTURED) {
        UINT s = d.StructureByteStride;
        if (s == 0 || s % 4 != 0 || s > 2048 || d.ByteWidth % s != 0)
            return false;
        if (d.BindFlags & (D3D11_BIND_VERTEX_BUFFER | D3D11_BIND_INDEX_BUFFER | D3D11_BIND_CONSTANT_BUFFER))
            return false;
    } else if (d.MiscFlags != 0) {
        return false;
    }
    return !initial || initial->pSysMem;
}

}  // namespace

// Copying the bytes lets the caller free its data as soon as this returns. On a refused
// description out is left unwritten.
HRESULT Buffer::create(Device* device, const D3D11_BUFFER_DESC& desc, const D3D11_SUBRESOURCE_DATA* initial,
                       Buffer** out) {
    if (!valid(desc, initial))
        return E_INVALIDARG;
    auto* b = new Buffer(device, desc);
    if (initial) {
        const auto* p = static_cast<const unsigned char*>(initial->pSysMem);
        b->initial_.assign(p, p + desc.ByteWidth);
    }
    *out = b;
    return S_OK;
}

// The last reference may be dropped on any thread, so the GL name is handed to the device rather
// than deleted here. A buffer never realized has no name to give up.
Buffer::~Buffer() {
    if (name_)
        device()->discard(GlObject::buffer, name_);
}

HRESULT Buffer::QueryInterface(REFIID riid, void** object) {
    return answer_query(this, riid, object, {&IID_ID3D11DeviceChild, &IID_ID3D11Resource, &IID_ID3D11Buffer});
}

void Buffer::GetDesc(D3D11_BUFFER_DESC* desc) {
    if (desc)
        *desc = desc_;
}

GLuint Buffer::realize(const GlApi& gl) {
    if (name_)
        return name_;
    gl.CreateBuffers(1, &name_);
    gl.NamedBufferData(name_, desc_.ByteWidth, initial_.empty() ? nullptr : initial_.data(),
                       dynamic() ? GL_STREAM_DRAW : GL_STATIC_DRAW);
    // Swapping with an empty vector frees the memory, which clear() would not promise to do. Later
    // calls return early on name_ and never need these bytes.
    std::vector<unsigned char>().swap(initial_);
    return name_;
}

void* Buffer::map(const GlApi& gl, D3D11_MAP type) {
    GLuint n = realize(gl);
    if (mapped_)
        return nullptr;
    // Orphaning gives a discard fresh storage while queued draws keep the
    // old; no-overwrite promises not to touch what queued draws read.
    if (type == D3D11_MAP_WRITE_DISCARD)
        gl.NamedBufferData(n, desc_.ByteWidth, nullptr, GL_STREAM_DRAW);
    // Unsynchronised for every map type, so GL does not wait for queued draws. Without a discard,
    // the caller must keep away from ranges they still read.
    void* p = gl.MapNamedBufferRange(n, 0, desc_.ByteWidth, GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT);
    mapped_ = p != nullptr;
    return p;
}

void Buffer::unmap(const GlApi& gl) {
    if (!mapped_)
        return;
    gl.UnmapNamedBuffer(name_);
    mapped_ = false;
}

// Respecifies the storage at its full size, so data must hold ByteWidth bytes; update writes only
// a range within the existing storage.
void Buffer::replace(const GlApi& gl, const void* data) {
    GLuint n = realize(gl);
    if (!mapped_)
        gl.NamedBufferData(n, desc_.ByteWidth, data, GL_STREAM_DRAW);
}

void Buffer::update(const GlApi& gl, UINT offset, UINT size, const void* data) {
    GLuint n = realize(gl);
    if (!mapped_)
        gl.NamedBufferSubData(n, offset, size, data);
}

}  // namespace d3d11_gl
