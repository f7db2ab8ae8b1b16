#pragma once
// The byte windows that all engine input and output goes through.
//
// An InputBuffer is a window of bytes over a source that can be refilled and
// repositioned; an OutputBuffer is a staging area over a sink that can be
// flushed and repositioned. Concrete buffers read and write memory blocks,
// files and segment-compressed streams. Both share one base with the fields in
// the order every implementation relies on: total size, window position,
// begin, cursor, window length. Virtual operations in slot order: destructor,
// seek, then refill and read_direct (input) or flush (output).
//
// Failures are sticky: once a source or sink fails (a short read, a failed
// write, a corrupt segment) failed() stays true, and input never serves bytes
// it could not produce. Not thread-safe: one thread at a time uses a buffer.
//
//   SharedBuffer file = fs.open_read("settings.ini", allocator, false);
//   StreamReader reader(file);

#include <bit>

#include "foundation/core/types.h"

namespace torven {

// Stored words are little-endian, and buffers copy native words as they are.
static_assert(std::endian::native == std::endian::little, "stored formats assume a little-endian machine");

class Buffer {
public:
    Buffer() = default;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    virtual ~Buffer() = default;

    // Repositions so that the next byte read or written is at position. The
    // base does nothing; a buffer that cannot reach a position leaves
    // position() elsewhere, which is how callers notice.
    virtual void seek(u64 position) {}

    // The stream offset of the cursor.
    u64 position() const { return window_position + static_cast<u64>(cursor - begin); }
    // Bytes between the cursor and the end of the window.
    u32 room() const { return static_cast<u32>(begin + window_length - cursor); }
    bool failed() const { return failed_; }

    // Input: the size of the whole stream. Output: the largest stream size.
    u64 total_size = 0;
    // The stream offset of the window's first byte.
    u64 window_position = 0;
    u8* begin = nullptr;
    u8* cursor = nullptr;
    // Input: the valid bytes in the window. Output: the staging capacity.
    u32 window_length = 0;

protected:
    void set_failed() { failed_ = true; }

private:
    bool failed_ = false;
};

class InputBuffer : public Buffer {
public:
    // Makes new bytes available after the cursor has reached the end of the
    // window. A source that has nothing more leaves the window exhausted.
    virtual void refill() = 0;

    // Called with the window exhausted, by a reader that wants count more
    // bytes: a buffer that can place the bytes that follow straight into
    // destination (without passing them through its window) may do so and
    // return how many it placed; the window stays exhausted and position()
    // moves past them. 0 (the base) means: refill instead. A failure leaves
    // the buffer failed and returns 0.
    virtual u32 read_direct(u8* destination, u32 count) { return 0; }
};

class OutputBuffer : public Buffer {
public:
    // The largest stream an output buffer can describe.
    static constexpr u64 unbounded_size = 0x7FFFFFFFFFFFFFFFull;

    OutputBuffer() { total_size = unbounded_size; }

    // Hands the staged bytes to the sink and empties the staging area.
    virtual void flush() = 0;
};

}  // namespace torven
