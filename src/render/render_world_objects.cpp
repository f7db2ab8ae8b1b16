/*
 * Turns unit descriptions and state messages into cameras, lights, meshes and LOD objects, and
 * computes what a view needs from them. World matrices come from the scene graph through one
 * lookup, and a failed lookup has a fallback in each caller. A camera's update must run before its
 * planes, view or projection are used, since the frustum test and mesh sort depth read the stored
 * planes. Mesh materials are bound in a separate step, after the constructor has laid out the draw
 * records. The last functions tell the folding of messages which states may replace earlier ones.
 */
#include "render/render_world_objects.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "render/d3d11/render_resource_context.h"
#include "render/render_scene_graph.h"
#include "render/state_reflection_fold.h"

namespace torven {

// Valid for poses whose three axis rows are unit length and perpendicular; with scale in the pose,
// the transpose would no longer undo the rotation part.
Matrix4x4 rigid_inverse(const Matrix4x4& pose) {
    Matrix4x4 out{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out.m[r][c] = pose.m[c][r];
    // Each component is the negated dot product of the translation with one axis row. An unrotated
    // pose at (2, 0, 0) gives a translation of (-2, 0, 0).
    for (int c = 0; c < 3; ++c)
        out.m[3][c] = -(pose.m[3][0] * pose.m[c][0] + pose.m[3][1] * pose.m[c][1] + pose.m[3][2] * pose.m[c][2]);
    out.m[3][3] = 1;
    return out;
}

// With row vectors the left factor applies first: matrix_product(world, view) takes a point to
// world space, then to view space.
Matrix4x4 matrix_product(const Matrix4x4& a, const Matrix4x4& b) {
    Matrix4x4 out{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out.m[r][c] = a.m[r][0] * b.m[0][c] + a.m[r][1] * b.m[1][c] + a.m[r][2] * b.m[2][c] + a.m[r][3] * b.m[3][c];
    return out;
}

namespace {

// Null when the graph has not been set or the node index is past its matrices, so every caller
// needs a fallback. The pointer refers into the graph's own array and is used at once, not kept.
const Matrix4x4* node_matrix(const RenderSceneGraph* graph, u32 node) {
    return graph && node < graph->matrices.size() ? &graph->matrices[node] : nullptr;
}

}  // namespace

RenderCamera::RenderCamera(u32 graph, u32 node_index, const CameraState& camera_state)
    : RenderObject(render_object_type_camera),
      node(static_cast<i32>(node_index)),
      graph_handle(graph),
      state(camera_state),
      view(matrix4x4_identity()),
      projection(matrix4x4_identity()),
      pose(matrix4x4_identity()) {
    // Until the first update the planes are all zero, and inside_frustum then accepts every finite
    // point because 0 < 0 is false.
    std::memset(planes, 0, sizeof planes);
}

RenderCamera::RenderCamera(const CameraState& camera_state, const Matrix4x4& camera_pose)
    : RenderCamera(no_render_handle, 0, camera_state) {
    // Set after delegating because the other constructor takes an unsigned index. A negative node
    // makes update keep the given pose instead of reading a graph.
    node = -1;
    pose = camera_pose;
}

void RenderCamera::update_state(u32 /*kind*/, const void* payload) {
    CameraStateMessage message;
    // The payload is copied whole with no size check, so the caller must supply a complete
    // CameraStateMessage. The matrices and planes keep their old values until the next update.
    std::memcpy(&message, payload, sizeof message);
    state = message.state;
}

void RenderCamera::update(f32 new_width, f32 new_height, f32 new_aspect) {
    width = new_width;
    height = new_height;
    aspect = new_aspect == -1.0f ? new_width / new_height : new_aspect;
    // When the lookup fails, the pose of the previous update stays in use.
    if (node >= 0)
        if (const Matrix4x4* world = node_matrix(graph, static_cast<u32>(node)))
            pose = *world;
    view = rigid_inverse(pose);

    const CameraState& s = state;
    Matrix4x4 p{};
    if (s.projection_type == camera_projection_perspective) {
        // Rows are view axes and columns are clip outputs, so forward (row 1) feeds depth and w,
        // and up (row 2) feeds clip y. A field of view of 1.22 gives a scale of about 1.43. After
        // division by w, depth is 0 at the near range and 1 at the far range.
        const f32 scale = 1.0f / std::tan(s.vertical_fov * 0.5f);
        p.m[0][0] = scale / aspect;
        p.m[2][1] = scale;
        p.m[1][2] = s.far_range / (s.far_range - s.near_range);
        p.m[1][3] = 1;
        p.m[3][2] = -s.near_range * s.far_range / (s.far_range - s.near_range);
    } else {
        // No perspective divide takes place here, as w stays 1. Depth is linear in the forward
        // distance, 0 at the near range and 1 at the far range.
        p.m[0][0] = 2.0f / (s.right - s.left) / aspect;
        p.m[2][1] = 2.0f / (s.top - s.bottom);
        p.m[1][2] = 1.0f / (s.far_range - s.near_range);
        p.m[3][0] = -(s.right + s.left) / (s.right - s.left);
        p.m[3][1] = -(s.top + s.bottom) / (s.top - s.bottom);
        p.m[3][2] = -s.near_range / (s.far_range - s.near_range);
        p.m[3][3] = 1;
    }
    projection = p;

    const Matrix4x4 vp = matrix_product(view, projection);
    // Clip component c of a world point is its dot product with column c, so adding or subtracting
    // columns yields a plane directly in world space. The left plane, for example, is w + x >= 0.
    auto column = [&](int c, int k) { return vp.m[k][c]; };
    // Signs of (C3, C0, C1, C2) per plane: near, far, left, right, bottom, top.
    static constexpr f32 weights[6][4] = {{0, 0, 0, 1},  {1, 0, 0, -1}, {1, 1, 0, 0},
                                          {1, -1, 0, 0}, {1, 0, 1, 0},  {1, 0, -1, 0}};
    for (int i = 0; i < 6; ++i) {
        f32 plane[4];
        for (int k = 0; k < 4; ++k)
            plane[k] = weights[i][0] * column(3, k) + weights[i][1] * column(0, k) + weights[i][2] * column(1, k) +
                       weights[i][3] * column(2, k);
        // Unit normals make plane distances world units, which the mesh sort depth relies on. A
        // zero normal becomes an all-zero plane that rejects nothing, instead of a division by
        // zero.
        const f32 length = std::sqrt(plane[0] * plane[0] + plane[1] * plane[1] + plane[2] * plane[2]);
        const f32 inverse = length > 0 ? 1.0f / length : 0.0f;
        planes[i][0] = plane[0] * inverse;
        planes[i][1] = plane[1] * inverse;
        planes[i][2] = plane[2] * inverse;
        // The sign flips because the stored test is a x + b y + c z >= d. An unrotated camera at
        // the origin with near 0.1 gets the near plane (0, 1, 0, 0.1).
        planes[i][3] = -plane[3] * inverse;
    }
}

bool RenderCamera::inside_frustum(const Vector3& point) const {
    // A point exactly on a plane counts as inside, and the first plane that rejects it ends the
    // test.
    for (const auto& plane : planes)
        if (plane[0] * point.x + plane[1] * point.y + plane[2] * point.z < plane[3])
            return false;
    return true;
}

bool light_bounds(const LightState& state, LightBox& box) {
    const f32 e = state.falloff_end;
    if (state.type == light_type_omni) {
        box = LightBox{{-e, -e, -e, -e}, {e, e, e, e}};
        return true;
    }
    if (state.type == light_type_spot) {
        // The box runs along +y from the light to the falloff end, as wide as the cone is there.
        // An end angle of 1.5708 with falloff end 8 gives h = 8; h grows without bound as the
        // angle nears pi.
        const f32 h = std::tan(state.spot_angle_end * 0.5f) * e;
        box = LightBox{{-h, 0, -h, 0}, {h, e, h, 0}};
        return true;
    }
    // The box is left untouched, so a caller keeps whatever it held before.
    return false;
}

RenderLight::RenderLight(u32 graph, u32 node_index, const LightState& light_state)
    : RenderObject(render_object_type_light), node(node_index), graph_handle(graph), state(light_state) {
    // The result can be ignored: for a type without a box, the zeroed member initialiser remains.
    light_bounds(state, box);
}

bool RenderLight::apply_state(const void* payload, u32 payload_size) {
    LightStateMessage message;
    // A payload that cannot be read leaves both state and box as they were.
    if (!read_payload(payload, payload_size, message))
        return false;
    const LightState& next = message.state;
    bool changed = false;
    // Only the fields that light_bounds reads for the new type are compared, so a new colour, or a
    // new spot angle on an omni light, reports no change.
    if (next.type == light_type_omni)
        changed = next.falloff_end != state.falloff_end || state.type != next.type;
    else if (next.type == light_type_spot)
        changed = next.falloff_end != state.falloff_end || next.spot_angle_end != state.spot_angle_end ||
                  state.type != next.type;
    // The comparison above needs the old state, and the bounds below need the new one, so the
    // assignment must stay between them.
    state = next;
    return changed && light_bounds(state, box);
}

RenderMeshObject::RenderMeshObject(Allocator& a, const MeshDescription& mesh, const u32* material_list,
                                   u32 material_count)
    : RenderObject(render_object_type_mesh_object),
      allocator(&a),
      node(mesh.node),
      graph_handle(mesh.graph_handle),
      description(mesh),
      material_handles(a),
      materials(a),
      draws(a),
      bone_sets(a),
      culling_flags(mesh.culling_flags) {
    material_handles.reserve(material_count);
    for (u32 i = 0; i < material_count; ++i)
        material_handles.push_back(material_list[i]);
    bone_sets.reserve(mesh.bone_set_count);
    for (u32 i = 0; i < mesh.bone_set_count; ++i)
        bone_sets.push_back(mesh.bone_sets[i]);
    // The batch and bone-set arrays belong to the caller and have been copied or are read from the
    // parameter below, so the stored description drops its pointers to them. The copied bone sets
    // still point at the palette indices of the unit resource.
    description.batches = nullptr;
    description.batch_count = 0;
    description.bone_sets = nullptr;
    description.bone_set_count = 0;
    if (!mesh.geometry)
        return;
    // Exactly reserved: each record's batch points into the record itself.
    draws.reserve(mesh.batch_count);
    for (u32 i = 0; i < mesh.batch_count; ++i) {
        const MeshBatchDescription& source = mesh.batches[i];
        draws.resize(draws.size() + 1);
        MeshDrawRecord& record = draws[draws.size() - 1];
        // Zeroing also leaves the material null until bind_materials runs.
        std::memset(&record, 0, sizeof record);
        record.resources[0] = {render_resource_kind_vertex_declaration, mesh.geometry->vertex_declaration.handle};
        record.resources[1] = {render_resource_kind_vertex_buffer, mesh.geometry->vertex_buffer.handle};
        record.resources[2] = {render_resource_kind_index_buffer, mesh.geometry->index_buffer.handle};
        record.batch.resource_count = 3;
        record.batch.resources = record.resources;
        record.batch.primitive_type = primitive_triangle_list;
        // Three indices per triangle: a first primitive of 10 starts at index 30.
        record.batch.first_index = source.first_primitive * 3;
        record.batch.primitive_count = source.primitive_count;
        record.batch.instance_count = 1;
        // Each draw carries its own copy of the material's block, which
        // render fills with the draw's values: one mesh is drawn for several
        // views, lights and slices in one dispatch, and by several drawing
        // jobs at once.
        record.batch.copy_constants = true;
        record.material_index = source.material_index;
        record.bone_set = source.bone_set;
    }
}

// Call this once materials has been filled, and again if that array changes. An index past its end
// gives a null material.
void RenderMeshObject::bind_materials() {
    for (MeshDrawRecord& record : draws)
        record.material = record.material_index < materials.size() ? materials[record.material_index] : nullptr;
}

RenderMeshObject::~RenderMeshObject() {
    material_handles.free();
    materials.free();
    draws.free();
    bone_sets.free();
}

void RenderMeshObject::compute_bone_palette(Array<Matrix4x4>& palette) const {
    palette.resize(description.palette_size);
    const Matrix4x4* mesh_world = node_matrix(graph, node);
    // Without a mesh node the identity stands in, which leaves the bone matrices relative to the
    // world.
    const Matrix4x4 inverse_mesh = mesh_world ? rigid_inverse(*mesh_world) : matrix4x4_identity();
    for (u32 i = 0; i < palette.size(); ++i) {
        // Written first so that both early exits below leave a usable entry.
        palette[i] = matrix4x4_identity();
        if (i >= description.bone_count)
            continue;
        const Matrix4x4* bone_world = node_matrix(graph, description.bone_nodes[i]);
        if (!bone_world)
            continue;
        // Read left to right, a vertex goes from the bind pose into the bone's space, out to the
        // world, and back into the mesh's space.
        const Matrix4x4 m = matrix_product(matrix_product(description.inverse_bind[i], *bone_world), inverse_mesh);
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                palette[i].m[r][c] = m.m[c][r];
    }
}

// Measures from the node's position, or the world origin without a node, not from the bounds. With
// near plane (0, 1, 0, 0.1), far range 1000 and a node at y = 500.1, the depth is 0.5; anything
// behind the near plane clamps to 0.
f32 RenderMeshObject::depth(const RenderCamera& camera) const {
    const Matrix4x4* world = node_matrix(graph, node);
    const f32 x = world ? world->m[3][0] : 0, y = world ? world->m[3][1] : 0, z = world ? world->m[3][2] : 0;
    const f32* plane = camera.planes[0];
    const f32 d = (plane[0] * x + plane[1] * y + plane[2] * z - plane[3]) / camera.state.far_range;
    return std::clamp(d, 0.0f, 1.0f);
}

RenderLODObject::RenderLODObject(Allocator& a, const LodDescription& lod)
    : RenderObject(render_object_type_lod_object),
      node(lod.node),
      graph_handle(lod.graph_handle),
      culling_flags(lod.culling_flags),
      steps(a),
      allocator(&a) {
    for (int k = 0; k < 3; ++k) {
        box_min[k] = lod.box_min[k];
        box_max[k] = lod.box_max[k];
    }
    box_min[3] = box_max[3] = 0;
    steps.reserve(lod.step_count);
    for (u32 s = 0; s < lod.step_count; ++s) {
        // Each step is its own allocation with its own mesh array, and the destructor must release
        // both through this same allocator.
        Step* step = a.make_new<Step>(a);
        step->upper_size = lod.steps[s].upper_size;
        step->lower_size = lod.steps[s].lower_size;
        step->meshes.reserve(lod.steps[s].mesh_count);
        for (u32 m = 0; m < lod.steps[s].mesh_count; ++m)
            step->meshes.push_back(MeshReference{render_object_type_mesh_object, lod.steps[s].mesh_handles[m]});
        steps.push_back(step);
    }
}

RenderLODObject::~RenderLODObject() {
    for (Step* step : steps) {
        // The mesh array goes before the step that holds it, and the list of steps goes last
        // because the loop is still reading it.
        step->meshes.free();
        allocator->delete_object(step);
    }
    steps.free();
}

f32 projected_size(const f32* box_min, const f32* box_max, const Matrix4x4& view_projection, const Matrix4x4& world) {
    const Matrix4x4 w = matrix_product(world, view_projection);
    f32 low = 3.4028235e38f, high = -3.4028235e38f;
    for (u32 i = 0; i < 8; ++i) {
        // The bits of i pick the corner: i = 5 takes maximum x, minimum y and maximum z.
        const f32 c[3] = {(i & 1) ? box_max[0] : box_min[0], (i & 2) ? box_max[1] : box_min[1],
                          (i & 4) ? box_max[2] : box_min[2]};
        const f32 y = c[0] * w.m[0][1] + c[1] * w.m[1][1] + c[2] * w.m[2][1] + w.m[3][1];
        const f32 h = c[0] * w.m[0][3] + c[1] * w.m[1][3] + c[2] * w.m[2][3] + w.m[3][3];
        // The small term keeps a corner with w = 0 from dividing by zero.
        const f32 v = y / (h + 0.0001f);
        low = std::min(low, v);
        high = std::max(high, v);
    }
    // The visible height spans -1 to 1, so half the extent is the fraction: corners from -0.25 to
    // 0.25 give 0.25. Extents are not clipped to the screen, hence the limit of 1.
    return std::min((high - low) * 0.5f, 1.0f);
}

bool select_lod_step(const RenderLODObject& lod, const Matrix4x4& view_projection, Array<u32>& out) {
    const Matrix4x4* world = node_matrix(lod.graph, lod.node);
    const f32 size = projected_size(lod.box_min, lod.box_max, view_projection, world ? *world : matrix4x4_identity());
    for (const RenderLODObject::Step* step : lod.steps) {
        // The upper bound is included and the lower is not, so steps that share a bound of 0.3 do
        // not both claim size 0.3. If ranges overlap, the first step in order wins.
        if (size <= step->upper_size && size > step->lower_size) {
            for (const RenderLODObject::MeshReference& mesh : step->meshes)
                out.push_back(mesh.mesh);
            return true;
        }
    }
    return false;
}

namespace {

// A visibility message sets the whole visibility of its mesh or LOD object.
bool read_visibility_message(u32 kind, const void*, u32 payload_size, FoldedMessage& folded) {
    folded.effect = FoldedMessage::replaced;
    // Only the length is checked, as the contents do not matter here. The 13 bytes are three
    // 32-bit values and one byte, without the padding a struct would add.
    return kind == state_message_kind && payload_size >= visibility_message_size;
}

bool read_camera_message(u32 kind, const void* payload, u32 payload_size, FoldedMessage& folded) {
    CameraStateMessage message;
    folded.effect = FoldedMessage::replaced;
    return kind == state_message_kind && read_payload(payload, payload_size, message);
}

// A light recomputes its bounds only when their fields change: a state of
// another type leaves bounds that depend on what came before, so it replaces
// nothing.
bool read_light_message(u32 kind, const void* payload, u32 payload_size, FoldedMessage& folded) {
    LightStateMessage message;
    folded.effect = FoldedMessage::replaced;
    // Suppose a light has an omni box of 4 and receives omni 8, then a boxless type. In order, the
    // box ends at 8; had the last message replaced the first, it would have stayed at 4.
    return kind == state_message_kind && read_payload(payload, payload_size, message) &&
           (message.state.type == light_type_omni || message.state.type == light_type_spot);
}

}  // namespace

void declare_unit_object_fold_rules(FoldRuleTable& rules) {
    // The render objects of a unit free memory only when they go.
    rules.declare(render_object_type_mesh_object, FoldRules{&read_visibility_message, true});
    // Meshes and LOD objects share one reader because their visibility messages have the same
    // layout.
    rules.declare(render_object_type_lod_object, FoldRules{&read_visibility_message, true});
    rules.declare(render_object_type_camera, FoldRules{&read_camera_message, true});
    rules.declare(render_object_type_light, FoldRules{&read_light_message, true});
}

}  // namespace torven
