/*
 * Writes texture messages into a command stream and reads messages back with bounds checks.
 * CommandWalk::next checks a header and yields the payload as a pointer into the stream's bytes,
 * and read_texture_data then checks that payload before texture_surface may index its table.
 */
#include "render/d3d11/command_messages.h"

#include "render/texture_image.h"

namespace torven {

u32 append_texture_message(CommandStream& stream, u32 kind, const TextureImage& image) {
    const u32 offset = stream.end();
    const u32 count = image.surfaces.size();
    // Computed in 64 bits so that a huge count cannot wrap before the limit test. With 8-byte
    // pointers, 6 surfaces take 44 + 48 = 92 bytes.
    const u64 size = sizeof(TextureData) + static_cast<u64>(count) * sizeof(void*);
    if (size > 0xFFFF0000u)
        return offset;
    u8* payload = static_cast<u8*>(stream.write_message(kind, static_cast<u32>(size)));
    if (!payload)
        return offset;
    write_payload(payload, 0,
                  TextureData{0, image.type, image.handle, image.description(), count, sizeof(TextureData)});
    if (count > 0)
        std::memcpy(payload + sizeof(TextureData), image.surfaces.data(), count * sizeof(void*));
    return offset;
}

bool read_texture_data(const CommandMessage& message, TextureData& out) {
    if (message.payload_size < sizeof(TextureData))
        return false;
    out = read_payload<TextureData>(message.payload);
    if (out.surface_table_offset < sizeof(TextureData) || out.surface_table_offset > message.payload_size)
        return false;
    // The offset was checked against payload_size above, so the subtraction below cannot wrap.
    const u64 table = static_cast<u64>(out.surface_count) * sizeof(void*);
    return table <= message.payload_size - out.surface_table_offset;
}

bool CommandWalk::next(CommandMessage& message) {
    if (failed_ || offset_ >= end_)
        return false;
    const u32 left = end_ - offset_;
    if (left < CommandStream::header_size) {
        failed_ = true;
        return false;
    }
    u32 header[3];
    std::memcpy(header, data_ + offset_, sizeof header);
    const u32 total = header[1];
    const u32 payload_offset = header[2];
    // A total of at least one header also guarantees progress, so the walk must end.
    if (total < CommandStream::header_size || total > left || payload_offset < CommandStream::header_size ||
        payload_offset > total) {
        failed_ = true;
        return false;
    }
    message.kind = header[0];
    message.offset = offset_;
    message.payload_size = total - payload_offset;
    message.payload = data_ + offset_ + payload_offset;
    // Rounds up to the next multiple of 4: offset 12 with total 57 gives 72.
    u64 next = (static_cast<u64>(offset_) + total + 3u) & ~u64{3};
    offset_ = next > end_ ? end_ : static_cast<u32>(next);
    return true;
}

}  // namespace torven
