#pragma once
// A disk file system rooted in a fresh temporary directory, for fixtures to
// derive from.

#include "foundation/io/disk_file_system.h"
#include "support/counting_allocator.h"
#include "support/temp_directory.h"

namespace torven::test {

// heap is what a test checks; the root string lives on its own allocator so
// that it may outlive those checks.
struct TempFileSystem {
    CountingAllocator heap;
    TempDirectory dir;
    CountingAllocator root_heap;
    DiskFileSystem fs{dir.path().c_str(), root_heap};
};

}  // namespace torven::test
