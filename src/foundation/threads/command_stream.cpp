/*
 * Appends messages to one growable array of words and reads them back by offset. Each message is a
 * 12-byte header (kind, unrounded total size, payload offset) followed by its payload. A reader
 * walks the stream by passing each returned offset back in until it reaches end_.
 */
#include "foundation/threads/command_stream.h"

#include <cstring>

#include "foundation/core/assert.h"

namespace torven {

namespace {

u32 round_up_4(u32 n) { return (n + 3u) & ~3u; }

}  // namespace

CommandStream::CommandStream(Allocator& allocator, u32 initial_bytes) : words_(allocator) {
    u32 words = round_up_4(initial_bytes) / 4;
    words_.resize(words);
    if (words > 0)
        std::memset(words_.data(), 0, words * 4u);
}

void* CommandStream::write_message_growing(u32 kind, u32 payload_size) {
    // The payload begins at the first multiple of 4 at least 12 bytes after
    // end; end is kept a multiple of 4, so the padding is 0 in practice.
    u32 padding = ((end_ + 15u) & ~3u) - end_ - header_size;
    // Summed in 64 bits so that a huge payload_size cannot wrap past the limit check below.
    u64 total = static_cast<u64>(header_size) + padding + payload_size;
    // With end_ 0 and a payload of 5 bytes, total is 17 and next_end is 20.
    u64 next_end = (static_cast<u64>(end_) + total + 3u) & ~u64{3};
    TORVEN_ASSERT(next_end <= 0xFFFFFFFCu, "command stream would pass 4 GiB");
    if (next_end > 0xFFFFFFFCu)
        return nullptr;
    u32 needed_words = static_cast<u32>(next_end / 4);
    if (words_.size() < needed_words) {
        u32 old_words = words_.size();
        words_.resize(needed_words);
        std::memset(words_.data() + old_words, 0, (needed_words - old_words) * 4u);
    }
    u32 header[3] = {kind, static_cast<u32>(total), header_size + padding};
    u32 old_end = end_;
    std::memcpy(data() + old_end, header, sizeof header);
    end_ = static_cast<u32>(next_end);
    return data() + old_end + header_size + padding;
}

u32 CommandStream::read_message(u32 offset, Message& message) {
    TORVEN_ASSERT(offset >= start_ && offset < end_, "message offset %u outside [%u, %u)", offset, start_, end_);
    u32 header[3];
    std::memcpy(header, data() + offset, sizeof header);
    message.kind = header[0];
    message.payload_size = header[1] - header[2];
    message.payload = data() + offset + header[2];
    // Rounds as the writer did: a total of 17 at offset 0 leads to 20, where the next header
    // starts.
    return round_up_4(offset + header[1]);
}

}  // namespace torven
