// Texture formats and views through draws: sRGB writes and reads, BC1
// blocks, cube-map faces, region updates and copies.

#include <algorithm>
#include <cstring>

#include "d3d11/device.h"
#include "d3d11/texture.h"
#include "d3d11_test_support.h"

namespace d3d11_test {
namespace {

using TextureTest = DeviceTest;

// Writes its constant unchanged, so any difference in the stored bytes comes from the target
// view's format. Binding 56 is where the tests place a pixel shader's constant buffer slot 0.
const char* kConstantColour = R"(#version 450 core
layout(std140, binding = 56) uniform Colour { vec4 colour; };
layout(location = 0) out vec4 target;
void main() { target = colour; }
)";

// Linear 0.5 encodes to about 0.735, or 187.5 of 255, so either rounding is accepted. The clear
// and the draw are checked separately, as each must encode by itself.
TEST_F(TextureTest, SrgbViewEncodesHalfAs187Or188) {
    Target t = make_target(4, 4, DXGI_FORMAT_R8G8B8A8_TYPELESS, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB);
    const FLOAT half[4] = {0.5f, 0.5f, 0.5f, 0.5f};

    context->ClearRenderTargetView(t.view.get(), half);
    // The read returns the bytes as stored, still encoded.
    Rgba cleared = read(t.texture.get()).at(1, 1);
    EXPECT_GE(cleared.r, 187);
    EXPECT_LE(cleared.r, 188);
    EXPECT_EQ(cleared.a, 128);  // alpha is never encoded

    // Wiped to zero between the two halves, so the second check cannot pass on what the clear left
    // behind.
    const FLOAT zero[4] = {0, 0, 0, 0};
    context->ClearRenderTargetView(t.view.get(), zero);
    // One vec4, 16 bytes, with the same half the clear used.
    Ref<ID3D11Buffer> colour = constant_buffer(16, half);
    Ref<ID3D11VertexShader> vs = fullscreen_vertex_shader();
    Ref<ID3D11PixelShader> ps = pixel_shader(kConstantColour, {{BindingKind::constant_buffer, 0, 56, 0}});
    context->VSSetShader(vs.get(), nullptr, 0);
    context->PSSetShader(ps.get(), nullptr, 0);
    ID3D11Buffer* cb = colour.get();
    context->PSSetConstantBuffers(0, 1, &cb);
    ID3D11RenderTargetView* rtv = t.view.get();
    context->OMSetRenderTargets(1, &rtv, nullptr);
    context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    viewport(4, 4);
    context->Draw(3, 0);
    Rgba drawn = read(t.texture.get()).at(2, 3);
    EXPECT_GE(drawn.g, 187);
    EXPECT_LE(drawn.g, 188);
}

// Draws a full-target triangle with a pixel shader that reads t0 through s0,
// after binding the view and, when given, the sampler.
class SampleTest : public DeviceTest {
protected:
    // Makes a new target for every call and returns its pixels. The shaders, the target and the
    // view stay bound afterwards, so a caller that goes on to write to the viewed texture has to
    // unbind the view first. A null sampler leaves the sampler slot as it was.
    Image draw(const char* source, ID3D11ShaderResourceView* view, ID3D11SamplerState* sampler, UINT width,
               UINT height) {
        Target t = make_target(width, height);
        Ref<ID3D11VertexShader> vs = fullscreen_vertex_shader();
        Ref<ID3D11PixelShader> ps = pixel_shader(source, {{BindingKind::texture, 0, 0, 0}});
        ID3D11RenderTargetView* rtv = t.view.get();
        context->OMSetRenderTargets(1, &rtv, nullptr);
        viewport(width, height);
        context->VSSetShader(vs.get(), nullptr, 0);
        context->PSSetShader(ps.get(), nullptr, 0);
        context->PSSetShaderResources(0, 1, &view);
        if (sampler)
            context->PSSetSamplers(0, 1, &sampler);
        context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
        context->Draw(3, 0);
        return read(t.texture.get());
    }
    // Point filtering returns one texel unmixed, which lets the tests compare exact colours;
    // clamping keeps coordinates past the edge on the border texel.
    Ref<ID3D11SamplerState> point_sampler() {
        D3D11_SAMPLER_DESC d = {D3D11_FILTER_MIN_MAG_MIP_POINT,
                                D3D11_TEXTURE_ADDRESS_CLAMP,
                                D3D11_TEXTURE_ADDRESS_CLAMP,
                                D3D11_TEXTURE_ADDRESS_CLAMP,
                                0,
                                1,
                                D3D11_COMPARISON_NEVER,
                                {0, 0, 0, 0},
                                0,
                                D3D11_FLOAT32_MAX};
        Ref<ID3D11SamplerState> s;
        EXPECT_EQ(device->CreateSamplerState(&d, out(s)), S_OK);
        return s;
    }
};

// Divides the pixel centre by the texture's size, not the target's, so pixel (x, y) reads texel
// (x, y): with an 8 x 8 image, pixel 1 samples at 1.5 / 8. A target smaller than the texture
// therefore shows its first texels, not a shrunken image.
const char* kSample2D = R"(#version 450 core
layout(binding = 0) uniform sampler2D image;
layout(location = 0) out vec4 target;
void main() { target = texture(image, gl_FragCoord.xy / vec2(textureSize(image, 0))); }
)";

