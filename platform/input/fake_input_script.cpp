/*
 * Parses a text script of timed input steps and plays it into the fake pads, keys and mouse. The
 * parser turns each line into a step and rejects the whole script at the first bad line.
 * run_script hands the steps to the single Runner, and each call of advance_fake_input_script then
 * counts one frame and applies the steps that have come due, strictly in order. A wait step holds
 * up everything after it until its pad rumbles, then restarts the frame count. The Runner keeps
 * complete pad and mouse states because the fakes are set with whole states, while a step changes
 * one part.
 */
#include "fake_input_script.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "direct_input.h"
#include "key_state.h"
#include "key_table.h"
#include "xinput.h"

namespace win32 {

namespace {

using Step = FakeInputStep;

struct Name {
    const char* text;
    std::uint32_t value;
};

constexpr Name pad_buttons[] = {
    {"d_up", XINPUT_GAMEPAD_DPAD_UP},
    {"d_down", XINPUT_GAMEPAD_DPAD_DOWN},
    {"d_left", XINPUT_GAMEPAD_DPAD_LEFT},
    {"d_right", XINPUT_GAMEPAD_DPAD_RIGHT},
    {"start", XINPUT_GAMEPAD_START},
    {"back", XINPUT_GAMEPAD_BACK},
    {"left_thumb", XINPUT_GAMEPAD_LEFT_THUMB},
    {"right_thumb", XINPUT_GAMEPAD_RIGHT_THUMB},
    {"left_shoulder", XINPUT_GAMEPAD_LEFT_SHOULDER},
    {"right_shoulder", XINPUT_GAMEPAD_RIGHT_SHOULDER},
    {"a", XINPUT_GAMEPAD_A},
    {"b", XINPUT_GAMEPAD_B},
    {"x", XINPUT_GAMEPAD_X},
    {"y", XINPUT_GAMEPAD_Y},
};

constexpr Name pad_axes[] = {
    {"left_x", static_cast<std::uint32_t>(Step::Axis::left_x)},
    {"left_y", static_cast<std::uint32_t>(Step::Axis::left_y)},
    {"right_x", static_cast<std::uint32_t>(Step::Axis::right_x)},
    {"right_y", static_cast<std::uint32_t>(Step::Axis::right_y)},
    {"left_trigger", static_cast<std::uint32_t>(Step::Axis::left_trigger)},
    {"right_trigger", static_cast<std::uint32_t>(Step::Axis::right_trigger)},
};

// The DirectInput button index of each, and its virtual-key code.
constexpr Name mouse_buttons[] = {{"left", 0}, {"right", 1}, {"middle", 2}, {"x1", 3}, {"x2", 4}};
// Indexed by the values of mouse_buttons, so both tables must keep the same order. Code 3 is
// skipped because Windows gives it to VK_CANCEL.
constexpr std::uint32_t mouse_button_vk[] = {1, 2, 4, 5, 6};

// Fits the 32-bit step value. The error text in read_device_step repeats the number and has to
// change with it.
constexpr std::int32_t max_mouse_motion = 1000000;

// Matches exactly, including case, and leaves out untouched when nothing matches.
bool find_name(const Name* names, std::size_t count, std::string_view word, std::uint32_t& out) {
    for (std::size_t i = 0; i < count; ++i)
        if (word == names[i].text) {
            out = names[i].value;
            return true;
        }
    return false;
}

template <std::size_t N>
bool find_name(const Name (&names)[N], std::string_view word, std::uint32_t& out) {
    return find_name(names, N, word, out);
}

// A decimal whole number with an optional '-', within low .. high.
bool read_integer(std::string_view word, std::int64_t low, std::int64_t high, std::int64_t& out) {
    std::size_t i = 0;
    const bool negative = !word.empty() && word[0] == '-';
    if (negative)
        ++i;
    // Refuses an empty word and a lone "-". At most ten digits, leading zeros included, keep the
    // sum far below the 64-bit limit, so the loop needs no overflow test.
    if (i == word.size() || word.size() - i > 10)
        return false;
    std::int64_t value = 0;
    for (; i < word.size(); ++i) {
        if (word[i] < '0' || word[i] > '9')
            return false;
        value = value * 10 + (word[i] - '0');
    }
    out = negative ? -value : value;
    // out is written even when the number is out of range, so it counts only when the result is
    // true.
    return out >= low && out <= high;
}

// Compares without regard to case, with each space of the table's name written as "_", since a
// script's words are split at blanks. Both lengths must agree: a shorter word fails inside the
// loop, a longer one at the end.
bool same_key_name(std::string_view word, const char* name) {
    std::size_t i = 0;
    for (; name[i]; ++i) {
        if (i == word.size())
            return false;
        const char c = name[i] == ' ' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
        if (static_cast<char>(std::tolower(static_cast<unsigned char>(word[i]))) != c)
            return false;
    }
    return i == word.size();
}

// A key name of the table or "0x" and one or two hex digits.
bool read_key(std::string_view word, std::uint32_t& vk) {
    // "0x1B" gives 1 * 16 + 11 = 27. "0x" alone or with three digits fails the length test and is
    // looked up as a key name instead.
    if (word.size() > 2 && word.size() <= 4 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
        vk = 0;
        for (std::size_t i = 2; i < word.size(); ++i) {
            const int c = std::tolower(static_cast<unsigned char>(word[i]));
            if (!std::isxdigit(c))
                return false;
            vk = vk * 16 + static_cast<std::uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
        }
        // Two digits cannot exceed 0xFF, so only zero is left to refuse.
        return vk >= 1;
    }
    std::uint32_t count = 0;
    const KeyRow* rows = key_rows(&count);
    for (std::uint32_t i = 0; i < count; ++i)
        if (same_key_name(word, rows[i].name)) {
            vk = rows[i].vk;
            return true;
        }
    return false;
}

bool read_up_down(std::string_view word, std::int32_t& down) {
    if (word == "down" || word == "up") {
        down = word == "down" ? 1 : 0;
        return true;
    }
    return false;
}

// The words are views into the line, so the text must outlive them. "\r" counts as a blank, which
// lets files with Windows line ends parse.
std::vector<std::string_view> split_words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
            ++i;
        // False only when trailing blanks have brought the scan to the end, which would otherwise
        // add an empty word.
        if (i > start)
            words.push_back(line.substr(start, i - start));
    }
    return words;
}

