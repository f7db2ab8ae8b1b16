/*
 * Owns one POSIX descriptor and does positioned reads and writes through it. The open functions
 * return either a handle holding the descriptor and the size fstat saw, or a default one holding
 * -1, which is how failure shows. Moving leaves -1 behind, so close, which the destructor also
 * runs, releases the descriptor once.
 */
#include "foundation/io/file_handle.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace torven {

FileHandle::FileHandle(FileHandle&& other) noexcept : descriptor_(other.descriptor_), size_(other.size_) {
    other.descriptor_ = -1;
    other.size_ = 0;
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        // The file held so far is closed first, since overwriting descriptor_ would leak it. The
        // self check keeps a self-move from closing the file it should keep.
        close();
        descriptor_ = other.descriptor_;
        size_ = other.size_;
        other.descriptor_ = -1;
        other.size_ = 0;
    }
    return *this;
}

FileHandle FileHandle::open_read(const char* path) {
    // Non-blocking, so that opening a pipe cannot wait for a writer.
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return FileHandle();
    struct stat info;
    // Directories, pipes and devices open for reading too, but are not files to read.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return FileHandle();
    }
    return FileHandle(fd, static_cast<u64>(info.st_size));
}

FileHandle FileHandle::open_write(const char* path, bool append) {
    // O_APPEND would not do here: on Linux it makes pwrite ignore its offset, which write_at
    // depends on.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | (append ? 0 : O_TRUNC);
    int fd = ::open(path, flags, 0666);
    if (fd < 0)
        return FileHandle();
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        return FileHandle();
    }
    // A device has no size to append behind.
    return FileHandle(fd, S_ISREG(info.st_mode) ? static_cast<u64>(info.st_size) : 0);
}

i64 FileHandle::read_at(void* destination, u32 count, u64 offset) const {
    u8* out = static_cast<u8*>(destination);
    u32 done = 0;
    while (done < count) {
        // pread may return less than asked, so each round continues behind done: with 60 of 100
        // bytes read, the next call asks for 40 at offset + 60.
        ssize_t got = ::pread(descriptor_, out + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return done > 0 ? done : -1;
        }
        if (got == 0)
            break;
        done += static_cast<u32>(got);
    }
    return done;
}

bool FileHandle::write_at(const void* data, u32 count, u64 offset) const {
    const u8* in = static_cast<const u8*>(data);
    u32 done = 0;
    while (done < count) {
        ssize_t put = ::pwrite(descriptor_, in + done, count - done, static_cast<off_t>(offset + done));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // Bytes are still left to write here, so retrying after no progress could loop forever.
        if (put == 0)
            return false;
        done += static_cast<u32>(put);
    }
    return true;
}

void FileHandle::will_need(u64 offset, u32 count) const {
    ::posix_fadvise(descriptor_, static_cast<off_t>(offset), count, POSIX_FADV_WILLNEED);
}

void FileHandle::close() {
    if (descriptor_ >= 0)
        ::close(descriptor_);
    descriptor_ = -1;
}

}  // namespace torven
