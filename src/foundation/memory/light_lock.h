#pragma once
// The allocators' lock: a recursive spin lock that yields the processor while
// it waits.
//
// Allocator critical sections are a few dozen instructions long, so a waiter
// spins on a plain load (pausing) and, after a while, yields instead of
// sleeping in the kernel. Taking it free costs one atomic exchange. The owning
// thread may enter it again (an assert or a fatal error raised under the lock
// may allocate its message); it must be left as often as it was entered.
//
//   LightLock lock;
//   { OptionalLightGuard guard(&lock, thread_safe); ... }

#include <sched.h>

#include <atomic>

#include "foundation/core/types.h"

namespace torven {

class LightLock {
public:
    LightLock() = default;
    LightLock(const LightLock&) = delete;
    LightLock& operator=(const LightLock&) = delete;

    void enter() {
        const void* me = thread_marker();
        // A free lock is taken at once. A taken one is either this thread's
        // own (only this thread ever stores its marker as the owner) or
        // another's, to be waited for.
        if (!taken_.exchange(true, std::memory_order_acquire)) [[likely]] {
            owner_.store(me, std::memory_order_relaxed);
            depth_ = 1;
            return;
        }
        if (owner_.load(std::memory_order_relaxed) == me) {
            ++depth_;
            return;
        }
        wait_and_enter(me);
    }

    void leave() {
        if (--depth_ != 0)
            return;
        owner_.store(nullptr, std::memory_order_relaxed);
        taken_.store(false, std::memory_order_release);
    }

private:
    [[gnu::noinline]] void wait_and_enter(const void* me) {
        u32 spins = 0;
        do {
            while (taken_.load(std::memory_order_relaxed)) {
                if (++spins < 256)
                    __builtin_ia32_pause();
                else
                    sched_yield();
            }
        } while (taken_.exchange(true, std::memory_order_acquire));
        owner_.store(me, std::memory_order_relaxed);
        depth_ = 1;
    }

    // An address unique to the calling thread.
    static const void* thread_marker() {
        static thread_local char marker;
        return &marker;
    }

    std::atomic<bool> taken_{false};
    std::atomic<const void*> owner_{nullptr};
    u32 depth_ = 0;
};

// Enters the lock when made with enter set; leaves it at scope end only if it
// entered.
class OptionalLightGuard {
public:
    OptionalLightGuard(LightLock* lock, bool enter) : lock_(enter ? lock : nullptr) {
        if (lock_)
            lock_->enter();
    }
    ~OptionalLightGuard() {
        if (lock_)
            lock_->leave();
    }
    OptionalLightGuard(const OptionalLightGuard&) = delete;
    OptionalLightGuard& operator=(const OptionalLightGuard&) = delete;

private:
    LightLock* lock_;
};

}  // namespace torven
