#pragma once
// A first-in first-out ring over an Array.
//
// Element i (0 = front) lives at ring index (head + i) modulo the ring size,
// which is the storage array's size. A push that finds the ring full grows it
// to max(2 x size, 16), keeping every element's place in the queue. The ring
// never shrinks. T must be default-constructible (with the queue's allocator
// when it takes one) and copy-assignable. No lock: the owner guards it.
//
//   Queue<u32> handles(allocator);
//   handles.push(h); if (handles.size()) u32 next = handles.pop();

#include "foundation/core/allocator.h"
#include "foundation/core/array.h"
#include "foundation/core/assert.h"
#include "foundation/core/types.h"

namespace torven {

template <class T>
class Queue {
public:
    static constexpr u32 min_ring_size = 16;

    explicit Queue(Allocator& allocator) : storage_(allocator) {}

    void push(const T& value) {
        if (count_ == storage_.size()) {
            if (is_inside(&value)) {
                T copy(value);
                reserve(0);
                push(copy);
                return;
            }
            reserve(0);
        }
        storage_[ring_index(count_)] = value;
        ++count_;
    }

    // Takes the front element. Callers check size() first.
    T pop() {
        TORVEN_ASSERT(count_ > 0, "pop on an empty queue");
        T value(storage_[head_]);
        head_ = head_ + 1 == storage_.size() ? 0 : head_ + 1;
        --count_;
        return value;
    }

    // Grows the ring to n elements (0: max(2 x size, 16); never below the
    // current size), keeping every element's place in the queue.
    void reserve(u32 n) {
        u32 old_size = storage_.size();
        if (n == 0)
            n = 2 * old_size > min_ring_size ? 2 * old_size : min_ring_size;
        if (n <= old_size)
            return;
        storage_.resize(n);
        if (head_ + count_ <= old_size)
            return;
        // Elements at ring indices [0, wrapped) had wrapped around the old end.
        // The first of them fill the new room after the old end; the rest move
        // down to the front, each to a lower index than it leaves, so no
        // element is overwritten before it has moved.
        u32 wrapped = head_ + count_ - old_size;
        u32 room = n - old_size;
        u32 to_room = wrapped < room ? wrapped : room;
        for (u32 j = 0; j < to_room; ++j)
            storage_[old_size + j] = storage_[j];
        for (u32 j = to_room; j < wrapped; ++j)
            storage_[j - to_room] = storage_[j];
    }

    // Element i from the front.
    T& operator[](u32 i) {
        TORVEN_ASSERT(i < count_, "queue index %u past size %u", i, count_);
        return storage_[ring_index(i)];
    }
    const T& operator[](u32 i) const {
        TORVEN_ASSERT(i < count_, "queue index %u past size %u", i, count_);
        return storage_[ring_index(i)];
    }
    T& front() { return (*this)[0]; }

    u32 size() const { return count_; }
    bool empty() const { return count_ == 0; }
    u32 ring_size() const { return storage_.size(); }
    u32 head() const { return head_; }
    void clear() {
        head_ = 0;
        count_ = 0;
    }

private:
    u32 ring_index(u32 i) const {
        u32 index = head_ + i;
        return index >= storage_.size() ? index - storage_.size() : index;
    }
    bool is_inside(const T* p) const { return p >= storage_.begin() && p < storage_.end(); }

    Array<T> storage_;
    u32 head_ = 0;
    u32 count_ = 0;
};

}  // namespace torven
