/*
 * Expands placeholders in a path in place, one kind after another. The folder goes in first, so
 * date, time or random tokens inside its own text are expanded by the later passes. Date and time
 * come from a single clock reading and therefore agree; if the local time cannot be had, both
 * tokens stay as they are.
 */
#include "foundation/io/path_tokens.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "foundation/core/assert.h"
#include "foundation/io/path.h"

namespace torven {

namespace {

// Replaces every occurrence of token, searching on after each replacement so
// that a replacement holding the token cannot make the loop endless.
void replace_all(String& text, const char* token, const String& with) {
    u32 token_length = static_cast<u32>(std::strlen(token));
    u32 with_length = with.length();
    u32 from = 0;
    for (;;) {
        const char* found = std::strstr(text.c_str() + from, token);
        if (!found)
            return;
        // Kept as an index because replace may move the characters and leave found dangling.
        u32 at = static_cast<u32>(found - text.c_str());
        text.replace(at, token_length, with);
        from = at + with_length;
    }
}

}  // namespace

void expand_path_tokens(String& path) {
    TORVEN_ASSERT(path.allocator() != nullptr, "expanding tokens needs an owning string");
    Allocator& allocator = *path.allocator();
    String folder(allocator);
    if (!app_data_folder(folder))
        folder.clear();
    replace_all(path, "%APPDATA%", folder);

    std::time_t now = std::time(nullptr);
    std::tm local;
    char stamp[128];
    if (localtime_r(&now, &local)) {
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d", &local);
        replace_all(path, "%DATE%", String(stamp));
        std::strftime(stamp, sizeof stamp, "%H.%M.%S", &local);
        replace_all(path, "%TIME%", String(stamp));
    }

    // Drawn once per call, so repeated tokens in one path get the same eight letters.
    char letters[9];
    for (int i = 0; i < 8; ++i)
        letters[i] = static_cast<char>('a' + std::rand() % 26);
    letters[8] = 0;
    replace_all(path, "%RANDOM%", String(letters));
}

}  // namespace torven
