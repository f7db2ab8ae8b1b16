#pragma once
// A render target record as the device hands it out, for tests that bind
// targets by hand.

#include "render/d3d11/render_resource.h"

namespace torven::test {

inline RenderTarget make_target(u32 width, u32 height, u32 faces = 1) {
    RenderTarget target(render_resource_kind_render_target);
    target.width = width;
    target.height = height;
    target.faces = faces;
    target.swap_chain = 0;  // an ordinary target, not a per-swap-chain template
    return target;
}

}  // namespace torven::test
