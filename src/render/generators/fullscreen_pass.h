#pragma once
// The full-screen pass: one triangle over the whole viewport drawn with a
// shader that reads named input textures and writes up to eight named
// targets and a depth-stencil target, optionally clearing them first.
// Post-processing chains are made of it.
//
// The triangle covers clip space x -1..3 and y -3..1, so the visible square
// gets texture coordinates (0, 0) at its top left to (1, 1) at its bottom
// right; a pass that respects the source viewport maps them to the
// pixel-snapped part of the output the viewport covers, uploading the
// vertices again only when the viewport rectangle changes.
//
//   // {"type": "fullscreen_pass", "shader": "blit", "input": "hdr",
//   //  "output": "back_buffer", "clear_flags": "SURFACE"}

#include "render/d3d11/render_resource.h"
#include "render/draw_batch.h"
#include "render/resource_generator.h"
#include "render/shader_context.h"

namespace torven::resource_generator {

constexpr u32 clear_flag_surface = 1;
constexpr u32 clear_flag_depth = 2;
constexpr u32 clear_flag_stencil = 4;

class FullscreenPass final : public ModifierBase {
public:
    static constexpr u32 vertex_count = 3;
    static constexpr u32 vertex_stride = 20;  // x, y, z, u, v

    explicit FullscreenPass(ResourceGeneratorTable& table);
    ~FullscreenPass() override;

    ResourceGeneratorTable* owner;
    VertexBufferDescription* vertex_buffer;
    VertexDeclarationDescription* vertex_declaration;
    Array<u8> vertex_data;  // 60 bytes
    u32 outputs[max_outputs] = {};
    u32 depth_stencil_target = 0;
    u32 clear_flags = 0;
    Array<u32> inputs;
    u32 material = 0;
    ShaderContext shader_context;
    DrawResourceEntry streams[2];
    DrawBatch batch;
    f32 cached_viewport[6];  // x, y, width, height, min and max depth; NaN: none yet
    bool respect_source_viewport = true;
    // The material's name as the configuration gives it (the configuration
    // stays loaded while its generators exist), and whether its absence from
    // the shading environment was logged.
    const char* material_name = "";
    bool material_reported = false;
    // The "output" text, for lines; the template last checked for reading
    // an output it writes, and whether it does (the pass then draws
    // nothing: a target cannot be sampled while it is drawn into).
    const char* output_names = "";
    const ShaderResources* checked_shader = nullptr;
    bool samples_output = false;
};

// The texture coordinate of vertex i (u, v) as the pass holds it now.
void fullscreen_texcoord(const FullscreenPass& pass, u32 vertex, f32& u, f32& v);

}  // namespace torven::resource_generator
