/*
 * Builds and fills the raw byte blocks that hold a shader template's variables, resource handles
 * and buffer bindings, at offsets taken from the template record. set_record repoints the object
 * at a record, and rebuild_bindings has to follow before the apply calls match that record.
 * make_variable_block zeroes a new block, writes its constant-buffer entries and then copies in
 * what an old block has in common with it. The two apply calls divide the remaining work:
 * object_bindings supplies the engine and material values, and resources it could not resolve are
 * looked up by name in a sorted list.
 */
#include "render/shader_resources.h"

#include <algorithm>
#include <cstring>

#include "render/d3d11/render_device.h"
#include "render/shader_context.h"
#include "render/shader_library.h"
#include "render/shader_manager.h"

namespace torven {

namespace {

// The list is a u32 count followed directly by packed entries, so entry `index` starts at byte 4 +
// index * sizeof entry. The copy puts no alignment demand on the list. `index` must be below
// resource_count(list).
ShaderResourceEntry resource_at(const void* list, u32 index) {
    ShaderResourceEntry entry;
    std::memcpy(&entry, static_cast<const u8*>(list) + 4 + index * sizeof entry, sizeof entry);
    return entry;
}

u32 resource_count(const void* list) {
    u32 count;
    std::memcpy(&count, list, sizeof count);
    return count;
}

bool is_constant_buffer(u32 kind) {
    return kind == shader_resource_object_buffer || kind == shader_resource_shared_buffer;
}

// The constant-buffer record index of resource `index`: its position among
// the kind-0 and kind-1 resources.
u32 buffer_index(const void* list, u32 index) {
    // For a shared buffer, a texture and an object buffer in that order, index 2 gives 1: the
    // shared buffer counts, the texture does not.
    u32 buffer = 0;
    for (u32 r = 0; r < index; ++r)
        buffer += is_constant_buffer(resource_at(list, r).kind);
    return buffer;
}

// Copies every variable of the new buffer that the old buffer has under the
// same name, type and count.
void carry_buffer(u8* data, const ConstantBufferRecord& to, const u8* old_data, const ConstantBufferRecord& from) {
    for (u32 v = 0; v < to.variable_count; ++v) {
        ShaderVariableRecord variable;
        std::memcpy(&variable, &to.variables[v], sizeof variable);
        for (u32 o = 0; o < from.variable_count; ++o) {
            ShaderVariableRecord old;
            std::memcpy(&old, &from.variables[o], sizeof old);
            // A variable whose type or element count changed is not converted; it keeps what the
            // new block already holds, which is zeros when make_variable_block calls this.
            if (old.name != variable.name || old.type != variable.type || old.count != variable.count)
                continue;
            // Variable offsets are relative to their buffer, so each side adds its own buffer's
            // offset; the two layouts may differ freely.
            std::memcpy(data + to.offset + variable.offset, old_data + from.offset + old.offset,
                        static_cast<size_t>(shader_variable_size(variable)));
            break;
        }
    }
}

// Pairs the resources of two blocks by name and copies the values that still mean the same. The
// old block is read through the list and buffer records it points to, so its template record must
// still exist at this point.
void carry_over(VariableBlock& block, const VariableBlock& old) {
    if (!block.data || !old.data || !old.resources)
        return;
    const auto* buffers = static_cast<const ConstantBufferRecord*>(block.constant_buffers);
    const auto* old_buffers = static_cast<const ConstantBufferRecord*>(old.constant_buffers);
    const u32 count = resource_count(block.resources);
    const u32 old_count = resource_count(old.resources);
    u32 buffer = 0;
    for (u32 r = 0; r < count; ++r) {
        const ShaderResourceEntry resource = resource_at(block.resources, r);
        // Taken before the increment: this is the resource's own record index, the same number
        // buffer_index would give, kept as a running count to avoid a rescan.
        const u32 this_buffer = buffer;
        buffer += is_constant_buffer(resource.kind);
        for (u32 o = 0; o < old_count; ++o) {
            const ShaderResourceEntry match = resource_at(old.resources, o);
            if (match.name != resource.name)
                continue;
            // The first entry of the same name settles the match. If its kind differs, nothing is
            // carried and the search still ends. Shared buffers match neither branch below,
            // because their entries come from shared_buffers and not from an old block.
            if (match.kind == resource.kind) {
                if (resource.kind == shader_resource_object_buffer) {
                    const u32 old_buffer = buffer_index(old.resources, o);
                    if (this_buffer < block.constant_buffer_count && old_buffer < old.constant_buffer_count)
                        carry_buffer(block.data, buffers[this_buffer], old.data, old_buffers[old_buffer]);
                } else if (resource.kind >= shader_resource_texture &&
                           resource.kind <= shader_resource_unordered_access) {
                    // Here `value` is the offset of the resource's slot in the block data, and the
                    // slot's content is copied as it is.
                    std::memcpy(block.data + resource.value, old.data + match.value, resource_value_size);
                }
            }
            break;
        }
    }
}

}  // namespace

// The arrays draw on the manager's allocator and only the variable blocks on own_allocator. Both
// handles start invalid, and the one in the pass table stays so until sync_handle copies the
// program's. No bindings are built here.
ShaderResources::ShaderResources(const ShaderTemplateRecord& from, Allocator& manager_allocator)
    : ShaderPassTable{},
      record(&from),
      allocator(&manager_allocator),
      own_allocator("shader_resources", manager_allocator),
      object_bindings(manager_allocator),
      resources(manager_allocator),
      program{},
      shared_buffers(manager_allocator) {
    type = render_resource_kind_shader;
    handle = invalid_render_resource_handle;
    program.type = render_resource_kind_shader;
    program.handle = invalid_render_resource_handle;
    set_record(from);
}

ShaderResources::~ShaderResources() {
    object_bindings.free();
    resources.free();
    shared_buffers.free();
}

// The record is kept by pointer and must outlive its use here. Handles, object bindings, the
// unresolved list and shared_buffers are left as they were, so they still describe the previous
// record until they are refreshed.
void ShaderResources::set_record(const ShaderTemplateRecord& from) {
    record = &from;
    pass_count = from.pass_count;
    variable_block_size = from.variable_block_size;
    passes = from.pass_keys;
    program.pass_in_key = from.pass_in_key;
    program.device_data = from.device_data ? from.device_data->data : nullptr;
    program.device_data_size = from.device_data ? from.device_data->size : 0;
}

void ShaderResources::rebuild_bindings() {
    // Must come first, since resolved() below asks these new bindings which names they cover.
    object_bindings.build(*record);
    resources.resize(0);
    for (u32 r = 0; r < record->resource_count; ++r) {
        const ShaderResourceEntry resource = resource_at(record->resource_list, r);
        if (resource.kind < shader_resource_texture || resource.kind > shader_resource_unordered_access)
            continue;
        if (!object_bindings.resolved(resource.name))
            resources.push_back(UnresolvedShaderResource{resource.value, resource.name});
    }
}

void ShaderResources::apply_object_variables(VariableBlock& block, const Matrix4x4& world, const Matrix4x4& view,
                                             const Matrix4x4& projection, const MaterialTextures& textures,
                                             const ShaderVariableList* values) const {
    if (!block.data)
        return;
    object_bindings.apply(block.data, ObjectVariableInputs{&world, &view, &projection, textures});
    if (!values || !values->data || object_bindings.material_variables.empty())
        return;
    // Runs after the object bindings, so a listed value overwrites what they wrote to the same
    // bytes.
    for (const ShaderVariableRecord& variable : values->variables) {
        if (variable.type > 2)
            continue;
        const MaterialVariable* target = object_bindings.find_material_variable(variable.name);
        if (!target)
            continue;
        // Never more than the template's variable holds.
        const u64 room = shader_variable_size(ShaderVariableRecord{target->type, target->count, 0, 0});
        // A source element larger than the target is cut to the target's size; a smaller one
        // leaves the target's remaining bytes unchanged. One element is copied, whatever the
        // counts are.
        const u32 bytes = static_cast<u32>(std::min<u64>(shader_variable_element_size(variable.type), room));
        std::memcpy(block.data + target->offset, values->data + variable.offset, bytes);
    }
}

void ShaderResources::apply_material_resources(VariableBlock& block, RenderDevice& device,
                                               const RenderResourceSet::Entry* entries, u32 entry_count) const {
    if (!block.data || !entries)
        return;
    const RenderResourceSet::Entry* end = entries + entry_count;
    for (const UnresolvedShaderResource& unresolved : resources) {
        // The binary search needs the entries in ascending name order. A resource that is absent
        // or null leaves its slot in the block untouched.
        const RenderResourceSet::Entry* it =
            std::lower_bound(entries, end, unresolved.name,
                             [](const RenderResourceSet::Entry& e, u32 n) { return e.name < n; });
        if (it == end || it->name != unresolved.name || !it->resource)
            continue;
        RenderResource* resource = it->resource;
        // Render targets are looked up through the device at each call, so the handle written
        // belongs to the target the device returns now; a null result skips the slot.
        if (resource->type >= render_resource_kind_render_target && resource->type <= render_resource_kind_back_buffer)
            resource = device.find_render_target(resource, -1);
        if (!resource)
            continue;
        std::memcpy(block.data + unresolved.offset, &resource->handle, sizeof resource->handle);
    }
}

// The block points into the current record instead of copying its lists, so that record must
// outlive the block. shared_buffers must be filled beforehand, or the shared entries stay zero.
VariableBlock* ShaderResources::make_variable_block(const VariableBlock* old) {
    auto* block = own_allocator.make_new<VariableBlock>();
    if (!block)
        return nullptr;
    block->resources = record->resource_list;
    block->constant_buffer_count = record->constant_buffer_count;
    block->constant_buffers = record->constant_buffers;
    block->data = nullptr;
    if (record->variable_block_size > 0) {
        block->data = static_cast<u8*>(own_allocator.allocate(record->variable_block_size, 16));
        if (!block->data) {
            own_allocator.delete_object(block);
            return nullptr;
        }
        // Variables without a counterpart in an old block start as zeros.
        std::memset(block->data, 0, record->variable_block_size);
    }
    // Two counters run because shared_buffers lists shared buffers alone while constant_buffers
    // lists both kinds. For shared, object, shared, the object buffer uses constant_buffers[1] and
    // the last resource uses shared_buffers[1].
    u32 buffer = 0;
    u32 shared = 0;
    for (u32 r = 0; r < record->resource_count && block->data; ++r) {
        const ShaderResourceEntry resource = resource_at(record->resource_list, r);
        if (resource.kind == shader_resource_shared_buffer) {
            // A missing source still advances both counters, which keeps the later buffers on
            // their own records.
            const SharedConstantBuffer* source = shared < shared_buffers.size() ? shared_buffers[shared] : nullptr;
            ++shared;
            ++buffer;
            if (!source)
                continue;
            std::memcpy(block->data + resource.value, &source->binding_value, sizeof source->binding_value);
            std::memcpy(block->data + resource.value + 8, &source->data, sizeof source->data);
        } else if (resource.kind == shader_resource_object_buffer) {
            // An object buffer's data lies inside this block, so its entry stores the buffer's
            // offset at byte 8; the first 8 bytes stay zero here.
            const u32 offset = record->constant_buffers[buffer++].offset;
            std::memcpy(block->data + resource.value + 8, &offset, sizeof offset);
        }
    }
    // Comes last so that old values replace the zeros. The entries written above survive, since
    // carry_over copies no constant-buffer entry.
    if (old)
        carry_over(*block, *old);
    return block;
}

// The data is a separate allocation from the block, both from own_allocator, so a block must go
// back to the object that made it.
void ShaderResources::free_variable_block(VariableBlock* block) {
    if (!block)
        return;
    own_allocator.deallocate(block->data);
    own_allocator.delete_object(block);
}

}  // namespace torven
