// The resource manager executing resource contexts into the stand-in, with
// pixels read back from the GPU.

#include <cmath>
#include <cstring>
#include <vector>

#include "content/dds_writer.h"
#include "content/program_record_writer.h"
#include "d3d_device_fixture.h"
#include "foundation/config/config_tree.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/temp_allocator.h"
#include "render/d3d11/d3d_geometry_creator.h"
#include "render/d3d11/d3d_shader_program.h"
#include "render/d3d11/d3d_texture_creator.h"
#include "render/d3d11/dds_reader.h"
#include "render/d3d11/render_context.h"
#include "render/d3d11/shader_program_record.h"
#include "render/texture_image.h"
#include "support/memory_environment.h"

namespace torven::test {
namespace {

using content::DdsFormat;
using ResourceManagerTest = D3DDeviceTest;

// The single input at location 0 pairs with the POSITION element that shader() declares when
// position_input is true, so containers of this source are built with that flag.
const char* position_vertex = R"(#version 450 core
layout(location = 0) in vec3 position;
out gl_PerVertex { vec4 gl_Position; };
void main() { gl_Position = vec4(position, 1.0); }
)";

const char* white_pixel = R"(#version 450 core
layout(location = 0) out vec4 target;
void main() { target = vec4(1.0); }
)";

// A texture image read from a DDS written by the content tools.
struct LoadedImage {
    // The encoded bytes are local to the constructor, so the image cannot lean on them afterwards;
    // its surfaces come from the allocator passed to read_dds.
    explicit LoadedImage(const content::DdsImage& dds) : image(default_allocator()) {
        const auto bytes = content::write_dds(dds);
        const char* why = nullptr;
        EXPECT_TRUE(read_dds(image, bytes.data(), bytes.size(), default_allocator(), &why)) << why;
    }
    // Frees the CPU surfaces one by one, as each is an allocation of its own. The GPU texture is
    // separate: a test that created one from the image still has to release it through a resource
    // context.
    ~LoadedImage() {
        for (u8* surface : image.surfaces)
            default_allocator().deallocate(surface);
    }
    TextureImage image;
};

// The bytes come from an Array that the caller hangs on source.owner. Tests that only care about
// handles pass a count of 0 and set no owner. The handle starts out invalid and is usable after
// create().
VertexBufferDescription vertex_buffer(u32 count, u32 stride, u32 usage = 0) {
    VertexBufferDescription d{};
    d.type = render_resource_kind_vertex_buffer;
    d.handle = invalid_render_resource_handle;
    d.usage = usage;
    d.count = count;
    d.stride = stride;
    d.data_from_owner = 1;
    return d;
}

// element_count starts at 0 through the value-initialisation and serves as the write position, so
// the elements keep the order of the list. That order matters, because byte offsets are worked out
// from it.
VertexDeclarationDescription declaration(std::initializer_list<VertexElement> elements) {
    VertexDeclarationDescription d{};
    d.type = render_resource_kind_vertex_declaration;
    d.handle = invalid_render_resource_handle;
    for (const VertexElement& e : elements)
        d.elements[d.element_count++] = e;
    return d;
}

// The defaults describe a plain one-face target; 6 faces together with image type 2 give a cube,
// as the depth target in RenderTargetsGetTheirViews shows.
RenderTarget target(u32 format, u32 width, u32 height, u32 faces = 1, u32 image_type = 0) {
    RenderTarget t(render_resource_kind_render_target);
    t.format = format;
    t.width = width;
    t.height = height;
    t.faces = faces;
    t.image_type = image_type;
    t.mip_levels = 1;
    t.swap_chain = 0;
    return t;
}

