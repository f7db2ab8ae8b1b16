/*
 * Turns root-relative paths into system paths and runs POSIX file calls on them. The disk
 * operations get their path from full_path, which fills a stack buffer and refuses a path that
 * does not fit; the caller then returns an empty result or does nothing. Opened handles move into
 * buffers made on the caller's allocator. The directory helpers cut a path into prefixes, while
 * stays_inside_root examines only the text.
 */
#include "foundation/io/disk_file_system.h"

#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "foundation/io/file_handle.h"
#include "foundation/io/file_input_buffer.h"
#include "foundation/io/file_output_buffer.h"

namespace torven {

bool DiskFileSystem::full_path(const String& path, char (&out)[max_path_bytes]) const {
    u32 root_length = root_.length();
    u32 path_length = path.length();
    // The separator counts only when both parts are non-empty: root "/data" and path "a/b" give 5
    // + 3 + 1 = 9, so 10 bytes with the terminator. The 64-bit sum keeps two u32 lengths from
    // wrapping past the check.
    u64 total = static_cast<u64>(root_length) + path_length + (root_length && path_length ? 1 : 0);
    if (total + 1 > max_path_bytes) {
        out[0] = 0;
        return false;
    }
    char* cursor = out;
    std::memcpy(cursor, root_.c_str(), root_length);
    cursor += root_length;
    if (root_length && path_length)
        *cursor++ = '/';
    std::memcpy(cursor, path.c_str(), path_length + 1);
    // Covers the joined text, so a '\' in the root changes as well.
    for (char* c = out; *c; ++c) {
        if (*c == '\\')
            *c = '/';
    }
    return true;
}

bool DiskFileSystem::exists(const String& path) const {
    char full[max_path_bytes];
    struct stat info;
    return full_path(path, full) && ::stat(full, &info) == 0;
}

// An empty file also gives 0; exists tells the two cases apart.
u64 DiskFileSystem::file_size(const String& path) const {
    char full[max_path_bytes];
    struct stat info;
    if (!full_path(path, full) || ::stat(full, &info) != 0)
        return 0;
    return static_cast<u64>(info.st_size);
}

void DiskFileSystem::make_directory(const String& path) const {
    char full[max_path_bytes];
    if (full_path(path, full))
        ::mkdir(full, 0777);
}

void DiskFileSystem::remove_file(const String& path) const {
    char full[max_path_bytes];
    if (full_path(path, full))
        ::unlink(full);
}

bool DiskFileSystem::rename(const String& from, const String& to) const {
    char from_full[max_path_bytes];
    char to_full[max_path_bytes];
    if (!full_path(from, from_full) || !full_path(to, to_full))
        return false;
    return move_file(String(from_full), String(to_full));
}

SharedBuffer DiskFileSystem::open_read(const String& path, Allocator& allocator, bool read_ahead) const {
    char full[max_path_bytes];
    if (!full_path(path, full))
        return SharedBuffer();
    FileHandle file = FileHandle::open_read(full);
    if (!file.is_open())
        return SharedBuffer();
    return SharedBuffer(allocator.make_new<FileInputBuffer>(std::move(file), allocator, read_ahead), allocator);
}

SharedBuffer DiskFileSystem::open_write(const String& path, Allocator& allocator, bool append) const {
    char full[max_path_bytes];
    if (!full_path(path, full))
        return SharedBuffer();
    FileHandle file = FileHandle::open_write(full, append);
    if (!file.is_open())
        return SharedBuffer();
    // Must be read before the handle moves into the buffer. Appending to a 100-byte file gives
    // start 100.
    u64 start = append ? file.size() : 0;
    return SharedBuffer(allocator.make_new<FileOutputBuffer>(std::move(file), allocator, start), allocator);
}

void DiskFileSystem::list(const String& directory, Array<String>& out) const {
    char full[max_path_bytes];
    if (!full_path(directory, full))
        return;
    // An empty full path is the working directory.
    DIR* dir = ::opendir(full[0] ? full : ".");
    if (!dir)
        return;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        // Copied at once, since the next readdir may overwrite entry.
        out.push_back(String(entry->d_name, out.allocator()));
    }
    ::closedir(dir);
}

void DiskFileSystem::create_path_directories(const String& path) const {
    char prefix[max_path_bytes];
    u32 length = path.length();
    if (length + 1 > max_path_bytes)
        return;
    std::memcpy(prefix, path.c_str(), length + 1);
    // Running to length inclusive creates the last component, which no separator follows: "a/b"
    // makes "a" at i = 1 and "a/b" at i = 3. Parents come before children, as mkdir creates one
    // level only.
    for (u32 i = 1; i <= length; ++i) {
        if (i < length && !is_path_separator(prefix[i]))
            continue;
        if (is_path_separator(prefix[i - 1]))
            continue;  // an empty component: nothing to create
        // Restored after the call so that the next, longer prefix is whole again.
        char kept = prefix[i];
        prefix[i] = 0;
        make_directory(String(prefix));
        prefix[i] = kept;
    }
}

void DiskFileSystem::create_parent_directories(const String& file_path) const {
    char parent[max_path_bytes];
    u32 length = file_path.length();
    if (length + 1 > max_path_bytes)
        return;
    std::memcpy(parent, file_path.c_str(), length + 1);
    // Stays 0 when there is no separator, which leaves an empty parent and creates nothing;
    // "a/b.txt" gives 1 and the parent "a".
    u32 cut = 0;
    for (u32 i = 0; i < length; ++i) {
        if (is_path_separator(parent[i]))
            cut = i;
    }
    parent[cut] = 0;
    create_path_directories(String(parent));
}

void DiskFileSystem::create_directories(const String& path) const {
    char full[max_path_bytes];
    // The qualifier is needed because the member of the same name hides the free function.
    if (full_path(path, full))
        torven::create_directories(String(full));
}

bool DiskFileSystem::stays_inside_root(const String& path) {
    const char* text = path.c_str();
    if (is_path_separator(text[0]))
        return false;
    const char* component = text;
    // The terminator closes the last component too, so "a/.." is refused. An empty path passes.
    for (const char* c = text;; ++c) {
        if (*c && !is_path_separator(*c))
            continue;
        // The length must be exactly 2, so names such as "..." or "a.." pass.
        if (c - component == 2 && component[0] == '.' && component[1] == '.')
            return false;
        if (!*c)
            return true;
        component = c + 1;
    }
}

}  // namespace torven
