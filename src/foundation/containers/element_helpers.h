#pragma once
// Helpers for the containers' elements. Container elements are relocatable by
// byte copy (see Array), and those that own memory take the container's
// allocator when default-constructed.

#include <cstring>
#include <new>
#include <type_traits>

#include "foundation/core/allocator.h"

namespace torven {

namespace element {

// The default value of an element type, made with the container's allocator
// when the type takes one.
template <class T>
T make_default(Allocator& allocator) {
    if constexpr (std::is_constructible_v<T, Allocator&>)
        return T(allocator);
    else
        return T();
}

// Exchanges two objects' bytes. Container elements are relocatable by byte
// copy (see Array), so this is a move that never allocates.
template <class T>
void swap_bytes(T& a, T& b) {
    alignas(T) unsigned char buffer[sizeof(T)];
    std::memcpy(buffer, static_cast<void*>(&a), sizeof(T));
    std::memcpy(static_cast<void*>(&a), static_cast<void*>(&b), sizeof(T));
    std::memcpy(static_cast<void*>(&b), buffer, sizeof(T));
}

template <class T>
void reset_to_default(T& object, Allocator& allocator) {
    object.~T();
    if constexpr (std::is_constructible_v<T, Allocator&>)
        new (&object) T(allocator);
    else
        new (&object) T();
}

}  // namespace element

}  // namespace torven
