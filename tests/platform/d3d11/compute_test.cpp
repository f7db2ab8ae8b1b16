// Compute shaders writing unordered-access views: a structured buffer read
// back through the stand-in's readback, and a texture.

#include <numeric>

#include "d3d11_test_support.h"

namespace d3d11_test {
namespace {

using ComputeTest = DeviceTest;

// Wraps the GLSL and its binding table in a compute container and creates the shader from those
// bytes. A refusal is recorded with EXPECT rather than ASSERT, because ASSERT can't be used in a
// function that returns a value, so the test runs on with whatever the Ref then holds.
Ref<ID3D11ComputeShader> compute_shader(ID3D11Device* device, const char* source,
                                        const std::vector<BindingEntry>& bindings) {
    std::vector<std::uint8_t> code = container(ShaderStage::compute, source, {}, bindings);
    Ref<ID3D11ComputeShader> cs;
    EXPECT_EQ(device->CreateComputeShader(code.data(), code.size(), nullptr, out(cs)), S_OK);
    return cs;
}

TEST_F(ComputeTest, WritesAStructuredBufferFromAViewAndConstants) {
    // out[i] = in[i] * scale + i, over 64 elements in 4 groups of 16.
    const char* source = R"(#version 450 core
layout(local_size_x = 16) in;
layout(std140, binding = 70) uniform Params { uvec4 scale; };
layout(std430, binding = 0) readonly buffer Input { uint values_in[]; };
layout(std430, binding = 1) writeonly buffer Output { uint values_out[]; };
void main() {
    uint i = gl_GlobalInvocationID.x;
    values_out[i] = values_in[i] * scale.x + i;
}
)";
    // The third value of each entry repeats a binding number from the GLSL: 70 for Params, 0 for
    // Input and 1 for Output. The second agrees with slot 0, used by the Set calls below. If
    // either side changes alone, the shader reads or writes the wrong resource.
    Ref<ID3D11ComputeShader> cs = compute_shader(device.get(), source,
                                                 {{BindingKind::constant_buffer, 0, 70, 0},
                                                  {BindingKind::buffer_view, 0, 0, d3d11_gl::kNoSampler},
                                                  {BindingKind::buffer_uav, 0, 1, d3d11_gl::kNoSampler}});
    std::vector<std::uint32_t> input(64);
    // Element i becomes 100 + i, so each input is distinct and nonzero; a shifted or unread input
    // would show in the results.
    std::iota(input.begin(), input.end(), 100u);
    // 256 bytes hold 64 elements of the 4-byte stride. An immutable buffer takes its contents at
    // creation, hence the init data.
    D3D11_BUFFER_DESC in_desc{
        256, D3D11_USAGE_IMMUTABLE, D3D11_BIND_SHADER_RESOURCE, 0, D3D11_RESOURCE_MISC_BUFFER_STRUCTURED, 4};
    D3D11_SUBRESOURCE_DATA init{input.data(), 0, 0};
    Ref<ID3D11Buffer> in_buffer, out_buffer;
    ASSERT_EQ(device->CreateBuffer(&in_desc, &init, out(in_buffer)), S_OK);
    D3D11_BUFFER_DESC out_desc{256,
                               D3D11_USAGE_DEFAULT,
                               D3D11_BIND_UNORDERED_ACCESS | D3D11_BIND_SHADER_RESOURCE,
                               0,
                               D3D11_RESOURCE_MISC_BUFFER_STRUCTURED,
                               4};
    ASSERT_EQ(device->CreateBuffer(&out_desc, nullptr, out(out_buffer)), S_OK);
    Ref<ID3D11ShaderResourceView> srv;
    Ref<ID3D11UnorderedAccessView> uav;
    // A null description asks for a view of the whole buffer, here 64 elements.
    ASSERT_EQ(device->CreateShaderResourceView(in_buffer.get(), nullptr, out(srv)), S_OK);
    ASSERT_EQ(device->CreateUnorderedAccessView(out_buffer.get(), nullptr, out(uav)), S_OK);
    // The shader reads just scale.x, but a std140 uvec4 fills 16 bytes, which is also the
    // granularity constant buffer sizes must keep.
    const std::uint32_t scale[4] = {3, 0, 0, 0};
    Ref<ID3D11Buffer> params = constant_buffer(16, scale);

