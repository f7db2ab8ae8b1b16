#pragma once
// What the end-to-end game finds before it starts, in the process test, the
// in-process one and the benchmark alike: its configuration folder (crash
// report, saves, user settings) holds a broken save, which the save phase
// must fail to load, and its pads, keys and mouse follow the fake input
// script.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace torven::test {

inline void prepare_game_config(const std::string& config_folder) {
    std::filesystem::create_directories(config_folder + "/vantor_e2e/saves");
    std::ofstream(config_folder + "/vantor_e2e/saves/e2e_broken.sav", std::ios::binary) << std::string(64, 'Z');
}

// In the process that runs the game (the child, before exec).
inline void use_fake_input_script() { ::setenv("VANTOR_FAKE_INPUT", E2E_FAKE_INPUT, 1); }

}  // namespace torven::test
