// "wav" blocks into SoundWorld::play and a few mixed blocks, and the same
// bytes as a "sound_environment" into the reverb: no crash, no read outside
// the block, a refused block leaves no voice.
#include <cstring>
#include <vector>

#include "foundation/memory/memory.h"
#include "sound/sound_world.h"

using namespace torven;

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    static Allocator* allocator = memory_init();
    (void)allocator;
    if (size > (1u << 20))
        return 0;
    std::vector<u8> block(data, data + size);  // exact size, so overreads are seen
    audio::NullOutput out(2, 48000);
    {
        SoundWorld world(nullptr, nullptr, false, &out);
        SoundResource r{block.data(), static_cast<u32>(block.size()), "fuzz"};
        world.set_environment(r);
        u32 id = world.play(r, size % 2 == 1, 0);
        if (id == 0 && world.voice_count() != 0)
            __builtin_trap();
        world.set_position(id, matrix4x4_identity());
        for (int i = 0; i < 3; ++i) {
            world.update();
            out.render(512);
        }
    }
    return 0;
}
