// Arbitrary bytes as a loaded "render_config": the blob must pass relocation,
// then every section this build reads (global resources, layer
// configurations, resource generators, viewport templates) is read without
// leaving the blob,
// whatever offsets, shared blocks, nesting and array types it holds.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "foundation/config/value_blob.h"
#include "foundation/memory/memory.h"
#include "render/render_config.h"
#include "render/render_settings.h"
#include "render/resource_generator.h"

using namespace torven;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        memory_init();
        create_render_settings();
        return true;
    }();
    (void)ready;
    if (size > (1u << 20))
        return 0;
    // Blobs are used in place at 4-byte alignment.
    std::unique_ptr<u32[]> words(new u32[size / 4 + 1]);
    std::memcpy(words.get(), data, size);
    if (!ValueBlob::relocate(words.get(), static_cast<u32>(size)))
        return 0;
    const ConfigView root = ValueBlob::root(words.get());

    RenderResourceSet set(default_allocator());
    set.parse_resource_list(root.get("global_resources"), nullptr, nullptr);

    // Generators check their names against the set just read.
    ResourceGeneratorTable generators(default_allocator());
    const resource_generator::BuildParameters parameters{&generators, nullptr, nullptr, nullptr, nullptr,
                                                         nullptr,     &set,    nullptr, nullptr};
    generators.build(root.get("resource_generators"), parameters);
    generators.release_all(nullptr);
    set.remove_owned();

    LayerConfigTable layers(default_allocator());
    layers.parse(root.get("layer_configs"));

    const ConfigView viewports = root.get("viewports");
    const u32 count = viewports.type() == ConfigView::type_object ? viewports.size() : 0;
    for (u32 i = 0; i < count && i < 64; ++i) {
        const char* key = nullptr;
        ViewportTemplate view(default_allocator());
        ConfigReader entry(viewports.entry_at(static_cast<int>(i), &key), nullptr, "viewport");
        view.read(entry);
        view.release();
    }
    return 0;
}
