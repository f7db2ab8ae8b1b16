#pragma once
// The files of one save in the save directory, and the steps that replace
// them without ever losing the last good save.
//
// For a save name n: n.sav is the current save, n.new the one being written,
// n.old the previous one. A save writes n.new completely and makes it durable
// (every write checked, then fsync) before it touches anything else; then
// n.old is removed, n.sav becomes n.old and n.new becomes n.sav, and the
// directory is made durable. Cut short anywhere, the directory still holds a
// complete save: n.sav, or n.old when the cut came between the two renames,
// which is why a load falls back to n.old when there is no n.sav. These run
// on the save thread; the allocator holds scratch text and loaded files.
//
//   const char* error = put_save_file(directory, name, allocator, blob, size);
//   error = get_save_file(directory, name, allocator, blob, size);

#include "application/save/progress_information.h"
#include "application/save/shared_blob.h"
#include "foundation/containers/string.h"
#include "foundation/core/allocator.h"
#include "foundation/io/disk_file_system.h"

namespace save {

// True when every character of name is one of "abcdefghijklmnopqrstuvwxyz0123456789_-"
// (the empty name too): such a name can only ever name files inside the save
// directory.
bool is_valid_save_name(const torven::String& name);

// The points a save passes, in order (the last two only when n.sav existed).
enum class SaveStep : u32 {
    new_file_durable,      // n.new holds the whole blob, synced
    old_removed,           // n.old is gone
    current_moved_to_old,  // n.sav is now n.old
    new_moved_to_current,  // n.new is now n.sav: done
};
// Told about every step as it is passed; tests use it to cut saves short.
using SaveStepObserver = void (*)(SaveStep step, void* context);

// Writes size bytes of data as the save of name (valid, see above) and
// rotates the files. Returns null on success, or error_io when n.new cannot
// be written completely or a rename fails; n.sav then still holds the last
// good save and n.new is removed.
const char* put_save_file(const torven::DiskFileSystem& directory, const torven::String& name,
                          torven::Allocator& allocator, const torven::SharedBlob& data, u32 size,
                          SaveStepObserver observer = nullptr, void* context = nullptr);

// Reads the whole save file of name (n.sav, else n.old) into data and size.
// Returns null on success; error_missing when neither file exists; error_broken
// when the file cannot be read, is 11 bytes or shorter, or does not fit in
// memory.
const char* get_save_file(const torven::DiskFileSystem& directory, const torven::String& name,
                          torven::Allocator& allocator, torven::SharedBlob& data, u32& size);

}  // namespace save
