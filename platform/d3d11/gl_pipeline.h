#pragma once
// Turns a PipelineState into GL state before a draw or dispatch, keeping a
// shadow of what GL holds so that a run of draws sets only what changed:
// state objects are compared by serial, bindings per binding point. It also
// owns the GL objects the context needs for itself: the program pipeline,
// framebuffers (cached per set of views), the fallback buffer and sampler.
//
// Render thread only, with the device's GL context current.
//
//   GlPipeline p(device); p.init(gl);
//   if (p.prepare_draw(state, dirty)) gl.DrawArraysInstancedBaseInstance(p.mode(), 0, 3, 1, 0);

#include <array>
#include <map>
#include <unordered_map>

#include "d3d11/pipeline_state.h"

namespace d3d11_gl {

class GlPipeline {
public:
    explicit GlPipeline(Device& device) : device_(device) {}
    ~GlPipeline() = default;  // GL objects end with the context
    GlPipeline(const GlPipeline&) = delete;
    GlPipeline& operator=(const GlPipeline&) = delete;

    bool ready() const { return pipeline_ != 0; }
    void init(const GlApi& gl);

    // Applies what a draw needs; false when the draw must be skipped (no
    // vertex shader, a shader that does not compile, no viewport, an
    // undefined topology). Clears the dirty bits it handled.
    bool prepare_draw(const PipelineState& s, std::uint32_t& dirty);
    GLenum mode() const { return mode_; }
    bool prepare_dispatch(const PipelineState& s);

    // Single-attachment framebuffers for clears and copies.
    GLuint target_framebuffer(RenderTargetView& view);
    GLuint depth_framebuffer(DepthStencilView& view);
    // A scratch framebuffer with one texture level (or layer) attached.
    GLuint scratch_framebuffer(int which, GLuint texture, GLint level);

    // GL state changed behind the shadow's back (clears, blits).
    void invalidate_output_state();
    // Names were deleted: forget every cached binding.
    void invalidate_bindings();
    void forget_view(const GlApi& gl, std::uint64_t serial);

private:
    void apply_framebuffer(const GlApi& gl, const PipelineState& s);
    void apply_rasterizer(const GlApi& gl, const RasterizerState* r);
    void apply_depth_stencil(const GlApi& gl, const DepthStencilState* d, UINT ref);
    void apply_blend(const GlApi& gl, const BlendState* b, const FLOAT factor[4], UINT mask);
    void apply_blend_targets(const GlApi& gl, const D3D11_BLEND_DESC& d);
    void apply_viewports(const GlApi& gl, const PipelineState& s);
    void apply_scissors(const GlApi& gl, const PipelineState& s);
    void apply_vertex_input(const GlApi& gl, const PipelineState& s);
    bool use_program(const GlApi& gl, int stage, ShaderCore* core);
    void bind_stage(const GlApi& gl, const PipelineState& s, int stage);
    bool hazard(const PipelineState& s, const ViewTarget& view) const;
    GLuint single_framebuffer(std::uint64_t serial, GLenum attachment, GLuint texture);

    void bind_uniform(const GlApi& gl, GLuint index, GLuint buffer, GLintptr offset, GLsizeiptr size);
    void bind_storage(const GlApi& gl, GLuint index, GLuint buffer, GLintptr offset, GLsizeiptr size);
    void bind_texture(const GlApi& gl, GLuint unit, GLuint texture, GLuint sampler);
    void bind_image(const GlApi& gl, GLuint unit, ViewTarget* view);

    struct BufferBinding {
        GLuint buffer = ~0u;
        GLintptr offset = 0;
        GLsizeiptr size = 0;
    };
    using FramebufferKey = std::array<std::uint64_t, 9>;

    Device& device_;
    GLuint pipeline_ = 0;
    GLuint empty_vertex_array_ = 0;
    GLuint zero_buffer_ = 0;  // reads of unbound constant, vertex and structured buffers
    GLuint sink_buffer_ = 0;  // writes to unbound buffer UAVs
    GLuint default_sampler_ = 0;
    GLuint scratch_[2] = {};
    GLenum mode_ = GL_TRIANGLES;

    std::map<FramebufferKey, GLuint> framebuffers_;
    std::unordered_map<std::uint64_t, GLuint> single_framebuffers_;

    // Shadow of GL.
    GLuint bound_framebuffer_ = ~0u;
    std::uint64_t rasterizer_serial_ = ~0ull;
    std::uint64_t depth_stencil_serial_ = ~0ull;
    UINT stencil_ref_ = 0;
    std::uint64_t blend_serial_ = ~0ull;
    // What GL holds for each draw buffer, to set only the fields that change.
    D3D11_RENDER_TARGET_BLEND_DESC blend_targets_[D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT] = {};
    bool blend_targets_known_ = false;
    bool alpha_to_coverage_ = false;
    FLOAT blend_factor_[4] = {};
    UINT sample_mask_ = 0;
    GLuint programs_[kShaderStageCount];
    GLuint vertex_array_ = ~0u;
    GLuint element_buffer_ = ~0u;  // of the bound vertex array
    GLint patch_vertices_ = 0;
    bool viewports_known_ = false;
    BufferBinding uniforms_[kMaxUniformBinding];
    BufferBinding storage_[kMaxStorageBinding];
    GLuint textures_[kMaxTextureUnit];
    GLuint samplers_[kMaxTextureUnit];
    GLuint images_[kMaxImageUnit];
};

}  // namespace d3d11_gl
