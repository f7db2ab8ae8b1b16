#pragma once
// The time limit of a benchmark's child process, and waiting for the child
// without waiting for ever. Past its limit the child gets a stop request (the
// engine ends its frame loop cleanly, or at once before it), a second one,
// then SIGKILL, `step` apart; a child that even SIGKILL does not end within
// `grace` (a thread stuck in the kernel, as when the machine stalled a
// processor) is lost: the bench gives up waiting for it, says so and goes
// on. Signals go to the child by its pid.
//
//   ChildDeadline deadline(pid, std::chrono::seconds(limit));
//   int status = 0;
//   const pid_t waited = wait_or_give_up(pid, &status, 0, [&] { return deadline.lost(); });
//   // waited == 0: lost; deadline.expired(): it outlived its limit

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

// waitpid(who, status, options) that does not block: it is asked again every
// `every` until it reports, fails or give_up() is true. What waitpid returns
// (the pid reported, -1 on an error other than an interruption), or 0 when
// the wait was given up. The default keeps the waiting program's wake-ups
// out of the way of a timed child; a tracer, whose child waits at each
// traced call until it is seen, asks more often.
template <class GiveUp>
pid_t wait_or_give_up(pid_t who, int* status, int options, GiveUp give_up,
                      std::chrono::microseconds every = std::chrono::milliseconds(10)) {
    for (;;) {
        const pid_t waited = waitpid(who, status, options | WNOHANG);
        if (waited < 0 && errno == EINTR)
            continue;
        if (waited != 0)
            return waited;
        if (give_up())
            return 0;
        std::this_thread::sleep_for(every);
    }
}

class ChildDeadline {
public:
    ChildDeadline(pid_t child, std::chrono::milliseconds limit,
                  std::chrono::milliseconds step = std::chrono::seconds(5),
                  std::chrono::milliseconds grace = std::chrono::seconds(10))
        : watcher_([this, child, limit, step, grace] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (done_changed_.wait_for(lock, limit, [this] { return done_; }))
                  return;
              expired_ = true;
              for (int signal_number : {SIGTERM, SIGTERM, SIGKILL}) {
                  kill(child, signal_number);
                  if (done_changed_.wait_for(lock, signal_number == SIGKILL ? grace : step,
                                             [this] { return done_; }))
                      return;
              }
              lost_ = true;
          }) {}
    // Call once the child has been collected, or lost.
    ~ChildDeadline() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        done_changed_.notify_all();
        watcher_.join();
    }
    ChildDeadline(const ChildDeadline&) = delete;
    ChildDeadline& operator=(const ChildDeadline&) = delete;

    // Whether the child outlived its limit (and was sent the signals).
    bool expired() {
        std::lock_guard<std::mutex> lock(mutex_);
        return expired_;
    }
    // Whether the child outlived its SIGKILL by the grace: no wait for it
    // should go on.
    bool lost() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lost_;
    }

private:
    std::mutex mutex_;
    std::condition_variable done_changed_;
    bool done_ = false, expired_ = false, lost_ = false;
    std::thread watcher_;  // last: it uses the members above
};
