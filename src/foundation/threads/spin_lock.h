#pragma once
// A short lock for paths held for a few dozen instructions (the thread pool's
// job lists): it spins with a pause hint, then yields the processor, and never
// sleeps in the kernel. Not recursive. Any thread.
//
//   SpinLock lock;
//   { ScopedSpinLock hold(lock); ... }

#include <sched.h>

#include <atomic>

#include "foundation/core/types.h"

namespace torven {

inline void cpu_pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

class SpinLock {
public:
    // Pause steps before each yield: a holder is usually done long before.
    static constexpr u32 spins_before_yield = 64;

    void enter() {
        for (;;) {
            if (!locked_.exchange(true, std::memory_order_acquire))
                return;
            u32 spins = 0;
            while (locked_.load(std::memory_order_relaxed)) {
                if (++spins < spins_before_yield) {
                    cpu_pause();
                } else {
                    spins = 0;
                    sched_yield();
                }
            }
        }
    }
    void leave() { locked_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> locked_{false};
};

class ScopedSpinLock {
public:
    explicit ScopedSpinLock(SpinLock& lock) : lock_(&lock) { lock_->enter(); }
    ~ScopedSpinLock() { release(); }
    ScopedSpinLock(const ScopedSpinLock&) = delete;
    ScopedSpinLock& operator=(const ScopedSpinLock&) = delete;
    void release() {
        if (lock_) {
            lock_->leave();
            lock_ = nullptr;
        }
    }

private:
    SpinLock* lock_;
};

}  // namespace torven
