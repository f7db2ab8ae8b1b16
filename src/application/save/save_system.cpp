/*
 * Each request becomes a progress record in a token table plus a job that is given the token, not
 * the record's address. auto_save and auto_load take the same path: make the record, add it to the
 * table, build the job and pass both to submit, which queues the job or marks the record failed. A
 * record stays in the table until close or the destructor deletes it.
 */
#include "application/save/save_system.h"

#include "application/save/save_commands.h"
#include "foundation/core/assert.h"
#include "foundation/io/path.h"
#include "foundation/memory/memory.h"

namespace save {

namespace {

SaveSystem* global_save_system = nullptr;

}  // namespace

// allocator_ is declared first because the other members are built on it; being destroyed in
// reverse order, they are gone before it is.
SaveSystem::SaveSystem(torven::ThreadRegistry& registry, const char* directory)
    : allocator_("save", torven::default_allocator()),
      command_thread_(allocator_, registry, ring_capacity, "save_system"),
      tokens_(allocator_),
      directory_(directory, allocator_) {
    TORVEN_ASSERT(global_save_system == nullptr, "a second save system");
    global_save_system = this;
}

SaveSystem::~SaveSystem() {
    // The thread must stop first: its jobs were given this system, its allocator and its
    // directory, and a job still running would use them during teardown.
    command_thread_.stop();
    for (u32 i = 0; i < tokens_.size(); ++i)
        allocator_.delete_object(tokens_.record_at(i));
    global_save_system = nullptr;
}

SaveSystem* SaveSystem::instance() { return global_save_system; }

u32 SaveSystem::auto_save(const torven::String& name, const torven::SharedBlob& payload, u32 size) {
    auto* record = allocator_.make_new<SaveProgressInformation>();
    TORVEN_ASSERT(record != nullptr, "no memory for a save record");
    // The job needs the token, so the record is added before the job exists; the caller therefore
    // gets a token to poll and close even when submit fails it.
    const u32 token = tokens_.add(record);
    submit(record, allocator_.make_new<AutoSaveCmd>(allocator_, command_thread_, *this, token, directory_, name,
                                                    payload, size));
    return token;
}

u32 SaveSystem::auto_load(const torven::String& name) {
    auto* record = allocator_.make_new<LoadProgressInformation>();
    TORVEN_ASSERT(record != nullptr, "no memory for a load record");
    const u32 token = tokens_.add(record);
    submit(record, allocator_.make_new<AutoLoadCmd>(allocator_, command_thread_, *this, token, directory_, name));
    return token;
}

void SaveSystem::submit(ProgressInformation* record, torven::CommandThreadJob* job) {
    // A null job would read as the thread's stop request: a job that cannot be
    // made fails at once instead.
    if (job) {
        command_thread_.submit(job);
        return;
    }
    // The record ends like a finished job, so a script polling done stops waiting and finds
    // error_io.
    record->done = 1;
    record->progress = 1.0f;
    record->error = error_io;
}

ProgressInformation* SaveSystem::translate(u32 token) { return tokens_.find(token); }

void SaveSystem::close(u32 token) { allocator_.delete_object(tokens_.remove(token)); }

SaveSystem* create_save_system(torven::ThreadRegistry& registry, const char* save_dir) {
    if (!save_dir)
        return nullptr;
    torven::Allocator& allocator = torven::default_allocator();
    torven::String folder(allocator);
    if (!torven::app_data_folder(folder))
        return nullptr;
    torven::String path(save_dir, allocator);
    // With the folder "D:/data", "%APPDATA%/saves" becomes "D:/data/saves"; a path without the
    // marker stays as it is.
    path.replace_first("%APPDATA%", folder);
    torven::create_directories(path);
    return torven::application_static_allocator().make_new<SaveSystem>(registry, path.c_str());
}

void destroy_save_system(SaveSystem* system) { torven::application_static_allocator().delete_object(system); }

}  // namespace save
