/*
 * Collects stream output in a character array. No put area is set, so single characters arrive
 * through overflow and runs through xsputn.
 */
#include "foundation/io/string_stream.h"

namespace torven {

StringStreamBuf::int_type StringStreamBuf::overflow(int_type c) {
    if (!traits_type::eq_int_type(c, traits_type::eof()))
        chars_.push_back(traits_type::to_char_type(c));
    return 0;
}

std::streamsize StringStreamBuf::xsputn(const char* text, std::streamsize count) {
    if (count <= 0)
        return 0;
    u32 start = chars_.size();
    chars_.resize(start + static_cast<u32>(count));
    for (std::streamsize i = 0; i < count; ++i)
        chars_.data()[start + i] = text[i];
    return count;
}

const char* StringStream::c_str() {
    Array<char>& chars = buffer_.chars();
    // Only capacity grows here; the size stays, so the next character appended overwrites the
    // terminator.
    chars.reserve(chars.size() + 1);
    chars.data()[chars.size()] = 0;
    return chars.data();
}

}  // namespace torven
