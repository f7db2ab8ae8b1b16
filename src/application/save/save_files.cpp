#include "application/save/save_files.h"

#include <fcntl.h>
#include <unistd.h>

#include "application/save/save_blob.h"
#include "foundation/io/file_handle.h"
#include "foundation/io/path.h"
#include "foundation/io/stream_reader.h"

namespace save {

using torven::Allocator;
using torven::DiskFileSystem;
using torven::SharedBlob;
using torven::String;

namespace {

String file_name(const String& name, const char* extension, Allocator& allocator) {
    String file(name, allocator);
    file.append(extension);
    return file;
}

// The system path of a file in the directory; false when it does not fit.
bool system_path(const DiskFileSystem& directory, const String& file, Allocator& allocator,
                 char (&out)[torven::max_path_bytes]) {
    String joined(allocator);
    torven::join_path(directory.root(), file, joined);
    return torven::to_system_path(joined.c_str(), out);
}

// Writes the bytes and syncs them: true only when the file holds all of them
// on the disk.
bool write_durable(const char* path, const u8* data, u32 size) {
    torven::FileHandle file = torven::FileHandle::open_write(path, false);
    if (!file.is_open())
        return false;
    if (size > 0 && !file.write_at(data, size, 0))
        return false;
    return ::fsync(file.descriptor()) == 0;
}

// Makes the renames in the directory durable. Systems that cannot sync a
// directory keep the renames in order anyway; a failure here changes nothing.
void sync_directory(const DiskFileSystem& directory) {
    const char* root = directory.root().empty() ? "." : directory.root().c_str();
    char path[torven::max_path_bytes];
    if (!torven::to_system_path(root, path))
        return;
    int descriptor = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return;
    ::fsync(descriptor);
    ::close(descriptor);
}

void tell(SaveStepObserver observer, void* context, SaveStep step) {
    if (observer)
        observer(step, context);
}

}  // namespace

bool is_valid_save_name(const String& name) { return name.consists_of("abcdefghijklmnopqrstuvwxyz0123456789_-"); }

const char* put_save_file(const DiskFileSystem& directory, const String& name, Allocator& allocator,
                          const SharedBlob& data, u32 size, SaveStepObserver observer, void* context) {
    const String fresh = file_name(name, ".new", allocator);
    const String current = file_name(name, ".sav", allocator);
    const String previous = file_name(name, ".old", allocator);

    // A failed save leaves no n.new behind: a partial one (a full disk) would
    // only take space, and the next save writes it anew.
    auto fail = [&]() {
        directory.remove_file(fresh);
        return error_io;
    };
    char fresh_path[torven::max_path_bytes];
    if (!system_path(directory, fresh, allocator, fresh_path))
        return error_io;
    if (!write_durable(fresh_path, data.data(), size))
        return fail();
    tell(observer, context, SaveStep::new_file_durable);

    const bool had_current = directory.exists(current);
    if (had_current) {
        directory.remove_file(previous);
        tell(observer, context, SaveStep::old_removed);
        if (!directory.rename(current, previous))
            return fail();
        tell(observer, context, SaveStep::current_moved_to_old);
    }
    if (!directory.rename(fresh, current)) {
        if (had_current)
            directory.rename(previous, current);
        sync_directory(directory);
        return fail();
    }
    sync_directory(directory);
    tell(observer, context, SaveStep::new_moved_to_current);
    return nullptr;
}

const char* get_save_file(const DiskFileSystem& directory, const String& name, Allocator& allocator,
                          SharedBlob& data, u32& size) {
    String file = file_name(name, ".sav", allocator);
    if (!directory.exists(file)) {
        // A save cut between its two renames leaves its predecessor as n.old.
        file = file_name(name, ".old", allocator);
        if (!directory.exists(file))
            return error_missing;
    }
    torven::SharedBuffer buffer = directory.open_read(file, allocator, false);
    if (buffer.empty())
        return error_broken;
    const torven::u64 file_size = buffer.input()->total_size;
    if (file_size < torven::save_blob_header_size || file_size > 0xFFFFFFFFull)
        return error_broken;
    SharedBlob blob = SharedBlob::allocate(allocator, static_cast<u32>(file_size));
    if (blob.empty())
        return error_broken;
    torven::StreamReader reader(buffer);
    if (!reader.read(blob.data(), static_cast<u32>(file_size)))
        return error_broken;
    data = std::move(blob);
    size = static_cast<u32>(file_size);
    return nullptr;
}

}  // namespace save
