#pragma once
// Growable array of trivially copyable values, used by descriptions that hold
// lists (an actor description's shapes). Owns its block (C heap); not shared
// between threads.
//
//   NxArray<NxShapeDesc*> shapes;
//   shapes.pushBack(&box_desc);

#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "physx/nx_math.h"

template <typename T>
class NxArray {
    static_assert(std::is_trivially_copyable_v<T>, "NxArray holds plain values");

public:
    NxArray() = default;
    NxArray(const NxArray& o) { *this = o; }
    NxArray& operator=(const NxArray& o) {
        if (this != &o) {
            clear();
            reserve(o.size_);
            if (o.size_) std::memcpy(data_, o.data_, o.size_ * sizeof(T));
            size_ = o.size_;
        }
        return *this;
    }
    ~NxArray() { std::free(data_); }

    void pushBack(const T& v) {
        if (size_ == capacity_) reserve(capacity_ ? capacity_ * 2 : 4);
        data_[size_++] = v;
    }
    void popBack() { if (size_) --size_; }
    void clear() { size_ = 0; }
    void reserve(NxU32 n) {
        if (n <= capacity_) return;
        T* grown = static_cast<T*>(std::realloc(data_, static_cast<size_t>(n) * sizeof(T)));
        if (!grown) std::abort();  // out of memory: nothing sensible is left to do
        data_ = grown;
        capacity_ = n;
    }
    NxU32 size() const { return size_; }
    bool isEmpty() const { return size_ == 0; }
    T& operator[](NxU32 i) { return data_[i]; }
    const T& operator[](NxU32 i) const { return data_[i]; }
    T* begin() { return data_; }
    T* end() { return data_ + size_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }

private:
    T* data_ = nullptr;
    NxU32 size_ = 0;
    NxU32 capacity_ = 0;
};
