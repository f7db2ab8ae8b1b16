#pragma once
// The render-thread objects of a unit's cameras, lights, meshes and LOD
// objects, the state blocks their game-side owners send, and the pure maths
// on them: projection and frustum, light boxes, bone palettes, LOD choice.
//
// Each object is made on the main thread by the world's proxy from a
// description, holding the render handle of the unit's scene graph; the
// render world replaces that handle by the RenderSceneGraph when it applies
// the creation message. From then on only the render thread touches it.
// Matrices are row-major and used with row vectors (point x matrix); view
// space is x right, y forward (depth), z up.
//
//   RenderCamera camera(state, pose);  // standalone
//   camera.update(1280, 720, -1);      // aspect from the size

#include <cstddef>

#include "foundation/core/array.h"
#include "foundation/math/math_types.h"
#include "render/draw_batch.h"
#include "render/render_object.h"

namespace torven {

class FoldRuleTable;
class RenderContext;
class RenderDevice;
class RenderResourceSet;
class RenderSceneGraph;
class ShaderVariableList;
struct MeshGeometry;

constexpr u32 camera_projection_orthographic = 0;
constexpr u32 camera_projection_perspective = 1;

// 32 bytes, copied verbatim into messages and render objects.
struct CameraState {
    f32 near_range = 0.1f;
    f32 far_range = 1000.0f;
    f32 vertical_fov = 1.0f;  // radians
    f32 left = -1, right = 1, bottom = -1, top = 1;
    u32 projection_type = camera_projection_perspective;
};
static_assert(sizeof(CameraState) == 32);

constexpr u32 light_type_omni = 0;
constexpr u32 light_type_spot = 1;
constexpr u32 light_flag_casts_shadows = 1;

// 40 bytes, with the defaults of a new light.
struct LightState {
    f32 colour[3] = {1, 1, 1};
    f32 falloff_start = 0;
    f32 falloff_end = 8;
    f32 falloff_exponent = 1;
    f32 spot_angle_start = 0;
    f32 spot_angle_end = 3.1415f;
    u32 flags = 0;
    u32 type = light_type_omni;
};
static_assert(sizeof(LightState) == 40);

// The state messages (kind 0) of cameras and lights: the whole state after
// the head. Written by the game side's Camera and Light, read by RenderCamera,
// RenderLight and the folding of frames.
struct CameraStateMessage {
    MessageHead head;
    CameraState state;
};
struct LightStateMessage {
    MessageHead head;
    LightState state;
};

// Culling flags of meshes and LOD objects.
constexpr u32 culling_main_set = 1;
constexpr u32 culling_shadow_set = 2;
constexpr u32 culling_never_culled = 4;
constexpr u32 culling_no_set = 8;

// State message kind 0 of cameras ({3, handle, CameraState}), lights
// ({6, handle, LightState}) and the visibility of meshes and LOD objects
// ({type, handle, u32 culling flags, u8 visible}).
constexpr u32 state_message_kind = 0;
constexpr u32 visibility_message_size = 13;

// The rigid inverse of a pose: rotation transposed, translation rotated back.
Matrix4x4 rigid_inverse(const Matrix4x4& pose);
Matrix4x4 matrix_product(const Matrix4x4& a, const Matrix4x4& b);

class RenderCamera final : public RenderObject {
public:
    // A unit's camera, following node of the graph with render handle graph_handle.
    RenderCamera(u32 graph_handle, u32 node, const CameraState& camera_state);
    // A standalone camera at pose (node -1).
    RenderCamera(const CameraState& camera_state, const Matrix4x4& camera_pose);

    void update_state(u32 kind, const void* payload) override;
    // Pose from the node, view, projection and the six frustum planes. aspect
    // -1: width / height.
    void update(f32 width, f32 height, f32 aspect);
    // True when the point is inside all six planes.
    bool inside_frustum(const Vector3& point) const;

    i32 node;
    u32 graph_handle;
    RenderSceneGraph* graph = nullptr;
    CameraState state;
    Matrix4x4 view;
    Matrix4x4 projection;
    Matrix4x4 pose;
    // near, far, left, right, bottom, top; (a, b, c, d) with the point inside
    // when a x + b y + c z >= d.
    f32 planes[6][4];
    f32 aspect = 1, width = 0, height = 0;
};

struct LightBox {
    f32 min[4];
    f32 max[4];
};

// The light's box in its node's space; false for types without a box.
bool light_bounds(const LightState& state, LightBox& box);

class RenderLight final : public RenderObject {
public:
    RenderLight(u32 graph_handle, u32 node, const LightState& light_state);
    // Kind 0 {6, handle, LightState}: the new state. True when the box
    // changed (written to box).
    bool apply_state(const void* payload, u32 payload_size);

