#include "render/d3d11/render_resource.h"

namespace torven {

const char* const vertex_semantic_names[vertex_semantic_count] = {
    "POSITION", "NORMAL", "TANGENT", "BINORMAL", "TEXCOORD", "COLOR", "BLENDINDICES", "BLENDWEIGHTS",
};

}  // namespace torven
