/*
 * Holds the process-wide adapter list, feature level limit and shader check flag behind one mutex,
 * and makes up a default adapter when none is configured. The getters return copies, so callers
 * never hold a reference to guarded data. The default adapter takes its outputs from SDL when that
 * is the window backend, and from a fixed headless mode list otherwise or when SDL yields none.
 */
#include "d3d11/settings.h"

#include <SDL2/SDL.h>

#include <unistd.h>

#include <mutex>

namespace d3d11_gl {

namespace {

struct Settings {
    std::mutex lock;
    std::vector<AdapterRecord> adapters;
    D3D_FEATURE_LEVEL max_level = D3D_FEATURE_LEVEL_11_0;
    bool shaders_checked_when_made = true;
};

Settings& settings() {
    // Made on the first call, which C++ guarantees happens once even with several threads arriving
    // together.
    static Settings s;
    return s;
}

OutputSettings headless_output() {
    OutputSettings o{RECT{0, 0, 1920, 1080}, {}};
    for (auto [w, h] :
         {std::pair{640u, 480u}, {800u, 600u}, {1024u, 768u}, {1280u, 720u}, {1280u, 1024u}, {1920u, 1080u}})
        o.modes.push_back({w, h, 60});
    return o;
}

std::vector<OutputSettings> sdl_outputs() {
    std::vector<OutputSettings> outputs;
    // A negative count, SDL's error result, runs the loop zero times and leaves the list empty.
    int displays = SDL_GetNumVideoDisplays();
    for (int d = 0; d < displays; ++d) {
        SDL_Rect bounds{};
        if (SDL_GetDisplayBounds(d, &bounds) != 0)
            continue;
        // Right and bottom are exclusive: a 1280 x 1024 display at (1920, 0) spans 1920 to 3200
        // and 0 to 1024.
        OutputSettings o{RECT{bounds.x, bounds.y, bounds.x + bounds.w, bounds.y + bounds.h}, {}};
        int modes = SDL_GetNumDisplayModes(d);
        for (int m = 0; m < modes; ++m) {
            SDL_DisplayMode mode{};
            if (SDL_GetDisplayMode(d, m, &mode) == 0 && mode.w > 0 && mode.h > 0)
                o.modes.push_back({static_cast<UINT>(mode.w), static_cast<UINT>(mode.h),
                                   static_cast<UINT>(mode.refresh_rate > 0 ? mode.refresh_rate : 60)});
        }
        outputs.push_back(std::move(o));
    }
    return outputs;
}

// Half the machine's physical memory, as a Direct3D adapter reports shared
// system memory.
std::uint64_t shared_system_memory() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    // Widened before multiplying, so a 32-bit long cannot overflow: 4194304 pages of 4096 bytes
    // are 16 GiB, halved to 8 GiB. A failed sysconf gives 0.
    return pages > 0 && page_size > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size) / 2
                                      : 0;
}

}  // namespace

void set_adapters(const std::vector<AdapterSettings>& adapters) {
    // Built before locking, so the copying and the memory query do not hold up readers.
    std::vector<AdapterRecord> records;
    for (const AdapterSettings& a : adapters)
        records.push_back({a.description ? a.description : "", a.outputs,
                           a.memory != 0 ? a.memory : shared_system_memory()});
    Settings& s = settings();
    std::lock_guard<std::mutex> guard(s.lock);
    s.adapters = std::move(records);
}

void set_max_feature_level(D3D_FEATURE_LEVEL level) {
    Settings& s = settings();
    std::lock_guard<std::mutex> guard(s.lock);
    s.max_level = level;
}

void set_shaders_checked_when_made(bool checked) {
    Settings& s = settings();
    std::lock_guard<std::mutex> guard(s.lock);
    s.shaders_checked_when_made = checked;
}

bool configured_shaders_checked_when_made() {
    Settings& s = settings();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.shaders_checked_when_made;
}

std::vector<AdapterRecord> configured_adapters() {
    Settings& s = settings();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        if (!s.adapters.empty())
            return s.adapters;
    }
    // The default is not stored: each call without configured adapters asks for the displays
    // afresh, and set_adapters with an empty list brings this path back.
    AdapterRecord a{"OpenGL 4.5 core (Mesa)", {}, shared_system_memory()};
    if (win32::window_backend() == win32::Backend::sdl)
        a.outputs = sdl_outputs();
    if (a.outputs.empty())
        a.outputs.push_back(headless_output());
    return {a};
}

D3D_FEATURE_LEVEL configured_max_feature_level() {
    Settings& s = settings();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.max_level;
}

}  // namespace d3d11_gl
