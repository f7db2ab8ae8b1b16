#pragma once
// The jobs of the save thread: a save, a load, and the progress reports they
// send back while they run.
//
// Each is made on the save system's allocator and submitted to its command
// thread: execute runs on the save thread, complete on the main thread, where
// the result goes into the token's progress record if the token is still
// open (a closed token's job still runs; its result is dropped). A command
// carries its own copy of the name and its own reference to the data, so
// nothing the main thread owns is touched on the save thread.
//
//   thread.submit(allocator.make_new<AutoSaveCmd>(allocator, thread, system, token, directory, name, payload, size));

#include "application/save/progress_information.h"
#include "application/save/shared_blob.h"
#include "foundation/containers/string.h"
#include "foundation/core/allocator.h"
#include "foundation/io/disk_file_system.h"
#include "foundation/threads/command_thread.h"

namespace save {

class AutoSaveCmd final : public torven::CommandThreadJob {
public:
    // data holds size bytes of script value payload.
    AutoSaveCmd(torven::Allocator& allocator, torven::CommandThread& thread, TokenTranslator& translator, u32 token,
                const torven::DiskFileSystem& directory, const torven::String& name, const torven::SharedBlob& data,
                u32 size);

    // Validates the name, encodes the payload as a save blob, reports 0.5 and
    // writes and rotates the files.
    void execute() override;
    // The record gets done, progress 1.0 and the error.
    bool complete() override;

private:
    torven::Allocator* allocator_;
    torven::CommandThread* thread_;
    TokenTranslator* translator_;
    u32 token_;
    const torven::DiskFileSystem* directory_;
    torven::String name_;
    torven::SharedBlob data_;
    u32 size_;
    const char* error_ = nullptr;
};

class AutoLoadCmd final : public torven::CommandThreadJob {
public:
    AutoLoadCmd(torven::Allocator& allocator, torven::CommandThread& thread, TokenTranslator& translator, u32 token,
                const torven::DiskFileSystem& directory, const torven::String& name);

    // Validates the name, reads the file, reports 0.5 and decodes the blob.
    void execute() override;
    // The record gets done, progress 1.0, the error, and without an error a
    // reference to the payload and its size.
    bool complete() override;

private:
    torven::Allocator* allocator_;
    torven::CommandThread* thread_;
    TokenTranslator* translator_;
    u32 token_;
    const torven::DiskFileSystem* directory_;
    torven::String name_;
    const char* error_ = nullptr;
    torven::SharedBlob data_;
    u32 size_ = 0;
};

// Posted by a running job straight to the done ring; sets the record's
// progress on the main thread.
class ProgressCmd : public torven::CommandThreadJob {
public:
    ProgressCmd(TokenTranslator& translator, u32 token, f32 progress)
        : translator_(&translator), token_(token), progress_(progress) {}
    bool complete() override;

private:
    TokenTranslator* translator_;
    u32 token_;
    f32 progress_;
};

// The report of a running save.
class SaveProgressCmd final : public ProgressCmd {
public:
    using ProgressCmd::ProgressCmd;
};

// The report of a running load.
class LoadProgressCmd final : public ProgressCmd {
public:
    using ProgressCmd::ProgressCmd;
};

}  // namespace save
