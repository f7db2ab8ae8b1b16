#include "foundation/threads/event.h"

#include "foundation/core/assert.h"

namespace torven {

// Every blocked thread owns a Waiter and links it into the list of each event
// it waits for. set() wakes every linked waiter while holding the event's
// mutex; a woken waiter unlinks itself under the same mutex before it returns,
// so set() never touches a waiter that has gone. Lock order: an event's mutex,
// then a waiter's; no thread holds two event mutexes at once.

namespace {

void wake(std::mutex& mutex, std::condition_variable& condition, bool& woken) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        woken = true;
    }
    // Notified after the waiter's mutex is left, so the woken thread does not
    // block again on it at once; the condition outlives this call because its
    // thread cannot leave before the setter releases the event's mutex.
    condition.notify_one();
}

}  // namespace

Event::Event(bool manual_reset, bool initially_set) : manual_reset_(manual_reset), set_(initially_set) {}

Event::~Event() { TORVEN_ASSERT(waiters_ == nullptr, "event destroyed while a thread waits on it"); }

void Event::set() {
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = true;
    for (WaitLink* link = waiters_; link; link = link->next)
        wake(link->waiter->mutex, link->waiter->condition, link->waiter->woken);
}

void Event::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = false;
}

bool Event::is_set() {
    std::lock_guard<std::mutex> lock(mutex_);
    return try_consume_locked();
}

void Event::wait() { block(false, {}); }

bool Event::wait_for(u32 milliseconds) {
    if (milliseconds == 0)
        return is_set();
    return block(true, std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds));
}

bool Event::try_consume_locked() {
    if (!set_)
        return false;
    if (!manual_reset_)
        set_ = false;
    return true;
}

void Event::link_locked(WaitLink& link) {
    link.previous = nullptr;
    link.next = waiters_;
    if (waiters_)
        waiters_->previous = &link;
    waiters_ = &link;
}

void Event::unlink_locked(WaitLink& link) {
    if (link.previous)
        link.previous->next = link.next;
    else
        waiters_ = link.next;
    if (link.next)
        link.next->previous = link.previous;
    link.previous = link.next = nullptr;
}

bool Event::block(bool is_timed, std::chrono::steady_clock::time_point deadline) {
    Waiter waiter;
    WaitLink link{&waiter};
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (try_consume_locked())
                return true;
            link_locked(link);
        }
        bool timed_out = false;
        {
            std::unique_lock<std::mutex> lock(waiter.mutex);
            auto woken = [&waiter] { return waiter.woken; };
            if (is_timed)
                timed_out = !waiter.condition.wait_until(lock, deadline, woken);
            else
                waiter.condition.wait(lock, woken);
            waiter.woken = false;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        unlink_locked(link);
        if (try_consume_locked())
            return true;
        if (timed_out)
            return false;
    }
}

u32 wait_for_either(Event& a, Event& b) {
    Event::Waiter waiter;
    Event::WaitLink link_a{&waiter};
    Event::WaitLink link_b{&waiter};
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(a.mutex_);
            if (a.try_consume_locked())
                return 0;
            a.link_locked(link_a);
        }
        {
            std::unique_lock<std::mutex> lock(b.mutex_);
            if (b.try_consume_locked()) {
                lock.unlock();
                std::lock_guard<std::mutex> lock_a(a.mutex_);
                a.unlink_locked(link_a);
                return 1;
            }
            b.link_locked(link_b);
        }
        {
            std::unique_lock<std::mutex> lock(waiter.mutex);
            waiter.condition.wait(lock, [&waiter] { return waiter.woken; });
            waiter.woken = false;
        }
        bool got_a;
        {
            std::lock_guard<std::mutex> lock(a.mutex_);
            a.unlink_locked(link_a);
            got_a = a.try_consume_locked();
        }
        bool got_b = false;
        {
            std::lock_guard<std::mutex> lock(b.mutex_);
            b.unlink_locked(link_b);
            if (!got_a)
                got_b = b.try_consume_locked();
        }
        if (got_a)
            return 0;
        if (got_b)
            return 1;
    }
}

}  // namespace torven
