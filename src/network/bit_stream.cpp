#include "network/bit_stream.h"

#include <cmath>
#include <cstring>

namespace torven {

namespace {

constexpr f32 quaternion_range = 0.72f;

u32 low_mask(int bits) { return bits >= 32 ? 0xFFFFFFFFu : bits <= 0 ? 0 : (1u << bits) - 1; }

f32 steps(int bits) { return static_cast<f32>(bits >= 32 ? 0xFFFFFFFFull : bits <= 0 ? 0 : (1ull << bits) - 1); }

// Truncation toward zero, keeping the low bits of the two's complement
// result; values beyond what a 64-bit integer holds (and NaN) give 0.
u32 truncate_low_bits(f32 x, int bits) {
    if (!(std::fabs(x) < 9.2e18f))
        return 0;
    return static_cast<u32>(static_cast<u64>(static_cast<i64>(x))) & low_mask(bits);
}

}  // namespace

u32 quantize_float(f32 value, int bits, f32 min, f32 max) {
    return truncate_low_bits((value - min) / (max - min) * steps(bits) + 0.5f, bits);
}

f32 dequantize_float(u32 q, int bits, f32 min, f32 max) {
    return min + static_cast<f32>(q) / steps(bits) * (max - min);
}

BitWriter::BitWriter(void* start, u32 capacity)
    : start_(static_cast<u8*>(start)), cursor_(static_cast<u8*>(start)), capacity_(capacity) {}

void BitWriter::store(u8 byte) {
    if (overflow_ || cursor_ - start_ >= capacity_) {
        overflow_ = true;
        return;
    }
    *cursor_++ = byte;
}

void BitWriter::write_bits(u32 value, int bits) {
    if (bits <= 0)
        return;
    // pending_ holds fewer than 8 bits, so 32 more fit in the 64-bit sum.
    u64 sum = static_cast<u64>(pending_) | (static_cast<u64>(value & low_mask(bits)) << pending_bits_);
    u32 count = pending_bits_ + static_cast<u32>(bits);
    while (count >= 8) {
        store(static_cast<u8>(sum));
        sum >>= 8;
        count -= 8;
    }
    pending_ = static_cast<u32>(sum);
    pending_bits_ = count;
}

void BitWriter::write_bytes(const void* data, u32 length) {
    if (overflow_ || length > capacity_ - static_cast<u32>(cursor_ - start_)) {
        overflow_ = true;
        return;
    }
    if (length)
        std::memcpy(cursor_, data, length);
    cursor_ += length;
}

void BitWriter::flush() {
    if (pending_bits_ > 0)
        store(static_cast<u8>(pending_));
    pending_ = 0;
    pending_bits_ = 0;
}

void BitWriter::write_float(f32 value, int bits, f32 min, f32 max) {
    write_bits(quantize_float(value, bits, min, max), bits);
}

void BitWriter::write_quaternion(const Quaternion& q, int bits) {
    const f32 c[4] = {q.x, q.y, q.z, q.w};
    u32 largest = 0;
    for (u32 i = 1; i < 4; ++i)
        if (c[i] * c[i] > c[largest] * c[largest])
            largest = i;
    const int each = (bits - 2) / 3;
    const f32 sign = c[largest] < 0 ? -1.0f : 1.0f;
    write_bits(largest, 2);
    for (u32 i = 0; i < 4; ++i)
        if (i != largest)
            write_bits(truncate_low_bits((sign * c[i] + quaternion_range) / (2 * quaternion_range) * steps(each) + 0.5f,
                                         each),
                       each);
}

BitReader::BitReader(const void* start, u32 size)
    : start_(static_cast<const u8*>(start)), cursor_(static_cast<const u8*>(start)), end_(cursor_ + size) {}

u32 BitReader::read_bits(int bits) {
    u32 result = 0;
    int got = 0;
    while (got < bits) {
        if (bits_left_ == 0) {
            if (cursor_ < end_)
                current_ = *cursor_++;
            else
                overflow_ = true;  // current_ is read once more
            bits_left_ = 8;
        }
        const int take = bits - got < static_cast<int>(bits_left_) ? bits - got : static_cast<int>(bits_left_);
        const u32 chunk = (current_ >> (8 - bits_left_)) & low_mask(take);
        result |= chunk << got;
        got += take;
        bits_left_ -= static_cast<u32>(take);
    }
    return result;
}

void BitReader::read_bytes(void* out, u32 length) {
    if (length > remaining()) {
        overflow_ = true;
        return;
    }
    if (length)
        std::memcpy(out, cursor_, length);
    cursor_ += length;
}

f32 BitReader::read_float(int bits, f32 min, f32 max) { return dequantize_float(read_bits(bits), bits, min, max); }

Quaternion BitReader::read_quaternion(int bits) {
    const u32 largest = read_bits(2);
    const int each = (bits - 2) / 3;
    f32 c[4] = {0, 0, 0, 0};
    f32 sum = 0;
    for (u32 i = 0; i < 4; ++i) {
        if (i == largest)
            continue;
        c[i] = static_cast<f32>(read_bits(each)) / steps(each) * (2 * quaternion_range) - quaternion_range;
        sum += c[i] * c[i];
    }
    f32 rest = 1 - sum;
    rest = rest < 0 ? 0 : rest > 1 ? 1 : rest;
    c[largest] = std::sqrt(rest);
    return Quaternion{c[0], c[1], c[2], c[3]};
}

}  // namespace torven
