// Deferred contexts: recording on other threads, command lists replayed on
// the immediate context, maps of the recording's own memory, and the state
// reset after execution.

#include <cstring>
#include <thread>

#include "test_scene.h"

namespace d3d11_test {
namespace {

class DeferredTest : public SceneTest {
protected:
    // Each call makes a separate context, so every recording thread can have its own.
    Ref<ID3D11DeviceContext> deferred() {
        Ref<ID3D11DeviceContext> d;
        EXPECT_EQ(device->CreateDeferredContext(0, out(d)), S_OK);
        return d;
    }
};

// Renders the scene on the immediate context for reference, then records it again in two parts on
// two threads and expects the same bytes.
TEST_F(DeferredTest, TwoRecordingThreadsGiveTheImmediateImage) {
    Scene scene = make_scene(device.get(), window);
    record_scene(context.get(), scene, 0, kSceneDraws, true);
    Image immediate = read(scene.back_buffer.get());

    // Wiping the target to white keeps the reference pixels from passing as the result of the
    // replay.
    const FLOAT white[4] = {1, 1, 1, 1};
    context->ClearRenderTargetView(scene.target.get(), white);
    Ref<ID3D11DeviceContext> first = deferred(), second = deferred();
    Ref<ID3D11CommandList> first_list, second_list;
    // Each thread also makes a buffer: creation is free-threaded.
    Ref<ID3D11Buffer> made[2];
    // Thread 0 records draws 0 and 1, thread 1 the rest. Each uses its own context, list and
    // element of made, so the captured references are never written by both.
    auto record = [&](int n, ID3D11DeviceContext* d, Ref<ID3D11CommandList>& list) {
        D3D11_BUFFER_DESC desc{64, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
        EXPECT_EQ(device->CreateBuffer(&desc, nullptr, out(made[n])), S_OK);
        if (n == 0)
            record_scene(d, scene, 0, 2, true);
        else
            record_scene(d, scene, 2, kSceneDraws, false);
        EXPECT_EQ(d->FinishCommandList(FALSE, out(list)), S_OK);
    };
    // std::thread copies its arguments; std::ref makes the lambda write to the lists declared
    // above.
    std::thread a(record, 0, first.get(), std::ref(first_list));
    std::thread b(record, 1, second.get(), std::ref(second_list));
    // Both joins must come before the lists are read, since the threads assign them.
    a.join();
    b.join();
    ASSERT_TRUE(first_list && second_list);
    // The lists run in draw order, earlier draws first, so overlapping draws land as they did in
    // the reference.
    context->ExecuteCommandList(first_list.get(), FALSE);
    context->ExecuteCommandList(second_list.get(), FALSE);
    Image parallel = read(scene.back_buffer.get());
    EXPECT_EQ(parallel.bytes, immediate.bytes);
}

// Shaders are compiled when made, on whichever thread makes them, while the
// render thread draws; each sound one draws there afterwards.
TEST_F(DeferredTest, ShadersMadeOnTwoThreadsWhileTheRenderThreadDraws) {
    // The sound shader paints opaque green. The broken one names an undeclared variable, which the
    // container writer accepts, so the failure is expected from shader creation.
    static const char* kSound = "#version 450 core\nout vec4 c;\nvoid main() { c = vec4(0, 1, 0, 1); }\n";
    static const char* kBroken = "#version 450 core\nvoid main() { undeclared = 1; }\n";
    Target t = make_target(2, 2);
    Ref<ID3D11VertexShader> vs = fullscreen_vertex_shader();
    constexpr int kEach = 4;
    Ref<ID3D11PixelShader> made[2][kEach];
    HRESULT results[2][kEach];
    // Each thread writes its own row of made and results. Even indices take the sound source and
    // odd ones the broken, so each thread makes two of each.
    auto make = [&](int n) {
        for (int i = 0; i < kEach; ++i) {
            std::vector<std::uint8_t> bytes = container(ShaderStage::pixel, i % 2 ? kBroken : kSound, {}, {});
            results[n][i] = device->CreatePixelShader(bytes.data(), bytes.size(), nullptr, out(made[n][i]));
        }
    };
    std::thread a(make, 0), b(make, 1);
    // Clears and readbacks keep the immediate context busy while the threads compile. Only this
    // thread uses that context, which is not free-threaded.
    for (int i = 0; i < 20; ++i) {
        const FLOAT grey[4] = {0.5f, 0.5f, 0.5f, 1};
        context->ClearRenderTargetView(t.view.get(), grey);
        read(t.texture.get());
    }
    a.join();
    b.join();
    ID3D11RenderTargetView* rtv = t.view.get();
    for (int n = 0; n < 2; ++n) {
        for (int i = 0; i < kEach; ++i) {
            EXPECT_EQ(results[n][i], i % 2 ? E_FAIL : S_OK) << n << ", " << i;
            // OutRef starts from a null pointer, so a refused creation must leave the Ref empty.
            EXPECT_EQ(made[n][i].get() != nullptr, i % 2 == 0) << n << ", " << i;
            if (!made[n][i])
                continue;
            const FLOAT black[4] = {0, 0, 0, 1};
            // Starting from black means green can only come from the shader drawn in this round.
            context->ClearRenderTargetView(t.view.get(), black);
            context->OMSetRenderTargets(1, &rtv, nullptr);
            viewport(2, 2);
            context->VSSetShader(vs.get(), nullptr, 0);
            context->PSSetShader(made[n][i].get(), nullptr, 0);
            context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
            context->Draw(3, 0);
            // Channel values 0 and 1 convert exactly to 0 and 255, hence no tolerance.
            EXPECT_TRUE(near(read(t.texture.get()).at(0, 0), {0, 255, 0, 255}, 0)) << n << ", " << i;
        }
    }
}

TEST_F(DeferredTest, NoOverwriteMapsAddToTheLastDiscard) {
    // Two draws stream their triangles through one dynamic vertex buffer:
    // the first discards and writes at 0, the second writes after it.
    Target t = make_target(4, 4);
    const char* vs_source = R"(#version 450 core
layout(location = 0) in vec2 position;
out gl_PerVertex { vec4 gl_Position; };
void main() { gl_Position = vec4(position, 0.5, 1.0); }
)";
    std::vector<std::uint8_t> code =
        container(ShaderStage::vertex, vs_source, {{"POSITION", 0, 0, d3d11_gl::ComponentType::float32}}, {});
    Ref<ID3D11VertexShader> vs;
    ASSERT_EQ(device->CreateVertexShader(code.data(), code.size(), nullptr, out(vs)), S_OK);
    // Two floats make an 8-byte vertex, which the stride below must match.
    D3D11_INPUT_ELEMENT_DESC element{"POSITION", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0};
    Ref<ID3D11InputLayout> layout;
    ASSERT_EQ(device->CreateInputLayout(&element, 1, code.data(), code.size(), out(layout)), S_OK);
    Ref<ID3D11PixelShader> ps = pixel_shader(R"(#version 450 core
layout(location = 0) out vec4 target;
void main() { target = vec4(1.0); }
)");
    D3D11_BUFFER_DESC ring_desc{1024, D3D11_USAGE_DYNAMIC, D3D11_BIND_VERTEX_BUFFER, D3D11_CPU_ACCESS_WRITE, 0, 0};
    Ref<ID3D11Buffer> ring;
    ASSERT_EQ(device->CreateBuffer(&ring_desc, nullptr, out(ring)), S_OK);

    Ref<ID3D11DeviceContext> d = deferred();
    D3D11_MAPPED_SUBRESOURCE m{};
    EXPECT_EQ(d->Map(ring.get(), 0, D3D11_MAP_WRITE_NO_OVERWRITE, 0, &m), E_INVALIDARG);  // no discard yet

    // The state goes on the deferred context, because a replayed list starts from default state
    // and does not inherit what the immediate context has bound.
    ID3D11RenderTargetView* rtv = t.view.get();
    d->OMSetRenderTargets(1, &rtv, nullptr);
    D3D11_VIEWPORT vp{0, 0, 4, 4, 0, 1};
    d->RSSetViewports(1, &vp);
    d->IASetInputLayout(layout.get());
    d->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    d->VSSetShader(vs.get(), nullptr, 0);
    d->PSSetShader(ps.get(), nullptr, 0);
    // Left half, then right half: each a clockwise triangle pair's first half
    // (top left, top right, bottom left of its half).
    const float left[6] = {-1, 1, 0, 1, -1, -1};
    // Each triangle is 3 vertices of 8 bytes, 24 in all. On the 4 by 4 target the left one stays
    // in columns 0 and 1, the right one in columns 2 and 3.
    const float right[6] = {0, 1, 1, 1, 0, -1};
    ID3D11Buffer* vb = ring.get();
    UINT stride = 8;
    ASSERT_EQ(d->Map(vb, 0, D3D11_MAP_WRITE_DISCARD, 0, &m), S_OK);
    std::memcpy(m.pData, left, sizeof left);
    d->Unmap(vb, 0);
    UINT offset = 0;
    d->IASetVertexBuffers(0, 1, &vb, &stride, &offset);
    d->Draw(3, 0);
    // No-overwrite promises to leave the bytes of the first draw alone. The pointer refers to the
    // start of the buffer, so the 24 bytes already in use are skipped by hand.
    ASSERT_EQ(d->Map(vb, 0, D3D11_MAP_WRITE_NO_OVERWRITE, 0, &m), S_OK);
    std::memcpy(static_cast<char*>(m.pData) + 24, right, sizeof right);
    d->Unmap(vb, 0);
    // Moving the binding by 24 bytes lets Draw(3, 0) start at the second triangle.
    offset = 24;
    d->IASetVertexBuffers(0, 1, &vb, &stride, &offset);
    d->Draw(3, 0);
    Ref<ID3D11CommandList> list;
    // Restoring the state is not supported; the next call shows that the refusal does not lose the
    // recording.
    EXPECT_EQ(d->FinishCommandList(TRUE, out(list)), E_NOTIMPL);
    ASSERT_EQ(d->FinishCommandList(FALSE, out(list)), S_OK);

    const FLOAT black[4] = {0, 0, 0, 1};
    context->ClearRenderTargetView(t.view.get(), black);
    context->ExecuteCommandList(list.get(), FALSE);
    Image image = read(t.texture.get());
    // Pixel (0, 0) has its centre at (-0.75, 0.75), left of the edge, which is at x = -0.125
    // there. Pixel (1, 3) has its centre at (-0.25, -0.75), where the edge is at -0.875, so it
    // stays black.
    EXPECT_EQ(image.at(0, 0).r, 255);  // left triangle
    EXPECT_EQ(image.at(2, 0).r, 255);  // right triangle
    EXPECT_EQ(image.at(1, 3).r, 0);    // below the left one's diagonal
}

// Shows that executing even a list without draws drops the immediate context's bindings, and that
// only deferred contexts can finish a list.
TEST_F(DeferredTest, ExecutionLeavesTheImmediateContextCleared) {
    Scene scene = make_scene(device.get(), window);
    Ref<ID3D11DeviceContext> d = deferred();
    d->ClearState();
    Ref<ID3D11CommandList> list;
    ASSERT_EQ(d->FinishCommandList(FALSE, out(list)), S_OK);
    Ref<ID3D11CommandList> none;
    EXPECT_EQ(context->FinishCommandList(FALSE, out(none)), DXGI_ERROR_INVALID_CALL);

    // Bind everything for the scene on the immediate context, execute the
    // (empty) list, and draw: nothing is bound any more, so nothing is drawn.
    record_scene(context.get(), scene, 0, 0, true);
    // Taken after the setup, which may itself change the target, so the comparison isolates the
    // late draw.
    Image before = read(scene.back_buffer.get());
    context->ExecuteCommandList(list.get(), FALSE);
    context->DrawIndexed(6, 0, 0);
    EXPECT_EQ(read(scene.back_buffer.get()).bytes, before.bytes);
}

}  // namespace
}  // namespace d3d11_test
