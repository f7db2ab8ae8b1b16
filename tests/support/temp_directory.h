/*
 * Ties a directory's lifetime to an object: the constructor creates it, the helpers read and write
 * files by name inside it, and the destructor deletes the tree.
 */
#pragma once
// A fresh directory under the system's temporary folder for one test, removed
// with everything in it when the test ends.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace torven::test {

class TempDirectory {
public:
    TempDirectory() {
        // mkdtemp replaces the six X characters in place with a unique suffix, so it needs a
        // writable, null-terminated copy of the pattern.
        std::string pattern = (std::filesystem::temp_directory_path() / "vantor_test_XXXXXX").string();
        std::vector<char> text(pattern.begin(), pattern.end());
        text.push_back(0);
        const char* made = ::mkdtemp(text.data());
        path_ = made ? made : "";
    }
    ~TempDirectory() {
        // With an error_code, remove_all reports failure without throwing, which matters in a
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy would delete the same directory a second time, while the other object still used it.
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    void write_file(const std::string& name, const std::string& bytes) const {
        // Binary mode keeps the bytes unchanged; an existing file is replaced. Subdirectories in
        // name are not created.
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

}  // namespace torven::test
