#pragma once
// The engine's growable sequence: {u32 size, u32 capacity, data, allocator}.
//
// Elements live contiguously in one block from the array's own allocator and
// are relocated by a plain byte copy when the block changes, so an element type
// must stay valid when its bytes move (strings, nested arrays and maps do; they
// hold no pointers into themselves). Growth is max(needed, 2 x capacity + 10).
// Elements that take an allocator are default-constructed with the array's.
// No lock: one thread at a time, or under its owner's lock.
//
//   Array<u32> ids(allocator);
//   ids.push_back(7);

#include <cstring>
#include <type_traits>

#include "foundation/core/allocator.h"
#include "foundation/core/assert.h"
#include "foundation/core/fatal_error.h"
#include "foundation/core/types.h"

namespace torven {

template <class T>
class Array {
public:
    using value_type = T;

    explicit Array(Allocator& allocator) : allocator_(&allocator) {}

    // Takes other's allocator and exactly other's size as capacity.
    Array(const Array& other) : allocator_(other.allocator_) {
        if (other.size_ == 0)
            return;
        set_capacity(other.size_);
        for (u32 i = 0; i < other.size_; ++i)
            new (data_ + i) T(other.data_[i]);
        size_ = other.size_;
    }

    // Steals other's block; other is left empty on the same allocator.
    Array(Array&& other) noexcept
        : size_(other.size_), capacity_(other.capacity_), data_(other.data_), allocator_(other.allocator_) {
        other.size_ = 0;
        other.capacity_ = 0;
        other.data_ = nullptr;
    }

    // Keeps this array's allocator.
    Array& operator=(const Array& other) {
        if (this == &other)
            return *this;
        resize(other.size_);
        for (u32 i = 0; i < other.size_; ++i)
            data_[i] = other.data_[i];
        return *this;
    }

    ~Array() { free(); }

    // Destroys every element and gives the block back.
    void free() {
        if (capacity_ == 0)
            return;
        resize(0);
        allocator_->deallocate(data_);
        data_ = nullptr;
        capacity_ = 0;
    }

    void resize(u32 n) {
        if (n > capacity_)
            set_capacity(grown_capacity(n));
        while (size_ < n) {
            construct_default(data_ + size_);
            ++size_;
        }
        while (size_ > n) {
            --size_;
            data_[size_].~T();
        }
    }

    void set_capacity(u32 n) {
        if (n == capacity_)
            return;
        if (n < size_)
            resize(n);
        T* block = nullptr;
        if (n > 0) {
            // Sizes are u32 throughout the allocators: a block that does not fit
            // is refused rather than truncated.
            const u64 bytes = static_cast<u64>(n) * sizeof(T);
            if (bytes > 0xFFFFFFFFu)
                fatal_error("Array of %u elements of %u bytes exceeds 4 GiB", n, static_cast<u32>(sizeof(T)));
            block = static_cast<T*>(allocator_->allocate(static_cast<u32>(bytes), alignof(T)));
            if (!block)
                fatal_error("Out of memory: array of %u elements of %u bytes", n, static_cast<u32>(sizeof(T)));
            if (size_ > 0)
                std::memcpy(static_cast<void*>(block), static_cast<const void*>(data_), size_ * sizeof(T));
        }
        allocator_->deallocate(data_);
        data_ = block;
        capacity_ = n;
    }

    void grow(u32 n) { set_capacity(grown_capacity(n)); }

    // Reserves room for at least n elements (growth rule applies).
    void reserve(u32 n) {
        if (n > capacity_)
            grow(n);
    }

    T* push_back(const T& value) {
        if (capacity_ < size_ + 1) {
            if (is_inside(&value)) {
                T copy(value);
                set_capacity(grown_capacity(size_ + 1));
                return construct_back(copy);
            }
            set_capacity(grown_capacity(size_ + 1));
        }
        return construct_back(value);
    }

    void pop_back() {
        TORVEN_ASSERT(size_ > 0, "pop_back on an empty array");
        --size_;
        data_[size_].~T();
    }

