#pragma once
// The device-lighting SDK as the LightFX driver sees it: its result codes, its
// records, the table of its twelve entry points, and the library they live in.
//
// The SDK is the optional library "lightfx.dll" beside the executable. It is
// loaded by its absolute path only, so no search path can substitute another
// file. Whoever holds the loaded library calls the entry points; the driver
// does so from its own thread only.
//
//   LightFXLibrary library;
//   if (library.load(path)) library.functions().initialize();

#include "foundation/containers/string.h"
#include "foundation/core/types.h"

namespace torven {

// Results the driver relies on; any other non-zero value is a failure.
constexpr u32 lightfx_success = 0;
constexpr u32 lightfx_no_devices = 3;
constexpr u32 lightfx_no_lights = 4;

// The longest description text the driver asks for.
constexpr u32 lightfx_description_size = 256;

struct LightFXPosition {
    u8 x, y, z;
};

struct LightFXColor {
    u8 red, green, blue, brightness;
};

// The entry points, in the order of their names in lightfx_entry_point_names.
struct LightFXFunctions {
    u32 (*initialize)();
    u32 (*release)();
    u32 (*reset)();
    u32 (*update)();
    u32 (*get_num_devices)(u32* count);
    u32 (*get_device_description)(u32 device, char* text, u32 size, u8* type);
    u32 (*get_num_lights)(u32 device, u32* count);
    u32 (*set_light_color)(u32 device, u32 light, LightFXColor* color);
    u32 (*get_light_color)(u32 device, u32 light, LightFXColor* color);
    u32 (*get_light_description)(u32 device, u32 light, char* text, u32 size);
    u32 (*get_light_location)(u32 device, u32 light, LightFXPosition* position);
    u32 (*light)(u32 location_mask, u32 color);
};

constexpr u32 lightfx_entry_point_count = 12;
extern const char* const lightfx_entry_point_names[lightfx_entry_point_count];

class LightFXLibrary {
public:
    LightFXLibrary() = default;
    ~LightFXLibrary() { unload(); }
    LightFXLibrary(const LightFXLibrary&) = delete;
    LightFXLibrary& operator=(const LightFXLibrary&) = delete;

    // Loads the library at an absolute path and looks up every entry point.
    // False, with nothing left loaded, when either fails.
    bool load(const char* path);
    void unload();

    bool loaded() const { return handle_ != nullptr; }
    // Valid while loaded.
    const LightFXFunctions& functions() const { return functions_; }

private:
    void* handle_ = nullptr;
    LightFXFunctions functions_{};
};

// The path of "lightfx.dll" in the running executable's folder, in out (an
// owning string). False when the executable's path cannot be told.
bool lightfx_library_path(String& out);

}  // namespace torven
