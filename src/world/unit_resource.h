#pragma once
// The "unit" resource: the compiled description of a unit, decoded once at
// load and read by every unit made from it.
//
// The stream is little-endian and sequential (see docs/content_formats.md,
// "unit"): geometries, skins, simple animation, the scene-graph template,
// node references, meshes, actors, cameras, lights, LOD records, joints,
// movers, ignored actor pairs, named string pairs, the bones flag, the state
// machine name, the script data block, visibility groups and the flow graph
// with its variable values. Records of the kinds kept in the object table
// are referenced by their 1-based table index (0 = none), and only backwards.
// Loading validates everything a unit later trusts (counts, references,
// node indices, the 504-node limit, buffer sizes, the data block), so a
// malformed resource is refused with null instead of being used.
//
// Threads: load on the loader thread (it only records GPU creations in the
// given resource context); everything else on the main thread.
//
//   UnitResource* unit = load_unit_resource(name, reader, allocator, context);
//   unload_unit_resource(unit, allocator, context);

#include "foundation/containers/murmur_hash.h"
#include "foundation/core/array.h"
#include "foundation/math/math_types.h"
#include "render/d3d11/render_resource_context.h"
#include "world/scene_graph.h"

namespace torven {

class StreamReader;

using UnitText = Array<char>;  // with a terminating zero

struct UnitBatch {
    u32 material_index;
    u32 first_primitive;
    u32 primitive_count;
    u32 bone_set;
};

struct UnitGeometry {
    explicit UnitGeometry(Allocator& a) : vertex_data(a), index_data(a), batches(a), material_names(a) {}
    Array<u8> vertex_data;
    Array<u8> index_data;
    Array<UnitBatch> batches;
    Array<UnitText> material_names;
    f32 bounds[7] = {};  // min xyz, max xyz, one more value
    MeshGeometry resources{};
};

struct UnitSkin {
    explicit UnitSkin(Allocator& a) : inverse_bind(a), bone_nodes(a), bone_sets(a) {}
    Array<Matrix4x4> inverse_bind;
    Array<u32> bone_nodes;
    Array<Array<u32>> bone_sets;
};

struct UnitNodeReference {
    u32 first;
    SceneGraph* graph;  // null in the resource; the unit's graph in a unit
    u32 third;
};

struct UnitMesh {
    u32 name_id;
    u32 node;
    const UnitGeometry* geometry;
    const UnitSkin* skin;  // null: not skinned
    u32 culling_flags;     // bit 0 or 1: the mesh gets a render object
};

struct UnitShape {
    explicit UnitShape(Allocator& a) : cooked(a) {}
    u32 kind;  // 0 sphere, 1 box, 2 capsule, 3 triangle mesh, 4 convex mesh
    u32 material_id;
    u32 template_id;
    Matrix4x4 pose;
    Array<u8> cooked;
    f32 size[3] = {};  // radius; dimensions; radius and height
};

struct UnitActor {
    explicit UnitActor(Allocator& a) : shapes(a) {}
    u32 name_id;
    u32 template_id;
    u32 node_name_id;
    Matrix4x4 pose;
    Array<UnitShape> shapes;
    i32 flow_inputs[5];  // touch starts, touch ends, trigger enter, leave, stay
    u8 enabled;
};

struct UnitCamera {
    u32 name_id;
    u32 node;
    f32 near_range;
    f32 far_range;
    f32 vertical_fov;
    u32 projection;
};

// The ten values after the node form the 40-byte light state block.
struct UnitLight {
    u32 name_id = 0;
    u32 node = 0;
    f32 colour[3] = {1, 1, 1};
    f32 falloff_start = 0;
    f32 falloff_end = 8;
    f32 falloff_exponent = 1;
    f32 spot_angle_start = 0;
    f32 spot_angle_end = 3.1415f;
    u32 flags = 0;
    u32 type = 0;
    u32 render_handle = 0xFFFFFFFFu;
};

struct UnitLodStep {
    explicit UnitLodStep(Allocator& a) : meshes(a) {}
    u32 words[2];
    Array<u32> meshes;
};

struct UnitLod {
    explicit UnitLod(Allocator& a) : steps(a) {}
    u32 selection;
    Array<UnitLodStep> steps;
    u32 bounds[7];
    u32 final_value;
};

// Defaults before reading: enabled, first directions (1, 0, 0), second
// directions (0, 0, 1), anchors 0, maximum force and torque 3.4028235e38,
// kind 0.
struct UnitJoint {
    static constexpr u32 word_count = 30;
    static constexpr u32 max_kind_words = 15;
    UnitJoint();
    u32 name_id = 0;
    u32 enabled = 1;
    u32 words[word_count] = {};
    u32 kind_words[max_kind_words] = {};
    u32 kind_word_count = 0;
    u32 kind() const { return words[29]; }
};

struct UnitMover {
    u32 words[7];
};

struct UnitActorPair {
    u32 a;
    u32 b;
};

struct UnitStringPair {
    explicit UnitStringPair(Allocator& a) : first(a), second(a) {}
    u32 id;
    UnitText first;
    UnitText second;
};

// A named list of indices (simple-animation node groups, visibility groups).
struct UnitIndexGroup {
    explicit UnitIndexGroup(Allocator& a) : indices(a) {}
    u32 name_id;
    Array<u32> indices;
};

// The group named name_id among groups sorted by name (binary search); null
// when there is none.
const UnitIndexGroup* find_index_group(const Array<UnitIndexGroup>& groups, u32 name_id);

struct UnitResource {
    static constexpr u32 version_word = 0x8c784007u;