// Pushes one resource of each kind through a single context, checks the records that come out,
// then releases them all in a second context and checks that the shader cache has emptied.
TEST_F(ResourceManagerTest, ContextFillsTheTables) {
    LoadedImage dds(content::make_dds_image(DdsFormat::dxt1, 16, 16, 5, false));
    RenderTarget colour = target(texture_format_r8g8b8a8, 32, 16);
    Array<u8> vertex_data(default_allocator());
    // Three vertices of 12 bytes, the size of the vec3 position that the vertex shader reads.
    vertex_data.resize(36);
    VertexBufferDescription vertices = vertex_buffer(3, 12);
    // The description points at the array instead of holding the bytes, so vertex_data has to stay
    // alive while the resource is being created.
    vertices.source.owner = &vertex_data;
    IndexBufferDescription indices{};
    indices.type = render_resource_kind_index_buffer;
    indices.count = 3;
    indices.data_from_owner = 1;
    VertexDeclarationDescription layout = declaration({{0, 2, 0, 0, 0}});

    content::ProgramRecordSource pass;
    pass.stages[0].bytecode = shader(0, position_vertex, true);
    pass.stages[4].bytecode = shader(4, white_pixel);
    pass.stages[4].constant_buffers = {{{0, 48, 1, 0}}};
    pass.samplers = {{5, {{13, 0, 1, 0}}}};
    pass.stages[4].views = {{{5, 0, 0, 0}}};
    pass.stages[4].samplers = {{{5, 2, 0}}};
    // Writing the same pass twice is what lets the checks below see two passes share one shader
    // and one rasterizer state.
    const std::vector<std::uint8_t> device_data = content::write_program_records({pass, pass});
    ShaderProgramSource program{};
    program.type = render_resource_kind_shader;
    program.pass_in_key = 1;
    program.device_data = device_data.data();
    program.device_data_size = static_cast<u32>(device_data.size());

    RenderResourceContext* c = context();
    c->create(dds.image);
    c->create(colour);
    c->create(vertices);
    c->create(indices);
    c->create(layout);
    c->create(program);
    run(c);

    D3DResourceManager& m = manager();
    // SetUp makes a new device for each test, so the tables start empty and these sizes count only
    // what this context created.
    EXPECT_EQ(m.texture_table_size(), 1u);
    EXPECT_EQ(m.render_target_table_size(), 1u);
    EXPECT_EQ(m.vertex_buffer_table_size(), 1u);
    EXPECT_EQ(m.index_buffer_table_size(), 1u);
    EXPECT_EQ(m.vertex_declaration_table_size(), 1u);
    EXPECT_EQ(m.shader_table_size(), 1u);
    const D3DTextureRecord* t = m.texture(dds.image.handle);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->valid);
    // DXT1 takes 8 bytes for each 4 x 4 block. Level 0 has 16 blocks, 128 bytes, and the 8 x 8
    // level has 4, 32 bytes. The 4 x 4, 2 x 2 and 1 x 1 levels each fill one whole block, which
    // brings the sum to 184.
    EXPECT_EQ(t->data_size, 128u + 32 + 8 + 8 + 8);
    EXPECT_NE(t->view.get(), t->srgb_view.get());
    const D3DRenderTargetRecord* rt = m.render_target(colour.handle);
    ASSERT_NE(rt, nullptr);
    EXPECT_EQ(rt->rtvs.size(), 1u);
    EXPECT_TRUE(near(pixel(rt->resource->resource, 5, 5), {0, 0, 0, 0}));  // cleared once when made
    EXPECT_NE(m.vertex_buffer(vertices.handle)->buffer.gpu->resource, nullptr);
    EXPECT_EQ(m.vertex_declaration(layout.handle)->elements.size(), 1u);

    D3DShaderProgram* p = m.shader_program(program.handle);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->key_layout, 1u);
    ASSERT_EQ(p->passes.size(), 2u);
    const D3DPassProgram& first = *p->passes[0];
    ASSERT_NE(first.stages[d3d_stage_vertex], nullptr);
    ASSERT_NE(first.stages[d3d_stage_pixel], nullptr);
    // The record gave bytecode to stages 0 and 4 only, and a stage without bytecode stays null, so
    // users of a pass must test the pointer.
    EXPECT_EQ(first.stages[d3d_stage_hull], nullptr);
    // Both passes share the cached shaders and states.
    EXPECT_EQ(first.stages[d3d_stage_pixel]->shader, p->passes[1]->stages[d3d_stage_pixel]->shader);
    // One reference for each of the two passes that hold the cached shader.
    EXPECT_EQ(m.shader_references(d3d_stage_pixel, first.stages[d3d_stage_pixel]->shader), 2u);
    EXPECT_EQ(first.rasterizer.state, p->passes[1]->rasterizer.state);
    EXPECT_NE(first.blend.state, nullptr);
    const D3DStageBinder& binder = first.stages[d3d_stage_pixel]->binder;
    ASSERT_EQ(binder.constant_buffers.size(), 1u);
    EXPECT_EQ(binder.constant_buffers[0].size, 48u);
    // The pass puts its sampler in slot 2 and the array is indexed by slot, so it spans slots 0 to
    // 2 although a single sampler is bound.
    ASSERT_EQ(binder.samplers.size(), 3u);
    EXPECT_EQ(binder.samplers[2], first.samplers[0].holder.state);
    EXPECT_EQ(binder.srgb[0], 1);

    c = context();
    c->release(dds.image);
    c->release(colour);
    c->release(vertices);
    c->release(indices);
    c->release(layout);
    c->release(program);
    run(c);
    // Releasing the program gives back the references of both passes, 2 down to 0, and at 0 the
    // shader leaves the cache.
    EXPECT_EQ(m.shader_count(d3d_stage_pixel), 0u);
    EXPECT_EQ(m.texture(0), nullptr);
}

// Freed slots work as a stack. c is released before a, so d, the first new buffer, gets a's slot
// and e gets c's, and the table stays at 3 entries instead of growing to 5.
TEST_F(ResourceManagerTest, FreedSlotsAreReusedLastFreedFirst) {
    VertexBufferDescription a = vertex_buffer(0, 4), b = vertex_buffer(0, 4), c = vertex_buffer(0, 4);
    RenderResourceContext* ctx = context();
    ctx->create(a);
    ctx->create(b);
    ctx->create(c);
    run(ctx);
    // Slots are noted while the handles are live, because the release below gives those handles
    // up.
    const u32 slot_a = manager().slot_of(a.handle), slot_c = manager().slot_of(c.handle);
    ctx = context();
    ctx->release(c);
    ctx->release(a);
    run(ctx);
    VertexBufferDescription d = vertex_buffer(0, 4), e = vertex_buffer(0, 4);
    ctx = context();
    ctx->create(d);
    ctx->create(e);
    run(ctx);
    EXPECT_EQ(manager().slot_of(d.handle), slot_a);
    EXPECT_EQ(manager().slot_of(e.handle), slot_c);
    EXPECT_EQ(manager().vertex_buffer_table_size(), 3u);

    // A kind above 11 changes nothing.
    ctx = context();
    // Appended to the stream by hand with 40 as the message kind. The payload names d's live
    // handle, so d would vanish if the message were taken for a release.
    append_message(ctx->stream, 40, ReleaseData{5, d.handle});
    run(ctx);
    EXPECT_NE(manager().vertex_buffer(d.handle), nullptr);
    ctx = context();
    ctx->release(b);
    ctx->release(d);
    ctx->release(e);
    run(ctx);
}

