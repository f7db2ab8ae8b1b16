/*
 * Builds a repeatable scene of small quads on a D3DRenderDevice, records it as draws and reads the
 * back buffer back as bytes. The constructor makes the swap chain, depth target, buffers and
 * two-pass programs, runs the resource context, and then copies the resulting handles into the
 * tables and entries that draws refer to. record() fills a RenderContext with targets, clear and
 * draws and returns it without submitting it; read_back() is meant for after the caller has had it
 * drawn. Draws share block_data, which is rewritten for each quad, and many structures point at
 * members, so a scene has to stay at its address while in use.
 */
#include "dispatch_scene.h"

#include <gtest/gtest.h>

#include <cstring>

#include "content/program_record_writer.h"
#include "content/shader_container_writer.h"
#include "d3d11/standin.h"
#include "foundation/memory/memory.h"

namespace torven::test {

namespace {

// Scales the corner by transform.w, shifts it by transform.xy and takes depth straight from
// transform.z. For quad 0 the corner (-1, -1) lands at -1 * 0.5 - 0.3 = -0.8 and -1 * 0.5 - 0.2 =
// -0.7. The locations must match the inputs listed in container().
const char* vertex_source = R"(#version 450 core
layout(location = 0) in vec3 position;
layout(location = 1) in vec3 normal;
layout(std140, binding = 0) uniform Object { vec4 transform; vec4 colour; vec4 light; };
out gl_PerVertex { vec4 gl_Position; };
layout(location = 0) out vec3 v_normal;
void main() {
    gl_Position = vec4(position.xy * transform.w + transform.xy, transform.z, 1.0);
    v_normal = normal;
}
)";

// Binding 56 is stage 4 times 14, the number container() computes for the pixel stage; the two
// must change together. The normal is normalized again because interpolation between corners
// shortens it.
const char* lit_pixel = R"(#version 450 core
layout(std140, binding = 56) uniform Object { vec4 transform; vec4 colour; vec4 light; };
layout(location = 0) in vec3 v_normal;
layout(location = 0) out vec4 target;
void main() {
    float n_dot_l = max(dot(normalize(v_normal), normalize(light.xyz)), 0.0);
    target = vec4(colour.rgb * n_dot_l, colour.a);
}
)";

// A constant colour without a uniform block, which is why this shader is packed with constants set
// to false and its buffer list is cleared.
const char* grey_pixel = R"(#version 450 core
layout(location = 0) in vec3 v_normal;
layout(location = 0) out vec4 target;
void main() { target = vec4(0.125, 0.125, 0.125, 0.0); }
)";

// Constant buffer b0 at the stage's GL binding (stage x 14).
std::vector<std::uint8_t> container(d3d11_gl::ShaderStage stage, const char* glsl, bool inputs, bool constants) {
    content::ShaderContainerDesc d;
    d.stage = stage;
    d.source = glsl;
    if (constants)
        d.bindings.push_back({d3d11_gl::BindingKind::constant_buffer, 0, static_cast<std::uint32_t>(stage) * 14, 0});
    if (inputs) {
        // The third value is the location in the vertex shader: POSITION at 0, NORMAL at 1.
        d.inputs.push_back({"POSITION", 0, 0, d3d11_gl::ComponentType::float32});
        d.inputs.push_back({"NORMAL", 0, 1, d3d11_gl::ComponentType::float32});
    }
    std::vector<std::uint8_t> bytes;
    std::string why;
    // EXPECT rather than ASSERT, since ASSERT needs a function that returns void. After a failure
    // whatever is in bytes is still returned.
    EXPECT_TRUE(content::write_shader_container(d, bytes, &why)) << why;
    return bytes;
}

// Must mirror the Object block of the shaders: three vec4 in the same order, 48 bytes under
// std140, the size also given in constant_buffers. transform holds the offset in x and y, the
// depth in z and the scale in w.
struct QuadConstants {
    float transform[4];
    float colour[4];
    float light[4];
};

