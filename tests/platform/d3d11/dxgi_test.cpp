// The DXGI side: adapters, outputs and their mode lists as the settings
// describe them, and swap chains over headless windows.

#include <algorithm>

#include "d3d11/device.h"
#include "d3d11/gl_context.h"
#include "d3d11_test_support.h"
#include "window/win32_window.h"

namespace d3d11_test {
namespace {

// Checks the DXGI side from two fixtures. DxgiTest installs a list of adapters with set_adapters,
// walks from a fresh factory down through adapters and outputs to mode lists, and compares what it
// finds with that list. The list is shared state outside the fixture, so TearDown empties it, and
// the test of the default adapter depends on finding it empty. SwapChainTest adds a device and a
// headless window and takes swap chains through creation, presenting, resizing and fullscreen
// changes.
class DxgiTest : public ::testing::Test {
protected:
    void SetUp() override { win32::init_window_system(win32::Backend::headless); }
    void TearDown() override { d3d11_gl::set_adapters({}); }
    Ref<IDXGIFactory> factory() {
        Ref<IDXGIFactory> f;
        EXPECT_EQ(CreateDXGIFactory(IID_IDXGIFactory, out(f)), S_OK);
        return f;
    }
};

TEST_F(DxgiTest, AdaptersAndOutputsFollowTheSettings) {
    // The first adapter has two outputs side by side, 800 x 600 at x = 0 and 1024 x 768 starting
    // at x = 800, and the second has none. The name ends in the two UTF-8 bytes of one accented
    // letter, so its six bytes become five UTF-16 units, with the terminator at index 5.
    d3d11_gl::set_adapters(
        {{"GPU \xC3\xA9", {{RECT{0, 0, 800, 600}, {}}, {RECT{800, 0, 1824, 768}, {}}}}, {"Second", {}}});
    Ref<IDXGIFactory> f = factory();
    std::vector<Ref<IDXGIAdapter>> adapters;
    // The loop has no bound of its own: DXGI_ERROR_NOT_FOUND ends it, and the assertion leaves the
    // test on any other failure, which would otherwise repeat without end.
    for (UINT i = 0;; ++i) {
        Ref<IDXGIAdapter> a;
        HRESULT hr = f->EnumAdapters(i, out(a));
        if (hr == DXGI_ERROR_NOT_FOUND)
            break;
        ASSERT_EQ(hr, S_OK);
        adapters.push_back(a);
    }
    ASSERT_EQ(adapters.size(), 2u);
    DXGI_ADAPTER_DESC desc;
    ASSERT_EQ(adapters[0]->GetDesc(&desc), S_OK);
    EXPECT_EQ(desc.Description[0], u'G');
    EXPECT_EQ(desc.Description[4], u'\u00E9');  // UTF-8 became UTF-16
    EXPECT_EQ(desc.Description[5], 0);
    Ref<IDXGIOutput> output;
    ASSERT_EQ(adapters[0]->EnumOutputs(1, out(output)), S_OK);
    DXGI_OUTPUT_DESC od;
    ASSERT_EQ(output->GetDesc(&od), S_OK);
    EXPECT_EQ(od.DesktopCoordinates.left, 800);
    EXPECT_EQ(od.DesktopCoordinates.bottom, 768);
    // Indices 0 and 1 exist on the first adapter, so 2 is the first one past the end; on the
    // second adapter that is already index 0.
    EXPECT_EQ(adapters[0]->EnumOutputs(2, out(output)), DXGI_ERROR_NOT_FOUND);
    EXPECT_EQ(adapters[1]->EnumOutputs(0, out(output)), DXGI_ERROR_NOT_FOUND);
}

TEST_F(DxgiTest, ModeListsKeepTheOutputsOrder) {
    // 1024 x 768 at 60 and 75 Hz, then 1280 x 720: listed as the output
    // reports them, duplicates in size included.
    d3d11_gl::set_adapters({{"GPU", {{RECT{0, 0, 1280, 720}, {{1024, 768, 60}, {1024, 768, 75}, {1280, 720, 60}}}}}});
    Ref<IDXGIAdapter> a;
    ASSERT_EQ(factory()->EnumAdapters(0, out(a)), S_OK);
    Ref<IDXGIOutput> o;
    ASSERT_EQ(a->EnumOutputs(0, out(o)), S_OK);
    UINT count = 0;
    // With a null array the call only reports how many modes there are; the second call fills an
    // array of that size.
    ASSERT_EQ(o->GetDisplayModeList(DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_ENUM_MODES_INTERLACED, &count, nullptr), S_OK);
    ASSERT_EQ(count, 3u);
    std::vector<DXGI_MODE_DESC> modes(count);
    ASSERT_EQ(o->GetDisplayModeList(DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_ENUM_MODES_INTERLACED, &count, modes.data()),
              S_OK);
    // Entries 0 and 1 share a size and differ only in refresh rate, so finding 75 Hz at index 1
    // shows that they were neither merged nor reordered.
    EXPECT_EQ(modes[1].Width, 1024u);
    EXPECT_EQ(modes[1].RefreshRate.Numerator, 75u);
    EXPECT_EQ(modes[2].Height, 720u);
    EXPECT_EQ(modes[2].Format, DXGI_FORMAT_R8G8B8A8_UNORM);
    // Room for two of the three modes: the call must report that there are more and leave the
    // count at 2, not raise it to 3.
    count = 2;
    EXPECT_EQ(o->GetDisplayModeList(DXGI_FORMAT_R8G8B8A8_UNORM, 0, &count, modes.data()), DXGI_ERROR_MORE_DATA);
    EXPECT_EQ(count, 2u);
    // A format that no mode supports is not an error: the call succeeds and the count drops from 2
    // to 0.
    EXPECT_EQ(o->GetDisplayModeList(DXGI_FORMAT_R32G32B32A32_FLOAT, 0, &count, nullptr), S_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(o->GetDisplayModeList(DXGI_FORMAT_R8G8B8A8_UNORM, 0, nullptr, nullptr), DXGI_ERROR_INVALID_CALL);
}

// No adapters are set here, so this covers what an empty list gives: one adapter with one output.
TEST_F(DxgiTest, TheDefaultHeadlessAdapterHasOneOutput) {
    Ref<IDXGIAdapter> a;
    ASSERT_EQ(factory()->EnumAdapters(0, out(a)), S_OK);
    Ref<IDXGIOutput> o;
    EXPECT_EQ(a->EnumOutputs(0, out(o)), S_OK);
    EXPECT_EQ(a->EnumOutputs(1, out(o)), DXGI_ERROR_NOT_FOUND);
    Ref<IDXGIAdapter> none;
    EXPECT_EQ(factory()->EnumAdapters(1, out(none)), DXGI_ERROR_NOT_FOUND);
}

// Adds a window and a factory to the device of DeviceTest. The window's 40 x 30 client area is the
// size that chains made from desc() take.
class SwapChainTest : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // A skip in the base SetUp returns only from that function, so it has to be checked again
        // here before going on.
        if (IsSkipped())
            return;
        window = win32::create_window("swap", {0, 0, 40, 30}, nullptr, win32::WS_OVERLAPPEDWINDOW);
        ASSERT_EQ(CreateDXGIFactory(IID_IDXGIFactory, out(factory)), S_OK);
    }
    void TearDown() override {
        // The base class tears down first, while the window that the swap chains were made for
        // still exists.
        DeviceTest::TearDown();
        win32::destroy_window(window);
    }
    // A description that CreateSwapChain accepts, for tests to change one field at a time. Width
    // and height stay zero from the initialiser, which asks for the size of the window's client
    // area.
    DXGI_SWAP_CHAIN_DESC desc() {
        DXGI_SWAP_CHAIN_DESC d{};
        d.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
        d.SampleDesc = {1, 0};
        d.BufferUsage = DXGI_USAGE_SHADER_INPUT | DXGI_USAGE_RENDER_TARGET_OUTPUT;
        d.BufferCount = 2;
        d.OutputWindow = window;
        d.Windowed = TRUE;
        d.Flags = DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH;
        return d;
    }
    // A swap chain of desc() and a render-target view of its buffer.
    void chain_with_view(Ref<IDXGISwapChain>& s, Ref<ID3D11RenderTargetView>& view) {
        // A failed ASSERT leaves only this helper, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop as well.
        DXGI_SWAP_CHAIN_DESC d = desc();
        ASSERT_EQ(factory->CreateSwapChain(device.get(), &d, out(s)), S_OK);
        // This reference ends with the function, so the caller holds the buffer only through the
        // view. The resize test relies on that.
        Ref<ID3D11Texture2D> buffer;
        ASSERT_EQ(s->GetBuffer(0, IID_ID3D11Texture2D, out(buffer)), S_OK);
        ASSERT_EQ(device->CreateRenderTargetView(buffer.get(), nullptr, out(view)), S_OK);
    }
    win32::HWND window = nullptr;
    Ref<IDXGIFactory> factory;
};

TEST_F(SwapChainTest, ZeroSizeTakesTheClientAreaAndOnlyBufferZeroIsReachable) {
    DXGI_SWAP_CHAIN_DESC d = desc();
    Ref<IDXGISwapChain> s;
    ASSERT_EQ(factory->CreateSwapChain(device.get(), &d, out(s)), S_OK);
    DXGI_SWAP_CHAIN_DESC got;
    ASSERT_EQ(s->GetDesc(&got), S_OK);
    EXPECT_EQ(got.BufferDesc.Width, 40u);
    EXPECT_EQ(got.BufferDesc.Height, 30u);
    EXPECT_EQ(got.BufferCount, 2u);
    Ref<ID3D11Texture2D> buffer;
    EXPECT_EQ(s->GetBuffer(0, IID_ID3D11Texture2D, out(buffer)), S_OK);
    Ref<ID3D11Texture2D> second;
    // Two buffers were asked for and are reported, yet index 1 is refused.
    EXPECT_EQ(s->GetBuffer(1, IID_ID3D11Texture2D, out(second)), DXGI_ERROR_INVALID_CALL);
    // DXGI takes sync intervals from 0 to 4, so 5 is the first one out of range.
    EXPECT_EQ(s->Present(5, 0), DXGI_ERROR_INVALID_CALL);
    EXPECT_EQ(s->Present(1, 0), S_OK);
}

// The stand-in keeps a sync on each scene the driver ends and lets them go
// once a later frame is done: over many frames the number held stays that
// of a frame or two, and is never zero after a frame; a device that never
// presents waits for the driver rather than hold more than its limit.
TEST_F(SwapChainTest, TheSyncsOnEndedScenesAreLetGoAsLaterFramesComplete) {
    Ref<IDXGISwapChain> s;
    Ref<ID3D11RenderTargetView> back;
    ASSERT_NO_FATAL_FAILURE(chain_with_view(s, back));
    // A second target of the same size as the back buffer, so that passes() can switch between the
    // two.
    D3D11_TEXTURE2D_DESC t{};
    t.Width = 40;
    t.Height = 30;
    t.MipLevels = 1;
    t.ArraySize = 1;
    t.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    t.SampleDesc = {1, 0};
    t.BindFlags = D3D11_BIND_RENDER_TARGET;
    Ref<ID3D11Texture2D> other;
    ASSERT_EQ(device->CreateTexture2D(&t, nullptr, out(other)), S_OK);
    Ref<ID3D11RenderTargetView> other_view;
    ASSERT_EQ(device->CreateRenderTargetView(other.get(), nullptr, out(other_view)), S_OK);
    d3d11_gl::GlContext& gl = static_cast<d3d11_gl::Device*>(device.get())->gl_context();
    // Each clear goes to the other target than the one before, so a pass changes target twice and
    // leaves scenes behind without any draw calls.
    auto passes = [&](int count, float shade) {
        const FLOAT colour[4] = {shade, 0.5f, 0.25f, 1.0f};
        for (int pass = 0; pass < count; ++pass) {
            context->ClearRenderTargetView(other_view.get(), colour);
            context->ClearRenderTargetView(back.get(), colour);
        }
    };
    std::size_t most = 0;
    for (int frame = 0; frame < 300; ++frame) {
        // Four passes make 8 clears a frame, so the limit of 40 below is five frames' worth, while
        // 300 frames make 2400 clears in all.
        passes(4, frame / 300.0f);
        ASSERT_EQ(s->Present(0, 0), S_OK);
        ASSERT_GT(gl.held_scenes(), 0u) << "frame " << frame;
        most = std::max(most, gl.held_scenes());
    }
    EXPECT_LE(most, 40u);
    // Starts the maximum afresh, so that the second half measures only the rounds without Present.
    most = 0;
    for (int round = 0; round < 30; ++round) {
        // 30 rounds of 200 clears make 6000 with no Present between them, far more than the limit.
        // The lower bound below shows that scenes really pile up, the upper one that the pile
        // stops growing.
        passes(100, round / 30.0f);
        most = std::max(most, gl.held_scenes());
    }
    EXPECT_GT(most, 1000u);
    EXPECT_LE(most, 1026u);
}

TEST_F(SwapChainTest, BadDescriptionsAreRefused) {
    struct Case {
        const char* what;
        // The lambdas capture nothing, so they convert to this plain function pointer, which also
        // fixes the type behind their auto parameter.
        void (*spoil)(DXGI_SWAP_CHAIN_DESC&);
    };
    const Case cases[] = {
        {"no window", [](auto& d) { d.OutputWindow = nullptr; }},
        {"float format", [](auto& d) { d.BufferDesc.Format = DXGI_FORMAT_R32G32B32A32_FLOAT; }},
        {"no buffers", [](auto& d) { d.BufferCount = 0; }},
        {"3 samples", [](auto& d) { d.SampleDesc.Count = 3; }},
        {"unknown usage", [](auto& d) { d.BufferUsage |= 0x400; }},
    };
    for (const Case& k : cases) {
        // Each case starts from a fresh valid description, so the one spoiled field is the only
        // cause of the refusal.
        DXGI_SWAP_CHAIN_DESC d = desc();
        k.spoil(d);
        Ref<IDXGISwapChain> s;
        EXPECT_EQ(factory->CreateSwapChain(device.get(), &d, out(s)), E_INVALIDARG) << k.what;
    }
    // With a valid description but no device the error is a different one, DXGI_ERROR_INVALID_CALL
    // instead of E_INVALIDARG.
    DXGI_SWAP_CHAIN_DESC d = desc();
    Ref<IDXGISwapChain> s;
    EXPECT_EQ(factory->CreateSwapChain(nullptr, &d, out(s)), DXGI_ERROR_INVALID_CALL);
}

TEST_F(SwapChainTest, ResizeWaitsForEveryReferenceToTheBuffer) {
    Ref<IDXGISwapChain> s;
    Ref<ID3D11RenderTargetView> view;
    ASSERT_NO_FATAL_FAILURE(chain_with_view(s, view));
    Ref<ID3D11Texture2D> buffer;
    // A raw pointer takes no reference, so after view.reset() only the binding in the context
    // keeps the view, and through it the buffer, alive.
    ID3D11RenderTargetView* rtv = view.get();
    context->OMSetRenderTargets(1, &rtv, nullptr);
    view.reset();
    // The bound view still holds the buffer.
    EXPECT_EQ(s->ResizeBuffers(2, 16, 8, DXGI_FORMAT_UNKNOWN, 0), DXGI_ERROR_INVALID_CALL);
    // Unbinding drops the last reference to the old buffer, and the resize can then succeed.
    context->OMSetRenderTargets(0, nullptr, nullptr);
    // A buffer count of 0 and DXGI_FORMAT_UNKNOWN keep the chain's present count and format.
    ASSERT_EQ(s->ResizeBuffers(0, 16, 8, DXGI_FORMAT_UNKNOWN, DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH), S_OK);
    ASSERT_EQ(s->GetBuffer(0, IID_ID3D11Texture2D, out(buffer)), S_OK);
    D3D11_TEXTURE2D_DESC t;
    buffer->GetDesc(&t);
    EXPECT_EQ(t.Width, 16u);
    EXPECT_EQ(t.Height, 8u);
    // The new buffer draws: clear it and read it back.
    ASSERT_EQ(device->CreateRenderTargetView(buffer.get(), nullptr, out(view)), S_OK);
    const FLOAT red[4] = {1, 0, 0, 1};
    context->ClearRenderTargetView(view.get(), red);
    // (15, 7) is the last pixel of a 16 x 8 buffer, so the clear must have reached the full new
    // size.
    EXPECT_TRUE(near(read(buffer.get()).at(15, 7), {255, 0, 0, 255}, 0));
}

TEST_F(SwapChainTest, FullscreenStateRemembersItsOutput) {
    DXGI_SWAP_CHAIN_DESC d = desc();
    Ref<IDXGISwapChain> s;
    ASSERT_EQ(factory->CreateSwapChain(device.get(), &d, out(s)), S_OK);
    // Starts as TRUE so that the FALSE expected below must have been written by the call.
    BOOL fullscreen = TRUE;
    Ref<IDXGIOutput> target;
    ASSERT_EQ(s->GetFullscreenState(&fullscreen, out(target)), S_OK);
    EXPECT_FALSE(fullscreen);
    EXPECT_FALSE(target);
    Ref<IDXGIAdapter> a;
    ASSERT_EQ(factory->EnumAdapters(0, out(a)), S_OK);
    Ref<IDXGIOutput> o;
    ASSERT_EQ(a->EnumOutputs(0, out(o)), S_OK);
    ASSERT_EQ(s->SetFullscreenState(TRUE, o.get()), S_OK);
    ASSERT_EQ(s->GetFullscreenState(&fullscreen, out(target)), S_OK);
    EXPECT_TRUE(fullscreen);
    // The chain must hand back the very output object it was given, not another one for the same
    // screen.
    EXPECT_EQ(target.get(), o.get());
    DXGI_SWAP_CHAIN_DESC got;
    s->GetDesc(&got);
    EXPECT_FALSE(got.Windowed);
    // Going back to windowed mode must also forget the output, so the next query leaves target
    // empty although it held one before.
    ASSERT_EQ(s->SetFullscreenState(FALSE, nullptr), S_OK);
    ASSERT_EQ(s->GetFullscreenState(&fullscreen, out(target)), S_OK);
    EXPECT_FALSE(fullscreen);
    EXPECT_FALSE(target);
}

TEST_F(SwapChainTest, ResizeTargetResizesTheWindow) {
    DXGI_SWAP_CHAIN_DESC d = desc();
    Ref<IDXGISwapChain> s;
    ASSERT_EQ(factory->CreateSwapChain(device.get(), &d, out(s)), S_OK);
    DXGI_MODE_DESC mode{
        64, 48, {0, 0}, DXGI_FORMAT_UNKNOWN, DXGI_MODE_SCANLINE_ORDER_UNSPECIFIED, DXGI_MODE_SCALING_UNSPECIFIED};
    ASSERT_EQ(s->ResizeTarget(&mode), S_OK);
    // The mode's 64 x 48 is compared with the client area, not with the outer size of the window
    // and its frame.
    RECT c = win32::get_client_rect(window);
    EXPECT_EQ(c.right - c.left, 64);
    EXPECT_EQ(c.bottom - c.top, 48);
    EXPECT_EQ(s->ResizeTarget(nullptr), DXGI_ERROR_INVALID_CALL);
}

}  // namespace
}  // namespace d3d11_test
