// Run under an X server (Xvfb) by the cursor test: loads a "mouse_cursor",
// puts it on an SDL window and checks that SDL shows it, then unloads it and
// checks that the arrow is back. Exit 0: as expected; 1: not; 2: no SDL window.

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "application/window.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/io/stream_reader.h"
#include "foundation/memory/memory.h"
#include "input/mouse_cursor.h"
#include "gl_driver_pin.h"

using namespace torven;

int check(bool ok, const char* what) {
    if (!ok)
        std::fprintf(stderr, "cursor probe: %s\n", what);
    return ok ? 0 : 1;
}

int run() {
    if (::win32::init_window_system(::win32::Backend::sdl) != ::win32::Backend::sdl)
        return 2;
    Window window;
    if (!window.create("cursor", 0, 0, 64, 64))
        return 2;
    torven::test::keep_gl_drivers_loaded();
    std::vector<u8> bytes(20 + 16 * 16 * 4, 0xFF);
    const u32 header[5] = {16, 16, 3, 4, 16 * 16 * 4};
    std::memcpy(bytes.data(), header, sizeof header);
    MemoryInputBuffer memory(bytes.data(), static_cast<u32>(bytes.size()));
    StreamReader reader(SharedBuffer::view(memory));
    const Id64 name(1);
    auto* cursor = static_cast<MouseCursor*>(load_mouse_cursor(nullptr, &name, reader, default_allocator(), 0));
    int failures = check(cursor && cursor->cursor, "the resource made no cursor");
    if (failures)
        return 1;
    window.set_cursor(cursor->cursor);
    window.update();
    SDL_Cursor* shown = SDL_GetCursor();
    failures += check(shown && shown != SDL_GetDefaultCursor(), "SDL does not show the cursor");
    unload_mouse_cursor(nullptr, cursor, default_allocator(), 0);
    failures += check(SDL_GetCursor() == SDL_GetDefaultCursor(), "the arrow is not back after the unload");
    failures += check(window.cursor() == nullptr, "the window keeps the unloaded cursor");
    return failures ? 1 : 0;
}

int main() {
    memory_init();
    const int code = run();
    ::win32::shutdown_window_system();
    memory_shutdown();
    return code;
}
