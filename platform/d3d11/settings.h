#pragma once
// The stand-in's settings as factories and devices read them (internal):
// the adapters and outputs to list and the highest feature level.
//
// Any thread; set_adapters and set_max_feature_level (standin.h) write them
// under the same lock.
//
//   for (const AdapterRecord& a : configured_adapters()) list(a.description);

#include <cstdint>
#include <string>
#include <vector>

#include "d3d11/standin.h"

namespace d3d11_gl {

struct AdapterRecord {
    std::string description;  // UTF-8
    std::vector<OutputSettings> outputs;
    std::uint64_t memory = 0;  // bytes, reported as shared system memory
};

// The configured adapters, or the default one (window-system displays with
// SDL, one 1920 x 1080 output headless). An adapter's memory is the device's
// share of the machine's: OpenGL does not tell it, and the drivers the
// stand-in runs on (a software rasteriser first of all) keep their resources
// in system memory, of which a Direct3D adapter reports half as shared.
std::vector<AdapterRecord> configured_adapters();
D3D_FEATURE_LEVEL configured_max_feature_level();
bool configured_shaders_checked_when_made();

}  // namespace d3d11_gl
