#pragma once
// A callback record: a function pointer and 12 bytes of data bound to it.
// The function is called as function(&bound data, arguments...), so the
// record is copied by value and needs no owner. Each user names the function
// type it stores; calling through another type is a programmer error.
//
//   Callback deliver = Callback::bind(&on_payload, this);
//   deliver.call<DeliverFunction>(peer, sequence, data, length, delay);

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "foundation/core/types.h"

namespace torven {

// A delivered payload: the peer, the sequence of the packet that carried it,
// its bytes and the packet's transit delay in seconds above the fastest seen.
using DeliverFunction = void (*)(const void* bound, u64 peer, u32 sequence, const u8* data, u32 length,
                                 f32 delay);
// A remote procedure call starting at cursor with remaining bytes left in the
// payload; returns the cursor after the call it consumed, or null to end the
// payload.
using RpcFunction = const u8* (*)(const void* bound, u64 peer, const u8* cursor, u32 remaining);
// A game-object event: 0 created, 1 destroyed, 2 migrated to this peer,
// 3 migrated away.
using ObjectEventFunction = void (*)(const void* bound, u32 object_id, u32 event, u64 peer);

struct Callback {
    static constexpr u32 bound_size = 12;

    void (*function)() = nullptr;
    u8 bound[bound_size] = {};

    // A callback without bound data.
    template <class F>
    static Callback make(F f) {
        static_assert(std::is_pointer_v<F>);
        Callback c;
        c.function = reinterpret_cast<void (*)()>(f);
        return c;
    }

    // A callback whose bound data is the pointer object.
    template <class F, class T>
    static Callback bind(F f, T* object) {
        Callback c = make(f);
        std::memcpy(c.bound, &object, sizeof object);
        return c;
    }

    // The pointer that bind stored, read from the bound data a function gets.
    template <class T>
    static T* bound_object(const void* bound) {
        T* object;
        std::memcpy(&object, bound, sizeof object);
        return object;
    }

    bool is_set() const { return function != nullptr; }

    // Calls the function as type F; a callback without function does nothing
    // and gives a value-initialised result.
    template <class F, class... Args>
    auto call(Args... args) const {
        using Result = decltype(reinterpret_cast<F>(function)(bound, args...));
        if (!function) {
            if constexpr (std::is_void_v<Result>)
                return;
            else
                return Result{};
        }
        return reinterpret_cast<F>(function)(bound, args...);
    }
};

static_assert(sizeof(Callback) == 24 && offsetof(Callback, bound) == 8, "Callback layout: see docs/layout.md");

}  // namespace torven
