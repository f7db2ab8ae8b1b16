/*
 * Serializes a LevelSource into one contiguous blob. Space for an 18-word header is reserved
 * first, the sections are appended behind it, and their offsets and counts are noted in a local
 * array on the way. The helpers append to the same vector, so a section's offset is simply the
 * vector's size at that moment. Statement order is therefore part of the format: an offset has to
 * be taken after any alignment and before the section's first byte.
 */
#include "content/level_writer.h"

#include <cstring>

#include "content/byte_writer.h"

namespace torven::content {

namespace {

// Writes the bit pattern, not a converted value: 1.0f becomes 0x3F800000.
void put_f32(std::vector<std::uint8_t>& out, float v) {
    std::uint32_t w;
    std::memcpy(&w, &v, 4);
    put_u32(out, w);
}

// Entries vary in length and carry no size of their own, so a reader has to walk them in order.
// Types other than 1 and 3 take the number branch.
void put_entries(std::vector<std::uint8_t>& out, const std::vector<LevelDataEntry>& entries) {
    put_u32(out, static_cast<std::uint32_t>(entries.size()));
    for (const LevelDataEntry& e : entries) {
        put_u32(out, static_cast<std::uint32_t>(e.keys.size()));
        for (std::uint32_t key : e.keys)
            put_u32(out, key);
        put_u32(out, static_cast<std::uint32_t>(e.type));
        if (e.type == 1) {
            put_u32(out, e.flag ? 1 : 0);
        } else if (e.type == 3) {
            // The text with its terminating zero, padded to whole words.
            const std::uint32_t length = static_cast<std::uint32_t>(e.text.size()) + 1;
            // The stored length counts the zero but not the padding: "hello" stores 6, then 5
            // characters and 1 + 2 zero bytes, 8 in all. A text of 3 stores 4 and needs the
            // terminator alone.
            put_u32(out, length);
            put_bytes(out, e.text.data(), e.text.size());
            out.resize(out.size() + 1 + ((4 - length % 4) % 4), 0);
        } else {
            put_f32(out, e.number);
        }
    }
}

void align(std::vector<std::uint8_t>& out) { out.resize((out.size() + 15) & ~size_t(15), 0); }

}  // namespace

std::vector<std::uint8_t> write_level(const LevelSource& level) {
    std::vector<std::uint8_t> out(72, 0);
    std::uint32_t header[18] = {};
    header[0] = static_cast<std::uint32_t>(level.units.size());
    // Records are 48 bytes each and start right behind the header, which is why only their count
    // is stored; two units put header[1] at 72 + 96 = 168.
    for (const LevelUnitSource& u : level.units) {
        put_u64(out, u.unit);
        put_u64(out, u.material);
        for (float v : u.position)
            put_f32(out, v);
        for (float v : u.rotation)
            put_f32(out, v);
        put_u32(out, 0);
    }
    header[1] = static_cast<std::uint32_t>(out.size());
    // A unit without entries still writes a zero count, so the n-th list belongs to the n-th unit.
    for (const LevelUnitSource& u : level.units)
        put_entries(out, u.data);
    header[13] = static_cast<std::uint32_t>(out.size());
    put_entries(out, level.data);
    header[2] = static_cast<std::uint32_t>(out.size());
    put_u32(out, static_cast<std::uint32_t>(level.lights.size()));
    for (const LevelLightSource& l : level.lights) {
        put_u32(out, l.unit);
        put_u32(out, l.light_name);
        for (float v : l.state)
            put_f32(out, v);
        put_u32(out, l.flags);
        put_u32(out, l.type);
    }
    align(out);
    header[3] = static_cast<std::uint32_t>(out.size());
    header[4] = static_cast<std::uint32_t>(level.prototype.size());
    put_bytes(out, level.prototype);
    align(out);
    header[7] = static_cast<std::uint32_t>(out.size());
    put_bytes(out, level.flow_variables);
    align(out);
    header[8] = static_cast<std::uint32_t>(level.triggers.size());
    header[9] = static_cast<std::uint32_t>(out.size());
    for (const auto& t : level.triggers)
        for (std::uint32_t w : t)
            put_u32(out, w);
    header[10] = static_cast<std::uint32_t>(level.links.size());
    header[11] = static_cast<std::uint32_t>(out.size());
    for (const LevelLinkSource& l : level.links) {
        put_u32(out, l.unit);
        put_u32(out, l.node);
        put_u32(out, l.register_flag);
    }
    header[12] = static_cast<std::uint32_t>(out.size());
    const LevelNavigationSource& mesh = level.navigation;
    if (mesh.polygons.empty() && mesh.vertices.empty() && mesh.boxes.empty()) {
        put_u32(out, level.navigation_a);
        put_u32(out, level.navigation_b);
        // Same 24-byte head as the full form below: the 16 zeros cover the box count and the three
        // slots, then come 24 bytes per polygon and 12 per vertex. Counts 2 and 3 give 8 + 16 + 48
        // + 36 = 108 bytes.
        out.resize(out.size() + 16 + 24 * level.navigation_a + 12 * level.navigation_b, 0);
    } else {
        put_u32(out, static_cast<std::uint32_t>(mesh.polygons.size()));
        put_u32(out, static_cast<std::uint32_t>(mesh.vertices.size()));
        put_u32(out, static_cast<std::uint32_t>(mesh.boxes.size()));
        out.resize(out.size() + 12, 0);  // the three pointer slots
        for (const auto& polygon : mesh.polygons)
            for (std::uint16_t word : polygon) {
                out.push_back(static_cast<std::uint8_t>(word));
                out.push_back(static_cast<std::uint8_t>(word >> 8));
            }
        for (const auto& vertex : mesh.vertices)
            for (float v : vertex)
                put_f32(out, v);
        for (const LevelNavigationBoxSource& box : mesh.boxes) {
            put_f32(out, box.min_x);
            put_f32(out, box.min_y);
            put_f32(out, box.max_x);
            put_f32(out, box.max_y);
            put_u32(out, static_cast<std::uint32_t>(box.link));
        }
    }
    header[14] = static_cast<std::uint32_t>(level.particles.size());
    header[15] = static_cast<std::uint32_t>(out.size());
    for (const LevelParticleSource& p : level.particles) {
        put_u64(out, p.effect);
        for (float v : p.position)
            put_f32(out, v);
        for (float v : p.rotation)
            put_f32(out, v);
        put_u32(out, 0);
    }
    header[17] = static_cast<std::uint32_t>(out.size());
    header[16] = static_cast<std::uint32_t>(level.splines.size());
    for (const LevelSplineSource& s : level.splines) {
        put_u32(out, s.name);
        // points has to hold whole triples, since its floats are all written but the stored count
        // is size / 3: 6 floats count as 2 points.
        put_u32(out, static_cast<std::uint32_t>(s.points.size() / 3));
        for (float v : s.points)
            put_f32(out, v);
    }
    // The flow graph goes last: the runtime reads it up to the blob's end.
    align(out);
    // Without a graph header[6] stays 0, which no real graph can have because the header occupies
    // offset 0.
    if (!level.flow_graph.empty()) {
        header[6] = static_cast<std::uint32_t>(out.size());
        put_bytes(out, level.flow_graph);
    }
    // Copied last, when the offsets are known; the array's 72 bytes fill exactly the space
    // reserved at the start.
    std::memcpy(out.data(), header, sizeof header);
    return out;
}

}  // namespace torven::content
