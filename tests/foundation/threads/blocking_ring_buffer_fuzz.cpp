// Drives one ring with a sequence of posts and takes read from the input and
// checks it against a queue: every take returns the oldest record posted and
// not yet taken, byte for byte; a take fails only when nothing is left; a
// record of up to capacity - 4 bytes always fits an empty ring. The storage is
// allocated at its exact size, so a write past it is caught by the address
// checker.
//
// Input: byte 0 chooses the capacity; each later byte is one operation: odd
// posts a record of 8 + (byte >> 1) % 72 bytes, even takes one.

#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "foundation/core/allocator.h"
#include "foundation/threads/blocking_ring_buffer.h"

namespace {

std::vector<unsigned char> make_record(unsigned tag, unsigned size) {
    std::vector<unsigned char> record(size);
    std::memcpy(record.data(), &tag, 4);
    std::memcpy(record.data() + 4, &size, 4);
    for (unsigned i = 8; i < size; ++i)
        record[i] = static_cast<unsigned char>(tag * 13 + i);
    return record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    if (size == 0)
        return 0;
    torven::SystemAllocator allocator(nullptr);
    unsigned capacity = 8 + data[0];
    torven::BlockingRingBuffer ring(allocator, capacity);
    std::deque<std::vector<unsigned char>> model;
    unsigned char out[128];
    unsigned next_tag = 0;
    for (size_t i = 1; i < size; ++i) {
        if (data[i] & 1) {
            std::vector<unsigned char> record = make_record(next_tag++, 8 + (data[i] >> 1) % 72);
            bool was_empty = model.empty();
            if (ring.post(record.data()))
                model.push_back(record);
            else if (was_empty && record.size() + 4 <= ring.capacity())
                std::abort();  // an empty ring refused a record that fits
        } else {
            bool taken = ring.take(out, sizeof out);
            if (taken != !model.empty())
                std::abort();
            if (taken) {
                if (std::memcmp(out, model.front().data(), model.front().size()) != 0)
                    std::abort();
                model.pop_front();
            }
        }
    }
    return 0;
}
