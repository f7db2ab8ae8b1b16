/*
 * Settles the input back end on the first query or by explicit choice, and keeps it in two globals
 * that the per-frame call consults.
 */
#include "input_backend.h"

#include "fake_input_script.h"

#include "window/win32_window.h"

namespace win32 {

namespace {
bool chosen = false;
InputBackend current = InputBackend::fake;
}  // namespace

InputBackend input_backend() {
    if (!chosen) {
        current = window_backend() == Backend::sdl ? InputBackend::sdl : InputBackend::fake;
        // Set before the script runs, so a query made while it starts returns at once instead of
        // choosing again.
        chosen = true;
        if (current == InputBackend::fake)
            detail::run_fake_input_from_environment();
    }
    return current;
}

void set_input_backend(InputBackend backend) {
    if (chosen && backend != current)
        close_input_devices();
    current = backend;
    chosen = true;
}

void begin_input_frame() {
    if (input_backend() == InputBackend::fake)
        detail::advance_fake_input_script();
}

void close_input_devices() {
    detail::close_sdl_pads();
    detail::close_sdl_mouse();
}

}  // namespace win32