// The step of the words after "<frame>"; an empty text on success, else what
// is wrong.
std::string read_pad_step(const std::vector<std::string_view>& w, Step& step) {
    std::int64_t pad;
    if (w.size() < 3 || !read_integer(w[2], 0, XUSER_MAX_COUNT - 1, pad))
        return "a pad number from 0 to 3 is expected after \"pad\"";
    step.target = static_cast<std::uint32_t>(pad);
    // Known before the length is tested, so "connect" with a word too many gets the usage text and
    // not a complaint about an unknown button.
    const bool plug = w.size() >= 4 && (w[3] == "connect" || w[3] == "disconnect");
    if (plug && w.size() == 4) {
        step.kind = Step::Kind::plug;
        step.value[0] = w[3] == "connect" ? 1 : 0;
        return {};
    }
    if (plug || w.size() != 5)
        return "a pad step is \"pad <n> connect|disconnect\", \"pad <n> <button> down|up\" or "
               "\"pad <n> <axis> <value>\"";
    // Buttons are tried before axes; a name must therefore not stand in both tables, or its axis
    // could never be reached.
    if (find_name(pad_buttons, w[3], step.control)) {
        step.kind = Step::Kind::pad_button;
        return read_up_down(w[4], step.value[0]) ? std::string() : "a button is set \"down\" or \"up\"";
    }
    if (!find_name(pad_axes, w[3], step.control))
        return "\"" + std::string(w[3]) + "\" is no pad button or axis";
    step.kind = Step::Kind::pad_axis;
    // Relies on both trigger values coming after the stick values in Step::Axis.
    const bool trigger = step.control >= static_cast<std::uint32_t>(Step::Axis::left_trigger);
    std::int64_t value;
    // The limits are those of the pad's fields, an unsigned byte for triggers and a signed 16-bit
    // number for sticks, so the narrowing casts in apply() lose nothing.
    if (!read_integer(w[4], trigger ? 0 : -32768, trigger ? 255 : 32767, value))
        return trigger ? "a trigger takes a whole number from 0 to 255"
                       : "a stick takes a whole number from -32768 to 32767";
    step.value[0] = static_cast<std::int32_t>(value);
    return {};
}

