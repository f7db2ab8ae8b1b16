#pragma once
// Path text: joining, splitting and the folders and moves the file system
// needs outside its root.
//
// Paths are UTF-8. Both '/' and '\' separate components when a path is read;
// joining writes '/'. Output strings must own their characters (have an
// allocator) and may be the same string as an input. Any thread.
//
//   String full(allocator);
//   join_path(root, "settings.ini", full);

#include "foundation/containers/string.h"
#include "foundation/core/allocator.h"
#include "foundation/core/array.h"
#include "foundation/core/types.h"

namespace torven {

// The longest path the system calls take, terminator included.
constexpr u32 max_path_bytes = 4096;

inline bool is_path_separator(char c) { return c == '/' || c == '\\'; }

// out = a when b is empty, b when a is empty, else a + '/' + b.
void join_path(const String& a, const String& b, String& out);
// The text before the last separator; empty when there is none.
void directory_part(const String& path, String& out);
// The text after the last separator; the whole path when there is none.
void file_name_part(const String& path, String& out);
// The components of path in order: a\b/c gives a, b, c; a trailing separator
// gives a last empty component; a leading one gives no empty first component.
// out is emptied first; the components take out's allocator.
void split_path(const String& path, Array<String>& out);
void append_char(String& text, char c);

// A UTF-16 copy of text allocated from allocator (the caller frees it); null
// text gives null.
u16* to_wide(Allocator& allocator, const char* text);

// The current user's configuration folder: $XDG_CONFIG_HOME when it is an
// absolute path, else $HOME/.config. Not created. False when neither is set.
bool app_data_folder(String& out);

// Moves or renames a file; an existing target is replaced. False on failure.
bool move_file(const String& from, const String& to);

// Creates every directory of path that does not exist yet, from the first
// component on (an absolute path starts at the file system's root). Failures
// are ignored; an existing directory is not one.
void create_directories(const String& path);

// Copies path into out with every '\' turned into '/' and terminates it.
// False, with out empty, when the text does not fit in max_path_bytes.
bool to_system_path(const char* path, char (&out)[max_path_bytes]);

}  // namespace torven
