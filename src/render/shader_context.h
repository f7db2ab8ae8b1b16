#pragma once
// A render object's copy of one shader selector: for every shader context
// index the chosen template and a private variable block holding that
// template's constant buffers and resource handles for this object; and the
// variable list a render object fills itself.
//
// A context is empty until ShaderManager::find_template fills it; refilling
// it (another selector, or after a library reload) carries every value over
// whose name, kind, type and count the new template shares. The owner
// releases it before the templates go (blocks come from the templates'
// allocators). One thread at a time; the render thread reads the blocks of
// the draws it records.
//
//   ShaderContext context(allocator);
//   shaders.find_template(name_id("mesh"), context);
//   context.set_vector3(name_id("tint"), Vector3{1, 0, 0});

#include "foundation/core/array.h"
#include "foundation/math/math_types.h"
#include "render/shader_binding.h"
#include "render/shader_library.h"

namespace torven {

class ShaderResources;

struct ShaderContextPass {
    ShaderResources* shader;    // null: no template for this context index
    VariableBlock* variables;   // null with no template
};
static_assert(sizeof(ShaderContextPass) == 16, "see docs/layout.md");

class ShaderContext {
public:
    explicit ShaderContext(Allocator& allocator) : passes(allocator) {}
    // Releases the blocks.
    ~ShaderContext();
    ShaderContext(const ShaderContext&) = delete;
    ShaderContext& operator=(const ShaderContext&) = delete;

    // Frees every variable block to its template and clears valid; the
    // passes keep their templates.
    void release();

    // Material setters: every pass whose template has a material variable of
    // that name gets the value; others are left alone. Matrices are written
    // transposed.
    void set_scalar(u32 name, f32 value);
    void set_vector2(u32 name, const f32 value[2]);
    void set_vector3(u32 name, const Vector3& value);
    void set_matrix4x4(u32 name, const Matrix4x4& value);
    // As set_matrix4x4 for a single matrix; an array of matrices takes the
    // value in element index only, and nothing past its end (a modifier
    // that hands one value per slice to one material).
    void set_matrix4x4_element(u32 name, u32 index, const Matrix4x4& value);
    // From the first pass that has the variable; false (out unchanged) when
    // none has.
    bool get_vector3(u32 name, Vector3& out) const;

    // What a draw in context index i binds; {null, null} past the passes.
    ShaderBinding binding(u32 index) const;

    u8 valid = 0;
    Array<ShaderContextPass> passes;  // by the shader manager's context index
};

// A constant buffer that a render object fills itself (the shading
// environment and some generators): variables laid out in list order, each
// at the running size rounded up to 4.
class ShaderVariableList {
public:
    explicit ShaderVariableList(Allocator& allocator) : allocator(&allocator), variables(allocator) {}
    ~ShaderVariableList();
    ShaderVariableList(const ShaderVariableList&) = delete;
    ShaderVariableList& operator=(const ShaderVariableList&) = delete;

    void add(const ShaderVariableRecord& record);
    // Lays the variables out and allocates size bytes (zeroed), freeing the
    // previous data. False when the layout passes 4 GiB or a type is unknown
    // (data is then null).
    bool allocate();
    // Writes the first variable of that name (nothing when there is none or
    // the list is not allocated).
    void set_scalar(u32 name, f32 value);
    // data + the variable's offset; null past the list or before allocate.
    u8* address(u32 index) const;

    Allocator* allocator;
    Array<ShaderVariableRecord> variables;
    u32 size = 0;
    u8* data = nullptr;
};

}  // namespace torven