// Equal descriptions must give back the same object. Shaders and input layouts are also reference
// counted, and the second half follows those counts down to 0.
TEST_F(ResourceManagerTest, CachesKeepIdentityAndCounts) {
    D3DResourceManager& m = manager();
    D3D11_RASTERIZER_DESC r = default_rasterizer_desc();
    ID3D11RasterizerState* first = m.get_rasterizer_state(r);
    EXPECT_EQ(m.get_rasterizer_state(r), first);
    r.DepthBiasClamp = 0.5f;
    EXPECT_NE(m.get_rasterizer_state(r), first);
    // NaN is unequal to itself, so a cache that compared this field with == would miss each time
    // and make a new state per lookup. Finding the same state again shows that the lookup does not
    // depend on float equality.
    r.DepthBiasClamp = std::nanf("");
    ID3D11RasterizerState* nan_state = m.get_rasterizer_state(r);
    EXPECT_EQ(m.get_rasterizer_state(r), nan_state);
    // Five lookups, three distinct descriptions: the default, a clamp of 0.5 and a clamp of NaN.
    EXPECT_EQ(m.rasterizer_state_count(), 3u);

    const auto vs = shader(0, position_vertex, true);
    IUnknown* s = m.get_shader(d3d_stage_vertex, vs.data(), static_cast<u32>(vs.size()));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(m.get_shader(d3d_stage_vertex, vs.data(), static_cast<u32>(vs.size())), s);
    m.release_shader(d3d_stage_vertex, s);
    // Both get_shader calls took a reference, so one release leaves 1 and the shader stays cached
    // for the layout checks below.
    EXPECT_EQ(m.shader_references(d3d_stage_vertex, s), 1u);

    // Only the addresses serve as keys. Both values are 0, so the separate layouts for key_a and
    // key_b show that the contents are not looked at.
    const int key_a = 0, key_b = 0;
    D3D11_INPUT_ELEMENT_DESC elements[1] = {
        {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0}};
    // The vertex shader's bytes go along because Direct3D matches the elements against that
    // shader's input signature when it creates a layout.
    ID3D11InputLayout* la = m.get_input_layout(&key_a, vs.data(), static_cast<u32>(vs.size()), elements, 1);
    ASSERT_NE(la, nullptr);
    EXPECT_EQ(m.get_input_layout(&key_a, vs.data(), static_cast<u32>(vs.size()), elements, 1), la);
    EXPECT_NE(m.get_input_layout(&key_b, vs.data(), static_cast<u32>(vs.size()), elements, 1), la);
    // la was looked up twice under key_a. The key_b lookup made a layout of its own and does not
    // count here.
    EXPECT_EQ(m.input_layout_references(la), 2u);

    // A declaration keeps one reference per pair; the extra one goes back.
    VertexDeclarationDescription decl = declaration({{0, 2, 0, 0, 0}});
    RenderResourceContext* c = context();
    c->create(decl);
    run(c);
    // Hands the two references from the key_a lookups to the declaration. The first call stores
    // one, the second finds the pair already there and gives its one back, so the count goes from
    // 2 to 1 until the declaration is released.
    m.keep_input_layout(decl.handle, &key_a, la);
    m.keep_input_layout(decl.handle, &key_a, la);
    EXPECT_EQ(m.input_layout_references(la), 1u);
    c = context();
    c->release(decl);
    run(c);
    EXPECT_EQ(m.input_layout_references(la), 0u);
    // Gives back the second get_shader reference; only now does the cache drop the shader.
    m.release_shader(d3d_stage_vertex, s);
    EXPECT_EQ(m.shader_count(d3d_stage_vertex), 0u);
}

// Input layouts are keyed by their vertex stage's address: releasing the
// program drops them from every declaration, so a stage made later at the
// same address cannot pick up a layout made for another signature.
TEST_F(ResourceManagerTest, ReleasedProgramsTakeTheirInputLayoutsAlong) {
    D3DResourceManager& m = manager();
    content::ProgramRecordSource pass;
    pass.stages[0].bytecode = shader(0, position_vertex, true);
    pass.stages[4].bytecode = shader(4, white_pixel);
    const std::vector<std::uint8_t> device_data = content::write_program_records({pass});
    ShaderProgramSource program{};
    program.type = render_resource_kind_shader;
    program.device_data = device_data.data();
    program.device_data_size = static_cast<u32>(device_data.size());
    VertexDeclarationDescription decl = declaration({{0, 2, 0, 0, 0}});
    RenderResourceContext* c = context();
    c->create(decl);
    c->create(program);
    run(c);

    // This address is the layout key, and the stage goes away with its program, so the pointer is
    // not used after the release below.
    const D3DShaderStage* vertex = m.shader_program(program.handle)->passes[0]->stages[d3d_stage_vertex];
    ASSERT_NE(vertex, nullptr);
    // The record belongs to the declaration, which stays alive until the end of the test, so it
    // can still be inspected once the program is gone.
    D3DVertexDeclarationRecord* record = m.vertex_declaration(decl.handle);
    ID3D11InputLayout* layout = m.get_input_layout(vertex, vertex->bytecode, vertex->bytecode_size,
                                                   record->elements.data(), record->elements.size());
    ASSERT_NE(layout, nullptr);
    // Passes the sole reference on to the declaration. The layout count can therefore reach 0
    // below only if releasing the program also clears the declaration's entry.
    m.keep_input_layout(decl.handle, vertex, layout);
    ASSERT_EQ(record->layouts.size(), 1u);

    c = context();
    c->release(program);
    run(c);
    EXPECT_EQ(record->layouts.size(), 0u);
    EXPECT_EQ(m.input_layout_count(), 0u);
    c = context();
    c->release(decl);
    run(c);
}