TEST_F(SampleTest, Bc1BlocksDecodeToTheirEndpointColours) {
    // Four 4 x 4 blocks in 4-colour mode (colour 0 above colour 1), every
    // index 0: each block is its colour 0.
    const std::uint16_t endpoints[4] = {0xF800, 0x07E0, 0x001F, 0xFFFF};  // red, green, blue, white
    // A block is two 16-bit colours followed by 32 bits of indices. Zeroing it gives colour 1 and
    // all the indices the value 0, so only colour 0 has to be filled in.
    std::uint8_t blocks[4][8] = {};
    for (int i = 0; i < 4; ++i)
        std::memcpy(blocks[i], &endpoints[i], 2);
    // Blocks are stored row of blocks by row of blocks: red green / blue white.
    D3D11_TEXTURE2D_DESC d{
        8, 8, 1, 1, DXGI_FORMAT_BC1_TYPELESS, {1, 0}, D3D11_USAGE_IMMUTABLE, D3D11_BIND_SHADER_RESOURCE, 0, 0};
    // The pitch counts a row of blocks, not of pixels: two blocks of 8 bytes make 16.
    D3D11_SUBRESOURCE_DATA init{blocks, 16, 0};
    Ref<ID3D11Texture2D> texture;
    ASSERT_EQ(device->CreateTexture2D(&d, &init, out(texture)), S_OK);
    // The texture is typeless, so the view must name the format to read it as. It covers one mip
    // level, starting at level 0.
    D3D11_SHADER_RESOURCE_VIEW_DESC v{};
    v.Format = DXGI_FORMAT_BC1_UNORM;
    v.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
    v.Texture2D = {0, 1};
    Ref<ID3D11ShaderResourceView> view;
    ASSERT_EQ(device->CreateShaderResourceView(texture.get(), &v, out(view)), S_OK);
    Ref<ID3D11SamplerState> sampler = point_sampler();
    // Drawn at the texture's own size, one pixel to a texel. The four checks each fall in a
    // different block: (6, 2) in the top right one, (2, 6) in the bottom left. Full and zero
    // channels expand exactly from 5 or 6 bits, so no tolerance is needed.
    Image image = draw(kSample2D, view.get(), sampler.get(), 8, 8);
    EXPECT_TRUE(near(image.at(1, 1), {255, 0, 0, 255}, 0));
    EXPECT_TRUE(near(image.at(6, 2), {0, 255, 0, 255}, 0));
    EXPECT_TRUE(near(image.at(2, 6), {0, 0, 255, 255}, 0));
    EXPECT_TRUE(near(image.at(5, 5), {255, 255, 255, 255}, 0));
}

