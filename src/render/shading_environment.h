#pragma once
// Shading environments: named sets of variables that lighting and
// post-processing read (fog, ambient, exposure and the like), with a set of
// materials whose variables follow the environment's values.
//
// "shading_environment" file, little-endian:
//   u64 materials (Id64 of the "material" resource of its materials)
//   u32 n, n x descriptor {u32 type, u32 element count, u32 name id, u32 offset}
//   u32 n, n x block {u32 name id, u32 size, size bytes}
//   u32 n, n x material variable {u32 material name id, u32 variable id, u32 descriptor}
//   u32 n, n x environment variable {u32 descriptor, u32 slot, u32 shader variable name id}
// Types 0 and 4 hold f32 elements, 1 and 5 two, 2 and 6 three; other types
// are empty. The file is outside input: counts that cannot fit the bytes
// left, descriptor indices past the table, slots past the environment
// variables and descriptor extents past the "default" block refuse the
// resource.
//
// The game-side ShadingEnvironment belongs to a world (main thread): it keeps
// the live variable block the scripts change, copies of the environment's
// materials, and writes its state every time the world is rendered through
// it. Its render object is a RenderShadingEnvironment.
//
//   ShadingEnvironment* e = allocator.make_new<ShadingEnvironment>(allocator);
//   e->set_resource(resource, proxy, &resources); e->update(); e->write_state();
//   e->destroy_render_objects(proxy); allocator.delete_object(e);

#include "foundation/containers/murmur_hash.h"
#include "foundation/core/array.h"
#include "foundation/memory/trace_allocator.h"
#include "render/material.h"

namespace torven {

class RenderWorldProxy;
class ResourceManager;
class StreamReader;

struct ShadingEnvironmentDescriptor {
    u32 type;
    u32 element_count;
    u32 name;
    u32 offset;  // in the live block
};

struct ShadingEnvironmentBlock {
    u32 name;  // Id32 of the block's name
    u32 size;
    u32 start;  // of its bytes in the resource's block data
};

struct ShadingMaterialVariable {
    u32 material;     // name id of a material of the environment
    u32 variable_id;  // the material's variable that follows
    u32 descriptor;   // index into the descriptors
};

struct ShadingEnvironmentVariable {
    u32 descriptor;       // index into the descriptors
    u32 slot;             // its position in the render side's variable list
    u32 shader_variable;  // name id of the shader variable
};

// Bytes of one element of a descriptor type: 4, 8 or 12 for types 0 to 6
// (a scalar, vector2 or vector3, or an array of them), 0 for any other.
constexpr u32 shading_element_size(u32 type) { return type <= 6 && type != 3 ? 4 * (type % 4 + 1) : 0; }
// Bytes of a descriptor's value: element size x element count.
constexpr u64 shading_descriptor_size(const ShadingEnvironmentDescriptor& descriptor) {
    return static_cast<u64>(shading_element_size(descriptor.type)) * descriptor.element_count;
}

struct ShadingEnvironmentResource {
    explicit ShadingEnvironmentResource(Allocator& a)
        : allocator(&a), descriptors(a), blocks(a), block_data(a), material_variables(a), environment_variables(a) {}
    Allocator* allocator;
    u64 materials = 0;
    Array<ShadingEnvironmentDescriptor> descriptors;
    Array<ShadingEnvironmentBlock> blocks;
    Array<u8> block_data;
    Array<ShadingMaterialVariable> material_variables;
    Array<ShadingEnvironmentVariable> environment_variables;

