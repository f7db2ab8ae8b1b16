/*
 * Pins down the two kinds of event: an automatic one is cleared by the wait or poll that finds it
 * set, while a manual one stays set until reset. is_set is thus no mere query, since on an
 * automatic event it takes the signal. wait_for tells whether the event was set in time, and
 * wait_for_either returns 0 or 1 for the argument that ended the wait. The threaded tests hold
 * back each further set until the last signal has been answered.
 */
#include "foundation/threads/event.h"

#include <gtest/gtest.h>

#include <thread>

namespace torven {
namespace {

struct PollCase {
    const char* name;
    bool manual_reset;
    bool initially_set;
    // Results expected of two is_set calls in a row; they differ only where the first takes an
    // automatic signal.
    bool first_poll;
    bool second_poll;
};

TEST(Event, PollConsumesOnlyAutomaticSignals) {
    const PollCase cases[] = {
        {"manual set stays set", true, true, true, true},
        {"manual clear stays clear", true, false, false, false},
        {"automatic set is consumed", false, true, true, false},
        {"automatic clear stays clear", false, false, false, false},
    };
    for (const PollCase& c : cases) {
        SCOPED_TRACE(c.name);
        Event event(c.manual_reset, c.initially_set);
        EXPECT_EQ(event.is_set(), c.first_poll);
        EXPECT_EQ(event.is_set(), c.second_poll);
    }
}

TEST(Event, TimedWaitOfZeroIsAPoll) {
    Event automatic(false, true);
    EXPECT_TRUE(automatic.wait_for(0));
    EXPECT_FALSE(automatic.wait_for(0));
    Event manual(true, true);
    EXPECT_TRUE(manual.wait_for(0));
    EXPECT_TRUE(manual.wait_for(0));
}

TEST(Event, ResetClearsAndTimedWaitExpires) {
    Event event(true, true);
    event.reset();
    EXPECT_FALSE(event.is_set());
    EXPECT_FALSE(event.wait_for(5));
}

TEST(Event, WaitReturnsWhenAnotherThreadSets) {
    Event ping(false, false);
    Event pong(false, false);
    std::thread other([&] {
        for (int i = 0; i < 200; ++i) {
            ping.wait();
            pong.set();
        }
    });
    for (int i = 0; i < 200; ++i) {
        ping.set();
        // Waiting for the reply before the next ping keeps two sets from merging into one signal,
        // and the limit turns a lost reply into a failed check.
        EXPECT_TRUE(pong.wait_for(60000));
    }
    other.join();
}

TEST(Event, WaitForEitherReportsWhichEventEndedTheWait) {
    Event a(false, false);
    Event b(true, false);
    b.set();
    EXPECT_EQ(wait_for_either(a, b), 1u);
    EXPECT_TRUE(b.is_set()) << "a manual-reset event stays set";
    b.reset();
    a.set();
    EXPECT_EQ(wait_for_either(a, b), 0u);
    EXPECT_FALSE(a.is_set()) << "the automatic signal was consumed by the wait";
}

TEST(Event, WaitForEitherWakesOnEitherFromAnotherThread) {
    for (int which = 0; which < 2; ++which) {
        Event a(false, false);
        Event b(false, false);
        Event waiting(true, false);
        // 2 is neither valid result, so it cannot pass for an answer.
        u32 woken_by = 2;
        std::thread waiter([&] {
            waiting.set();
            woken_by = wait_for_either(a, b);
        });
        // Shows only that the waiter has started: the set may land before or during its wait, and
        // both must give the same result.
        waiting.wait();
        (which == 0 ? a : b).set();
        waiter.join();
        EXPECT_EQ(woken_by, static_cast<u32>(which));
        EXPECT_FALSE(a.is_set());
        EXPECT_FALSE(b.is_set());
    }
}

TEST(Event, OneAutomaticSignalReleasesOneOfTwoWaiters) {
    Event event(false, false);
    Event done(false, false);
    int released = 0;
    std::mutex mutex;
    auto waiter = [&] {
        event.wait();
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++released;
        }
        // Set after the increment, so the main thread finds 1 and not 0 when it wakes. The other
        // waiter stays blocked until the second set.
        done.set();
    };
    std::thread first(waiter);
    std::thread second(waiter);
    event.set();
    done.wait();
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(released, 1);
    }
    event.set();
    first.join();
    second.join();
    EXPECT_EQ(released, 2);
}

// Two threads hand a signal back and forth through automatic events with
// every form of wait, so that sets land both before and during waits: no
// signal is lost or taken twice, and a waiter that returns as it is being
// woken leaves nothing behind for the setter to touch.
TEST(EventStress, SignalsHandedBackAndForthWithEveryFormOfWait) {
    Event ping(false, false);
    Event pong(false, false);
    Event never(false, false);
    constexpr int rounds = 4000;
    auto receive = [&never](Event& event, int round) {
        // Cases 0 and 3 can only return true, so a signal lost there shows as a hang; the
        // two-event forms can report a wrong index.
        switch (round % 4) {
            case 0:
                event.wait();
                return true;
            case 1:
                return wait_for_either(event, never) == 0;
            case 2:
                return wait_for_either(never, event) == 1;
            default:
                while (!event.wait_for(1)) {
                }
                return true;
        }
    };
    int wrong_other = 0;
    std::thread other([&] {
        for (int r = 0; r < rounds; ++r) {
            if (!receive(ping, r))
                ++wrong_other;
            pong.set();
        }
    });
    int wrong = 0;
    for (int r = 0; r < rounds; ++r) {
        ping.set();
        // The offset of one gives the two sides different waits in the same round: in round 0 the
        // other thread uses wait and this one wait_for_either.
        if (!receive(pong, r + 1))
            ++wrong;
    }
    other.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(wrong_other, 0);
    EXPECT_FALSE(ping.is_set()) << "each signal was taken exactly once";
    EXPECT_FALSE(pong.is_set());
    EXPECT_FALSE(never.is_set());
}

}  // namespace
}  // namespace torven
