// Draw submission overhead: a frame of 10,000 small draws, each changing
// shaders, blend state, constants, vertex-buffer offset and texture, issued
// through the stand-in's Direct3D calls and, as the baseline, directly in GL
// on the same kind of context. Triangles lie outside a tiny viewport, so
// llvmpipe clips them and its rasterisation takes no part; both frames end
// with glFinish so the driver's work on the draws is counted on both sides.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "content/shader_container_writer.h"
#include "d3d11/com_object.h"
#include "d3d11/device.h"
#include "d3d11/standin.h"
#include "window/win32_window.h"

namespace {

using d3d11_gl::BindingKind;
using d3d11_gl::Ref;
using d3d11_gl::ShaderStage;

// Draws per frame, and so per benchmark iteration; both benchmarks must share it for their times
// to compare.
constexpr int kDraws = 10000;
constexpr int kTextures = 3;

// Shared by both benchmarks. The block sits at binding 0 here and at 56 in the pixel shaders, so
// the two stages never compete for one GL uniform binding.
const char* kVertexSource = R"(#version 450 core
layout(location = 0) in vec3 position;
layout(std140, binding = 0) uniform Object { vec4 offset; vec4 colour; };
out gl_PerVertex { vec4 gl_Position; };
void main() { gl_Position = vec4(position + offset.xyz, 1.0); }
)";

// Two pixel shaders that differ, so that every draw switches programs.
const char* kPixelSources[2] = {R"(#version 450 core
layout(std140, binding = 56) uniform Object { vec4 offset; vec4 colour; };
layout(binding = 0) uniform sampler2D image;
layout(location = 0) out vec4 target;
void main() { target = colour * texture(image, vec2(0.5)); }
)",
                                R"(#version 450 core
layout(std140, binding = 56) uniform Object { vec4 offset; vec4 colour; };
layout(binding = 0) uniform sampler2D image;
layout(location = 0) out vec4 target;
void main() { target = colour + texture(image, vec2(0.25)); }
)"};

std::vector<std::uint8_t> container(ShaderStage stage, const char* source,
                                    std::vector<torven::content::ShaderInput> inputs,
                                    std::vector<d3d11_gl::BindingEntry> bindings) {
    std::vector<std::uint8_t> bytes;
    torven::content::write_shader_container({stage, source, std::move(inputs), std::move(bindings)}, bytes, nullptr);
    return bytes;
}

// Four triangles far outside clip space, one per vertex-buffer offset.
std::vector<float> offscreen_triangles() {
    // Each triangle is 9 floats, or 36 bytes, which is the step of the vertex-buffer offset in the
    // draw loops. Triangle 0 spans x and y from 5 to 6, and the shader sets w to 1, so it lies
    // well beyond the clip limit of 1; the constants shift it by at most 0.006.
    std::vector<float> v;
    for (int t = 0; t < 4; ++t)
        v.insert(v.end(), {5.0f + t, 5.0f, 0.5f, 6.0f + t, 5.0f, 0.5f, 5.0f + t, 6.0f, 0.5f});
    return v;
}

// Must match the std140 block Object in the shaders: offset at byte 0, colour at byte 16, 32 bytes
// in all.
struct Constants {
    float offset[4];
    float colour[4];
};

struct Device {
    Ref<ID3D11Device> device;
    Ref<ID3D11DeviceContext> context;
    bool ok = false;

    Device() {
        // Makes llvmpipe work without extra threads. It has to be set before the device creates
        // its context, and the final 0 leaves a value already in the environment alone.
        setenv("LP_NUM_THREADS", "0", 0);
        win32::init_window_system(win32::Backend::headless);
        ID3D11Device* d = nullptr;
        ID3D11DeviceContext* c = nullptr;
        ok = SUCCEEDED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                         &d, nullptr, &c));
        // adopt takes over the reference that the create call returned, so no Release follows here
        // or at the other adopt calls.
        device = Ref<ID3D11Device>::adopt(d);
        context = Ref<ID3D11DeviceContext>::adopt(c);
    }
    d3d11_gl::Device& internal() { return *static_cast<d3d11_gl::Device*>(device.get()); }
};

