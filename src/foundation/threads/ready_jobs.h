#pragma once
// The thread pool's ready jobs in the order they are served: greater priority
// first, then smaller group id; jobs with the same priority and group in
// submission order.
//
// Kept as one sorted array read from a moving front, so the usual case (jobs
// of a newer group at the same priority) is appended and taken in constant
// time; a job that must run before others already waiting is inserted in
// place. The owner locks. Storage comes from the allocator given at
// construction.
//
//   ReadyJobs ready(allocator);
//   ready.push(jobs, count);   Job job; while (ready.pop(job)) run(job);

#include "foundation/core/allocator.h"
#include "foundation/core/array.h"
#include "foundation/core/types.h"
#include "foundation/threads/job.h"

namespace torven {

// Whether a runs before b in the ready order.
inline bool runs_before(const Job& a, const Job& b) {
    if (a.priority != b.priority)
        return a.priority > b.priority;
    return a.group < b.group;
}

class ReadyJobs {
public:
    explicit ReadyJobs(Allocator& allocator) : jobs_(allocator) {}

    // Adds count jobs, each after every waiting job that does not run after it.
    // True when some job went before a waiting one (not only at the back).
    bool push(const Job* jobs, u32 count);
    // Takes up to max jobs from the front that share the first one's priority
    // and group, in order, into out; returns how many.
    u32 pop_run(Job* out, u32 max) {
        u32 n = 0;
        while (n < max && head_ < jobs_.size() &&
               (n == 0 || (jobs_[head_].priority == out[0].priority && jobs_[head_].group == out[0].group)))
            out[n++] = jobs_[head_++];
        if (head_ == jobs_.size())
            head_ = 0, jobs_.resize(0);
        return n;
    }
    // Takes the job that runs first; false when there is none.
    bool pop(Job& job) {
        if (head_ == jobs_.size())
            return false;
        job = jobs_[head_++];
        if (head_ == jobs_.size())
            head_ = 0, jobs_.resize(0);
        return true;
    }
    u32 size() const { return jobs_.size() - head_; }
    bool empty() const { return head_ == jobs_.size(); }
    void free() {
        jobs_.free();
        head_ = 0;
    }

private:
    // Inserts the run of count jobs with equal order at its place; true when
    // not at the back.
    bool insert_run(const Job* jobs, u32 count);

    Array<Job> jobs_;  // [head_, size) waiting, sorted
    u32 head_ = 0;
};

}  // namespace torven
