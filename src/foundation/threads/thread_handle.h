#pragma once
// A counted reference to one thread started through the ThreadRegistry: what a
// joiner keeps to wait for the thread's end.
//
// Copies share the thread; the last copy to go (the thread's own record goes
// when its entry function returns) releases the control block, and a thread
// that nobody joined is detached then. A joiner takes the handle while the
// thread still runs (ThreadRegistry::thread_handle), then tells the thread to
// stop, then waits. Any thread may copy, poll or wait on a handle.
//
//   ThreadHandle handle = registry.thread_handle(id);
//   ...tell the thread to stop...; handle.wait();

#include <pthread.h>

#include <mutex>

#include "foundation/core/allocator.h"
#include "foundation/core/types.h"
#include "foundation/threads/event.h"

namespace torven {

class ThreadHandle {
public:
    // The invalid handle.
    ThreadHandle() = default;
    ThreadHandle(const ThreadHandle& other);
    ThreadHandle(ThreadHandle&& other) noexcept : control_(other.control_) { other.control_ = nullptr; }
    ThreadHandle& operator=(const ThreadHandle& other);
    ~ThreadHandle() { release(); }

    bool valid() const { return control_ != nullptr; }
    // True once the thread's entry function has returned and its record has
    // gone; false for the invalid handle.
    bool has_ended() const;
    // Returns when the thread has ended completely (joined); at once for the
    // invalid handle. Several threads may wait on copies of one handle.
    void wait() const;

    // Drops this reference; the handle becomes invalid.
    void release();

private:
    friend class ThreadRegistry;

    struct Control {
        Control(Allocator& a) : allocator(&a), ended(true, false) {}
        Allocator* allocator;
        std::mutex reference_mutex;  // guards references
        u32 references = 1;
        // Held through the join, so the thread's own release (which needs
        // only reference_mutex while a joiner holds a reference) never waits
        // for it.
        std::mutex join_mutex;
        bool joined = false;
        pthread_t thread{};
        Event ended;
    };

    // Adopts the creation reference of a new control block.
    explicit ThreadHandle(Control* control) : control_(control) {}

    Control* control_ = nullptr;
};

}  // namespace torven
