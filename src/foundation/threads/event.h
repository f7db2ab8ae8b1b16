#pragma once
// A signalling object between threads: manual-reset (stays set until reset)
// or automatic-reset (one successful wait or poll consumes the signal).
//
// Any thread may set, reset, poll or wait; a thread may wait for either of two
// events at once. The event must outlive every wait on it: destroying an event
// that a thread is still waiting on is a programmer error.
//
//   Event done(true, false);
//   worker: done.set();        waiter: done.wait();

#include <condition_variable>
#include <mutex>

#include "foundation/core/types.h"

namespace torven {

class Event {
public:
    Event(bool manual_reset, bool initially_set);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void set();
    void reset();
    // A wait of 0 ms: true when the event is set. On an automatic-reset event
    // a successful poll consumes the signal.
    bool is_set();
    // Waits without time-out.
    void wait();
    // True when the event became set within the time; 0 ms is a poll.
    bool wait_for(u32 milliseconds);

    bool manual_reset() const { return manual_reset_; }

private:
    friend u32 wait_for_either(Event& a, Event& b);

    // One blocked thread; lives on that thread's stack while it waits.
    struct Waiter {
        std::mutex mutex;
        std::condition_variable condition;
        bool woken = false;
    };
    // The entry of a Waiter in one event's list of waiters.
    struct WaitLink {
        Waiter* waiter;
        WaitLink* previous = nullptr;
        WaitLink* next = nullptr;
    };

    // Under mutex_: true when set, consuming the signal of an automatic event.
    bool try_consume_locked();
    void link_locked(WaitLink& link);
    void unlink_locked(WaitLink& link);
    // Registers on this event and blocks until woken or deadline; true when
    // the event was consumed (is_timed false: no deadline).
    bool block(bool is_timed, std::chrono::steady_clock::time_point deadline);

    std::mutex mutex_;
    WaitLink* waiters_ = nullptr;
    bool manual_reset_;
    bool set_;
};

// Waits without time-out until a or b is set; consumes the signal of the one
// that ended the wait when it is an automatic-reset event (a is tried first).
// Returns 0 when a ended the wait, 1 when b did.
u32 wait_for_either(Event& a, Event& b);

}  // namespace torven