// A texture that GL cannot create (no current context) uploads nothing and
// keeps its initial data, so that a later try on the render thread draws it.
TEST_F(SampleTest, TextureThatGlCannotCreateKeepsItsDataForALaterTry) {
    const std::uint8_t texel[4] = {10, 200, 30, 255};
    D3D11_TEXTURE2D_DESC d{
        1, 1, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0};
    D3D11_SUBRESOURCE_DATA init{texel, 4, 0};
    Ref<ID3D11Texture2D> texture;
    ASSERT_EQ(device->CreateTexture2D(&d, &init, out(texture)), S_OK);

    // A copy of the device's GL table, so replacing one entry leaves the device itself working.
    // The replacement hands out name 0, which in GL is no texture.
    d3d11_gl::GlApi no_names = static_cast<d3d11_gl::Device*>(device.get())->gl();
    no_names.CreateTextures = [](GLenum, GLsizei n, GLuint* names) {
        for (GLsizei i = 0; i < n; ++i)
            names[i] = 0;
    };
    auto* stand_in = static_cast<d3d11_gl::Texture2D*>(texture.get());
    // The failed try: realize must report 0 and must not take the initial data as uploaded.
    EXPECT_EQ(stand_in->realize(no_names), 0u);

    D3D11_SHADER_RESOURCE_VIEW_DESC v{};
    v.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    v.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
    v.Texture2D = {0, 1};
    Ref<ID3D11ShaderResourceView> view;
    ASSERT_EQ(device->CreateShaderResourceView(texture.get(), &v, out(view)), S_OK);
    // The later try, through the device's own table. The right colour can only come from the data
    // kept since creation. The texture has a single texel, so leaving out the sampler does not
    // matter.
    Image image = draw(kSample2D, view.get(), nullptr, 2, 2);
    EXPECT_TRUE(near(image.at(1, 1), {10, 200, 30, 255}, 0));
}

// A stored 188 is about 0.737, which decodes to roughly 0.503, or 128 of 255. The linear view must
// return 188 from the same bytes, so the conversion has to belong to the view and not to the
// texture.
TEST_F(SampleTest, SrgbViewDecodesWhatALinearViewReadsRaw) {
    const std::uint8_t texel[4] = {188, 188, 188, 255};
    D3D11_TEXTURE2D_DESC d{
        1, 1, 1, 1, DXGI_FORMAT_R8G8B8A8_TYPELESS, {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0};
    D3D11_SUBRESOURCE_DATA init{texel, 4, 0};
    Ref<ID3D11Texture2D> texture;
    ASSERT_EQ(device->CreateTexture2D(&d, &init, out(texture)), S_OK);
    // Both views are made on one typeless texture, one after the other, so the second also shows
    // that the first did not change how the texture is read.
    for (auto [format, expected] :
         {std::pair{DXGI_FORMAT_R8G8B8A8_UNORM, 188}, {DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, 128}}) {
        D3D11_SHADER_RESOURCE_VIEW_DESC v{};
        v.Format = format;
        v.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
        v.Texture2D = {0, 1};
        Ref<ID3D11ShaderResourceView> view;
        ASSERT_EQ(device->CreateShaderResourceView(texture.get(), &v, out(view)), S_OK);
        // The target holds what the shader read without encoding it again, so the byte can be
        // compared directly. The tolerance of 1 covers rounding in the decoding.
        Image image = draw(kSample2D, view.get(), nullptr, 2, 2);
        EXPECT_TRUE(near(image.at(0, 0), {expected, expected, expected, 255}, 1)) << "format " << format;
    }
}

TEST_F(SampleTest, CubeFacesAndTheirOrientationMatchDirect3D) {
    // Faces +X, -X, +Y, -Y, +Z, -Z are 2 x 2; +X has four colours, the
    // others one each.
    const std::uint32_t face_colours[6] = {0, 0xFF00FF00, 0xFFFF0000, 0xFF00FFFF, 0xFFFFFF00, 0xFFFF00FF};
    const std::uint32_t positive_x[4] = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000,
                                         0xFFFFFFFF};  // TL red, TR green, BL blue, BR white
    std::uint32_t texels[6][4];
    for (int f = 0; f < 6; ++f)
        for (int i = 0; i < 4; ++i)
            texels[f][i] = f == 0 ? positive_x[i] : face_colours[f];
    // One entry for each face, in the order the faces have in the array; a row is two texels, 8
    // bytes.
    D3D11_SUBRESOURCE_DATA init[6];
    for (int f = 0; f < 6; ++f)
        init[f] = {texels[f], 8, 0};
    // A cube is a texture array of six with the cube flag set.
    D3D11_TEXTURE2D_DESC d{2,
                           2,
                           1,
                           6,
                           DXGI_FORMAT_R8G8B8A8_UNORM,
                           {1, 0},
                           D3D11_USAGE_IMMUTABLE,
                           D3D11_BIND_SHADER_RESOURCE,
                           0,
                           D3D11_RESOURCE_MISC_TEXTURECUBE};
    Ref<ID3D11Texture2D> texture;
    ASSERT_EQ(device->CreateTexture2D(&d, init, out(texture)), S_OK);
    Ref<ID3D11ShaderResourceView> view;
    // No description is given, so the view has to take its cube shape from the texture.
    ASSERT_EQ(device->CreateShaderResourceView(texture.get(), nullptr, out(view)), S_OK);
    // Pixel x selects direction x, so one row of nine pixels makes nine lookups. The first five
    // hit the centres of the other faces. The last four hit the quarters of +X, where the
    // horizontal coordinate runs against z and the vertical one against y: (1, 0.5, 0.5) lands at
    // (0.25, 0.25), the top left texel.
    const char* source = R"(#version 450 core
layout(binding = 0) uniform samplerCube cube;
layout(location = 0) out vec4 target;
const vec3 directions[9] = vec3[9](vec3(-1.0, 0.0, 0.0), vec3(0.0, 1.0, 0.0), vec3(0.0, -1.0, 0.0),
                                   vec3(0.0, 0.0, 1.0), vec3(0.0, 0.0, -1.0),
                                   vec3(1.0, 0.5, 0.5), vec3(1.0, 0.5, -0.5), vec3(1.0, -0.5, 0.5), vec3(1.0, -0.5, -0.5));
void main() { target = texture(cube, directions[int(gl_FragCoord.x)]); }
)";
    Ref<ID3D11SamplerState> sampler = point_sampler();
    Image image = draw(source, view.get(), sampler.get(), 9, 1);
    // The first five are the face colours from -X on, and the last four are the +X texels in
    // stored order. A face that was flipped or mirrored would swap entries among those four.
    const Rgba expected[9] = {
        {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 0, 255}, {0, 255, 255, 255},   {255, 0, 255, 255},
        {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255},   {255, 255, 255, 255},
    };
    const char* what[9] = {
        "-X", "+Y", "-Y", "+Z", "-Z", "+X top left", "+X top right", "+X bottom left", "+X bottom right"};
    for (UINT i = 0; i < 9; ++i)
        EXPECT_TRUE(near(image.at(i, 0), expected[i], 0)) << what[i];
    // The faces read back one by one as they were given.
    for (UINT f = 0; f < 6; ++f)
        EXPECT_EQ(std::memcmp(read(texture.get(), f).bytes.data(), texels[f], 16), 0) << "face " << f;
}

