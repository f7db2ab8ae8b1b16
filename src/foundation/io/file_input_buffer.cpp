/*
 * Serves a file through one reusable window, where window_position is the file offset of begin.
 * refill slides the unread bytes to the front and reads more behind them, read_direct bypasses the
 * window for large requests, and seek only empties the window, leaving the reading to the next of
 * those two calls. Once the buffer has failed, both reading calls do nothing, and seek does not
 * clear that state.
 */
#include "foundation/io/file_input_buffer.h"

#include <cstring>
#include <utility>

#include "foundation/core/assert.h"

namespace torven {

FileInputBuffer::FileInputBuffer(FileHandle&& file, Allocator& allocator, bool read_ahead)
    : file_(std::move(file)), allocator_(&allocator), read_ahead_(read_ahead) {
    window_ = static_cast<u8*>(allocator.allocate(window_size, 16));
    TORVEN_ASSERT(window_ != nullptr, "no room for a file window");
    total_size = file_.size();
    begin = window_;
    cursor = window_;
    if (!file_.is_open())
        set_failed();
    hint_following();
}

FileInputBuffer::~FileInputBuffer() { allocator_->deallocate(window_); }

void FileInputBuffer::hint_following() const {
    if (read_ahead_ && file_.is_open())
        file_.will_need(window_position + window_length, window_size);
}

void FileInputBuffer::refill() {
    if (failed())
        return;
    // The unread bytes move to the start of the window buffer.
    u32 kept = room();
    // Must run before cursor is reset, as it measures the bytes consumed. With a full window at 0
    // and the cursor at 0x7FF0, 0x10 bytes are kept and up to 0x7FF0 are read at 0x8000.
    window_position += static_cast<u64>(cursor - begin);
    std::memmove(window_, cursor, kept);
    begin = window_;
    cursor = window_;
    u64 next = window_position + kept;
    u64 left = total_size > next ? total_size - next : 0;
    u32 wanted = window_size - kept;
    if (left < wanted)
        wanted = static_cast<u32>(left);
    // At the end of the file wanted is 0, so got is 0 too and the buffer does not fail.
    i64 got = wanted > 0 ? file_.read_at(window_ + kept, wanted, next) : 0;
    if (got < static_cast<i64>(wanted)) {
        set_failed();
        got = got < 0 ? 0 : got;
    }
    window_length = kept + static_cast<u32>(got);
    hint_following();
}

u32 FileInputBuffer::read_direct(u8* destination, u32 count) {
    // Buffered bytes come earlier in the stream, so they must be used up before a direct read.
    if (failed() || room() > 0 || count < window_size)
        return 0;
    window_position += static_cast<u64>(cursor - begin);
    begin = window_;
    cursor = window_;
    window_length = 0;
    u64 left = total_size > window_position ? total_size - window_position : 0;
    u32 wanted = left < count ? static_cast<u32>(left) : count;
    if (wanted == 0)
        return 0;
    i64 got = file_.read_at(destination, wanted, window_position);
    if (got < static_cast<i64>(wanted)) {
        // A read error or a file that shrank: nothing of it is served.
        set_failed();
        return 0;
    }
    window_position += wanted;
    hint_following();
    return wanted;
}

void FileInputBuffer::seek(u64 position) {
    window_position = position;
    begin = window_;
    cursor = window_;
    window_length = 0;
    hint_following();
}

}  // namespace torven
