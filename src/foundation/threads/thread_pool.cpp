#include "foundation/threads/thread_pool.h"

#include <sched.h>
#include <time.h>

#include "foundation/core/assert.h"
#include "foundation/core/fatal_error.h"
#include "foundation/core/log.h"
#include "foundation/threads/thread_registry.h"

namespace torven {

namespace {

// How long an idle member keeps polling before it blocks. Waking a blocked
// member costs the waker a system call and the woken some tens of
// microseconds, longer than a short job, so a member polls through the usual
// gap between a submitter's batches (a kernel's last round of slices, the
// submitter's own work between kernels) and through the end of the group it
// waits for.
constexpr u64 idle_poll_ns = 250000;
// A worker without work yields the processor between polls after this long,
// and stops polling once it finds that another thread had the processor
// (a gap this long between two looks): threads then outnumber processors,
// and its polling would only take time from threads with work. A member that
// waits for a group polls on: it is the one whose work goes on afterwards.
constexpr u64 idle_poll_without_yield_ns = 50000;
constexpr u64 idle_poll_preempted_ns = 20000;

u64 monotonic_ns() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<u64>(now.tv_sec) * 1000000000u + static_cast<u64>(now.tv_nsec);
}

void sleep_one_millisecond() {
    timespec duration{0, 1000000};
    nanosleep(&duration, nullptr);
}

}  // namespace

ThreadPool::ThreadPool(Allocator& parent, u32 worker_count, ThreadRegistry& registry)
    : allocator_("thread_pool", parent, true),
      registry_(&registry),
      workers_(allocator_),
      ready_(allocator_),
      groups_(allocator_),
      deferred_(allocator_),
      idle_(allocator_) {
    for (u32 i = 0; i < worker_count; ++i) {
        Worker* worker = allocator_.make_new<Worker>(allocator_, this);
        TORVEN_ASSERT(worker != nullptr, "no memory for a pool worker");
        {
            ScopedLock lock(&members_lock_);
            workers_.push_back(worker);
        }
        // The worker looks for jobs (and, when it finds none, waits on its
        // wake event) before its id is known; only the id is filled in here.
        u32 id = registry.create_thread("thread pool worker", &ThreadPool::worker_main, worker, 0, &worker->handle);
        ScopedLock lock(&members_lock_);
        if (id == 0) {
            // Not started (logged by the registry): not a member either, so
            // no job is ever queued for it.
            workers_.pop_back();
            allocator_.delete_object(worker);
            continue;
        }
        worker->thread_id = id;
        member_total_.fetch_add(1, std::memory_order_relaxed);
    }
}

ThreadPool::~ThreadPool() {
    {
        ScopedSpinLock lock(lock_);
        stopping_ = true;
        for (Worker* worker : idle_)
            worker->idle.store(false, std::memory_order_relaxed);
        idle_.resize(0);
    }
    for (Worker* worker : workers_) {
        if (worker->handle.valid())
            worker->wake.set();
    }
    for (Worker* worker : workers_)
        worker->handle.wait();
    run_leftover_jobs();
    for (Worker* worker : workers_)
        allocator_.delete_object(worker);
    workers_.free();
    ready_.free();
    groups_.free();
    deferred_.free();
    idle_.free();
}

void ThreadPool::run_leftover_jobs() {
    // What a worker would have run: the ready jobs, and those their groups
    // release, on this thread (with its own copies when it is a member).
    Worker* self = find_member(current_thread_id());
    Claim claim;
    for (;;) {
        if (self && self->queued.load(std::memory_order_acquire) > 0) {
            take_job(self, claim, false);
        } else {
            ScopedSpinLock lock(lock_);
            claim.count = ready_.pop_run(claim.jobs, 1);
        }
        if (claim.count == 0)
            break;
        run_claim(nullptr, claim, no_group, nullptr);
    }
    u32 stranded = deferred_.size();
    const char* name = stranded > 0 ? deferred_[0].name : nullptr;
    for (Worker* worker : workers_) {
        stranded += worker->queue.size();
        if (!name && !worker->queue.empty())
            name = worker->queue.front().name;
    }
    if (stranded > 0)
        fatal_error("The thread pool was destroyed with %u jobs that can never run (first: %s).", stranded, name);
}

void ThreadPool::add_thread(u32 thread_id) {
    Worker* worker = allocator_.make_new<Worker>(allocator_, this);
    TORVEN_ASSERT(worker != nullptr, "no memory for a pool member");
    worker->thread_id = thread_id;
    ScopedLock lock(&members_lock_);
    workers_.push_back(worker);
    member_total_.fetch_add(1, std::memory_order_relaxed);
}

