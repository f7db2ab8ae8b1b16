#pragma once
// What the device is initialised with (render command 1). The application
// fills it from the settings "adapter_index", "fullscreen_output",
// "d3d_debug" and "vsync", with sample count 1, quality 0 and minimum
// feature level 0xA000.

#include "foundation/core/types.h"

namespace torven {

struct DeviceInitParams {
    u32 adapter_index;
    u32 output_index;
    u32 sample_count;
    u32 sample_quality;
    bool debug;
    bool vsync;
    u32 minimum_feature_level;
};

}  // namespace torven
