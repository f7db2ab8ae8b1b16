#pragma once
// For the fuzz targets: the process-wide allocators, set up once, and a
// private folder in which each input is written as the file under test.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "foundation/memory/memory.h"

namespace torven::fuzz {

// The folder (made on first use and removed at exit); memory_init has run by
// then.
inline const std::string& folder() {
    static std::string* path = nullptr;  // reachable until exit, never destroyed
    if (!path) {
        memory_init();
        char pattern[] = "/tmp/vantor_fuzz_XXXXXX";
        const char* made = mkdtemp(pattern);
        if (!made)
            std::abort();
        path = new std::string(made);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(*path, ignored);
        });
    }
    return *path;
}

inline void write_input(const char* name, const std::uint8_t* data, size_t size) {
    const std::string path = folder() + "/" + name;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        std::abort();
    if (size > 0)
        std::fwrite(data, 1, size, file);
    std::fclose(file);
}

}  // namespace torven::fuzz
