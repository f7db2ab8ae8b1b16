#pragma once
// One registered shader template: the template's GPU shader resource (kind
// 9) and everything a draw needs to fill a variable block for it. It begins
// with the ShaderPassTable that render contexts read, so a ShaderResources
// is the `shader` of a ShaderBinding.
//
// Made, reloaded in place and destroyed by the shader manager on the main
// thread while the render thread idles; a reload points it at the new record
// and recreates its device resource, so every shader context that holds it
// sees the new programs. Its variable blocks come from its own allocator
// "shader_resources" and must be released before it is destroyed. The apply
// calls run on the thread that draws and only read the template.
//
//   resources.apply_object_variables(*block, world, view, projection, textures, environment);
//   resources.apply_material_resources(*block, device, global_resources);

#include "foundation/core/array.h"
#include "foundation/memory/trace_allocator.h"
#include "render/d3d11/shader_program_record.h"
#include "render/engine_shader_variables.h"
#include "render/render_config.h"
#include "render/shader_binding.h"

namespace torven {

class RenderDevice;
class ShaderVariableList;
struct ShaderTemplateRecord;
struct SharedConstantBuffer;

// A resource the per-object bindings left to be bound by name at draw time.
struct UnresolvedShaderResource {
    u32 offset;  // value offset in the variable block
    u32 name;
};

class ShaderResources : public ShaderPassTable {
public:
    // Type 9, handle -1, pointing at record.
    ShaderResources(const ShaderTemplateRecord& record, Allocator& manager_allocator);
    ~ShaderResources();
    ShaderResources(const ShaderResources&) = delete;
    ShaderResources& operator=(const ShaderResources&) = delete;

    // Points the template (its pass table and its device source) at record.
    void set_record(const ShaderTemplateRecord& record);
    // Rebuilds the object bindings and the unresolved resource list.
    void rebuild_bindings();
    // Copies the device resource's handle into the pass table's head.
    void sync_handle() { handle = program.handle; }

    // The per-object bindings into block, then, when values is given and the
    // template has material variables, the list's scalars and vectors of
    // the same names.
    void apply_object_variables(VariableBlock& block, const Matrix4x4& world, const Matrix4x4& view,
                                const Matrix4x4& projection, const MaterialTextures& textures,
                                const ShaderVariableList* values) const;
    // Every unresolved resource found in resources gets its handle written,
    // render targets mapped through the current swap chain.
    // (Defined with the render configuration, in the render library.)
    void apply_material_resources(VariableBlock& block, RenderDevice& device, const RenderResourceSet& resources) const;
    // The same over a set's entries, sorted by name.
    void apply_material_resources(VariableBlock& block, RenderDevice& device, const RenderResourceSet::Entry* entries,
                                  u32 entry_count) const;

    // Makes a variable block (data uncleared except the binding records),
    // carrying values over from old (a block of another template record, or
    // null). Null when allocation fails.
    VariableBlock* make_variable_block(const VariableBlock* old);
    void free_variable_block(VariableBlock* block);

    const ShaderTemplateRecord* record;
    Allocator* allocator;  // the shader manager's
    TraceAllocator own_allocator;  // "shader_resources": variable blocks
    ObjectVariableBindings object_bindings;
    Array<UnresolvedShaderResource> resources;
    // The device resource: created and released through resource contexts;
    // its handle is mirrored into the pass table.
    ShaderProgramSource program;
    // The record's shared buffers, one per kind-1 resource in resource order:
    // their binding values and data go into every variable block.
    Array<SharedConstantBuffer*> shared_buffers;
};

}  // namespace torven
