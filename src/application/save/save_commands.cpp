/*
 * Splits a save or load into two halves: execute does the file work and keeps its outcome in the
 * command's own fields, then complete copies that outcome into the token's record. An early return
 * from execute only sets error_, so complete still marks the record done. Between the two, a small
 * report command posted to the same thread object raises progress to 0.5.
 */
#include "application/save/save_commands.h"

#include "application/save/save_blob.h"
#include "application/save/save_files.h"
#include "foundation/core/log.h"

namespace save {

namespace {

// Progress reported once the file work has started.
constexpr f32 progress_started = 0.5f;

// The record of a finished job: done, progress 1.0 and the error.
ProgressInformation* finish(TokenTranslator& translator, u32 token, const char* error) {
    ProgressInformation* record = translator.translate(token);
    if (record) {
        record->done = 1;
        record->progress = 1.0f;
        // The texts are constants, so this pointer outlives the command that set it.
        record->error = error;
    }
    return record;
}

}  // namespace

AutoSaveCmd::AutoSaveCmd(torven::Allocator& allocator, torven::CommandThread& thread, TokenTranslator& translator,
                         u32 token, const torven::DiskFileSystem& directory, const torven::String& name,
                         const torven::SharedBlob& data, u32 size)
    : allocator_(&allocator),
      thread_(&thread),
      translator_(&translator),
      token_(token),
      directory_(&directory),
      name_(name, allocator),
      data_(data),
      size_(size) {}

void AutoSaveCmd::execute() {
    if (!is_valid_save_name(name_)) {
        error_ = error_invalid_filename;
        return;
    }
    torven::log_message("SaveSystem", "Saving %s", name_.c_str());
    // On success data_ and size_ describe the blob, no longer the payload: 100 bytes that compress
    // to 40 leave size_ at 52, header included.
    if (!torven::encode_save_blob(*allocator_, data_, size_)) {
        error_ = error_io;
        return;
    }
    // The report is optional: if it cannot be allocated, the save goes on and progress goes from 0
    // straight to 1.0.
    if (auto* report = allocator_->make_new<SaveProgressCmd>(*translator_, token_, progress_started))
        thread_->post_done(report);
    error_ = put_save_file(*directory_, name_, *allocator_, data_, size_);
}

bool AutoSaveCmd::complete() {
    finish(*translator_, token_, error_);
    return true;
}

AutoLoadCmd::AutoLoadCmd(torven::Allocator& allocator, torven::CommandThread& thread, TokenTranslator& translator,
                         u32 token, const torven::DiskFileSystem& directory, const torven::String& name)
    : allocator_(&allocator),
      thread_(&thread),
      translator_(&translator),
      token_(token),
      directory_(&directory),
      name_(name, allocator) {}

void AutoLoadCmd::execute() {
    if (!is_valid_save_name(name_)) {
        error_ = error_invalid_filename;
        return;
    }
    torven::log_message("SaveSystem", "Loading %s", name_.c_str());
    torven::SharedBlob blob;
    u32 size = 0;
    error_ = get_save_file(*directory_, name_, *allocator_, blob, size);
    if (error_)
        return;
    if (auto* report = allocator_->make_new<LoadProgressCmd>(*translator_, token_, progress_started))
        thread_->post_done(report);
    if (!torven::decode_save_blob(*allocator_, blob, size)) {
        error_ = error_broken;
        return;
    }
    // Decoding has replaced the blob by its payload. The members are set only now, so a failed
    // load leaves them empty.
    data_ = std::move(blob);
    size_ = size;
}

bool AutoLoadCmd::complete() {
    ProgressInformation* record = finish(*translator_, token_, error_);
    // The kind check guards the downcast below, since translate returns only the base type.
    if (record && record->kind == ProgressInformation::kind_load && !error_) {
        auto* load = static_cast<LoadProgressInformation*>(record);
        load->data = data_;
        load->size = size_;
    }
    return true;
}

bool ProgressCmd::complete() {
    // The token may have been closed after the report was posted.
    if (ProgressInformation* record = translator_->translate(token_))
        record->progress = progress_;
    return true;
}

}  // namespace save