// A 4 x 4 depth target (24-bit depth, 8-bit stencil), with its depth view and
// a colour view that reads its depth.
struct DepthTarget {
    Ref<ID3D11Texture2D> texture;
    Ref<ID3D11DepthStencilView> dsv;
    Ref<ID3D11ShaderResourceView> srv;
};

// Fills a reference rather than returning a value, because the fatal assertions need a void
// function. They leave only this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to
// stop as well.
void make_depth_target(ID3D11Device* device, DepthTarget& target) {
    // Typeless, so that one texture can carry both the depth view and the colour view.
    D3D11_TEXTURE2D_DESC d{4,
                           4,
                           1,
                           1,
                           DXGI_FORMAT_R24G8_TYPELESS,
                           {1, 0},
                           D3D11_USAGE_DEFAULT,
                           D3D11_BIND_DEPTH_STENCIL | D3D11_BIND_SHADER_RESOURCE,
                           0,
                           0};
    ASSERT_EQ(device->CreateTexture2D(&d, nullptr, out(target.texture)), S_OK);
    ASSERT_EQ(device->CreateDepthStencilView(target.texture.get(), nullptr, out(target.dsv)), S_OK);
    D3D11_SHADER_RESOURCE_VIEW_DESC v{};
    // Shows the 24 depth bits as a 0 to 1 value in red and leaves the stencil bits out.
    v.Format = DXGI_FORMAT_R24_UNORM_X8_TYPELESS;
    v.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
    v.Texture2D = {0, 1};
    ASSERT_EQ(device->CreateShaderResourceView(target.texture.get(), &v, out(target.srv)), S_OK);
}

