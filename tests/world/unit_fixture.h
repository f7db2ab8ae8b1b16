#pragma once
// Fixture "unit" resources for the world's tests: written by the content
// tools' unit writer and read back by the engine's loader.

#include <vector>

#include "content/unit_resource_writer.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/io/shared_buffer.h"
#include "foundation/io/stream_reader.h"
#include "foundation/memory/memory.h"
#include "world/unit_resource.h"

namespace torven::test {

inline UnitResource* load_unit(const std::vector<std::uint8_t>& bytes, RenderResourceContext* context = nullptr,
                               Allocator& allocator = default_allocator()) {
    MemoryInputBuffer buffer(bytes.data(), static_cast<u32>(bytes.size()));
    StreamReader reader(SharedBuffer::view(buffer));
    return load_unit_resource(Id64(0x1234u), reader, allocator, context);
}

// A unit of three nodes (root, child, leaf) with a mesh on the leaf.
inline content::UnitSource three_node_unit() {
    content::UnitSource unit = content::minimal_unit_source();
    unit.nodes.push_back(
        content::UnitNodeSource{content::translation_matrix(1, 0, 0), content::translation_matrix(1, 0, 0), 0, 11});
    unit.nodes.push_back(
        content::UnitNodeSource{content::translation_matrix(0, 1, 0), content::translation_matrix(1, 1, 0), 1, 12});
    unit.geometries.push_back(content::triangle_geometry());
    unit.meshes.push_back(content::UnitMeshSource{0x55, 2, unit.table_geometry(0), 0, 1});
    return unit;
}

}  // namespace torven::test
