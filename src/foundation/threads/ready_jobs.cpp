/*
 * Merges batches into the sorted waiting range. push cuts a batch into runs of equal priority and
 * group, so insert_run needs one search per run. A run goes to the back, into taken slots before
 * head_, or into a gap opened in the middle; the last two count as reordering.
 */
#include "foundation/threads/ready_jobs.h"

#include <algorithm>

namespace torven {

namespace {

bool same_order(const Job& a, const Job& b) { return a.priority == b.priority && a.group == b.group; }

}  // namespace

bool ReadyJobs::push(const Job* jobs, u32 count) {
    bool reordered = false;
    u32 i = 0;
    while (i < count) {
        u32 run = 1;
        while (i + run < count && same_order(jobs[i], jobs[i + run]))
            ++run;
        reordered |= insert_run(jobs + i, run);
        i += run;
    }
    return reordered;
}

bool ReadyJobs::insert_run(const Job* jobs, u32 count) {
    const Job& key = jobs[0];
    u32 size = jobs_.size();
    // The range is sorted, so comparing with its last job is enough.
    if (head_ == size || !runs_before(key, jobs_[size - 1])) {
        // Runs after (or with) every waiting job: the usual case.
        if (head_ > 0 && head_ * 2 >= size && jobs_.capacity() < size + count) {
            // Reuse the taken front before growing.
            std::copy(jobs_.begin() + head_, jobs_.end(), jobs_.begin());
            jobs_.resize(size - head_);
            head_ = 0;
        }
        jobs_.reserve(jobs_.size() + count);
        for (u32 k = 0; k < count; ++k)
            jobs_.push_back(jobs[k]);
        return false;
    }
    // The first waiting job that runs after key.
    Job* at = std::upper_bound(jobs_.begin() + head_, jobs_.end(), key, &runs_before);
    // Kept as an index because the resize below may move the storage at points into.
    u32 position = static_cast<u32>(at - jobs_.begin());
    if (position == head_ && head_ >= count) {
        head_ -= count;
        std::copy(jobs, jobs + count, jobs_.begin() + head_);
        return true;
    }
    jobs_.resize(size + count);
    // Copied from the end because source and destination overlap when the tail is longer than the
    // run.
    std::copy_backward(jobs_.begin() + position, jobs_.begin() + size, jobs_.begin() + size + count);
    std::copy(jobs, jobs + count, jobs_.begin() + position);
    return true;
}

}  // namespace torven
