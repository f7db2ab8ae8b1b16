#pragma once
// Save files written and read on a thread of their own, "save_system", so the
// game never waits for the disk.
//
// A script starts a save or a load and gets a token; the job runs on the
// command thread; the application completes finished jobs once per frame
// (update), which fills the token's progress record; the script polls the
// record through translate and closes the token when done. The save system
// owns the "save" allocator (thread-safe: both threads use it), the command
// thread (rings of 32 jobs), the tokens and their records, and the save
// directory. It exists only when the settings name a save directory; one
// instance is reachable through instance() while it lives. Everything except
// the jobs' execute runs on the main thread.
//
//   save::SaveSystem* saves = save::create_save_system(registry, settings.save_dir);
//   u32 token = saves->auto_save("slot1", payload, size);  ...  saves->update();

#include "application/save/progress_information.h"
#include "application/save/raw_token_repository.h"
#include "application/save/shared_blob.h"
#include "foundation/config/config_view.h"
#include "foundation/containers/string.h"
#include "foundation/io/disk_file_system.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/threads/command_thread.h"

namespace torven {
class ThreadRegistry;
}

namespace save {

class SaveSystem final : public TokenTranslator {
public:
    // Jobs each ring of the command thread holds.
    static constexpr u32 ring_capacity = 32;

    // Starts the thread "save_system" through the registry; directory is the
    // save directory's path (it should exist). Sets the global instance.
    SaveSystem(torven::ThreadRegistry& registry, const char* directory);
    // Stops the thread after the jobs already submitted have run, destroys
    // every record still open and clears the global instance.
    ~SaveSystem() override;
    SaveSystem(const SaveSystem&) = delete;
    SaveSystem& operator=(const SaveSystem&) = delete;

    // Saves size bytes of script value payload under name; returns its token.
    // Waits while 32 jobs are queued.
    u32 auto_save(const torven::String& name, const torven::SharedBlob& payload, u32 size);
    // Loads the save of name; returns its token.
    u32 auto_load(const torven::String& name);
    ProgressInformation* translate(u32 token) override;
    // Destroys the token's record (a load's data reference with it); unknown
    // tokens are ignored.
    void close(u32 token);

    // Completes the finished jobs: once per frame.
    void update() { command_thread_.update(); }
    torven::CommandThread& command_thread() { return command_thread_; }
    torven::TraceAllocator& allocator() { return allocator_; }
    const torven::DiskFileSystem& directory() const { return directory_; }

    // The save system, or null when there is none.
    static SaveSystem* instance();

private:
    // Queues the job of a new record; without a job the record fails at once.
    void submit(ProgressInformation* record, torven::CommandThreadJob* job);

    torven::TraceAllocator allocator_;
    torven::CommandThread command_thread_;
    RawTokenRepository tokens_;
    torven::DiskFileSystem directory_;
};

// Start-up: when save_dir (the setting win32.save_dir) is given and the
// user's configuration folder is known, replaces the first "%APPDATA%" in
// the path by that folder, creates the directory with its parents and makes
// the save system on "application_static_allocator". Null when there is to
// be none (save_dir null).
SaveSystem* create_save_system(torven::ThreadRegistry& registry, const char* save_dir);

// Shutdown: destroys the save system made by create_save_system (null does nothing).
void destroy_save_system(SaveSystem* system);

}  // namespace save