// Four hand-placed quads, then a deterministic spread of small ones.
QuadConstants quad(u32 i) {
    static const QuadConstants first[4] = {
        {{-0.3f, -0.2f, 0.6f, 0.5f}, {1.0f, 0.5f, 0.25f, 1.0f}, {0.0f, 0.0f, -1.0f, 0.0f}},
        {{0.2f, 0.1f, 0.3f, 0.5f}, {0.2f, 0.9f, 0.4f, 1.0f}, {0.6f, 0.0f, -0.8f, 0.0f}},
        {{0.5f, -0.5f, 0.9f, 0.4f}, {1.0f, 0.0f, 1.0f, 1.0f}, {0.0f, 0.6f, -0.8f, 0.0f}},
        {{-0.6f, 0.6f, 0.5f, 0.3f}, {0.3f, 0.3f, 1.0f, 1.0f}, {-0.5f, 0.0f, -1.0f, 0.0f}},
    };
    if (i < 4)
        return first[i];
    // The index seeds the sequence, so quad i is the same in every run. Unsigned overflow wraps by
    // definition. Both multipliers are odd and i is not 0 here, so h cannot get stuck at 0.
    u32 h = i * 2654435761u;
    auto unit = [&h]() {
        h ^= h >> 13;
        h *= 0x5bd1e995u;
        // Gives 0 to 0.999 in steps of 0.001.
        return static_cast<float>(h % 1000) / 1000.0f;
    };
    QuadConstants q{};
    // Centres fall between -0.9 and 0.8982, depth between 0.05 and 0.9491, scale between 0.05 and
    // just under 0.2. Each call advances h, so reordering these lines or adding one changes the
    // quads.
    q.transform[0] = unit() * 1.8f - 0.9f;
    q.transform[1] = unit() * 1.8f - 0.9f;
    q.transform[2] = 0.05f + 0.9f * unit();
    q.transform[3] = 0.05f + 0.15f * unit();
    q.colour[0] = unit();
    q.colour[1] = unit();
    q.colour[2] = unit();
    q.colour[3] = 1.0f;
    q.light[0] = unit() - 0.5f;
    q.light[1] = unit() - 0.5f;
    // Facing the normals, whose z is -1 too. With x and y at most 0.5 in size, the dot product
    // before normalizing stays at 0.5 or more, so these quads are lit all over.
    q.light[2] = -1.0f;
    return q;
}

// Appends the raw bytes of value. T is deduced as the whole array when one is passed, so a row of
// corners adds 24 bytes and not the size of a pointer. data() is read after resize(), which may
// move the storage.
template <class T>
void append(Array<u8>& out, const T& value) {
    const u32 at = out.size();
    out.resize(at + sizeof value);
    std::memcpy(out.data() + at, &value, sizeof value);
}

}  // namespace

