// A fake device-lighting SDK: one keyboard with two lights, an event log and
// settable start-up results. Built as "lightfx.dll" beside the LightFX tests.

#include "fake_lightfx.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

// C linkage keeps the names unmangled and default visibility exports them, so dlsym can find each
// entry point by its plain name.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::mutex log_mutex;
std::vector<FakeLightFXCall> calls;
uint32_t initialize_result = 0;
uint32_t reset_result = 0;

// Takes log_mutex itself, and a std::mutex cannot be locked twice by one thread, so callers must
// not hold it. The constant 0 serves as the result of the entry points that have no settable one.
uint32_t record(const char* function, uint32_t first = 0, uint32_t second = 0) {
    FakeLightFXCall call{};
    std::snprintf(call.function, sizeof call.function, "%s", function);
    call.first = first;
    call.second = second;
    std::lock_guard<std::mutex> lock(log_mutex);
    calls.push_back(call);
    return 0;
}

}  // namespace

struct Position {
    unsigned char x, y, z;
};
// The entry points take colours by pointer but never read them, so the log of a colour call holds
// just the device and the light.
struct Color {
    unsigned char red, green, blue, brightness;
};

FAKE_EXPORT uint32_t fake_lightfx_take_calls(FakeLightFXCall* out, uint32_t capacity) {
    std::lock_guard<std::mutex> lock(log_mutex);
    // Hands out the oldest calls first and keeps the rest: with 70 logged and a capacity of 64,
    // successive calls return 64, 6 and 0.
    const uint32_t n = calls.size() < capacity ? static_cast<uint32_t>(calls.size()) : capacity;
    if (n > 0)
        std::memcpy(out, calls.data(), n * sizeof(FakeLightFXCall));
    calls.erase(calls.begin(), calls.begin() + n);
    return n;
}

FAKE_EXPORT void fake_lightfx_set_results(uint32_t initialize, uint32_t reset) {
    std::lock_guard<std::mutex> lock(log_mutex);
    initialize_result = initialize;
    reset_result = reset;
}

FAKE_EXPORT uint32_t LFX_Initialize() {
    record("LFX_Initialize");
    // The lock is taken after record has returned, since holding it across that call would
    // deadlock. It is still needed because a test may be setting the results from another thread.
    std::lock_guard<std::mutex> lock(log_mutex);
    return initialize_result;
}
FAKE_EXPORT uint32_t LFX_Release() { return record("LFX_Release"); }
FAKE_EXPORT uint32_t LFX_Reset() {
    record("LFX_Reset");
    std::lock_guard<std::mutex> lock(log_mutex);
    return reset_result;
}
FAKE_EXPORT uint32_t LFX_Update() { return record("LFX_Update"); }
FAKE_EXPORT uint32_t LFX_GetNumDevices(uint32_t* count) {
    *count = 1;
    return record("LFX_GetNumDevices");
}
FAKE_EXPORT uint32_t LFX_GetDeviceDescription(uint32_t device, char* text, uint32_t size, unsigned char* type) {
    std::snprintf(text, size, "Fake keyboard");
    *type = 2;
    return record("LFX_GetDeviceDescription", device);
}
FAKE_EXPORT uint32_t LFX_GetNumLights(uint32_t device, uint32_t* count) {
    *count = 2;
    return record("LFX_GetNumLights", device);
}
#ifndef FAKE_LIGHTFX_WITHOUT_SET_LIGHT_COLOR
// Defining the macro leaves this function out, which yields a module that lacks one entry point.
FAKE_EXPORT uint32_t LFX_SetLightColor(uint32_t device, uint32_t light, Color*) {
    return record("LFX_SetLightColor", device, light);
}
#endif
FAKE_EXPORT uint32_t LFX_GetLightColor(uint32_t device, uint32_t light, Color*) {
    return record("LFX_GetLightColor", device, light);
}
FAKE_EXPORT uint32_t LFX_GetLightDescription(uint32_t device, uint32_t light, char* text, uint32_t size) {
    std::snprintf(text, size, "Key %u", light);
    return record("LFX_GetLightDescription", device, light);
}
// Light 1 is placed at x 1, y 1, z 0.
FAKE_EXPORT uint32_t LFX_GetLightLocation(uint32_t device, uint32_t light, Position* position) {
    *position = Position{static_cast<unsigned char>(light), 1, 0};
    return record("LFX_GetLightLocation", device, light);
}
FAKE_EXPORT uint32_t LFX_Light(uint32_t mask, uint32_t color) { return record("LFX_Light", mask, color); }
