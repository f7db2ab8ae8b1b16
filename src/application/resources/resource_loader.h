#pragma once
// The thread "resource_loader": turns the resource manager's load requests
// into loaded resources, one at a time and in the order they arrive.
//
// Requests go in through the request ring and come back through the done ring
// in the same order; one lock guards both rings, the outstanding count and
// the stop flag, and two semaphores count the requests waiting in each ring,
// so neither side polls. For each load request the loader opens the data (the
// next record of the request's bundle, or the loose-data file the index
// chooses), runs the type's load callback on it or reads it whole into one
// block (raw types, checked by their validate callback), and hands the
// request back with its result. A resource it cannot produce is logged in one
// line, "<type> \"<name>\" refused: <why>", named through the resource names
// when it has them (resource_names.h). Scratch memory comes from the thread's
// own memory stack and is released after each request.
//
// Owns the rings (on its trace allocator "resource_loader"), the lock, the
// semaphores and the thread; not the exploded database or the names, which
// must outlive it.
//
// Threads: push, try_pop_done, wait_pop_done and the cancels are for the main
// thread (the resource manager); everything else runs on the loader thread.
// The destructor stops the thread after the request it is working on and
// drops the requests still queued without handing them back.
//
//   ResourceLoader loader(registry, database, &names);   // database null in bundle mode
//   ResourceManager manager(&loader);

#include <semaphore>

#include "application/resources/resource_load_request.h"
#include "foundation/containers/queue.h"
#include "foundation/core/critical_section.h"
#include "foundation/core/types.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/threads/event.h"
#include "foundation/threads/thread_handle.h"

namespace torven {

class ExplodedDatabase;
class ResourceNames;
class TempAllocator;
class ThreadRegistry;

class ResourceLoader {
public:
    // Starts the thread through the registry (normal priority). A thread that
    // cannot be started is a fatal error: nothing could ever load. names may
    // be null (messages then show ids).
    ResourceLoader(ThreadRegistry& thread_registry, ExplodedDatabase* exploded_database,
                   const ResourceNames* names = nullptr);
    ~ResourceLoader();
    ResourceLoader(const ResourceLoader&) = delete;
    ResourceLoader& operator=(const ResourceLoader&) = delete;

    // Copies the request in and wakes the thread.
    void push(const ResourceLoadRequest& request);
    // Copies the oldest finished request out when one is ready; false at once
    // otherwise.
    bool try_pop_done(ResourceLoadRequest& out);
    // Waits for the oldest finished request; false at once when nothing is
    // outstanding.
    bool wait_pop_done(ResourceLoadRequest& out);
    // Marks the newest not yet cancelled load request of {type, name} in batch
    // ticket that the thread has not taken. True when one was found and it
    // was not released as already loaded; false when none was found.
    bool cancel(Id64 type, Id64 name, u32 ticket);

    // Marks every load request the thread has not taken cancelled (the
    // manager's shutdown, which then takes everything back).
    void cancel_all();

    // Requests pushed and not yet taken back.
    u32 outstanding();
    // Null in bundle mode.
    ExplodedDatabase* exploded_database() const { return exploded_database_; }
    // What messages name resources with; may be null.
    const ResourceNames* names() const { return names_; }

private:
    static void thread_entry(void* loader);
    void run();
    // Fills request.result (and result_size, failed) on the loader thread.
    void load(ResourceLoadRequest& request, TempAllocator& scratch);
    // Logs the one line of a resource that could not be produced.
    void log_refusal(const ResourceLoadRequest& request, const char* format, ...) const
        __attribute__((format(printf, 3, 4)));

    ExplodedDatabase* exploded_database_;
    const ResourceNames* names_;
    TraceAllocator allocator_;
    u32 outstanding_ = 0;
    Queue<ResourceLoadRequest> request_ring_;
    Queue<ResourceLoadRequest> done_ring_;
    CriticalSection lock_;
    u32 thread_ = 0;
    ThreadHandle handle_;
    u8 stop_ = 0;
    Event finished_;
    std::counting_semaphore<0x7FFFFFFF> request_semaphore_{0};
    std::counting_semaphore<0x7FFFFFFF> done_semaphore_{0};
};

}  // namespace torven
