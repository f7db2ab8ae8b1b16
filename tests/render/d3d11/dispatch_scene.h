#pragma once
// A scene recorded as the renderer records one: a render context with a
// targets group (the swap chain's back buffer, a dependent depth target,
// a viewport, a clear), lit quads drawn by a two-pass shader (the second
// pass adds a constant grey) and, between the passes, a viewport-only group.
// Each draw carries its own constants. With several shaders (each with its
// own depth bias, so every pass program differs) draws take them in turn.
//
//   DispatchScene scene(*device, window);
//   RenderContext* c = scene.record(4); device->dispatch(1, &c);

#include <cstdint>
#include <vector>

#include "application/window.h"
#include "render/d3d11/d3d_render_device.h"
#include "render/d3d11/d3d_resource_manager.h"
#include "render/d3d11/shader_program_record.h"
#include "render/draw_batch.h"
#include "render/layer_config.h"
#include "render/shader_binding.h"

namespace torven::test {

class DispatchScene {
public:
    // dynamic: vertex and index data stay on the CPU side and reach the GPU
    // through the executor's rings at every draw.
    DispatchScene(D3DRenderDevice& device, Window& window, u32 shaders = 1, bool dynamic = false);
    ~DispatchScene();

    // A context holding two groups and `draws` draws (two items each),
    // acquired from the device; release it after the dispatch.
    RenderContext* record(u32 draws);
    // The swap chain's back buffer as RGBA8 rows.
    std::vector<std::uint8_t> read_back();
    u32 width() const;
    u32 height() const;

    D3DRenderDevice& device;
    u32 chain = 0;
    DependentRenderTarget depth;
    VertexBufferDescription vertices{};
    IndexBufferDescription indices{};
    VertexDeclarationDescription declaration{};
    std::vector<ShaderProgramSource> programs;
    std::vector<ShaderPassTable> tables;
    ShaderPassKeys pass_keys[2] = {};
    LayerConfig layer;
    std::vector<std::vector<std::uint8_t>> device_data;
    std::vector<std::uint8_t> resource_list;
    alignas(16) std::uint8_t block_data[64] = {};
    VariableBlock block{};
    DrawResourceEntry entries[3] = {};
    Array<u8> vertex_bytes;
    Array<u8> index_bytes;
};

// The pass keys of the scene: pass 1 in layer 1, pass 2 in layer 2.
constexpr u64 scene_layer_key(u64 layer) { return layer << 55; }

}  // namespace torven::test
