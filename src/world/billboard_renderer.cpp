/*
 * Turns a particle system's state into one instanced draw. init builds the CPU arrays, picks a
 * material and records the GPU creations, setting created only when it gets that far.
 * fill_vertices then writes, clamps and optionally sorts the vertices and sets the counts that
 * draw relies on. The batch points at the renderer's own bindings and the buffer descriptions at
 * its byte arrays, so the renderer must outlive their use. After release_gpu_resources the
 * material is null and draw records nothing.
 */
#include "world/billboard_renderer.h"

#include <algorithm>
#include <cstring>

#include "foundation/containers/murmur_hash.h"
#include "foundation/memory/temp_allocator.h"
#include "render/d3d11/render_context.h"
#include "render/d3d11/render_resource_context.h"
#include "render/d3d11/vertex_element_types.h"
#include "render/material.h"
#include "render/render_material.h"
#include "render/render_world_objects.h"
#include "render/shader_manager.h"
#include "render/shader_resources.h"
#include "world/particle_system.h"

namespace torven {

namespace {

constexpr f32 quad_corners[8] = {-1, -1, 1, -1, 1, 1, -1, 1};
constexpr u16 quad_index_list[6] = {0, 1, 2, 2, 3, 0};
constexpr u32 corner_element_type = 1;  // two floats
// Uploads run before every draw of the frame: the most negative key.
constexpr u64 upload_sort_key = 0x8000000000000000ull;

// Resource formats 0 to 17 name sizes 4, 8, 12, 16, 4, 2, 4, 6, 8 twice over;
// the device's element types agree only on the first five (one to four
// floats and four unsigned normalised bytes), so those are what a billboard
// vertex may use.
constexpr u32 no_device_element_type = 0xFFFFFFFFu;
// The size table repeats after 9, so the remainder decides: 13 gives 4 and is accepted, 14 gives 5
// and is refused. Formats of 18 and above are refused whatever their remainder.
u32 device_element_type(u32 format) {
    return format < 18 && format % 9 <= 4 ? format % 9 : no_device_element_type;
}

// A negative semantic_index matches an element of any index. The scan stops at
// particle_max_vertex_elements even when element_count is larger.
bool has_element(const BillboardDescription& description, u32 semantic, i32 semantic_index) {
    for (u32 i = 0; i < description.element_count && i < particle_max_vertex_elements; ++i) {
        const ParticleVertexElement& element = description.elements[i];
        if (element.semantic == semantic && (semantic_index < 0 || element.semantic_index == u32(semantic_index)))
            return true;
    }
    return false;
}

}  // namespace

// Binary search over the half-open range from low to high, which needs entries sorted by key. An
// empty table gives null; with duplicate keys, whichever the search meets first wins.
RenderMaterial* RenderParticleMaterialTable::find(u32 key) const {
    u32 low = 0, high = entries.size();
    while (low < high) {
        const u32 mid = low + (high - low) / 2;
        if (entries[mid].key == key)
            return entries[mid].material;
        if (entries[mid].key < key)
            low = mid + 1;
        else
            high = mid;
    }
    return nullptr;
}

void billboard_shader_name(const BillboardDescription& description, char (&name)[billboard_shader_name_capacity]) {
    // init hashes this name to pick the shader, so the order of the suffixes matters too. With all
    // three it takes 9 + 6 + 9 + 13 = 37 characters and a terminator, which fits the buffer of 48.
    std::strcpy(name, "billboard");
    if (has_element(description, particle_semantic_texcoord, billboard_pivot_texcoord))
        std::strcat(name, ":PIVOT");
    if (has_element(description, particle_semantic_texcoord, billboard_rotation_texcoord))
        std::strcat(name, ":ROTATION");
    if (has_element(description, particle_semantic_color, -1))
        std::strcat(name, ":VERTEX_COLOR");
}

bool billboard_vertex_declaration(const BillboardDescription& description, VertexDeclarationDescription& out) {
    // Cleared first, so a refusal below leaves element_count at 0 even when some elements were
    // already written.
    std::memset(&out, 0, sizeof out);
    out.type = render_resource_kind_vertex_declaration;
    out.handle = invalid_render_resource_handle;
    const u32 count = description.element_count;
    if (count > particle_max_vertex_elements || count + 1 > max_vertex_elements)
        return false;
    out.elements[0] = VertexElement{particle_semantic_position, corner_element_type, 1, 1, 0};
    for (u32 i = 0; i < count; ++i) {
        const ParticleVertexElement& element = description.elements[i];
        const u32 type = device_element_type(element.format);
        if (type == no_device_element_type || element.semantic >= vertex_semantic_count)
            return false;
        out.elements[i + 1] = VertexElement{element.semantic, type, element.semantic_index, 0, 1};
    }
    out.element_count = count + 1;
    return true;
}

void sort_billboard_vertices(u8* vertices, u32 count, u32 stride, u32 position_offset, const Matrix4x4& camera_pose,
                             u8* scratch) {
    if (count < 2)
        return;
    struct Keyed {
        f32 depth;
        u32 index;
    };
    TempAllocator temp;
    Array<Keyed> order(temp);
    order.resize(count);
    const f32* forward = camera_pose.m[1];
    const f32* eye = camera_pose.m[3];
    for (u32 i = 0; i < count; ++i) {
        f32 p[3];
        std::memcpy(p, vertices + static_cast<size_t>(i) * stride + position_offset, sizeof p);
        // Signed distance along the forward axis: with the eye at the origin and forward (0, 1,
        // 0), points at y = 2 and y = 5 get depths 2 and 5, and the second comes out first.
        const f32 depth = (p[0] - eye[0]) * forward[0] + (p[1] - eye[1]) * forward[1] + (p[2] - eye[2]) * forward[2];
        // NaN depths count as the nearest, which keeps the order strict.
        order[i] = Keyed{depth == depth ? depth : -3.4028235e38f, i};
    }
    std::sort(order.begin(), order.end(), [](const Keyed& a, const Keyed& b) { return a.depth > b.depth; });
    // The sort moves only the small pairs. The vertices are gathered into scratch because copying
    // them in place would overwrite some still to be read.
    for (u32 i = 0; i < count; ++i)
        std::memcpy(scratch + static_cast<size_t>(i) * stride, vertices + static_cast<size_t>(order[i].index) * stride,
                    stride);
    std::memcpy(vertices, scratch, static_cast<size_t>(count) * stride);
}

BillboardRenderer::BillboardRenderer(Allocator& renderer_allocator, const BillboardDescription& billboard)
    : description(&billboard),
      allocator(&renderer_allocator),
      quad_vertex_bytes(renderer_allocator),
      quad_index_bytes(renderer_allocator),
      vertex_bytes(renderer_allocator) {}

// Frees the owned material only. Releasing GPU resources takes a context, so release_gpu_resources
// has to run before destruction; it nulls owned_material, which keeps the material from being
// deleted twice.
BillboardRenderer::~BillboardRenderer() {
    if (owned_material)
        allocator->delete_object(owned_material);
}

void BillboardRenderer::init(const ParticleSystem& system, RenderResourceContext* context,
                             const RenderParticleMaterialTable* table, ShaderManager* shader_manager) {
    // The quad.
    quad_vertex_bytes.resize(sizeof quad_corners);
    std::memcpy(quad_vertex_bytes.data(), quad_corners, sizeof quad_corners);
    quad_index_bytes.resize(sizeof quad_index_list);
    std::memcpy(quad_index_bytes.data(), quad_index_list, sizeof quad_index_list);
    quad_vertices.type = render_resource_kind_vertex_buffer;
    quad_vertices.handle = invalid_render_resource_handle;
    quad_vertices.count = 4;
    quad_vertices.stride = 8;
    quad_vertices.data_from_owner = 1;
    quad_vertices.source.owner = &quad_vertex_bytes;
    quad_indices.type = render_resource_kind_index_buffer;
    quad_indices.handle = invalid_render_resource_handle;
    quad_indices.count = 6;
    quad_indices.data_from_owner = 1;
    quad_indices.source.owner = &quad_index_bytes;

    // The material.
    if (table && description->material_key != 0)
        material = table->find(description->material_key);
    // Reached with no table, with a key of 0 or with a key the table lacks. Only this path sets
    // owned_material; a table material is borrowed and must stay alive while the renderer uses it.
    if (!material) {
        char name[billboard_shader_name_capacity];
        billboard_shader_name(*description, name);
        Material source(*allocator);
        source.shader = static_cast<u32>(murmur_hash_64(name, static_cast<u32>(std::strlen(name)), 0) >> 32);
        owned_material = allocator->make_new<RenderMaterial>(*allocator, source, shader_manager);
        material = owned_material;
    }

    // The batch.
    const bool declared = billboard_vertex_declaration(*description, declaration);
    particle_buffer.type = render_resource_kind_vertex_buffer;
    particle_buffer.handle = invalid_render_resource_handle;
    particle_buffer.usage = buffer_usage_cpu_side;
    particle_buffer.count = 0;
    particle_buffer.stride = description->vertex_stride;
    particle_buffer.data_from_owner = 1;
    particle_buffer.source.owner = &vertex_bytes;
    // The handles stay invalid until the creations below have supplied them. The particle buffer
    // comes before the quad's, matching the declaration's slots 0 and 1.
    bindings[0] = DrawResourceEntry{render_resource_kind_vertex_declaration, invalid_render_resource_handle};
    bindings[1] = DrawResourceEntry{render_resource_kind_vertex_buffer, invalid_render_resource_handle};
    bindings[2] = DrawResourceEntry{render_resource_kind_vertex_buffer, invalid_render_resource_handle};
    bindings[3] = DrawResourceEntry{render_resource_kind_index_buffer, invalid_render_resource_handle};
    batch.resource_count = 4;
    batch.resources = bindings;
    batch.primitive_type = primitive_triangle_list;
    // This replaces a bias passed to set_draw_bias before init, so set the bias afterwards.
    batch.depth = 1.0f;
    batch.primitive_count = 2;
    batch.first_index = 0;
    batch.instance_count = 1;

    // Sized here for the system's full capacity; fill_vertices does not grow it but clamps its
    // count to what fits.
    vertex_bytes.resize(system.capacity() * description->vertex_stride);
    if (vertex_bytes.size())
        std::memset(vertex_bytes.data(), 0, vertex_bytes.size());
    position_offset = billboard_position_offset(*description);

    // The CPU side is complete by now, so fill_vertices can still run after this return; with
    // created at 0 nothing is uploaded or drawn.
    if (!context || !declared || description->vertex_stride == 0)
        return;
    context->create(quad_indices);
    context->create(quad_vertices);
    // A CPU-side buffer is sized by its updates; it is made for one vertex.
    particle_buffer.count = 1;
    context->create(particle_buffer);
    particle_buffer.count = 0;
    context->create(declaration);
    bindings[0].handle = declaration.handle;
    bindings[1].handle = particle_buffer.handle;
    bindings[2].handle = quad_vertices.handle;
    bindings[3].handle = quad_indices.handle;
    created = 1;
}

void BillboardRenderer::fill_vertices(RenderContext& context, const ParticleSystem& system, f32 fraction,
                                      const Matrix4x4& camera_pose) {
    const u32 stride = description->vertex_stride;
    u32 count = system.visualise(*description, vertex_bytes.data(), fraction, camera_pose);
    // Limits the count to whole vertices in the array: 640 bytes at stride 32 allow 20. A stride
    // of 0 gives 0 instead of dividing by zero.
    count = std::min(count, stride ? vertex_bytes.size() / stride : 0u);
    if (description->sort && position_offset >= 0 && count > 1) {
        TempAllocator temp;
        Array<u8> scratch(temp);
        scratch.resize(count * stride);
        sort_billboard_vertices(vertex_bytes.data(), count, stride, static_cast<u32>(position_offset), camera_pose,
                                scratch.data());
    }
    // Both counts are set even when they are 0. draw tests the first, so a frame without particles
    // does not repeat the previous frame's quads.
    particle_buffer.count = count;
    batch.instance_count = count;
    if (created && count > 0)
        context.update_resource(particle_buffer, upload_sort_key);
}

void BillboardRenderer::draw(RenderContext& context, const RenderCamera& camera, RenderDevice& device,
                             const RenderResourceSet& global_resources) {
    if (!created || particle_buffer.count == 0 || !material || !material->context.valid)
        return;
    const ShaderBinding binding = material->context.binding(context.shader_context_index);
    if (!binding.shader || !binding.variables)
        return;
    const auto& shader = *static_cast<const ShaderResources*>(binding.shader);
    auto& block = *const_cast<VariableBlock*>(binding.variables);
    const MaterialTextures textures{reinterpret_cast<const RenderResource*>(material->textures.data()),
                                    material->textures.size()};
    // With an identity object matrix, the positions are used as visualise wrote them.
    const Matrix4x4 identity = matrix4x4_identity();
    shader.apply_object_variables(block, identity, camera.view, camera.projection, textures, nullptr);
    shader.apply_material_resources(block, device, global_resources);
    context.render(batch, binding, 0);
}

// The material is dropped before the context is looked at, so it goes even when nothing was
// created. With a null context created stays set, and a later call with a real context can still
// release the buffers.
void BillboardRenderer::release_gpu_resources(RenderResourceContext* context) {
    if (owned_material) {
        allocator->delete_object(owned_material);
        owned_material = nullptr;
    }
    material = nullptr;
    if (!context || !created)
        return;
    context->release(particle_buffer);
    context->release(declaration);
    context->release(quad_indices);
    context->release(quad_vertices);
    created = 0;
}

}  // namespace torven