void ThreadPool::clear_no_render_member() {
    ScopedSpinLock lock(lock_);
    no_render_member_ = false;
}

u32 ThreadPool::member_count() {
    ScopedLock lock(&members_lock_);
    return workers_.size();
}

u32 ThreadPool::take_group_id_locked() {
    u32 id = next_group_++;
    if (next_group_ == no_group)
        next_group_ = 0;  // no_group is never handed out
    return id;
}

u32 ThreadPool::create_group() {
    ScopedSpinLock lock(lock_);
    u32 id = take_group_id_locked();
    groups_.push_back(JobGroup{id, 1, nullptr, false});
    return id;
}

JobGroup* ThreadPool::find_group_locked(u32 id) {
    // Newest first: the groups looked up most are the ones just made.
    for (u32 i = groups_.size(); i-- > 0;) {
        if (groups_[i].id == id)
            return &groups_[i];
    }
    return nullptr;
}

void ThreadPool::wake_idle_locked(u32 wanted, WakeList& wake) {
    while (wanted-- > 0 && !idle_.empty() && wake.count < WakeList::capacity) {
        Worker* worker = idle_.back();
        idle_.pop_back();
        worker->idle.store(false, std::memory_order_relaxed);
        wake.add(&worker->wake);
    }
}

void ThreadPool::leave_idle_locked(Worker* worker) {
    if (!worker->idle.load(std::memory_order_relaxed))
        return;
    worker->idle.store(false, std::memory_order_relaxed);
    idle_.remove_first(worker);
}

void ThreadPool::add_jobs(u32 group, u32 count, const JobDesc* jobs, u32 dependency) {
    WakeList wake;
    {
        ScopedSpinLock lock(lock_);
        JobGroup* own = find_group_locked(group);
        if (!own) {
            lock.release();
            fatal_error("%u jobs (first: %s) were added to group %u, which has finished.", count,
                        count > 0 ? jobs[0].name : "none", group);
        }
        own->open_count += count;
        // A dependency that no longer exists has finished: the jobs are ready.
        JobGroup* before = dependency == no_group ? nullptr : find_group_locked(dependency);
        if (before && count > 0)
            before->has_dependents = true;
        constexpr u32 batch = 64;
        Job made[batch];
        for (u32 i = 0; i < count;) {
            u32 n = count - i < batch ? count - i : batch;
            for (u32 k = 0; k < n; ++k) {
                const JobDesc& desc = jobs[i + k];
                made[k] = Job{group, desc.function, desc.data, desc.name, desc.priority, dependency};
            }
            if (before) {
                for (u32 k = 0; k < n; ++k)
                    deferred_.push_back(made[k]);
            } else {
                push_ready_locked(made, n);
            }
            i += n;
        }
        if (!before && count > 0) {
            publish_ready_count_locked();
            // Two members now; each member that takes jobs wakes up to two
            // more while jobs remain.
            wake_idle_locked(WakeList::capacity, wake);
        }
    }
    wake.set_all();
}

void ThreadPool::push_ready_locked(const Job* jobs, u32 count) {
    if (ready_.push(jobs, count))
        reorders_.fetch_add(1, std::memory_order_relaxed);
}

void ThreadPool::finish_locked(u32 group, u32 count, WakeList& wake) {
    JobGroup* record = find_group_locked(group);
    if (!record)
        return;
    TORVEN_ASSERT(record->open_count >= count, "group %u finished more often than it has jobs", group);
    record->open_count -= count;
    if (record->open_count != 0)
        return;
    if (record->waiter)
        wake.add(record->waiter);
    if (record->has_dependents) {
        u32 kept = 0;
        u32 released = 0;
        for (u32 i = 0; i < deferred_.size(); ++i) {
            if (deferred_[i].dependency == group) {
                push_ready_locked(&deferred_[i], 1);
                ++released;
            } else {
                deferred_[kept++] = deferred_[i];
            }
        }
        deferred_.resize(kept);
        if (released > 0) {
            publish_ready_count_locked();
            wake_idle_locked(WakeList::capacity, wake);
        }
    }
    groups_.erase(record);
    completions_.fetch_add(1, std::memory_order_release);
}

void ThreadPool::finish_job(u32 group) {
    WakeList wake;
    {
        ScopedSpinLock lock(lock_);
        finish_locked(group, 1, wake);
    }
    // Waiters are members' wake events, which live as long as the pool, so
    // setting one after the lock is safe even when its thread has moved on.
    wake.set_all();
}