    u32 node;
    u32 graph_handle;
    RenderSceneGraph* graph = nullptr;
    LightState state;
    LightBox box{};
};

// One batch of a mesh's geometry: a range of its triangles drawn with one
// of the mesh's materials and, when skinned, one bone set of the skin.
struct MeshBatchDescription {
    u32 material_index;  // into the mesh's materials
    u32 first_primitive;
    u32 primitive_count;
    u32 bone_set;  // into the skin's bone sets
};

// The palette indices whose matrices a skinned batch's shader receives, in
// the order of its bone slots.
struct BoneSetDescription {
    const u32* palette_indices;
    u32 count;
};
static_assert(sizeof(BoneSetDescription) == 16, "see docs/layout.md");

// What a mesh's render object is made from. The batch and bone-set arrays
// are copied; what else is pointed at (the geometry, the skin's node, matrix
// and palette-index arrays) belongs to the unit resource and outlives the
// object.
struct MeshDescription {
    u32 graph_handle;
    u32 node;
    u32 culling_flags;
    f32 box_min[3];
    f32 box_max[3];
    u32 bone_count = 0;
    const u32* bone_nodes = nullptr;
    const Matrix4x4* inverse_bind = nullptr;
    u32 palette_size = 0;
    const MeshGeometry* geometry = nullptr;  // null: nothing to draw
    const MeshBatchDescription* batches = nullptr;
    u32 batch_count = 0;
    const BoneSetDescription* bone_sets = nullptr;
    u32 bone_set_count = 0;
};

// One draw of a mesh: a batch of its geometry with one material. The batch's
// resource entries point at the record's own (declaration, vertex buffer,
// index buffer).
struct MeshDrawRecord {
    DrawResourceEntry resources[3];
    DrawBatch batch;
    u32 material_index;
    u32 bone_set;
    RenderObject* material;  // resolved when the creation message is applied
};
static_assert(sizeof(MeshDrawRecord) == 112 && offsetof(MeshDrawRecord, batch) == 24 &&
                  offsetof(MeshDrawRecord, material) == 104,
              "see docs/layout.md");

class RenderMeshObject final : public RenderObject {
public:
    // materials: the render handles of the mesh's materials, in order.
    RenderMeshObject(Allocator& allocator, const MeshDescription& description, const u32* materials,
                     u32 material_count);
    ~RenderMeshObject() override;

    // Fills palette: palette[i] = transpose(inverse bind[i] x bone node's
    // world x inverse of the mesh node's world), for i below the palette
    // size; bones past the skin or nodes past the graph leave the identity.
    void compute_bone_palette(Array<Matrix4x4>& palette) const;
    // Sort depth against the camera's near plane, in [0, 1].
    f32 depth(const RenderCamera& camera) const;
    // Points every draw record at its material among the resolved ones.
    void bind_materials();
    // Records one draw per batch whose material has a shader for the
    // context's current shader-context index, each under key_high << 32 |
    // key_low plus the passes' keys and the depth term; an invisible mesh
    // records nothing. overrides, when given, are written after the
    // environment's variables (same names win). Each draw carries its own
    // copy of the material's variable block, and the per-object values, the
    // material resources and the bone matrices go into that copy only: only
    // the context is written, so drawing jobs may draw one mesh at once.
    void render(RenderContext& context, const RenderCamera& camera, RenderDevice& device,
                const RenderResourceSet& global_resources, const ShaderVariableList* environment_variables,
                u32 key_low, u32 key_high, const ShaderVariableList* overrides = nullptr) const;

    Allocator* allocator;
    u32 node;
    u32 graph_handle;
    RenderSceneGraph* graph = nullptr;
    MeshDescription description;
    // The materials' render handles, then (after creation) their objects.
    Array<u32> material_handles;
    Array<RenderObject*> materials;
    Array<MeshDrawRecord> draws;
    Array<BoneSetDescription> bone_sets;
    u32 culling_flags;
    u8 visible = 1;
};

struct LodStepDescription {
    f32 upper_size;
    f32 lower_size;
    const u32* mesh_handles;  // the meshes' render handles
    u32 mesh_count;
};

struct LodDescription {
    u32 graph_handle;
    u32 node;
    u32 culling_flags;
    f32 box_min[3];
    f32 box_max[3];
    const LodStepDescription* steps;
    u32 step_count;
};

class alignas(16) RenderLODObject final : public RenderObject {
public:
    struct MeshReference {
        u32 type_id;
        u32 mesh;  // render handle, the object index once created
    };
    struct Step {
        explicit Step(Allocator& a) : meshes(a) {}
        f32 upper_size;
        f32 lower_size;
        Array<MeshReference> meshes;
    };

    RenderLODObject(Allocator& allocator, const LodDescription& description);
    ~RenderLODObject() override;

    u32 node;
    u32 graph_handle;
    RenderSceneGraph* graph = nullptr;
    f32 box_min[4];
    f32 box_max[4];
    u32 culling_flags;
    Array<Step*> steps;
    Allocator* allocator;
};

// The fraction of the screen height the box covers, at most 1.
f32 projected_size(const f32* box_min, const f32* box_max, const Matrix4x4& view_projection, const Matrix4x4& world);
// Appends the object indices of the chosen step's meshes; false (nothing
// appended) when no step's range holds the size.
bool select_lod_step(const RenderLODObject& lod, const Matrix4x4& view_projection, Array<u32>& out);

// How the state messages of a unit's meshes, LOD objects, cameras and lights
// fold (state_reflection_fold.h): each sets its object's whole state. The
// proxy declares them.
void declare_unit_object_fold_rules(FoldRuleTable& rules);

}  // namespace torven
