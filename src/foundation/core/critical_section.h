#pragma once
// A recursive lock that spins before it sleeps, and its scope guards.
//
// Every CriticalSection spins 4000 times on a failed try before it blocks; the
// owning thread may enter it again (the thread pool relies on that). Any thread
// may use it; it must be left as often as it was entered, by the same thread.
//
//   CriticalSection cs;
//   { ScopedLock lock(&cs); ... }

#include <mutex>

#include "foundation/core/types.h"

namespace torven {

class CriticalSection {
public:
    static constexpr u32 spin_count = 4000;

    CriticalSection() = default;
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void enter();
    bool try_enter() { return mutex_.try_lock(); }
    void leave() { mutex_.unlock(); }

private:
    std::recursive_mutex mutex_;
};

// Enters the section when made; leaves it at scope end unless released early.
class ScopedLock {
public:
    explicit ScopedLock(CriticalSection* section) : section_(section) { section_->enter(); }
    ~ScopedLock() { release(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

    void release() {
        if (!released_) {
            released_ = true;
            section_->leave();
        }
    }

private:
    CriticalSection* section_;
    bool released_ = false;
};

// The guard of allocators built with a thread-safe flag: enters only when the
// flag is set, and leaves only if it entered.
class OptionalScopedLock {
public:
    OptionalScopedLock(CriticalSection* section, bool enter) : entered_(enter), section_(section) {
        if (entered_)
            section_->enter();
    }
    ~OptionalScopedLock() {
        if (entered_)
            section_->leave();
    }
    OptionalScopedLock(const OptionalScopedLock&) = delete;
    OptionalScopedLock& operator=(const OptionalScopedLock&) = delete;

private:
    bool entered_;
    CriticalSection* section_;
};

}  // namespace torven