    T* insert(T* position, const T& value) {
        u32 index = static_cast<u32>(position - data_);
        TORVEN_ASSERT(index <= size_, "insert at %u past size %u", index, size_);
        T copy(value);
        if (capacity_ < size_ + 1)
            set_capacity(grown_capacity(size_ + 1));
        position = data_ + index;
        std::memmove(static_cast<void*>(position + 1), static_cast<const void*>(position),
                     (size_ - index) * sizeof(T));
        new (position) T(copy);
        ++size_;
        return position;
    }

    // Moves the following elements down by one; the erased element's
    // destructor does not run (used on arrays of plain values).
    void erase(T* position) {
        u32 index = static_cast<u32>(position - data_);
        TORVEN_ASSERT(index < size_, "erase at %u past size %u", index, size_);
        std::memmove(static_cast<void*>(position), static_cast<const void*>(position + 1),
                     (size_ - index - 1) * sizeof(T));
        --size_;
    }

    // Removes every element equal to value, keeping the order of the others.
    void remove(const T& value) {
        T key(value);
        u32 out = 0;
        for (u32 i = 0; i < size_; ++i) {
            if (data_[i] == key) {
                data_[i].~T();
                continue;
            }
            if (out != i)
                std::memcpy(static_cast<void*>(data_ + out), static_cast<const void*>(data_ + i), sizeof(T));
            ++out;
        }
        size_ = out;
    }

    // Removes the first element equal to value; no change when there is none.
    void remove_first(const T& value) {
        for (u32 i = 0; i < size_; ++i) {
            if (data_[i] == value) {
                data_[i].~T();
                std::memmove(static_cast<void*>(data_ + i), static_cast<const void*>(data_ + i + 1),
                             (size_ - i - 1) * sizeof(T));
                --size_;
                return;
            }
        }
    }

    static void swap(Array& a, Array& b) {
        if (&a == &b)
            return;
        Array copy(*a.allocator_);
        copy = a;
        a = b;
        b = copy;
    }

    // On an array sorted ascending by a 32-bit key (the element itself, or its
    // first field), compared as unsigned: the index of an element with that
    // key, or size when there is none.
    u32 binary_search(u32 key) const {
        static_assert(sizeof(T) >= sizeof(u32), "binary_search needs a 32-bit leading key");
        u32 low = 0;
        u32 high = size_;
        while (low < high) {
            u32 mid = low + (high - low) / 2;
            u32 k;
            std::memcpy(&k, static_cast<const void*>(data_ + mid), sizeof k);
            if (k == key)
                return mid;
            if (k < key)
                low = mid + 1;
            else
                high = mid;
        }
        return size_;
    }

    T& operator[](u32 i) {
        TORVEN_ASSERT(i < size_, "index %u past size %u", i, size_);
        return data_[i];
    }
    const T& operator[](u32 i) const {
        TORVEN_ASSERT(i < size_, "index %u past size %u", i, size_);
        return data_[i];
    }

    u32 size() const { return size_; }
    u32 capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    T* data() { return data_; }
    const T* data() const { return data_; }
    T* begin() { return data_; }
    T* end() { return data_ + size_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }
    T& back() { return (*this)[size_ - 1]; }
    const T& back() const { return (*this)[size_ - 1]; }
    Allocator& allocator() const { return *allocator_; }

private:
    u32 grown_capacity(u32 n) const {
        u64 doubled = 2 * static_cast<u64>(capacity_) + 10;
        if (doubled > 0xFFFFFFFFu)
            doubled = 0xFFFFFFFFu;
        return n > doubled ? n : static_cast<u32>(doubled);
    }

    bool is_inside(const T* p) const { return p >= data_ && p < data_ + size_; }

    T* construct_back(const T& value) {
        T* slot = data_ + size_;
        new (slot) T(value);
        ++size_;
        return slot;
    }

    void construct_default(T* p) {
        if constexpr (std::is_constructible_v<T, Allocator&>)
            new (p) T(*allocator_);
        else
            new (p) T;
    }

    u32 size_ = 0;
    u32 capacity_ = 0;
    T* data_ = nullptr;
    Allocator* allocator_;
};

}  // namespace torven
