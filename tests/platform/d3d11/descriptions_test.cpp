// Descriptions come from content: each malformed one is refused with
// E_INVALIDARG, and the sound ones make objects. Also the objects' lifetimes
// and interfaces.

#include <cmath>

#include "d3d11_test_support.h"
#include "support/display_required.h"
#include "window/win32_window.h"

namespace d3d11_test {
namespace {

using DescriptionTest = DeviceTest;

// Each case starts from a fresh copy of one accepted description and spoils it, so the faults
// never add up. The label is printed when a case fails.
TEST_F(DescriptionTest, BufferDescriptions) {
    const D3D11_BUFFER_DESC sound{64, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
    struct Case {
        const char* what;
        void (*spoil)(D3D11_BUFFER_DESC&);
    };
    // Some cases lean on the values of the sound description: its stride is 0, its CPU access is 0
    // and the loop passes no initial data. Changing the base can therefore change what a case
    // tests.
    const Case cases[] = {
        {"zero size", [](auto& d) { d.ByteWidth = 0; }},
        {"unknown bind flag", [](auto& d) { d.BindFlags |= 0x100; }},
        {"unknown usage", [](auto& d) { d.Usage = static_cast<D3D11_USAGE>(3); }},
        {"CPU access on default usage", [](auto& d) { d.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE; }},
        {"dynamic without CPU write", [](auto& d) { d.Usage = D3D11_USAGE_DYNAMIC; }},
        {"constant buffer not a multiple of 16",
         [](auto& d) {
             d.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
             // 20 leaves a remainder of 4 when divided by 16.
             d.ByteWidth = 20;
         }},
        {"constant buffer over 64 KiB",
         [](auto& d) {
             d.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
             // 65552 is 65536 + 16, still a multiple of 16, so the size limit is the rule that
             // refuses it.
             d.ByteWidth = 65552;
         }},
        {"constant buffer bound as vertex buffer too", [](auto& d) { d.BindFlags |= D3D11_BIND_CONSTANT_BUFFER; }},
        {"structured without stride", [](auto& d) { d.MiscFlags = D3D11_RESOURCE_MISC_BUFFER_STRUCTURED; }},
        {"structured stride not dividing the size",
         [](auto& d) {
             // The vertex binding is replaced so that the stride is what fails: 64 bytes divided
             // by 12 leaves 4 over.
             d.BindFlags = D3D11_BIND_SHADER_RESOURCE;
             d.MiscFlags = D3D11_RESOURCE_MISC_BUFFER_STRUCTURED;
             d.StructureByteStride = 12;
         }},
        {"dynamic with unordered access",
         [](auto& d) {
             d.Usage = D3D11_USAGE_DYNAMIC;
             // Write access makes the dynamic usage itself valid, leaving the unordered-access
             // binding as the conflict.
             d.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
             d.BindFlags = D3D11_BIND_UNORDERED_ACCESS;
         }},
        {"immutable without data", [](auto& d) { d.Usage = D3D11_USAGE_IMMUTABLE; }},
    };
    Ref<ID3D11Buffer> b;
    // The sound description has to pass first, or the refusals below would prove nothing about the
    // spoiled field.
    EXPECT_EQ(device->CreateBuffer(&sound, nullptr, out(b)), S_OK);
    for (const Case& k : cases) {
        D3D11_BUFFER_DESC d = sound;
        k.spoil(d);
        EXPECT_EQ(device->CreateBuffer(&d, nullptr, out(b)), E_INVALIDARG) << k.what;
        // OutRef replaces the old contents of b even when the call fails, so this shows that no
        // buffer was handed out.
        EXPECT_FALSE(b) << k.what;
    }
    EXPECT_EQ(device->CreateBuffer(nullptr, nullptr, out(b)), E_INVALIDARG);
    EXPECT_EQ(device->CreateBuffer(&sound, nullptr, nullptr), S_FALSE);  // validation only
}

TEST_F(DescriptionTest, TextureDescriptions) {
    // MipLevels 0 requests the full chain, and the multisampled case below relies on it: it raises
    // the sample count alone, yet asks for samples together with mips.
    const D3D11_TEXTURE2D_DESC sound{16,
                                     16,
                                     0,
                                     1,
                                     DXGI_FORMAT_R8G8B8A8_UNORM,
                                     {1, 0},
                                     D3D11_USAGE_DEFAULT,
                                     D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET,
                                     0,
                                     0};
    struct Case {
        const char* what;
        void (*spoil)(D3D11_TEXTURE2D_DESC&);
    };
    // The limits follow from the sound description: 16 texels give a chain of 5 levels, so 6 is
    // one too many, and an array of 1 cannot supply the six faces of a cube.
    const Case cases[] = {
        {"zero width", [](auto& d) { d.Width = 0; }},
        {"wider than 16384", [](auto& d) { d.Width = 16385; }},
        {"more levels than the chain", [](auto& d) { d.MipLevels = 6; }},
        {"zero array size", [](auto& d) { d.ArraySize = 0; }},
        {"unknown format", [](auto& d) { d.Format = static_cast<DXGI_FORMAT>(200); }},
        {"format 0", [](auto& d) { d.Format = DXGI_FORMAT_UNKNOWN; }},
        {"3 samples", [](auto& d) { d.SampleDesc.Count = 3; }},
        {"sample quality", [](auto& d) { d.SampleDesc.Quality = 1; }},
        {"multisampled with a mip chain", [](auto& d) { d.SampleDesc.Count = 4; }},
        {"dynamic usage", [](auto& d) { d.Usage = D3D11_USAGE_DYNAMIC; }},
        {"cube of one face", [](auto& d) { d.MiscFlags = D3D11_RESOURCE_MISC_TEXTURECUBE; }},
        {"depth binding of a colour format", [](auto& d) { d.BindFlags = D3D11_BIND_DEPTH_STENCIL; }},
        {"compressed render target", [](auto& d) { d.Format = DXGI_FORMAT_BC1_UNORM; }},
        {"depth format read as a shader resource",
         [](auto& d) {
             // A fully typed depth format cannot be sampled; a depth texture meant for reading is
             // made typeless and gets its formats from its views.
             d.Format = DXGI_FORMAT_D24_UNORM_S8_UINT;
             d.BindFlags = D3D11_BIND_DEPTH_STENCIL | D3D11_BIND_SHADER_RESOURCE;
         }},
        {"unknown misc flag", [](auto& d) { d.MiscFlags = 0x800; }},
    };
    Ref<ID3D11Texture2D> t;
    // The chain for 16 by 16 runs 16, 8, 4, 2, 1, which is the 5 levels checked below.
    EXPECT_EQ(device->CreateTexture2D(&sound, nullptr, out(t)), S_OK);
    D3D11_TEXTURE2D_DESC got;
    t->GetDesc(&got);
    EXPECT_EQ(got.MipLevels, 5u);  // 0 asks for the whole chain
    for (const Case& k : cases) {
        D3D11_TEXTURE2D_DESC d = sound;
        k.spoil(d);
        EXPECT_EQ(device->CreateTexture2D(&d, nullptr, out(t)), E_INVALIDARG) << k.what;
    }
    // Initial data needs a pointer per subresource and a pitch that holds a row.
    D3D11_TEXTURE2D_DESC one = sound;
    // With one level and one slice there is a single subresource, so one D3D11_SUBRESOURCE_DATA is
    // enough.
    one.MipLevels = 1;
    std::vector<std::uint8_t> pixels(16 * 16 * 4);
    // A row takes 16 * 4 = 64 bytes, so a pitch of 60 is 4 short. The pointer is valid, leaving
    // the pitch as the only fault.
    D3D11_SUBRESOURCE_DATA short_rows{pixels.data(), 60, 0};
    EXPECT_EQ(device->CreateTexture2D(&one, &short_rows, out(t)), E_INVALIDARG);
    // Here the pitch is right and the pointer is missing.
    D3D11_SUBRESOURCE_DATA missing{nullptr, 64, 0};
    EXPECT_EQ(device->CreateTexture2D(&one, &missing, out(t)), E_INVALIDARG);
}

// Checks views against the format family, mip range, dimension and bind flags of the texture, then
// against the element range of a buffer.
TEST_F(DescriptionTest, ViewsMustFitTheirResource) {
    // Two levels, 0 and 1, and a typeless format, so different view formats can be tried on the
    // same texture.
    D3D11_TEXTURE2D_DESC td{8,
                            8,
                            2,
                            1,
                            DXGI_FORMAT_R8G8B8A8_TYPELESS,
                            {1, 0},
                            D3D11_USAGE_DEFAULT,
                            D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET,
                            0,
                            0};
    Ref<ID3D11Texture2D> texture;
    ASSERT_EQ(device->CreateTexture2D(&td, nullptr, out(texture)), S_OK);
    // Returns just the result code; a view that was made is released when the lambda ends. The
    // Texture2D member is filled whatever dimension is asked for.
    auto srv = [&](DXGI_FORMAT f, D3D11_SRV_DIMENSION dim, UINT mip, UINT levels) {
        D3D11_SHADER_RESOURCE_VIEW_DESC d{};
        d.Format = f;
        d.ViewDimension = dim;
        d.Texture2D = {mip, levels};
        Ref<ID3D11ShaderResourceView> v;
        return device->CreateShaderResourceView(texture.get(), &d, out(v));
    };
    // 0xFFFFFFFF as the level count means every level from the first one on.
    EXPECT_EQ(srv(DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_SRV_DIMENSION_TEXTURE2D, 0, 0xFFFFFFFF), S_OK);
    // The sRGB format shares the texture's typeless family, and level 1 is the last that exists.
    EXPECT_EQ(srv(DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, D3D11_SRV_DIMENSION_TEXTURE2D, 1, 1), S_OK);
    // Typeless suits the resource, but a view has to say how the bits are read.
    EXPECT_EQ(srv(DXGI_FORMAT_R8G8B8A8_TYPELESS, D3D11_SRV_DIMENSION_TEXTURE2D, 0, 1), E_INVALIDARG);
    EXPECT_EQ(srv(DXGI_FORMAT_R32_FLOAT, D3D11_SRV_DIMENSION_TEXTURE2D, 0, 1), E_INVALIDARG);  // other family
    // The first level is already past the end, since the chain has only levels 0 and 1.
    EXPECT_EQ(srv(DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_SRV_DIMENSION_TEXTURE2D, 2, 1), E_INVALIDARG);
    // Level 1 exists, but two levels from there would need a level 2.
    EXPECT_EQ(srv(DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_SRV_DIMENSION_TEXTURE2D, 1, 2), E_INVALIDARG);
    // The texture was made without the cube flag and has one slice, so it cannot be viewed as a
    // cube.
    EXPECT_EQ(srv(DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_SRV_DIMENSION_TEXTURECUBE, 0, 1), E_INVALIDARG);
    // A multisample view needs a multisampled texture; this one has a single sample.
    EXPECT_EQ(srv(DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_SRV_DIMENSION_TEXTURE2DMS, 0, 1), E_INVALIDARG);
    EXPECT_EQ(srv(DXGI_FORMAT_UNKNOWN, D3D11_SRV_DIMENSION_TEXTURE2D, 0, 1), E_INVALIDARG);  // typeless resource

    Ref<ID3D11DepthStencilView> dsv;
    EXPECT_EQ(device->CreateDepthStencilView(texture.get(), nullptr, out(dsv)), E_INVALIDARG);  // not depth bound
    Ref<ID3D11UnorderedAccessView> uav;
    // The texture was not created with the unordered-access bind flag.
    EXPECT_EQ(device->CreateUnorderedAccessView(texture.get(), nullptr, out(uav)), E_INVALIDARG);

    // 64 bytes at a stride of 16 make four elements, 0 to 3.
    D3D11_BUFFER_DESC bd{64, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, D3D11_RESOURCE_MISC_BUFFER_STRUCTURED,
                         16};
    Ref<ID3D11Buffer> buffer;
    ASSERT_EQ(device->CreateBuffer(&bd, nullptr, out(buffer)), S_OK);
    // The format stays UNKNOWN because a structured buffer's elements are described by its stride.
    D3D11_SHADER_RESOURCE_VIEW_DESC bv{};
    bv.ViewDimension = D3D11_SRV_DIMENSION_BUFFER;
    // First element 2 and count 2 cover elements 2 and 3, ending exactly at the end of the buffer.
    bv.Buffer = {2, 2};
    Ref<ID3D11ShaderResourceView> v;
    EXPECT_EQ(device->CreateShaderResourceView(buffer.get(), &bv, out(v)), S_OK);
    bv.Buffer = {3, 2};  // past the fourth element
    EXPECT_EQ(device->CreateShaderResourceView(buffer.get(), &bv, out(v)), E_INVALIDARG);
    // In 32 bits, 0xFFFFFFFF + 2 wraps round to 1, which a plain sum would take for a valid end.
    // The range check has to withstand that.
    bv.Buffer = {0xFFFFFFFF, 2};
    EXPECT_EQ(device->CreateShaderResourceView(buffer.get(), &bv, out(v)), E_INVALIDARG);
    EXPECT_EQ(device->CreateShaderResourceView(nullptr, nullptr, out(v)), E_INVALIDARG);
}

// For each kind of state object an accepted description comes first, then copies with one bad
// setting each, mostly just outside the range of an enumeration.
TEST_F(DescriptionTest, StateDescriptionsWithValuesOutOfRange) {
    D3D11_RASTERIZER_DESC r{D3D11_FILL_SOLID, D3D11_CULL_BACK, TRUE, 0, 0, 0, TRUE, TRUE, FALSE, FALSE};
    Ref<ID3D11RasterizerState> rs;
    EXPECT_EQ(device->CreateRasterizerState(&r, out(rs)), S_OK);
    // The unary plus turns each lambda into a plain function pointer; without it the lambdas have
    // different types and the braced list cannot be deduced. A NaN compares false with any bound,
    // so it needs a check of its own.
    for (auto spoil : {+[](D3D11_RASTERIZER_DESC& d) { d.FillMode = static_cast<D3D11_FILL_MODE>(1); },
                       +[](D3D11_RASTERIZER_DESC& d) { d.CullMode = static_cast<D3D11_CULL_MODE>(4); },
                       +[](D3D11_RASTERIZER_DESC& d) { d.DepthBiasClamp = std::nanf(""); }}) {
        D3D11_RASTERIZER_DESC d = r;
        spoil(d);
        EXPECT_EQ(device->CreateRasterizerState(&d, out(rs)), E_INVALIDARG);
    }

    D3D11_DEPTH_STENCILOP_DESC keep{D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP,
                                    D3D11_COMPARISON_ALWAYS};
    // Stencil is switched off here, yet the bad back-face operation below must still be refused:
    // the fields are validated even when unused.
    D3D11_DEPTH_STENCIL_DESC ds{TRUE, D3D11_DEPTH_WRITE_MASK_ALL, D3D11_COMPARISON_LESS_EQUAL, FALSE, 0xFF, 0xFF, keep,
                                keep};
    Ref<ID3D11DepthStencilState> dss;
    EXPECT_EQ(device->CreateDepthStencilState(&ds, out(dss)), S_OK);
    // Comparison functions run from 1 to 8, so 0 and 9 test both ends. Write masks are 0 and 1,
    // and stencil operations also stop at 8.
    for (auto spoil :
         {+[](D3D11_DEPTH_STENCIL_DESC& d) { d.DepthFunc = static_cast<D3D11_COMPARISON_FUNC>(0); },
          +[](D3D11_DEPTH_STENCIL_DESC& d) { d.DepthFunc = static_cast<D3D11_COMPARISON_FUNC>(9); },
          +[](D3D11_DEPTH_STENCIL_DESC& d) { d.DepthWriteMask = static_cast<D3D11_DEPTH_WRITE_MASK>(2); },
          +[](D3D11_DEPTH_STENCIL_DESC& d) { d.BackFace.StencilPassOp = static_cast<D3D11_STENCIL_OP>(9); }}) {
        D3D11_DEPTH_STENCIL_DESC d = ds;
        spoil(d);
        EXPECT_EQ(device->CreateDepthStencilState(&d, out(dss)), E_INVALIDARG);
    }

    D3D11_BLEND_DESC b{};
    // The eight targets all get valid settings, because the zeros of the initialiser are not valid
    // blend factors or operations and the last case turns on independent blending.
    for (auto& t : b.RenderTarget)
        t = {TRUE,
             D3D11_BLEND_SRC_ALPHA,
             D3D11_BLEND_INV_SRC_ALPHA,
             D3D11_BLEND_OP_ADD,
             D3D11_BLEND_ONE,
             D3D11_BLEND_ZERO,
             D3D11_BLEND_OP_ADD,
             0x0F};
    Ref<ID3D11BlendState> bs;
    EXPECT_EQ(device->CreateBlendState(&b, out(bs)), S_OK);
    // 12 falls in a gap between the defined blend factors, and 6 lies past the last blend
    // operation. Colour factors are not allowed for alpha, and the write mask has four bits, so
    // 0x10 is outside it.
    for (auto spoil : {+[](D3D11_BLEND_DESC& d) { d.RenderTarget[0].SrcBlend = static_cast<D3D11_BLEND>(12); },
                       +[](D3D11_BLEND_DESC& d) { d.RenderTarget[0].SrcBlendAlpha = D3D11_BLEND_SRC_COLOR; },
                       +[](D3D11_BLEND_DESC& d) { d.RenderTarget[0].BlendOp = static_cast<D3D11_BLEND_OP>(6); },
                       +[](D3D11_BLEND_DESC& d) { d.RenderTarget[0].RenderTargetWriteMask = 0x10; },
                       +[](D3D11_BLEND_DESC& d) {
                           // Without independent blending only target 0 counts; the flag makes the
                           // bad factor in target 7 matter.
                           d.IndependentBlendEnable = TRUE;
                           d.RenderTarget[7].DestBlend = static_cast<D3D11_BLEND>(20);
                       }}) {
        D3D11_BLEND_DESC d = b;
        spoil(d);
        EXPECT_EQ(device->CreateBlendState(&d, out(bs)), E_INVALIDARG);
    }

    // The sound sampler sits on the limits, with anisotropy 16 and the widest finite LOD range, so
    // the accepted call tests them too.
    D3D11_SAMPLER_DESC s{D3D11_FILTER_ANISOTROPIC,
                         D3D11_TEXTURE_ADDRESS_WRAP,
                         D3D11_TEXTURE_ADDRESS_MIRROR_ONCE,
                         D3D11_TEXTURE_ADDRESS_BORDER,
                         0,
                         16,
                         D3D11_COMPARISON_NEVER,
                         {0, 0, 0, 0},
                         -D3D11_FLOAT32_MAX,
                         D3D11_FLOAT32_MAX};
    Ref<ID3D11SamplerState> ss;
    EXPECT_EQ(device->CreateSamplerState(&s, out(ss)), S_OK);
    // 0x02 and 0x41 are not members of D3D11_FILTER, although both lie between its smallest and
    // largest values; a range check alone would let them through. Address modes end at 5 and
    // anisotropy at 16.
    for (auto spoil : {+[](D3D11_SAMPLER_DESC& d) { d.Filter = static_cast<D3D11_FILTER>(0x02); },
                       +[](D3D11_SAMPLER_DESC& d) { d.Filter = static_cast<D3D11_FILTER>(0x41); },
                       +[](D3D11_SAMPLER_DESC& d) { d.AddressW = static_cast<D3D11_TEXTURE_ADDRESS_MODE>(6); },
                       +[](D3D11_SAMPLER_DESC& d) { d.MaxAnisotropy = 17; },
                       +[](D3D11_SAMPLER_DESC& d) { d.MinLOD = std::nanf(""); },
                       +[](D3D11_SAMPLER_DESC& d) { d.BorderColor[2] = std::nanf(""); }}) {
        D3D11_SAMPLER_DESC d = s;
        spoil(d);
        EXPECT_EQ(device->CreateSamplerState(&d, out(ss)), E_INVALIDARG);
    }
}

// Matches input elements against the signature stored in a vertex shader container, then tries
// elements that are malformed in themselves.
TEST_F(DescriptionTest, InputLayoutsMustCoverTheSignature) {
    // The shader body is empty: the input list given to the container is what the layouts are
    // checked against, a float POSITION and an integer BLENDINDICES.
    std::vector<std::uint8_t> vs = container(
        ShaderStage::vertex, "#version 450 core\nvoid main() {}\n",
        {{"POSITION", 0, 0, d3d11_gl::ComponentType::float32}, {"BLENDINDICES", 0, 1, d3d11_gl::ComponentType::sint32}},
        {});
    // Takes the elements by value so each call can list its own set, and drops any layout made,
    // keeping just the result.
    auto make = [&](std::vector<D3D11_INPUT_ELEMENT_DESC> e) {
        Ref<ID3D11InputLayout> l;
        return device->CreateInputLayout(e.data(), static_cast<UINT>(e.size()), vs.data(), vs.size(), out(l));
    };
    const D3D11_INPUT_ELEMENT_DESC position{
        "position", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0};
    // 16-bit signed integers can feed a 32-bit signed input: the kind of number has to match, not
    // its width.
    const D3D11_INPUT_ELEMENT_DESC indices{
        "BLENDINDICES", 0, DXGI_FORMAT_R16G16B16A16_SINT, 1, 0, D3D11_INPUT_PER_VERTEX_DATA, 0};
    // Byte offset 12 follows the three floats of position, as both come from slot 0.
    const D3D11_INPUT_ELEMENT_DESC extra{"TEXCOORD", 3, DXGI_FORMAT_R32G32_FLOAT, 0, 12, D3D11_INPUT_PER_VERTEX_DATA,
                                         0};
    EXPECT_EQ(make({position, indices}), S_OK);         // names compare without case
    EXPECT_EQ(make({position, indices, extra}), S_OK);  // elements the shader does not read are fine
    EXPECT_EQ(make({position}), E_INVALIDARG);          // BLENDINDICES missing
    D3D11_INPUT_ELEMENT_DESC float_indices = indices;
    float_indices.Format = DXGI_FORMAT_R32G32B32A32_FLOAT;
    EXPECT_EQ(make({position, float_indices}), E_INVALIDARG);  // integer input fed floats
    D3D11_INPUT_ELEMENT_DESC bad = position;
    bad.InputSlot = 16;
    EXPECT_EQ(make({bad, indices}), E_INVALIDARG);
    // Each trial starts again from the good element, so the previous fault does not hide the new
    // one.
    bad = position;
    // Block-compressed formats describe texture blocks and cannot be fetched as vertex data.
    bad.Format = DXGI_FORMAT_BC1_UNORM;
    EXPECT_EQ(make({bad, indices}), E_INVALIDARG);
    bad = position;
    bad.InstanceDataStepRate = 1;  // per-vertex data with a step rate
    EXPECT_EQ(make({bad, indices}), E_INVALIDARG);
    bad = position;
    bad.AlignedByteOffset = 2;  // not aligned to the element
    EXPECT_EQ(make({bad, indices}), E_INVALIDARG);
    bad = position;
    // A missing name has to be caught before the names are compared.
    bad.SemanticName = nullptr;
    EXPECT_EQ(make({bad, indices}), E_INVALIDARG);
    EXPECT_EQ(make({position, position, indices}), E_INVALIDARG);  // the same semantic twice
    D3D11_INPUT_ELEMENT_DESC instanced = extra;
    instanced.InputSlotClass = D3D11_INPUT_PER_INSTANCE_DATA;
    // A step rate of 1 is valid for per-instance data, so the refusal comes from slot 0 already
    // being used per vertex by position.
    instanced.InstanceDataStepRate = 1;
    EXPECT_EQ(make({position, indices, instanced}), E_INVALIDARG);  // slot 0 mixes classes
}

// Drops the fixture's own references early and shows that a surviving buffer can still reach its
// device. TearDown copes with this, since it tests context before using it.
TEST_F(DescriptionTest, ChildrenHoldTheDeviceUntilReleased) {
    D3D11_BUFFER_DESC d{16, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
    Ref<ID3D11Buffer> buffer;
    ASSERT_EQ(device->CreateBuffer(&d, nullptr, out(buffer)), S_OK);
    ID3D11Buffer* raw = buffer.get();
    // Binding gives the context an interest in the buffer too, so releasing the context also has
    // to let go of bound objects.
    context->VSSetConstantBuffers(0, 1, &raw);
    // Every public reference goes; the bound buffer is let go with them, but
    // our own reference keeps the buffer, which keeps the device.
    readback.reset();
    context.reset();
    device.reset();
    Ref<ID3D11Device> parent;
    // GetDevice hands back a new reference, which parent adopts, so the device can be queried
    // again after the fixture's reference has gone.
    buffer->GetDevice(out(parent));
    ASSERT_TRUE(parent);
    Ref<ID3D11Resource> resource;
    // A buffer is a resource, so its base interface is available; the texture interface belongs to
    // a sibling type and is refused.
    EXPECT_EQ(buffer->QueryInterface(IID_ID3D11Resource, out(resource)), S_OK);
    Ref<ID3D11Texture2D> texture;
    EXPECT_EQ(buffer->QueryInterface(IID_ID3D11Texture2D, out(texture)), E_NOINTERFACE);
    Ref<ID3D11Debug> debug;
    EXPECT_EQ(parent->QueryInterface(IID_ID3D11Debug, out(debug)), E_NOINTERFACE);  // not a debug device
}

TEST(DeviceCreationTest, ParametersAndFeatureLevels) {
    win32::init_window_system(win32::Backend::headless);
    D3D_FEATURE_LEVEL level{};
    // Validation-only calls make no device.
    EXPECT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, nullptr,
                                &level, nullptr),
              S_FALSE);
    // The level is reported even though no device was requested.
    EXPECT_EQ(level, D3D_FEATURE_LEVEL_11_0);
    // The UNKNOWN driver type is meant for calls that pass an adapter, and none is passed here.
    EXPECT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, nullptr,
                                &level, nullptr),
              E_INVALIDARG);
    // 6 is not D3D11_SDK_VERSION, which has to be passed unchanged.
    EXPECT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, 6, nullptr, &level, nullptr),
              E_INVALIDARG);
    const D3D_FEATURE_LEVEL unknown[] = {static_cast<D3D_FEATURE_LEVEL>(0xB100)};
    EXPECT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, unknown, 1, D3D11_SDK_VERSION, nullptr,
                                &level, nullptr),
              E_INVALIDARG);
    // With the stand-in held to 9_3, the engine's list {11_0, 10_1, 10_0, 9_3}
    // achieves 9_3, and 10_0 alone cannot be had.
    d3d11_gl::set_max_feature_level(D3D_FEATURE_LEVEL_9_3);
    const D3D_FEATURE_LEVEL engine[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0,
                                        D3D_FEATURE_LEVEL_9_3};
    EXPECT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, engine, 4, D3D11_SDK_VERSION, nullptr,
                                &level, nullptr),
              S_FALSE);
    EXPECT_EQ(level, D3D_FEATURE_LEVEL_9_3);
    // The pointer to the third entry with a count of 1 passes 10_0 by itself, leaving no lower
    // level to fall back to.
    EXPECT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &engine[2], 1, D3D11_SDK_VERSION,
                                nullptr, &level, nullptr),
              E_FAIL);
    // A 10_0 device refuses hull shaders and takes geometry shaders.
    d3d11_gl::set_max_feature_level(D3D_FEATURE_LEVEL_10_0);
    Ref<ID3D11Device> device;
    HRESULT hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_DEBUG, nullptr, 0,
                                   D3D11_SDK_VERSION, out(device), &level, nullptr);
    // The cap is shared by later device creations, so it goes back up before the skip or the
    // ASSERT below can leave the test.
    d3d11_gl::set_max_feature_level(D3D_FEATURE_LEVEL_11_0);
    if (hr == E_FAIL)
        VANTOR_DISPLAY_UNAVAILABLE("no OpenGL 4.5 core context");
    ASSERT_EQ(hr, S_OK);
    // With no list of levels given, the device takes the highest the cap allows.
    EXPECT_EQ(level, D3D_FEATURE_LEVEL_10_0);
    EXPECT_EQ(device->GetFeatureLevel(), D3D_FEATURE_LEVEL_10_0);
    // The container is well formed, so the refusal below comes from the device's level: hull
    // shaders need 11_0, whereas geometry shaders are available from 10_0.
    std::vector<std::uint8_t> hull =
        container(ShaderStage::hull, "#version 450 core\nlayout(vertices = 3) out;\nvoid main() {}\n", {}, {});
    std::vector<std::uint8_t> geometry = container(
        ShaderStage::geometry,
        "#version 450 core\nlayout(triangles) in;\nlayout(points, max_vertices = 1) out;\nvoid main() {}\n", {}, {});
    Ref<ID3D11HullShader> hs;
    Ref<ID3D11GeometryShader> gs;
    EXPECT_EQ(device->CreateHullShader(hull.data(), hull.size(), nullptr, out(hs)), E_INVALIDARG);
    EXPECT_EQ(device->CreateGeometryShader(geometry.data(), geometry.size(), nullptr, out(gs)), S_OK);
    Ref<ID3D11Debug> debug;
    EXPECT_EQ(device->QueryInterface(IID_ID3D11Debug, out(debug)), S_OK);  // made with the debug flag
}

}  // namespace
}  // namespace d3d11_test