// resolve_size takes the size and format of the back buffer registered for the target's swap
// chain, scales it, rounds the height up to the alignment and keeps both sides at 1 or more.
TEST_F(ResourceManagerTest, DependentTargetFollowsTheSwapChainBackBuffer) {
    BackBufferWrapper back_buffer;
    back_buffer.width = 1280;
    back_buffer.height = 720;
    back_buffer.format = texture_format_r8g8b8a8;
    back_buffer.faces = 1;
    back_buffer.mip_levels = 1;
    back_buffer.swap_chain = 0;
    device->add_swap_chain(0, &back_buffer);
    struct Case {
        f32 scale;
        u32 height_align;
        u32 width, height;
    };
    // With a back buffer of 1280 x 720, a scale of 0.25 gives 320 x 180, and an alignment of 8
    // lifts the height to 23 * 8 = 184 while the width stays as it is. An alignment of 0 means
    // none and must not be divided by. Scales of 0 and NaN both end at 1 x 1.
    const Case cases[] = {{0.5f, 1, 640, 360}, {0.25f, 8, 320, 184}, {0.0f, 1, 1, 1}, {0.25f, 0, 320, 180},
                          {std::nanf(""), 1, 1, 1}};
    for (const Case& c : cases) {
        DependentRenderTarget d;
        // Points at the device's placeholder, not at back_buffer itself; the swap chain index
        // below selects the buffer whose size is used.
        d.depends_on = &device->placeholder();
        d.swap_chain = 0;
        d.w_scale = d.h_scale = c.scale;
        d.height_align = c.height_align;
        resolve_size(d, device);
        EXPECT_EQ(d.width, c.width) << c.scale;
        EXPECT_EQ(d.height, c.height) << c.scale;
        EXPECT_EQ(d.format, u32{texture_format_r8g8b8a8});
    }
    // The device was given the address of a local, so the swap chain is removed before back_buffer
    // goes out of scope.
    device->remove_swap_chain(0);
}

// The image stores B, G, R, A as 10, 20, 30, 40, so a sampled pixel has to come out as R 30, G 20,
// B 10, A 40.
TEST_F(ResourceManagerTest, FormatZeroIsSwappedToRgbaWhenSampled) {
    content::DdsImage dds = content::make_dds_image(DdsFormat::bgra8, 2, 2, 1, false);
    for (std::size_t i = 0; i < dds.surfaces[0].size(); i += 4) {
        const std::uint8_t bgra[4] = {10, 20, 30, 40};  // stored B, G, R, A
        std::memcpy(&dds.surfaces[0][i], bgra, 4);
    }
    LoadedImage loaded(dds);
    for (int round = 0; round < 2; ++round) {  // the same image twice: same pixels
        // A create that swapped channels inside the loaded surfaces would pass the first round and
        // swap them back in the second, giving 10, 20, 30, 40.
        RenderResourceContext* c = context();
        c->create(loaded.image);
        run(c);
        D3DTextureRecord* t = manager().texture(loaded.image.handle);
        ASSERT_NE(t, nullptr);
        EXPECT_TRUE(near(sample(t->view.get<ID3D11ShaderResourceView>(), 2, 2, 1, 1), {30, 20, 10, 40}, 1));
        c = context();
        c->release(loaded.image);
        run(c);
    }
    EXPECT_EQ(loaded.image.surfaces[0][0], 10);  // the loaded surfaces are left as read
}

TEST_F(ResourceManagerTest, DdsFormatsAndCubeFacesReadBackRight) {
    struct Case {
        DdsFormat format;
        std::vector<std::uint8_t> block;
        Pixel expected;
    };
    // One 4 x 4 block: red in colour 0 with all indices 0; DXT3 alpha 0x8; DXT5 alpha 0x80.
    const std::vector<std::uint8_t> red_bc1 = {0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0};
    // DXT3 keeps four bits of alpha per texel, two texels to a byte. The value 8 expands to 8 * 17
    // = 136, the alpha expected below.
    std::vector<std::uint8_t> dxt3 = {0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88};
    // DXT3 and DXT5 blocks are 16 bytes long, the alpha half first and then a colour half laid out
    // like a DXT1 block, so the red block can be appended as it is.
    dxt3.insert(dxt3.end(), red_bc1.begin(), red_bc1.end());
    // Both alpha endpoints are 0x80 and the zero indices pick the first one, so each texel has
    // alpha 128.
    std::vector<std::uint8_t> dxt5 = {0x80, 0x80, 0, 0, 0, 0, 0, 0};
    dxt5.insert(dxt5.end(), red_bc1.begin(), red_bc1.end());
    const Case cases[] = {
        {DdsFormat::dxt1, red_bc1, {255, 0, 0, 255}},
        {DdsFormat::dxt3, dxt3, {255, 0, 0, 136}},
        {DdsFormat::dxt5, dxt5, {255, 0, 0, 128}},
    };
    for (const Case& c : cases) {
        content::DdsImage dds = content::make_dds_image(c.format, 4, 4, 1, false);
        dds.surfaces[0] = c.block;
        LoadedImage loaded(dds);
        RenderResourceContext* ctx = context();
        ctx->create(loaded.image);
        run(ctx);
        D3DTextureRecord* t = manager().texture(loaded.image.handle);
        ASSERT_NE(t, nullptr);
        // The block has one colour throughout, so the choice of pixel does not matter. The
        // tolerance of 3 leaves room for rounding in the decoder.
        EXPECT_TRUE(near(sample(t->view.get<ID3D11ShaderResourceView>(), 4, 4, 2, 2), c.expected, 3));
        ctx = context();
        ctx->release(loaded.image);
        run(ctx);
    }

    content::DdsImage cube = content::make_dds_image(DdsFormat::bgra8, 2, 2, 1, true);
    for (std::uint8_t face = 0; face < 6; ++face)
        for (std::size_t i = 0; i < cube.surfaces[face].size(); i += 4) {
            // Blue carries the face number, from 0 to 5 * 40 = 200, which still fits a byte. A
            // face that lands in the wrong slice shows up as a different blue, and the constant
            // 200 in red exposes swapped channels.
            const std::uint8_t bgra[4] = {static_cast<std::uint8_t>(face * 40), 0, 200, 255};
            std::memcpy(&cube.surfaces[face][i], bgra, 4);
        }
    LoadedImage loaded(cube);
    RenderResourceContext* ctx = context();
    ctx->create(loaded.image);
    run(ctx);
    D3DTextureRecord* t = manager().texture(loaded.image.handle);
    ASSERT_NE(t, nullptr);
    // Read straight from the array slices, because the shader in sample() declares a sampler2D and
    // cannot take a cube view.
    for (UINT face = 0; face < 6; ++face)
        EXPECT_TRUE(near(pixel(t->texture->resource, 1, 1, face), {200, 0, static_cast<int>(face * 40), 255}, 0));
    ctx = context();
    ctx->release(loaded.image);
    run(ctx);
}