void ThreadPool::claim_locked(Claim& claim, WakeList& wake, u32 most) {
    // A share of what waits, so that the other members find work too; taking
    // several at once keeps tiny jobs from queueing on the lock. A quarter of
    // an even split: while fewer than four jobs per member wait, members take
    // one at a time, so a few long jobs (a kernel's twenty slices) spread
    // over every member instead of queueing two deep behind one that may be
    // slow to run them.
    u32 members = member_total_.load(std::memory_order_relaxed);
    u32 share = ready_.size() / (4 * (members > 0 ? members : 1));
    share = share < 1 ? 1 : share > most ? most : share;
    claim.count = ready_.pop_run(claim.jobs, share);
    if (claim.count == 0)
        return;
    claim.reorders = reorders_.load(std::memory_order_relaxed);
    claim.completions = completions_.load(std::memory_order_relaxed);
    publish_ready_count_locked();
    if (!ready_.empty())
        wake_idle_locked(WakeList::capacity, wake);
}

ThreadPool::Take ThreadPool::take_job(Worker* worker, Claim& claim, bool may_idle, u32 most) {
    claim.count = 0;
    if (worker->queued.load(std::memory_order_acquire) > 0) {
        ScopedLock lock(&worker->queue_lock);
        if (!worker->queue.empty()) {
            claim.jobs[0] = worker->queue.pop();
            claim.count = 1;
            worker->queued.store(worker->queue.size(), std::memory_order_relaxed);
            return Take::job;
        }
    }
    WakeList wake;
    Take result;
    {
        ScopedSpinLock lock(lock_);
        claim_locked(claim, wake, most);
        if (claim.count > 0) {
            leave_idle_locked(worker);
            result = Take::job;
        } else if (!may_idle) {
            result = Take::none;
        } else if (stopping_) {
            result = Take::stop;
        } else {
            if (!worker->idle.load(std::memory_order_relaxed)) {
                worker->idle.store(true, std::memory_order_relaxed);
                idle_.push_back(worker);
            }
            result = Take::none;
        }
    }
    wake.set_all();
    return result;
}

bool ThreadPool::run_claim(Worker* worker, Claim& claim, u32 waited, bool* waited_done) {
    u32 ran = 0;
    while (ran < claim.count) {
        // Later jobs of the claim go back when jobs went ahead of them, when the
        // member's own queue has work, or when a group finished that may be the
        // one the member waits for.
        if (ran > 0 && (reorders_.load(std::memory_order_relaxed) != claim.reorders ||
                        (worker && worker->queued.load(std::memory_order_relaxed) > 0) ||
                        (waited != no_group && completions_.load(std::memory_order_relaxed) != claim.completions)))
            break;
        const Job& job = claim.jobs[ran++];
        JobContext context{job.data, job.group, this};
        job.function(&context);
    }
    WakeList wake;
    bool next = false;
    {
        ScopedSpinLock lock(lock_);
        // Every claimed job belongs to one group, which cannot finish before
        // the last of them: counting them together changes no completion.
        finish_locked(claim.jobs[0].group, ran, wake);
        if (ran < claim.count) {
            push_ready_locked(claim.jobs + ran, claim.count - ran);
            publish_ready_count_locked();
            wake_idle_locked(WakeList::capacity, wake);
        }
        claim.count = 0;
        bool go_on = worker != nullptr;
        if (waited != no_group) {
            JobGroup* record = find_group_locked(waited);
            if (record) {
                record->waiter = &worker->wake;
            } else {
                *waited_done = true;
                go_on = false;
            }
        }
        if (go_on && worker->queued.load(std::memory_order_acquire) == 0) {
            claim_locked(claim, wake, Claim::capacity);
            next = claim.count > 0;
        }
    }
    wake.set_all();
    return next;
}

bool ThreadPool::spin_for_work(Worker* worker, u32 completions_before, bool waiting) {
    // The clock is read every few pauses only; a pause is some 10 to 50 ns.
    constexpr u32 pauses_per_look = 16;
    u64 start = monotonic_ns();
    u64 last = start;
    for (;;) {
        for (u32 i = 0; i < pauses_per_look; ++i) {
            if (ready_count_.load(std::memory_order_relaxed) > 0 || worker->queued.load(std::memory_order_relaxed) > 0 ||
                completions_.load(std::memory_order_relaxed) != completions_before)
                return true;
            cpu_pause();
        }
        u64 now = monotonic_ns();
        if (now - start >= idle_poll_ns)
            return false;
        if (!waiting) {
            if (now - last >= idle_poll_preempted_ns)
                return false;
            if (now - start >= idle_poll_without_yield_ns)
                sched_yield();
        }
        last = now;
    }
}

