/*
 * Writes and reads shader variables in raw byte blocks, finding each one by its 32-bit name.
 * ShaderContext goes through its passes and uses each template's material variable table to find
 * the offset in that pass's block, so one set call can reach several blocks. VariableBlock instead
 * searches its own resource list and constant-buffer records, for callers that write the bytes
 * themselves. ShaderVariableList owns a separate buffer, whose offsets exist only once allocate
 * has laid out the added records.
 */
#include "render/shader_context.h"

#include <algorithm>
#include <cstring>

#include "foundation/containers/murmur_hash.h"
#include "render/engine_shader_variables.h"
#include "render/shader_resources.h"

namespace torven {

namespace {

// Takes the high 32 bits of the 64-bit hash as the name id. Null text gives 0, which the lookups
// then compare like any other id.
u32 text_id(const char* text) {
    return text ? static_cast<u32>(murmur_hash_64(text, static_cast<u32>(std::strlen(text)), 0) >> 32) : 0;
}

u64 material_variable_size(const MaterialVariable& variable) {
    return shader_variable_size(ShaderVariableRecord{variable.type, variable.count, variable.name, 0});
}

// Writes up to `bytes` of value into every pass that declares the variable,
// never more than the variable holds.
void write_variable(ShaderContext& context, u32 name, const void* value, u32 bytes) {
    for (const ShaderContextPass& pass : context.passes) {
        if (!pass.shader || !pass.variables || !pass.variables->data)
            continue;
        const MaterialVariable* variable = pass.shader->object_bindings.find_material_variable(name);
        if (!variable)
            continue;
        // The smaller size wins on both sides: a 4-byte scalar written to a 16-byte variable
        // changes its first 4 bytes and leaves the other 12, while a 16-byte value written to an
        // 8-byte variable is cut to 8 and cannot spill into its neighbour.
        const u32 n = static_cast<u32>(std::min<u64>(bytes, material_variable_size(*variable)));
        std::memcpy(pass.variables->data + variable->offset, value, n);
    }
}

struct ResourceRow {
    u32 name;
    u32 kind;
    u32 value;
};

// Rows of 12 bytes follow a 4-byte count, so row 2 starts at byte 4 + 2 * 12 = 28. The index is
// not checked here; callers keep it below row_count.
ResourceRow row_at(const void* list, u32 index) {
    ResourceRow row;
    std::memcpy(&row, static_cast<const u8*>(list) + 4 + index * sizeof row, sizeof row);
    return row;
}

u32 row_count(const void* list) {
    u32 count = 0;
    if (list)
        std::memcpy(&count, list, sizeof count);
    return count;
}

// The data of a constant-buffer resource: the block's own bytes for a
// per-object buffer, the shared block for a shared one.
u8* buffer_data(const VariableBlock& block, const ResourceRow& row) {
    // A row's value is the byte offset of the resource's handle in data. Eight bytes into that
    // handle, kind 1 keeps a pointer to the shared block, while the other constant-buffer kind
    // keeps a 32-bit offset counted from data itself. Call this only for rows of kind 0 or 1.
    if (row.kind == 1) {
        u8* shared;
        std::memcpy(&shared, block.data + row.value + 8, sizeof shared);
        return shared;
    }
    u32 offset;
    std::memcpy(&offset, block.data + row.value + 8, sizeof offset);
    return block.data + offset;
}

u32 find_in_buffer(const ConstantBufferRecord& buffer, u32 name) {
    for (u32 v = 0; v < buffer.variable_count; ++v) {
        ShaderVariableRecord variable;
        std::memcpy(&variable, &buffer.variables[v], sizeof variable);
        if (variable.name == name)
            return variable.offset;
    }
    return no_variable_offset;
}

}  // namespace

ShaderContext::~ShaderContext() {
    // Must come before the array is freed, because release walks the passes to hand each block
    // back to the template that made it.
    release();
    passes.free();
}

void ShaderContext::release() {
    for (ShaderContextPass& pass : passes) {
        if (pass.shader && pass.variables)
            pass.shader->free_variable_block(pass.variables);
        // Clearing the pointer makes a second release skip this pass, and makes the setters and
        // get_vector3 pass over it until it has a block again.
        pass.variables = nullptr;
    }
    valid = 0;
}

void ShaderContext::set_scalar(u32 name, f32 value) { write_variable(*this, name, &value, sizeof value); }

void ShaderContext::set_vector2(u32 name, const f32 value[2]) { write_variable(*this, name, value, 8); }

void ShaderContext::set_vector3(u32 name, const Vector3& value) { write_variable(*this, name, &value, sizeof value); }

void ShaderContext::set_matrix4x4(u32 name, const Matrix4x4& value) {
    f32 transposed[16];
    write_transposed(transposed, value);
    write_variable(*this, name, transposed, sizeof transposed);
}

void ShaderContext::set_matrix4x4_element(u32 name, u32 index, const Matrix4x4& value) {
    f32 transposed[16];
    write_transposed(transposed, value);
    for (const ShaderContextPass& pass : passes) {
        if (!pass.shader || !pass.variables || !pass.variables->data)
            continue;
        const MaterialVariable* variable = pass.shader->object_bindings.find_material_variable(name);
        // Only variables whose element is exactly 64 bytes qualify, since the element offset below
        // is a multiple of that size.
        if (!variable || shader_variable_element_size(variable->type) != sizeof transposed)
            continue;
        // A variable that is no array takes the matrix whatever the index. In an array of 4, index
        // 2 writes at offset + 128, and index 4 fails the bound below and writes nothing.
        const u32 element = variable->count > 1 ? index : 0;
        if (element < std::max<u32>(variable->count, 1))
            std::memcpy(pass.variables->data + variable->offset + element * sizeof transposed, transposed,
                        sizeof transposed);
    }
}

bool ShaderContext::get_vector3(u32 name, Vector3& out) const {
    for (const ShaderContextPass& pass : passes) {
        if (!pass.shader || !pass.variables || !pass.variables->data)
            continue;
        const MaterialVariable* variable = pass.shader->object_bindings.find_material_variable(name);
        if (!variable)
            continue;
        // Starts at zero so that a variable shorter than 12 bytes leaves the missing components at
        // 0.
        Vector3 value{0, 0, 0};
        const u32 n = static_cast<u32>(std::min<u64>(sizeof value, material_variable_size(*variable)));
        std::memcpy(&value, pass.variables->data + variable->offset, n);
        out = value;
        return true;
    }
    return false;
}

ShaderBinding ShaderContext::binding(u32 index) const {
    if (index >= passes.size())
        return ShaderBinding{nullptr, nullptr};
    return ShaderBinding{passes[index].shader, passes[index].variables};
}

ShaderVariableList::~ShaderVariableList() {
    allocator->deallocate(data);
    variables.free();
}

// The record's offset is assigned by allocate, so call that after the last add and before writing
// values; it also zeroes whatever was set earlier.
void ShaderVariableList::add(const ShaderVariableRecord& record) { variables.push_back(record); }

bool ShaderVariableList::allocate() {
    // The old data goes first and size drops to 0, so each failing return below leaves an empty
    // list, on which set_scalar and address do nothing.
    allocator->deallocate(data);
    data = nullptr;
    size = 0;
    u64 running = 0;
    for (ShaderVariableRecord& variable : variables) {
        if (variable.type >= shader_variable_type_count)
            return false;
        // Rounds up to a multiple of 4: a running size of 13 puts the next variable at 16. The sum
        // is kept in 64 bits so that the check below sees an overflow before the offset is
        // narrowed to 32.
        running = (running + 3) & ~u64{3};
        if (running > 0xFFFFFFFFu)
            return false;
        variable.offset = static_cast<u32>(running);
        running += shader_variable_size(variable);
    }
    // Repeats the check for the last variable, whose size was added after its own offset had been
    // tested.
    if (running > 0xFFFFFFFFu)
        return false;
    size = static_cast<u32>(running);
    if (size > 0) {
        data = static_cast<u8*>(allocator->allocate(size, 4));
        if (!data) {
            size = 0;
            return false;
        }
        std::memset(data, 0, size);
    }
    return true;
}

void ShaderVariableList::set_scalar(u32 name, f32 value) {
    if (!data)
        return;
    for (const ShaderVariableRecord& variable : variables)
        if (variable.name == name) {
            std::memcpy(data + variable.offset, &value, sizeof value);
            return;
        }
}

u8* ShaderVariableList::address(u32 index) const {
    return data && index < variables.size() ? data + variables[index].offset : nullptr;
}

VariableLocation VariableBlock::find_buffer_variable(const char* buffer_name, const char* variable_name) const {
    if (!data)
        return {nullptr, no_variable_offset};
    const u32 buffer = text_id(buffer_name);
    const u32 variable = text_id(variable_name);
    const auto* buffers = static_cast<const ConstantBufferRecord*>(constant_buffers);
    const u32 count = row_count(resources);
    // Counts constant-buffer rows only, because the records in buffers have no entry for other
    // resources. With rows of kinds 0, 3 and 1, the third row belongs to buffers[1].
    u32 index = 0;
    for (u32 r = 0; r < count; ++r) {
        const ResourceRow row = row_at(resources, r);
        if (row.kind > 1)
            continue;
        // The first buffer of that name ends the search even if it lacks the variable: the result
        // then has a buffer pointer but no_variable_offset, so callers must test the offset and
        // not the pointer.
        if (row.name == buffer && index < constant_buffer_count)
            return {buffer_data(*this, row), find_in_buffer(buffers[index], variable)};
        ++index;
    }
    return {nullptr, no_variable_offset};
}

VariableLocation VariableBlock::find_variable(u32 name) const {
    if (!data)
        return {nullptr, no_variable_offset};
    const auto* buffers = static_cast<const ConstantBufferRecord*>(constant_buffers);
    const u32 count = row_count(resources);
    u32 index = 0;
    for (u32 r = 0; r < count && index < constant_buffer_count; ++r) {
        const ResourceRow row = row_at(resources, r);
        if (row.kind > 1)
            continue;
        // The index advances for every constant buffer, whether or not it has the variable, to
        // stay in step with the rows.
        const u32 offset = find_in_buffer(buffers[index++], name);
        if (offset != no_variable_offset)
            return {buffer_data(*this, row), offset};
    }
    return {nullptr, no_variable_offset};
}

u8* VariableBlock::find_resource(const char* name) const {
    if (!data)
        return nullptr;
    const u32 id = text_id(name);
    const u32 count = row_count(resources);
    for (u32 r = 0; r < count; ++r) {
        const ResourceRow row = row_at(resources, r);
        // Matches rows of every kind, so for a constant buffer this gives the address of its
        // handle, not of its contents.
        if (row.name == id)
            return data + row.value;
    }
    return nullptr;
}

}  // namespace torven
