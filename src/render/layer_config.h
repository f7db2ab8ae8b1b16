#pragma once
// The layers of a render configuration, as render contexts draw in them.
//
// A layer configuration is one entry of the configuration's "layer_configs":
// its layers in reading order, and its index in the sorted table, which is
// the layer slot (0 to 3) whose pass keys the shaders use. A render context
// draws in one configuration at a time (RenderContext::set_layer).
//
//   context.set_layer(&config, &resources);

#include "foundation/core/array.h"
#include "foundation/core/types.h"

namespace torven {

struct LayerRecord {
    u32 name;  // high 32 bits of the name's Id64
    u32 sort;  // SortMode
    u64 key;   // the layer number << 55 (its high half << 23)
    u32 render_targets[8];
    u32 depth_stencil_target;
    u32 resource_generator;
    i32 max_resolve_count;  // -1: no limit
};

struct LayerConfig {
    explicit LayerConfig(Allocator& allocator) : layers(allocator) {}

    u32 name = 0;
    Array<LayerRecord> layers;
    u32 index = 0;  // position in the sorted table: the layer slot
};

}  // namespace torven
