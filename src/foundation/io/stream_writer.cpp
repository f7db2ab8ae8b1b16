/*
 * Copies bytes into the staging area of a shared output buffer and flushes it on the way. Without
 * an output buffer, writes fail and the position is 0.
 */
#include "foundation/io/stream_writer.h"

#include <cstring>

namespace torven {

bool StreamWriter::write(const void* data, u32 count) {
    OutputBuffer* output = buffer_.output();
    if (!output)
        return false;
    const u8* in = static_cast<const u8*>(data);
    u32 left = count;
    while (left > 0) {
        // Flushing waits until more bytes need room, so a write that exactly fills the area leaves
        // the flush to a later one.
        if (output->room() == 0) {
            output->flush();
            if (output->room() == 0)
                return false;
        }
        u32 piece = output->room() < left ? output->room() : left;
        std::memcpy(output->cursor, in, piece);
        output->cursor += piece;
        in += piece;
        left -= piece;
    }
    return !output->failed();
}

u64 StreamWriter::position() const {
    OutputBuffer* output = buffer_.output();
    return output ? output->position() : 0;
}

bool StreamWriter::failed() const {
    OutputBuffer* output = buffer_.output();
    return !output || output->failed();
}

}  // namespace torven
