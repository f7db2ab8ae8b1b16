#include "application/save/dlc_description.h"

namespace torven {

namespace {

// length bytes of text followed by one terminating byte; out keeps the text
// up to its first zero.
bool read_terminated_text(StreamReader& reader, String& out) {
    u32 length = 0;
    if (!reader.read(&length, sizeof length))
        return false;
    // In 64 bits: a length of 0xFFFFFFFF plus its terminator must not wrap.
    if (static_cast<u64>(length) + 1 > reader.remaining()) {
        reader.mark_failed();
        return false;
    }
    u8 terminator;
    return reader.read_text(out, length) && reader.read(&terminator, 1);
}

}  // namespace

bool is_dlc_file_name(const String& name) {
    return name.length() == 16 && name.consists_of("0123456789abcdefABCDEF");
}

bool read_dlc_description(StreamReader& reader, DlcEntry& out) {
    u32 unchecked = 0;
    return reader.read(&unchecked, sizeof unchecked) && read_terminated_text(reader, out.name) &&
           read_terminated_text(reader, out.package);
}

}  // namespace torven
