/*
 * Keeps a colour and an optional fade for each light location and passes changes to the lighting
 * SDK from a worker thread. set_color writes into fades_ and lights_; run loads the SDK, then
 * calls tick in a loop until the stop event is set. The dirty flag links the two sides: a direct
 * set, a fade step or the periodic resend raises it, and tick clears it when the location is sent.
 * lock_ guards both arrays.
 */
#include "application/save/lightfx_controller.h"

#include <cstdio>
#include <cstring>

#include "foundation/core/log.h"
#include "foundation/memory/memory.h"
#include "foundation/system/frame_timing.h"
#include "foundation/threads/thread_registry.h"

namespace torven {

namespace {

LightFXController* global_lightfx = nullptr;

// Below normal, so the lights never compete with the game.
constexpr int thread_priority = -1;

// Compares the stored floats, not the packed words, so two colours that differ slightly but pack
// alike go out in separate calls.
bool same_color(const f32 a[4], const f32 b[4]) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3]; }

u32 component(f32 c) {
    const f32 clamped = c > 0.0f ? (c < 1.0f ? c : 1.0f) : 0.0f;  // NaN fails c > 0 and becomes 0
    // Adding 0.5 before the cut rounds to nearest: 0.5 gives 127.5 + 0.5 = 128, and 1.0 gives
    // 255.5, cut to 255, so the result fits in one byte.
    return static_cast<u32>(clamped * 255.0f + 0.5f);
}

}  // namespace

double SystemLightFXClock::seconds_since(u64& last) { return seconds_since_pinned(last); }

bool SystemLightFXClock::wait(Event& stop, u32 milliseconds) { return stop.wait_for(milliseconds); }

u32 pack_lightfx_color(const f32 rgba[4]) {
    // Alpha comes last in rgba but goes into the top byte: (1, 0.5, 0, 1) packs to 0xFFFF8000.
    return component(rgba[3]) << 24 | component(rgba[0]) << 16 | component(rgba[1]) << 8 | component(rgba[2]);
}

LightFXController::LightFXController(ThreadRegistry& registry, const char* library_path, LightFXClock* clock)
    : clock_(clock ? clock : &system_clock_) {
    std::memset(fades_, 0, sizeof fades_);
    std::memset(lights_, 0, sizeof lights_);
    std::snprintf(library_path_, sizeof library_path_, "%s", library_path ? library_path : "");
    // Started last, because run reads library_path_ and clock_ and may begin at once.
    registry.create_thread("LightFX", &LightFXController::thread_entry, this, thread_priority, &thread_);
}

LightFXController::~LightFXController() {
    // Must come before the wait: once the SDK is loaded, the loop in run ends only when this event
    // is set.
    stop_.set();
    thread_.wait();
    thread_.release();
}

LightFXController* LightFXController::create(ThreadRegistry& registry) {
    String path(default_allocator());
    // An empty path is refused by LightFXLibrary::load, so the controller still exists but its
    // thread ends without an SDK.
    if (!lightfx_library_path(path))
        path = String("");
    global_lightfx = application_static_allocator().make_new<LightFXController>(registry, path.c_str());
    return global_lightfx;
}

LightFXController* LightFXController::instance() { return global_lightfx; }

void LightFXController::destroy() {
    LightFXController* controller = global_lightfx;
    global_lightfx = nullptr;
    application_static_allocator().delete_object(controller);
}

void LightFXController::set_color(u32 mask, const f32 rgba[4], f32 fade) {
    ScopedLock lock(&lock_);
    for (u32 i = 0; i < location_count; ++i) {
        if (!(mask & (1u << i)))
            continue;
        if (fade <= 0.0f) {
            std::memcpy(lights_[i].color, rgba, sizeof lights_[i].color);
            lights_[i].dirty = 1;
            // Cancels a fade in progress, which would otherwise pull the colour away again on the
            // next tick.
            fades_[i].time = 0.0f;
        } else {
            std::memcpy(fades_[i].target, rgba, sizeof fades_[i].target);
            // No start colour is kept: the fade runs from whatever colour the location has now,
            // and replaces an earlier fade.
            fades_[i].time = fade;
        }
    }
}

