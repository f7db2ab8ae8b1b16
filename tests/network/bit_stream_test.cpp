// Bit I/O: bit order, overflow, raw bytes, and the quantised encodings.
#include <gtest/gtest.h>

#include <cmath>

#include "network/bit_stream.h"

namespace torven {
namespace {

TEST(BitStreamTest, BitsFillEachByteFromItsLowEnd) {
    // The buffer has room to spare so that size() is what shows how many bytes were used: 3 + 5 +
    // 12 = 20 bits, which take three bytes once flush() stores the partly filled last one.
    u8 buffer[8] = {};
    BitWriter w(buffer, sizeof buffer);
    w.write_bits(0x5, 3);
    w.write_bits(0x1F, 5);
    w.write_bits(0xABC, 12);
    w.flush();
    ASSERT_FALSE(w.overflow());
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(buffer[0], 0xFD);  // 101 then 11111
    // The low eight bits of 0xABC go first, and the remaining 0xA lands in the low half of the
    // next byte, its high half padded with zeros.
    EXPECT_EQ(buffer[1], 0xBC);
    EXPECT_EQ(buffer[2], 0x0A);

    BitReader r(buffer, 3);
    EXPECT_EQ(r.read_bits(3), 0x5u);
    EXPECT_EQ(r.read_bits(5), 0x1Fu);
    EXPECT_EQ(r.read_bits(12), 0xABCu);
    EXPECT_FALSE(r.overflow());
}

TEST(BitStreamTest, RawBytesFollowAFlushAndAlignedReads) {
    u8 buffer[16] = {};
    BitWriter w(buffer, sizeof buffer);
    w.write_bits(1, 1);
    w.flush();
    const u64 id = 0x0123456789ABCDEFull;
    w.write_bytes(&id, 8);
    w.write_bits(0xFFFFFFFFu, 32);
    // One byte from the flushed single bit, eight raw and four from the 32 bits. No second flush
    // is needed, as those bits end on a byte boundary.
    ASSERT_EQ(w.size(), 13u);

    BitReader r(buffer, w.size());
    EXPECT_EQ(r.read_bits(1), 1u);
    // Skips the seven padding bits that the writer's flush left, so that the raw read starts on
    // the same byte as the raw write.
    r.align();
    u64 back = 0;
    r.read_bytes(&back, 8);
    EXPECT_EQ(back, id);
    EXPECT_EQ(r.read_bits(32), 0xFFFFFFFFu);
    EXPECT_EQ(r.remaining(), 0u);
    EXPECT_FALSE(r.overflow());
}

TEST(BitStreamTest, OverflowIsAFlagNotAnOverrun) {
    // The writer is told of two bytes only; the third is a marker that a store past the capacity
    // would change.
    u8 buffer[3] = {0, 0, 0xEE};
    BitWriter w(buffer, 2);
    w.write_bits(0xFFFFFF, 24);
    EXPECT_TRUE(w.overflow());
    EXPECT_EQ(buffer[2], 0xEE) << "nothing stored past the capacity";
    u8 raw[4] = {};
    BitWriter b(raw, 3);
    // Four bytes do not fit in three, and the write is refused whole: size() stays 0 rather than
    // counting a partial copy.
    b.write_bytes("abcd", 4);
    EXPECT_TRUE(b.overflow());
    EXPECT_EQ(b.size(), 0u);

    const u8 data[1] = {0xA5};
    BitReader r(data, 1);
    EXPECT_EQ(r.read_bits(8), 0xA5u);
    EXPECT_FALSE(r.overflow());
    EXPECT_EQ(r.read_bits(4), 0x5u) << "the last byte loaded is read again";
    EXPECT_TRUE(r.overflow());
    // A value that is neither zero nor the data, to show that a failed raw read leaves its
    // destination as it was.
    u64 out = 7;
    BitReader s(data, 1);
    s.read_bytes(&out, 8);
    EXPECT_TRUE(s.overflow());
    EXPECT_EQ(out, 7u);
}

TEST(BitStreamTest, FloatZeroOnPlusMinusTenInEightBits) {
    // Zero lies halfway along the range: 0.5 * 255 = 127.5, which rounds up to 128. Going back,
    // 128 / 255 * 20 - 10 = 0.0392, so zero does not survive the trip exactly.
    EXPECT_EQ(quantize_float(0.0f, 8, -10, 10), 128u);
    EXPECT_NEAR(dequantize_float(128, 8, -10, 10), 0.0392f, 0.0001f);
    u8 buffer[4] = {};
    BitWriter w(buffer, sizeof buffer);
    w.write_float(0.0f, 8, -10, 10);
    w.flush();
    EXPECT_EQ(buffer[0], 128);
}

TEST(BitStreamTest, FloatsOutsideTheRangeAreNotClamped) {
    struct Case {
        f32 value;
        int bits;
        u32 q;
    } cases[] = {
        {-10, 8, 0}, {10, 8, 255}, {15, 8, 319u & 0xFF}, {-12, 8, static_cast<u32>(-25) & 0xFF}, {1e30f, 8, 0}, {NAN, 8, 0},
    };
    // Out-of-range values wrap into the low eight bits. For 15, 25 / 20 * 255 = 318.75 rounds to
    // 319, leaving 63; for -12, -25.5 rounds up to -25, leaving 231.
    for (const Case& c : cases)
        EXPECT_EQ(quantize_float(c.value, c.bits, -10, 10), c.q) << c.value;
}

TEST(BitStreamTest, QuaternionsKeepTheSmallestThree) {
    struct Case {
        Quaternion q;
        u32 index;
    } cases[] = {
        {{0, 0, 0, -1}, 3},
        {{1, 0, 0, 0}, 0},
        {{0, 0.6f, 0.8f, 0}, 2},
        {{0.5f, 0.5f, 0.5f, 0.5f}, 0},  // a later component wins only when strictly larger
    };
    for (const Case& c : cases) {
        u8 buffer[8] = {};
        BitWriter w(buffer, sizeof buffer);
        w.write_quaternion(c.q, 32);
        w.flush();
        // The low two bits name the component of largest magnitude, counted x, y, z, w from 0.
        EXPECT_EQ(buffer[0] & 3u, c.index);
        BitReader r(buffer, sizeof buffer);
        const Quaternion back = r.read_quaternion(32);
        // A quaternion and its negation are the same rotation, so the sign of the dot product
        // picks which of the two to compare with.
        const f32 sign = c.q.x * back.x + c.q.y * back.y + c.q.z * back.z + c.q.w * back.w < 0 ? -1.0f : 1.0f;
        EXPECT_NEAR(back.x, sign * c.q.x, 0.002f);
        EXPECT_NEAR(back.y, sign * c.q.y, 0.002f);
        EXPECT_NEAR(back.z, sign * c.q.z, 0.002f);
        EXPECT_NEAR(back.w, sign * c.q.w, 0.002f);
    }
    u8 buffer[8] = {};
    BitWriter w(buffer, sizeof buffer);
    // The loop above accepts either sign; this pins down that the largest component reads back
    // positive.
    w.write_quaternion({0, 0, 0, -1}, 32);
    w.flush();
    BitReader r(buffer, sizeof buffer);
    const Quaternion back = r.read_quaternion(32);
    EXPECT_NEAR(back.w, 1.0f, 1e-3f) << "(0,0,0,-1) comes back as the same rotation, (0,0,0,1)";
}

}  // namespace
}  // namespace torven
