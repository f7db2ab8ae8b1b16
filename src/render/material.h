#pragma once
// Materials: the "material" resource (a table of named materials, each naming
// a shader template and supplying textures and default variable values) and
// the game-side Material that units and shading environments copy from it.
//
// "material" file, little-endian: u32 version (8, not checked), u32 count,
// then count records sorted by name id ascending:
//   u32 name, u32 shader template, u32 n, n x {u32 channel, u64 texture},
//   u32 m, m x {u32 kind, u32 unused, u32 variable id, u32 offset},
//   u32 data size, data size bytes.
// Kinds 0, 1 and 2 are a scalar, vector2 and vector3 read at offset in the
// data; other kinds are skipped. The file is outside input: counts that
// cannot fit the bytes left, names out of order and offsets of read kinds
// whose values pass the data's end refuse the whole resource.
//
// The resource is loaded on the loader thread; online, unload and every
// Material operation run on the main thread. A Material's render object
// (RenderMaterial) is made by create_render_material when its owner enters a
// world; from then on its setters reach it as state messages.
//
//   MaterialResource* r = load_material(reader, allocator);
//   online_material(r, manager);       // textures into channel slots
//   Material copy(unit_allocator); copy.copy_from(r->find(name)->material);

#include "foundation/core/array.h"
#include "render/render_object.h"

namespace torven {

class ResourceManager;
class StreamReader;
class TextureImage;
struct Id64;

constexpr u32 material_variable_scalar = 0;
constexpr u32 material_variable_vector2 = 1;
constexpr u32 material_variable_vector3 = 2;

// State messages of a material's render object, into block 0: {u32 5, u32
// handle, u32 variable id, then 1, 2 or 3 f32}; and {u32 5, u32 handle, u32
// texture render resource handle} for a texture that goes.
constexpr u32 material_message_scalar = 2;
constexpr u32 material_message_vector2 = 3;
constexpr u32 material_message_vector3 = 4;
constexpr u32 material_message_drop_texture = 5;
// Kinds 2 to 4: a variable's value, 1 to 3 floats after this head. Kind 5:
// the texture of render resource handle texture is gone. Written by Material,
// read by RenderMaterial and the folding of frames.
struct MaterialVariableMessage {
    MessageHead head;
    u32 variable;
};
struct MaterialTextureMessage {
    MessageHead head;
    u32 texture;
};
// Floats of a variable message of kind; 0 for another kind.
constexpr u32 material_message_floats(u32 kind) {
    return kind >= material_message_scalar && kind <= material_message_vector3 ? kind - material_message_scalar + 1
                                                                               : 0;
}

// Bytes of the value of a variable kind (0 for the kinds that are skipped).
constexpr u32 material_variable_size(u32 kind) { return kind <= material_variable_vector3 ? 4 * (kind + 1) : 0; }

struct MaterialTextureBinding {
    u32 channel;  // Id32 of a texture channel name
    u64 texture;  // Id64 of a "texture" resource
};

struct MaterialDefaultVariable {
    u32 kind;
    u32 unused;
    u32 variable_id;
    u32 offset;  // in the material's data block
};

// What a material's entry holds and its copies point at.
struct MaterialTables {
    explicit MaterialTables(Allocator& allocator) : bindings(allocator), variables(allocator), data(allocator) {}
    Array<MaterialTextureBinding> bindings;
    Array<MaterialDefaultVariable> variables;
    Array<u8> data;
};

class Material {
public:
    explicit Material(Allocator& allocator);
    ~Material();
    Material(const Material&) = delete;
    Material& operator=(const Material&) = delete;

    // This becomes a copy of other without a render object: the tables
    // pointer, the texture slots (into this material's own array), the
    // shader id and the name id. A render object this had is not touched:
    // destroy it first.
    void copy_from(const Material& other);

    // Sizes the texture slots to the texture channel list and puts, for
    // every binding, the loaded "texture" resource into the slot of the
    // binding's channel (null when it is not loaded; bindings of channels
    // not in the list are skipped). Main thread.
    void resolve_textures(const MaterialTables& entry_tables, u32 shader_id, ResourceManager& resources);

    // Before texture is freed: the slots holding it become empty and, with a
    // render object, a state message has that object drop the texture's
    // render resource from its slots too. True when a slot held it.
    bool forget_texture(const TextureImage* texture);

    // With a render object, a state message setting the variable; without
    // one (not yet in a world), nothing.
    void set_scalar(u32 variable_id, f32 value);
    void set_vector2(u32 variable_id, f32 x, f32 y);
    void set_vector3(u32 variable_id, f32 x, f32 y, f32 z);

    RenderObjectOwner owner;
    const MaterialTables* tables = nullptr;
    // One per texture channel slot; null where the material binds nothing.
    Array<const TextureImage*> textures;
    u32 shader = 0;
    u32 name = 0;

private:
    void write_variable(u32 kind, u32 variable_id, const f32* values, u32 count);
};
static_assert(sizeof(Material) == 56, "see docs/layout.md");

struct MaterialEntry {
    explicit MaterialEntry(Allocator& allocator) : tables(allocator), material(allocator) {}
    u32 name = 0;
    u32 shader = 0;
    MaterialTables tables;
    // Filled by online_material; what copies are made from.
    Material material;
};

struct MaterialResource {
    explicit MaterialResource(Allocator& a) : allocator(&a), entries(a) {}
    Allocator* allocator;
    Array<MaterialEntry*> entries;  // sorted by name id
    u8 online = 0;

    // The entry of a material name id, or null.
    const MaterialEntry* find(u32 name_id) const;
};

// Null (logged with the reason) when the data is malformed.
MaterialResource* load_material(StreamReader& data, Allocator& allocator);
void online_material(MaterialResource* resource, ResourceManager& resources);
void unload_material(MaterialResource* resource);

// The resource manager's callbacks of "material".
void* load_material_callback(void* user_data, const Id64* name, StreamReader& data, Allocator& allocator, u32 tag);
void unload_material_callback(void* user_data, void* resource, Allocator& allocator, u32 tag);
void online_material_callback(void* user_data, void* resource, ResourceManager* manager);

}  // namespace torven
