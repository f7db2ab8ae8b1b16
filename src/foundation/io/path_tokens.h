#pragma once
// Expansion of the tokens that configured paths may hold.
//
//   %APPDATA%  the user's configuration folder (app_data_folder; empty when unknown)
//   %DATE%     the local date as 2011-05-17
//   %TIME%     the local time as 14.03.59 (no ':', so it is valid in file names)
//   %RANDOM%   eight lower-case letters from the C runtime's rand(), the same
//              eight for every occurrence in one call
//
// Every occurrence of each token is replaced, in that order; text that a
// replacement brings in is never searched again. path must own its
// characters. Any thread (rand() is the C runtime's shared generator).
//
//   String path("%APPDATA%/vantor/crash_%DATE%_%RANDOM%.txt", allocator);
//   expand_path_tokens(path);

#include "foundation/containers/string.h"

namespace torven {

void expand_path_tokens(String& path);

}  // namespace torven
