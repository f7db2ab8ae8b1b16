#pragma once
// The recording side of the fake device-lighting SDK that the LightFX tests
// load as "lightfx.dll": every entry point the driver calls is logged, and
// the results of start-up can be set. Thread-safe: the driver's thread calls
// the SDK while the test reads the log.

#include <cstdint>

struct FakeLightFXCall {
    char function[32];
    uint32_t first;   // the first argument (a mask, a device), 0 when none
    uint32_t second;  // the second argument (a colour), 0 when none
};

// The test's side, looked up with dlsym.
using FakeLightFXTakeCalls = uint32_t (*)(FakeLightFXCall* out, uint32_t capacity);
using FakeLightFXSetResults = void (*)(uint32_t initialize, uint32_t reset);