    explicit UnitResource(Allocator& a);
    ~UnitResource();

    Id64 name;
    Allocator* allocator;
    u32 version = 0;
    Array<UnitGeometry*> geometries;
    Array<UnitSkin*> skins;
    Array<u8> simple_animation;
    Array<UnitIndexGroup> simple_animation_groups;
    SceneGraph scene_graph;
    Array<UnitNodeReference*> node_references;
    Array<UnitMesh*> meshes;
    Array<UnitActor*> actors;
    Array<UnitCamera*> cameras;
    Array<UnitLight*> lights;
    Array<UnitLod*> lods;
    Array<UnitJoint> joints;
    Array<UnitMover> movers;
    Array<UnitActorPair> ignored_actor_pairs;
    Array<UnitStringPair> string_pairs;
    u8 bones = 0;
    UnitText state_machine;
    Array<u8> data_block;
    Array<UnitIndexGroup> visibility_groups;
    Array<u8> flow_graph;
    Array<u8> flow_variables;

    bool has_simple_animation() const { return simple_animation.size() > 0; }
    bool has_flow_graph() const { return flow_graph.size() > 0; }
};

// Reads a unit resource; null when the stream is malformed. With a context,
// records the creation of every geometry's index buffer, vertex declaration
// and vertex buffer there.
UnitResource* load_unit_resource(const Id64& name, StreamReader& data, Allocator& allocator,
                                 RenderResourceContext* context);
// Records the release of every geometry's GPU resources (with a context),
// then destroys the resource.
void unload_unit_resource(UnitResource* resource, Allocator& allocator, RenderResourceContext* context);

// The resource manager's callbacks for "unit". The load's tag names a render
// resource context, which the render interface resolves through the lookup
// it installs (none installed: nothing is recorded). bring_in and bring_out
// hand triangle and convex mesh shapes to the physics SDK.
using RenderResourceContextLookup = RenderResourceContext* (*)(u32 tag);
void set_unit_resource_context_lookup(RenderResourceContextLookup lookup);
// The context a load's tag names through the installed lookup; null without
// one (resource types that embed units share it).
RenderResourceContext* resource_context_for_tag(u32 tag);
void* load_unit_resource_callback(void* user_data, const Id64* name, StreamReader& data, Allocator& allocator, u32 tag);
void unload_unit_resource_callback(void* user_data, void* resource, Allocator& allocator, u32 tag);
// Bring-in and bring-out hand every actor record to these (the physics SDK
// sets them to make and release the mesh shapes' meshes); null: nothing.
using UnitPhysicsMeshFunction = void (*)(UnitActor& record, void* user);
void set_unit_physics_mesh_functions(UnitPhysicsMeshFunction make, UnitPhysicsMeshFunction free, void* user);
void bring_in_unit_resource(void* user_data, void* resource);
void bring_out_unit_resource(void* user_data, void* resource);

}  // namespace torven
