#pragma once
// The checked view of a "particles" resource block.
//
// A "particles" resource reaches the particle code as its raw loaded block:
//   0: f32 duration; 4: u32 system count S; 8: S system blocks back to back.
// A system block (124-byte header, then its operator lists and visualisers):
//   0 capacity, 4 channel count C (<= 16), 8 particle stride, 12 u8 sizes[16],
//   28 Matrix4x4 local pose, 92/96 spawn count/offset, 100/104 simulate
//   count/offset, 108 operator state size, 112/116 visualiser count/offset,
//   120 block size (the next system starts there).
// The operator lists and visualiser entries are described with the operators
// (particle_operators.h) and BillboardDescription below.
//
// Nothing in a block is trusted until ParticleResourceView::open has walked
// it: every offset, count and size is checked against the block, every
// operator record against its program range, every channel a record names
// against the channel table, every vertex offset against the vertex stride,
// the state area against what the stateful operators need, and what the
// effect asks for against the limits below (memory, the work of one update,
// the raycasts of a height grid), so a small block cannot stall the engine. After a
// successful open, the operators run on the block without further checks.
// A malformed block gives false and an error text, never a crash.
//
//   ParticleResourceView view;
//   if (!view.open(block, size)) log_error("particles: %s", view.error());
//   ParticleSystemView system;
//   view.system(0, system);

#include "foundation/core/types.h"
#include "foundation/math/math_types.h"

namespace torven {

constexpr u32 particle_max_channels = 16;
constexpr u32 particle_system_header_size = 124;
constexpr u32 particle_max_vertex_elements = 10;
constexpr u32 billboard_description_size = 228;
constexpr u32 particle_visualiser_billboard = 0;

// Limits that keep a malformed block from asking for unbounded memory or
// time; compiled content stays far below them.
constexpr u32 particle_max_systems = 256;
constexpr u32 particle_max_system_bytes = 64u << 20;  // one system's allocation, or its vertex bytes
constexpr u32 particle_max_effect_bytes = 256u << 20;  // every system of an effect
constexpr u32 particle_max_capacity = 1u << 24;
constexpr u32 particle_max_vertex_stride = 1024;
// The work one update of an effect may ask for, in particle-operator steps:
// each system's capacity times the operators that run over its particles
// (spawn, simulate, and per billboard its visualise program and the vertex
// pass), plus the spawn events its trail-by-distance operators may append.
// 4 Mi steps are tens of milliseconds; compiled effects stay far below.
constexpr u64 particle_max_update_work = 1u << 22;
// A height grid is filled by one raycast per point on the main thread.
constexpr u32 particle_max_grid_resolution = 256;

// Vertex semantics of the render device.
enum : u32 {
    particle_semantic_position = 0,
    particle_semantic_normal = 1,
    particle_semantic_tangent = 2,
    particle_semantic_binormal = 3,
    particle_semantic_texcoord = 4,
    particle_semantic_color = 5,
    particle_semantic_blend_indices = 6,
    particle_semantic_blend_weights = 7,
};

// One vertex element of a billboard description (input slot and flags are
// ignored by the renderer).
struct ParticleVertexElement {
    u32 semantic;
    u32 format;
    u32 semantic_index;
    u32 input_slot;
    u32 flags;
};

// The 228-byte description that follows a billboard visualiser entry.
struct BillboardDescription {
    u32 material_key;  // 0: the renderer's own "billboard" material
    u32 sort;          // nonzero: sort vertices back to front every draw
    u32 element_count;  // E <= 10
    ParticleVertexElement elements[particle_max_vertex_elements];
    u32 vertex_stride;  // the sum of the E element sizes (checked)
    u32 visualise_count;
    u32 visualise_offset;  // of the visualise operator list, from the description's start
    u32 reserved;
};
static_assert(sizeof(BillboardDescription) == billboard_description_size, "resource layout");

// Bytes of a vertex element format (formats 0 to 17); 0 for an unknown one.
u32 particle_vertex_format_size(u32 format);

// Byte offset of the first POSITION element of the description's vertex, or
// -1 when it has none.
i32 billboard_position_offset(const BillboardDescription& description);

// A program: count operator records starting at begin, size bytes in all.
struct ParticleProgram {
    const u8* begin;
    u32 count;
    u32 size;
};

// One system block as decoded from a checked resource.
struct ParticleSystemView {
    const u8* block;  // the system block in the resource (4-byte aligned)
    u32 block_size;
    u32 capacity;
    u32 channel_count;
    u32 stride;
    u8 channel_sizes[particle_max_channels];
    u32 channel_offsets[particle_max_channels];
    Matrix4x4 local_pose;
    ParticleProgram spawn;
    ParticleProgram simulate;
    u32 state_size;
    u32 visualiser_count;
    const u8* visualisers;  // the entries {u32 kind, payload}
    u32 billboard_count;    // entries of kind 0
};

// One visualiser entry: description is set for a billboard (kind 0), null
// for any other kind (no payload, creates nothing).
struct ParticleVisualiserView {
    u32 kind;
    const BillboardDescription* description;
    ParticleProgram program;  // the description's visualise operators
};

// The "particles" type's validate callback: true when the block opens (see
// ParticleResourceView::open); otherwise why (why_size bytes) holds the
// view's error. The loader refuses what this refuses, so an effect is made
// only from a block that opened once already.
bool validate_particles_resource(const void* block, u32 size, char* why, u32 why_size);

class ParticleResourceView {
public:
    // Checks the whole block (see the file comment). False, with error()
    // saying what is wrong, for a malformed or misaligned block.
    bool open(const void* block, u32 size);

    bool valid() const { return block_ != nullptr; }
    const char* error() const { return error_; }
    const u8* block() const { return block_; }
    u32 size() const { return size_; }
    f32 duration() const;
    u32 system_count() const;
    // What one update asks for, in the steps particle_max_update_work counts.
    u64 update_work() const { return block_ ? update_work_ : 0; }

    // False when index is out of range or the view is not open.
    bool system(u32 index, ParticleSystemView& out) const;
    // The index-th visualiser entry of a system of this view; false when out
    // of range.
    bool visualiser(const ParticleSystemView& system, u32 index, ParticleVisualiserView& out) const;

    // True when every nonzero billboard material key is one of keys (sorted
    // ascending); otherwise false with error() naming the missing key. The
    // effect checks its material table with this before it is built.
    bool material_keys_present(const u32* keys, u32 count);

private:
    bool fail(const char* text);

    const u8* block_ = nullptr;
    u32 size_ = 0;
    u64 update_work_ = 0;
    const char* error_ = "not opened";
    char error_text_[96] = {};
};

}  // namespace torven
