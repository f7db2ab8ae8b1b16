#pragma once
// The downloadable content found in the "dlc" folder of the content root,
// read on a thread of its own ("dlclist") so the game keeps running.
//
// A script starts a scan, polls scan_done and takes a copy of the result. The
// list is its own allocator ("dlclist", thread-safe) for the result and the
// scan's scratch; one lock guards the result and the scanning flag, which the
// scan thread and the main thread share. Each entry is appended whole under
// the lock, so a copy taken during a scan is a consistent prefix. One scan
// runs at a time: a scan requested while another runs is refused, and the
// list waits for its scan thread before it goes. scan, scan_done, result and
// destruction run on the main thread. One list is reachable through
// instance() between create and destroy.
//
//   DlcList::create(registry, content_root);
//   DlcList::instance()->scan();  ...  if (list->scan_done()) list->result(entries);

#include "application/save/dlc_description.h"
#include "foundation/core/array.h"
#include "foundation/core/critical_section.h"
#include "foundation/io/disk_file_system.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/threads/thread_handle.h"

namespace torven {

class ThreadRegistry;

class DlcList final : public TraceAllocator {
public:
    DlcList(ThreadRegistry& registry, const char* content_root);
    // Waits for a running scan to end.
    ~DlcList() override;

    // Start-up: makes the global list on "application_static_allocator".
    static DlcList* create(ThreadRegistry& registry, const char* content_root);
    // The global list, or null.
    static DlcList* instance();
    // Shutdown: destroys the global list (nothing when there is none).
    static void destroy();

    // Empties the result and starts the thread "dlclist". False, changing
    // nothing, while a scan runs (or when no thread can be started).
    bool scan();
    // True when no scan runs.
    bool scan_done();
    // Makes out a copy of the result, on out's allocator.
    void result(Array<DlcEntry>& out);

private:
    static void scan_thread(void* list);
    void run_scan();

    ThreadRegistry* registry_;
    DiskFileSystem files_;
    CriticalSection lock_;
    u8 scanning_ = 0;
    // The last scan thread; touched by the main thread only.
    ThreadHandle thread_;
    Array<DlcEntry> result_;
};

}  // namespace torven
