#pragma once
// What a script sees of a save or a load while it runs: the progress record
// behind a token, and the interface that turns tokens into records.
//
// Records are made, completed, read and destroyed on the main thread only;
// the save thread reports through commands that complete there. progress is 0
// at first, 0.5 once the file work has started and 1.0 when done; error points
// at one of the texts below or is null.
//
//   ProgressInformation* record = translator.translate(token);
//   if (record && record->done && !record->error) use(record);

#include "application/save/shared_blob.h"
#include "foundation/core/types.h"

namespace save {

using torven::f32;
using torven::u32;
using torven::u8;

// The save name holds a character outside "abcdefghijklmnopqrstuvwxyz0123456789_-".
extern const char* const error_invalid_filename;
// Load: there is no save of that name.
extern const char* const error_missing;
// Load: the file is too short or fails the save blob's checks.
extern const char* const error_broken;
// Save: the new file could not be written completely or moved into place.
extern const char* const error_io;

class ProgressInformation {
public:
    enum Kind : u32 { kind_save = 0, kind_load = 1 };

    explicit ProgressInformation(u32 record_kind) : kind(record_kind) {}
    virtual ~ProgressInformation() = default;
    ProgressInformation(const ProgressInformation&) = delete;
    ProgressInformation& operator=(const ProgressInformation&) = delete;

    u32 kind;
    u8 done = 0;
    const char* error = nullptr;
    f32 progress = 0.0f;
};

class SaveProgressInformation final : public ProgressInformation {
public:
    SaveProgressInformation() : ProgressInformation(kind_save) {}
};

class LoadProgressInformation final : public ProgressInformation {
public:
    LoadProgressInformation() : ProgressInformation(kind_load) {}

    // The loaded payload, once done without error.
    torven::SharedBlob data;
    u32 size = 0;
};

class TokenTranslator {
public:
    virtual ~TokenTranslator() = default;
    // The record of a token; null for a token that is unknown or closed.
    virtual ProgressInformation* translate(u32 token) = 0;
};

}  // namespace save
