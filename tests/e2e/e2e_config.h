#pragma once
// What the end-to-end game finds before it starts, in the process test and
// the in-process one alike: its configuration folder (crash report, saves,
// user settings) holds a broken save, which the save phase must fail to
// load, and its pads, keys and mouse follow the fake input script.

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/temp_directory.h"

namespace torven::test {

inline void prepare_game_config(const TempDirectory& config) {
    std::filesystem::create_directories(config / "vantor_e2e/saves");
    config.write_file("vantor_e2e/saves/e2e_broken.sav", std::string(64, 'Z'));
}

// In the process that runs the game (the child, before exec).
inline void use_fake_input_script() { ::setenv("VANTOR_FAKE_INPUT", E2E_FAKE_INPUT, 1); }

}  // namespace torven::test
