#pragma once
// The save file codec: a CRC-guarded header over a segment-compressed payload.
//
// Layout, little-endian: u32 CRC-32 (zlib's) of every byte from offset 4 to
// 12 + n; u32 n, the compressed length; u32 the payload's size; then the n
// bytes of the payload as a segment-compressed stream. The CRC catches damage,
// not edits: everything behind it is checked as outside input anyway. Both
// functions run on the save thread; the allocator must be thread-safe when the
// blobs are shared with another thread.
//
//   if (encode_save_blob(allocator, data, size)) write(data.data(), size);
//   if (!decode_save_blob(allocator, data, size)) report broken;

#include "application/save/shared_blob.h"
#include "foundation/core/allocator.h"
#include "foundation/core/types.h"

namespace torven {

// Bytes before the compressed payload.
constexpr u32 save_blob_header_size = 12;

// Replaces data (size bytes of payload) by its save blob and size by the
// blob's size; the payload's reference is released. False, with data and size
// unchanged, when the blob cannot be made (memory, or a blob past 4 GiB).
bool encode_save_blob(Allocator& allocator, SharedBlob& data, u32& size);

// Checks the blob (data, size bytes) and replaces it by its payload. False,
// with data and size unchanged, when the blob is broken: shorter than its
// header or than its stated length, a CRC mismatch, a compressed stream that
// fails or whose own size differs from the stated payload size.
bool decode_save_blob(Allocator& allocator, SharedBlob& data, u32& size);

}  // namespace torven
