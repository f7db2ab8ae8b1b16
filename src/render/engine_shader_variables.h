#pragma once
// The shader variables the engine fills itself, never a material: per-object
// matrices before every draw ("world", "view", "proj", their products and
// inverses, and the "bones" palette's place) and per-frame camera, time,
// back-buffer and render-setting values once per rendered view into the
// shared constant buffers.
//
// Binding lists are built once per template registration (the per-object
// list of a ShaderResources, the per-frame list of a SharedConstantBuffer);
// applying one walks the list with no name lookups. Every matrix is written
// transposed. Inverses of rigid matrices (world, view, camera world and
// their products without a projection) are rigid inverses: the rotation
// transposed and the translation brought back through it, scale not undone;
// a matrix that contains a projection gets its general inverse.
//
// Build on the main thread while the render thread idles; apply on the
// thread that draws.
//
//   ObjectVariableBindings bindings(allocator); bindings.build(record);
//   bindings.apply(block.data, world, view, projection, textures);

#include "foundation/core/array.h"
#include "foundation/math/math_types.h"
#include "render/d3d11/render_resource.h"

namespace torven {

struct ShaderTemplateRecord;
struct ShaderVariableRecord;
struct SharedConstantBuffer;

// Per-object codes.
enum ObjectVariableCode : u32 {
    object_variable_bones = 0,
    object_variable_world = 1,
    object_variable_inv_world = 2,
    object_variable_view = 3,
    object_variable_inv_view = 4,
    object_variable_proj = 5,
    object_variable_world_view = 6,
    object_variable_inv_world_view = 7,
    object_variable_view_proj = 8,
    object_variable_inv_view_proj = 9,
    object_variable_world_view_proj = 10,
};

// Per-frame codes.
enum FrameVariableCode : u32 {
    frame_variable_camera_world = 0,
    frame_variable_camera_inv_world = 1,
    frame_variable_camera_view = 2,
    frame_variable_camera_inv_view = 3,
    frame_variable_camera_projection = 4,
    frame_variable_camera_inv_projection = 5,
    frame_variable_camera_pos = 6,
    frame_variable_camera_unprojection = 7,
    frame_variable_camera_near_far = 8,
    frame_variable_delta_time = 9,
    frame_variable_time = 10,
    frame_variable_render_setting = 11,
    frame_variable_back_buffer_size = 12,
};

// The texture slots of a draw's render material, indexed by texture channel
// slot ({u32 resource type, u32 handle} each). Slots past count bind no
// texture.
struct MaterialTextures {
    const RenderResource* slots = nullptr;
    u32 count = 0;
};

// The per-object inputs of a draw.
struct ObjectVariableInputs {
    const Matrix4x4* world;
    const Matrix4x4* view;
    const Matrix4x4* projection;
    MaterialTextures textures;
};

// The per-frame inputs of a rendered view: the camera's world, view and
// projection matrices and range, the back buffer's size in pixels, and the
// render world's time and time step.
struct ShaderFrameInfo {
    Matrix4x4 camera_world;
    Matrix4x4 view;
    Matrix4x4 projection;
    f32 near_range;
    f32 far_range;
    f32 back_buffer_width;
    f32 back_buffer_height;
    f32 time;
    f32 delta_time;
};

// The rigid inverse of m as shader variables take it: R transposed,
// translation -t x R transposed, and m's fourth column kept (the render
// world's rigid_inverse of a pose sets that column to (0, 0, 0, 1)).
Matrix4x4 shader_rigid_inverse(const Matrix4x4& m);
Matrix4x4 shader_matrix_product(const Matrix4x4& a, const Matrix4x4& b);
// Writes m transposed (64 bytes) at destination.
void write_transposed(void* destination, const Matrix4x4& m);

using ObjectVariableFunction = void (*)(u8* destination, const ObjectVariableInputs& inputs);
using FrameVariableFunction = void (*)(u8* destination, const ShaderFrameInfo& frame, const char* setting);

// Modes of a per-object binding.
enum ObjectBindingMode : u32 {
    object_binding_callback = 0,
    object_binding_texture = 1,    // source: the texture slot
    object_binding_matrix = 2,     // source: 0 W, 1 V, 2 P
    object_binding_inverse = 3,    // source as mode 2
};

struct ObjectVariableBinding {
    u32 offset;  // in the variable block's data
    u32 mode;    // ObjectBindingMode
    u32 source;
    ObjectVariableFunction callback;
};

// A constant-buffer variable that the engine does not fill: materials and
// shading environments set it by name.
struct MaterialVariable {
    u32 name;
    u32 type;
    u32 count;
    u32 offset;  // in the variable block's data
};

// A template's per-object bindings, rebuilt from its record on every
// registration or reload.
class ObjectVariableBindings {
public:
    explicit ObjectVariableBindings(Allocator& allocator);
    void free();

    void build(const ShaderTemplateRecord& record);
    // Writes every bound value into data (the block's bytes).
    void apply(u8* data, const ObjectVariableInputs& inputs) const;
    // Null when the template has no material variable of that name.
    const MaterialVariable* find_material_variable(u32 name) const;
    bool resolved(u32 name) const;

    Array<ObjectVariableBinding> bindings;
    i32 bones_offset = -1;  // the "bones" variable's offset in the block, -1: none
    u32 bones_size = 0;     // bytes the "bones" variable has: the palette may not write past them
    Array<u32> resolved_ids;  // its per-object buffers and the texture channels found
    Array<MaterialVariable> material_variables;  // sorted by name
};

// Modes of a per-frame binding.
enum FrameBindingMode : u32 {
    frame_binding_callback = 0,
    frame_binding_matrix = 1,   // source: 0 C, 1 V, 2 P
    frame_binding_inverse = 2,  // source as mode 1
};

struct FrameVariableBinding {
    u32 offset;  // in the shared buffer's data
    u32 mode;    // FrameBindingMode
    u32 source;
    FrameVariableFunction callback;
    const char* setting;  // render settings: the key (owned by the bindings)
};

// A shared buffer's per-frame bindings; render settings are entered under
// their own names.
class FrameVariableBindings {
public:
    explicit FrameVariableBindings(Allocator& allocator);
    ~FrameVariableBindings();
    FrameVariableBindings(const FrameVariableBindings&) = delete;
    FrameVariableBindings& operator=(const FrameVariableBindings&) = delete;

    void build(const SharedConstantBuffer& buffer);
    void apply(u8* data, const ShaderFrameInfo& frame) const;
    void clear();

    Allocator* allocator;
    Array<FrameVariableBinding> bindings;
};

}  // namespace torven
