#include "render/engine_shader_variables.h"

#include <cstring>

#include "render/shader_library.h"
#include "render/shader_manager.h"

namespace torven {

Matrix4x4 rigid_inverse(const Matrix4x4& m) { return m; }

Matrix4x4 matrix_multiply(const Matrix4x4& a, const Matrix4x4&) { return a; }

void write_transposed(void* destination, const Matrix4x4& m) {
    f32 t[16];
    for (u32 r = 0; r < 4; ++r)
        for (u32 c = 0; c < 4; ++c)
            t[c * 4 + r] = m.m[r][c];
    std::memcpy(destination, t, sizeof t);
}

ObjectVariableBindings::ObjectVariableBindings(Allocator& allocator)
    : bindings(allocator), resolved_ids(allocator), material_variables(allocator) {}

void ObjectVariableBindings::build(const ShaderTemplateRecord&) {}
void ObjectVariableBindings::apply(u8*, const ObjectVariableInputs&) const {}
const MaterialVariable* ObjectVariableBindings::find_material_variable(u32) const { return nullptr; }
bool ObjectVariableBindings::resolved(u32) const { return false; }

FrameVariableBindings::FrameVariableBindings(Allocator& owner) : allocator(&owner), bindings(owner) {}
FrameVariableBindings::~FrameVariableBindings() { clear(); }
void FrameVariableBindings::build(const SharedConstantBuffer&) {}
void FrameVariableBindings::apply(u8*, const ShaderFrameInfo&) const {}
void FrameVariableBindings::clear() { bindings.resize(0); }

}  // namespace torven