TEST_F(SampleTest, DepthTargetReadsThroughItsColourView) {
    DepthTarget target;
    ASSERT_NO_FATAL_FAILURE(make_depth_target(device.get(), target));
    Ref<ID3D11Texture2D>& texture = target.texture;
    Ref<ID3D11DepthStencilView>& dsv = target.dsv;
    Ref<ID3D11ShaderResourceView>& view = target.srv;
    // 0.25 of 255 is 63.75, hence the 64 expected in red below.
    context->ClearDepthStencilView(dsv.get(), D3D11_CLEAR_DEPTH | D3D11_CLEAR_STENCIL, 0.25f, 0);
    Ref<ID3D11SamplerState> sampler = point_sampler();
    Image image = draw(kSample2D, view.get(), sampler.get(), 2, 2);
    EXPECT_TRUE(near(image.at(1, 1), {64, 0, 0, 255}, 1));  // depth in red, as Direct3D reads it
    // Depth textures are not read back directly.
    std::vector<std::uint8_t> bytes(64);
    // 64 bytes are room enough for 4 x 4 texels of 4 bytes, so it is the depth format that gets
    // refused and not the size.
    EXPECT_EQ(readback->ReadTexture(texture.get(), 0, bytes.data(), bytes.size()), E_INVALIDARG);
}

// A depth target cleared to values it holds already is not cleared again,
// so every way of writing to it between two clears must count: after a draw
// that writes its depth, or a copy into it, the same clear takes effect.
TEST_F(SampleTest, DepthClearAfterADrawOrACopyClearsAgain) {
    DepthTarget target, other;
    ASSERT_NO_FATAL_FAILURE(make_depth_target(device.get(), target));
    ASSERT_NO_FATAL_FAILURE(make_depth_target(device.get(), other));
    Ref<ID3D11Texture2D>& texture = target.texture;
    Ref<ID3D11DepthStencilView>& dsv = target.dsv;
    Ref<ID3D11ShaderResourceView>& srv = target.srv;
    Ref<ID3D11SamplerState> sampler = point_sampler();
    // Reads the depth as a red value at one pixel. The view is unbound afterwards, so the texture
    // is not still bound for reading when the next step writes to it as depth.
    auto depth_read = [&]() {
        ID3D11ShaderResourceView* none = nullptr;
        Image image = draw(kSample2D, srv.get(), sampler.get(), 2, 2);
        context->PSSetShaderResources(0, 1, &none);
        return image.at(1, 1).r;
    };
    const UINT both = D3D11_CLEAR_DEPTH | D3D11_CLEAR_STENCIL;
    // The starting point: the target now holds 1.0, the value that the later clears ask for again.
    context->ClearDepthStencilView(dsv.get(), both, 1.0f, 0);
    EXPECT_EQ(depth_read(), 255);

    // The full-target triangle lies at depth 0.5 and writes it (the default
    // depth state: less, written).
    Target colour = make_target(4, 4);
    Ref<ID3D11VertexShader> vs = fullscreen_vertex_shader();
    Ref<ID3D11PixelShader> ps = pixel_shader("#version 450 core\nlayout(location = 0) out vec4 target;\n"
                                             "void main() { target = vec4(1.0); }\n");
    ID3D11RenderTargetView* rtv = colour.view.get();
    // The target's depth is bound here, unlike in the reading helper, which draws with no depth
    // view and so cannot change what it measures.
    context->OMSetRenderTargets(1, &rtv, dsv.get());
    viewport(4, 4);
    context->VSSetShader(vs.get(), nullptr, 0);
    context->PSSetShader(ps.get(), nullptr, 0);
    context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    context->Draw(3, 0);
    // Unbound before the depth is read, so the texture is not a depth target and a shader input at
    // once.
    context->OMSetRenderTargets(0, nullptr, nullptr);
    // Makes sure the depth really changed to 0.5, about 128; otherwise the 255 after the next
    // clear would prove nothing.
    EXPECT_NEAR(depth_read(), 128, 1) << "the draw wrote its depth";
    // The same values as the first clear. If the draw had not been counted as a write, this clear
    // would be skipped and the read below would still give 128.
    context->ClearDepthStencilView(dsv.get(), both, 1.0f, 0);
    EXPECT_EQ(depth_read(), 255) << "a clear after a draw";

    // The other target gets a depth the first one does not hold, so the copy can be seen to arrive
    // before the clear is tried again.
    context->ClearDepthStencilView(other.dsv.get(), both, 0.25f, 0);
    context->CopyResource(texture.get(), other.texture.get());
    EXPECT_NEAR(depth_read(), 64, 1) << "the copy landed";
    context->ClearDepthStencilView(dsv.get(), both, 1.0f, 0);
    EXPECT_EQ(depth_read(), 255) << "a clear after a copy";
    // Another value is another clear.
    context->ClearDepthStencilView(dsv.get(), D3D11_CLEAR_DEPTH, 0.25f, 0);
    EXPECT_NEAR(depth_read(), 64, 1) << "a clear to another value";
}

