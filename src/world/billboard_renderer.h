#pragma once
// Draws one billboard visualiser of one particle effect: camera-facing quads,
// one instanced draw per renderer whatever the particle count.
//
// A renderer owns a shared unit quad (4 corners, 6 indices), a per-particle
// vertex buffer laid out as the resource's BillboardDescription says, a
// vertex declaration of E + 1 elements (the quad corner first, in input slot
// 1, then the description's elements per instance in slot 0) and a material:
// the effect's table material of the description's key, or its own
// permutation of the "billboard" shader. Each time its world is drawn it
// runs the visualise program into its CPU vertex bytes, optionally sorts the
// vertices back to front, uploads them with one update and draws the quad
// once per vertex.
//
// Made, filled, drawn and released on the render thread only.
//
//   renderer.init(system, context, allocator, table, shader_manager);
//   renderer.fill_vertices(render_context, system, fraction, camera_pose);
//   renderer.draw(render_context, camera, device, global_resources);
//   renderer.release_gpu_resources(context);

#include <cstddef>

#include "foundation/core/array.h"
#include "foundation/math/math_types.h"
#include "render/d3d11/render_resource.h"
#include "render/draw_batch.h"
#include "world/particle_resource.h"

namespace torven {

class ParticleSystem;
class RenderCamera;
class RenderContext;
class RenderDevice;
class RenderMaterial;
class RenderResourceContext;
class RenderResourceSet;
class ShaderManager;

// The render side's materials of one effect material resource, sorted by
// key (made from a material-table message).
struct RenderParticleMaterialEntry {
    u32 key;
    RenderMaterial* material;
};
struct RenderParticleMaterialTable {
    explicit RenderParticleMaterialTable(Allocator& allocator) : entries(allocator) {}
    // Null when the table has no material of key.
    RenderMaterial* find(u32 key) const;

    Array<RenderParticleMaterialEntry> entries;
};

// Semantic index of the TEXCOORD elements that select permutations.
constexpr u32 billboard_pivot_texcoord = 6;
constexpr u32 billboard_rotation_texcoord = 1;
// Bytes of the longest shader name ("billboard:PIVOT:ROTATION:VERTEX_COLOR").
constexpr u32 billboard_shader_name_capacity = 48;

// The shader name a description selects: "billboard", then ":PIVOT" for a
// TEXCOORD of index 6, ":ROTATION" for a TEXCOORD of index 1 and
// ":VERTEX_COLOR" for a COLOR element, always in that order.
void billboard_shader_name(const BillboardDescription& description, char (&name)[billboard_shader_name_capacity]);

// The declaration of a description's vertex with the quad corner in front:
// {POSITION, float2, semantic index 1, slot 1, per vertex}, then each
// element with its semantic, format and index in slot 0, per instance.
// False when an element's format is not one the device reads with the same
// size (formats 0 to 4 and 9 to 13: one to four floats, four bytes).
bool billboard_vertex_declaration(const BillboardDescription& description, VertexDeclarationDescription& out);

// Orders count vertices of stride bytes back to front for a camera at pose
// (row 1 forward, row 3 position): key = (position - camera) . forward read
// at position_offset, largest first (NaN depths count as nearest; equal
// depths keep no particular order). Sorts {depth, index} pairs, then copies
// each vertex once through scratch (count x stride bytes) back into vertices.
void sort_billboard_vertices(u8* vertices, u32 count, u32 stride, u32 position_offset, const Matrix4x4& camera_pose,
                             u8* scratch);

class BillboardRenderer {
public:
    // description must be one of the visualisers of the system the renderer
    // draws, in a resource a ParticleResourceView opened.
    BillboardRenderer(Allocator& allocator, const BillboardDescription& description);
    ~BillboardRenderer();
    BillboardRenderer(const BillboardRenderer&) = delete;
    BillboardRenderer& operator=(const BillboardRenderer&) = delete;

    // Records the quad's and the batch's creations into context (null: none
    // recorded, the renderer draws nothing) and picks the material. A key the
    // table lacks falls back to the renderer's own material.
    void init(const ParticleSystem& system, RenderResourceContext* context, const RenderParticleMaterialTable* table,
              ShaderManager* shader_manager);
    // Runs the visualise program over the system's live particles into the
    // CPU vertex bytes, sorts them when the description asks and records
    // their upload.
    void fill_vertices(RenderContext& context, const ParticleSystem& system, f32 fraction,
                       const Matrix4x4& camera_pose);
    // Records the draw; nothing without vertices, material or GPU resources.
    void draw(RenderContext& context, const RenderCamera& camera, RenderDevice& device,
              const RenderResourceSet& global_resources);
    // Frees the owned material and records the releases of the batch's
    // buffer and declaration, then of the quad's index and vertex buffers.
    void release_gpu_resources(RenderResourceContext* context);

    void set_draw_bias(f32 bias) { batch.depth = bias; }
    u32 vertex_count() const { return particle_buffer.count; }
    const Array<u8>& vertices() const { return vertex_bytes; }

    const BillboardDescription* description;
    Allocator* allocator;
    RenderMaterial* owned_material = nullptr;
    RenderMaterial* material = nullptr;
    VertexBufferDescription quad_vertices{};
    IndexBufferDescription quad_indices{};
    Array<u8> quad_vertex_bytes;
    Array<u8> quad_index_bytes;
    VertexBufferDescription particle_buffer{};
    VertexDeclarationDescription declaration{};
    DrawResourceEntry bindings[4]{};
    DrawBatch batch{};
    Array<u8> vertex_bytes;
    i32 position_offset = -1;
    u8 created = 0;
};
static_assert(alignof(BillboardRenderer) == 8, "see docs/layout.md");

}  // namespace torven
