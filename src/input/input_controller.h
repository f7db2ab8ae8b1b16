#pragma once
// The common base of every input device: a row of buttons with analog values
// and per-update pressed and released edges, a row of axes, a row of rumble
// motors driven by envelope effects, names for all three rows with lookup by
// name, and an active flag with connect and disconnect edges.
//
// Derived devices size and name the rows in their constructors and fill them
// in update(); the input manager calls update_frame once per frame. Every
// index an operation takes comes from scripts and is checked: out of range
// reads 0 (or false, an empty name, a zero axis) and changes nothing.
// Storage comes from the allocator given at construction. Main thread only.
//
//   pad->add_rumble_effect(0, 0.0f, 0.0f, 1.0f, 0.5f, 1.0f, 1.0f, 1.0f, 1.0f);
//   manager.update(dt);  if (pad->pressed(12)) jump();

#include "foundation/containers/hash_map.h"
#include "foundation/containers/string.h"
#include "foundation/core/allocator.h"
#include "foundation/core/array.h"
#include "foundation/core/types.h"
#include "foundation/math/math_types.h"

namespace torven {

// An envelope added to a motor: attack from 0 to attack_level, decay to
// sustain_level, sustain, then release to 0; durations in seconds. With a
// frequency (cycles per second) the level is modulated by a raised cosine
// starting at phase offset (cycles).
struct RumbleEffect {
    u32 id;
    f32 frequency;
    f32 offset;
    f32 attack_level;
    f32 sustain_level;
    f32 attack;
    f32 decay;
    f32 sustain;
    f32 release;
    f32 time;  // seconds since the effect was added
};

// The envelope value of an effect at time t (strict phase tests: a time on a
// boundary belongs to the earlier phase).
f32 rumble_envelope(const RumbleEffect& effect, f32 t);

struct RumbleMotor {
    explicit RumbleMotor(Allocator& allocator) : effects(allocator) {}
    Array<RumbleEffect> effects;  // in the order they were added
    f32 level = 0.0f;             // set_rumble's constant level
    f32 output = 0.0f;            // level plus every effect, each update; not clamped
};

enum class KeyboardNames;

class InputController {
public:
    // Returned by the name lookups when no row has the name.
    static constexpr u32 none = 0xFFFFFFFFu;

    explicit InputController(Allocator& allocator);
    virtual ~InputController();
    InputController(const InputController&) = delete;
    InputController& operator=(const InputController&) = delete;

    // Clears the edges, remembers the active state, reads the device, advances
    // the rumble effects by dt seconds and, while active, drives the motors.
    void update_frame(f32 dt);

    const String& type() const { return type_; }
    const String& name() const { return name_; }

    u32 num_buttons() const { return buttons_.size(); }
    f32 button(u32 i) const { return i < buttons_.size() ? buttons_[i] : 0.0f; }
    bool pressed(u32 i) const { return bit(pressed_, i); }
    bool released(u32 i) const { return bit(released_, i); }
    bool any_pressed() const { return any(pressed_); }
    bool any_released() const { return any(released_); }
    void set_down_threshold(f32 x);
    f32 down_threshold() const { return down_threshold_; }

    u32 num_axes() const { return axes_.size(); }
    Vector3 axis(u32 i) const { return i < axes_.size() ? axes_[i] : Vector3{0.0f, 0.0f, 0.0f}; }

    void set_rumble_enabled(bool enabled) { rumble_enabled_ = enabled; }
    bool rumble_enabled() const { return rumble_enabled_; }
    u32 num_rumble_motors() const { return motors_.size(); }
    void set_rumble(u32 motor, f32 level);
    // The new effect's id (the first of a controller is 1), or 0 when the
    // motor does not exist.
    u32 add_rumble_effect(u32 motor, f32 frequency, f32 offset, f32 attack_level, f32 sustain_level, f32 attack,
                          f32 decay, f32 sustain, f32 release);
    void stop_rumble_effect(u32 motor, u32 id);
    void stop_all_rumble_effects(u32 motor);
    // The motor's output of the last update (0 for a motor that does not exist).
    f32 rumble_output(u32 motor) const { return motor < motors_.size() ? motors_[motor].output : 0.0f; }

    const String& button_name(u32 i) const { return text_at(button_names_, i); }
    const String& button_locale_name(u32 i) const { return text_at(button_locale_names_, i); }
    const String& axis_name(u32 i) const { return text_at(axis_names_, i); }
    const String& rumble_motor_name(u32 i) const { return text_at(motor_names_, i); }
    u32 button_index(const char* name) const { return find(button_index_, name); }
    u32 axis_index(const char* name) const { return find(axis_index_, name); }
    u32 rumble_motor_index(const char* name) const { return find(motor_index_, name); }

    bool active() const { return active_; }
    bool connected() const { return active_ && !was_active_; }
    bool disconnected() const { return was_active_ && !active_; }

protected:
    // Reads the device: buttons, edges, axes and the active flag.
    virtual void update() = 0;
    // Sends the motors' outputs to the device; nothing here.
    virtual void update_rumble() {}

    void size_rows(u32 buttons, u32 axes, u32 motors);
    void set_type(const char* text) { type_ = String(text, *allocator_); }
    void set_name(const char* text) { name_ = String(text, *allocator_); }
    void set_button_name(u32 index, const char* name);
    void set_button_locale_name(u32 index, const String& name);
    void set_axis_name(u32 index, const char* name);
    void set_rumble_motor_name(u32 index, const char* name);

    // The edge rule of polled buttons: down when the value is at least the
    // threshold (never when it is not a number).
    void set_polled_button(u32 i, f32 value);
    // A message-fed button: down sets 1 and the pressed bit, up 0 and released.
    void apply_button_event(u32 i, bool down);
    void set_axis(u32 i, const Vector3& value) {
        if (i < axes_.size())
            axes_[i] = value;
    }
    void set_active(bool active) { active_ = active; }
    const RumbleMotor& motor(u32 i) const { return motors_[i]; }
    Allocator& allocator() const { return *allocator_; }

private:
    friend void name_keyboard_buttons(InputController& keyboard, KeyboardNames table);

    static bool bit(const Array<u32>& words, u32 i) {
        return i / 32 < words.size() && (words[i / 32] >> (i % 32) & 1u) != 0;
    }
    static bool any(const Array<u32>& words);
    static void set_bit(Array<u32>& words, u32 i) { words[i / 32] |= 1u << (i % 32); }
    static const String& text_at(const Array<String>& texts, u32 i);
    static u32 find(const HashMap<String, u32>& map, const char* name);
    static void set_named(Array<String>& names, HashMap<String, u32>& index, u32 i, const char* name);
    void update_effects(f32 dt);

    Allocator* allocator_;
    String type_;
    String name_;
    Array<f32> buttons_;
    Array<String> button_locale_names_;
    Array<String> button_names_;
    HashMap<String, u32> button_index_;
    Array<u32> pressed_;
    Array<u32> released_;
    bool was_active_ = false;
    bool active_ = false;
    f32 down_threshold_ = 0.5f;
    Array<Vector3> axes_;
    Array<String> axis_names_;
    HashMap<String, u32> axis_index_;
    u32 last_effect_id_ = 0;
    bool rumble_enabled_ = true;
    Array<RumbleMotor> motors_;
    Array<String> motor_names_;
    HashMap<String, u32> motor_index_;
};

// A button event queued by the window listeners.
struct InputButtonEvent {
    u32 button;
    bool down;
};

}  // namespace torven
