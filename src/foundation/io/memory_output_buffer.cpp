/*
 * Keeps a stream as ordered chunks: current_ is the index where the next flush inserts, and
 * window_position is the stream offset of that place. flush first removes as many following bytes
 * as it inserts, so writes overwrite instead of shifting the rest. seek puts current_ on a chunk
 * boundary, splitting a chunk if necessary. size and copy_to flush first so that staged bytes
 * count.
 */
#include "foundation/io/memory_output_buffer.h"

#include <cstring>

#include "foundation/core/assert.h"

namespace torven {

MemoryOutputBuffer::MemoryOutputBuffer(Allocator& allocator) : allocator_(&allocator), chunks_(allocator) {
    staging_ = static_cast<u8*>(allocator.allocate(staging_size, 16));
    TORVEN_ASSERT(staging_ != nullptr, "no room for a memory buffer's staging area");
    begin = staging_;
    cursor = staging_;
    window_length = staging_size;
}

MemoryOutputBuffer::~MemoryOutputBuffer() { allocator_->deallocate(staging_); }

// Erases whole chunks while they fit in count, then cuts the front off the next: dropping 4 bytes
// from chunks of 3 and 5 leaves one of 4. Running out of chunks ends the loop, which lets an
// overwrite grow the stream.
void MemoryOutputBuffer::drop_following(u32 count) {
    while (count > 0 && current_ < chunks_.size()) {
        Array<u8>& chunk = chunks_[current_];
        if (chunk.size() <= count) {
            count -= chunk.size();
            chunk.free();
            chunks_.erase(chunks_.begin() + current_);
            continue;
        }
        u32 kept = chunk.size() - count;
        std::memmove(chunk.data(), chunk.data() + count, kept);
        chunk.resize(kept);
        count = 0;
    }
}

void MemoryOutputBuffer::flush() {
    u32 staged = static_cast<u32>(cursor - begin);
    if (staged == 0)
        return;
    drop_following(staged);
    Array<u8>* chunk = chunks_.insert(chunks_.begin() + current_, Array<u8>(*allocator_));
    chunk->resize(staged);
    std::memcpy(chunk->data(), begin, staged);
    ++current_;
    window_position += staged;
    cursor = begin;
}

void MemoryOutputBuffer::seek(u64 position) {
    flush();
    u64 start = 0;
    for (u32 i = 0; i < chunks_.size(); ++i) {
        u32 length = chunks_[i].size();
        if (position == start) {
            current_ = i;
            window_position = position;
            return;
        }
        // With chunks of 10 and 20 bytes, position 14 splits the second into 4 and 16 and sets
        // current_ to 2.
        if (position < start + length) {
            // Split chunk i so that a chunk boundary lies exactly at position.
            u32 head = static_cast<u32>(position - start);
            Array<u8>* tail = chunks_.insert(chunks_.begin() + i + 1, Array<u8>(*allocator_));
            // Looked up after the insert, so the reference stays good even if inserting moves the
            // elements.
            Array<u8>& chunk = chunks_[i];
            tail->resize(length - head);
            std::memcpy(tail->data(), chunk.data() + head, length - head);
            chunk.resize(head);
            current_ = i + 1;
            window_position = position;
            return;
        }
        start += length;
    }
    current_ = chunks_.size();
    window_position = start;
    if (position != start)
        set_failed();
}

u64 MemoryOutputBuffer::size() {
    flush();
    u64 total = 0;
    for (const Array<u8>& chunk : chunks_)
        total += chunk.size();
    return total;
}

void MemoryOutputBuffer::copy_to(void* destination) {
    flush();
    u8* out = static_cast<u8*>(destination);
    for (const Array<u8>& chunk : chunks_) {
        if (chunk.size() == 0)
            continue;
        std::memcpy(out, chunk.data(), chunk.size());
        out += chunk.size();
    }
}

}  // namespace torven