// A clear of rectangles of a depth view covers the pixels a draw through a
// viewport of the same rectangle covers, and nothing else; the full clear
// after it takes effect again (the target no longer holds it).
TEST_F(SampleTest, DepthClearOfRectanglesCoversTheirPixelsAlone) {
    // One target takes a draw and the other a clear, and the two are compared pixel by pixel. The
    // draw thereby sets which pixels the rectangle means, including which way up it lies.
    DepthTarget drawn, cleared;
    ASSERT_NO_FATAL_FAILURE(make_depth_target(device.get(), drawn));
    ASSERT_NO_FATAL_FAILURE(make_depth_target(device.get(), cleared));
    Ref<ID3D11SamplerState> sampler = point_sampler();
    // Returns all 16 depths as red values, row by row, so pixel (x, y) is at y * 4 + x. The view
    // is unbound again because the target is written to afterwards.
    auto depths = [&](DepthTarget& target) {
        ID3D11ShaderResourceView* none = nullptr;
        Image image = draw(kSample2D, target.srv.get(), sampler.get(), 4, 4);
        context->PSSetShaderResources(0, 1, &none);
        std::vector<int> red;
        for (UINT y = 0; y < 4; ++y)
            for (UINT x = 0; x < 4; ++x)
                red.push_back(image.at(x, y).r);
        return red;
    };
    const UINT both = D3D11_CLEAR_DEPTH | D3D11_CLEAR_STENCIL;
    // The full-target triangle at depth 0.5 through a viewport of the
    // rectangle (2, 0)-(4, 3).
    context->ClearDepthStencilView(drawn.dsv.get(), both, 1.0f, 0);
    Target colour = make_target(4, 4);
    Ref<ID3D11VertexShader> vs = fullscreen_vertex_shader();
    Ref<ID3D11PixelShader> ps = pixel_shader("#version 450 core\nlayout(location = 0) out vec4 target;\n"
                                             "void main() { target = vec4(1.0); }\n");
    ID3D11RenderTargetView* rtv = colour.view.get();
    context->OMSetRenderTargets(1, &rtv, drawn.dsv.get());
    // Left 2, top 0, width 2, height 3: six pixels in the top right corner.
    const D3D11_VIEWPORT part{2, 0, 2, 3, 0, 1};
    context->RSSetViewports(1, &part);
    context->VSSetShader(vs.get(), nullptr, 0);
    context->PSSetShader(ps.get(), nullptr, 0);
    context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    context->Draw(3, 0);
    context->OMSetRenderTargets(0, nullptr, nullptr);
    const std::vector<int> expected = depths(drawn);
    // Checks the reference itself before it is used: six pixels near 0.5 and ten still at 1.0
    // account for all 16, so the draw covered its rectangle and nothing more.
    EXPECT_EQ(std::count_if(expected.begin(), expected.end(), [](int r) { return r > 120 && r < 136; }), 6);
    EXPECT_EQ(std::count(expected.begin(), expected.end(), 255), 10);

    // The same rectangle cleared to 0.5, an empty one and one beside the
    // target clearing nothing.
    context->ClearDepthStencilView(cleared.dsv.get(), both, 1.0f, 0);
    // Rectangles are left, top, right, bottom, with the right and bottom edges left out, so the
    // first covers columns 2 and 3 of rows 0 to 2. The second has no width, and the third begins
    // past column 3, the last one.
    const D3D11_RECT rects[3] = {{2, 0, 4, 3}, {1, 1, 1, 3}, {5, 0, 7, 4}};
    context->ClearDepthStencilRects(cleared.dsv.get(), both, 0.5f, 0, rects, 3);
    const std::vector<int> got = depths(cleared);
    // The index is turned back into a pixel for the message: 6 is (2, 1).
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], expected[i], 1) << "pixel (" << i % 4 << ", " << i / 4 << ")";

    // The same values as the full clear before the rectangles. It must not be skipped as already
    // done, since six pixels now hold 0.5.
    context->ClearDepthStencilView(cleared.dsv.get(), both, 1.0f, 0);
    const std::vector<int> again = depths(cleared);
    EXPECT_EQ(std::count(again.begin(), again.end(), 255), 16) << "the whole clear after the rectangles";
}

