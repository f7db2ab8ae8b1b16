#pragma once
// A scene material: friction and restitution with their combine modes.
// Internal; main thread.

#include "physx/nx_material.h"

namespace nxi {

class MaterialImpl final : public NxMaterial {
public:
    MaterialImpl(NxMaterialIndex index, const NxMaterialDesc& desc) : index_(index), desc_(desc) {}

    NxMaterialIndex getMaterialIndex() override { return index_; }
    void loadFromDesc(const NxMaterialDesc& desc) override { desc_ = desc; }
    void saveToDesc(NxMaterialDesc& desc) const override { desc = desc_; }

    const NxMaterialDesc& desc() const { return desc_; }

private:
    NxMaterialIndex index_;
    NxMaterialDesc desc_;
};

// Combines two materials' values by the higher of their modes.
inline NxReal combine_material_values(NxReal a, NxCombineMode mode_a, NxReal b, NxCombineMode mode_b) {
    switch (mode_a > mode_b ? mode_a : mode_b) {
    case NX_CM_MIN: return a < b ? a : b;
    case NX_CM_MULTIPLY: return a * b;
    case NX_CM_MAX: return a > b ? a : b;
    default: return (a + b) * 0.5f;
    }
}

} // namespace nxi