// shaders must be at least 1 if anything is to be drawn, because record() picks a table by i %
// tables.size(). dynamic asks for vertex and index buffers with buffer_usage_cpu_side.
DispatchScene::DispatchScene(D3DRenderDevice& d, Window& window, u32 shaders, bool dynamic)
    : device(d), layer(default_allocator()), vertex_bytes(default_allocator()), index_bytes(default_allocator()) {
    chain = device.create_swap_chain(&window, false);
    BackBufferWrapper* back = device.swap_chain_entry(chain)->back_buffer;
    // record() sends no colour with its clear; the colour is set here on the back buffer.
    back->clear_color[0] = 0.1f;
    back->clear_color[1] = 0.2f;
    back->clear_color[2] = 0.3f;
    back->clear_color[3] = 1.0f;

    depth.format = texture_format_depth_stencil;
    depth.faces = 1;
    depth.mip_levels = 1;
    depth.depends_on = &device.placeholder();

    // Position, then normal, six floats for the stride of 24. The shader ignores the position's z.
    // The normals differ from corner to corner, so the lighting varies across a quad.
    const float corners[4][6] = {{-1, -1, 0, -0.5f, 0, -1},
                                 {1, -1, 0, 0.5f, 0, -1},
                                 {1, 1, 0, 0.5f, 0.5f, -1},
                                 {-1, 1, 0, -0.5f, 0.5f, -1}};
    for (const auto& c : corners)
        append(vertex_bytes, c);
    // Two triangles sharing the diagonal from corner 0 to corner 2, the primitive count of 2 used
    // in record().
    const u16 quad_indices[6] = {0, 1, 2, 0, 2, 3};
    append(index_bytes, quad_indices);
    vertices.type = render_resource_kind_vertex_buffer;
    vertices.handle = invalid_render_resource_handle;
    vertices.usage = dynamic ? buffer_usage_cpu_side : 0;
    vertices.count = 4;
    vertices.stride = 24;
    vertices.data_from_owner = 1;
    // Points at the member array itself, not at its bytes, so vertex_bytes has to outlive the use
    // of this pointer; the same goes for the indices.
    vertices.source.owner = &vertex_bytes;
    indices.type = render_resource_kind_index_buffer;
    indices.handle = invalid_render_resource_handle;
    indices.usage = dynamic ? buffer_usage_cpu_side : 0;
    indices.count = 6;
    indices.data_from_owner = 1;
    indices.source.owner = &index_bytes;
    declaration.type = render_resource_kind_vertex_declaration;
    declaration.handle = invalid_render_resource_handle;
    declaration.elements[0] = {0, 2, 0, 0, 0};
    declaration.elements[1] = {1, 2, 0, 0, 0};
    declaration.element_count = 2;

    content::ProgramRecordSource lit;
    lit.states = {{1, 0, 1, 0}};  // no culling
    lit.stages[0].bytecode = container(d3d11_gl::ShaderStage::vertex, vertex_source, true, true);
    lit.stages[0].constant_buffers = {{{0, 48, 0, 0}}};
    lit.stages[4].bytecode = container(d3d11_gl::ShaderStage::pixel, lit_pixel, false, true);
    lit.stages[4].constant_buffers = {{{0, 48, 0, 0}}};
    // Starts as a copy to share the vertex stage; the pixel stage and the states are replaced
    // below.
    content::ProgramRecordSource grey = lit;
    grey.stages[4].bytecode = container(d3d11_gl::ShaderStage::pixel, grey_pixel, false, false);
    grey.stages[4].constant_buffers.clear();
    // Assigning replaces the list copied from lit, so the no-culling entry has to be repeated.
    grey.states = {{1, 0, 1, 0}, {30, 0, 1, 0}, {38, 0, 2, 0}, {46, 0, 2, 0}};  // adds
    // Sized once before the loop, since pointers to these elements are handed out later and a
    // further resize could move them.
    programs.resize(shaders);
    tables.resize(shaders);
    for (u32 i = 0; i < shaders; ++i) {
        content::ProgramRecordSource biased = lit;
        // Gives every program a different state value, i, so that programs with the same shaders
        // still differ.
        biased.states.push_back({3, 0, i, 0});  // depth bias
        device_data.push_back(content::write_program_records({biased, grey}));
        ShaderProgramSource& program = programs[i];
        program.type = render_resource_kind_shader;
        program.handle = invalid_render_resource_handle;
        program.pass_in_key = 0;
        program.device_data = device_data.back().data();
        program.device_data_size = static_cast<u32>(device_data.back().size());
    }

    RenderResourceContext* c = device.new_resource_context();
    device.add_dependent_target(&depth, c);
    c->create(vertices);
    c->create(indices);
    c->create(declaration);
    for (ShaderProgramSource& program : programs)
        c->create(program);
    // Has to run before the handles are copied into tables and entries below; until then they are
    // set to the invalid value.
    device.execute_resource_contexts(1, &c);
    device.free_resource_context(c);

    // One key per record written for each program: lit in scene layer 1, grey in layer 2.
    pass_keys[0].layers[0] = {sort_mode_front_back, scene_layer_key(1) | 1};
    pass_keys[1].layers[0] = {sort_mode_front_back, scene_layer_key(2) | 2};
    for (u32 i = 0; i < shaders; ++i) {
        ShaderPassTable& table = tables[i];
        table.type = render_resource_kind_shader;
        table.handle = programs[i].handle;
        table.pass_count = 2;
        table.variable_block_size = sizeof block_data;
        table.passes = pass_keys;
    }
    layer.index = 0;

    // One per-object constant buffer: its binding record at 0 names its data
    // at 16.
    const std::uint32_t list[4] = {1, 1, 0, 0};
    resource_list.resize(sizeof list);
    std::memcpy(resource_list.data(), list, sizeof list);
    const std::uint32_t data_offset = 16;
    // The offset sits at byte 8, inside the binding record, and the constants follow from byte 16.
    // block_data must therefore hold at least 16 + 48 = 64 bytes.
    std::memcpy(block_data + 8, &data_offset, 4);
    block.resources = resource_list.data();
    block.data = block_data;
    entries[0] = {render_resource_kind_vertex_declaration, declaration.handle};
    entries[1] = {render_resource_kind_vertex_buffer, vertices.handle};
    entries[2] = {render_resource_kind_index_buffer, indices.handle};
}

