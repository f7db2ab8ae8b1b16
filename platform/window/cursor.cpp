// Cursors of the window stand-in: colour cursors made from 32-bit images, the
// arrow, and the cursor each window shows.

#include <SDL2/SDL.h>

#include <algorithm>
#include <vector>

#include "window_state.h"

namespace win32 {

// Turns bottom-up images into cursor objects that own their pixels, and puts off making the SDL
// cursor until set_cursor first shows the object on a running SDL back end. SDL cursors made this
// way are listed in the shared state, so free_sdl_cursors can release them while the objects and
// their pixels live on. The static arrow stands for SDL's default cursor: it holds no pixels,
// destroy_cursor ignores it, and windows store it as null.
struct CursorObject {
    std::int32_t width = 0, height = 0, hot_x = 0, hot_y = 0;
    std::vector<std::uint32_t> pixels;  // top row first, 0xAARRGGBB
    SDL_Cursor* sdl = nullptr;
};

namespace {

// The biggest cursor accepted; larger images are no cursors on any platform.
constexpr std::int32_t max_cursor_size = 256;

CursorObject arrow;

SDL_Cursor* sdl_cursor(CursorObject* c) {
    if (c == &arrow)
        return SDL_GetDefaultCursor();
    if (!c->sdl) {
        // The surface borrows the pixel vector, with a pitch of four bytes per pixel, so it is
        // needed only until the cursor is made from it.
        SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(c->pixels.data(), c->width, c->height, 32,
                                                                  c->width * 4, SDL_PIXELFORMAT_ARGB8888);
        if (!surface)
            return nullptr;
        c->sdl = SDL_CreateColorCursor(surface, c->hot_x, c->hot_y);
        SDL_FreeSurface(surface);
        if (c->sdl)
            detail::state().sdl_cursors.push_back(c);
    }
    return c->sdl;
}

}  // namespace

HCURSOR load_arrow_cursor() { return &arrow; }

void set_cursor(HCURSOR cursor) {
    detail::State& s = detail::state();
    s.shown_cursor = cursor ? cursor : &arrow;
    // Without a running SDL back end the choice is only recorded, and get_cursor still returns it.
    if (s.backend == Backend::sdl && s.initialised)
        if (SDL_Cursor* c = sdl_cursor(s.shown_cursor))
            SDL_SetCursor(c);
}

HCURSOR get_cursor() { return detail::state().shown_cursor; }

HCURSOR create_color_cursor(std::int32_t width, std::int32_t height, std::int32_t hot_x, std::int32_t hot_y,
                            const std::uint8_t* pixels) {
    if (!pixels || width <= 0 || height <= 0 || width > max_cursor_size || height > max_cursor_size || hot_x < 0 ||
        hot_y < 0 || hot_x >= width || hot_y >= height)
        return nullptr;
    auto* c = new CursorObject;
    c->width = width;
    c->height = height;
    c->hot_x = hot_x;
    c->hot_y = hot_y;
    c->pixels.resize(static_cast<std::size_t>(width) * height);
    for (std::int32_t y = 0; y < height; ++y) {
        // Flips the image: with height 32, output row 0 reads source row 31.
        const std::uint8_t* row = pixels + static_cast<std::size_t>(height - 1 - y) * width * 4;
        for (std::int32_t x = 0; x < width; ++x) {
            const std::uint8_t* p = row + x * 4;
            // Bytes 10 20 30 FF (hex) become 0xFF302010, whatever the byte order of the machine.
            c->pixels[static_cast<std::size_t>(y) * width + x] =
                static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
        }
    }
    return c;
}

void destroy_cursor(HCURSOR cursor) {
    if (!cursor || cursor == &arrow)
        return;
    detail::State& s = detail::state();
    for (auto& w : s.windows)
        if (w->cursor == cursor)
            w->cursor = nullptr;
    // Must come before the delete, or shown_cursor would keep pointing at the freed object.
    if (s.shown_cursor == cursor)
        set_cursor(&arrow);
    if (cursor->sdl) {
        SDL_FreeCursor(cursor->sdl);
        s.sdl_cursors.erase(std::remove(s.sdl_cursors.begin(), s.sdl_cursors.end(), cursor), s.sdl_cursors.end());
    }
    delete cursor;
}

bool get_cursor_info(HCURSOR cursor, CursorInfo* out) {
    // The pixels handed out belong to the cursor and are valid until destroy_cursor.
    if (!cursor || cursor == &arrow || !out)
        return false;
    *out = CursorInfo{cursor->width, cursor->height, cursor->hot_x, cursor->hot_y, cursor->pixels.data()};
    return true;
}

void set_window_cursor(HWND window, HCURSOR cursor) {
    if (WindowObject* w = detail::live(window))
        w->cursor = cursor == &arrow ? nullptr : cursor;
}

HCURSOR window_cursor(HWND window) {
    WindowObject* w = detail::live(window);
    return w ? w->cursor : nullptr;
}

namespace detail {
void free_sdl_cursors() {
    State& s = state();
    if (s.backend == Backend::sdl && s.initialised)
        SDL_SetCursor(SDL_GetDefaultCursor());
    for (CursorObject* c : s.sdl_cursors) {
        SDL_FreeCursor(c->sdl);
        // A null pointer makes sdl_cursor build a new one from the kept pixels if the object is
        // shown again.
        c->sdl = nullptr;
    }
    s.sdl_cursors.clear();
}
}  // namespace detail

}  // namespace win32