// Fills in the step from the words, where w[0] is the frame already read by read_line. An empty
// text means success; on failure the step may be half filled and the caller drops it.
std::string read_device_step(const std::vector<std::string_view>& w, Step& step) {
    if (w.size() < 2)
        return "a device (pad, key or mouse) is expected after the frame";
    if (w[1] == "pad")
        return read_pad_step(w, step);
    if (w[1] == "key") {
        if (w.size() != 4)
            return "a key step is \"key <key> down|up\"";
        if (!read_key(w[2], step.target))
            return std::string("\"").append(w[2]) + "\" is no key name or code from 0x01 to 0xFF";
        // These are VK_SHIFT, VK_CONTROL and VK_MENU, refused whether written as a name or as a
        // hex code.
        if (step.target >= 0x10 && step.target <= 0x12)
            return "the generic Shift, Ctrl and Alt codes follow the sided keys; set a sided key";
        step.kind = Step::Kind::key;
        return read_up_down(w[3], step.value[0]) ? std::string() : "a key is set \"down\" or \"up\"";
    }
    if (w[1] != "mouse")
        return std::string("\"").append(w[1]) + "\" is no device (pad, key or mouse)";
    if (w.size() == 6 && w[2] == "move") {
        step.kind = Step::Kind::mouse_move;
        for (int i = 0; i < 3; ++i) {
            std::int64_t value;
            if (!read_integer(w[3 + i], -max_mouse_motion, max_mouse_motion, value))
                return "a mouse motion is three whole numbers from -1000000 to 1000000";
            step.value[i] = static_cast<std::int32_t>(value);
        }
        return {};
    }
    if (w.size() != 4 || !find_name(mouse_buttons, w[2], step.target))
        return "a mouse step is \"mouse left|right|middle|x1|x2 down|up\" or \"mouse move <dx> <dy> <wheel>\"";
    step.kind = Step::Kind::mouse_button;
    return read_up_down(w[3], step.value[0]) ? std::string() : "a mouse button is set \"down\" or \"up\"";
}

// One line without its comment: empty set for a blank line; an empty text
// on success, else what is wrong. last_frame is the frame of the part so far.
std::string read_line(std::string_view line, Step& step, std::uint32_t& last_frame, bool& empty) {
    // Tab and carriage return pass because they separate words. The cast to unsigned char keeps
    // bytes from 0x80 up from looking negative and being refused.
    for (char c : line)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r') || c == 0x7F)
            return "a control character";
    const std::vector<std::string_view> words = split_words(line);
    empty = words.empty();
    if (empty)
        return {};
    std::int64_t number = 0;
    if (words[0] == "wait") {
        if (words.size() != 3 || words[1] != "rumble" || !read_integer(words[2], 0, XUSER_MAX_COUNT - 1, number))
            return "a wait is \"wait rumble <pad 0-3>\"";
        step.kind = Step::Kind::wait_rumble;
        step.target = static_cast<std::uint32_t>(number);
        // Frames after a wait count from its end, so the next line may start again at 0.
        last_frame = 0;
        return {};
    }
    if (!read_integer(words[0], 0, fake_input_max_frame, number))
        return "a line starts with a frame from 0 to " + std::to_string(fake_input_max_frame) + " or \"wait\"";
    // Equal frames are allowed. The order must not go backwards because apply_due_steps stops at
    // the first step that is not yet due.
    if (static_cast<std::uint32_t>(number) < last_frame)
        return "frame " + std::to_string(number) + " comes after frame " + std::to_string(last_frame);
    step.frame = last_frame = static_cast<std::uint32_t>(number);
    return read_device_step(words, step);
}

