/*
 * Builds the chosen devices once, in the constructor, and then drives them through the common
 * InputController interface. Two paths feed them: update() runs update_frame on every entry of
 * controllers_, while the static listeners pass window messages on to window_keyboard_ and
 * window_mouse_. Those two pointers are set only when the matching setting is "windows", so a null
 * one tells a listener to ignore its message. controllers_ is the owning list; the other device
 * pointers and pads_ refer to the same objects.
 */
#include "input/input_manager.h"

#include <cstring>

#include "foundation/memory/memory.h"
#include "input/direct_input.h"
#include "input/input_backend.h"
#include "input/win32_directx_keyboard.h"
#include "input/win32_directx_mouse.h"
#include "input/win32_keystate_keyboard.h"
#include "input/win32_wnd_proc_keyboard.h"
#include "input/win32_wnd_proc_mouse.h"
#include "input/xbox_controller.h"

namespace torven {

namespace {

constexpr u32 pad_count = 4;

InputManager* self(void* manager) { return static_cast<InputManager*>(manager); }

}  // namespace

InputManager::InputManager(const char* keyboard, const char* mouse)
    : allocator_("input", default_allocator(), true), controllers_(allocator_), pads_(allocator_) {
    // Made whatever the settings say, and before the create calls, whose "directx" branches are
    // taken only when it is non-null.
    direct_input_ = dinput::direct_input8_create(dinput::DIRECTINPUT_VERSION);
    create_keyboard(keyboard);
    create_mouse(mouse);
    // An absent device is never pushed, so update() and the destructor can use each entry without
    // a null check.
    if (keyboard_)
        controllers_.push_back(keyboard_);
    if (mouse_)
        controllers_.push_back(mouse_);
    for (u32 i = 0; i < pad_count; ++i) {
        XboxController* pad = allocator_.make_new<XboxController>(i, allocator_);
        controllers_.push_back(pad);
        pads_.push_back(pad);
    }
}

void InputManager::create_keyboard(const char* kind) {
    if (std::strcmp(kind, "windows") == 0) {
        window_keyboard_ = allocator_.make_new<Win32WndProcKeyboard>(allocator_);
        keyboard_ = window_keyboard_;
    } else if (std::strcmp(kind, "keystate") == 0) {
        keyboard_ = allocator_.make_new<Win32KeystateKeyboard>(allocator_);
    } else if (std::strcmp(kind, "directx") == 0 && direct_input_) {
        auto* keyboard = allocator_.make_new<Win32DirectXKeyboard>(direct_input_, allocator_);
        // The object exists even when its device failed, so it is asked here and destroyed if it
        // has none; keyboard_ then stays null.
        if (keyboard->has_device())
            keyboard_ = keyboard;
        else
            allocator_.delete_object(keyboard);
    }
}

void InputManager::create_mouse(const char* kind) {
    if (std::strcmp(kind, "windows") == 0) {
        window_mouse_ = allocator_.make_new<Win32WndProcMouse>(allocator_);
        mouse_ = window_mouse_;
    } else if (std::strcmp(kind, "directx") == 0 && direct_input_) {
        auto* mouse = allocator_.make_new<Win32DirectXMouse>(direct_input_, allocator_);
        if (mouse->has_device())
            mouse_ = mouse;
        else
            allocator_.delete_object(mouse);
    }
}

InputManager::~InputManager() {
    // Each device is in controllers_ once, so this loop deletes them all and pads_ must not be
    // deleted as well. It comes before direct_input_->release() because the DirectInput devices
    // release their own handles in their destructors.
    for (InputController* c : controllers_)
        allocator_.delete_object(c);
    if (direct_input_)
        direct_input_->release();
    ::win32::close_input_devices();
    controllers_.free();
    pads_.free();
}

void InputManager::update(f32 dt) {
    ::win32::begin_input_frame();
    for (InputController* c : controllers_)
        c->update_frame(dt);
}

void InputManager::key_down(void* manager, u32 key, u32, u32, u32 extended, u32 previous) {
    Win32WndProcKeyboard* keyboard = self(manager)->window_keyboard_;
    // Only the low byte counts: previous = 1 drops the press, previous = 0x100 does not. key_up
    // has no such test.
    if (!keyboard || (previous & 0xFF) != 0)
        return;
    keyboard->queue(keyboard->translate_key_down(key, (extended & 0xFF) != 0), true);
}

void InputManager::key_up(void* manager, u32 key, u32, u32 extended) {
    if (Win32WndProcKeyboard* keyboard = self(manager)->window_keyboard_)
        keyboard->queue(keyboard->translate_key_up(key, (extended & 0xFF) != 0), false);
}

void InputManager::mouse_button_down(void* manager, u32 button) {
    if (Win32WndProcMouse* mouse = self(manager)->window_mouse_)
        mouse->queue(button, true);
}

void InputManager::mouse_button_up(void* manager, u32 button) {
    if (Win32WndProcMouse* mouse = self(manager)->window_mouse_)
        mouse->queue(button, false);
}

void InputManager::mouse_wheel(void* manager, const Vector3* notches) {
    Win32WndProcMouse* mouse = self(manager)->window_mouse_;
    if (!mouse || !notches)
        return;
    const Vector3 n = *notches;
    u32 button;
    // x wins over y: (1, -1) picks wheel_right, though add_wheel still gets both components. (0,
    // 2) queues one wheel_up press and release, not two. A zero vector returns before anything is
    // recorded.
    if (n.x > 0.0f)
        button = Win32WndProcMouse::wheel_right;
    else if (n.x < 0.0f)
        button = Win32WndProcMouse::wheel_left;
    else if (n.y < 0.0f)
        button = Win32WndProcMouse::wheel_down;
    else if (n.y > 0.0f)
        button = Win32WndProcMouse::wheel_up;
    else
        return;
    mouse->add_wheel(n);
    mouse->queue(button, true);
    mouse->queue(button, false);
}

void InputManager::mouse_move(void* manager, const Vector3* delta) {
    if (Win32WndProcMouse* mouse = self(manager)->window_mouse_; mouse && delta)
        mouse->add_motion(*delta);
}

void InputManager::mouse_position(void* manager, i32 x, i32 y) {
    if (Win32WndProcMouse* mouse = self(manager)->window_mouse_)
        mouse->set_cursor(x, y);
}

}  // namespace torven
