/*
 * Decides, when a shader template or shared constant buffer is read, which of its variables the
 * engine fills, then writes those values into constant data for each draw or view. Building
 * matches variables by 32-bit name hash, turns each match into a code and each code into a flat
 * binding; applying replays the bindings. The codes double as array indices, so name tables,
 * enums, byte sizes and callback list have to change together. Applying is given no buffer size
 * and relies on the room tests made while building.
 */
#include "render/engine_shader_variables.h"

#include <algorithm>
#include <cstring>

#include "foundation/config/config_tree.h"
#include "foundation/containers/murmur_hash.h"
#include "foundation/containers/string.h"
#include "foundation/math/math_helpers.h"
#include "render/render_settings.h"
#include "render/shader_library.h"
#include "render/shader_manager.h"

namespace torven {

namespace {

constexpr u32 matrix_bytes = 64;

// The id is the upper half of the 64-bit murmur hash with seed 0, terminator left out. It is
// compared directly with the name fields of shader records, so another seed or half would stop
// names from matching.
u32 text_id(const char* text) {
    return static_cast<u32>(murmur_hash_64(text, static_cast<u32>(std::strlen(text)), 0) >> 32);
}

struct NamedCode {
    u32 name;
    u32 code;
};

// A name table sorted by name id, built on first use.
template <u32 N>
struct CodeTable {
    NamedCode entries[N];

