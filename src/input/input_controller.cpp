/*
 * Holds the state shared by input devices and advances it once per frame. A derived device first
 * calls size_rows, then names the rows, since names for indices outside the sized rows are
 * dropped. Each update_frame clears the edge bits, lets the device's update() store new values and
 * edges, and then sums the rumble effects into each motor's output, which update_rumble() can send
 * while the device is active. Button edges are kept as bits, 32 to a word, in two arrays of equal
 * size.
 */
#include "input/input_controller.h"

#include <cmath>

namespace torven {

namespace {

// 2 pi as the modulation computes it.
constexpr f32 two_pi = 6.2831855f;

// Gives the name getters something to refer to for a bad index, as they return references.
const String& empty_text() {
    static const String empty;
    return empty;
}

}  // namespace

// With attack_level 1, sustain_level 0.5 and four durations of 1 s, t = 0.5 gives 0.5, 1.5 gives
// 0.75, 2.5 gives 0.5 and 3.5 gives 0.25. The strict tests mean a decay or release of zero length
// is never entered, so neither divides by zero.
f32 rumble_envelope(const RumbleEffect& e, f32 t) {
    const f32 a = e.attack, d = e.decay, s = e.sustain, r = e.release;
    f32 level;
    if (t > a + d + s + r) {
        level = 0.0f;
    } else if (t > a + d + s) {
        level = e.sustain_level * (1.0f - (t - (a + d + s)) / r);
    } else if (t > a + d) {
        level = e.sustain_level;
    } else if (t > a) {
        const f32 x = (t - a) / d;
        level = e.attack_level * (1.0f - x) + e.sustain_level * x;
    } else {
        level = e.attack_level * t / a;
    }
    // The quarter cycle taken off makes offset 0 start at silence. With frequency 2 the factor is
    // 0 at t = 0, 1 at t = 0.25 and 0 again at t = 0.5; offset 0.5 would start at full level.
    if (e.frequency != 0.0f)
        level *= (std::sin((e.frequency * t + e.offset - 0.25f) * two_pi) + 1.0f) * 0.5f;
    return level;
}

InputController::InputController(Allocator& allocator)
    : allocator_(&allocator),
      type_(allocator),
      name_(allocator),
      buttons_(allocator),
      button_locale_names_(allocator),
      button_names_(allocator),
      button_index_(allocator),
      pressed_(allocator),
      released_(allocator),
      axes_(allocator),
      axis_names_(allocator),
      axis_index_(allocator),
      motors_(allocator),
      motor_names_(allocator),
      motor_index_(allocator) {}

InputController::~InputController() = default;

void InputController::size_rows(u32 buttons, u32 axes, u32 motors) {
    buttons_.resize(buttons);
    for (f32& b : buttons_)
        b = 0.0f;
    button_names_.resize(buttons);
    button_locale_names_.resize(buttons);
    // Rounds up to whole words: 32 buttons need one word, 33 need two.
    pressed_.resize((buttons + 31) / 32);
    released_.resize((buttons + 31) / 32);
    for (u32 i = 0; i < pressed_.size(); ++i)
        pressed_[i] = released_[i] = 0;
    axes_.resize(axes);
    for (Vector3& a : axes_)
        a = Vector3{0.0f, 0.0f, 0.0f};
    axis_names_.resize(axes);
    motors_.resize(motors);
    motor_names_.resize(motors);
}

// Stores the name for lookup by index and the reverse entry for lookup by name. When two rows get
// the same name, the later call wins the reverse entry.
void InputController::set_named(Array<String>& names, HashMap<String, u32>& index, u32 i, const char* name) {
    if (i >= names.size())
        return;
    names[i] = String(name, names.allocator());
    index[names[i]] = i;
}

void InputController::set_button_name(u32 index, const char* name) {
    set_named(button_names_, button_index_, index, name);
}

// Locale names get no reverse entry, so button_index finds a button only by its plain name.
void InputController::set_button_locale_name(u32 index, const String& name) {
    if (index < button_locale_names_.size())
        button_locale_names_[index] = String(name, *allocator_);
}

void InputController::set_axis_name(u32 index, const char* name) { set_named(axis_names_, axis_index_, index, name); }

void InputController::set_rumble_motor_name(u32 index, const char* name) {
    set_named(motor_names_, motor_index_, index, name);
}

const String& InputController::text_at(const Array<String>& texts, u32 i) {
    return i < texts.size() ? texts[i] : empty_text();
}

u32 InputController::find(const HashMap<String, u32>& map, const char* name) {
    if (!name)
        return none;
    // lookup yields a pointer, which keeps a found index 0 apart from a missing name.
    const u32* i = map.lookup(String(name));
    return i ? *i : none;
}

bool InputController::any(const Array<u32>& words) {
    for (u32 w : words)
        if (w != 0)
            return true;
    return false;
}

void InputController::set_down_threshold(f32 x) {
    // Both comparisons are false for NaN, so it passes through the clamp and needs the separate
    // test below.
    down_threshold_ = x < 0.0f ? 0.0f : x > 1.0f ? 1.0f : x;
    if (std::isnan(x))
        down_threshold_ = 0.0f;
}

void InputController::set_polled_button(u32 i, f32 value) {
    if (i >= buttons_.size())
        return;
    const bool now = value >= down_threshold_;
    // The old state is worked out from the stored value with the current threshold, so this must
    // come before the value is overwritten. At threshold 0.5, going from 0.3 to 0.7 sets pressed,
    // 0.7 to 0.5 sets nothing, and 0.5 to 0.4 sets released.
    const bool was = buttons_[i] >= down_threshold_;
    buttons_[i] = value;
    if (now && !was)
        set_bit(pressed_, i);
    else if (was && !now)
        set_bit(released_, i);
}

void InputController::apply_button_event(u32 i, bool down) {
    if (i >= buttons_.size())
        return;
    buttons_[i] = down ? 1.0f : 0.0f;
    // The bit is set without comparing against the old value, so a down and an up within one
    // update leave both edges set and the value at 0; a quick tap is still seen.
    set_bit(down ? pressed_ : released_, i);
}

void InputController::set_rumble(u32 motor, f32 level) {
    if (motor < motors_.size())
        motors_[motor].level = level;
}

u32 InputController::add_rumble_effect(u32 motor, f32 frequency, f32 offset, f32 attack_level, f32 sustain_level,
                                       f32 attack, f32 decay, f32 sustain, f32 release) {
    if (motor >= motors_.size())
        return 0;
    // One counter serves all motors of the controller, and it is raised before use so that the
    // first id is 1 and 0 can mean failure.
    const u32 id = ++last_effect_id_;
    motors_[motor].effects.push_back(
        RumbleEffect{id, frequency, offset, attack_level, sustain_level, attack, decay, sustain, release, 0.0f});
    return id;
}

void InputController::stop_rumble_effect(u32 motor, u32 id) {
    if (motor >= motors_.size())
        return;
    Array<RumbleEffect>& effects = motors_[motor].effects;
    for (u32 i = 0; i < effects.size(); ++i) {
        if (effects[i].id == id) {
            effects.erase(&effects[i]);
            return;
        }
    }
}

// The constant level from set_rumble stays, and output keeps its last value until the next update.
void InputController::stop_all_rumble_effects(u32 motor) {
    if (motor < motors_.size())
        motors_[motor].effects.resize(0);
}

void InputController::update_effects(f32 dt) {
    for (RumbleMotor& m : motors_) {
        f32 sum = m.level;
        for (u32 i = 0; i < m.effects.size();) {
            RumbleEffect& e = m.effects[i];
            e.time += dt;
            // An effect exactly at its total duration stays for one more update, at the end of its
            // release. i is not advanced after an erase, or the effect that moved into the gap
            // would be skipped.
            if (e.time > e.attack + e.decay + e.sustain + e.release) {
                m.effects.erase(&e);  // the next effect moves into i
                continue;
            }
            sum += rumble_envelope(e, e.time);
            ++i;
        }
        // Contributions simply add up: a level of 0.6 and an effect at 0.75 give 1.35.
        m.output = sum;
    }
}

void InputController::update_frame(f32 dt) {
    for (u32 i = 0; i < pressed_.size(); ++i)
        pressed_[i] = released_[i] = 0;
    // Must be saved before update(), which may change active_; connected() and disconnected()
    // compare the two.
    was_active_ = active_;
    update();
    // Runs after update() and before update_rumble(), so the device is sent this frame's outputs.
    // Effects also age while the device is inactive, so they can run out before it returns.
    update_effects(dt);
    if (active_)
        update_rumble();
}

}  // namespace torven
