#pragma once
// Reads what the X server shows of an SDL window, as a screenshot tool
// would: the test's evidence that a frame reached the screen. Kept apart
// from the Direct3D headers, whose Windows names X11's headers would clash
// with.
//
//   std::vector<std::uint8_t> rgb; if (x11_screenshot(window, &w, &h, &rgb)) look_at(rgb);

#include <cstdint>
#include <vector>

struct SDL_Window;

namespace d3d11_test {

// RGB bytes, rows top first; false when the window is not an X11 window.
bool x11_screenshot(SDL_Window* window, int* width, int* height, std::vector<std::uint8_t>* rgb);

}  // namespace d3d11_test