// Undoes the constructor's resource work through a context of its own, so the device must still be
// alive when the scene is destroyed.
DispatchScene::~DispatchScene() {
    RenderResourceContext* c = device.new_resource_context();
    device.remove_dependent_target(&depth, c);
    c->release(vertices);
    c->release(indices);
    c->release(declaration);
    for (ShaderProgramSource& program : programs)
        c->release(program);
    device.execute_resource_contexts(1, &c);
    device.free_resource_context(c);
    layer.layers.free();
}

RenderContext* DispatchScene::record(u32 draws) {
    RenderContext* c = device.acquire_render_context();
    c->set_layer(&layer, nullptr);
    auto* back = static_cast<RenderTarget*>(device.find_render_target(&device.placeholder(), static_cast<i32>(chain)));
    auto* depth_instance = static_cast<RenderTarget*>(device.find_render_target(&depth, static_cast<i32>(chain)));
    const Viewport whole = {0, 0, 1, 1, 0, 1};
    // Targets, viewport and clear share one group under key 0, apart from the draws, whose passes
    // carry the layer keys. A clear that ran after a draw would wipe it out.
    c->begin_sort_group(0);
    append_message(c->stream, render_message_set_render_target, SetRenderTargetMessage{0, back, 0});
    append_message(c->stream, render_message_set_depth_stencil_target, SetDepthStencilTargetMessage{depth_instance, 0});
    c->set_viewports(1, &whole);
    append_message(c->stream, render_message_clear, ClearMessage{7});
    c->end_sort_group();
    c->begin_sort_group(scene_layer_key(2));
    c->set_viewports(1, &whole);
    c->end_sort_group();

    DrawBatch batch{};
    batch.resource_count = 3;
    batch.resources = entries;
    batch.primitive_type = primitive_triangle_list;
    batch.primitive_count = 2;
    batch.instance_count = 1;
    // Needed because the loop overwrites block_data for each quad; draws that merely kept the
    // pointer would all end up with the last quad's constants.
    batch.copy_constants = true;
    for (u32 i = 0; i < draws; ++i) {
        // Cycles through the programs: with 3 shaders, draws 0 to 5 use tables 0, 1, 2, 0, 1, 2.
        const ShaderBinding binding{&tables[i % tables.size()], &block};
        const QuadConstants q = quad(i);
        std::memcpy(block_data + 16, &q, sizeof q);
        // Adds 1 / 65536 per draw so that quads at the same depth get distinct sort depths, the
        // earlier one nearer. The depth drawn is unaffected, as the shader reads transform.z.
        batch.depth = q.transform[2] + static_cast<float>(i) / 65536.0f;
        c->render(batch, binding, 0);
    }
    return c;
}

std::vector<std::uint8_t> DispatchScene::read_back() {
    BackBufferWrapper* back = device.swap_chain_entry(chain)->back_buffer;
    D3DRenderTargetRecord* record = device.resources().render_target(back->handle);
    // Four bytes per pixel, zero-filled. Widening the first factor makes the whole product a
    // size_t.
    std::vector<std::uint8_t> bytes(std::size_t{back->width} * back->height * 4);
    ID3D11StandInReadback* readback = nullptr;
    // The interface is asked of the device itself; where it is not offered the pointer stays null
    // and the check below fails the test.
    device.d3d_device()->QueryInterface(IID_ID3D11StandInReadback, reinterpret_cast<void**>(&readback));
    EXPECT_NE(readback, nullptr);
    EXPECT_NE(record, nullptr);
    // EXPECT does not stop the function, so the pointers are tested again before use. If one is
    // null the zeros are returned.
    if (readback && record && record->resource) {
        EXPECT_EQ(readback->ReadTexture(static_cast<ID3D11Texture2D*>(record->resource->resource), 0, bytes.data(),
                                        bytes.size()),
                  S_OK);
    }
    // Balances the reference that QueryInterface added.
    if (readback)
        readback->Release();
    return bytes;
}

// Looked up in the swap chain on each call, as read_back() does, so the sizes agree with the
// buffer it returns.
u32 DispatchScene::width() const { return device.swap_chain_entry(chain)->back_buffer->width; }
u32 DispatchScene::height() const { return device.swap_chain_entry(chain)->back_buffer->height; }

}  // namespace torven::test
