#include "render/shader_resources.h"

#include "render/shader_library.h"

namespace torven {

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

ShaderResources::~ShaderResources() = default;

void ShaderResources::set_record(const ShaderTemplateRecord& from) { record = &from; }
void ShaderResources::rebuild_bindings() {}
void ShaderResources::apply_object_variables(VariableBlock&, const Matrix4x4&, const Matrix4x4&, const Matrix4x4&,
                                             const MaterialTextures&, const ShaderVariableList*) const {}
void ShaderResources::apply_material_resources(VariableBlock&, RenderDevice&, const RenderResourceSet&) const {}
VariableBlock* ShaderResources::make_variable_block(const VariableBlock*) { return nullptr; }
void ShaderResources::free_variable_block(VariableBlock*) {}

}  // namespace torven
