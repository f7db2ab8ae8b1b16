#pragma once
// Bit-level writer and reader over a caller's byte buffer, least significant
// bit first, and the quantised encodings of the network game's field values.
//
// Bits fill each byte from its low end. Neither class owns its buffer or
// reports errors: a write past the capacity sets the overflow flag and stores
// nothing more; a read past the end sets it and yields the bits of the last
// byte loaded again. Callers test overflow() once after a run of calls. Any
// thread, one object per thread.
//
//   BitWriter w(buffer, sizeof buffer); w.write_bits(id, 16); w.flush();
//   BitReader r(data, length); u32 id = r.read_bits(16); r.align();

#include "foundation/core/types.h"
#include "foundation/math/math_types.h"

namespace torven {

class BitWriter {
public:
    BitWriter(void* start, u32 capacity);

    // Appends the low bits (0 to 32) of value.
    void write_bits(u32 value, int bits);
    // Copies raw bytes at the cursor; bits still pending are not stored first
    // (call flush before when they matter).
    void write_bytes(const void* data, u32 length);
    // Stores the pending byte when it holds any bits: the next write starts
    // on a byte boundary.
    void flush();

    // q = (value - min) / (max - min) x (2^bits - 1) + 0.5, truncated toward
    // zero, low bits; a value outside min..max is not clamped.
    void write_float(f32 value, int bits, f32 min, f32 max);
    // The largest of the four squared components (x, y, z, w; a later one
    // only when strictly larger) as a 2-bit index, then the other three in
    // order, negated when the largest is negative, on (-0.72, 0.72) with
    // (bits - 2) / 3 bits each.
    void write_quaternion(const Quaternion& q, int bits);

    u8* start() const { return start_; }
    // Bytes stored so far (the pending byte not included).
    u32 size() const { return static_cast<u32>(cursor_ - start_); }
    u32 capacity() const { return capacity_; }
    bool overflow() const { return overflow_; }

private:
    void store(u8 byte);

    u8* start_;
    u8* cursor_;
    u32 capacity_;
    bool overflow_ = false;
    u32 pending_bits_ = 0;
    u32 pending_ = 0;
};

static_assert(sizeof(BitWriter) == 32, "BitWriter: start 0, cursor 8, capacity 16, overflow 20, pending 24 and 28");

class BitReader {
public:
    BitReader(const void* start, u32 size);

    // The next bits (0 to 32), least significant first.
    u32 read_bits(int bits);
    // Copies length raw bytes from the cursor; too few left: overflow, and
    // out is left as it was.
    void read_bytes(void* out, u32 length);
    // Drops the rest of the current byte: the next read starts on the next
    // whole byte.
    void align() {
        bits_left_ = 0;
        bits_ = 0;
    }

    // Decodes write_float's q as min + q / (2^bits - 1) x (max - min).
    f32 read_float(int bits, f32 min, f32 max);
    // The three stored components, with the largest rebuilt as
    // sqrt(1 - a^2 - b^2 - c^2) clamped to 0..1; bits must be at least 5.
    Quaternion read_quaternion(int bits);

    const u8* start() const { return start_; }
    // The first byte not yet loaded.
    const u8* cursor() const { return cursor_; }
    // Bytes not yet loaded.
    u32 remaining() const { return static_cast<u32>(end_ - cursor_); }
    bool overflow() const { return overflow_; }
    // Marks the stream as failed (a message that cannot be taken ends here).
    void fail() { overflow_ = true; }

private:
    const u8* start_;
    const u8* cursor_;
    const u8* end_;
    bool overflow_ = false;
    u32 bits_left_ = 0;  // loaded bits not yet read, in bits_
    u64 bits_ = 0;
    u32 last_ = 0;       // the last byte loaded
};

static_assert(sizeof(BitReader) == 48,
              "BitReader: start 0, cursor 8, end 16, overflow 24, bits left 28, loaded bits 32, last byte 40");

// The quantisation shared by both directions.
inline u32 low_bit_mask(int bits) { return bits >= 32 ? 0xFFFFFFFFu : bits <= 0 ? 0 : (1u << bits) - 1; }
inline f32 quantization_steps(int bits) { return static_cast<f32>(low_bit_mask(bits)); }

// Truncation toward zero keeping the low bits of the two's complement result;
// values beyond what a 64-bit integer holds (and NaN) give 0.
inline u32 truncate_low_bits(f32 x, int bits) {
    if (!(x < 9.2e18f && x > -9.2e18f))
        return 0;
    return static_cast<u32>(static_cast<u64>(static_cast<i64>(x))) & low_bit_mask(bits);
}

inline u32 quantize_float(f32 value, int bits, f32 min, f32 max) {
    return truncate_low_bits((value - min) / (max - min) * quantization_steps(bits) + 0.5f, bits);
}

inline f32 dequantize_float(u32 q, int bits, f32 min, f32 max) {
    return min + static_cast<f32>(q) / quantization_steps(bits) * (max - min);
}

inline void BitWriter::write_float(f32 value, int bits, f32 min, f32 max) {
    write_bits(quantize_float(value, bits, min, max), bits);
}

inline f32 BitReader::read_float(int bits, f32 min, f32 max) {
    return dequantize_float(read_bits(bits), bits, min, max);
}

}  // namespace torven