    context->CSSetShader(cs.get(), nullptr, 0);
    // The Set calls take arrays of raw interface pointers, so each Ref is unwrapped into a local
    // whose address serves as a one-element array.
    ID3D11Buffer* cb = params.get();
    ID3D11ShaderResourceView* v = srv.get();
    ID3D11UnorderedAccessView* u = uav.get();
    context->CSSetConstantBuffers(0, 1, &cb);
    context->CSSetShaderResources(0, 1, &v);
    context->CSSetUnorderedAccessViews(0, 1, &u, nullptr);
    // 4 groups of 16 invocations give indices 0 to 63, one for each element.
    context->Dispatch(4, 1, 1);

    std::vector<std::uint32_t> result(64);
    ASSERT_EQ(readback->ReadBuffer(out_buffer.get(), 0, 256, result.data()), S_OK);
    // Traced: element 0 is 100 * 3 + 0 = 300, element 1 is 101 * 3 + 1 = 304 and element 63 is 163
    // * 3 + 63 = 552.
    for (std::uint32_t i = 0; i < 64; ++i)
        EXPECT_EQ(result[i], (100 + i) * 3 + i) << i;
    // Reads outside the buffer are refused.
    EXPECT_EQ(readback->ReadBuffer(out_buffer.get(), 200, 64, result.data()), E_INVALIDARG);
}

// Writes a gradient through an image binding, then reads the texture back and checks three corners
// and one inner texel.
TEST_F(ComputeTest, WritesATextureThroughAnImageView) {
    const char* source = R"(#version 450 core
layout(local_size_x = 4, local_size_y = 4) in;
layout(rgba8, binding = 2) uniform writeonly image2D target;
void main() {
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    imageStore(target, p, vec4(float(p.x) / 3.0, float(p.y) / 3.0, 0.0, 1.0));
}
)";
    Ref<ID3D11ComputeShader> cs =
        compute_shader(device.get(), source, {{BindingKind::texture_uav, 0, 2, d3d11_gl::kNoSampler}});
    // The texture is typeless, so it has no format a view could inherit; the view description
    // below has to name one, and UNORM matches the rgba8 declared in the shader.
    D3D11_TEXTURE2D_DESC d{4,
                           4,
                           1,
                           1,
                           DXGI_FORMAT_R8G8B8A8_TYPELESS,
                           {1, 0},
                           D3D11_USAGE_DEFAULT,
                           D3D11_BIND_UNORDERED_ACCESS | D3D11_BIND_SHADER_RESOURCE,
                           0,
                           0};
    Ref<ID3D11Texture2D> texture;
    ASSERT_EQ(device->CreateTexture2D(&d, nullptr, out(texture)), S_OK);
    D3D11_UNORDERED_ACCESS_VIEW_DESC ud{};
    ud.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    ud.ViewDimension = D3D11_UAV_DIMENSION_TEXTURE2D;
    Ref<ID3D11UnorderedAccessView> uav;
    ASSERT_EQ(device->CreateUnorderedAccessView(texture.get(), &ud, out(uav)), S_OK);
    context->CSSetShader(cs.get(), nullptr, 0);
    ID3D11UnorderedAccessView* u = uav.get();
    context->CSSetUnorderedAccessViews(0, 1, &u, nullptr);
    // One 4 by 4 group covers the 4 by 4 texture exactly.
    context->Dispatch(1, 1, 1);
    Image image = read(texture.get());
    // Red is x / 3 and green is y / 3, so texel (2, 1) holds 2/3 * 255 = 170 and 1/3 * 255 = 85.
    // The tolerance of 1 leaves room for rounding.
    EXPECT_TRUE(near(image.at(0, 0), {0, 0, 0, 255}, 1));
    EXPECT_TRUE(near(image.at(3, 0), {255, 0, 0, 255}, 1));
    EXPECT_TRUE(near(image.at(0, 3), {0, 255, 0, 255}, 1));
    EXPECT_TRUE(near(image.at(2, 1), {170, 85, 0, 255}, 1));
}

}  // namespace
}  // namespace d3d11_test
