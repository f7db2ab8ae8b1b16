#pragma once
// Which back end the input stand-ins (key state, DirectInput, XInput) use:
// SDL, reading the real keyboard, mouse and game controllers, or the fake,
// whose states tests script. Unless set, the choice follows the window system:
// SDL when the window uses SDL, the fake when it is headless (no display means
// no device to read). When the fake is picked that way, it runs the script
// of timed steps that VANTOR_FAKE_INPUT names (fake_input_script.h). Main
// thread only.
//
//   win32::set_input_backend(win32::InputBackend::fake);   // in a test
//   win32::fake_input::set_key(win32::VK_SHIFT, true);

namespace win32 {

enum class InputBackend { sdl, fake };

InputBackend input_backend();
// Picks the back end; the SDL devices already open are closed when it changes.
void set_input_backend(InputBackend backend);
// Closes the SDL game controllers and the mouse wheel watch; the next read
// opens what it needs again. Called when the devices' owner goes away.
void close_input_devices();
// Marks the start of a frame's device reads, before the first of them: the
// fake back end's script applies that frame's steps.
void begin_input_frame();

namespace detail {
// Closes what the SDL back ends opened (pads, mouse wheel watch).
void close_sdl_pads();
void close_sdl_mouse();
}  // namespace detail

}  // namespace win32
