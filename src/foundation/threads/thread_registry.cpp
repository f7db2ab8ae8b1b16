/*
 * Starts threads, keeps one record for each in a locked list, and applies names and priorities
 * through Linux calls. create_thread and start_routine work as a pair: the new thread reports its
 * id through started, the creator finishes the setup and lists the record, and go then lets the
 * entry function run. After the entry returns, the thread unlists and frees its own record, so the
 * creator must not touch the record once go is set. The list is shared by all callers and is read
 * or changed under lock_, except in the destructor, which relies on no other thread using the
 * registry.
 */
#include "foundation/threads/thread_registry.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "foundation/core/assert.h"
#include "foundation/core/fatal_error.h"
#include "foundation/core/log.h"

namespace torven {

namespace {

// Win32 priority steps are coarser than nice steps; 5 nice steps per level
// keeps "below normal" noticeably lower without starving the thread.
constexpr int nice_per_priority_level = 5;

// The sign flips because a higher nice value means less processor time: priority -1 gives base +
// 5, priority 2 gives base - 10. The base is the nice value of the process id, so the offset does
// not depend on which thread calls.
void apply_priority(u32 thread_id, int priority) {
    if (priority == 0)
        return;
    int base = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    // Raising priority needs privileges; a refusal leaves the thread at normal.
    setpriority(PRIO_PROCESS, static_cast<id_t>(thread_id), base - priority * nice_per_priority_level);
}

}  // namespace

u32 current_thread_id() {
    // Cached per thread, so the system call is made once in each thread.
    thread_local u32 id = static_cast<u32>(gettid());
    return id;
}

void set_thread_name(u32 thread_id, const char* name) {
    // Room for 15 bytes and the terminator, the kernel's limit for a thread name; "thread pool
    // worker" is cut to "thread pool wor".
    char shown[16];
    std::snprintf(shown, sizeof shown, "%s", name ? name : "");
    // prctl can name only the calling thread; another thread of this process is named through its
    // comm file.
    if (thread_id == current_thread_id()) {
        prctl(PR_SET_NAME, shown, 0, 0, 0);
        return;
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%u/comm", thread_id);
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ssize_t ignored = write(fd, shown, std::strlen(shown));
    (void)ignored;
    close(fd);
}

ThreadRegistry::ThreadRegistry(Allocator& allocator, const char* name)
    : allocator_(&allocator), records_(allocator) {
    ThreadRecord* record = allocator.make_new<ThreadRecord>(allocator);
    TORVEN_ASSERT(record != nullptr, "no memory for the record of thread %s", name);
    record->owner = this;
    // entry and handle keep their defaults here, and the null entry is what lets the destructor
    // tell this record from that of a running thread.
    record->thread_id = current_thread_id();
    record->name = String(name);
    ScopedLock lock(&lock_);
    records_.push_back(record);
}

ThreadRegistry::~ThreadRegistry() {
    // A thread still running would unlist itself from freed memory when it
    // ends: stop here rather than corrupt the heap later.
    for (ThreadRecord* record : records_) {
        if (record->entry != nullptr)
            fatal_error("The thread registry was destroyed while thread %s still runs.", record->name.c_str());
    }
    for (ThreadRecord* record : records_)
        free_record(record);
    records_.free();
}

u32 ThreadRegistry::create_thread(const char* name, ThreadEntry entry, void* user_data, int priority,
                                  ThreadHandle* handle) {
    ThreadRecord* record = allocator_->make_new<ThreadRecord>(*allocator_);
    auto* control = allocator_->make_new<ThreadHandle::Control>(*allocator_);
    // Tested together so that when only one allocation succeeds, it is given back before returning
    // 0.
    if (!record || !control) {
        log_message("ThreadRegistry", "no memory to start thread %s", name);
        allocator_->delete_object(record);
        allocator_->delete_object(control);
        return 0;
    }
    record->owner = this;
    record->name = String(name);
    record->entry = entry;
    record->user_data = user_data;
    record->handle = ThreadHandle(control);

    int error = pthread_create(&control->thread, nullptr, &ThreadRegistry::start_routine, record);
    // The record is not listed yet, so freeing it is enough and no unlist is needed.
    if (error != 0) {
        log_message("ThreadRegistry", "cannot start thread %s: %s", name, std::strerror(error));
        control->joined = true;  // nothing to detach
        free_record(record);
        return 0;
    }
    // thread_id is written by the new thread, so it may be read only after this wait. The id is
    // copied to a local because the record may already be freed by the time it is returned.
    record->started.wait();
    u32 id = record->thread_id;
    apply_priority(id, priority);
    set_thread_name(id, name);
    {
        // Listed before go is set, otherwise a short entry function could end and look for its
        // record before it is there.
        ScopedLock lock(&lock_);
        records_.push_back(record);
    }
    if (handle)
        *handle = record->handle;
    // From here on the record belongs to the thread.
    record->go.set();
    return id;
}

ThreadHandle ThreadRegistry::thread_handle(u32 thread_id) {
    ScopedLock lock(&lock_);
    for (ThreadRecord* record : records_) {
        if (record->thread_id == thread_id)
            return record->handle;
    }
    return ThreadHandle();
}

u32 ThreadRegistry::thread_count() {
    ScopedLock lock(&lock_);
    return records_.size();
}

void* ThreadRegistry::start_routine(void* argument) {
    auto* record = static_cast<ThreadRecord*>(argument);
    record->thread_id = current_thread_id();
    record->started.set();
    record->go.wait();

    record->entry(record->user_data);

    ThreadRegistry* owner = record->owner;
    // Once unlisted, the record can no longer be found by thread_handle, so the rest runs without
    // the lock. ended is set before the record is freed because the control block is reached
    // through the record's handle.
    if (owner->unlist(current_thread_id()) != record)
        TORVEN_ASSERT(false, "thread %u lost its record", current_thread_id());
    // Waiters polling the handle see the end; the handle's control block stays
    // alive for whoever still holds a copy.
    record->handle.control_->ended.set();
    owner->free_record(record);
    return nullptr;
}

ThreadRecord* ThreadRegistry::unlist(u32 thread_id) {
    ScopedLock lock(&lock_);
    for (u32 i = 0; i < records_.size(); ++i) {
        ThreadRecord* record = records_[i];
        if (record->thread_id != thread_id)
            continue;
        // Filling the gap with the last record avoids shifting the others; when the record is
        // itself the last, it is assigned to itself and then popped.
        records_[i] = records_.back();
        records_.pop_back();
        return record;
    }
    return nullptr;
}

void ThreadRegistry::free_record(ThreadRecord* record) { allocator_->delete_object(record); }

}  // namespace torven
