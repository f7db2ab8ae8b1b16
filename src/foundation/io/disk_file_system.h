#pragma once
// Files and directories below one root directory.
//
// Every path argument is relative to the root (joined with '/'; '\' in a path
// is read as a separator too); a file system with an empty root takes paths as
// they are, absolute or relative to the working directory. Joining does not
// confine a path: "..", or an absolute path under an empty root, reaches
// outside. Names that come from scripts, saves or the network must be checked
// with stays_inside_root first. Sizes are 64-bit.
//
// Files open as shared buffers (count 1) made on the caller's allocator; a
// file that cannot be opened gives an empty buffer. Read and write failures
// show as the buffer's failed flag. The object is read-only after
// construction and keeps no shared state, so any thread may use it.
//
//   DiskFileSystem fs("/data/content", allocator);
//   SharedBuffer file = fs.open_read("settings.ini", allocator, false);

#include "foundation/containers/string.h"
#include "foundation/core/allocator.h"
#include "foundation/core/array.h"
#include "foundation/io/path.h"
#include "foundation/io/shared_buffer.h"

namespace torven {

class DiskFileSystem {
public:
    // The root text is copied onto allocator.
    DiskFileSystem(const char* root, Allocator& allocator) : root_(root, allocator) {}

    bool exists(const String& path) const;
    // 0 when nothing is found.
    u64 file_size(const String& path) const;
    // Creates one directory; failures are ignored.
    void make_directory(const String& path) const;
    // Failures are ignored.
    void remove_file(const String& path) const;
    bool rename(const String& from, const String& to) const;

    // A FileInputBuffer over an existing regular file; empty when it cannot
    // be opened.
    SharedBuffer open_read(const String& path, Allocator& allocator, bool read_ahead) const;
    // A FileOutputBuffer: with append the file is opened or created and
    // writing starts at its end; otherwise it is created or truncated. Empty
    // when it cannot be opened.
    SharedBuffer open_write(const String& path, Allocator& allocator, bool append) const;

    // Appends the name of every entry of the directory whose name does not
    // start with '.', in the order the system reports them, on out's
    // allocator. A directory that cannot be read adds nothing.
    void list(const String& directory, Array<String>& out) const;

    // For each prefix of the path's components, makes the directory when it
    // does not exist.
    void create_path_directories(const String& path) const;
    // create_path_directories of the file path's directory part.
    void create_parent_directories(const String& file_path) const;
    // Creates the full path's directories from the system's root on.
    void create_directories(const String& path) const;

    // True when path names something at or below the root: it is not
    // absolute and no component is "..". Empty components and "." are fine.
    static bool stays_inside_root(const String& path);

    const String& root() const { return root_; }

private:
    // join_path(root, path) in system form; false when it does not fit.
    bool full_path(const String& path, char (&out)[max_path_bytes]) const;

    String root_;
};

}  // namespace torven
