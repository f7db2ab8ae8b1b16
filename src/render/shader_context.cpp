#include "render/shader_context.h"

#include "render/shader_resources.h"

namespace torven {

ShaderContext::~ShaderContext() {
    release();
    passes.free();
}

void ShaderContext::release() { valid = 0; }
void ShaderContext::set_scalar(u32, f32) {}
void ShaderContext::set_vector2(u32, const f32[2]) {}
void ShaderContext::set_vector3(u32, const Vector3&) {}
void ShaderContext::set_matrix4x4(u32, const Matrix4x4&) {}
bool ShaderContext::get_vector3(u32, Vector3&) const { return false; }

ShaderBinding ShaderContext::binding(u32 index) const {
    if (index >= passes.size())
        return ShaderBinding{nullptr, nullptr};
    return ShaderBinding{passes[index].shader, passes[index].variables};
}

ShaderVariableList::~ShaderVariableList() {
    allocator->deallocate(data);
    variables.free();
}

void ShaderVariableList::add(const ShaderVariableRecord& record) { variables.push_back(record); }
bool ShaderVariableList::allocate() { return false; }
void ShaderVariableList::set_scalar(u32, f32) {}
u8* ShaderVariableList::address(u32) const { return nullptr; }

VariableLocation VariableBlock::find_buffer_variable(const char*, const char*) const {
    return {nullptr, no_variable_offset};
}
VariableLocation VariableBlock::find_variable(u32) const { return {nullptr, no_variable_offset}; }
u8* VariableBlock::find_resource(const char*) const { return nullptr; }

}  // namespace torven
