// Arbitrary bytes as a "level" resource whose navigation mesh a flock takes:
// refused, or walked from points and polygons drawn from the bytes.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ai/navigation_mesh.h"
#include "foundation/memory/memory.h"
#include "world/level_resource.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    using namespace torven;
    if (size > 1u << 20)
        return 0;
    if (!memory_initialized())
        memory_init();
    LevelResource* resource = load_level_resource(data, static_cast<u32>(size), default_allocator(), nullptr);
    if (!resource)
        return 0;
    bring_in_level_resource(resource);
    NavigationMesh mesh;
    if (make_navigation_mesh(*resource, mesh) && mesh.count != 0) {
        for (size_t at = 0; at + 12 <= size && at < 12 * 16; at += 12) {
            Vector3 p;
            std::memcpy(&p, data + at, sizeof p);
            i32 polygon = mesh.find_polygon(p);
            mesh.move_on(p, polygon);
            polygon = static_cast<i32>(data[at] % (mesh.count + 1));
            mesh.move_on(p, polygon);
        }
    }
    unload_level_resource(resource, default_allocator(), nullptr);
    return 0;
}
