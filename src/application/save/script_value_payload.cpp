/*
 * Wraps one Lua value in a length header and unwraps it again. The length is known only once the
 * value is encoded, so writing puts a zeroed header and the stream into a growing buffer, copies
 * that into an exactly sized blob and patches the length there. Reading checks the header before
 * the stream is decoded.
 */
#include "application/save/script_value_payload.h"

#include <cstring>

#include "foundation/io/memory_output_buffer.h"
#include "foundation/io/stream_writer.h"

namespace torven {

bool write_script_value_payload(lua_State* state, int index, Allocator& allocator,
                                const LuaVector3Binding& vectors, SharedBlob& out, u32& size,
                                LuaValueOmissions* omissions) {
    MemoryOutputBuffer memory(allocator);
    {
        StreamWriter writer(SharedBuffer::view(memory));
        static const u8 header[script_value_payload_header_size] = {};
        if (!writer.write(header, sizeof header) || !lua_checkstack(state, 1))
            return false;
        // The copy is pushed for the stream writer and popped before the result is looked at, so
        // success and failure both leave the stack balanced.
        lua_pushvalue(state, index);
        const bool written = LuaValueStream::write(state, writer, vectors, omissions);
        lua_pop(state, 1);
        if (!written)
            return false;
    }
    const u64 total = memory.size();
    if (memory.failed() || total > 0xFFFFFFFFull)
        return false;
    SharedBlob payload = SharedBlob::allocate(allocator, static_cast<u32>(total));
    if (payload.empty())
        return false;
    memory.copy_to(payload.data());
    // A 24-byte stream gives a total of 40, and 40 - 16 = 24 is stored; the marker after it stays
    // zero from the header.
    const u32 stream_length = static_cast<u32>(total) - script_value_payload_header_size;
    std::memcpy(payload.data(), &stream_length, 4);
    out = std::move(payload);
    size = static_cast<u32>(total);
    return true;
}

bool read_script_value_payload(lua_State* state, const u8* data, u32 size, const LuaVector3Binding& vectors) {
    if (!data || size < script_value_payload_header_size)
        return false;
    u32 stream_length;
    u32 marker;
    std::memcpy(&stream_length, data, 4);
    std::memcpy(&marker, data + 4, 4);
    // The size check above keeps this subtraction from wrapping. A size of 40 allows a length up
    // to 24; bytes beyond a shorter length are not given to the cursor.
    if (marker != 0 || stream_length > size - script_value_payload_header_size)
        return false;
    LuaValueStreamCursor cursor;
    cursor.begin = data + script_value_payload_header_size;
    cursor.size = stream_length;
    cursor.state = state;
    return LuaValueStream::read(cursor, vectors);
}

}  // namespace torven