void ThreadPool::worker_main(void* worker_pointer) {
    auto* worker = static_cast<Worker*>(worker_pointer);
    ThreadPool* pool = worker->pool;
    Claim claim;
    for (;;) {
        Take taken = pool->take_job(worker, claim, false);
        if (taken == Take::none && pool->spin_for_work(worker, pool->completions_.load(std::memory_order_relaxed), false))
            continue;
        if (taken == Take::none)
            taken = pool->take_job(worker, claim, true);
        if (taken == Take::stop)
            return;
        if (taken == Take::none) {
            worker->wake.wait();
            continue;
        }
        while (pool->run_claim(worker, claim, no_group, nullptr)) {
        }
    }
}

ThreadPool::Worker* ThreadPool::find_member(u32 thread_id) {
    ScopedLock lock(&members_lock_);
    for (Worker* worker : workers_) {
        if (worker->thread_id == thread_id)
            return worker;
    }
    return nullptr;
}

void ThreadPool::wait(u32 group) {
    Worker* self = find_member(current_thread_id());
    if (!self) {
        wait_as_non_member(group);
        return;
    }
    Claim claim;
    bool have = false;
    bool spun = false;
    for (;;) {
        if (have) {
            bool done = false;
            have = run_claim(self, claim, group, &done);
            if (done)
                break;
            continue;
        }
        u32 completions = completions_.load(std::memory_order_acquire);
        {
            ScopedSpinLock lock(lock_);
            JobGroup* record = find_group_locked(group);
            if (!record)
                break;
            record->waiter = &self->wake;
        }
        // Poll first; list as idle (and then block) only when that finds nothing.
        Take taken = take_job(self, claim, spun);
        if (taken == Take::job) {
            have = true;
            spun = false;
        } else if (!spun) {
            spin_for_work(self, completions, true);
            spun = true;
        } else if (taken == Take::stop) {
            sleep_one_millisecond();  // the pool is being destroyed around a waiter
        } else {
            self->wake.wait();
            spun = false;
        }
    }
    if (self->idle.load(std::memory_order_relaxed)) {
        ScopedSpinLock lock(lock_);
        leave_idle_locked(self);
    }
}

void ThreadPool::wait_as_non_member(u32 group) {
    Claim claim;
    for (;;) {
        {
            ScopedSpinLock lock(lock_);
            if (!find_group_locked(group))
                return;
            claim.count = ready_.pop_run(claim.jobs, 1);
            if (claim.count > 0)
                publish_ready_count_locked();
        }
        if (claim.count > 0)
            run_claim(nullptr, claim, no_group, nullptr);
        else
            sleep_one_millisecond();
    }
}

u32 ThreadPool::run_on_all_threads(const JobDesc& desc) {
    u32 id;
    {
        ScopedSpinLock lock(lock_);
        ScopedLock members(&members_lock_);
        if (workers_.empty()) {
            lock.release();
            log_message("ThreadPool", "job %s not run on all threads: the pool has no member", desc.name);
            return no_group;
        }
        id = take_group_id_locked();
        for (Worker* worker : workers_) {
            ScopedLock queue_lock(&worker->queue_lock);
            worker->queue.push(Job{id, desc.function, desc.data, desc.name, desc.priority, no_group});
            worker->queued.store(worker->queue.size(), std::memory_order_release);
        }
        groups_.push_back(JobGroup{id, workers_.size(), nullptr, false});
    }
    ScopedLock members(&members_lock_);
    for (Worker* worker : workers_)
        worker->wake.set();
    return id;
}

void ThreadPool::wait_for_event_and_help(Event& event) {
    bool plain;
    {
        ScopedSpinLock lock(lock_);
        plain = no_render_member_;
    }
    Worker* self = plain ? nullptr : find_member(current_thread_id());
    if (!self) {
        event.wait();
        return;
    }
    Claim claim;
    for (;;) {
        if (event.is_set())
            break;
        // One job at a time, so that the event is polled between jobs.
        if (take_job(self, claim, true, 1) == Take::job)
            run_claim(nullptr, claim, no_group, nullptr);
        else if (wait_for_either(event, self->wake) == 0)
            break;  // the wait consumed the event's signal
    }
    if (self->idle.load(std::memory_order_relaxed)) {
        ScopedSpinLock lock(lock_);
        leave_idle_locked(self);
    }
}

}  // namespace torven
