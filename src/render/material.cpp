/*
 * Reads material resources from a stream, points their materials at loaded textures, and sends
 * later changes to the render side as messages. Loading checks counts, offsets and name order, so
 * that lookups by name can use a binary search. Going online then fills each material's texture
 * slots, one per entry of the global channel list, and logs the bindings whose texture is absent.
 * Setting a variable changes nothing in the game-side tables: the value goes straight into a
 * message for the material's render object.
 */
#include "render/material.h"

#include <cstring>

#include "application/resources/register_resource_types.h"
#include "application/resources/resource_manager.h"
#include "foundation/containers/string.h"
#include "foundation/core/log.h"
#include "foundation/io/resource_names.h"
#include "foundation/io/stream_reader.h"
#include "render/render_settings.h"
#include "render/render_world_proxy.h"
#include "render/texture_image.h"

namespace torven {

namespace {

// Bytes of one record of the file's tables.
constexpr u32 binding_bytes = 12;
// The count check uses this size while the read uses sizeof(MaterialDefaultVariable), as records
// go straight into the struct. The two have to stay equal.
constexpr u32 variable_bytes = 16;
// The smallest material record: name, shader and three empty counts.
constexpr u32 empty_material_bytes = 20;

const Id64& texture_type() {
    static const Id64 id(String("texture"));
    return id;
}

// The slot of a texture channel in the channel list; the list's size when
// the list does not hold it (its bindings are skipped).
u32 channel_slot(u32 channel) {
    // The index found here is also the index into Material::textures, which resolve_textures sizes
    // to this same list.
    const Array<u32>& channels = texture_channels();
    u32 slot = 0;
    while (slot < channels.size() && channels[slot] != channel)
        ++slot;
    return slot;
}

// One line for each binding of the entry whose texture the resolve found
// not loaded: the slot stays empty, so the material draws without it.
void report_missing_textures(const MaterialResource& resource, const MaterialEntry& entry,
                             const ResourceManager& resources) {
    const ResourceNames* names = resources.names();
    for (const MaterialTextureBinding& binding : entry.tables.bindings) {
        // A channel outside the list has no slot to fill, so its texture is not reported even when
        // it is absent.
        if (channel_slot(binding.channel) == texture_channels().size() ||
            resources.can_get(texture_type(), Id64(binding.texture)))
            continue;
        char material[resource_description_size];
        char texture[resource_description_size];
        char entry_name[resource_description_size];
        char channel[resource_description_size];
        describe_resource(names, resource_type_id("material"), resource.name, material);
        describe_resource(names, texture_type(), Id64(binding.texture), texture);
        describe_name(names, entry.name, entry_name);
        describe_name(names, binding.channel, channel);
        log_message("Material", "%s: its material %s binds %s as %s, which is not loaded: the slot stays empty",
                    material, entry_name, texture, channel);
    }
}

// The result is false in every case, so a caller can record the reason and fail in one expression,
// as load_material does after its ||.
bool refuse(StreamReader& data, const char* why) {
    data.mark_failed(why);
    return false;
}

// A u32 count of records of record_bytes each that must fit the bytes left.
bool read_count(StreamReader& data, u32 record_bytes, u32& count) {
    // The product is taken in 64 bits: 0x10000000 records of 16 bytes would wrap to 0 in 32 bits
    // and pass. The check also bounds what callers allocate, since they resize their arrays by
    // this count.
    return data.read(&count, 4) && static_cast<u64>(count) * record_bytes <= data.remaining();
}

// On failure the entry is left partly filled; load_material already holds it in the resource and
// frees it with the rest.
bool read_entry(StreamReader& data, MaterialEntry& entry) {
    u32 head[2];
    if (!data.read(head, sizeof head))
        return refuse(data, "truncated");
    entry.name = head[0];
    entry.shader = head[1];
    entry.material.name = head[0];

    u32 count = 0;
    if (!read_count(data, binding_bytes, count))
        return refuse(data, "texture bindings past the end");
    entry.tables.bindings.resize(count);
    for (MaterialTextureBinding& binding : entry.tables.bindings) {
        // The 8-byte texture id sits at offset 4 of the packed 12-byte record, so the fields are
        // copied one at a time rather than read over the struct, whose padding may differ.
        u8 raw[binding_bytes];
        data.read(raw, sizeof raw);
        std::memcpy(&binding.channel, raw, 4);
        std::memcpy(&binding.texture, raw + 4, 8);
    }

    if (!read_count(data, variable_bytes, count))
        return refuse(data, "variables past the end");
    entry.tables.variables.resize(count);
    for (MaterialDefaultVariable& variable : entry.tables.variables)
        data.read(&variable, sizeof variable);

    u32 size = 0;
    if (!read_count(data, 1, size))
        return refuse(data, "data block past the end");
    entry.tables.data.resize(size);
    if (size > 0)
        data.read(entry.tables.data.data(), size);
    // The reads of the records and the data block above ignore their results; this one check
    // catches a failure in any of them.
    if (data.failed())
        return refuse(data, "truncated");

    // A 12-byte value in a 16-byte block may start at offset 4 at the latest: at 8 it would end at
    // 20 and be refused. The sum is 64-bit, so an offset near the u32 limit cannot wrap past the
    // test. A kind of size 0 is let through unchecked.
    for (const MaterialDefaultVariable& variable : entry.tables.variables) {
        const u32 bytes = material_variable_size(variable.kind);
        if (bytes > 0 && static_cast<u64>(variable.offset) + bytes > size)
            return refuse(data, "a variable's value lies past the data block");
    }
    return true;
}

}  // namespace

// Game-side material.

Material::Material(Allocator& allocator) : textures(allocator) {}

Material::~Material() { textures.free(); }

// The copy starts with an empty owner, so it does not send messages under the other material's
// render handle. It shares the tables by pointer, which therefore have to outlive both materials.
void Material::copy_from(const Material& other) {
    owner = RenderObjectOwner{};
    tables = other.tables;
    textures = other.textures;
    shader = other.shader;
    name = other.name;
}

// Keeps the address of the tables, so the entry that holds them must outlive this material or the
// next call.
void Material::resolve_textures(const MaterialTables& entry_tables, u32 shader_id, ResourceManager& resources) {
    tables = &entry_tables;
    const Array<u32>& channels = texture_channels();
    textures.resize(channels.size());
    // A repeated call may find textures from the last one in the slots; clearing them keeps a
    // channel that is no longer bound from holding an old pointer.
    for (const TextureImage*& slot : textures)
        slot = nullptr;
    // When two bindings name the same channel, the later one wins.
    for (const MaterialTextureBinding& binding : entry_tables.bindings)
        if (const u32 slot = channel_slot(binding.channel); slot < channels.size())
            textures[slot] = static_cast<const TextureImage*>(resources.get(texture_type(), Id64(binding.texture)));
    shader = shader_id;
}

// Clears every slot that holds the texture, since one texture can be bound to several channels,
// but sends a single message for it. The texture must be non-null and still alive: empty slots
// would match a null, and its handle is read for the message.
bool Material::forget_texture(const TextureImage* texture) {
    bool held = false;
    for (const TextureImage*& slot : textures) {
        if (slot != texture)
            continue;
        slot = nullptr;
        held = true;
    }
    if (!held)
        return false;
    void* payload = RenderWorldProxy::write_state(owner, render_object_type_material, sizeof(MaterialTextureMessage),
                                                  material_message_drop_texture);
    if (payload)
        write_payload(payload, MaterialTextureMessage{{render_object_type_material, owner.render_handle},
                                                      texture->handle});
    // True means that a slot was cleared, whether or not a message could be written.
    return true;
}

// The message is its head followed directly by the floats, so a vector3 takes the head plus 12
// bytes. Without a payload the value is dropped, as no copy of it is kept on this side.
void Material::write_variable(u32 kind, u32 variable_id, const f32* values, u32 count) {
    constexpr u32 head = sizeof(MaterialVariableMessage);
    u8* payload = static_cast<u8*>(
        RenderWorldProxy::write_state(owner, render_object_type_material, head + count * 4, kind));
    if (!payload)
        return;
    write_payload(payload, MaterialVariableMessage{{render_object_type_material, owner.render_handle}, variable_id});
    std::memcpy(payload + head, values, count * 4);
}

void Material::set_scalar(u32 variable_id, f32 value) {
    write_variable(material_message_scalar, variable_id, &value, 1);
}

void Material::set_vector2(u32 variable_id, f32 x, f32 y) {
    const f32 values[2] = {x, y};
    write_variable(material_message_vector2, variable_id, values, 2);
}

void Material::set_vector3(u32 variable_id, f32 x, f32 y, f32 z) {
    const f32 values[3] = {x, y, z};
    write_variable(material_message_vector3, variable_id, values, 3);
}

// The resource.

const MaterialEntry* MaterialResource::find(u32 name_id) const {
    // Searches the half-open range [low, high), which depends on the ascending order that
    // load_material enforces. Equal names are allowed there, and then whichever of them the search
    // meets first is returned.
    const u32 count = entries.size();
    u32 low = 0, high = count;
    while (low < high) {
        const u32 mid = low + (high - low) / 2;
        const u32 key = entries[mid]->name;
        if (key == name_id)
            return entries[mid];
        if (key < name_id)
            low = mid + 1;
        else
            high = mid;
    }
    return nullptr;
}

MaterialResource* load_material(StreamReader& data, Allocator& allocator) {
    MaterialResource* resource = allocator.make_new<MaterialResource>(allocator);
    u32 version = 0;
    u32 count = 0;
    data.read(&version, 4);
    // Each material needs at least 20 bytes, so with 100 bytes left a count above 5 is refused
    // before any entry is made. A count of 0 gives a valid resource without entries.
    bool ok = read_count(data, empty_material_bytes, count) || refuse(data, "more materials than bytes");
    for (u32 i = 0; ok && i < count; ++i) {
        MaterialEntry* entry = allocator.make_new<MaterialEntry>(allocator);
        // The entry joins the resource before it is read, so that unload_material frees it too if
        // reading fails.
        resource->entries.push_back(entry);
        ok = read_entry(data, *entry);
        if (ok && i > 0 && entry->name < resource->entries[i - 1]->name)
            ok = refuse(data, "materials not sorted by name");
    }
    if (ok)
        return resource;
    unload_material(resource);
    return nullptr;
}

void online_material(MaterialResource* resource, ResourceManager& resources) {
    for (MaterialEntry* entry : resource->entries) {
        entry->material.resolve_textures(entry->tables, entry->shader, resources);
        report_missing_textures(*resource, *entry, resources);
    }
    resource->online = 1;
}

// Also used on a resource whose loading failed midway. The allocator is fetched first because the
// resource that names it is deleted last.
void unload_material(MaterialResource* resource) {
    Allocator& allocator = *resource->allocator;
    for (MaterialEntry* entry : resource->entries)
        allocator.delete_object(entry);
    resource->entries.free();
    allocator.delete_object(resource);
}

void* load_material_callback(void*, const Id64* name, StreamReader& data, Allocator& allocator, u32) {
    MaterialResource* resource = load_material(data, allocator);
    if (resource && name)
        resource->name = *name;
    return resource;
}

// The allocator passed in is ignored: the resource is freed through the one it was made with.
void unload_material_callback(void*, void* resource, Allocator&, u32) {
    unload_material(static_cast<MaterialResource*>(resource));
}

// Without a manager no texture is resolved and the resource is not marked online.
void online_material_callback(void*, void* resource, ResourceManager* manager) {
    if (manager)
        online_material(static_cast<MaterialResource*>(resource), *manager);
}

}  // namespace torven
