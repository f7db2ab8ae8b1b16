#pragma once
// A growable byte stream of self-describing messages: one thread writes, then
// the stream is handed over and read in order by the same or another thread.
//
// Each message starts at a 4-byte aligned offset with three u32 words: kind
// (meaning chosen by the stream's user), total size (12 + padding + payload
// size) and payload offset (12 + padding, from the message's start); the
// payload follows at the next multiple of 4, and the next message at the
// total size rounded up to 4. The storage is allocated 4-byte aligned, so the
// first message is at offset 0 wherever the storage moves. No lock: one
// writer at a time, read only after the hand-over.
//
//   void* p = stream.write_message(kind, sizeof(Update)); memcpy(p, &update, sizeof update);
//   for (u32 o = stream.start(); o < stream.end();) o = stream.read_message(o, message);

#include <cstring>

#include "foundation/core/allocator.h"
#include "foundation/core/array.h"
#include "foundation/core/assert.h"
#include "foundation/core/types.h"

namespace torven {

class CommandStream {
public:
    static constexpr u32 header_size = 12;

    struct Message {
        u32 kind;
        u32 payload_size;
        void* payload;
    };

    // Storage of initial_bytes (rounded up to 4), zero-filled, on allocator.
    explicit CommandStream(Allocator& allocator, u32 initial_bytes = 0);

    // Appends a message and returns where the caller writes its payload_size
    // bytes. Earlier payload addresses are void once the stream grows: keep
    // offsets across writes. Null (nothing written) when the stream would pass
    // 4 GiB.
    void* write_message(u32 kind, u32 payload_size) {
        // end_ is a multiple of 4, so the payload follows the header directly.
        const u32 room = size() - end_;
        if (room >= header_size + 3 && payload_size <= room - header_size - 3) [[likely]] {
            const u32 total = header_size + payload_size;
            const u32 header[3] = {kind, total, header_size};
            u8* at = data() + end_;
            std::memcpy(at, header, sizeof header);
            end_ += (total + 3u) & ~3u;
            return at + header_size;
        }
        return write_message_growing(kind, payload_size);
    }

    // Reads the message at offset (start() <= offset < end()) into message and
    // returns the offset of the next one.
    u32 read_message(u32 offset, Message& message);

    // Forgets every message; the storage keeps its size.
    void reset() { end_ = start_; }
    // Forgets the messages from end on; end is a message's offset or end().
    void truncate(u32 end) {
        TORVEN_ASSERT(end >= start_ && end <= end_ && end % 4 == 0, "truncate to %u outside [%u, %u]", end, start_,
                      end_);
        end_ = end;
    }

    // Offset of the first message: 0, as the storage is 4-byte aligned.
    u32 start() const { return start_; }
    // Offset at which the next message will be written.
    u32 end() const { return end_; }
    bool empty() const { return end_ == start_; }
    // Bytes of storage in use or reserved.
    u32 size() const { return words_.size() * 4; }
    u8* data() { return reinterpret_cast<u8*>(words_.data()); }

private:
    void* write_message_growing(u32 kind, u32 payload_size);

    // Bytes kept as u32 words so that the storage is 4-byte aligned.
    Array<u32> words_;
    u32 start_ = 0;
    u32 end_ = 0;
};

}  // namespace torven
