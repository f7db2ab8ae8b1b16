#pragma once
// Sequential reading of a range of a shared input buffer.
//
// A reader covers [base offset, base offset + size) of its buffer's stream and
// keeps its own position, so several readers can share one buffer: before it
// copies, a reader seeks the buffer to its own place when the buffer stands
// elsewhere. Stored data is little-endian; an array is a u32 count and its
// elements, a string a u32 length and its bytes.
//
// Reading is checked: a read that would go past the reader's range, a buffer
// that cannot reach the reader's place, or a source that runs dry or fails
// fills the rest of the destination with zeros, returns false and leaves the
// reader failed; every later read fails the same way. So a loader may read a
// whole record and test failed() once. One thread at a time.
//
//   StreamReader reader(shared);
//   u32 count; reader.read(&count, 4);

#include <type_traits>

#include "foundation/core/array.h"
#include "foundation/core/types.h"
#include "foundation/io/shared_buffer.h"

namespace torven {

class String;

class StreamReader {
public:
    // The whole stream of buffer (an input buffer; anything else reads nothing).
    explicit StreamReader(const SharedBuffer& buffer);
    // A sub-range of the same stream: one more share of buffer.
    StreamReader(const SharedBuffer& buffer, u64 base_offset, u64 size);
    StreamReader(const StreamReader&) = delete;
    StreamReader& operator=(const StreamReader&) = delete;

    // Copies the next count bytes into destination; false (zeros written) on failure.
    bool read(void* destination, u32 count);

    // Reads every remaining byte as text: out gets them and a terminating 0.
    // out must own its characters (have an allocator). False, with out
    // cleared, on failure or when the rest does not fit a string.
    bool read_all(String& out);
    // Reads length bytes as text into out (an owning string) and terminates
    // it; out grows only as the bytes arrive. False, with out cleared, when
    // they are not all there.
    bool read_text(String& out, u32 length);

    // A u32 count, then count elements of sizeof(T) bytes each. A count whose
    // elements cannot fit in the bytes left is refused before anything is
    // allocated, and the array grows only as its bytes arrive. On failure out
    // is emptied and the reader failed.
    template <class T>
    bool read_array(Array<T>& out);

    u64 base_offset() const { return base_offset_; }
    u64 size() const { return size_; }
    // Bytes read so far, relative to the base offset.
    u64 position() const { return position_; }
    // Moves the reader within its range (the buffer follows on the next read).
    // A position past the range's end leaves the reader failed.
    void set_position(u64 position);
    u64 remaining() const { return position_ < size_ ? size_ - position_ : 0; }
    bool failed() const { return failed_; }
    // Leaves the reader failed: for callers that found the data malformed.
    // why (a text that outlives the reader, such as a literal) says what was
    // wrong; the first reason given is kept.
    void mark_failed(const char* why = nullptr) {
        failed_ = true;
        if (!failure_)
            failure_ = why;
    }
    // The reason given to mark_failed; null when none was (a read past the
    // range, or no failure).
    const char* failure() const { return failure_; }
    const SharedBuffer& buffer() const { return buffer_; }

private:
    // Zeros the destination and leaves the reader failed.
    bool fail(void* destination, u32 count);

    SharedBuffer buffer_;
    u64 base_offset_ = 0;
    u64 size_ = 0;
    u64 position_ = 0;
    const char* failure_ = nullptr;
    bool failed_ = false;
};

template <class T>
bool StreamReader::read_array(Array<T>& out) {
    static_assert(std::is_trivially_copyable_v<T>, "read_array copies raw element bytes");
    u32 count = 0;
    if (!read(&count, sizeof count) || static_cast<u64>(count) * sizeof(T) > remaining()) {
        failed_ = true;
        out.resize(0);
        return false;
    }
    // The array grows with the bytes actually read: a stream's stated size
    // (a compressed one's above all) need not be backed by data.
    constexpr u32 piece = sizeof(T) >= 65536 ? 1 : 65536 / sizeof(T);
    out.resize(0);
    for (u32 done = 0; done < count;) {
        u32 n = count - done < piece ? count - done : piece;
        out.resize(done + n);
        if (!read(out.data() + done, static_cast<u32>(n * sizeof(T)))) {
            out.resize(0);
            return false;
        }
        done += n;
    }
    return true;
}

}  // namespace torven
