#pragma once
// Shared pieces of the sound tests: a sound world on a null output whose
// blocks the test pulls, "wav" blocks kept alive with their names, the
// committed Ogg fixture (0.25 s, 44.1 kHz stereo) and the Vorbis fuzz
// target's seeds (mutations of the fixture).

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "content/sound_writer.h"
#include "sound/sound_world.h"
#include "support/translated.h"

namespace torven::test {

inline std::vector<u8> read_fixture(const char* name) {
    std::ifstream in(std::string(SOUND_FIXTURES) + "/" + name, std::ios::binary);
    return std::vector<u8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream of a Vorbis fuzz seed: the file without its first byte, which
// holds the fuzz target's flags.
inline std::vector<u8> read_vorbis_seed(const char* name) {
    std::ifstream in(std::string(VORBIS_SEEDS) + "/" + name, std::ios::binary);
    std::vector<u8> seed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!seed.empty())
        seed.erase(seed.begin());
    return seed;
}

inline SoundResource resource(const std::vector<u8>& block, const char* name = "test") {
    return SoundResource{block.data(), static_cast<u32>(block.size()), name};
}

// A constant mono float signal, long enough to reach a steady state.
inline std::vector<u8> dc_mono(f32 value, u32 frames = 4800, u32 group = 0) {
    return content::write_wav_float(1, 48000, std::vector<float>(frames, value), group);
}

// A reverb that adds nothing, so the direct path is measured alone.
inline std::vector<u8> silent_environment() {
    content::SoundEnvironment e;
    e.room = -10000;
    e.reverb = -10000;
    e.reflections = -10000;
    return content::write_sound_environment(e);
}

}  // namespace torven::test