// --- The running script ----------------------------------------------------

struct Runner {
    // The state of the one script that can run at a time. Assigning a fresh Runner is how a script
    // is both stopped and reset.
    bool running = false;
    FakeInputScript script;
    std::size_t next = 0;
    std::uint64_t frame = 0;       // frames begun since the script started
    std::uint64_t part_start = 0;  // the frame the current part counts from
    XINPUT_GAMEPAD pads[XUSER_MAX_COUNT]{};
    dinput::DIMOUSESTATE2 mouse{};
};
Runner runner;

// For stick axes only: apply() handles the triggers first, as they would end up in the default
// case and move the right stick.
std::int16_t& stick(XINPUT_GAMEPAD& pad, Step::Axis axis) {
    switch (axis) {
    case Step::Axis::left_x: return pad.sThumbLX;
    case Step::Axis::left_y: return pad.sThumbLY;
    case Step::Axis::right_x: return pad.sThumbRX;
    default: return pad.sThumbRY;
    }
}

void apply(const Step& step) {
    switch (step.kind) {
    case Step::Kind::plug:
        fake_pads::plug(step.target, step.value[0] != 0);
        return;
    case Step::Kind::pad_button:
    case Step::Kind::pad_axis: {
        // The change goes into the remembered pad, which is then sent whole, so buttons and axes
        // set by earlier steps stay as they were.
        XINPUT_GAMEPAD& pad = runner.pads[step.target];
        const auto axis = static_cast<Step::Axis>(step.control);
        if (step.kind == Step::Kind::pad_button)
            pad.wButtons = static_cast<std::uint16_t>(step.value[0] ? pad.wButtons | step.control
                                                                     : pad.wButtons & ~step.control);
        else if (axis == Step::Axis::left_trigger)
            pad.bLeftTrigger = static_cast<std::uint8_t>(step.value[0]);
        else if (axis == Step::Axis::right_trigger)
            pad.bRightTrigger = static_cast<std::uint8_t>(step.value[0]);
        else
            stick(pad, axis) = static_cast<std::int16_t>(step.value[0]);
        fake_pads::set_gamepad(step.target, pad);
        return;
    }
    case Step::Kind::key: {
        // The key shows up both as a virtual key and in the DirectInput keyboard state, so code
        // reading either sees the same press.
        fake_input::set_key(step.target, step.value[0] != 0);
        if (const KeyRow* row = key_row_by_vk(step.target)) {
            // The same folding of scan codes as in the SDL keyboard read. A virtual key without a
            // row in the table changes only the virtual-key state.
            const std::uint32_t code = (row->scan & 0x7Fu) | ((row->scan & 0x100u) ? 0x80u : 0u);
            dinput::fake::keyboard_state()[code] = step.value[0] ? 0x80 : 0;
        }
        return;
    }
    case Step::Kind::mouse_button:
        runner.mouse.rgbButtons[step.target] = step.value[0] ? 0x80 : 0;
        // Mouse buttons are virtual keys as well, so both states are set together.
        fake_input::set_key(mouse_button_vk[step.target], step.value[0] != 0);
        dinput::fake::set_mouse_state(runner.mouse);
        return;
    case Step::Kind::mouse_move:
        // Reads do not reset the fake mouse, so this motion is reported by each read until another
        // move step replaces it; "mouse move 0 0 0" ends it. The wheel value is passed on as
        // written, without multiplying by 120.
        runner.mouse.lX = step.value[0];
        runner.mouse.lY = step.value[1];
        runner.mouse.lZ = step.value[2];
        dinput::fake::set_mouse_state(runner.mouse);
        return;
    case Step::Kind::wait_rumble:
        return;
    }
}

bool rumbling(std::uint32_t pad) {
    const XINPUT_VIBRATION v = fake_pads::vibration(pad);
    return v.wLeftMotorSpeed != 0 || v.wRightMotorSpeed != 0;
}

