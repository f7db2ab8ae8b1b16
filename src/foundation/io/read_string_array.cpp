#include "foundation/io/read_string_array.h"

namespace torven {

bool read_string_array(Array<String>& out, StreamReader& reader) {
    u32 count = 0;
    // Every string costs at least its length word, which bounds the count.
    if (!reader.read(&count, sizeof count) || static_cast<u64>(count) * 4 > reader.remaining()) {
        reader.mark_failed();
        out.resize(0);
        return false;
    }
    // The array grows with the strings actually read: a stream's stated size
    // (a compressed one's above all) need not be backed by data.
    out.resize(0);
    for (u32 i = 0; i < count; ++i) {
        u32 length = 0;
        if (!reader.read(&length, sizeof length)) {
            out.resize(0);
            return false;
        }
        String* text = out.push_back(String(out.allocator()));
        if (length > 0 && !reader.read_text(*text, length)) {
            out.resize(0);
            return false;
        }
    }
    return true;
}

}  // namespace torven
