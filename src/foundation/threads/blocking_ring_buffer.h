#pragma once
// A one-producer, one-consumer channel of variable-size records in one fixed
// block of memory, in arrival order.
//
// Each entry is a 4-byte link word (the offset of its record in the storage)
// followed by the record, or, when the record does not fit before the end of
// the storage, by nothing: the record then starts at the beginning. A record
// begins with two u32 words, the second of which is its total size in bytes;
// the ring copies records whole and knows nothing else of them. The pointer
// form stores one pointer per record and is what command threads use. Records
// are placed at 4-byte steps whatever their size.
//
// One producer thread posts and one consumer thread takes; a lock guards the
// positions while they change. Two manual-reset events tell the consumer that
// data has arrived (has_data) and the producer that the consumer found the
// ring empty (drained). A producer that finds the ring full waits until it has
// been drained, not merely until one record went.
//
//   BlockingRingBuffer ring(allocator, 10240);
//   producer: ring.post(&record);     consumer: while (ring.take(&buffer, size)) ...

#include "foundation/core/allocator.h"
#include "foundation/core/critical_section.h"
#include "foundation/core/types.h"
#include "foundation/threads/event.h"

namespace torven {

class BlockingRingBuffer {
public:
    // Bytes one pointer takes in the ring: its link word and the pointer.
    static constexpr u32 pointer_entry_size = 4 + sizeof(void*);

    // Storage of capacity + 4 bytes from owner (the extra word always leaves
    // room for a link at the very end). Capacity is rounded down to a multiple
    // of 4; records of up to capacity - 4 bytes can be posted.
    BlockingRingBuffer(Allocator& owner, u32 capacity);
    ~BlockingRingBuffer();
    BlockingRingBuffer(const BlockingRingBuffer&) = delete;
    BlockingRingBuffer& operator=(const BlockingRingBuffer&) = delete;

    // Appends a copy of the record (its size is its second u32 word, at least
    // 8). False when it does not fit now; then only the events may change.
    bool post(const void* record);
    // Copies the oldest record to destination (destination_size bytes of room)
    // and removes it. False when the ring is empty: has_data is cleared and
    // drained set. A record larger than destination_size is a fatal error.
    bool take(void* destination, u32 destination_size);

    bool post_pointer(void* pointer);
    bool take_pointer(void*& pointer);
    // post_pointer, waiting for drained and retrying while it fails. The
    // consumer must be draining the ring, or this never returns. A ring too
    // small ever to hold a pointer is a fatal error.
    void push_blocking(void* pointer);

    // Empties the ring: has_data cleared, drained set.
    void reset();

    // The consumer waits for has_data, the producer for drained.
    Event& has_data() { return has_data_; }
    Event& drained() { return drained_; }
    u32 capacity() const { return capacity_; }

private:
    bool post_bytes(const void* record, u32 size);
    // Under the lock: the offset of the oldest record; false when the ring is
    // empty, after clearing has_data and setting drained.
    bool oldest_record_locked(u32& record_at);

    Allocator* owner_;
    u8* begin_;
    u32 capacity_;
    // Offsets into the storage; equal when the ring is empty.
    u32 write_ = 0;
    u32 read_ = 0;
    CriticalSection lock_;
    Event drained_{true, true};
    Event has_data_{true, false};
};

}  // namespace torven