TEST_F(ResourceManagerTest, RenderTargetsGetTheirViews) {
    RenderTarget colour = target(texture_format_r8g8b8a8, 8, 8);
    RenderTarget r32f = target(texture_format_r32f, 8, 8);
    RenderTarget depth_cube = target(texture_format_depth_stencil, 8, 8, 6, 2);
    RenderTarget buffer = target(texture_format_buffer_32f, 8, 4);
    RenderTarget msaa = target(texture_format_r8g8b8a8, 8, 8);
    msaa.multisampled = 1;
    msaa.sample_count = 4;
    RenderTarget unknown = target(texture_format_unknown, 8, 8);
    RenderResourceContext* c = context();
    // Goes through pointers so that create() fills in the handles of the originals; a list of
    // copies would leave the variables without them.
    for (RenderTarget* t : {&colour, &r32f, &depth_cube, &buffer, &msaa, &unknown})
        c->create(*t);
    run(c);
    D3DResourceManager& m = manager();
    const D3DRenderTargetRecord* rc = m.render_target(colour.handle);
    // The 8-bit colour format has an sRGB twin and so gets two separate views of each sort. r32f
    // has none, and there both names lead to the same view.
    EXPECT_NE(rc->view.get(), rc->srgb_view.get());
    EXPECT_NE(rc->rtvs[0].get(), rc->srgb_rtvs[0].get());
    EXPECT_NE(rc->uav.get(), nullptr);
    const D3DRenderTargetRecord* rf = m.render_target(r32f.handle);
    EXPECT_EQ(rf->view.get(), rf->srgb_view.get());
    EXPECT_EQ(rf->rtvs[0].get(), rf->srgb_rtvs[0].get());
    const D3DRenderTargetRecord* rd = m.render_target(depth_cube.handle);
    EXPECT_TRUE(rd->is_depth);
    // One depth view per cube face, so that a single face can be bound for drawing.
    EXPECT_EQ(rd->dsvs.size(), 6u);
    EXPECT_EQ(rd->resource->kind, u32{d3d_resource_texture_cube});
    const D3DRenderTargetRecord* rb = m.render_target(buffer.handle);
    // 8 x 4 elements of 4 bytes each.
    EXPECT_EQ(rb->byte_size, 128u);
    EXPECT_NE(rb->uav.get(), nullptr);
    // Multisampled targets are made, without unordered access.
    const D3DRenderTargetRecord* rm = m.render_target(msaa.handle);
    EXPECT_NE(rm->resource->resource, nullptr);
    // Direct3D 11 has no unordered access view for multisampled textures, so code that uses uav
    // has to allow for null.
    EXPECT_EQ(rm->uav.get(), nullptr);
    EXPECT_NE(rm->rtvs[0].get(), nullptr);
    // An unknown format still gets a record, but one whose resource is null. Finding a record
    // therefore does not mean there is something to bind.
    EXPECT_EQ(m.render_target(unknown.handle)->resource, nullptr);

    // Copies: one per description.
    i32 budget = 1;
    // Making a new copy costs one from the budget, 1 down to 0. The second request succeeds with
    // nothing left, because an equal description finds the copy that is already there.
    D3DRenderTargetRecord* copy = m.render_target_copy(device->immediate(), colour, *rc, &budget);
    EXPECT_EQ(budget, 0);
    RenderTarget same = colour;
    EXPECT_EQ(m.render_target_copy(device->immediate(), same, *rc, &budget), copy);
    RenderTarget other = colour;
    // The sample quality is part of the description a copy is found by, so changing it alone is
    // enough to miss the existing one.
    other.sample_quality = 1;
    EXPECT_NE(m.copies().get_copy(other), copy);

    c = context();
    for (RenderTarget* t : {&colour, &r32f, &depth_cube, &buffer, &msaa, &unknown})
        c->release(*t);
    run(c);
}

