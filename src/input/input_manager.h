#pragma once
// Owns every input device: one keyboard, one mouse and four pads, and the
// window listeners that feed the window-message keyboard and mouse.
//
// The settings win32.input.keyboard and win32.input.mouse pick the back
// ends: keyboard "windows", "directx" or "keystate"; mouse "windows" or
// "directx". Values are exact, case-sensitive text; any other value (or a
// DirectInput device that cannot be made) leaves that device absent. update() marks the start of a frame's reads for the input back end
// (win32::begin_input_frame) and updates the devices in the order keyboard,
// mouse, pads 0-3.
// Everything is allocated from the manager's own trace allocator "input".
// Main thread only.
//
//   InputManager input(settings.keyboard, settings.mouse);
//   window.key_down_listeners().push_back({&input, &InputManager::key_down});
//   input.update(dt);

#include "foundation/core/array.h"
#include "foundation/core/types.h"
#include "foundation/math/math_types.h"
#include "foundation/memory/trace_allocator.h"

namespace dinput {
class DirectInput8;
}

namespace torven {

class InputController;
class Win32WndProcKeyboard;
class Win32WndProcMouse;
class XboxController;

class InputManager {
public:
    InputManager(const char* keyboard, const char* mouse);
    ~InputManager();
    InputManager(const InputManager&) = delete;
    InputManager& operator=(const InputManager&) = delete;

    void update(f32 dt);

    InputController* keyboard() const { return keyboard_; }
    InputController* mouse() const { return mouse_; }
    const Array<XboxController*>& pads() const { return pads_; }
    const Array<InputController*>& controllers() const { return controllers_; }
    Allocator& allocator() { return allocator_; }

    // The window's listeners; manager is the InputManager. Each does nothing
    // without the window-message keyboard or mouse.
    static void key_down(void* manager, u32 key, u32 repeat, u32 flags, u32 extended, u32 previous);
    static void key_up(void* manager, u32 key, u32 flags, u32 extended);
    static void mouse_button_down(void* manager, u32 button);
    static void mouse_button_up(void* manager, u32 button);
    // One wheel button (right, left, down, up by the first non-zero of x < 0,
    // x > 0, y < 0, y > 0) pressed and released; both components summed.
    static void mouse_wheel(void* manager, const Vector3* notches);
    static void mouse_move(void* manager, const Vector3* delta);
    static void mouse_position(void* manager, i32 x, i32 y);

private:
    void create_keyboard(const char* kind);
    void create_mouse(const char* kind);

    TraceAllocator allocator_;
    Array<InputController*> controllers_;
    Array<XboxController*> pads_;
    InputController* keyboard_ = nullptr;
    InputController* mouse_ = nullptr;
    dinput::DirectInput8* direct_input_ = nullptr;
    Win32WndProcKeyboard* window_keyboard_ = nullptr;
    Win32WndProcMouse* window_mouse_ = nullptr;
};

}  // namespace torven
