#include "foundation/threads/thread_pool.h"

#include <time.h>

#include <algorithm>

#include "foundation/core/assert.h"
#include "foundation/threads/thread_registry.h"

namespace torven {

namespace {

// Heap order: a runs before b when its priority is greater, or the priorities
// are equal and its group is older (smaller id).
bool runs_before(const Job& a, const Job& b) {
    if (a.priority != b.priority)
        return a.priority > b.priority;
    return a.group < b.group;
}

// std heap functions keep the greatest element first under this "less".
bool heap_less(const Job& a, const Job& b) { return runs_before(b, a); }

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
      deferred_(allocator_) {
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
    }
}

ThreadPool::~ThreadPool() {
    {
        ScopedLock lock(&lock_);
        stopping_ = true;
    }
    wake_all();
    for (Worker* worker : workers_)
        worker->handle.wait();
    for (Worker* worker : workers_)
        allocator_.delete_object(worker);
    workers_.free();
    ready_.free();
    groups_.free();
    deferred_.free();
}

void ThreadPool::add_thread(u32 thread_id) {
    Worker* worker = allocator_.make_new<Worker>(allocator_, this);
    TORVEN_ASSERT(worker != nullptr, "no memory for a pool member");
    worker->thread_id = thread_id;
    ScopedLock lock(&members_lock_);
    workers_.push_back(worker);
}

void ThreadPool::clear_no_render_member() {
    ScopedLock lock(&lock_);
    no_render_member_ = false;
}

u32 ThreadPool::member_count() {
    ScopedLock lock(&members_lock_);
    return workers_.size();
}

u32 ThreadPool::take_group_id_locked() {
    // The counter is taken under a second entry of the pool lock; the lock is
    // recursive, so callers that hold it already may call this.
    ScopedLock lock(&lock_);
    u32 id = next_group_++;
    if (next_group_ == no_group)
        next_group_ = 0;  // no_group is never handed out
    return id;
}

u32 ThreadPool::create_group() {
    ScopedLock lock(&lock_);
    u32 id = take_group_id_locked();
    groups_.push_back(JobGroup{id, 1, nullptr, false});
    return id;
}

JobGroup* ThreadPool::find_group_locked(u32 id) {
    for (JobGroup& group : groups_) {
        if (group.id == id)
            return &group;
    }
    return nullptr;
}

void ThreadPool::push_ready_locked(const Job& job) {
    ready_.push_back(job);
    std::push_heap(ready_.begin(), ready_.end(), &heap_less);
}

bool ThreadPool::pop_ready_locked(Job& job) {
    if (ready_.empty())
        return false;
    std::pop_heap(ready_.begin(), ready_.end(), &heap_less);
    job = ready_.back();
    ready_.pop_back();
    return true;
}

void ThreadPool::add_jobs(u32 group, u32 count, const JobDesc* jobs, u32 dependency) {
    {
        ScopedLock lock(&lock_);
        JobGroup* own = find_group_locked(group);
        TORVEN_ASSERT(own != nullptr, "jobs added to group %u, which has finished", group);
        if (!own)
            return;
        own->open_count += count;
        // A dependency that no longer exists has finished: the jobs are ready.
        JobGroup* before = dependency == no_group ? nullptr : find_group_locked(dependency);
        if (before && count > 0)
            before->has_dependents = true;
        for (u32 i = 0; i < count; ++i) {
            Job job{group, jobs[i].function, jobs[i].data, jobs[i].name, jobs[i].priority, dependency};
            if (before)
                deferred_.push_back(job);
            else
                push_ready_locked(job);
        }
    }
    wake_all();
}

void ThreadPool::finish_job(u32 group) {
    Event* waiter = nullptr;
    {
        ScopedLock lock(&lock_);
        JobGroup* record = find_group_locked(group);
        if (record && --record->open_count == 0) {
            waiter = record->waiter;
            if (record->has_dependents) {
                u32 kept = 0;
                for (u32 i = 0; i < deferred_.size(); ++i) {
                    if (deferred_[i].dependency == group)
                        push_ready_locked(deferred_[i]);
                    else
                        deferred_[kept++] = deferred_[i];
                }
                deferred_.resize(kept);
            }
            groups_.erase(record);
        }
    }
    // Waiters are members' wake events, which live as long as the pool, so
    // setting one after the lock is safe even when its thread has moved on.
    if (waiter)
        waiter->set();
    wake_all();
}

bool ThreadPool::take_job(Worker* worker, Job& job) {
    {
        ScopedLock lock(&worker->queue_lock);
        if (!worker->queue.empty()) {
            job = worker->queue.pop();
            return true;
        }
    }
    ScopedLock lock(&lock_);
    return pop_ready_locked(job);
}

void ThreadPool::run_job(const Job& job) {
    JobContext context{job.data, job.group, this};
    job.function(&context);
    finish_job(job.group);
}

void ThreadPool::worker_main(void* worker_pointer) {
    auto* worker = static_cast<Worker*>(worker_pointer);
    ThreadPool* pool = worker->pool;
    for (;;) {
        Job job;
        if (pool->take_job(worker, job)) {
            pool->run_job(job);
            continue;
        }
        {
            ScopedLock lock(&pool->lock_);
            if (pool->stopping_)
                return;
        }
        worker->wake.wait();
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

void ThreadPool::wake_all() {
    ScopedLock lock(&members_lock_);
    for (Worker* worker : workers_)
        worker->wake.set();
}

void ThreadPool::wait(u32 group) {
    Worker* self = find_member(current_thread_id());
    if (!self) {
        wait_as_non_member(group);
        return;
    }
    for (;;) {
        {
            ScopedLock lock(&lock_);
            JobGroup* record = find_group_locked(group);
            if (!record)
                return;
            record->waiter = &self->wake;
        }
        Job job;
        if (take_job(self, job))
            run_job(job);
        else
            self->wake.wait();
    }
}

void ThreadPool::wait_as_non_member(u32 group) {
    for (;;) {
        Job job;
        bool found;
        {
            ScopedLock lock(&lock_);
            if (!find_group_locked(group))
                return;
            found = pop_ready_locked(job);
        }
        if (found)
            run_job(job);
        else
            sleep_one_millisecond();
    }
}

u32 ThreadPool::run_on_all_threads(const JobDesc& desc) {
    u32 id;
    {
        ScopedLock lock(&lock_);
        id = take_group_id_locked();
        ScopedLock members(&members_lock_);
        for (Worker* worker : workers_) {
            ScopedLock queue_lock(&worker->queue_lock);
            worker->queue.push(Job{id, desc.function, desc.data, desc.name, desc.priority, no_group});
        }
        groups_.push_back(JobGroup{id, workers_.size(), nullptr, false});
    }
    wake_all();
    return id;
}

void ThreadPool::wait_for_event_and_help(Event& event) {
    bool plain;
    {
        ScopedLock lock(&lock_);
        plain = no_render_member_;
    }
    Worker* self = plain ? nullptr : find_member(current_thread_id());
    if (!self) {
        event.wait();
        return;
    }
    for (;;) {
        if (event.is_set())
            return;
        Job job;
        if (take_job(self, job))
            run_job(job);
        else if (wait_for_either(event, self->wake) == 0)
            return;  // the wait consumed the event's signal
    }
}

}  // namespace torven
