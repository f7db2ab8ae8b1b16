/*
 * Turns resource data into a MouseCursor and destroys it again. Loading checks the header, then
 * the pixels, and only then makes the system cursor, so each early return has at most the
 * MouseCursor itself to undo.
 */
#include "input/mouse_cursor.h"

#include "foundation/io/stream_reader.h"

namespace torven {

void* load_mouse_cursor(void*, const Id64*, StreamReader& data, Allocator& allocator, u32) {
    u32 header[4];
    if (!data.read(header, sizeof header)) {
        data.mark_failed("it is shorter than its 16-byte header");
        return nullptr;
    }
    const u32 width = header[0], height = header[1], hot_x = header[2], hot_y = header[3];
    // Checked before the sizes are multiplied: the largest product, 256 x 256 x 4 = 262144, fits
    // easily in a u32.
    if (width > max_mouse_cursor_size || height > max_mouse_cursor_size) {
        data.mark_failed("its image is larger than 256 x 256 pixels");
        return nullptr;
    }
    MouseCursor* cursor = allocator.make_new<MouseCursor>(allocator);
    if (!cursor)
        return nullptr;
    cursor->width = width;
    cursor->height = height;
    cursor->hot_spot_x = hot_x;
    cursor->hot_spot_y = hot_y;
    // create_color_cursor gets a bare pointer and no length, so the byte count must match the size
    // exactly before that call.
    if (!data.read_array(cursor->pixels) || cursor->pixels.size() != width * height * 4) {
        data.mark_failed("its pixel bytes are not width x height x 4");
        allocator.delete_object(cursor);
        return nullptr;
    }
    cursor->cursor = ::win32::create_color_cursor(static_cast<i32>(width), static_cast<i32>(height),
                                                  static_cast<i32>(hot_x), static_cast<i32>(hot_y),
                                                  cursor->pixels.data());
    return cursor;
}

void unload_mouse_cursor(void*, void* resource, Allocator& allocator, u32) {
    MouseCursor* cursor = static_cast<MouseCursor*>(resource);
    ::win32::destroy_cursor(cursor->cursor);
    allocator.delete_object(cursor);
}

}  // namespace torven