TEST_F(ResourceManagerTest, BufferUpdatesWriteOnlyTheirBytes) {
    D3DResourceManager& m = manager();
    Array<u8> initial(default_allocator());
    initial.resize(64);
    for (u32 i = 0; i < 64; ++i)
        initial[i] = static_cast<u8>(i);
    VertexBufferDescription v = vertex_buffer(16, 4);
    v.source.owner = &initial;
    RenderResourceContext* c = context();
    c->create(v);
    run(c);
    D3DBufferRecord* record = m.vertex_buffer(v.handle);
    ID3D11Resource* before = record->buffer.gpu->resource;

    // Fewer bytes than the buffer holds: only those are read and written.
    u8* small = static_cast<u8*>(default_allocator().allocate(8, 4));
    // The block holds 8 bytes while the buffer holds 64, so an update sized by the buffer would
    // read past its end.
    std::memset(small, 0xAB, 8);
    VertexBufferDescription update = vertex_buffer(2, 4);
    // The description still has the invalid handle from vertex_buffer(), so this call has to be
    // ignored. The same call is made again once the handle names the buffer.
    m.update_resource(device->immediate(), &update, small);
    update.handle = v.handle;
    m.update_resource(device->immediate(), &update, small);
    default_allocator().deallocate(small);
    // 8 bytes fit in the existing 64, so the buffer is written in place and pointers to it stay
    // good.
    EXPECT_EQ(record->buffer.gpu->resource, before);
    u8 back[64];
    ASSERT_EQ(readback->ReadBuffer(static_cast<ID3D11Buffer*>(before), 0, 64, back), S_OK);
    // Bytes 0 to 7 come from the update. Byte 8 is the first one past it and still has its initial
    // value, which equals its index.
    EXPECT_EQ(back[7], 0xAB);
    EXPECT_EQ(back[8], 8);

    Array<u8> larger(default_allocator());
    larger.resize(128);
    VertexBufferDescription grow = vertex_buffer(32, 4);
    grow.handle = v.handle;
    // 32 * 4 = 128 bytes do not fit in 64, and a Direct3D buffer cannot change size, so a larger
    // one takes its place behind the same handle. The size check below fetches the resource from
    // the record again instead of using the old pointer.
    m.update_resource(device->immediate(), &grow, larger.data());
    EXPECT_EQ(record->count, 32u);
    D3D11_BUFFER_DESC desc;
    static_cast<ID3D11Buffer*>(record->buffer.gpu->resource)->GetDesc(&desc);
    EXPECT_EQ(desc.ByteWidth, 128u);
    c = context();
    c->release(v);
    run(c);
}

TEST_F(ResourceManagerTest, DeclarationsAndRingBuffers) {
    D3DResourceManager& m = manager();
    VertexDeclarationDescription mesh = declaration({{0, 2, 0, 0, 0}, {1, 2, 0, 0, 0}, {4, 1, 0, 1, 0},
                                                      {5, 4, 0, 2, 1}, {6, 5, 0, 2, 1}});
    VertexDeclarationDescription bad = declaration({{0, 11, 0, 0, 0}});
    RenderResourceContext* c = context();
    c->create(mesh);
    c->create(bad);
    run(c);
    const D3DVertexDeclarationRecord* r = m.vertex_declaration(mesh.handle);
    ASSERT_EQ(r->elements.size(), 5u);
    // Offsets are counted separately for each input slot. In slot 0 the first element takes 12
    // bytes, so the second starts at 12. Slots 1 and 2 start again at 0, and the 4-byte element in
    // slot 2 puts its neighbour at 4.
    const u32 offsets[5] = {0, 12, 0, 0, 4};
    for (u32 i = 0; i < 5; ++i)
        EXPECT_EQ(r->elements[i].AlignedByteOffset, offsets[i]) << i;
    EXPECT_EQ(r->elements[3].InputSlotClass, D3D11_INPUT_PER_INSTANCE_DATA);
    EXPECT_EQ(r->elements[3].InstanceDataStepRate, 1u);
    EXPECT_EQ(m.vertex_declaration(bad.handle), nullptr);  // refused when recorded
    c = context();
    // Only mesh is released: bad was refused, so it has no record to give back.
    c->release(mesh);
    run(c);

    // append_vertices returns the index of the first vertex written, counted in the record's
    // stride, not a byte offset. A draw can use that number as its base vertex.
    D3DDynamicBuffer ring(device->d3d_device(), D3D11_BIND_VERTEX_BUFFER);
    // The records below point into this vector, so it must cover the largest append, 100 * 12 =
    // 1200 bytes.
    std::vector<u8> data(1600, 7);
    D3DBufferRecord cpu{};
    cpu.buffer.cpu = data.data();
    cpu.cpu_side = 1;
    cpu.count = 100;
    cpu.stride = 12;
    EXPECT_EQ(ring.append_vertices(device->immediate(), cpu), 0u);
    EXPECT_EQ(ring.capacity, 1200u);
    cpu.count = 10;
    cpu.stride = 16;
    // Another 10 * 16 = 160 bytes do not fit behind the 1200 already used, so the ring moves to a
    // buffer of 2400 bytes and starts over at vertex 0.
    EXPECT_EQ(ring.append_vertices(device->immediate(), cpu), 0u);
    EXPECT_EQ(ring.capacity, 2400u);
    cpu.count = 1;
    // Lands behind the 160 bytes just written: 160 / 16 = vertex 10.
    EXPECT_EQ(ring.append_vertices(device->immediate(), cpu), 10u);
    // Moves the write position back to the start, so the next append returns 0 again.
    ring.restart();
    EXPECT_EQ(ring.append_vertices(device->immediate(), cpu), 0u);
}

