#pragma once
// The DirectInput 8 calls the DirectInput keyboard and mouse use: the
// interface, the system keyboard and mouse devices with the standard data
// formats, and immediate state reads. No cooperative levels, buffered data or
// joysticks. Over SDL's keyboard state and relative mouse motion, or over
// scripted fake states (see input_backend.h).
//
// Any creation may fail and return null. A device is owned by its caller and
// freed with release(); the interface likewise. Main thread only.
//
//   dinput::DirectInput8* di = dinput::direct_input8_create(dinput::DIRECTINPUT_VERSION);
//   dinput::Device* kb = di->create_device(dinput::DeviceKind::sys_keyboard);
//   kb->set_data_format(dinput::DataFormat::keyboard); kb->acquire();
//   std::uint8_t keys[256]; kb->get_device_state(256, keys);

#include <cstdint>

namespace dinput {

constexpr std::uint32_t DIRECTINPUT_VERSION = 0x0800;

// Key codes are keyboard scan codes (set 1), 0x80 added for extended keys.
constexpr std::uint32_t keyboard_state_bytes = 256;

// The 20-byte state of the extended mouse format: motion since the last read
// (wheel in units of 120 per notch) and eight buttons, bit 7 set when down.
struct DIMOUSESTATE2 {
    std::int32_t lX;
    std::int32_t lY;
    std::int32_t lZ;
    std::uint8_t rgbButtons[8];
};
static_assert(sizeof(DIMOUSESTATE2) == 20, "the extended mouse format is 20 bytes");

enum class DeviceKind { sys_keyboard, sys_mouse };
enum class DataFormat { keyboard, mouse2 };

class Device {
public:
    virtual ~Device() = default;
    // False unless the format is the device's own.
    virtual bool set_data_format(DataFormat format) = 0;
    virtual bool acquire() = 0;
    virtual void unacquire() = 0;
    // Fills size bytes (256 for the keyboard, 20 for the mouse); false when the
    // device cannot be read (not acquired, lost, wrong size).
    virtual bool get_device_state(std::uint32_t size, void* out) = 0;
    // The instance name of the device (DIDEVICEINSTANCEA's tszInstanceName).
    virtual const char* instance_name() const = 0;
    void release() { delete this; }
};

class DirectInput8 {
public:
    virtual ~DirectInput8() = default;
    // Null when the device cannot be made.
    virtual Device* create_device(DeviceKind kind) = 0;
    void release() { delete this; }
};

// Null when the version is not 0x0800 or the interface cannot be made.
DirectInput8* direct_input8_create(std::uint32_t version);

// Control of the fake back end, for tests.
namespace fake {
// The keyboard's 256 state bytes, read as they stand by the next read.
std::uint8_t* keyboard_state();
// The mouse state the next read returns; a read does not reset it.
void set_mouse_state(const DIMOUSESTATE2& state);
// While set, every device read fails.
void set_reads_fail(bool fail);
// While set, create_device returns null.
void set_create_fails(bool fail);
// Restores all of the above.
void reset();
}  // namespace fake

}  // namespace dinput