    explicit CodeTable(const char* const (&names)[N]) {
        // The position in the array becomes the code, so names has to follow the order of its
        // enum. In object_names "view" is at index 3, which is object_variable_view; sorting then
        // moves the entry but not its code.
        for (u32 i = 0; i < N; ++i)
            entries[i] = NamedCode{text_id(names[i]), i};
        std::sort(entries, entries + N, [](const NamedCode& a, const NamedCode& b) { return a.name < b.name; });
    }
    // -1 when the name is not in the table.
    i32 find(u32 name) const {
        const NamedCode* it = std::lower_bound(entries, entries + N, name,
                                               [](const NamedCode& e, u32 n) { return e.name < n; });
        return it != entries + N && it->name == name ? static_cast<i32>(it->code) : -1;
    }
};

constexpr const char* object_names[] = {"bones",     "world",      "inv_world",      "view",
                                        "inv_view",  "proj",       "world_view",     "inv_world_view",
                                        "view_proj", "inv_view_proj", "world_view_proj"};
// Codes 0 to 10 only. Render settings (11) and the back-buffer size (12) are absent, and
// FrameVariableBindings::build looks for them after this table has failed.
constexpr const char* frame_names[] = {"camera_world",         "camera_inv_world",      "camera_view",
                                       "camera_inv_view",      "camera_projection",     "camera_inv_projection",
                                       "camera_pos",           "camera_unprojection",   "camera_near_far",
                                       "delta_time",           "time"};

const CodeTable<11>& object_table() {
    static const CodeTable<11> table(object_names);
    return table;
}

const CodeTable<11>& frame_table() {
    static const CodeTable<11> table(frame_names);
    return table;
}

// The general inverse, for matrices that contain a projection; the rigid
// inverse when m is singular.
Matrix4x4 general_inverse(const Matrix4x4& m) {
    Matrix4x4 out;
    return matrix4x4_try_inverse(out, m) ? out : shader_rigid_inverse(m);
}

void write_floats(u8* destination, const f32* values, u32 count) { std::memcpy(destination, values, count * 4); }

// Per-object products (mode 0).
void world_view(u8* d, const ObjectVariableInputs& in) {
    write_transposed(d, shader_matrix_product(*in.world, *in.view));
}
void inv_world_view(u8* d, const ObjectVariableInputs& in) {
    write_transposed(d, shader_rigid_inverse(shader_matrix_product(*in.world, *in.view)));
}
void view_proj(u8* d, const ObjectVariableInputs& in) {
    write_transposed(d, shader_matrix_product(*in.view, *in.projection));
}
void inv_view_proj(u8* d, const ObjectVariableInputs& in) {
    write_transposed(d, general_inverse(shader_matrix_product(*in.view, *in.projection)));
}
void world_view_proj(u8* d, const ObjectVariableInputs& in) {
    write_transposed(d, shader_matrix_product(shader_matrix_product(*in.world, *in.view), *in.projection));
}

// Per-frame values (mode 0).
void camera_pos(u8* d, const ShaderFrameInfo& f, const char*) { write_floats(d, f.camera_world.m[3], 3); }
void camera_unprojection(u8* d, const ShaderFrameInfo& f, const char*) {
    // Vectors are rows, so m[0][0] carries view x to clip x and m[2][1] carries view z to clip y.
    // Scales of 2 and 4 give (0.5, 1, 0.25); both entries must be nonzero for finite results.
    const f32 v[3] = {1.0f / f.projection.m[0][0], 1.0f, 1.0f / f.projection.m[2][1]};
    write_floats(d, v, 3);
}
void camera_near_far(u8* d, const ShaderFrameInfo& f, const char*) {
    // The third float is written as well, so a variable with room for just 8 bytes is passed over
    // in build.
    const f32 v[3] = {f.near_range, f.far_range, 0.0f};
    write_floats(d, v, 3);
}
void delta_time(u8* d, const ShaderFrameInfo& f, const char*) { write_floats(d, &f.delta_time, 1); }
void frame_time(u8* d, const ShaderFrameInfo& f, const char*) { write_floats(d, &f.time, 1); }
void back_buffer_size(u8* d, const ShaderFrameInfo& f, const char*) {
    const f32 v[2] = {f.back_buffer_width, f.back_buffer_height};
    write_floats(d, v, 2);
}
// The setting's current value: an int as a float, 0 for any other type.
void render_setting(u8* d, const ShaderFrameInfo&, const char* setting) {
    // Looked up by key on every apply, so a changed setting shows without a rebuild. A key that
    // has since vanished or changed to a type that is no number leaves 0.
    f32 value = 0.0f;
    const ConfigTree& store = render_settings();
    if (store.type == ConfigTree::type_object) {
        auto it = store.object.find(String(setting));
        if (it != store.object.end()) {
            if (it->value.type == ConfigTree::type_float)
                value = it->value.float_value;
            else if (it->value.type == ConfigTree::type_int)
                value = static_cast<f32>(it->value.int_value);
        }
    }
    write_floats(d, &value, 1);
}

// Bytes each per-frame code writes.
constexpr u32 frame_value_bytes[] = {64, 64, 64, 64, 64, 64, 12, 12, 12, 4, 4, 4, 8};

}  // namespace

Matrix4x4 shader_rigid_inverse(const Matrix4x4& m) {
    Matrix4x4 out = m;
    for (u32 r = 0; r < 3; ++r)
        for (u32 c = 0; c < 3; ++c)
            out.m[r][c] = m.m[c][r];
    // Each component is minus the dot product of the old translation with row j of the old
    // rotation. Without rotation (1, 2, 3) becomes (-1, -2, -3). A scale of 2 stays 2 instead of
    // becoming 0.5, so only a rigid m gets its true inverse.
    for (u32 j = 0; j < 3; ++j)
        out.m[3][j] = -(m.m[3][0] * m.m[j][0] + m.m[3][1] * m.m[j][1] + m.m[3][2] * m.m[j][2]);
    return out;
}

// With row vectors a point goes through a first and then through b, which is why callers pass
// world before view and view before projection.
Matrix4x4 shader_matrix_product(const Matrix4x4& a, const Matrix4x4& b) {
    Matrix4x4 out;
    for (u32 r = 0; r < 4; ++r)
        for (u32 c = 0; c < 4; ++c)
            out.m[r][c] = a.m[r][0] * b.m[0][c] + a.m[r][1] * b.m[1][c] + a.m[r][2] * b.m[2][c] + a.m[r][3] * b.m[3][c];
    return out;
}

void write_transposed(void* destination, const Matrix4x4& m) {
    f32 t[16];
    for (u32 r = 0; r < 4; ++r)
        for (u32 c = 0; c < 4; ++c)
            t[c * 4 + r] = m.m[r][c];
    std::memcpy(destination, t, sizeof t);
}

ObjectVariableBindings::ObjectVariableBindings(Allocator& allocator)
    : bindings(allocator), resolved_ids(allocator), material_variables(allocator) {}

void ObjectVariableBindings::free() {
    bindings.free();
    resolved_ids.free();
    material_variables.free();
}

// Starts from empty lists, so the same object can take a reloaded record. Resources are walked in
// record order, because a buffer's index in constant_buffers follows from how many buffers came
// before it.
void ObjectVariableBindings::build(const ShaderTemplateRecord& record) {
    bindings.resize(0);
    resolved_ids.resize(0);
    material_variables.resize(0);
    bones_offset = -1;
    bones_size = 0;
    const Array<u32>& channels = texture_channels();
    u32 buffer = 0;
    for (u32 r = 0; r < record.resource_count; ++r) {
        ShaderResourceEntry resource;
        std::memcpy(&resource, &record.resources[r], sizeof resource);
        if (resource.kind == shader_resource_texture) {
            for (u32 c = 0; c < channels.size(); ++c)
                if (channels[c] == resource.name) {
                    // source is the channel's slot, with which apply indexes the draw's textures.
                    // A texture name that matches no channel gets neither a binding nor a resolved
                    // id.
                    bindings.push_back(ObjectVariableBinding{resource.value, object_binding_texture, c, nullptr});
                    resolved_ids.push_back(resource.name);
                    break;
                }
            continue;
        }
        if (resource.kind == shader_resource_shared_buffer) {
            // A shared buffer occupies an entry in constant_buffers too. Were it not counted, the
            // resources shared, object, object would read entries 0 and 1 instead of 1 and 2.
            ++buffer;
            continue;
        }
        if (resource.kind != shader_resource_object_buffer)
            continue;
        const ConstantBufferRecord& cb = record.constant_buffers[buffer++];
        for (u32 v = 0; v < cb.variable_count; ++v) {
            ShaderVariableRecord variable;
            std::memcpy(&variable, &cb.variables[v], sizeof variable);
            const u32 offset = cb.offset + variable.offset;
            const u64 size = shader_variable_size(variable);
            const i32 code = object_table().find(variable.name);
            if (code < 0) {
                // Names the engine does not know are left to materials. The offset counts from the
                // start of the whole block: a variable 64 bytes into a buffer at 256 is stored as
                // 320.
                material_variables.push_back(MaterialVariable{variable.name, variable.type, variable.count, offset});
                continue;
            }
            if (code == object_variable_bones) {
                // The palette gets no binding: its place and room are noted here, and apply does
                // not write it.
                bones_offset = static_cast<i32>(offset);
                bones_size = static_cast<u32>(size);
                continue;
            }
            // A matrix is only written where the variable has room for one.
            if (size < matrix_bytes)
                continue;
            switch (code) {
            case object_variable_world: bindings.push_back({offset, object_binding_matrix, 0, nullptr}); break;
            case object_variable_inv_world: bindings.push_back({offset, object_binding_inverse, 0, nullptr}); break;
            case object_variable_view: bindings.push_back({offset, object_binding_matrix, 1, nullptr}); break;
            case object_variable_inv_view: bindings.push_back({offset, object_binding_inverse, 1, nullptr}); break;
            case object_variable_proj: bindings.push_back({offset, object_binding_matrix, 2, nullptr}); break;
            case object_variable_world_view: bindings.push_back({offset, object_binding_callback, 0, &world_view}); break;
            case object_variable_inv_world_view:
                bindings.push_back({offset, object_binding_callback, 0, &inv_world_view});
                break;
            case object_variable_view_proj: bindings.push_back({offset, object_binding_callback, 0, &view_proj}); break;
            case object_variable_inv_view_proj:
                bindings.push_back({offset, object_binding_callback, 0, &inv_view_proj});
                break;
            default: bindings.push_back({offset, object_binding_callback, 0, &world_view_proj}); break;
            }
        }
        resolved_ids.push_back(resource.name);
    }
    // find_material_variable does a binary search and depends on this order.
    std::sort(material_variables.begin(), material_variables.end(),
              [](const MaterialVariable& a, const MaterialVariable& b) { return a.name < b.name; });
}

void ObjectVariableBindings::apply(u8* data, const ObjectVariableInputs& inputs) const {
    if (!data)
        return;
    const Matrix4x4* matrices[3] = {inputs.world, inputs.view, inputs.projection};
    for (const ObjectVariableBinding& binding : bindings) {
        u8* destination = data + binding.offset;
        switch (binding.mode) {
        case object_binding_callback:
            binding.callback(destination, inputs);
            break;
        case object_binding_texture: {
            // A slot past the material's count still writes the invalid handle, so the block does
            // not keep the texture of an earlier draw.
            const RenderResourceHandle handle = binding.source < inputs.textures.count
                                                    ? inputs.textures.slots[binding.source].handle
                                                    : invalid_render_resource_handle;
            std::memcpy(destination, &handle, sizeof handle);
            break;
        }
        case object_binding_matrix:
            write_transposed(destination, *matrices[binding.source]);
            break;
        default:
            // build gives this mode to world and view only, so the rigid formula is enough; a
            // projection would need general_inverse.
            write_transposed(destination, shader_rigid_inverse(*matrices[binding.source]));
            break;
        }
    }
}

const MaterialVariable* ObjectVariableBindings::find_material_variable(u32 name) const {
    const MaterialVariable* end = material_variables.data() + material_variables.size();
    const MaterialVariable* it = std::lower_bound(material_variables.data(), end, name,
                                                  [](const MaterialVariable& v, u32 n) { return v.name < n; });
    return it != end && it->name == name ? it : nullptr;
}

bool ObjectVariableBindings::resolved(u32 name) const {
    for (u32 id : resolved_ids)
        if (id == name)
            return true;
    return false;
}

FrameVariableBindings::FrameVariableBindings(Allocator& owner) : allocator(&owner), bindings(owner) {}

FrameVariableBindings::~FrameVariableBindings() {
    // This has to come first: it walks the bindings to release their setting strings, whose
    // addresses would be lost with the array.
    clear();
    bindings.free();
}

void FrameVariableBindings::clear() {
    for (const FrameVariableBinding& binding : bindings)
        allocator->deallocate(const_cast<char*>(binding.setting));
    bindings.resize(0);
}

void FrameVariableBindings::build(const SharedConstantBuffer& buffer) {
    clear();
    // Indexed by code minus frame_variable_camera_pos, so the order is that of the enum:
    // delta_time, code 9, takes entry 9 - 6 = 3.
    static constexpr FrameVariableFunction callbacks[] = {&camera_pos, &camera_unprojection, &camera_near_far,
                                                          &delta_time, &frame_time};
    const u32 back_buffer_name = text_id("back_buffer_size");
    const ConfigTree& settings = render_settings();
    for (const ShaderVariableRecord& variable : buffer.variables) {
        // Values land in the buffer's own data block, at the variable's
        // offset there.
        const u64 room = shader_variable_size(variable);
        i32 code = frame_table().find(variable.name);
        const char* setting = nullptr;
        if (code < 0 && variable.name == back_buffer_name)
            code = frame_variable_back_buffer_size;
        // Settings come last, so an engine name wins over a setting of the same name. A setting
        // that holds no number at this moment gets no binding, even if it becomes a number before
        // the next build.
        if (code < 0 && settings.type == ConfigTree::type_object) {
            for (const auto& entry : settings.object) {
                const bool number =
                    entry.value.type == ConfigTree::type_float || entry.value.type == ConfigTree::type_int;
                if (number && id32(entry.key) == variable.name) {
                    code = frame_variable_render_setting;
                    setting = entry.key.c_str();
                    break;
                }
            }
        }
        // The order of the tests matters, since a negative code must not index the size table. A
        // variable too small for its value is skipped whole: camera_pos writes 12 bytes, so one of
        // 8 gets no binding and nothing spills into its neighbour.
        if (code < 0 || room < frame_value_bytes[code])
            continue;
        FrameVariableBinding binding{variable.offset, frame_binding_callback, 0, nullptr, nullptr};
        if (code <= static_cast<i32>(frame_variable_camera_inv_projection)) {
            // Codes 0 to 5 are pairs of a matrix and its inverse. camera_inv_view is 3: odd gives
            // the inverse mode, and 3 / 2 = 1 selects the view.
            binding.mode = code % 2 == 0 ? frame_binding_matrix : frame_binding_inverse;
            binding.source = static_cast<u32>(code) / 2;
        } else if (code == frame_variable_render_setting) {
            binding.callback = &render_setting;
            const u32 length = static_cast<u32>(std::strlen(setting));
            // Until here setting points into the settings store. The binding is used long after
            // this pass, so it takes its own copy, terminator included, which clear releases.
            char* copy = static_cast<char*>(allocator->allocate(length + 1, 1));
            std::memcpy(copy, setting, length + 1);
            binding.setting = copy;
        } else if (code == frame_variable_back_buffer_size) {
            binding.callback = &back_buffer_size;
        } else {
            binding.callback = callbacks[code - frame_variable_camera_pos];
        }
        bindings.push_back(binding);
    }
}

void FrameVariableBindings::apply(u8* data, const ShaderFrameInfo& frame) const {
    if (!data)
        return;
    const Matrix4x4* matrices[3] = {&frame.camera_world, &frame.view, &frame.projection};
    for (const FrameVariableBinding& binding : bindings) {
        u8* destination = data + binding.offset;
        switch (binding.mode) {
        case frame_binding_callback:
            binding.callback(destination, frame, binding.setting);
            break;
        case frame_binding_matrix:
            write_transposed(destination, *matrices[binding.source]);
            break;
        default:
            // The projection's inverse is a general one; the camera's world
            // and view matrices are rigid.
            write_transposed(destination, binding.source == 2 ? general_inverse(*matrices[2])
                                                              : shader_rigid_inverse(*matrices[binding.source]));
            break;
        }
    }
}

}  // namespace torven
