/*
 * Builds, splits and translates path text, and wraps the few system calls that act on whole paths.
 * Joined or extracted text is finished in a scratch block before it is assigned, which lets the
 * output be one of the inputs. move_file and create_directories send their paths through
 * to_system_path first, so backslashes work as separators and an overlong path is refused before
 * any system call.
 */
#include "foundation/io/path.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "foundation/containers/text_encoding.h"
#include "foundation/core/assert.h"

namespace torven {

namespace {

// out = the length bytes at text. Safe when text lies inside out's own
// characters: the bytes are copied aside before out changes.
void assign_text(String& out, const char* text, u32 length) {
    Allocator* allocator = out.allocator();
    TORVEN_ASSERT(allocator != nullptr, "a path result must own its characters");
    if (length == 0) {
        out.clear();
        return;
    }
    char* copy = static_cast<char*>(allocator->allocate(length + 1, 4));
    TORVEN_ASSERT(copy != nullptr, "no room for %u path bytes", length);
    std::memcpy(copy, text, length);
    // The text may be a slice from the middle of a path, with no terminator of its own.
    copy[length] = 0;
    out = String(copy);
    allocator->deallocate(copy);
}

// The index of the last separator of text, or -1.
int last_separator(const char* text, u32 length) {
    for (u32 i = length; i > 0; --i) {
        if (is_path_separator(text[i - 1]))
            return static_cast<int>(i - 1);
    }
    return -1;
}

}  // namespace

void join_path(const String& a, const String& b, String& out) {
    if (b.empty()) {
        out = a;
        return;
    }
    if (a.empty()) {
        out = b;
        return;
    }
    u32 la = a.length();
    u32 lb = b.length();
    Allocator* allocator = out.allocator();
    TORVEN_ASSERT(allocator != nullptr, "a path result must own its characters");
    // The two extra bytes are for the separator and the terminator, which is copied along with b.
    char* joined = static_cast<char*>(allocator->allocate(la + lb + 2, 4));
    TORVEN_ASSERT(joined != nullptr, "no room for a joined path");
    std::memcpy(joined, a.c_str(), la);
    joined[la] = '/';
    std::memcpy(joined + la + 1, b.c_str(), lb + 1);
    out = String(joined);
    allocator->deallocate(joined);
}

void directory_part(const String& path, String& out) {
    int separator = last_separator(path.c_str(), path.length());
    assign_text(out, path.c_str(), separator < 0 ? 0 : static_cast<u32>(separator));
}

void file_name_part(const String& path, String& out) {
    u32 length = path.length();
    int separator = last_separator(path.c_str(), length);
    // Without a separator the index is -1 and start is 0; for a/b.c the index is 1 and start is 2.
    u32 start = static_cast<u32>(separator + 1);
    assign_text(out, path.c_str() + start, length - start);
}

void split_path(const String& path, Array<String>& out) {
    out.resize(0);
    const char* text = path.c_str();
    u32 length = path.length();
    u32 start = 0;
    // Running up to length inclusive lets the end of the text close the last component. Doubled
    // separators count: a//b gives a, an empty component and b.
    for (u32 i = 0; i <= length; ++i) {
        if (i < length && !is_path_separator(text[i]))
            continue;
        // The text before a leading separator is not a component.
        if (!(start == 0 && i == 0 && i < length)) {
            String* component = out.push_back(String(out.allocator()));
            assign_text(*component, text + start, i - start);
        }
        start = i + 1;
    }
    if (length == 0)
        out.resize(0);
}

void append_char(String& text, char c) {
    char piece[2] = {c, 0};
    text.append(String(piece));
}

u16* to_wide(Allocator& allocator, const char* text) {
    if (!text)
        return nullptr;
    // One unit per byte is enough, as a UTF-8 sequence never needs more UTF-16 units than it has
    // bytes (four bytes become two units). Counting in 64 bits lets the size be checked before it
    // is narrowed.
    u64 units = std::strlen(text) + 1;
    if (units * sizeof(u16) > 0xFFFFFFFFu)
        return nullptr;
    u16* out = static_cast<u16*>(allocator.allocate(static_cast<u32>(units * sizeof(u16)), alignof(u16)));
    if (!out)
        return nullptr;
    return utf8_to_utf16(text, out);
}

bool app_data_folder(String& out) {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/') {
        out = String(config);
        return true;
    }
    const char* home = std::getenv("HOME");
    if (!home || !home[0])
        return false;
    join_path(String(home), String(".config"), out);
    return true;
}

bool move_file(const String& from, const String& to) {
    char from_path[max_path_bytes];
    char to_path[max_path_bytes];
    if (!to_system_path(from.c_str(), from_path) || !to_system_path(to.c_str(), to_path))
        return false;
    // rename cannot cross file systems; such a move returns false and leaves the source in place.
    return std::rename(from_path, to_path) == 0;
}

void create_directories(const String& path) {
    char text[max_path_bytes];
    if (!to_system_path(path.c_str(), text))
        return;
    u32 length = static_cast<u32>(std::strlen(text));
    // mkdir makes only the last component, so the path is cut at each separator in turn, parents
    // first: /a/b makes /a, then /a/b. Starting at 1 keeps a leading slash from being cut to an
    // empty path.
    for (u32 i = 1; i <= length; ++i) {
        if (i < length && text[i] != '/')
            continue;
        if (text[i - 1] == '/')
            continue;  // an empty component: nothing to create
        char kept = text[i];
        text[i] = 0;
        ::mkdir(text, 0777);
        text[i] = kept;
    }
}

bool to_system_path(const char* path, char (&out)[max_path_bytes]) {
    u32 i = 0;
    for (; path[i]; ++i) {
        // One byte is reserved for the terminator, so 4095 bytes fit and 4096 are refused.
        if (i + 1 >= max_path_bytes) {
            out[0] = 0;
            return false;
        }
        out[i] = path[i] == '\\' ? '/' : path[i];
    }
    out[i] = 0;
    return true;
}

}  // namespace torven
