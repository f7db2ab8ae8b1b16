#pragma once
// What a draw needs of a shader: its per-pass sort keys for each layer slot,
// and the per-object variable block it binds.
//
// A shader template binds each of its passes to up to four layer
// configurations (layer slots 0 to 3). For the slot of the layer a render
// context draws in, a pass has a sort mode and a 64-bit pass key; key 0 means
// the pass does not draw there. The pass key carries the pass's 1-based
// program number (in bits 0 to 2, or from bit 52). The renderer's shader
// templates are kind-9 render resources that begin with a ShaderPassTable;
// its shader contexts hand out {template, variable block} as a ShaderBinding.
//
//   ShaderBinding binding{&shader_template, block};
//   context.render(batch, binding, key);

#include "foundation/core/types.h"
#include "render/d3d11/render_resource.h"

namespace torven {

constexpr u32 layer_slot_count = 4;

enum SortMode : u32 {
    sort_mode_front_back = 0,  // depth ascending
    sort_mode_back_front = 1,  // depth descending
    sort_mode_nothing = 2,     // no depth term
};

struct ShaderPassLayer {
    u32 sort_mode;  // SortMode
    u64 key;        // 0: the pass does not draw in this layer slot
};

struct ShaderPassKeys {
    ShaderPassLayer layers[layer_slot_count];
};
static_assert(sizeof(ShaderPassKeys) == 64, "four 16-byte slots per pass");

// The head of a shader template: the kind-9 resource, its passes' keys and
// the size of a variable block's data.
struct ShaderPassTable : RenderResource {
    u32 pass_count;
    u32 variable_block_size;  // bytes of VariableBlock::data
    const ShaderPassKeys* passes;
};

// Where a named variable lives: its buffer's data and its offset there
// (no_variable_offset: not found).
struct VariableLocation {
    u8* buffer;
    u32 offset;
};
constexpr u32 no_variable_offset = 0xFFFFFFFFu;

// The per-object values of one template in one shader context: constant
// buffers and resource handles at the template's offsets in `data`.
struct VariableBlock {
    const void* resources;  // the template's resource list
    u8* data;               // variable_block_size bytes, 16-byte aligned
    u32 constant_buffer_count;
    const void* constant_buffers;  // the template's constant-buffer records

    // Lookups by name for code that writes variables itself (shader_context.cpp).
    // The constant buffer (kind 0 or 1) of that name and its variable.
    VariableLocation find_buffer_variable(const char* buffer_name, const char* variable_name) const;
    // The first constant buffer, in resource order, with that variable.
    VariableLocation find_variable(u32 name) const;
    // The value of the resource of that name in data; null when absent.
    u8* find_resource(const char* name) const;
};

struct ShaderBinding {
    const ShaderPassTable* shader;
    const VariableBlock* variables;
};

}  // namespace torven
