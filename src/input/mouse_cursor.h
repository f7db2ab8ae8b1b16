#pragma once
// The "mouse_cursor" resource: a 32-bit image with alpha and a hot spot, made
// into a cursor that Window::set_cursor can show.
//
// Data (little-endian): u32 width, u32 height, u32 hot spot x, u32 hot spot y
// (pixels from the top-left), u32 pixel byte count, then the pixels: width x
// height x 4 bytes of blue, green, red, alpha, the bottom row first.
//
// The load callback runs on the resource loader thread, the destroy callback
// on the main thread. Unloading takes the cursor off the window before it is
// destroyed.
//
//   ResourceTypeCallbacks row{resource_type_id("mouse_cursor"), nullptr, &load_mouse_cursor, &unload_mouse_cursor};
//   window.set_cursor(static_cast<MouseCursor*>(manager.get(type, name))->cursor);

#include <cstddef>

#include "foundation/containers/murmur_hash.h"
#include "foundation/core/allocator.h"
#include "foundation/core/array.h"
#include "foundation/core/types.h"
#include "window/win32_window.h"

namespace torven {

class StreamReader;

struct MouseCursor {
    explicit MouseCursor(Allocator& allocator) : pixels(allocator) {}
    u32 width = 0;
    u32 height = 0;
    u32 hot_spot_x = 0;
    u32 hot_spot_y = 0;
    Array<u8> pixels;  // the bytes as read
    ::win32::HCURSOR cursor = nullptr;
};
static_assert(offsetof(MouseCursor, pixels) == 16 && offsetof(MouseCursor, cursor) == 40 &&
                  sizeof(MouseCursor) == 48,
              "MouseCursor is {four u32, pixels array at 16, cursor at 40}");

// The largest width and height a cursor may have.
constexpr u32 max_mouse_cursor_size = 256;

// Null when the data is malformed: a size above the largest, a pixel byte
// count other than width x height x 4, or data that ends early. An image that
// makes no cursor (a size of 0, a hot spot outside it) loads with a null
// cursor, which shows the arrow.
void* load_mouse_cursor(void* user_data, const Id64* name, StreamReader& data, Allocator& allocator, u32 tag);
void unload_mouse_cursor(void* user_data, void* resource, Allocator& allocator, u32 tag);

}  // namespace torven