TEST_F(ResourceManagerTest, CapsAreWrittenOnlyWhereAsked) {
    ConfigTree caps(default_allocator());
    caps.make_object();
    caps[String("feature_level")].set_string("");
    device->write_caps(caps);
    EXPECT_STREQ(caps[String("feature_level")].string.c_str(), "DX11_0");
    // write_caps answers keys that are in the tree and adds none of its own: nv_stereo has not
    // been asked for yet, so the object still has one entry.
    EXPECT_EQ(caps.object.size(), 1u);
    caps[String("feature_level")].set_string("DX10_0");
    caps[String("nv_stereo")].type = ConfigTree::type_bool;
    // Starts as true so that the false found afterwards must have been written by write_caps. The
    // feature level, which now names a level already, is left as it was.
    caps[String("nv_stereo")].bool_value = true;
    device->write_caps(caps);
    EXPECT_STREQ(caps[String("feature_level")].string.c_str(), "DX10_0");
    EXPECT_FALSE(caps[String("nv_stereo")].bool_value);
}

}  // namespace
}  // namespace torven::test

namespace torven::test {
namespace {

TEST_F(ResourceManagerTest, TextureUpdatesAndCopiesReachThePixels) {
    content::DdsImage dds = content::make_dds_image(DdsFormat::bgra8, 4, 4, 1, false, 0);
    LoadedImage a(dds), b(dds);
    RenderResourceContext* c = context();
    c->create(a.image);
    c->create(b.image);
    run(c);
    // New contents for a: B, G, R, A bytes arrive as R, G, B, A.
    for (u32 i = 0; i < 64; i += 4) {
        const u8 bgra[4] = {200, 100, 50, 255};
        std::memcpy(a.image.surfaces[0] + i, bgra, 4);
    }
    // Takes the table of surface pointers, not the pixels themselves. The handle that create()
    // stored in the image selects the texture to update.
    manager().update_resource(device->immediate(), &a.image, a.image.surfaces.data());
    ID3D11Resource* ta = manager().texture(a.image.handle)->texture->resource;
    ID3D11Resource* tb = manager().texture(b.image.handle)->texture->resource;
    EXPECT_TRUE(near(pixel(ta, 3, 3), {50, 100, 200, 255}, 0));

    // A copy into a render-target handle does nothing; into a texture it copies the box.
    manager().copy_texture_region(device->immediate(), make_render_resource_handle(b.image.handle, 1),
                                  a.image.handle, {0, 0, 0, 2, 2, 1});
    // The handle above has b's slot but the render-target kind. The texture in that slot must stay
    // untouched, so the kind has to be checked as well as the slot.
    EXPECT_TRUE(near(pixel(tb, 0, 0), {0, 0, 0, 0}, 0));
    manager().copy_texture_region(device->immediate(), b.image.handle, a.image.handle, {0, 0, 0, 2, 2, 1});
    // The box runs from 0 to 2 with its far edges excluded, so (1, 1) is the last texel copied and
    // (3, 3) keeps its zeros.
    EXPECT_TRUE(near(pixel(tb, 1, 1), {50, 100, 200, 255}, 0));
    EXPECT_TRUE(near(pixel(tb, 3, 3), {0, 0, 0, 0}, 0));
    c = context();
    c->release(a.image);
    c->release(b.image);
    run(c);
}

// An update that names more levels than it carries surfaces is refused
// whole: its surface table, copied into scratch memory, holds one pointer,
// and the words after it are whatever that memory held before.
TEST_F(ResourceManagerTest, TextureUpdateWithFewerSurfacesThanLevelsIsRefused) {
    LoadedImage a(content::make_dds_image(DdsFormat::bgra8, 4, 4, 3, false, 0x40));
    RenderResourceContext* c = context();
    c->create(a.image);
    run(c);
    ID3D11Resource* texture = manager().texture(a.image.handle)->texture->resource;
    // Both update routes below are compared with this pixel, so the test does not depend on how
    // the image was filled.
    const Pixel before = pixel(texture, 1, 1);

    TextureImage update(default_allocator());
    update.handle = a.image.handle;
    update.format = a.image.format;
    update.width = 4;
    update.height = 4;
    update.faces = 1;
    update.mip_levels = 3;
    std::vector<u8> level0(64, 0xFF);
    // The vector owns these 64 bytes, 4 x 4 texels of 4 bytes, and the image only borrows them.
    // Unlike the surfaces in LoadedImage they are not deallocated one by one.
    update.surfaces.push_back(level0.data());

    {
        TempAllocator dirty;
        void* scratch = dirty.allocate(4096, 16);
        // The scratch goes back at the end of this scope with its 0xA5 bytes still in it. If the
        // update's copy of the table lands there, a read past its single pointer finds garbage
        // instead of a null that might be skipped.
        std::memset(scratch, 0xA5, 4096);
    }
    // First route: the update is recorded in a render context and takes effect on dispatch. The
    // white level 0 must not arrive either, since writing just the levels that exist would change
    // the pixel.
    RenderContext* draw = device->acquire_render_context();
    draw->update_resource(update, 0);
    device->dispatch(1, &draw);
    device->release_render_context(draw);
    EXPECT_TRUE(near(pixel(texture, 1, 1), before, 0));

    // The resource manager's own path takes the count from the image.
    manager().update_resource(device->immediate(), &update, update.surfaces.data());
    EXPECT_TRUE(near(pixel(texture, 1, 1), before, 0));
    update.surfaces.free();

    c = context();
    c->release(a.image);
    run(c);
}

}  // namespace
}  // namespace torven::test

