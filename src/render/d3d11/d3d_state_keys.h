#pragma once
// Orders of the resource manager's cache keys. Descriptions compare field by
// field in declaration order; float fields compare by their bit patterns, so
// NaN values from content still give a strict order (two descriptions that
// differ only in the sign of a zero are different keys). Bytecode compares as
// signed bytes, a proper prefix first. Pure functions: any thread.

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "d3d11/d3d11.h"
#include "foundation/core/types.h"

namespace torven {

namespace key_order {

// -1, 0 or 1; floats by their bits.
template <class T>
int compare(const T& a, const T& b) {
    if constexpr (std::is_same_v<T, float>) {
        u32 x, y;
        std::memcpy(&x, &a, 4);
        std::memcpy(&y, &b, 4);
        return x < y ? -1 : x > y ? 1 : 0;
    } else {
        return a < b ? -1 : b < a ? 1 : 0;
    }
}

// The first non-zero of the comparisons.
template <class... T>
int fields(const T&... pairs_result) {
    int result = 0;
    ((result = result != 0 ? result : pairs_result), ...);
    return result;
}

int rasterizer(const D3D11_RASTERIZER_DESC& a, const D3D11_RASTERIZER_DESC& b);
int depth_stencil(const D3D11_DEPTH_STENCIL_DESC& a, const D3D11_DEPTH_STENCIL_DESC& b);
int blend(const D3D11_BLEND_DESC& a, const D3D11_BLEND_DESC& b);
int sampler(const D3D11_SAMPLER_DESC& a, const D3D11_SAMPLER_DESC& b);
int input_element(const D3D11_INPUT_ELEMENT_DESC& a, const D3D11_INPUT_ELEMENT_DESC& b);

}  // namespace key_order

struct RasterizerDescLess {
    bool operator()(const D3D11_RASTERIZER_DESC& a, const D3D11_RASTERIZER_DESC& b) const {
        return key_order::rasterizer(a, b) < 0;
    }
};
struct DepthStencilDescLess {
    bool operator()(const D3D11_DEPTH_STENCIL_DESC& a, const D3D11_DEPTH_STENCIL_DESC& b) const {
        return key_order::depth_stencil(a, b) < 0;
    }
};
struct BlendDescLess {
    bool operator()(const D3D11_BLEND_DESC& a, const D3D11_BLEND_DESC& b) const {
        return key_order::blend(a, b) < 0;
    }
};
struct SamplerDescLess {
    bool operator()(const D3D11_SAMPLER_DESC& a, const D3D11_SAMPLER_DESC& b) const {
        return key_order::sampler(a, b) < 0;
    }
};

// Bytes owned by the cache entry (allocated from the manager).
struct BytecodeKey {
    const u8* bytes = nullptr;
    u32 size = 0;
};
struct BytecodeKeyLess {
    bool operator()(const BytecodeKey& a, const BytecodeKey& b) const;
};

// The vertex-stage key and the element list (owned by the cache entry).
struct InputLayoutKey {
    const void* shader_key = nullptr;
    const D3D11_INPUT_ELEMENT_DESC* elements = nullptr;
    u32 count = 0;
};
struct InputLayoutKeyLess {
    bool operator()(const InputLayoutKey& a, const InputLayoutKey& b) const;
};

}  // namespace torven