    // The block whose name id is name, or null.
    const ShadingEnvironmentBlock* find_block(u32 name) const;
};

// Null (logged with the reason) when the data is malformed.
ShadingEnvironmentResource* load_shading_environment(StreamReader& data, Allocator& allocator);
void unload_shading_environment(ShadingEnvironmentResource* resource);

void* load_shading_environment_callback(void* user_data, const Id64* name, StreamReader& data, Allocator& allocator,
                                        u32 tag);
void unload_shading_environment_callback(void* user_data, void* resource, Allocator& allocator, u32 tag);

// State messages of a shading environment's render object, into block 0,
// written by ShadingEnvironment and read by RenderShadingEnvironment and the
// folding of frames through these records.
constexpr u32 shading_message_materials = 0;
constexpr u32 shading_message_variable = 1;
constexpr u32 shading_message_block = 2;
// Kind 0: material references added (remove 0) or removed, then count pairs
// {u32 material name id, u32 material render handle} at pairs_offset.
struct ShadingMaterialsMessage {
    MessageHead head;
    u32 remove;
    u32 pairs_offset;
    u32 count;
};
// Kind 1: one variable's size bytes at data_offset, for variable slot slot.
struct ShadingVariableMessage {
    MessageHead head;
    u32 data_offset;
    u32 size;
    u32 slot;
};
// Kind 2: the whole block, size bytes at data_offset.
struct ShadingBlockMessage {
    MessageHead head;
    u32 data_offset;
    u32 size;
};
constexpr u32 shading_materials_offset = sizeof(ShadingMaterialsMessage);
constexpr u32 shading_variable_offset = sizeof(ShadingVariableMessage);
constexpr u32 shading_block_offset = sizeof(ShadingBlockMessage);
static_assert(shading_materials_offset == 20 && shading_variable_offset == 20 && shading_block_offset == 16,
              "shading environment message layouts");
// Whether a message's data lies after its head and inside its payload.
constexpr bool shading_variable_fits(const ShadingVariableMessage& m, u32 payload_size) {
    return m.data_offset >= shading_variable_offset && m.data_offset + static_cast<u64>(m.size) <= payload_size;
}
constexpr bool shading_block_fits(const ShadingBlockMessage& m, u32 payload_size) {
    return m.data_offset >= shading_block_offset && m.data_offset + static_cast<u64>(m.size) <= payload_size;
}

class ShadingEnvironment {
public:
    struct MaterialSlot {
        explicit MaterialSlot(Allocator& allocator) : material(allocator) {}
        u32 name = 0;
        Material material;
    };

    // allocator: the world's; the environment's own "ShadingEnvironment"
    // allocator draws on it.
    explicit ShadingEnvironment(Allocator& allocator);
    ~ShadingEnvironment();
    ShadingEnvironment(const ShadingEnvironment&) = delete;
    ShadingEnvironment& operator=(const ShadingEnvironment&) = delete;

    // Binds resource (null: none), the "shading_environment" resource of
    // name (which messages give): replaces the render object by a new one,
    // replaces the materials by copies of those of the resource's "material"
    // resource (when resources can supply it), each with its render object,
    // and sends their references to the new render object. The previous
    // materials' render objects are destroyed first.
    void set_resource(const ShadingEnvironmentResource* resource, RenderWorldProxy& proxy, ResourceManager* resources,
                      const Id64& name = Id64());
    // The resource's "default" block becomes the live block; without one the
    // live block stays.
    void update();
    // Pushes the live block's values into the materials that follow them and
    // to the render object. Values whose extent passes the live block are not
    // sent. An environment drawn before its first update has no values (no
    // sun, ambient light or shadows): the first such write logs it, naming
    // the environment.
    void write_state();
    // Destroys the materials' render objects, in order, then its own.
    void destroy_render_objects(RenderWorldProxy& proxy);

    const ShadingEnvironmentResource* resource() const { return resource_; }
    const Id64& name() const { return name_; }
    // The material of a name id, or null.
    Material* find_material(u32 name);

    RenderObjectOwner owner;
    TraceAllocator allocator;
    Array<u8> block;  // the live variable block

private:
    const ShadingEnvironmentResource* resource_ = nullptr;
    ResourceManager* resources_ = nullptr;
    Id64 name_;
    bool reported_empty_block_ = false;

public:
    Array<MaterialSlot> materials;  // sorted by name id
};

}  // namespace torven
