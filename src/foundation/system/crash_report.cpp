#include "foundation/system/crash_report.h"

#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "foundation/io/disk_file_system.h"
#include "foundation/io/path_tokens.h"
#include "foundation/io/stream_writer.h"
#include "foundation/system/frame_timing.h"

namespace torven {

namespace {
CrashReport* g_crash_report = nullptr;
}

CrashReport* CrashReport::instance() { return g_crash_report; }

void CrashReport::init(Allocator& allocator, const char* text) {
    if (!text || text[0] == 0)
        return;
    std::srand(performance_counter_tick());
    String path(text, allocator);
    expand_path_tokens(path);
    shutdown();
    g_crash_report = allocator.make_new<CrashReport>(path, allocator);
}

void CrashReport::write(const char* text) {
    if (g_crash_report)
        g_crash_report->write_once(text ? text : "");
}

void CrashReport::shutdown() {
    if (!g_crash_report)
        return;
    Allocator* allocator = g_crash_report->allocator_;
    allocator->delete_object(g_crash_report);
    g_crash_report = nullptr;
}

void CrashReport::write_once(const char* text) {
    ScopedLock lock(&lock_);
    if (written_)
        return;
    written_ = true;
    // An empty root takes the path as it stands: absolute, or relative to the
    // working directory.
    DiskFileSystem files("", *allocator_);
    files.create_parent_directories(path_);
    SharedBuffer out = files.open_write(path_, *allocator_, false);
    bool ok = !out.empty();
    if (ok) {
        StreamWriter writer(out);
        size_t length = std::strlen(text);
        while (ok && length > 0) {
            u32 chunk = length > 0x40000000u ? 0x40000000u : static_cast<u32>(length);
            ok = writer.write(text, chunk);
            text += chunk;
            length -= chunk;
        }
        out.output()->flush();
        ok = ok && !out.output()->failed();
    }
    // The caller ends the program next: standard error is the one place left
    // to say that the report is missing or cut short.
    if (!ok)
        std::fprintf(stderr, "Crash report: cannot write '%s'\n", path_.c_str());
}

}  // namespace torven
