#pragma once
// The optional crash report: a text file into which the error of the failure
// that ends the program is written, so it can be collected after the process
// has gone.
//
// There is at most one, made by init when the settings name a path
// (win32.crash_report) and held in a process-wide pointer. Its path has the
// path tokens expanded once, at start-up, so the date, time and random
// letters in it are those of the start of the program. The report is written
// at most once per run; a file that cannot be made or written whole (a full
// disk) is reported on standard error, naming the path. init and shutdown run on the main thread while no other thread
// writes; write may be called from any thread.
//
//   CrashReport::init(application_static_allocator(), settings.crash_report);
//   CrashReport::write(error_text); fatal_error("The application must exit immediately.");

#include "foundation/containers/string.h"
#include "foundation/core/allocator.h"
#include "foundation/core/critical_section.h"

namespace torven {

class CrashReport {
public:
    // path: the setting win32.crash_report (null counts as empty). When it
    // is not empty: seeds the C runtime's random generator from the
    // performance counter, expands the path tokens and makes the report on
    // allocator (object and path).
    static void init(Allocator& allocator, const char* path);
    // When there is a report and nothing has been written yet: creates the
    // path's parent directories, creates or truncates the file and writes
    // the bytes of text (no terminator, header or line break). When the
    // file cannot be made or written whole, says so on standard error.
    static void write(const char* text);
    // Frees the report, if any.
    static void shutdown();

    // The report, or null when none is configured.
    static CrashReport* instance();

    const String& path() const { return path_; }
    bool written() const { return written_; }

    CrashReport(const String& path, Allocator& allocator) : allocator_(&allocator), path_(path, allocator) {}

private:
    void write_once(const char* text);

    Allocator* allocator_;
    String path_;
    bool written_ = false;
    CriticalSection lock_;
};

}  // namespace torven
