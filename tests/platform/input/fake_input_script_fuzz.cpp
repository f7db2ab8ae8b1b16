// Arbitrary bytes as a fake input script: parsing never fails other than by
// returning false, and a parsed script runs through a few frames (with the
// rumble cue given) on the fakes without fault.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "input/direct_input.h"
#include "input/fake_input_script.h"
#include "input/input_backend.h"
#include "input/key_state.h"
#include "input/xinput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    win32::set_input_backend(win32::InputBackend::fake);
    win32::FakeInputScript script;
    std::string error;
    if (!win32::parse_fake_input_script(std::string_view(reinterpret_cast<const char*>(data), size), script,
                                        error)) {
        if (error.rfind("line ", 0) != 0 && error.find("larger") == std::string::npos)
            __builtin_trap();
        return 0;
    }
    win32::fake_pads::reset();
    win32::fake_input::run_script(script);
    const win32::XINPUT_VIBRATION on{1, 1};
    for (int frame = 0; frame < 8; ++frame) {
        for (std::uint32_t pad = 0; pad < win32::XUSER_MAX_COUNT; ++pad) {
            win32::XINPUT_STATE state;
            win32::xinput_get_state(pad, &state);
            if (frame == 3)
                win32::xinput_set_state(pad, &on);
        }
        win32::begin_input_frame();
    }
    win32::fake_input::stop_script();
    win32::fake_input::release_all_keys();
    dinput::fake::reset();
    return 0;
}
