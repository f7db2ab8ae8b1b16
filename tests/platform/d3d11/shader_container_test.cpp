// The shader container: what the writer makes parses back, and every
// malformed container is refused with a reason.

#include <cstring>
#include <thread>

#include "d3d11_test_support.h"

namespace d3d11_test {
namespace {

using d3d11_gl::ComponentType;
using d3d11_gl::kNoSampler;
using d3d11_gl::parse_shader_container;
using d3d11_gl::ParsedShader;
using torven::content::ShaderContainerDesc;
using torven::content::write_shader_container;

// The sound vertex container that the tests below start from and spoil. Slot 2, unit 5 and sampler
// 1 all differ, as do the two input locations, so a parser that swapped two fields would be caught
// when the container is read back.
ShaderContainerDesc vertex_desc() {
    return {ShaderStage::vertex,
            "#version 450 core\nvoid main() {}\n",
            {{"POSITION", 0, 0, ComponentType::float32}, {"BLENDINDICES", 0, 3, ComponentType::uint32}},
            {{BindingKind::constant_buffer, 0, 0, 0}, {BindingKind::texture, 2, 5, 1}}};
}

// A writer failure is reported here with its reason but does not stop the test, and the bytes come
// back as the writer left them.
std::vector<std::uint8_t> written(const ShaderContainerDesc& d) {
    std::vector<std::uint8_t> bytes;
    std::string why;
    EXPECT_TRUE(write_shader_container(d, bytes, &why)) << why;
    return bytes;
}

// Overwrites four bytes in place, in the machine's own byte order. There is no bounds check, so at
// + 4 must not pass the end of the container.
void put_u32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t v) { std::memcpy(&bytes[at], &v, 4); }

TEST(ShaderContainerTest, WrittenContainerParsesBack) {
    std::vector<std::uint8_t> bytes = written(vertex_desc());
    // A 24-byte header, 44 bytes for each input, 16 for each binding, then the source with no
    // terminator or padding: 24 + 88 + 32 comes to 144 bytes before the text.
    EXPECT_EQ(bytes.size(), 24u + 2 * 44 + 2 * 16 + vertex_desc().source.size());
    ParsedShader s;
    const char* why = nullptr;
    // Fatal on failure, since the checks below index into the parsed lists.
    ASSERT_TRUE(parse_shader_container(bytes.data(), bytes.size(), &s, &why)) << why;
    EXPECT_EQ(s.stage, ShaderStage::vertex);
    EXPECT_EQ(s.source, vertex_desc().source);
    // The counts are asserted before element 1 is read. The second entry is checked because a
    // wrong record size would still leave the first one right.
    ASSERT_EQ(s.inputs.size(), 2u);
    EXPECT_STREQ(s.inputs[1].semantic, "BLENDINDICES");
    EXPECT_EQ(s.inputs[1].location, 3u);
    EXPECT_EQ(s.inputs[1].type, ComponentType::uint32);
    ASSERT_EQ(s.bindings.size(), 2u);
    EXPECT_EQ(s.bindings[1].kind, BindingKind::texture);
    EXPECT_EQ(s.bindings[1].slot, 2u);
    EXPECT_EQ(s.bindings[1].gl_binding, 5u);
    EXPECT_EQ(s.bindings[1].sampler_slot, 1u);
}

// Byte offsets in the written vertex container.
constexpr std::size_t kInputs = 24, kBindings = 24 + 2 * 44, kSource = kBindings + 2 * 16;

// Every case starts from a fresh sound container and spoils one thing, so the refusal can be put
// down to that change alone.
TEST(ShaderContainerTest, MalformedBytesAreRefused) {
    // The lambdas capture nothing, so they convert to plain function pointers, and a table row
    // needs no more than a name and a change.
    struct Case {
        const char* what;
        void (*spoil)(std::vector<std::uint8_t>&);
    };
    // The offsets follow the layout. The header holds the version at 4, the stage at 8, the two
    // counts at 12 and 16 and the source size at 20. An input holds its name in 32 bytes, its
    // location at 36 and its type at 40. A binding holds kind, slot, GL binding and sampler slot,
    // four bytes each. So kInputs + 44 + 36 is the second input's location, and writing 0 there
    // collides with the first input.
    const Case cases[] = {
        {"magic", [](auto& b) { b[0] = 'X'; }},
        {"version", [](auto& b) { put_u32(b, 4, 2); }},
        {"stage", [](auto& b) { put_u32(b, 8, 6); }},
        {"input count past the limit", [](auto& b) { put_u32(b, 12, 17); }},
        {"binding count past the limit", [](auto& b) { put_u32(b, 16, 257); }},
        {"source size zero", [](auto& b) { put_u32(b, 20, 0); }},
        {"source size past the end", [](auto& b) { put_u32(b, 20, 1000); }},
        {"trailing byte", [](auto& b) { b.push_back(' '); }},
        {"truncated", [](auto& b) { b.resize(b.size() - 1); }},
        {"header only", [](auto& b) { b.resize(20); }},
        {"semantic without terminator", [](auto& b) { std::memset(&b[kInputs], 'A', 32); }},
        {"empty semantic", [](auto& b) { b[kInputs] = 0; }},
        {"input location 16", [](auto& b) { put_u32(b, kInputs + 36, 16); }},
        {"input type 3", [](auto& b) { put_u32(b, kInputs + 40, 3); }},
        {"two inputs at one location", [](auto& b) { put_u32(b, kInputs + 44 + 36, 0); }},
        {"binding kind 5", [](auto& b) { put_u32(b, kBindings, 5); }},
        {"constant buffer slot 14", [](auto& b) { put_u32(b, kBindings + 4, 14); }},
        {"uniform binding 84", [](auto& b) { put_u32(b, kBindings + 8, 84); }},
        {"texture unit 80", [](auto& b) { put_u32(b, kBindings + 16 + 8, 80); }},
        {"sampler slot 16", [](auto& b) { put_u32(b, kBindings + 16 + 12, 16); }},
        {"unordered access in a vertex shader", [](auto& b) { put_u32(b, kBindings + 16, 3); }},
        {"zero byte in the source", [](auto& b) { b[kSource + 3] = 0; }},
    };
    for (const Case& k : cases) {
        std::vector<std::uint8_t> bytes = written(vertex_desc());
        k.spoil(bytes);
        ParsedShader s;
        // Starts null, so the check after the call proves that the parser itself gave a reason.
        const char* why = nullptr;
        EXPECT_FALSE(parse_shader_container(bytes.data(), bytes.size(), &s, &why)) << k.what;
        EXPECT_NE(why, nullptr) << k.what;
    }
    // No bytes and nowhere to put the reason: the parser must refuse without reading the data or
    // writing through the null pointer.
    ParsedShader s;
    EXPECT_FALSE(parse_shader_container(nullptr, 0, &s, nullptr));
}

// Here the description is spoiled before writing, so a container that the parser would refuse is
// never made in the first place.
TEST(ShaderContainerTest, WriterRefusesWhatTheParserWould) {
    struct Case {
        const char* what;
        void (*spoil)(ShaderContainerDesc&);
    };
    // The limits sit at the edge of the layout. A semantic has 32 bytes including its terminator,
    // so 32 characters are one too many. The pixel shader case only changes the stage and keeps
    // the two vertex inputs, which are what make it wrong.
    const Case cases[] = {
        {"semantic of 32 characters", [](auto& d) { d.inputs[0].semantic = std::string(32, 'A'); }},
        {"inputs on a pixel shader", [](auto& d) { d.stage = ShaderStage::pixel; }},
        {"empty source", [](auto& d) { d.source.clear(); }},
        {"two constant buffers on one binding",
         [](auto& d) {
             // Slot 1 is free, but GL binding 0 is already taken by the constant buffer in slot 0.
             // The clash is in the GL binding, not in the Direct3D slot.
             d.bindings.push_back({BindingKind::constant_buffer, 1, 0, 0});
         }},
        {"structured view and UAV on one storage binding",
         [](auto& d) {
             // Compute is a stage that may have unordered access, and the inputs are dropped
             // below, so the shared storage binding 1 is the one thing left to refuse.
             d.stage = ShaderStage::compute;
             d.inputs.clear();
             d.bindings = {{BindingKind::buffer_view, 0, 1, kNoSampler}, {BindingKind::buffer_uav, 0, 1, kNoSampler}};
         }},
    };
    for (const Case& k : cases) {
        ShaderContainerDesc d = vertex_desc();
        k.spoil(d);
        // Filled beforehand, so that finding it empty afterwards shows the writer clears its
        // output on failure rather than leaving old bytes there.
        std::vector<std::uint8_t> bytes{1, 2, 3};
        std::string why;
        EXPECT_FALSE(write_shader_container(d, bytes, &why)) << k.what;
        EXPECT_TRUE(bytes.empty()) << k.what;
        EXPECT_FALSE(why.empty()) << k.what;
    }
}

TEST_F(DeviceTest, ShadersTakeOnlyContainersOfTheirStage) {
    // A sound pixel container. The calls below vary the stage asked for, the length and the kind
    // of bytes, and each refusal is told apart from a compile failure by its code, E_INVALIDARG
    // and not E_FAIL.
    std::vector<std::uint8_t> pixel = container(ShaderStage::pixel, "#version 450 core\nvoid main() {}\n", {}, {});
    Ref<ID3D11PixelShader> ps;
    Ref<ID3D11VertexShader> vs;
    EXPECT_EQ(device->CreatePixelShader(pixel.data(), pixel.size(), nullptr, out(ps)), S_OK);
    EXPECT_EQ(device->CreateVertexShader(pixel.data(), pixel.size(), nullptr, out(vs)), E_INVALIDARG);
    EXPECT_EQ(device->CreatePixelShader(pixel.data(), pixel.size() - 1, nullptr, out(ps)), E_INVALIDARG);
    // Bare GLSL without a container around it. The size counts the terminator, 15 bytes in all,
    // fewer than the 24 of a header.
    const char text[] = "void main() {}";
    EXPECT_EQ(device->CreatePixelShader(text, sizeof text, nullptr, out(ps)), E_INVALIDARG);
}

// A source that the driver refuses gives no shader at all, made on the
// render thread or on another one; the same setup with a sound source draws.
TEST_F(DeviceTest, OnlyShadersThatCompileAndLinkAreMadeAndDraw) {
    static const char* kRed = "#version 450 core\nout vec4 colour;\nvoid main() { colour = vec4(1, 0, 0, 1); }\n";
    struct Case {
        const char* what;
        const char* source;
        bool on_other_thread;
        HRESULT expected;
    };
    // The last case declares missing() but never defines it, so the compiler accepts the source
    // and the linker is the one to refuse it.
    const Case cases[] = {
        {"sound source", kRed, false, S_OK},
        {"sound source made on another thread", kRed, true, S_OK},
        {"source that does not compile", "#version 450 core\nthis is not glsl\n", false, E_FAIL},
        {"source that does not compile, made on another thread", "#version 450 core\nthis is not glsl\n", true,
         E_FAIL},
        {"source that compiles but does not link",
         "#version 450 core\nout vec4 colour;\nvec4 missing();\nvoid main() { colour = missing(); }\n", false,
         E_FAIL},
    };
    Target t = make_target(2, 2);
    Ref<ID3D11VertexShader> vs = fullscreen_vertex_shader();
    ASSERT_TRUE(vs);
    for (const Case& k : cases) {
        // Cleared for each case, so red left by an earlier draw cannot pass for this one's.
        const FLOAT black[4] = {0, 0, 0, 1};
        context->ClearRenderTargetView(t.view.get(), black);
        std::vector<std::uint8_t> bytes = container(ShaderStage::pixel, k.source, {}, {});
        // A non-null marker that is compared but never followed. It tells a pointer that was
        // cleared from one that was left untouched.
        ID3D11PixelShader* stale = reinterpret_cast<ID3D11PixelShader*>(&t);
        ID3D11PixelShader* raw = stale;  // a failed creation must clear it
        // Neither of the expected results, so a creation that never ran would show.
        HRESULT hr = S_FALSE;
        // The driver's message, for the thread that made the shader: there
        // when the source does not compile, gone once one compiles.
        char message[512] = "unset";
        // Creation and the query for its message run in one lambda because the message belongs to
        // the thread that made the shader. If the query fails, the message stays "unset" and the
        // checks below fail.
        auto create = [&] {
            hr = device->CreatePixelShader(bytes.data(), bytes.size(), nullptr, &raw);
            ID3D11StandInShaderInfo* info = nullptr;
            if (device->QueryInterface(IID_ID3D11StandInShaderInfo, reinterpret_cast<void**>(&info)) == S_OK) {
                info->LastShaderError(message, sizeof message);
                info->Release();
            }
        };
        // The join comes before hr, raw and message are read, since the lambda writes them through
        // references.
        if (k.on_other_thread)
            std::thread(create).join();
        else
            create();
        EXPECT_EQ(hr, k.expected) << k.what;
        if (FAILED(hr)) {
            EXPECT_NE(std::string(message), "") << k.what;
            EXPECT_NE(std::string(message), "unset") << k.what;
            EXPECT_EQ(raw, nullptr) << k.what;
            continue;
        }
        EXPECT_EQ(std::string(message), "") << k.what;
        // Fatal, because adopting the marker would later release something that is not a shader.
        ASSERT_NE(raw, stale) << k.what;
        Ref<ID3D11PixelShader> ps = Ref<ID3D11PixelShader>::adopt(raw);
        ID3D11RenderTargetView* rtv = t.view.get();
        context->OMSetRenderTargets(1, &rtv, nullptr);
        viewport(2, 2);
        context->VSSetShader(vs.get(), nullptr, 0);
        context->PSSetShader(ps.get(), nullptr, 0);
        context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
        context->Draw(3, 0);
        EXPECT_TRUE(near(read(t.texture.get()).at(1, 1), {255, 0, 0, 255}, 0)) << k.what;
        // Unbinds the target and the shaders, so the next case starts from default state.
        context->ClearState();
    }
}

// Where no context can check a shader made off the render thread, the
// standard error says so once for the device, not once per shader.
TEST_F(DeviceTest, ShadersMadeWithNoContextToCheckThemSaySoOnce) {
    static const char* kGreen = "#version 450 core\nout vec4 colour;\nvoid main() { colour = vec4(0, 1, 0, 1); }\n";
    const std::vector<std::uint8_t> bytes = container(ShaderStage::pixel, kGreen, {}, {});
    // A switch outside the device, so it is put back below. The checks in between are all
    // non-fatal, so none of them can return early and skip that.
    d3d11_gl::set_shaders_checked_when_made(false);
    ::testing::internal::CaptureStderr();
    // Five shaders on one thread give the message five chances to repeat. Each creation must still
    // succeed, as the source is merely left unchecked.
    std::thread([&] {
        for (int i = 0; i < 5; ++i) {
            ID3D11PixelShader* raw = nullptr;
            EXPECT_EQ(device->CreatePixelShader(bytes.data(), bytes.size(), nullptr, &raw), S_OK);
            if (raw)
                raw->Release();
        }
    }).join();
    const std::string said = ::testing::internal::GetCapturedStderr();
    d3d11_gl::set_shaders_checked_when_made(true);
    const std::string line = "d3d11 stand-in: no context to compile shaders in off the render thread";
    std::size_t count = 0;
    // Each search starts one character past the last match, so every occurrence is counted.
    for (std::size_t at = said.find(line); at != std::string::npos; at = said.find(line, at + 1))
        ++count;
    EXPECT_EQ(count, 1u) << said;
}

}  // namespace
}  // namespace d3d11_test