// Creates its resources up front, so that the timed loop holds only state changes, constant
// updates, draws and the closing glFinish. The device is declared first and is therefore destroyed
// after the resources made from it.
void BM_StandInDraws(benchmark::State& state) {
    Device d;
    if (!d.ok) {
        state.SkipWithError("no GL 4.5 context");
        return;
    }
    ID3D11Device* dev = d.device.get();
    ID3D11DeviceContext* ctx = d.context.get();
    Ref<ID3D11VertexShader> vs;
    Ref<ID3D11PixelShader> ps[2];
    // Kept in a variable because CreateInputLayout below needs the same bytes to match its
    // elements to the shader's inputs.
    std::vector<std::uint8_t> vcode =
        container(ShaderStage::vertex, kVertexSource, {{"POSITION", 0, 0, d3d11_gl::ComponentType::float32}},
                  {{BindingKind::constant_buffer, 0, 0, 0}});
    ID3D11VertexShader* raw_vs = nullptr;
    dev->CreateVertexShader(vcode.data(), vcode.size(), nullptr, &raw_vs);
    vs = Ref<ID3D11VertexShader>::adopt(raw_vs);
    for (int i = 0; i < 2; ++i) {
        // Ties Direct3D constant-buffer slot 0 to GL binding 56 and texture slot 0 to unit 0, the
        // numbers written in the pixel sources.
        std::vector<std::uint8_t> p =
            container(ShaderStage::pixel, kPixelSources[i], {},
                      {{BindingKind::constant_buffer, 0, 56, 0}, {BindingKind::texture, 0, 0, 0}});
        ID3D11PixelShader* raw = nullptr;
        dev->CreatePixelShader(p.data(), p.size(), nullptr, &raw);
        ps[i] = Ref<ID3D11PixelShader>::adopt(raw);
    }
    D3D11_INPUT_ELEMENT_DESC element{"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0};
    ID3D11InputLayout* raw_layout = nullptr;
    dev->CreateInputLayout(&element, 1, vcode.data(), vcode.size(), &raw_layout);
    Ref<ID3D11InputLayout> layout = Ref<ID3D11InputLayout>::adopt(raw_layout);
    std::vector<float> triangles = offscreen_triangles();
    D3D11_BUFFER_DESC vbd{
        static_cast<UINT>(triangles.size() * 4), D3D11_USAGE_IMMUTABLE, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
    D3D11_SUBRESOURCE_DATA vinit{triangles.data(), 0, 0};
    ID3D11Buffer* raw_vb = nullptr;
    dev->CreateBuffer(&vbd, &vinit, &raw_vb);
    Ref<ID3D11Buffer> vb = Ref<ID3D11Buffer>::adopt(raw_vb);
    // Dynamic with CPU write access, as Map with WRITE_DISCARD requires.
    D3D11_BUFFER_DESC cbd{
        sizeof(Constants), D3D11_USAGE_DYNAMIC, D3D11_BIND_CONSTANT_BUFFER, D3D11_CPU_ACCESS_WRITE, 0, 0};
    ID3D11Buffer* raw_cb = nullptr;
    dev->CreateBuffer(&cbd, nullptr, &raw_cb);
    Ref<ID3D11Buffer> cb = Ref<ID3D11Buffer>::adopt(raw_cb);
    Ref<ID3D11ShaderResourceView> views[kTextures];
    for (int i = 0; i < kTextures; ++i) {
        // Opaque, with 0x40 in one channel: red for i = 0 (0xFF000040), green for 1, blue for 2.
        std::uint32_t texel = 0xFF000000u | (0x40u << (8 * i));
        D3D11_TEXTURE2D_DESC td{
            1, 1, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_IMMUTABLE, D3D11_BIND_SHADER_RESOURCE, 0, 0};
        D3D11_SUBRESOURCE_DATA tinit{&texel, 4, 0};
        ID3D11Texture2D* t = nullptr;
        dev->CreateTexture2D(&td, &tinit, &t);
        ID3D11ShaderResourceView* v = nullptr;
        dev->CreateShaderResourceView(t, nullptr, &v);
        // The view holds its own reference to the texture, so the local one can go.
        t->Release();
        views[i] = Ref<ID3D11ShaderResourceView>::adopt(v);
    }
    Ref<ID3D11BlendState> blends[2];
    for (int i = 0; i < 2; ++i) {
        D3D11_BLEND_DESC b{};
        // The two states differ only in whether blending is on: off in blends[0], on in blends[1].
        for (auto& t : b.RenderTarget)
            t = {i == 1,          D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD,
                 D3D11_BLEND_ONE, D3D11_BLEND_ZERO,      D3D11_BLEND_OP_ADD,        0x0F};
        ID3D11BlendState* raw = nullptr;
        dev->CreateBlendState(&b, &raw);
        blends[i] = Ref<ID3D11BlendState>::adopt(raw);
    }
    D3D11_TEXTURE2D_DESC rtd{
        16, 16, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_RENDER_TARGET, 0, 0};
    ID3D11Texture2D* rt = nullptr;
    dev->CreateTexture2D(&rtd, nullptr, &rt);
    ID3D11RenderTargetView* rtv = nullptr;
    dev->CreateRenderTargetView(rt, nullptr, &rtv);
    rt->Release();
    // Keeps the view alive while the loop goes on using the raw rtv pointer.
    Ref<ID3D11RenderTargetView> target = Ref<ID3D11RenderTargetView>::adopt(rtv);

    const d3d11_gl::GlApi& gl = d.internal().gl();
    for (auto _ : state) {
        // State that stays the same for the whole frame is set once per iteration, outside the
        // draw loop.
        ctx->OMSetRenderTargets(1, &rtv, nullptr);
        D3D11_VIEWPORT vp{0, 0, 16, 16, 0, 1};
        ctx->RSSetViewports(1, &vp);
        ctx->IASetInputLayout(layout.get());
        ctx->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
        ctx->VSSetShader(vs.get(), nullptr, 0);
        ID3D11Buffer* cbs = cb.get();
        // One buffer serves both stages, so a single Map per draw updates the vertex offset and
        // the pixel colour together.
        ctx->VSSetConstantBuffers(0, 1, &cbs);
        ctx->PSSetConstantBuffers(0, 1, &cbs);
        for (int i = 0; i < kDraws; ++i) {
            // The shader, constants, vertex offset and texture change on every draw, the blend
            // state on every second one. Draw 5 takes ps[1], blends[0], x offset 0.005, byte
            // offset 36 and views[2].
            ctx->PSSetShader(ps[i % 2].get(), nullptr, 0);
            ctx->OMSetBlendState(blends[(i / 2) % 2].get(), nullptr, 0xFFFFFFFF);
            D3D11_MAPPED_SUBRESOURCE m;
            // Discard gives the buffer new contents, so earlier draws keep their constants without
            // a wait. The old values are lost, which is why the whole struct is written each time.
            ctx->Map(cb.get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &m);
            Constants k{{0.001f * static_cast<float>(i % 7), 0, 0, 0}, {1, 1, 1, 1}};
            std::memcpy(m.pData, &k, sizeof k);
            ctx->Unmap(cb.get(), 0);
            ID3D11Buffer* vbs = vb.get();
            UINT stride = 12, offset = static_cast<UINT>(i % 4) * 36;
            ctx->IASetVertexBuffers(0, 1, &vbs, &stride, &offset);
            ID3D11ShaderResourceView* v = views[i % kTextures].get();
            ctx->PSSetShaderResources(0, 1, &v);
            ctx->Draw(3, 0);
        }
        // Waits for the driver to complete the frame; without it, queued work could fall outside
        // the measured time.
        gl.Finish();
    }
    // Drops the context's bindings before the resources go out of scope.
    ctx->ClearState();
    state.SetItemsProcessed(state.iterations() * kDraws);
}

// Makes a separable program of one stage, which a pipeline can swap alone, much as Direct3D sets
// its vertex and pixel shaders separately.
GLuint program(const d3d11_gl::GlApi& gl, GLenum type, const char* source) {
    return gl.CreateShaderProgramv(type, 1, &source);
}

void BM_DirectGlDraws(benchmark::State& state) {
    Device d;  // only for its GL context
    if (!d.ok || !d.internal().gl_context().make_current()) {
        state.SkipWithError("no GL 4.5 context");
        return;
    }
    const d3d11_gl::GlApi& gl = d.internal().gl();
    GLuint pipeline;
    gl.CreateProgramPipelines(1, &pipeline);
    gl.BindProgramPipeline(pipeline);
    GLuint vs = program(gl, GL_VERTEX_SHADER, kVertexSource);
    GLuint ps[2] = {program(gl, GL_FRAGMENT_SHADER, kPixelSources[0]),
                    program(gl, GL_FRAGMENT_SHADER, kPixelSources[1])};
    // The vertex stage is set once; the loop replaces only the fragment stage.
    gl.UseProgramStages(pipeline, GL_VERTEX_SHADER_BIT, vs);
    GLuint vao;
    gl.CreateVertexArrays(1, &vao);
    gl.EnableVertexArrayAttrib(vao, 0);
    // The attribute format is kept apart from the buffer binding, so the loop changes just the
    // buffer's offset and leaves the format alone.
    gl.VertexArrayAttribFormat(vao, 0, 3, GL_FLOAT, GL_FALSE, 0);
    gl.VertexArrayAttribBinding(vao, 0, 0);
    gl.BindVertexArray(vao);
    std::vector<float> triangles = offscreen_triangles();
    GLuint vb, cb;
    gl.CreateBuffers(1, &vb);
    gl.NamedBufferData(vb, static_cast<GLsizeiptr>(triangles.size() * 4), triangles.data(), GL_STATIC_DRAW);
    gl.CreateBuffers(1, &cb);
    gl.NamedBufferData(cb, sizeof(Constants), nullptr, GL_STREAM_DRAW);
    // The same 32 bytes are bound for the vertex block at 0 and the pixel block at 56. The
    // bindings name the buffer object, so they survive the reallocation in the loop.
    gl.BindBufferRange(GL_UNIFORM_BUFFER, 0, cb, 0, sizeof(Constants));
    gl.BindBufferRange(GL_UNIFORM_BUFFER, 56, cb, 0, sizeof(Constants));
    GLuint textures[kTextures];
    gl.CreateTextures(GL_TEXTURE_2D, kTextures, textures);
    for (int i = 0; i < kTextures; ++i) {
        std::uint32_t texel = 0xFF000000u | (0x40u << (8 * i));
        gl.TextureStorage2D(textures[i], 1, GL_RGBA8, 1, 1);
        gl.TextureSubImage2D(textures[i], 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &texel);
    }
    GLuint sampler;
    gl.CreateSamplers(1, &sampler);
    gl.BindSampler(0, sampler);
    GLuint rt, fbo;
    gl.CreateTextures(GL_TEXTURE_2D, 1, &rt);
    gl.TextureStorage2D(rt, 1, GL_RGBA8, 16, 16);
    gl.CreateFramebuffers(1, &fbo);
    gl.NamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, rt, 0);
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
    gl.ViewportIndexedf(0, 0, 0, 16, 16);
    gl.BlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ZERO);

    for (auto _ : state) {
        for (int i = 0; i < kDraws; ++i) {
            gl.UseProgramStages(pipeline, GL_FRAGMENT_SHADER_BIT, ps[i % 2]);
            if ((i / 2) % 2)
                gl.Enable(GL_BLEND);
            else
                gl.Disable(GL_BLEND);
            // Reallocating first detaches the storage that earlier draws may still read, which is
            // what makes the unsynchronised map below valid. The pair is the counterpart of
            // WRITE_DISCARD.
            gl.NamedBufferData(cb, sizeof(Constants), nullptr, GL_STREAM_DRAW);
            void* p = gl.MapNamedBufferRange(cb, 0, sizeof(Constants), GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT);
            Constants k{{0.001f * static_cast<float>(i % 7), 0, 0, 0}, {1, 1, 1, 1}};
            std::memcpy(p, &k, sizeof k);
            gl.UnmapNamedBuffer(cb);
            GLintptr offset = (i % 4) * 36;
            GLsizei stride = 12;
            gl.VertexArrayVertexBuffers(vao, 0, 1, &vb, &offset, &stride);
            gl.BindTextureUnit(0, textures[i % kTextures]);
            // One instance starting at instance 0, so it draws the same three vertices as Draw(3,
            // 0).
            gl.DrawArraysInstancedBaseInstance(GL_TRIANGLES, 0, 3, 1, 0);
        }
        gl.Finish();
    }
    state.SetItemsProcessed(state.iterations() * kDraws);
}

// Times are per frame of 10,000 draws, so 1 ms here means 100 ns per draw.
BENCHMARK(BM_StandInDraws)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectGlDraws)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