namespace torven::test {
namespace {

// Two targets differ only in hint_needs_clearing. After one present the hinted one must be red,
// while the other still has the zeros it was cleared to when made.
TEST_F(ResourceManagerTest, PresentClearsOnlyTargetsThatAskForIt) {
    BackBufferWrapper back_buffer;
    back_buffer.width = 64;
    back_buffer.height = 32;
    back_buffer.format = texture_format_r8g8b8a8;
    back_buffer.faces = 1;
    back_buffer.mip_levels = 1;
    back_buffer.swap_chain = 0;
    device->add_swap_chain(0, &back_buffer);
    DependentRenderTarget cleared, kept;
    for (DependentRenderTarget* t : {&cleared, &kept}) {
        t->depends_on = &device->placeholder();
        // A quarter of the 64 x 32 back buffer, which gives the width of 16 checked below.
        t->w_scale = t->h_scale = 0.25f;
        // Both targets get opaque red as their clear colour, so a present that ignored the hint
        // would turn both red.
        t->clear_color[0] = 1;
        t->clear_color[3] = 1;
    }
    cleared.hint_needs_clearing = 1;
    RenderResourceContext* c = context();
    c->create(cleared);
    c->create(kept);
    run(c);
    Array<RenderResource*> instances(default_allocator());
    device->collect_swap_chain_targets(instances, 0);
    // The two dependent targets plus one entry at index 0, which the loop below skips.
    ASSERT_EQ(instances.size(), 3u);
    device->present(0);
    int red_targets = 0;
    for (u32 i = 1; i < instances.size(); ++i) {
        const D3DRenderTargetRecord* record = manager().render_target(instances[i]->handle);
        ASSERT_NE(record, nullptr);
        const Pixel p = pixel(record->resource->resource, 1, 1);
        const auto* target = static_cast<const RenderTarget*>(instances[i]);
        EXPECT_EQ(static_cast<const RenderTarget*>(instances[i])->width, 16u);
        EXPECT_TRUE(near(p, target->hint_needs_clearing ? Pixel{255, 0, 0, 255} : Pixel{0, 0, 0, 0}, 0));
        red_targets += p.r == 255;
    }
    // The loop compares each target with its own hint and would also accept two targets with equal
    // hints. The count makes sure that exactly one was cleared.
    EXPECT_EQ(red_targets, 1);
    c = context();
    c->release(cleared);
    c->release(kept);
    run(c);
    device->remove_swap_chain(0);
}

}  // namespace
}  // namespace torven::test

namespace torven::test {
namespace {

const char* passthrough_geometry = R"(#version 450 core
layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;
in gl_PerVertex { vec4 gl_Position; } gl_in[];
out gl_PerVertex { vec4 gl_Position; };
void main() {
    for (int i = 0; i < 3; ++i) { gl_Position = gl_in[i].gl_Position; EmitVertex(); }
}
)";

// Tessellation levels of 1 leave the patch as a single triangle, so the stage passes its input
// through unchanged.
const char* passthrough_hull = R"(#version 450 core
layout(vertices = 3) out;
in gl_PerVertex { vec4 gl_Position; } gl_in[];
out gl_PerVertex { vec4 gl_Position; } gl_out[];
void main() {
    gl_out[gl_InvocationID].gl_Position = gl_in[gl_InvocationID].gl_Position;
    gl_TessLevelOuter[0] = gl_TessLevelOuter[1] = gl_TessLevelOuter[2] = 1.0;
    gl_TessLevelInner[0] = 1.0;
}
)";

// Builds a second device that is limited to feature level 10.0 and checks that hull shaders and
// unordered access views are withheld while geometry shaders and render target views still work.
TEST_F(ResourceManagerTest, FeatureLevelGatesStagesAndUnorderedAccess) {
    d3d11_gl::set_max_feature_level(D3D_FEATURE_LEVEL_10_0);
    auto* lower = default_allocator().make_new<D3DRenderDevice>(default_allocator());
    const bool made = lower->initialize({0, 0, 1, 0, false, false, 0xA000});
    // The limit is set through a free function and not on the device, so it would carry over to
    // devices made later. It is lifted before the ASSERT, which may leave the test at once.
    d3d11_gl::set_max_feature_level(D3D_FEATURE_LEVEL_11_0);
    ASSERT_TRUE(made);
    EXPECT_EQ(lower->achieved_feature_level(), u32{D3D_FEATURE_LEVEL_10_0});
    D3DResourceManager& m = lower->resources();
    const auto hs = shader(1, passthrough_hull);
    const auto gs = shader(3, passthrough_geometry);
    // Hull shaders arrived with feature level 11.0, so the request is answered with null and, as
    // the next check shows, leaves no entry in the cache. Geometry shaders are already part of
    // 10.0.
    EXPECT_EQ(m.get_shader(d3d_stage_hull, hs.data(), static_cast<u32>(hs.size())), nullptr);
    EXPECT_EQ(m.shader_count(d3d_stage_hull), 0u);
    IUnknown* geometry = m.get_shader(d3d_stage_geometry, gs.data(), static_cast<u32>(gs.size()));
    EXPECT_NE(geometry, nullptr);
    m.release_shader(d3d_stage_geometry, geometry);

    RenderTarget colour = target(texture_format_r8g8b8a8, 8, 8);
    // run() and context() belong to the fixture's device, so this one is driven directly. The same
    // context carries first the create and then the release, and is freed before its device is
    // deleted.
    RenderResourceContext* c = lower->new_resource_context();
    c->create(colour);
    lower->execute_resource_contexts(1, &c);
    EXPECT_EQ(m.render_target(colour.handle)->uav.get(), nullptr);
    EXPECT_NE(m.render_target(colour.handle)->rtvs[0].get(), nullptr);
    c->release(colour);
    lower->execute_resource_contexts(1, &c);
    lower->free_resource_context(c);
    default_allocator().delete_object(lower);
}

}  // namespace
}  // namespace torven::test
