#pragma once
// A fresh directory under the system's temporary folder for one test, removed
// with everything in it when the test ends; and a disk file system rooted
// there, for fixtures to derive from.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/io/disk_file_system.h"
#include "support/counting_allocator.h"

namespace torven::test {

class TempDirectory {
public:
    TempDirectory() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vantor_io_XXXXXX").string();
        std::vector<char> text(pattern.begin(), pattern.end());
        text.push_back(0);
        const char* made = ::mkdtemp(text.data());
        path_ = made ? made : "";
    }
    ~TempDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    void write_file(const std::string& name, const std::string& bytes) const {
        std::ofstream out(*this / name, std::ios::binary);
        out << bytes;
    }
    std::string read_file(const std::string& name) const {
        std::ifstream in(*this / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::string path_;
};

// heap is what a test checks; the root string lives on its own allocator so
// that it may outlive those checks.
struct TempFileSystem {
    CountingAllocator heap;
    TempDirectory dir;
    CountingAllocator root_heap;
    DiskFileSystem fs{dir.path().c_str(), root_heap};
};

}  // namespace torven::test
