/*
 * Turns Direct3D 11 pipeline state into OpenGL state just before a draw or a dispatch.
 * prepare_draw() checks that the state can be drawn, then applies shaders, framebuffer,
 * fixed-function state, vertex input and shader resources; prepare_dispatch() does the same for
 * the compute stage alone. The object remembers what it last set and skips GL calls that would
 * change nothing, so code that alters the same GL state elsewhere has to invalidate that memory.
 * Framebuffers are cached under view serials until forget_view() drops them. init() comes first,
 * and the calls need the device's context current.
 */
#include "d3d11/gl_pipeline.h"

#include <algorithm>
#include <vector>

namespace d3d11_gl {

namespace {

// That is 4096 constants of 16 bytes. Missing storage buffers and vertex buffers are backed by the
// same size.
constexpr GLsizeiptr kFallbackBufferSize = 65536;  // the largest constant buffer

// Returns false, leaving mode as it was, for a topology not listed here; prepare_draw() then
// refuses the draw. Of the patch lists only the one with 3 control points is taken, which is why
// the patch size set there is fixed.
bool topology_mode(D3D11_PRIMITIVE_TOPOLOGY t, GLenum* mode) {
    switch (t) {
    case D3D11_PRIMITIVE_TOPOLOGY_POINTLIST: *mode = GL_POINTS; return true;
    case D3D11_PRIMITIVE_TOPOLOGY_LINELIST: *mode = GL_LINES; return true;
    case D3D11_PRIMITIVE_TOPOLOGY_LINESTRIP: *mode = GL_LINE_STRIP; return true;
    case D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST: *mode = GL_TRIANGLES; return true;
    case D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP: *mode = GL_TRIANGLE_STRIP; return true;
    case D3D11_PRIMITIVE_TOPOLOGY_3_CONTROL_POINT_PATCHLIST: *mode = GL_PATCHES; return true;
    default: return false;
    }
}

void set_cap(const GlApi& gl, GLenum cap, bool on) {
    if (on)
        gl.Enable(cap);
    else
        gl.Disable(cap);
}

}  // namespace

// The program pipeline stays bound from here on: use_program() only swaps the stages inside it.
void GlPipeline::init(const GlApi& gl) {
    gl.CreateProgramPipelines(1, &pipeline_);
    gl.BindProgramPipeline(pipeline_);
    // A core profile context cannot draw without a vertex array bound, so draws that have no input
    // layout use this one.
    gl.CreateVertexArrays(1, &empty_vertex_array_);
    std::vector<unsigned char> zeros(kFallbackBufferSize, 0);
    gl.CreateBuffers(1, &zero_buffer_);
    gl.NamedBufferData(zero_buffer_, kFallbackBufferSize, zeros.data(), GL_STATIC_DRAW);
    // Takes what shaders write to UAV slots with no buffer. It is separate from zero_buffer_ so
    // that such writes cannot spoil the zeros that empty constant buffer, view and vertex slots
    // read.
    gl.CreateBuffers(1, &sink_buffer_);
    gl.NamedBufferData(sink_buffer_, kFallbackBufferSize, nullptr, GL_DYNAMIC_DRAW);
    // Direct3D's default sampler: trilinear, clamped, white border.
    const D3D11_SAMPLER_DESC d = default_sampler_desc();
    gl.CreateSamplers(1, &default_sampler_);
    gl.SamplerParameteri(default_sampler_, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    gl.SamplerParameteri(default_sampler_, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    for (GLenum wrap : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
        gl.SamplerParameteri(default_sampler_, wrap, GL_CLAMP_TO_EDGE);
    gl.SamplerParameterfv(default_sampler_, GL_TEXTURE_BORDER_COLOR, d.BorderColor);
    // There are two so that a source and a destination can be attached at the same time.
    gl.CreateFramebuffers(2, scratch_);
    // Marks the remembered state as unknown, so that the first draw sends it whatever the members
    // held before.
    invalidate_bindings();
}

// For use after other code has changed rasterizer, depth, blend or draw framebuffer state
// directly. The all-ones values mean unknown; 0 would not do, since serial 0 stands for the
// default state object. Blending needs both of its marks: the serial makes apply_blend() look at
// the description again, and the flag makes apply_blend_targets() resend every group even where
// the fields match.
void GlPipeline::invalidate_output_state() {
    rasterizer_serial_ = ~0ull;
    depth_stencil_serial_ = ~0ull;
    blend_serial_ = ~0ull;
    blend_targets_known_ = false;
    bound_framebuffer_ = ~0u;
}

void GlPipeline::invalidate_bindings() {
    invalidate_output_state();
    // Here 0 is a real state, nothing bound, so unknown has to be ~0u. With 0 a stale program or
    // texture would be left in place when the next draw wants the slot empty.
    std::fill(std::begin(programs_), std::end(programs_), ~0u);
    std::fill(std::begin(textures_), std::end(textures_), ~0u);
    std::fill(std::begin(samplers_), std::end(samplers_), ~0u);
    std::fill(std::begin(images_), std::end(images_), ~0u);
    for (BufferBinding& b : uniforms_)
        b = BufferBinding{};
    for (BufferBinding& b : storage_)
        b = BufferBinding{};
    vertex_array_ = ~0u;
    element_buffer_ = ~0u;
    // Differs from 3, so the next patch draw sends the patch size again.
    patch_vertices_ = 0;
    viewports_known_ = false;
}

// Returns false when the draw has to be skipped: no vertex shader, no viewport, an unsupported
// topology or a shader that yields no program. In those cases dirty keeps its bits, so the changes
// still reach GL at the next draw that succeeds. On success mode_ holds the GL primitive type and
// dirty is 0.
bool GlPipeline::prepare_draw(const PipelineState& s, std::uint32_t& dirty) {
    const GlApi& gl = device_.gl();
    if (!s.stages[stage_index(ShaderStage::vertex)].core || s.viewport_count == 0 || !topology_mode(s.topology, &mode_))
        return false;
    // Graphics stages are those with an index below compute. Programs go first so that a shader
    // without a program stops the draw before framebuffer or fixed-function state is touched.
    for (int st = 0; st < stage_index(ShaderStage::compute); ++st)
        if (!use_program(gl, st, s.stages[st].core))
            return false;
    // The second test catches a framebuffer that was invalidated or deleted by forget_view() while
    // the caller's dirty bit was clear.
    if ((dirty & kDirtyFramebuffer) || bound_framebuffer_ == ~0u)
        apply_framebuffer(gl, s);
    // These three have no dirty bit; they compare serials and values themselves and return early
    // when nothing changed.
    apply_rasterizer(gl, s.rasterizer.get());
    apply_depth_stencil(gl, s.depth_stencil.get(), s.stencil_ref);
    apply_blend(gl, s.blend.get(), s.blend_factor, s.sample_mask);
    if ((dirty & kDirtyViewports) || !viewports_known_)
        apply_viewports(gl, s);
    if ((dirty & kDirtyScissors) || !viewports_known_)
        apply_scissors(gl, s);
    // Set only after both calls above, because the flag covers scissors as well as viewports.
    // Setting it between them would skip the scissors after an invalidation.
    viewports_known_ = true;
    if ((dirty & kDirtyVertexInput) || vertex_array_ == ~0u)
        apply_vertex_input(gl, s);
    if (mode_ == GL_PATCHES && patch_vertices_ != 3) {
        gl.PatchParameteri(GL_PATCH_VERTICES, 3);
        patch_vertices_ = 3;
    }
    // Runs at every draw without a dirty bit: the bind functions drop repeats, and a change of
    // render targets can alter which textures may be read even when the views stay the same.
    for (int st = 0; st < stage_index(ShaderStage::compute); ++st)
        if (s.stages[st].core)
            bind_stage(gl, s, st);
    dirty = 0;
    return true;
}

// Takes no dirty bits and leaves output state alone. It shares the binding caches with draws, so
// either may follow the other without an invalidation.
bool GlPipeline::prepare_dispatch(const PipelineState& s) {
    const GlApi& gl = device_.gl();
    int cs = stage_index(ShaderStage::compute);
    if (!s.stages[cs].core || !use_program(gl, cs, s.stages[cs].core))
        return false;
    bind_stage(gl, s, cs);
    return true;
}

// A null core gives program 0, which empties the stage; otherwise the shader of an earlier draw
// would keep running there. A core whose program is 0 has failed, and the stage keeps what it had.
bool GlPipeline::use_program(const GlApi& gl, int stage, ShaderCore* core) {
    GLuint program = core ? core->program(gl) : 0;
    if (core && !program)
        return false;
    if (programs_[stage] != program) {
        gl.UseProgramStages(pipeline_, gl_stage_bit(static_cast<ShaderStage>(stage)), program);
        programs_[stage] = program;
    }
    return true;
}

// Looks up a framebuffer by the serials of its views: entries 0 to 7 are the colour targets, entry
// 8 is the depth view, and 0 means an empty slot. The object is built at the first use of a
// combination and reused afterwards.
void GlPipeline::apply_framebuffer(const GlApi& gl, const PipelineState& s) {
    FramebufferKey key{};
    for (UINT i = 0; i < D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT; ++i)
        key[i] = s.targets[i] ? s.targets[i]->serial() : 0;
    key[8] = s.depth ? s.depth->serial() : 0;
    GLuint fbo;
    auto it = framebuffers_.find(key);
    if (it != framebuffers_.end()) {
        fbo = it->second;
    } else {
        gl.CreateFramebuffers(1, &fbo);
        GLenum draw[D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT];
        for (UINT i = 0; i < D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT; ++i) {
            // Shader output i has to land in attachment i, so gaps stay in the list as GL_NONE.
            // With targets 0 and 2 bound the list starts with attachment 0, none, attachment 2.
            draw[i] = GL_NONE;
            if (s.targets[i]) {
                draw[i] = GL_COLOR_ATTACHMENT0 + i;
                gl.NamedFramebufferTexture(fbo, draw[i], s.targets[i]->realize(gl), 0);
            }
        }
        if (s.depth) {
            // Only the packed format carries stencil; other depth views are attached as depth
            // alone.
            GLenum attachment =
                s.depth->shape().internal == GL_DEPTH24_STENCIL8 ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT;
            gl.NamedFramebufferTexture(fbo, attachment, s.depth->realize(gl), 0);
        }
        gl.NamedFramebufferDrawBuffers(fbo, D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT, draw);
        framebuffers_.emplace(key, fbo);
    }
    // Setting the same views again finds the same object, so the bind is skipped and the driver's
    // scene goes on.
    if (fbo != bound_framebuffer_) {
        device_.gl_context().hold_scene();  // the driver ends its scene here
        gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
        bound_framebuffer_ = fbo;
    }
}

// A null state means Direct3D's defaults and is remembered as serial 0.
void GlPipeline::apply_rasterizer(const GlApi& gl, const RasterizerState* r) {
    std::uint64_t serial = r ? r->serial() : 0;
    if (serial == rasterizer_serial_)
        return;
    rasterizer_serial_ = serial;
    const D3D11_RASTERIZER_DESC d = r ? r->desc() : default_rasterizer_desc();
    gl.PolygonMode(GL_FRONT_AND_BACK, d.FillMode == D3D11_FILL_WIREFRAME ? GL_LINE : GL_FILL);
    set_cap(gl, GL_CULL_FACE, d.CullMode != D3D11_CULL_NONE);
    // The face is left alone when culling is off, as GL ignores it then; it is set again whenever
    // a state that culls is applied.
    if (d.CullMode != D3D11_CULL_NONE)
        gl.CullFace(d.CullMode == D3D11_CULL_FRONT ? GL_FRONT : GL_BACK);
    // With the upper-left origin GL judges winding in window rows as stored,
    // top row first, as Direct3D judges it on screen.
    gl.FrontFace(d.FrontCounterClockwise ? GL_CCW : GL_CW);
    bool bias = d.DepthBias != 0 || d.SlopeScaledDepthBias != 0.0f;
    // GL enables the offset separately for filled and line polygons, so both are switched for the
    // bias to hold in wireframe too.
    set_cap(gl, GL_POLYGON_OFFSET_FILL, bias);
    set_cap(gl, GL_POLYGON_OFFSET_LINE, bias);
    if (bias) {
        // The entry point is optional. Without it the bias is applied with no clamp.
        if (gl.PolygonOffsetClamp)
            gl.PolygonOffsetClamp(d.SlopeScaledDepthBias, static_cast<float>(d.DepthBias), d.DepthBiasClamp);
        else
            gl.PolygonOffset(d.SlopeScaledDepthBias, static_cast<float>(d.DepthBias));
    }
    // The senses are opposite: Direct3D's flag asks for clipping at the near and far planes, while
    // GL's depth clamp turns that clipping off.
    set_cap(gl, GL_DEPTH_CLAMP, !d.DepthClipEnable);
    set_cap(gl, GL_SCISSOR_TEST, d.ScissorEnable);
}

// GL takes the stencil reference together with the comparison function, so a new reference alone
// is enough to send the block again.
void GlPipeline::apply_depth_stencil(const GlApi& gl, const DepthStencilState* state, UINT ref) {
    std::uint64_t serial = state ? state->serial() : 0;
    if (serial == depth_stencil_serial_ && ref == stencil_ref_)
        return;
    depth_stencil_serial_ = serial;
    stencil_ref_ = ref;
    const D3D11_DEPTH_STENCIL_DESC d = state ? state->desc() : default_depth_stencil_desc();
    set_cap(gl, GL_DEPTH_TEST, d.DepthEnable);
    gl.DepthMask(d.DepthWriteMask == D3D11_DEPTH_WRITE_MASK_ALL ? GL_TRUE : GL_FALSE);
    gl.DepthFunc(gl_comparison(d.DepthFunc));
    set_cap(gl, GL_STENCIL_TEST, d.StencilEnable);
    const D3D11_DEPTH_STENCILOP_DESC* faces[2] = {&d.FrontFace, &d.BackFace};
    const GLenum sides[2] = {GL_FRONT, GL_BACK};
    for (int i = 0; i < 2; ++i) {
        // Stencil values have 8 bits, so only the low byte of the reference is used: 0x1FF becomes
        // 0xFF.
        gl.StencilFuncSeparate(sides[i], gl_comparison(faces[i]->StencilFunc), static_cast<GLint>(ref & 0xFF),
                               d.StencilReadMask);
        gl.StencilOpSeparate(sides[i], gl_stencil_op(faces[i]->StencilFailOp),
                             gl_stencil_op(faces[i]->StencilDepthFailOp), gl_stencil_op(faces[i]->StencilPassOp));
    }
    gl.StencilMaskSeparate(GL_FRONT_AND_BACK, d.StencilWriteMask);
}

// The blend factor and sample mask are not part of the blend state object, so each is compared by
// value, apart from the serial.
void GlPipeline::apply_blend(const GlApi& gl, const BlendState* state, const FLOAT factor[4], UINT mask) {
    std::uint64_t serial = state ? state->serial() : 0;
    if (serial != blend_serial_) {
        blend_serial_ = serial;
        const D3D11_BLEND_DESC d = state ? state->desc() : default_blend_desc();
        // Alpha to coverage applies to the whole framebuffer, not to one draw buffer, so it is
        // tracked here and not among the per-target groups.
        if (!blend_targets_known_ || alpha_to_coverage_ != static_cast<bool>(d.AlphaToCoverageEnable)) {
            alpha_to_coverage_ = d.AlphaToCoverageEnable;
            set_cap(gl, GL_SAMPLE_ALPHA_TO_COVERAGE, alpha_to_coverage_);
        }
        apply_blend_targets(gl, d);
    }
    if (!std::equal(factor, factor + 4, blend_factor_)) {
        std::copy(factor, factor + 4, blend_factor_);
        gl.BlendColor(factor[0], factor[1], factor[2], factor[3]);
    }
    if (mask != sample_mask_) {
        sample_mask_ = mask;
        // A mask of all ones excludes no sample, so the test can be off.
        set_cap(gl, GL_SAMPLE_MASK, mask != 0xFFFFFFFFu);
        gl.SampleMaski(0, mask);
    }
}

// Sets, per group of fields, only what changed; a change that reaches every
// draw buffer alike takes the one call that sets them all.
void GlPipeline::apply_blend_targets(const GlApi& gl, const D3D11_BLEND_DESC& d) {
    constexpr UINT n = D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT;
    D3D11_RENDER_TARGET_BLEND_DESC next[n];
    // Without independent blending Direct3D uses entry 0 for all targets. Copying it to the eight
    // entries makes them uniform, so each group that changed takes the single call.
    for (UINT i = 0; i < n; ++i)
        next[i] = d.IndependentBlendEnable ? d.RenderTarget[i] : d.RenderTarget[0];
    auto same_enable = [](const auto& a, const auto& b) { return a.BlendEnable == b.BlendEnable; };
    auto same_func = [](const auto& a, const auto& b) {
        return a.SrcBlend == b.SrcBlend && a.DestBlend == b.DestBlend && a.SrcBlendAlpha == b.SrcBlendAlpha &&
               a.DestBlendAlpha == b.DestBlendAlpha;
    };
    auto same_op = [](const auto& a, const auto& b) {
        return a.BlendOp == b.BlendOp && a.BlendOpAlpha == b.BlendOpAlpha;
    };
    auto same_mask = [](const auto& a, const auto& b) { return a.RenderTargetWriteMask == b.RenderTargetWriteMask; };
    // same compares one group of fields, all sets the group on every draw buffer and one sets it
    // on a single buffer. Unknown targets count as changed.
    auto update = [&](auto same, auto all, auto one) {
        bool uniform = true, any = !blend_targets_known_;
        for (UINT i = 0; i < n; ++i) {
            uniform = uniform && same(next[i], next[0]);
            any = any || !same(next[i], blend_targets_[i]);
        }
        if (!any)
            return;
        if (uniform) {
            all(next[0]);
            return;
        }
        // Suppose only target 3 changes its write mask, from 15 to 7, while the others stay at 15.
        // The enable, function and equation groups return early, and the mask group makes one
        // call, ColorMaski for buffer 3 with red, green and blue on and alpha off.
        for (UINT i = 0; i < n; ++i)
            if (!blend_targets_known_ || !same(next[i], blend_targets_[i]))
                one(i, next[i]);
    };
    update(
        same_enable, [&](const auto& t) { set_cap(gl, GL_BLEND, t.BlendEnable); },
        [&](GLuint i, const auto& t) {
            if (t.BlendEnable)
                gl.Enablei(GL_BLEND, i);
            else
                gl.Disablei(GL_BLEND, i);
        });
    update(
        same_func,
        [&](const auto& t) {
            gl.BlendFuncSeparate(gl_blend(t.SrcBlend), gl_blend(t.DestBlend), gl_blend(t.SrcBlendAlpha),
                                 gl_blend(t.DestBlendAlpha));
        },
        [&](GLuint i, const auto& t) {
            gl.BlendFuncSeparatei(i, gl_blend(t.SrcBlend), gl_blend(t.DestBlend), gl_blend(t.SrcBlendAlpha),
                                  gl_blend(t.DestBlendAlpha));
        });
    update(
        same_op, [&](const auto& t) { gl.BlendEquationSeparate(gl_blend_op(t.BlendOp), gl_blend_op(t.BlendOpAlpha)); },
        [&](GLuint i, const auto& t) {
            gl.BlendEquationSeparatei(i, gl_blend_op(t.BlendOp), gl_blend_op(t.BlendOpAlpha));
        });
    update(
        same_mask,
        [&](const auto& t) {
            UINT8 m = t.RenderTargetWriteMask;
            gl.ColorMask(m & 1, (m >> 1) & 1, (m >> 2) & 1, (m >> 3) & 1);
        },
        [&](GLuint i, const auto& t) {
            UINT8 m = t.RenderTargetWriteMask;
            gl.ColorMaski(i, m & 1, (m >> 1) & 1, (m >> 2) & 1, (m >> 3) & 1);
        });
    // Stored after the last group, since all four compare against the previous values.
    std::copy(next, next + n, blend_targets_);
    blend_targets_known_ = true;
}

// TopLeftY is passed without a flip because the rows are stored top first. Only the first
// viewport_count entries are set; prepare_draw() has already refused a count of 0.
void GlPipeline::apply_viewports(const GlApi& gl, const PipelineState& s) {
    for (UINT i = 0; i < s.viewport_count; ++i) {
        const D3D11_VIEWPORT& v = s.viewports[i];
        gl.ViewportIndexedf(i, v.TopLeftX, v.TopLeftY, v.Width, v.Height);
        gl.DepthRangeIndexed(i, v.MinDepth, v.MaxDepth);
    }
}

void GlPipeline::apply_scissors(const GlApi& gl, const PipelineState& s) {
    if (s.scissor_count == 0) {
        gl.ScissorIndexed(0, 0, 0, 0, 0);  // Direct3D's cleared rectangles are empty
        return;
    }
    for (UINT i = 0; i < s.scissor_count; ++i) {
        const D3D11_RECT& r = s.scissors[i];
        // GL rejects a negative width or height and would keep the old rectangle. With left 100
        // and right 40 the width of -60 becomes 0, an empty rectangle.
        gl.ScissorIndexed(i, r.left, r.top, std::max(0, r.right - r.left), std::max(0, r.bottom - r.top));
    }
}

void GlPipeline::apply_vertex_input(const GlApi& gl, const PipelineState& s) {
    InputLayout* layout = s.layout.get();
    GLuint vao = layout ? layout->realize(gl) : empty_vertex_array_;
    if (vao != vertex_array_) {
        gl.BindVertexArray(vao);
        vertex_array_ = vao;
        // The index buffer binding belongs to the vertex array, so what was known of it ends with
        // the switch.
        element_buffer_ = ~0u;
    }
    // Only the slots up to the last one the layout reads matter.
    UINT used = 0;
    // Counts up to the highest bit set: a mask of binary 101 gives 3, so slot 1 is filled too
    // although the layout does not read it.
    for (unsigned mask = layout ? layout->slot_mask() : 0; mask; mask >>= 1)
        ++used;
    if (used > 0) {
        GLuint buffers[D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT];
        GLintptr offsets[D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT];
        GLsizei strides[D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT];
        for (UINT i = 0; i < used; ++i) {
            const VertexBufferSlot& slot = s.vertex_buffers[i];
            // An empty slot reads the zero buffer with stride 0, so every vertex gets the same
            // zeros and the read cannot run past its end.
            buffers[i] = slot.buffer ? slot.buffer->realize(gl) : zero_buffer_;
            offsets[i] = slot.buffer ? slot.offset : 0;
            strides[i] = slot.buffer ? static_cast<GLsizei>(slot.stride) : 0;
        }
        gl.VertexArrayVertexBuffers(vao, 0, static_cast<GLsizei>(used), buffers, offsets, strides);
    }
    GLuint elements = s.index_buffer ? s.index_buffer->realize(gl) : 0;
    if (elements != element_buffer_) {
        gl.VertexArrayElementBuffer(vao, elements);
        element_buffer_ = elements;
    }
}

// Compares whole textures, not views, so a view of another level or slice of a bound target counts
// as a conflict as well. Views without a texture never conflict.
bool GlPipeline::hazard(const PipelineState& s, const ViewTarget& view) const {
    // Direct3D never lets a stage read what the output merger writes.
    const Texture2D* t = view.texture();
    if (!t)
        return false;
    for (const Ref<RenderTargetView>& target : s.targets)
        if (target && target->texture() == t)
            return true;
    return s.depth && s.depth->texture() == t;
}

// Walks only the bindings the shader declares, so other units keep what they had. slot is the
// Direct3D slot and gl_binding the GL one. The stage must have a core; both callers check that.
void GlPipeline::bind_stage(const GlApi& gl, const PipelineState& s, int st) {
    const StageState& stage = s.stages[st];
    for (const BindingEntry& b : stage.core->bindings()) {
        switch (b.kind) {
        case BindingKind::constant_buffer: {
            Buffer* buffer = stage.constant_buffers[b.slot].get();
            if (buffer)
                bind_uniform(gl, b.gl_binding, buffer->realize(gl), 0, buffer->size());
            else
                bind_uniform(gl, b.gl_binding, zero_buffer_, 0, kFallbackBufferSize);
            break;
        }
        case BindingKind::texture: {
            ShaderResourceView* v = stage.views[b.slot].get();
            // An empty slot, a view without a texture and a texture being rendered to all bind 0.
            GLuint texture = v && v->texture() && !hazard(s, *v) ? v->realize(gl) : 0;
            GLuint sampler = 0;
            // Sampler 0 leaves the texture's own parameters in force, for bindings that name no
            // sampler. A named but empty slot gets Direct3D's default sampler instead.
            if (b.sampler_slot != kNoSampler) {
                SamplerState* smp = stage.samplers[b.sampler_slot].get();
                sampler = smp ? smp->realize(gl, device_.gl_context().max_anisotropy()) : default_sampler_;
            }
            bind_texture(gl, b.gl_binding, texture, sampler);
            break;
        }
        case BindingKind::buffer_view: {
            ShaderResourceView* v = stage.views[b.slot].get();
            if (v && v->buffer())
                bind_storage(gl, b.gl_binding, v->realize(gl), v->buffer_offset(), v->buffer_size());
            else
                bind_storage(gl, b.gl_binding, zero_buffer_, 0, kFallbackBufferSize);
            break;
        }
        case BindingKind::buffer_uav: {
            // UAVs come from the pipeline state, not from the stage: the stages share one set of
            // slots.
            UnorderedAccessView* u = s.uavs[b.slot].get();
            if (u && u->buffer())
                bind_storage(gl, b.gl_binding, u->realize(gl), u->buffer_offset(), u->buffer_size());
            else
                bind_storage(gl, b.gl_binding, sink_buffer_, 0, kFallbackBufferSize);
            break;
        }
        case BindingKind::texture_uav: {
            UnorderedAccessView* u = s.uavs[b.slot].get();
            bind_image(gl, b.gl_binding, u && u->texture() ? u : nullptr);
            break;
        }
        }
    }
}

// The range is part of the comparison, because one buffer can be bound again with another offset
// or size.
void GlPipeline::bind_uniform(const GlApi& gl, GLuint index, GLuint buffer, GLintptr offset, GLsizeiptr size) {
    BufferBinding& b = uniforms_[index];
    if (b.buffer == buffer && b.offset == offset && b.size == size)
        return;
    b = {buffer, offset, size};
    gl.BindBufferRange(GL_UNIFORM_BUFFER, index, buffer, offset, size);
}

void GlPipeline::bind_storage(const GlApi& gl, GLuint index, GLuint buffer, GLintptr offset, GLsizeiptr size) {
    BufferBinding& b = storage_[index];
    if (b.buffer == buffer && b.offset == offset && b.size == size)
        return;
    b = {buffer, offset, size};
    gl.BindBufferRange(GL_SHADER_STORAGE_BUFFER, index, buffer, offset, size);
}

void GlPipeline::bind_texture(const GlApi& gl, GLuint unit, GLuint texture, GLuint sampler) {
    if (textures_[unit] != texture) {
        gl.BindTextureUnit(unit, texture);
        textures_[unit] = texture;
    }
    if (samplers_[unit] != sampler) {
        gl.BindSampler(unit, sampler);
        samplers_[unit] = sampler;
    }
}

void GlPipeline::bind_image(const GlApi& gl, GLuint unit, ViewTarget* view) {
    GLuint name = view ? view->realize(gl) : 0;
    if (images_[unit] == name)
        return;
    images_[unit] = name;
    if (!view) {
        // GL wants a valid format even when the unit is being emptied; nothing is read through it.
        gl.BindImageTexture(unit, 0, 0, GL_FALSE, 0, GL_READ_WRITE, GL_R32F);
        return;
    }
    const TextureViewShape& shape = view->shape();
    // An array view is bound with all its layers so that the shader can choose one; other views
    // bind a single image.
    gl.BindImageTexture(unit, name, 0, shape.target == GL_TEXTURE_2D_ARRAY ? GL_TRUE : GL_FALSE, 0, GL_READ_WRITE,
                        shape.internal);
}

GLuint GlPipeline::target_framebuffer(RenderTargetView& view) {
    return single_framebuffer(view.serial(), GL_COLOR_ATTACHMENT0, view.realize(device_.gl()));
}

GLuint GlPipeline::depth_framebuffer(DepthStencilView& view) {
    GLenum attachment =
        view.shape().internal == GL_DEPTH24_STENCIL8 ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT;
    return single_framebuffer(view.serial(), attachment, view.realize(device_.gl()));
}

// Keeps one framebuffer per view, apart from the combinations used for drawing. The serial alone
// is the key, so a colour view and a depth view must not share one. texture is used only when the
// framebuffer is first made.
GLuint GlPipeline::single_framebuffer(std::uint64_t serial, GLenum attachment, GLuint texture) {
    const GlApi& gl = device_.gl();
    auto it = single_framebuffers_.find(serial);
    if (it != single_framebuffers_.end())
        return it->second;
    GLuint fbo;
    gl.CreateFramebuffers(1, &fbo);
    gl.NamedFramebufferTexture(fbo, attachment, texture, 0);
    // With a depth view there is no colour attachment to draw to.
    GLenum draw = attachment == GL_COLOR_ATTACHMENT0 ? GL_COLOR_ATTACHMENT0 : GL_NONE;
    gl.NamedFramebufferDrawBuffers(fbo, 1, &draw);
    single_framebuffers_.emplace(serial, fbo);
    return fbo;
}

// Attaches the texture anew at each call, so a framebuffer returned earlier for the same which now
// refers to the new texture and level. It binds nothing.
GLuint GlPipeline::scratch_framebuffer(int which, GLuint texture, GLint level) {
    const GlApi& gl = device_.gl();
    GLuint fbo = scratch_[which];
    gl.NamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, texture, level);
    gl.NamedFramebufferReadBuffer(fbo, GL_COLOR_ATTACHMENT0);
    GLenum draw = GL_COLOR_ATTACHMENT0;
    gl.NamedFramebufferDrawBuffers(fbo, 1, &draw);
    return fbo;
}

// Drops the framebuffers that include the view with this serial, both the drawing combinations and
// the single one. The serial must not be 0, which marks empty slots in the keys.
void GlPipeline::forget_view(const GlApi& gl, std::uint64_t serial) {
    for (auto it = framebuffers_.begin(); it != framebuffers_.end();) {
        if (std::find(it->first.begin(), it->first.end(), serial) != it->first.end()) {
            // Deleting the bound framebuffer makes GL fall back to framebuffer 0. Marking it
            // unknown makes the next draw bind one again even with no dirty bit set.
            if (bound_framebuffer_ == it->second)
                bound_framebuffer_ = ~0u;
            gl.DeleteFramebuffers(1, &it->second);
            it = framebuffers_.erase(it);
        } else {
            ++it;
        }
    }
    auto single = single_framebuffers_.find(serial);
    if (single != single_framebuffers_.end()) {
        gl.DeleteFramebuffers(1, &single->second);
        single_framebuffers_.erase(single);
    }
}

}  // namespace d3d11_gl
