#pragma once
// Runs short jobs on a fixed set of member threads: its own workers plus the
// threads that join it (the main and render threads).
//
// Jobs are submitted in groups; a group holds one extra count for its creator
// until released, and jobs may be made to wait until another group has
// finished. Ready jobs are served by priority, then oldest group first. A
// member that waits for a group runs other jobs meanwhile. A job can also be
// given once to every member (run_on_all_threads); such copies run only on
// their own member. Subsystems reach the pool through JobSystem.
//
// The pool allocates everything it owns from its trace allocator
// "thread_pool". Its workers run until the pool is destroyed, which stops,
// wakes and joins them; destroy it after every user has stopped submitting.
// Any thread may submit; only members should wait (a non-member that waits
// helps with ready jobs and otherwise polls every millisecond).
//
// Ready jobs wait in one ordered list under a short spin lock. Only members
// that are blocked for want of a job are woken, one per new job, and each
// woken member wakes the next while jobs remain; an idle member polls for a
// while (a quarter of a millisecond, yielding the processor after the first
// stretch) before it blocks, so back-to-back batches find it awake.
//
//   ThreadPool pool(default_allocator(), processors - 2, registry);
//   pool.add_thread(current_thread_id());

#include <atomic>

#include "foundation/containers/queue.h"
#include "foundation/core/allocator.h"
#include "foundation/core/array.h"
#include "foundation/core/critical_section.h"
#include "foundation/core/types.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/threads/event.h"
#include "foundation/threads/job.h"
#include "foundation/threads/ready_jobs.h"
#include "foundation/threads/spin_lock.h"
#include "foundation/threads/thread_handle.h"

namespace torven {

class ThreadRegistry;

class ThreadPool {
public:
    // Starts worker_count threads named "thread pool worker" at priority 0.
    // parent backs the pool's "thread_pool" allocator.
    ThreadPool(Allocator& parent, u32 worker_count, ThreadRegistry& registry);
    // Stops and joins the workers (they finish the ready jobs first); jobs
    // still ready then (a pool without workers) run on the calling thread.
    // A job that can never run (its dependency is held, or it waits in the
    // queue of another member) is a fatal error. Then frees every record.
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Makes an existing thread a member; no thread is created.
    void add_thread(u32 thread_id);
    // Called by the application once the render thread has joined: from then
    // on wait_for_event_and_help runs jobs.
    void clear_no_render_member();

    // A new group holding only its creator's count.
    u32 create_group();
    // Adds count jobs to group. With a dependency group that has not finished,
    // the jobs wait until it has; no_group for none. Adding to a group that
    // has finished is a fatal error (nothing would wait for the jobs).
    void add_jobs(u32 group, u32 count, const JobDesc* jobs, u32 dependency);
    // Counts one job of the group (or the creator's hold) as finished; an
    // unknown group is ignored.
    void finish_job(u32 group);
    // Returns when the group has finished (at once for an unknown group);
    // a member runs jobs meanwhile.
    void wait(u32 group);
    // Gives one copy of job to every member, each in its own queue; returns the
    // group, which finishes when every member has run its copy. A pool with
    // no member refuses (logged) and returns no_group.
    u32 run_on_all_threads(const JobDesc& job);
    // Returns when event is set, running jobs meanwhile (the render thread's
    // idle wait). Before the render thread has joined: a plain wait.
    void wait_for_event_and_help(Event& event);

    u32 member_count();
    ThreadRegistry& registry() const { return *registry_; }
    TraceAllocator& allocator() { return allocator_; }

private:
    struct Worker {
        explicit Worker(Allocator& allocator, ThreadPool* owner) : queue(allocator), pool(owner) {}
        u32 thread_id = 0;
        Queue<Job> queue;  // jobs for this member only
        CriticalSection queue_lock;
        ThreadPool* pool;
        Event wake{false, false};
        ThreadHandle handle;  // own workers only: joined by the destructor
        // Jobs in queue, readable without queue_lock (written under it).
        std::atomic<u32> queued{0};
        // Listed in idle_ (written under lock_; read without it only as a hint).
        std::atomic<bool> idle{false};
    };