void LightFXController::tick(f32 dt, const LightFXFunctions& sdk) {
    // Held across the SDK calls too, so a set_color takes effect wholly before or wholly after a
    // tick.
    ScopedLock lock(&lock_);
    for (u32 i = 0; i < location_count; ++i) {
        Fade& fade = fades_[i];
        // Written as a negation so that a NaN time also counts as no fade.
        if (!(fade.time > 0.0f))
            continue;
        f32* color = lights_[i].color;
        if (dt > fade.time) {
            std::memcpy(color, fade.target, sizeof fade.target);
            fade.time = 0.0f;
        } else {
            // Blending by the share of the time left gives a straight line. From 0 to 1 over 0.4 s
            // in steps of 0.1 s, t is 1/4, 1/3, 1/2 and 1, and the colour goes 0.25, 0.5, 0.75, 1.
            const f32 t = dt / fade.time;
            for (u32 c = 0; c < 4; ++c)
                color[c] = fade.target[c] * t + color[c] * (1.0f - t);
            fade.time -= dt;
        }
        lights_[i].dirty = 1;
    }
    bool sent = false;
    for (u32 n = 0; n < location_count; ++n) {
        if (!lights_[n].dirty)
            continue;
        u32 mask = 1u << n;
        // Later locations of the same colour join the call even when they are not dirty. If 2 and
        // 5 match and only 2 is dirty, the mask is 0x24.
        for (u32 i = n + 1; i < location_count; ++i) {
            if (same_color(lights_[i].color, lights_[n].color)) {
                mask |= 1u << i;
                lights_[i].dirty = 0;
            }
        }
        sdk.light(mask, pack_lightfx_color(lights_[n].color));
        lights_[n].dirty = 0;
        sent = true;
    }
    if (sent)
        sdk.update();
}

void LightFXController::thread_entry(void* controller) { static_cast<LightFXController*>(controller)->run(); }

void LightFXController::run() {
    if (!load_sdk())
        return;
    const LightFXFunctions& sdk = library_.functions();
    u64 last = 0;
    // Only sets the base reading; without it the first dt would be measured from a reading of 0.
    clock_->seconds_since(last);
    double accumulated = 0.0;
    if (!stop_.is_set()) {
        do {
            const double dt = clock_->seconds_since(last);
            accumulated += dt;
            // The excess is dropped, not carried over: with steps of 0.25 s the resend comes on
            // the fifth tick, at 1.25 s, and counting restarts from 0.
            if (accumulated > resend_seconds) {
                mark_all_dirty();
                accumulated = 0.0;
            }
            tick(static_cast<f32>(dt), sdk);
        } while (!clock_->wait(stop_, tick_milliseconds));
    }
    // Release comes first, since unload closes the library that holds this function and clears the
    // table sdk refers to.
    sdk.release();
    library_.unload();
}

bool LightFXController::load_sdk() {
    if (!library_.load(library_path_))
        return false;
    const LightFXFunctions& sdk = library_.functions();
    const u32 result = sdk.initialize();
    if (result != lightfx_success) {
        if (result == lightfx_no_devices)
            sdk.release();
        library_.unload();
        return false;
    }
    log_devices(sdk);
    {
        // The lock is needed even during start-up, as set_color may already be running on the main
        // thread.
        ScopedLock lock(&lock_);
        std::memset(fades_, 0, sizeof fades_);
        std::memset(lights_, 0, sizeof lights_);
    }
    if (sdk.reset() != lightfx_success) {
        sdk.release();
        library_.unload();
        return false;
    }
    return true;
}

void LightFXController::log_devices(const LightFXFunctions& sdk) {
    u32 devices = 0;
    if (sdk.get_num_devices(&devices) != lightfx_success)
        return;
    char text[lightfx_description_size];
    for (u32 device = 0; device < devices; ++device) {
        u8 type = 0;
        if (sdk.get_device_description(device, text, sizeof text, &type) == lightfx_success) {
            // Ends the text within the buffer even if the SDK filled it without a final zero.
            text[sizeof text - 1] = 0;
            log_message("LightFX", "Device %u: %s (type %u)", device, text, type);
        }
        u32 lights = 0;
        const u32 result = sdk.get_num_lights(device, &lights);
        if (result != lightfx_success && result != lightfx_no_lights)
            continue;
        for (u32 light = 0; light < lights; ++light) {
            LightFXPosition position{};
            // A failure ends the listing of this device's lights; the outer loop goes on with the
            // next device.
            if (sdk.get_light_description(device, light, text, sizeof text) != lightfx_success ||
                sdk.get_light_location(device, light, &position) != lightfx_success)
                break;
            text[sizeof text - 1] = 0;
            log_message("LightFX", "  Light %u: %s at (%u, %u, %u)", light, text, position.x, position.y,
                        position.z);
        }
    }
}

void LightFXController::mark_all_dirty() {
    ScopedLock lock(&lock_);
    for (Light& light : lights_)
        light.dirty = 1;
}

}  // namespace torven
