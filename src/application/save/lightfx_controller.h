#pragma once
// The LightFX driver: colours for the 27 locations of the device-lighting
// SDK's location cube, faded and sent by a thread of its own, "LightFX".
//
// Scripts set a colour for a mask of locations, at once or fading over some
// seconds. The thread loads the SDK ("lightfx.dll" beside the executable),
// and then ticks about every 100 ms: it advances the fades, sends each group
// of locations that share a colour in one LFX_Light call, then LFX_Update, and
// re-sends every location about once a second. Without the library, or when
// the SDK has no device or fails to start, the thread ends at once and colours
// are only stored. The controller is reachable through instance() between
// create and destroy. set_color and destruction run on the main thread; the
// SDK is called only by the thread "LightFX"; one lock guards the locations.
//
//   LightFXController::create(registry);
//   LightFXController::instance()->set_color(0x07FFFFFF, white, 2.0f);

#include "application/save/lightfx_sdk.h"
#include "foundation/core/critical_section.h"
#include "foundation/core/types.h"
#include "foundation/io/path.h"
#include "foundation/threads/event.h"
#include "foundation/threads/thread_handle.h"

namespace torven {

class ThreadRegistry;

// The time source and the pause of the LightFX thread. The default reads the
// performance counter (pinned) and waits on the stop event; tests step it.
class LightFXClock {
public:
    virtual ~LightFXClock() = default;
    // Seconds since the reading in last, which becomes the current reading.
    virtual double seconds_since(u64& last) = 0;
    // Pauses for milliseconds, or until stop is set; true when stop is set.
    virtual bool wait(Event& stop, u32 milliseconds) = 0;
};

class SystemLightFXClock final : public LightFXClock {
public:
    double seconds_since(u64& last) override;
    bool wait(Event& stop, u32 milliseconds) override;
};

// The SDK's colour word: each component clamped to [0, 1] (NaN as 0), scaled
// by 255 and rounded, as a << 24 | r << 16 | g << 8 | b.
u32 pack_lightfx_color(const f32 rgba[4]);

class LightFXController {
public:
    static constexpr u32 location_count = 27;
    static constexpr u32 all_locations = 0x07FFFFFFu;
    static constexpr u32 tick_milliseconds = 100;
    // Every location is sent again once this much time has added up.
    static constexpr double resend_seconds = 1.0;

    // Starts the thread "LightFX" (below normal priority), which loads the
    // library at library_path (absolute). The clock must outlive the
    // controller; null means the system clock.
    LightFXController(ThreadRegistry& registry, const char* library_path, LightFXClock* clock = nullptr);
    // Stops the thread and waits for it; it releases the SDK on its way out.
    ~LightFXController();
    LightFXController(const LightFXController&) = delete;
    LightFXController& operator=(const LightFXController&) = delete;

    // Start-up: the controller for "lightfx.dll" beside the executable, on
    // "application_static_allocator", reachable through instance().
    static LightFXController* create(ThreadRegistry& registry);
    // The controller, or null.
    static LightFXController* instance();
    // Shutdown: destroys the controller made by create (nothing when none).
    static void destroy();

    // For every location in mask: with fade <= 0 the colour is set now (and
    // sent on the next tick); otherwise the colour is approached over fade
    // seconds. rgba components are 0 to 1; bits above the 27 locations are
    // ignored.
    void set_color(u32 mask, const f32 rgba[4], f32 fade);

    // One step of dt seconds: advances the fades and sends every dirty
    // location, grouped by exact colour, then LFX_Update when anything was
    // sent. Called by the thread "LightFX".
    void tick(f32 dt, const LightFXFunctions& sdk);

private:
    struct Fade {
        f32 target[4];
        f32 time;  // seconds left; 0 = no fade
    };
    struct Light {
        f32 color[4];
        u8 dirty;
    };

    static void thread_entry(void* controller);
    void run();
    // Loads and starts the SDK; false (nothing left loaded) when it cannot be used.
    bool load_sdk();
    void log_devices(const LightFXFunctions& sdk);
    void mark_all_dirty();

    Event stop_{true, false};
    ThreadHandle thread_;
    LightFXLibrary library_;
    CriticalSection lock_;
    Fade fades_[location_count];
    Light lights_[location_count];
    SystemLightFXClock system_clock_;
    LightFXClock* clock_;
    char library_path_[max_path_bytes];
};

}  // namespace torven