    // Members to wake once the pool lock is left.
    struct WakeList {
        static constexpr u32 capacity = 2;
        Event* events[capacity + 2] = {};  // the group waiter's first, if any
        u32 count = 0;
        void add(Event* event) { events[count++] = event; }
        void set_all() {
            for (u32 i = 0; i < count; ++i)
                events[i]->set();
        }
    };
    enum class Take { job, none, stop };
    // Jobs a member has taken and not yet run: one from its own queue, or a
    // run of ready jobs of one group and priority. Jobs after the first run
    // only while nothing was added before waiting jobs, the member's own queue
    // stays empty and (for a member waiting for a group) no group finished;
    // otherwise they go back, so jobs still start in the ready order and a
    // waiter returns as soon as its group is done.
    struct Claim {
        static constexpr u32 capacity = 64;
        Job jobs[capacity];
        u32 count = 0;
        u32 reorders = 0;    // reorders_ when claimed
        u32 completions = 0;  // completions_ when claimed
    };

    static void worker_main(void* worker);
    // Own queue first, then the ready jobs. With may_idle, a member that finds
    // nothing is listed as idle under the same hold of the lock (so a job added
    // afterwards wakes it), and stop is returned once the pool is stopping.
    // Claims at most most jobs.
    Take take_job(Worker* worker, Claim& claim, bool may_idle, u32 most = Claim::capacity);
    // Runs the claimed jobs and finishes them; then, in the same hold of the
    // lock, claims the member's next ready jobs (true) unless its own queue
    // has work, worker is null, or the group it waits for (waited, or
    // no_group) has finished (waited_done).
    bool run_claim(Worker* worker, Claim& claim, u32 waited, bool* waited_done);
    // Under lock_: takes a share of the ready front run into claim, at most
    // most jobs.
    void claim_locked(Claim& claim, WakeList& wake, u32 most);
    // Polls for a while for work or a finished group before a member blocks;
    // true when there is something to look at. waiting: the member waits for
    // a group (polls without yielding).
    bool spin_for_work(Worker* worker, u32 completions_before, bool waiting);
    Worker* find_member(u32 thread_id);
    void wait_as_non_member(u32 group);
    void run_leftover_jobs();

    // Under lock_.
    u32 take_group_id_locked();
    JobGroup* find_group_locked(u32 id);
    void finish_locked(u32 group, u32 count, WakeList& wake);
    void push_ready_locked(const Job* jobs, u32 count);
    void wake_idle_locked(u32 wanted, WakeList& wake);
    void leave_idle_locked(Worker* worker);
    void publish_ready_count_locked() { ready_count_.store(ready_.size(), std::memory_order_relaxed); }

    TraceAllocator allocator_;
    ThreadRegistry* registry_;
    // Guards workers_ alone; taken after lock_ when both are needed.
    CriticalSection members_lock_;
    Array<Worker*> workers_;  // in order of joining
    bool no_render_member_ = true;
    // Guards the group counter, the ready jobs, the groups, the deferred jobs,
    // the idle members and the stop flag. Held for a few dozen instructions at
    // a time, never while a job runs or an event is set.
    SpinLock lock_;
    u32 next_group_ = 0;
    ReadyJobs ready_;
    Array<JobGroup> groups_;  // in creation order
    Array<Job> deferred_;     // in submission order
    Array<Worker*> idle_;     // members blocked for want of a job
    bool stopping_ = false;
    // Hints for members that poll before blocking: ready jobs, and groups
    // finished so far (written under lock_).
    std::atomic<u32> ready_count_{0};
    std::atomic<u32> completions_{0};
    // Times a ready job was placed before waiting ones (written under lock_).
    std::atomic<u32> reorders_{0};
    std::atomic<u32> member_total_{0};
};

}  // namespace torven
