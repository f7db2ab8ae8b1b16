/*
 * Loads shading environments from a byte stream and runs their live counterpart. Loading reads the
 * tables in file order, then checks the indices and extents that later code uses without checking
 * again. At run time set_resource binds a loaded resource and makes the render objects, update
 * copies the default values into the live block, and write_state sends that block's values to the
 * materials and the render object. They are called in that order, because set_resource leaves the
 * live block alone and write_state sends only what fits in it.
 */
#include "render/shading_environment.h"

#include <cstring>

#include "application/resources/register_resource_types.h"
#include "application/resources/resource_manager.h"
#include "foundation/containers/string.h"
#include "foundation/core/log.h"
#include "foundation/io/resource_names.h"
#include "foundation/io/stream_reader.h"
#include "foundation/memory/temp_allocator.h"
#include "render/render_material.h"
#include "render/render_shading_environment.h"
#include "render/render_world_proxy.h"

namespace torven {

namespace {

// The name and size that precede a block's bytes. It is the least a block can take, so it serves
// to bound the block count: with 20 bytes left, a count of 2 passes and 3 is refused.
constexpr u32 block_head_bytes = 8;

// The id is computed on the first call and then shared, so the returned reference stays valid
// until the program ends.
const Id64& material_type() {
    static const Id64 id(String("material"));
    return id;
}

// The material resource of the environment name is not loaded.
void report_missing_materials(const ShadingEnvironmentResource& resource, const Id64& name,
                              const ResourceManager& resources) {
    char environment[resource_description_size];
    char materials[resource_description_size];
    describe_resource(resources.names(), resource_type_id("shading_environment"), name, environment);
    describe_resource(resources.names(), material_type(), Id64(resource.materials), materials);
    log_message("ShadingEnvironment",
                "%s: its materials, %s, are not loaded: the passes that draw with them draw nothing", environment,
                materials);
}

u32 default_block_name() {
    static const u32 id = Id64(String("default")).id32();
    return id;
}

// Returns false so that a check can end in `|| refuse(...)` and fail with its reason in one
// expression.
bool refuse(StreamReader& data, const char* why) {
    data.mark_failed(why);
    return false;
}

// The product is taken in 64 bits: 0x10000000 records of 16 bytes would wrap to 0 in 32 bits and
// pass. Callers check before resizing, so a corrupt count cannot ask for more records than the
// stream has bytes for.
bool read_count(StreamReader& data, u32 record_bytes, u32& count) {
    return data.read(&count, 4) && static_cast<u64>(count) * record_bytes <= data.remaining();
}

// Records are read as raw bytes, so the struct's field order and size must equal the file's. An
// empty table is valid and reads nothing beyond its count.
template <class Record>
bool read_table(StreamReader& data, Array<Record>& table) {
    u32 count = 0;
    if (!read_count(data, sizeof(Record), count))
        return false;
    table.resize(count);
    if (count > 0)
        data.read(table.data(), count * static_cast<u32>(sizeof(Record)));
    return !data.failed();
}

bool read_blocks(StreamReader& data, ShadingEnvironmentResource& resource) {
    u32 count = 0;
    if (!read_count(data, block_head_bytes, count))
        return false;
    resource.blocks.resize(count);
    for (ShadingEnvironmentBlock& block : resource.blocks) {
        u32 head[2];
        // The size is compared with what remains after the head, before block_data grows by it.
        if (!data.read(head, sizeof head) || head[1] > data.remaining())
            return false;
        block.name = head[0];
        block.size = head[1];
        // Blocks are appended to one shared array, and the start is kept as an index because a
        // resize may move the bytes. Blocks of 16 and 8 bytes start at 0 and 16 and leave 24 bytes
        // in all.
        block.start = resource.block_data.size();
        resource.block_data.resize(block.start + block.size);
        if (block.size > 0 && !data.read(resource.block_data.data() + block.start, block.size))
            return false;
    }
    return true;
}

// The descriptor tables' references, checked once so that the environment
// and its render object can trust them.
bool check_references(StreamReader& data, const ShadingEnvironmentResource& resource) {
    const u32 descriptors = resource.descriptors.size();
    // Values live in the "default" block (or, without one, could only come
    // from a block of the file): no descriptor may reach past it, which also
    // bounds what the render side allocates for its variables.
    const ShadingEnvironmentBlock* defaults = resource.find_block(default_block_name());
    // Without a default block the largest block sets the limit. With no blocks at all it is 0,
    // which refuses any descriptor that has an offset or a size.
    u64 limit = 0;
    for (const ShadingEnvironmentBlock& block : resource.blocks)
        limit = block.size > limit ? block.size : limit;
    if (defaults)
        limit = defaults->size;
    for (const ShadingEnvironmentDescriptor& descriptor : resource.descriptors) {
        // Type 6 with 4 elements at offset 16 takes 4 * 12 = 48 bytes and ends at 64, so it needs
        // a limit of at least 64.
        const u64 end = descriptor.offset + shading_descriptor_size(descriptor);
        // An unsupported type has element size 0, so its extent says nothing about its element
        // count; the count is bounded separately.
        if (end > limit || (shading_element_size(descriptor.type) == 0 && descriptor.element_count > limit))
            return refuse(data, "a descriptor's value lies past the variable blocks");
    }
    // write_state indexes the descriptors with these numbers unchecked, so this test is what keeps
    // it inside the table.
    for (const ShadingMaterialVariable& variable : resource.material_variables)
        if (variable.descriptor >= descriptors)
            return refuse(data, "a material variable names a descriptor past the table");
    const u32 slots = resource.environment_variables.size();
    for (const ShadingEnvironmentVariable& variable : resource.environment_variables) {
        if (variable.descriptor >= descriptors)
            return refuse(data, "an environment variable names a descriptor past the table");
        if (variable.slot >= slots)
            return refuse(data, "an environment variable's slot lies past the variable list");
    }
    return true;
}

}  // namespace

// The resource.

const ShadingEnvironmentBlock* ShadingEnvironmentResource::find_block(u32 block_name) const {
    // With duplicate names the first block wins. The pointer refers into `blocks` and lasts as
    // long as that array is unchanged.
    for (const ShadingEnvironmentBlock& block : blocks)
        if (block.name == block_name)
            return &block;
    return nullptr;
}

// Each step runs only if the ones before it succeeded, since a table's position depends on the
// previous table's length. A failure frees the partly filled resource and returns null.
ShadingEnvironmentResource* load_shading_environment(StreamReader& data, Allocator& allocator) {
    auto* resource = allocator.make_new<ShadingEnvironmentResource>(allocator);
    bool ok = data.read(&resource->materials, 8) || refuse(data, "truncated");
    ok = ok && (read_table(data, resource->descriptors) || refuse(data, "descriptors past the end"));
    ok = ok && (read_blocks(data, *resource) || refuse(data, "variable blocks past the end"));
    ok = ok && (read_table(data, resource->material_variables) || refuse(data, "material variables past the end"));
    ok = ok &&
         (read_table(data, resource->environment_variables) || refuse(data, "environment variables past the end"));
    ok = ok && check_references(data, *resource);
    if (ok)
        return resource;
    unload_shading_environment(resource);
    return nullptr;
}

// The resource remembers the allocator that made it, so none is passed in; resource must not be
// null.
void unload_shading_environment(ShadingEnvironmentResource* resource) {
    resource->allocator->delete_object(resource);
}

void* load_shading_environment_callback(void*, const Id64*, StreamReader& data, Allocator& allocator, u32) {
    return load_shading_environment(data, allocator);
}

void unload_shading_environment_callback(void*, void* resource, Allocator&, u32) {
    unload_shading_environment(static_cast<ShadingEnvironmentResource*>(resource));
}

// The game-side environment.

ShadingEnvironment::ShadingEnvironment(Allocator& parent)
    : allocator("ShadingEnvironment", parent), block(allocator), materials(allocator) {}

// Frees memory only. Render objects need the proxy to be destroyed, so destroy_render_objects has
// to be called before this.
ShadingEnvironment::~ShadingEnvironment() {
    materials.free();
    block.free();
}

// Relies on the slots being sorted by name; an index equal to the size means no match. The pointer
// goes stale when set_resource refills the array.
Material* ShadingEnvironment::find_material(u32 material_name) {
    const u32 index = materials.binary_search(material_name);
    return index < materials.size() ? &materials[index].material : nullptr;
}

void ShadingEnvironment::set_resource(const ShadingEnvironmentResource* resource, RenderWorldProxy& proxy,
                                      ResourceManager* resources, const Id64& name) {
    resource_ = resource;
    resources_ = resources;
    name_ = name;
    proxy.destroy_object(owner);
    // The materials of the previous resource go with their render objects.
    for (MaterialSlot& slot : materials)
        proxy.destroy_object(slot.material.owner);
    materials.resize(0);
    // The new render object has to exist before the materials message further down, which is
    // addressed to owner.render_handle.
    create_render_shading_environment(proxy, *this);

    const MaterialResource* source = nullptr;
    if (resource && resources && resources->can_get(material_type(), Id64(resource->materials)))
        source = static_cast<const MaterialResource*>(resources->get(material_type(), Id64(resource->materials)));
    else if (resource && resources && resource->materials != 0)
        report_missing_materials(*resource, name, *resources);
    if (source) {
        // The material loader refuses tables out of name order, so the
        // copies are sorted as they are made.
        materials.resize(source->entries.size());
        for (u32 i = 0; i < materials.size(); ++i) {
            materials[i].name = source->entries[i]->name;
            materials[i].material.copy_from(source->entries[i]->material);
        }
    }
    // Done before the message is built, as the pairs below carry the render handles of these
    // materials.
    for (MaterialSlot& slot : materials)
        create_render_material(proxy, slot.material);

    const u32 count = materials.size();
    // The payload is the message head followed by 8 bytes per material: three materials make 20 +
    // 24 = 44 bytes, with pairs at 20, 28 and 36. With no materials the message is still sent,
    // with a count of 0.
    u8* payload = static_cast<u8*>(RenderWorldProxy::write_state(
        owner, render_object_type_shading_environment, shading_materials_offset + count * 8,
        shading_message_materials));
    if (!payload)
        return;
    // The 0 after the head is `remove`, so the pairs are added.
    write_payload(payload, ShadingMaterialsMessage{{render_object_type_shading_environment, owner.render_handle}, 0,
                                                   shading_materials_offset, count});
    for (u32 i = 0; i < count; ++i) {
        const u32 pair[2] = {materials[i].name, materials[i].material.owner.render_handle};
        std::memcpy(payload + shading_materials_offset + i * 8, pair, sizeof pair);
    }
}

// Overwrites the whole live block, including values changed since the last call. Without a
// resource or a default block the live block keeps its content and size.
void ShadingEnvironment::update() {
    if (!resource_)
        return;
    const ShadingEnvironmentBlock* defaults = resource_->find_block(default_block_name());
    if (!defaults)
        return;
    block.resize(defaults->size);
    if (defaults->size > 0)
        std::memcpy(block.data(), resource_->block_data.data() + defaults->start, defaults->size);
}

// Sends in three steps: single values into the materials, one message per shader variable, then
// the whole block. Each step reads the live block and not the resource's defaults.
void ShadingEnvironment::write_state() {
    if (!resource_)
        return;
    const Array<ShadingEnvironmentDescriptor>& descriptors = resource_->descriptors;
    const u32 live = block.size();
    const ShadingEnvironmentBlock* defaults = resource_->find_block(default_block_name());
    // Logged once per object, and only if the default block has bytes, since otherwise an empty
    // live block is what update would produce.
    if (live == 0 && defaults && defaults->size > 0 && !reported_empty_block_) {
        reported_empty_block_ = true;
        char environment[resource_description_size];
        describe_resource(resources_ ? resources_->names() : nullptr, resource_type_id("shading_environment"), name_,
                          environment);
        log_message("ShadingEnvironment",
                    "%s is drawn before ShadingEnvironment.update: it has no values yet (no sun, no ambient light, no "
                    "shadows); call ShadingEnvironment.update after making it",
                    environment);
    }
    // Load-time checks measured the resource's own blocks, but the live block can be empty before
    // update or still have the previous resource's size. The sum is 64-bit, so it cannot wrap.
    auto fits = [live](u64 offset, u64 size) { return offset + size <= live; };

    for (const ShadingMaterialVariable& variable : resource_->material_variables) {
        Material* material = find_material(variable.material);
        const ShadingEnvironmentDescriptor& descriptor = descriptors[variable.descriptor];
        // Only the single-value types 0 to 2 reach materials; array types are skipped. One element
        // is tested and copied, so a vector3 at offset 60 of a 64-byte block ends at 72 and is
        // left out.
        if (!material || descriptor.type > 2 || !fits(descriptor.offset, shading_element_size(descriptor.type)))
            continue;
        // Three floats hold the largest of these types. Smaller ones fill only the front, and the
        // branches below read no further than that.
        f32 value[3];
        std::memcpy(value, block.data() + descriptor.offset, shading_element_size(descriptor.type));
        if (descriptor.type == 0)
            material->set_scalar(variable.variable_id, value[0]);
        else if (descriptor.type == 1)
            material->set_vector2(variable.variable_id, value[0], value[1]);
        else
            material->set_vector3(variable.variable_id, value[0], value[1], value[2]);
    }

    for (const ShadingEnvironmentVariable& variable : resource_->environment_variables) {
        const ShadingEnvironmentDescriptor& descriptor = descriptors[variable.descriptor];
        const u64 size = shading_descriptor_size(descriptor);
        if (!fits(descriptor.offset, size))
            continue;
        // The size has passed the fit test against a u32 length, so narrowing it loses nothing. A
        // descriptor of an unsupported type still sends a message, with size 0.
        u8* payload = static_cast<u8*>(RenderWorldProxy::write_state(
            owner, render_object_type_shading_environment, shading_variable_offset + static_cast<u32>(size),
            shading_message_variable));
        // No payload ends the whole call, so the remaining variables and the block message are not
        // sent either.
        if (!payload)
            return;
        write_payload(payload, ShadingVariableMessage{{render_object_type_shading_environment, owner.render_handle},
                                                      shading_variable_offset, static_cast<u32>(size), variable.slot});
        if (size > 0)
            std::memcpy(payload + shading_variable_offset, block.data() + descriptor.offset, size);
    }

    // Sent even when the live block is empty. With 64 live bytes the payload is 80 bytes, the data
    // starting at 16.
    u8* payload = static_cast<u8*>(RenderWorldProxy::write_state(
        owner, render_object_type_shading_environment, shading_block_offset + live, shading_message_block));
    if (!payload)
        return;
    write_payload(payload, ShadingBlockMessage{{render_object_type_shading_environment, owner.render_handle},
                                               shading_block_offset, live});
    if (live > 0)
        std::memcpy(payload + shading_block_offset, block.data(), live);
}

// Leaves the slots and their materials in memory; they go with the next set_resource or the
// destructor.
void ShadingEnvironment::destroy_render_objects(RenderWorldProxy& proxy) {
    for (MaterialSlot& slot : materials)
        proxy.destroy_object(slot.material.owner);
    proxy.destroy_object(owner);
}

}  // namespace torven
