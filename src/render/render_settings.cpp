#include "render/render_settings.h"

#include "foundation/containers/murmur_hash.h"
#include "foundation/core/assert.h"
#include "foundation/memory/memory.h"

namespace torven {

namespace {

Array<u32>* channels;
ConfigTree* settings_store;
ConfigTree* caps_store;

}  // namespace

void create_render_settings() {
    TORVEN_ASSERT(!settings_store, "render settings created twice");
    Allocator& allocator = application_static_allocator();
    channels = allocator.make_new<Array<u32>>(allocator);
    settings_store = ConfigTree::create(allocator, allocator);
    caps_store = ConfigTree::create(allocator, allocator);
    TORVEN_ASSERT(channels && settings_store && caps_store, "no memory for the render settings");
}

void destroy_render_settings() {
    Allocator& allocator = application_static_allocator();
    channels->free();
    allocator.delete_object(channels);
    allocator.delete_object(settings_store);
    allocator.delete_object(caps_store);
    channels = nullptr;
    settings_store = caps_store = nullptr;
}

ConfigTree& render_settings() { return *settings_store; }
ConfigTree& render_caps() { return *caps_store; }
Array<u32>& texture_channels() { return *channels; }

void merge_render_settings(const ConfigView& source) { ConfigTree::merge(*settings_store, source); }
void merge_render_caps(const ConfigView& source) { ConfigTree::merge(*caps_store, source); }

void set_texture_channels(const ConfigView& names) {
    channels->resize(0);
    if (names.type() != ConfigView::type_array)
        return;
    const u32 count = names.size();
    for (u32 i = 0; i < count; ++i)
        channels->push_back(Id64(String(names.at(static_cast<int>(i)).to_string())).id32());
}

}  // namespace torven