// Applies steps until one is not due or the script ends. A finished script stays running with
// nothing left to apply.
void apply_due_steps() {
    const std::vector<Step>& steps = runner.script.steps;
    while (runner.running && runner.next < steps.size()) {
        const Step& step = steps[runner.next];
        if (step.kind == Step::Kind::wait_rumble) {
            // The motors are looked at only when the wait's turn comes; a pad that already rumbles
            // lets it pass at once.
            if (!rumbling(step.target))
                return;
            // If the wait ends at frame 50, a following step for frame 10 is applied at frame 60,
            // and one for frame 0 in this same call.
            runner.part_start = runner.frame;
        } else {
            if (runner.part_start + step.frame > runner.frame)
                return;
            apply(step);
        }
        ++runner.next;
    }
}

}  // namespace

bool parse_fake_input_script(std::string_view text, FakeInputScript& out, std::string& error) {
    // Cleared first and again on an error, so a failed parse never leaves steps behind.
    out.steps.clear();
    if (text.size() > fake_input_max_bytes) {
        error = "the script is larger than " + std::to_string(fake_input_max_bytes) + " bytes";
        return false;
    }
    std::uint32_t line_number = 0;
    std::uint32_t last_frame = 0;
    std::size_t start = 0;
    // With "<=", a text that ends in a line break yields one more blank line, which adds no step.
    // An empty text likewise parses as a script without steps.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++line_number;
        Step step{};
        bool empty = false;
        // The comment is cut off before the checks, so control characters inside it are not
        // refused.
        const std::string why = read_line(line.substr(0, line.find('#')), step, last_frame, empty);
        if (!why.empty()) {
            error = "line " + std::to_string(line_number) + ": " + why;
            out.steps.clear();
            return false;
        }
        if (!empty)
            out.steps.push_back(step);
    }
    return true;
}

namespace fake_input {

void run_script(FakeInputScript script) {
    runner = Runner{};
    runner.script = std::move(script);
    runner.running = true;
    // Steps for frame 0, and waits already met, take effect here, before the first frame is
    // counted.
    apply_due_steps();
}

bool run_script_file(const char* path) {
    // Whatever ran before is stopped even if the new file turns out to be unusable.
    stop_script();
    std::string error;
    std::error_code failed;
    std::ifstream in;
    // Keeps directories out, which some platforms let a stream open. The error_code form reports a
    // missing path as false instead of throwing.
    if (std::filesystem::is_regular_file(path, failed))
        in.open(path, std::ios::binary);
    if (!in.is_open()) {
        error = "is no file that can be opened";
    } else {
        // One byte more than the parser accepts: a file that is too large fills the buffer and is
        // refused there for its size, without being read to its end.
        std::string text(fake_input_max_bytes + 1, '\0');
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        text.resize(static_cast<std::size_t>(in.gcount()));
        FakeInputScript script;
        // A file shorter than the buffer sets the end and fail bits, which is the normal case;
        // only bad() means a read error.
        if (in.bad()) {
            error = "cannot be read";
        } else if (parse_fake_input_script(text, script, error)) {
            run_script(std::move(script));
            return true;
        }
    }
    std::fprintf(stderr, "vantor: the fake input script %s: %s; the fake input stays idle\n", path, error.c_str());
    return false;
}

// Forgets the script and its remembered states. What its steps already set in the fake devices is
// left as it is.
void stop_script() { runner = Runner{}; }

}  // namespace fake_input

namespace detail {

void advance_fake_input_script() {
    if (!runner.running)
        return;
    // Counted before applying, so a step for frame 1 takes effect in the first call after
    // run_script. It has to be called once per frame for the script's numbers to hold.
    ++runner.frame;
    apply_due_steps();
}

void run_fake_input_from_environment() {
    const char* path = std::getenv("VANTOR_FAKE_INPUT");
    // An unset or empty variable leaves the fake input alone. The result can be ignored because a
    // failure has already been printed to stderr.
    if (path && *path)
        fake_input::run_script_file(path);
}

}  // namespace detail

}  // namespace win32
