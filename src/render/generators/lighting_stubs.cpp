// The lighting and shadow modifier families until they are built: they
// refuse their descriptions, so nothing of theirs ever runs.

#include "render/resource_generator.h"

namespace torven::resource_generator {

namespace {
ModifierBase* not_available(const char* type) {
    refuse("\"%s\" is not available", type);
    return nullptr;
}
}  // namespace

ModifierBase* read_deferred_shading(const ConfigView&, const BuildParameters&) {
    return not_available("deferred_shading");
}
void execute_deferred_shading(ModifierBase&, RenderContext&, u32, u32, ExecutionRecord&) {}

ModifierBase* read_cascaded_shadow_mapping(const ConfigView&, const BuildParameters&) {
    return not_available("cascaded_shadow_mapping");
}
void execute_cascaded_shadow_mapping(ModifierBase&, RenderContext&, u32, u32, ExecutionRecord&) {}

ModifierBase* read_tiled_deferred_shading(const ConfigView&, const BuildParameters&) {
    return not_available("tiled_deferred_shading");
}
void execute_tiled_deferred_shading(ModifierBase&, RenderContext&, u32, u32, ExecutionRecord&) {}

}  // namespace torven::resource_generator
