/*
 * Forwards a whole resource set to the apply_material_resources overload that takes an entry
 * pointer and a count.
 */
#include "render/render_config.h"
#include "render/shader_resources.h"

namespace torven {

void ShaderResources::apply_material_resources(VariableBlock& block, RenderDevice& device,
                                               const RenderResourceSet& resources) const {
    apply_material_resources(block, device, resources.entries().data(), resources.entries().size());
}

}  // namespace torven
