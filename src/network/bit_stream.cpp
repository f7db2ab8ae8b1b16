/*
 * Packs values of arbitrary bit width into bytes and unpacks them again. The writer keeps an
 * unfinished byte in pending_ and stores only whole bytes, so flush has to end a run of bits; the
 * reader loads bytes into bits_ as they are needed. Both sides must make the same calls with the
 * same widths, because the stream carries no description of its layout.
 */
#include "network/bit_stream.h"

#include <cmath>
#include <cstring>

namespace torven {

namespace {

// In a unit quaternion no component but the largest can exceed 1/sqrt(2), about 0.707, so this
// range covers the three that are stored.
constexpr f32 quaternion_range = 0.72f;

u32 low_mask(int bits) { return low_bit_mask(bits); }

f32 steps(int bits) { return quantization_steps(bits); }

}  // namespace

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
    // With 3 bits pending, writing 7 gives 10: one whole byte is stored and 2 bits stay pending.
    const u32 whole = count / 8;
    if (!overflow_ && whole <= capacity_ - static_cast<u32>(cursor_ - start_)) {
        for (u32 i = 0; i < whole; ++i)
            cursor_[i] = static_cast<u8>(sum >> (8 * i));
        cursor_ += whole;
    } else {
        // Too little room, or already overflowed: the bytes that still fit are stored, and the
        // first that does not sets the flag.
        for (u32 i = 0; i < whole; ++i)
            store(static_cast<u8>(sum >> (8 * i)));
    }
    sum >>= 8 * whole;
    count -= 8 * whole;
    pending_ = static_cast<u32>(sum);
    pending_bits_ = count;
}

void BitWriter::write_bytes(const void* data, u32 length) {
    // All or nothing: a block that does not fit is not copied in part.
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

void BitWriter::write_quaternion(const Quaternion& q, int bits) {
    const f32 c[4] = {q.x, q.y, q.z, q.w};
    u32 largest = 0;
    for (u32 i = 1; i < 4; ++i)
        if (c[i] * c[i] > c[largest] * c[largest])
            largest = i;
    const int each = (bits - 2) / 3;
    // q and -q are the same rotation, so flipping the signs to make the largest positive lets the
    // reader take the positive root without a sign bit.
    const f32 sign = c[largest] < 0 ? -1.0f : 1.0f;
    write_bits(largest, 2);
    // With 32 bits each component gets 10, or 1023 steps: 0 is stored as 511.5 + 0.5 = 512 and
    // reads back as about 0.0007.
    for (u32 i = 0; i < 4; ++i)
        if (i != largest)
            write_bits(truncate_low_bits((sign * c[i] + quaternion_range) / (2 * quaternion_range) * steps(each) + 0.5f,
                                         each),
                       each);
}

BitReader::BitReader(const void* start, u32 size)
    : start_(static_cast<const u8*>(start)), cursor_(static_cast<const u8*>(start)), end_(cursor_ + size) {}

u32 BitReader::read_bits(int bits) {
    if (bits <= 0)
        return 0;
    // Fewer than 8 bits are left over after a read, so a 32-bit read loads at most 39 bits, which
    // is why bits_ is 64 bits wide.
    while (bits_left_ < static_cast<u32>(bits)) {
        if (cursor_ < end_)
            last_ = *cursor_++;
        else
            overflow_ = true;  // the last byte loaded is read once more
        bits_ |= static_cast<u64>(last_) << bits_left_;
        bits_left_ += 8;
    }
    const u32 result = static_cast<u32>(bits_) & low_mask(bits);
    bits_ >>= bits;
    bits_left_ -= static_cast<u32>(bits);
    return result;
}

void BitReader::read_bytes(void* out, u32 length) {
    // Bits already loaded stay in bits_ and would come out of the next read_bits, so call align
    // first when the writer flushed before its bytes.
    if (length > remaining()) {
        overflow_ = true;
        return;
    }
    if (length)
        std::memcpy(out, cursor_, length);
    cursor_ += length;
}

Quaternion BitReader::read_quaternion(int bits) {
    const u32 largest = read_bits(2);
    // Must match the writer's division. Fewer than 5 bits would leave 0 per component and divide
    // zero by zero below.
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
    // Rounding or arbitrary input can push the sum of squares above 1, and the square root of a
    // negative rest would be NaN.
    rest = rest < 0 ? 0 : rest > 1 ? 1 : rest;
    c[largest] = std::sqrt(rest);
    return Quaternion{c[0], c[1], c[2], c[3]};
}

}  // namespace torven
