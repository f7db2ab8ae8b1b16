// Arbitrary bytes as a raw "animation" block: the check must refuse or accept
// them without reading outside; an accepted block is then decoded forwards,
// backwards and past its end by the job kernel (linked in here) on a decoder
// state of the block's size, and every pose it decodes must be finite.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "animation/animation_resource.h"
#include "foundation/threads/kernel_descriptor.h"
#include "job_tarn/key_stream.h"

extern "C" void update_kernel(torven::KernelData* data);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    using namespace torven;
    if (size > 1u << 20)
        return 0;
    // An exact-size copy, so any read past the block is caught.
    std::vector<u8> block(data, data + size);
    if (!validate_animation(block.data(), u32(block.size()), nullptr))
        return 0;
    f32 length;
    u32 bones;
    const u8* stream = animation_key_stream(block.data(), &length, &bones);
    std::vector<u64> state_memory(AnimationDecoderState::size_for(bones) / 8 + 1);
    auto* state = reinterpret_cast<AnimationDecoderState*>(state_memory.data());
    state->initialise(bones);
    std::vector<f32> rotations(4 * bones + 4), positions(3 * bones + 3);
    AnimationPlayerJobInput in{};
    in.length = length;
    in.loop = 1;
    in.bone_count = bones;
    in.stream_start = stream;
    in.stream_position = state->reset(stream);
    in.rotations = rotations.data();
    in.positions = positions.data();
    in.decoder_state = state;
    const f32 times[] = {0.0f,          0.1f,          length * 0.25f, length * 0.5f, length * 0.75f, length,
                         length + 0.5f, 0.05f,         1e6f,           -1.0f,         length * 0.3f};
    for (f32 t : times) {
        in.new_time = t;
        in.seek = t == 0.05f;
        in.seek_time = 0.02f;
        AnimationPlayerJobOutput out{};
        KernelData slice{};
        slice.streams[0] = {&in, sizeof in, 0};
        slice.streams[1] = {&out, sizeof out, 1};
        slice.item_count = 1;
        update_kernel(&slice);
        in.stream_position = out.stream_position;
        in.loop_count = out.loop_count;
        for (u32 i = 0; i < 4 * bones; ++i)
            if (!std::isfinite(rotations[i]))
                std::abort();
        for (u32 i = 0; i < 3 * bones; ++i)
            if (!std::isfinite(positions[i]))
                std::abort();
    }
    return 0;
}
