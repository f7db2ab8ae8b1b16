#pragma once
// A script of timed steps for the fake input back end, so that a whole
// process (a headless game under test) reads scripted pads, keys and mouse.
// When the back end is picked on its own (not by set_input_backend) and comes
// out fake, the file the environment variable VANTOR_FAKE_INPUT names is read
// and run. A file that cannot be read or parsed is reported on stderr (with
// its line) and the fakes stay idle, as without the variable.
//
// The file: one step per line, words separated by blanks, '#' starts a
// comment. A step sets a state that holds from its frame on:
//
//   <frame> pad <0-3> connect | disconnect
//   <frame> pad <0-3> <button> down | up
//           d_up d_down d_left d_right start back left_thumb right_thumb
//           left_shoulder right_shoulder a b x y
//   <frame> pad <0-3> <axis> <value>
//           left_x left_y right_x right_y: -32768 to 32767 (y up)
//           left_trigger right_trigger: 0 to 255
//   <frame> key <key> down | up
//           a key name of the US layout, blanks written as '_', any case
//           ("a", "space", "page_up", "num_5"), or a virtual-key code
//           0x01 to 0xFF; not the generic Shift, Ctrl and Alt codes
//           (0x10-0x12), which read as down while a sided key is
//   <frame> mouse left | right | middle | x1 | x2  down | up
//   <frame> mouse move <dx> <dy> <wheel>
//           the motion every DirectInput mouse read reports, wheel in
//           units of 120 a notch (-1000000 to 1000000 each)
//   wait rumble <0-3>
//
// A key sets both the key state and the DirectInput keyboard; a mouse button
// both the DirectInput mouse and its virtual-key code. Frame 0's steps apply
// when the script starts, before any device is read; frame n's at the n-th
// begin_input_frame() (input_backend.h), before that frame's reads. Frames
// run from 0 to 100000000 and never go back within a part of the file. The
// steps after "wait rumble p" count their frames from the first frame that
// begins with pad p sent a vibration that is not zero: a game under test
// starts the rest of the script when it is ready, whatever frame that is.
//
//   # A pressed for two frames once the game rumbles pad 0
//   0 pad 0 connect
//   wait rumble 0
//   1 pad 0 a down
//   3 pad 0 a up
//
// Main thread only, as the fakes it drives.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace win32 {

struct FakeInputStep {
    enum class Kind : std::uint8_t { plug, pad_button, pad_axis, key, mouse_button, mouse_move, wait_rumble };
    enum class Axis : std::uint8_t { left_x, left_y, right_x, right_y, left_trigger, right_trigger };

    Kind kind;
    std::uint32_t frame;    // within its part of the file; 0 for wait_rumble
    std::uint32_t target;   // pad index, virtual-key code or mouse button index (0-4)
    std::uint32_t control;  // pad button bit or Axis
    std::int32_t value[3];  // down (1) or up (0), connected (1) or not, an axis value, or the motion
};

struct FakeInputScript {
    std::vector<FakeInputStep> steps;
};

// The largest file read, and the largest frame.
constexpr std::size_t fake_input_max_bytes = 1u << 20;
constexpr std::uint32_t fake_input_max_frame = 100000000;

// Parses a script. False, with error naming the line and what is wrong in it,
// for anything but the lines above.
bool parse_fake_input_script(std::string_view text, FakeInputScript& out, std::string& error);

namespace fake_input {
// Runs script on the fakes from now on (replacing a script that ran): its
// frame 0 steps apply at once.
void run_script(FakeInputScript script);
// Reads and runs the file; false (the reason on stderr) when it cannot be
// read or parsed, and no script runs.
bool run_script_file(const char* path);
// Stops the script; the states it set stay.
void stop_script();
}  // namespace fake_input

namespace detail {
// Moves the running script on by one frame (from begin_input_frame()).
void advance_fake_input_script();
// Runs the file VANTOR_FAKE_INPUT names, if it names one.
void run_fake_input_from_environment();
}  // namespace detail

}  // namespace win32
