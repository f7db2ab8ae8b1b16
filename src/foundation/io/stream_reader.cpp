/*
 * Serves range-checked reads from a shared input buffer through a position of its own. Both text
 * readers go through read, which brings the shared buffer to base_offset_ + position_ and then
 * fills the destination from staged bytes or straight from the source. The position advances only
 * after a complete read, and failed_ is never cleared.
 */
#include "foundation/io/stream_reader.h"

#include <cstring>

#include "foundation/containers/string.h"

namespace torven {

StreamReader::StreamReader(const SharedBuffer& buffer) : buffer_(buffer) {
    if (InputBuffer* input = buffer_.input())
        size_ = input->total_size;
    else
        failed_ = true;
}

StreamReader::StreamReader(const SharedBuffer& buffer, u64 base_offset, u64 size)
    : buffer_(buffer), base_offset_(base_offset), size_(size) {
    if (!buffer_.input())
        failed_ = true;
}

bool StreamReader::fail(void* destination, u32 count) {
    // Skipped for a zero count, because memset needs a valid pointer even when it writes nothing.
    if (count > 0)
        std::memset(destination, 0, count);
    failed_ = true;
    return false;
}

void StreamReader::set_position(u64 position) {
    if (position > size_) {
        failed_ = true;
        position = size_;
    }
    position_ = position;
}

bool StreamReader::read(void* destination, u32 count) {
    if (failed_ || count > remaining())
        return fail(destination, count);
    InputBuffer& input = *buffer_.input();
    u64 wanted_at = base_offset_ + position_;
    // Another reader of the same buffer may have moved it since the last read. The position is
    // compared again after the seek to learn whether the seek worked.
    if (input.position() != wanted_at) {
        input.seek(wanted_at);
        if (input.position() != wanted_at)
            return fail(destination, count);
    }
    u8* out = static_cast<u8*>(destination);
    u32 left = count;
    while (left > 0) {
        if (input.room() == 0) {
            // Nonzero means that many bytes went straight into out, bypassing the staging area;
            // zero falls through to refill.
            if (u32 placed = input.read_direct(out, left)) {
                out += placed;
                left -= placed;
                continue;
            }
            input.refill();
            // A source that makes no progress (memory at its end, a file that
            // ended early, a corrupt segment) ends the read instead of looping.
            if (input.room() == 0 || input.failed())
                return fail(out, left);
        }
        u32 piece = input.room() < left ? input.room() : left;
        std::memcpy(out, input.cursor, piece);
        input.cursor += piece;
        out += piece;
        left -= piece;
    }
    position_ += count;
    return true;
}

bool StreamReader::read_all(String& out) {
    u64 left = remaining();
    // 0xFFFFFFFE is the longest rest accepted, so the length plus a terminator still fits a u32.
    if (failed_ || left >= 0xFFFFFFFFu) {
        failed_ = true;
        out.clear();
        return false;
    }
    return read_text(out, static_cast<u32>(left));
}

bool StreamReader::read_text(String& out, u32 length) {
    if (out.is_view() || length > remaining()) {
        failed_ = true;
        out.clear();
        return false;
    }
    if (length == 0) {
        out.clear();
        return true;
    }
    // The text grows (doubling) with the bytes actually read, so a stated
    // size that no data backs costs no more than the data does.
    constexpr u32 first_piece = 1u << 16;
    u32 capacity = length < first_piece ? length : first_piece;
    out.resize(capacity);
    for (u32 have = 0; have < length;) {
        if (have == capacity) {
            // Comparing by subtraction keeps 2 * capacity from overflowing, as it is doubled only
            // when the result is at most length. A length of 200000 grows through 65536 and 131072
            // to 200000.
            capacity = length - capacity < capacity ? length : 2 * capacity;
            out.resize(capacity);
        }
        if (!read(out.data() + have, capacity - have)) {
            out.clear();
            return false;
        }
        have = capacity;
    }
    return true;
}

}  // namespace torven
