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
//   ThreadPool pool(default_allocator(), processors - 2, registry);
//   pool.add_thread(current_thread_id());

#include "foundation/containers/queue.h"
#include "foundation/core/allocator.h"
#include "foundation/core/array.h"
#include "foundation/core/critical_section.h"
#include "foundation/core/types.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/threads/event.h"
#include "foundation/threads/job.h"
#include "foundation/threads/thread_handle.h"

namespace torven {

class ThreadRegistry;

class ThreadPool {
public:
    // Starts worker_count threads named "thread pool worker" at priority 0.
    // parent backs the pool's "thread_pool" allocator.
    ThreadPool(Allocator& parent, u32 worker_count, ThreadRegistry& registry);
    // Stops and joins the workers (they finish the ready jobs first), then
    // frees every record and list.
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
    // the jobs wait until it has; no_group for none.
    void add_jobs(u32 group, u32 count, const JobDesc* jobs, u32 dependency);
    // Counts one job of the group (or the creator's hold) as finished; an
    // unknown group is ignored.
    void finish_job(u32 group);
    // Returns when the group has finished (at once for an unknown group);
    // a member runs jobs meanwhile.
    void wait(u32 group);
    // Gives one copy of job to every member, each in its own queue; returns the
    // group, which finishes when every member has run its copy.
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
    };

    static void worker_main(void* worker);
    // Own queue first, then the ready heap; false when there is no job.
    bool take_job(Worker* worker, Job& job);
    void run_job(const Job& job);
    Worker* find_member(u32 thread_id);
    void wake_all();
    void wait_as_non_member(u32 group);

    // Under lock_.
    u32 take_group_id_locked();
    JobGroup* find_group_locked(u32 id);
    void push_ready_locked(const Job& job);
    bool pop_ready_locked(Job& job);

    TraceAllocator allocator_;
    ThreadRegistry* registry_;
    // Guards workers_ alone; taken after lock_ when both are needed.
    CriticalSection members_lock_;
    Array<Worker*> workers_;  // in order of joining
    bool no_render_member_ = true;
    // Guards the group counter, the ready heap, the groups, the deferred jobs
    // and the stop flag.
    CriticalSection lock_;
    u32 next_group_ = 0;
    Array<Job> ready_;     // binary max-heap: see runs_before
    Array<JobGroup> groups_;  // in creation order
    Array<Job> deferred_;  // in submission order
    bool stopping_ = false;
};

}  // namespace torven
