// Arbitrary bytes as a "level" resource: refused, or loaded, brought in and
// spawned into a world (with its prototype, links and flow graph), its
// timers run, then unloaded.

#include <cstddef>
#include <cstdint>

#include "fuzz_world.h"
#include "world/level.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    using namespace torven;
    if (size > 1u << 20)
        return 0;
    test::FuzzWorld& fuzz = test::fuzz_world();
    LevelResource* resource = load_level_resource(data, static_cast<u32>(size), default_allocator(), nullptr);
    if (!resource)
        return 0;
    bring_in_level_resource(resource);
    World& world = fuzz.fresh();
    Level* level = world.load_level(resource, -2);
    level->trigger_level_loaded();
    level->update(0.5f);
    level->update(0.5f);
    fuzz.done();
    unload_level_resource(resource, default_allocator(), nullptr);
    return 0;
}