// Four samples a pixel cannot be read as plain texels, so the read has to resolve them first. With
// every sample the same green, the average is exact and needs no tolerance. Opposite corners are
// checked to see that the whole surface was resolved.
TEST_F(DeviceTest, MultisampledTargetResolvesWhenReadBack) {
    D3D11_TEXTURE2D_DESC d{
        8, 8, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {4, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_RENDER_TARGET, 0, 0};
    Ref<ID3D11Texture2D> texture;
    ASSERT_EQ(device->CreateTexture2D(&d, nullptr, out(texture)), S_OK);
    Ref<ID3D11RenderTargetView> rtv;
    ASSERT_EQ(device->CreateRenderTargetView(texture.get(), nullptr, out(rtv)), S_OK);
    const FLOAT green[4] = {0, 1, 0, 1};
    context->ClearRenderTargetView(rtv.get(), green);
    Image image = read(texture.get());
    EXPECT_TRUE(near(image.at(0, 0), {0, 255, 0, 255}, 0));
    EXPECT_TRUE(near(image.at(7, 7), {0, 255, 0, 255}, 0));
}

TEST_F(DeviceTest, UpdateAndCopyRegionsLandWhereTheBoxesSay) {
    // Starts as opaque black, so a texel changed by mistake shows up. A failed assertion in here
    // leaves only the lambda, not the test.
    auto make = [&](Ref<ID3D11Texture2D>& t) {
        std::vector<std::uint32_t> zero(16, 0xFF000000);
        D3D11_TEXTURE2D_DESC d{
            4, 4, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0};
        D3D11_SUBRESOURCE_DATA init{zero.data(), 16, 0};
        ASSERT_EQ(device->CreateTexture2D(&d, &init, out(t)), S_OK);
    };
    Ref<ID3D11Texture2D> a, b;
    make(a);
    make(b);
    // A 2 x 2 block at (1, 1) of a, from rows 12 bytes apart.
    const std::uint32_t block[6] = {0xFF0000FF, 0xFF00FF00, 0, 0xFFFF0000, 0xFFFFFFFF, 0};
    // Left, top, front, right, bottom, back, with the far edges left out: columns 1 and 2 of rows
    // 1 and 2, one slice deep.
    D3D11_BOX box{1, 1, 0, 3, 3, 1};
    context->UpdateSubresource(a.get(), 0, &box, block, 12, 0);
    Image ia = read(a.get());
    EXPECT_TRUE(near(ia.at(0, 0), {0, 0, 0, 255}, 0));
    EXPECT_TRUE(near(ia.at(1, 1), {255, 0, 0, 255}, 0));
    EXPECT_TRUE(near(ia.at(2, 1), {0, 255, 0, 255}, 0));
    EXPECT_TRUE(near(ia.at(1, 2), {0, 0, 255, 255}, 0));
    EXPECT_TRUE(near(ia.at(2, 2), {255, 255, 255, 255}, 0));
    // Copy a's block to b's bottom right corner.
    context->CopySubresourceRegion(b.get(), 0, 2, 2, 0, a.get(), 0, &box);
    Image ib = read(b.get());
    EXPECT_TRUE(near(ib.at(1, 1), {0, 0, 0, 255}, 0));
    EXPECT_TRUE(near(ib.at(2, 2), {255, 0, 0, 255}, 0));
    EXPECT_TRUE(near(ib.at(3, 3), {255, 255, 255, 255}, 0));
    // Boxes outside the texture are refused and change nothing.
    D3D11_BOX outside{3, 3, 0, 5, 5, 1};
    // The box runs to 5 in a texture 4 wide. Texel (3, 3) lies inside both, so an update that
    // clipped the box instead of refusing it would show there.
    context->UpdateSubresource(a.get(), 0, &outside, block, 12, 0);
    // The source box is sound this time, but a 2 x 2 block placed at (3, 3) reaches past the
    // destination's edge.
    context->CopySubresourceRegion(b.get(), 0, 3, 3, 0, a.get(), 0, &box);
    // Whole images are compared with the earlier reads, so a change to any texel is caught.
    EXPECT_EQ(read(a.get()).bytes, ia.bytes);
    EXPECT_EQ(read(b.get()).bytes, ib.bytes);
}

}  // namespace
}  // namespace d3d11_test
