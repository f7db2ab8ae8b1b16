#pragma once
// Short texts of ids for logs and scripts: "#ID[" hex "]".
//
// Each thread has two rings of 200 characters, one per function; a text
// stays valid until its ring wraps, so use it at once (a text handed out
// earlier may be overwritten by later ones). Any thread.
//
//   log_message("Lua", "missing %s", id_debug_string(name));

#include "foundation/containers/murmur_hash.h"
#include "foundation/core/types.h"

namespace torven {

// "#ID[" + the id as lower-case hex without leading zeros + "]".
const char* id_debug_string(const Id64& id);
// "#ID[" + the value printed by "%x" + "]".
const char* id32_debug_string(const u32& id);

}  // namespace torven
