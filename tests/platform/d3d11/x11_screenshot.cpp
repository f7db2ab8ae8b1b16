/*
 * Reads a window's pixels back from the X server as RGB bytes. SDL supplies the X display and
 * window handles, the whole window is fetched as one image, and each pixel is split by the image's
 * colour masks and scaled to 0..255.
 */
#include "x11_screenshot.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace d3d11_test {

namespace {

// A zero mask gives 0, since the shift loop would never end on it. With mask 0xF800, shift is 11
// and max 31, so a field of 16 becomes 16 * 255 / 31 = 131.
int channel(unsigned long pixel, unsigned long mask) {
    if (mask == 0)
        return 0;
    int shift = 0;
    while (!((mask >> shift) & 1))
        ++shift;
    unsigned long max = mask >> shift;
    return static_cast<int>(((pixel & mask) >> shift) * 255 / max);
}

}  // namespace

bool x11_screenshot(SDL_Window* window, int* width, int* height, std::vector<std::uint8_t>* rgb) {
    SDL_SysWMinfo info;
    // SDL checks this version before it fills in info, so it must be set first.
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return false;
    Display* display = info.info.x11.display;
    ::Window x_window = info.info.x11.window;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, x_window, &attributes))
        return false;
    XImage* image = XGetImage(display, x_window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (!image)
        return false;
    *width = attributes.width;
    *height = attributes.height;
    rgb->clear();
    for (int y = 0; y < attributes.height; ++y)
        for (int x = 0; x < attributes.width; ++x) {
            unsigned long p = XGetPixel(image, x, y);
            rgb->push_back(static_cast<std::uint8_t>(channel(p, image->red_mask)));
            rgb->push_back(static_cast<std::uint8_t>(channel(p, image->green_mask)));
            rgb->push_back(static_cast<std::uint8_t>(channel(p, image->blue_mask)));
        }
    XDestroyImage(image);
    return true;
}

}  // namespace d3d11_test
