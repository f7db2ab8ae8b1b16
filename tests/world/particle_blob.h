/*
 * Builds the raw bytes of a particle resource in memory, so a test can set operator words and
 * state sizes directly. Records collect an operator's words, a BlobSystem groups them into
 * programs, and particles_blob lays the systems out one after another behind an 8-byte header.
 * burst_system fills in a ready system, which add_grid_bounce may extend before it is laid out.
 * Nothing here checks the values, so channel offsets, vertex offsets and state sizes must agree
 * with the records.
 */
#pragma once
// Small "particles" blobs for the particle world's tests, written record by
// record: one or more systems of five channels (position, velocity, age,
// lifetime, collision count) with optional programs and one billboard.

#include <cstring>
#include <vector>

#include "foundation/core/types.h"

namespace torven::test {

// Channel offsets of the systems below.
constexpr u32 blob_position = 0;
constexpr u32 blob_velocity = 16;
constexpr u32 blob_age = 32;
constexpr u32 blob_lifetime = 36;
constexpr u32 blob_collisions = 40;
constexpr u32 blob_stride = 44;

// One operator: its kind word, then the operands in call order. Each append adds exactly four
// bytes, so a run of records keeps the blob 4-byte aligned.
class Record {
public:
    explicit Record(unsigned kind) { word(kind); }
    Record& word(unsigned value) {
        put(&value, 4);
        return *this;
    }
    Record& real(float value) {
        put(&value, 4);
        return *this;
    }
    Record& vec3(float x, float y, float z) { return real(x).real(y).real(z); }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    void put(const void* p, std::size_t n) {
        const std::size_t at = bytes_.size();
        bytes_.resize(at + n);
        std::memcpy(bytes_.data() + at, p, n);
    }
    std::vector<std::uint8_t> bytes_;
};

struct BlobElement {
    unsigned semantic, format, semantic_index;
};

struct BlobSystem {
    unsigned capacity = 16;
    std::vector<Record> spawn;
    std::vector<Record> simulate;
    unsigned state_size = 0;
    // Formats 2 and 1 take 12 and 8 bytes, so the size starts at vertex offset 12 and the stride
    // is 20. The visualise records of burst_system rely on this.
    std::vector<BlobElement> elements = {{0, 2, 0}, {4, 1, 0}};  // position, size
    std::vector<Record> visualise;
    unsigned material_key = 0;
    unsigned sort = 0;
    unsigned billboards = 1;
};

// Overwrites four bytes that already exist, in host byte order; at + 4 must not pass out.size().
inline void put_u32(std::vector<std::uint8_t>& out, std::size_t at, unsigned value) {
    std::memcpy(out.data() + at, &value, 4);
}

inline unsigned format_bytes(unsigned format) {
    static const unsigned sizes[9] = {4, 8, 12, 16, 4, 2, 4, 6, 8};
    return sizes[format % 9];
}

inline std::vector<std::uint8_t> particles_blob(float duration, const std::vector<BlobSystem>& systems) {
    std::vector<std::uint8_t> out(8, 0);
    std::memcpy(out.data(), &duration, 4);
    put_u32(out, 4, static_cast<unsigned>(systems.size()));
    for (const BlobSystem& s : systems) {
        // Kept as an offset, not a pointer, because later growth of out may reallocate it.
        const std::size_t base = out.size();
        out.resize(base + 124, 0);
        put_u32(out, base + 0, s.capacity);
        put_u32(out, base + 4, 5);
        put_u32(out, base + 8, blob_stride);
        const std::uint8_t sizes[5] = {16, 16, 4, 4, 4};
        std::memcpy(out.data() + base + 12, sizes, 5);
        const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        std::memcpy(out.data() + base + 28, identity, 64);
        // The offset is taken before the records are appended, so it points at the first of them,
        // counted from the system's start: a spawn program begins at 124. An empty program stores
        // 0.
        auto program = [&](const std::vector<Record>& records, std::size_t count_at) {
            put_u32(out, base + count_at, static_cast<unsigned>(records.size()));
            put_u32(out, base + count_at + 4, records.empty() ? 0u : static_cast<unsigned>(out.size() - base));
            for (const Record& r : records)
                out.insert(out.end(), r.bytes().begin(), r.bytes().end());
        };
        program(s.spawn, 92);
        program(s.simulate, 100);
        put_u32(out, base + 108, s.state_size);
        put_u32(out, base + 112, s.billboards);
        put_u32(out, base + 116, s.billboards ? static_cast<unsigned>(out.size() - base) : 0u);
        for (unsigned b = 0; b < s.billboards; ++b) {
            const std::size_t entry = out.size();
            out.resize(entry + 4 + 228, 0);
            const std::size_t d = entry + 4;
            put_u32(out, d + 0, s.material_key);
            put_u32(out, d + 4, s.sort);
            put_u32(out, d + 8, static_cast<unsigned>(s.elements.size()));
            unsigned stride = 0;
            for (std::size_t e = 0; e < s.elements.size(); ++e) {
                // An element takes 20 bytes, the last eight left zero. Bytes 12 to 211 hold ten of
                // them; an eleventh would be written over the stride at 212.
                put_u32(out, d + 12 + 20 * e, s.elements[e].semantic);
                put_u32(out, d + 16 + 20 * e, s.elements[e].format);
                put_u32(out, d + 20 + 20 * e, s.elements[e].semantic_index);
                stride += format_bytes(s.elements[e].format);
            }
            put_u32(out, d + 212, stride);
            put_u32(out, d + 216, static_cast<unsigned>(s.visualise.size()));
            // Counted from the description, not from the system as the program offsets above are.
            put_u32(out, d + 220, s.visualise.empty() ? 0u : static_cast<unsigned>(out.size() - d));
            for (const Record& r : s.visualise)
                out.insert(out.end(), r.bytes().begin(), r.bytes().end());
        }
        // Written last, since the programs and billboards decide the block's size.
        put_u32(out, base + 120, static_cast<unsigned>(out.size() - base));
    }
    return out;
}

// A burst of count particles at the first update, each at offset from the
// effect's position with velocity, living for lifetime seconds, drawn as
// squares of the given half size.
inline BlobSystem burst_system(unsigned count, float z, float vz, float lifetime, float half_size) {
    BlobSystem s;
    // Each spawn record carries its value twice, as both ends of a range, so the result does not
    // depend on the seed.
    s.spawn.push_back(Record(4).word(blob_position).vec3(0, 0, z).vec3(0, 0, z));
    s.spawn.push_back(Record(8).word(blob_velocity).vec3(0, 0, vz).vec3(0, 0, vz));
    s.spawn.push_back(Record(1).word(blob_lifetime).real(lifetime).real(lifetime));
    Record bursts(12);
    bursts.real(0).word(count);
    // The record has ten time and count pairs. The nine unused ones get a far time and no
    // particles.
    for (int i = 1; i < 10; ++i)
        bursts.real(1e9f).word(0);
    bursts.word(0);
    s.simulate.push_back(bursts);
    s.state_size = 8;
    s.simulate.push_back(Record(0).word(blob_age).word(blob_lifetime));
    s.visualise.push_back(Record(0).word(blob_position).word(0));
    unsigned size_bits;
    std::memcpy(&size_bits, &half_size, 4);
    s.visualise.push_back(Record(2).word(size_bits).word(12));
    s.visualise.push_back(Record(2).word(size_bits).word(16));
    return s;
}

// Adds a height-grid collision of resolution n over extent, then the
// integration, to a system's simulate program.
inline void add_grid_bounce(BlobSystem& s, float extent, unsigned n, float offset) {
    s.simulate.push_back(Record(13)
                             .word(blob_position)
                             .word(blob_velocity)
                             .word(blob_collisions)
                             .real(1.0f)  // restitution
                             .real(0.0f)  // friction
                             .real(offset)
                             .real(extent)
                             .word(n)
                             .word(100));
    // A marker word, 20 bytes of grid header and n x n heights: n = 5 adds 124 bytes.
    s.state_size += 4 + 20 + 4 * n * n;
    // Comes after the collision, so particles move with the velocity the bounce has already
    // changed.
    s.simulate.push_back(Record(1).word(blob_position).word(blob_velocity));
}

}  // namespace torven::test
