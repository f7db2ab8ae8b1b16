#pragma once
// The one place through which the engine starts threads, and the record of
// every thread that runs.
//
// The registry starts a thread held at a gate, gives it its priority and name,
// records it and only then lets it run, so a thread always finds its own
// record; the record goes when the entry function returns. Other code finds a
// thread's handle by its id and waits for it. The application makes one
// registry right after the "thread" allocator, naming the calling thread
// "main", and destroys it last, after every owner has joined its thread. Any
// thread may create threads and look up handles; the record list is guarded
// by the registry's lock.
//
//   ThreadRegistry registry(thread_allocator(), "main");
//   u32 id = registry.create_thread("save_system", &loop, this, 0);

#include "foundation/containers/string.h"
#include "foundation/core/allocator.h"
#include "foundation/core/array.h"
#include "foundation/core/critical_section.h"
#include "foundation/core/types.h"
#include "foundation/threads/event.h"
#include "foundation/threads/thread_handle.h"

namespace torven {

class ThreadRegistry;

using ThreadEntry = void (*)(void* user_data);

// One registered thread. Records live on the registry's allocator.
struct ThreadRecord {
    explicit ThreadRecord(Allocator& allocator) : name(allocator) {}

    ThreadRegistry* owner = nullptr;
    u32 thread_id = 0;
    String name;
    ThreadEntry entry = nullptr;  // null for a registered (not created) thread
    void* user_data = nullptr;
    ThreadHandle handle;  // invalid for a registered thread
    // The start gate: the new thread sets started once its id is in the
    // record, then waits for go, which create_thread opens after the record
    // is listed.
    Event started{true, false};
    Event go{true, false};
};

class ThreadRegistry {
public:
    // Registers the calling thread under name. Records, names and handles are
    // taken from allocator (the "thread" allocator), which must be thread-safe
    // and outlive the registry.
    ThreadRegistry(Allocator& allocator, const char* name);
    // Frees the records still present. Every created thread must have ended
    // before: the registry neither stops nor waits for threads, and a thread
    // still running is a fatal error.
    ~ThreadRegistry();
    ThreadRegistry(const ThreadRegistry&) = delete;
    ThreadRegistry& operator=(const ThreadRegistry&) = delete;

    // Starts entry(user_data) on a new thread named name. Priority follows the
    // Win32 scale (0 normal, -1 below normal, ...), applied as a nice offset
    // where the system allows it. Returns the thread's id, or 0 when no thread
    // could be started (logged). handle, when given, receives the thread's
    // handle before the thread runs: a thread may end and leave the registry
    // before thread_handle could find it, so whoever will wait for the thread
    // takes its handle here.
    u32 create_thread(const char* name, ThreadEntry entry, void* user_data, int priority,
                      ThreadHandle* handle = nullptr);

    // The handle of the registered thread with that id; the invalid handle
    // when no record holds the id (or the thread was registered, not created).
    ThreadHandle thread_handle(u32 thread_id);

    // Waits without time-out until the thread ends.
    static void wait_for_thread(const ThreadHandle& handle) { handle.wait(); }

    // Number of records (diagnostics and tests).
    u32 thread_count();

    Allocator& allocator() const { return *allocator_; }

private:
    static void* start_routine(void* record);
    // Unlists the calling thread's record; returns it, or null.
    ThreadRecord* unlist(u32 thread_id);
    void free_record(ThreadRecord* record);

    Allocator* allocator_;
    // In no particular order: removal moves the last record into the gap.
    Array<ThreadRecord*> records_;
    CriticalSection lock_;
};

// The calling thread's id, as the registry and the thread pool know it.
u32 current_thread_id();

// Names a thread for debuggers and system tools (the first 15 bytes show).
// Never fails visibly: an unknown id or a refused name changes nothing.
void set_thread_name(u32 thread_id, const char* name);

}  // namespace torven
