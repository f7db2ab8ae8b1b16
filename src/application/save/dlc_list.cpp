/*
 * Reads the description files of the content folder on a worker thread and hands out copies of
 * what they held. scan empties result_, raises scanning_ and starts the thread; run_scan then
 * appends entry by entry and lowers the flag as its last step. Callers poll that flag and copy the
 * result, both under lock_.
 */
#include "application/save/dlc_list.h"

#include "foundation/io/path.h"
#include "foundation/memory/memory.h"
#include "foundation/threads/thread_registry.h"

namespace torven {

namespace {

DlcList* global_dlc_list = nullptr;

}  // namespace

DlcList::DlcList(ThreadRegistry& registry, const char* content_root)
    : TraceAllocator("dlclist", default_allocator()),
      registry_(&registry),
      files_(content_root, *this),
      result_(*this) {}

DlcList::~DlcList() {
    // run_scan uses files_, result_ and this allocator, so the thread must have ended before they
    // are torn down.
    thread_.wait();
    thread_.release();
}

DlcList* DlcList::create(ThreadRegistry& registry, const char* content_root) {
    global_dlc_list = application_static_allocator().make_new<DlcList>(registry, content_root);
    return global_dlc_list;
}

DlcList* DlcList::instance() { return global_dlc_list; }

void DlcList::destroy() {
    DlcList* list = global_dlc_list;
    global_dlc_list = nullptr;
    application_static_allocator().delete_object(list);
}

bool DlcList::scan() {
    {
        ScopedLock lock(&lock_);
        if (scanning_)
            return false;
        result_.resize(0);
        scanning_ = 1;
    }
    // The previous scan has finished its work; its thread may still be on its
    // way out.
    thread_.wait();
    thread_.release();
    const u32 id = registry_->create_thread("dlclist", &DlcList::scan_thread, this, 0, &thread_);
    // No run_scan will lower the flag now, so it is lowered here; left up, it would make later
    // scans be refused.
    if (id == 0) {
        ScopedLock lock(&lock_);
        scanning_ = 0;
        return false;
    }
    return true;
}

bool DlcList::scan_done() {
    ScopedLock lock(&lock_);
    return !scanning_;
}

void DlcList::result(Array<DlcEntry>& out) {
    out.resize(0);
    ScopedLock lock(&lock_);
    out.reserve(result_.size());
    for (const DlcEntry& entry : result_)
        out.push_back(DlcEntry(entry, out.allocator()));
}

void DlcList::scan_thread(void* list) { static_cast<DlcList*>(list)->run_scan(); }

void DlcList::run_scan() {
    {
        // The inner block frees the names, the path and the other scratch before the flag goes
        // down.
        Array<String> names(*this);
        files_.list("dlc", names);
        String path(*this);
        for (const String& name : names) {
            if (!is_dlc_file_name(name))
                continue;
            join_path("dlc", name, path);
            SharedBuffer file = files_.open_read(path, *this, false);
            if (file.empty())
                continue;  // a folder, or a file that cannot be opened
            StreamReader reader(file);
            DlcEntry entry(*this);
            if (!read_dlc_description(reader, entry))
                continue;
            // Locked per entry, after the file is read and parsed, so scan_done and result do not
            // wait for file reading.
            ScopedLock lock(&lock_);
            result_.push_back(entry);
        }
    }
    ScopedLock lock(&lock_);
    scanning_ = 0;
}

}  // namespace torven
