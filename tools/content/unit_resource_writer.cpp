/*
 * Flattens a unit description into one byte stream that has no tags or section offsets, so a
 * reader can find a field only by reading everything before it in the same order.
 * write_unit_resource fixes that order and hands the nested parts to the small put helpers, which
 * append to the same vector. Variable-length parts carry a count in front. The other public
 * functions make inputs for it: matrices, script data blocks, a small triangle and a minimal unit.
 */
#include "content/unit_resource_writer.h"

#include <cstring>

#include "content/byte_writer.h"

namespace torven::content {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Goes through the bit pattern so that floats are written by the same put_u32 as the integers.
void put_f32(Bytes& out, float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    put_u32(out, bits);
}
void put_u8(Bytes& out, std::uint8_t v) { out.push_back(v); }
void put_matrix(Bytes& out, const Matrix& m) {
    for (float v : m)
        put_f32(out, v);
}
// The size in front is in bytes, unlike the element counts of put_words and put_array.
void put_blob(Bytes& out, const Bytes& bytes) {
    put_u32(out, static_cast<std::uint32_t>(bytes.size()));
    put_bytes(out, bytes);
}
// The length goes in front and no terminating zero is added, so an empty text is just a zero
// count.
void put_text(Bytes& out, const std::string& text) {
    put_u32(out, static_cast<std::uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}
void put_words(Bytes& out, const std::vector<std::uint32_t>& words) {
    put_u32(out, static_cast<std::uint32_t>(words.size()));
    for (std::uint32_t w : words)
        put_u32(out, w);
}
// Writes the count and leaves each item's layout to put, which must append to the same out. Calls
// can be nested, giving every inner list its own count.
template <class T, class Put>
void put_array(Bytes& out, const std::vector<T>& items, Put put) {
    put_u32(out, static_cast<std::uint32_t>(items.size()));
    for (const T& item : items)
        put(item);
}
void put_groups(Bytes& out, const std::vector<UnitIndexGroupSource>& groups) {
    put_array(out, groups, [&](const UnitIndexGroupSource& g) {
        put_u32(out, g.name_id);
        put_words(out, g.indices);
    });
}

void put_geometry(Bytes& out, const UnitGeometrySource& g) {
    put_blob(out, g.vertex_data);
    put_u32(out, g.vertex_words[0]);
    put_u32(out, g.vertex_words[1]);
    // The counts and stride are written as the source gives them; nothing here compares them with
    // the size of the vertex or index bytes.
    put_u32(out, g.vertex_count);
    put_u32(out, g.vertex_stride);
    put_array(out, g.channels, [&](const UnitVertexChannel& c) {
        put_u32(out, c.semantic);
        put_u32(out, c.format);
        put_u32(out, c.semantic_index);
        put_u32(out, c.input_slot);
        // A single byte with no padding, so a channel takes 17 bytes and what follows need not be
        // aligned to 4.
        put_u8(out, c.per_instance);
    });
    put_u32(out, g.index_words[0]);
    put_u32(out, g.index_words[1]);
    put_u32(out, g.index_format);
    put_u32(out, g.index_count);
    put_blob(out, g.index_data);
    put_array(out, g.batches, [&](const UnitBatchSource& b) {
        put_u32(out, b.material_index);
        put_u32(out, b.first_primitive);
        put_u32(out, b.primitive_count);
        put_u32(out, b.bone_set);
    });
    // The bounds have no count in front, so their number is part of the format.
    for (float v : g.bounds)
        put_f32(out, v);
    put_array(out, g.material_names, [&](const std::string& name) { put_text(out, name); });
}

void put_actor(Bytes& out, const UnitActorSource& a) {
    put_u32(out, a.name_id);
    put_u32(out, a.template_id);
    put_u32(out, a.node_name_id);
    put_matrix(out, a.pose);
    put_array(out, a.shapes, [&](const UnitShapeSource& s) {
        put_u32(out, s.kind);
        put_u32(out, s.material_id);
        put_u32(out, s.template_id);
        put_matrix(out, s.pose);
        put_blob(out, s.cooked);
        for (float v : s.size)
            put_f32(out, v);
    });
    // Also written without a count. A negative input keeps its two's complement bits: -1 becomes
    // 0xFFFFFFFF.
    for (std::int32_t input : a.flow_inputs)
        put_u32(out, static_cast<std::uint32_t>(input));
    put_u8(out, a.enabled);
}

}  // namespace

Matrix identity_matrix() { return Matrix{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

Matrix translation_matrix(float x, float y, float z) {
    Matrix m = identity_matrix();
    // The offset sits in elements 12 to 14, the fourth group of four, as suits row vectors.
    m[12] = x;
    m[13] = y;
    m[14] = z;
    return m;
}

// Builds a chain of records, each holding key, offset of the next record, type, size and value.
// Offsets count from the start of the block, and 0xFFFFFFFF ends the chain.
std::vector<std::uint8_t> script_data_block(const std::vector<UnitDataValue>& values) {
    Bytes out;
    // The first record follows this 8-byte head; with no values the block is the head alone.
    put_u32(out, values.empty() ? 0xFFFFFFFFu : 8u);
    put_u32(out, 0);
    for (size_t i = 0; i < values.size(); ++i) {
        const UnitDataValue& v = values[i];
        Bytes value;
        if (v.type == 1)
            value.push_back(v.flag ? 1 : 0);
        else if (v.type == 2)
            put_f32(value, v.number);
        else {
            value.assign(v.text.begin(), v.text.end());
            // Text keeps a terminating zero, which counts towards its size before padding.
            value.push_back(0);
        }
        // Rounds up to a multiple of 4, so "abc" with its zero stays at 4 bytes and "abcd" grows
        // from 5 to 8. The record stores the padded size.
        const std::uint32_t padded = (static_cast<std::uint32_t>(value.size()) + 3u) & ~3u;
        value.resize(padded, 0);
        // Must be computed before the record is written, while out.size() is still its start. A
        // flag at offset 8 has a 16-byte header and 4 value bytes, so the next record is at 28.
        const std::uint32_t next = i + 1 < values.size() ? static_cast<std::uint32_t>(out.size()) + 16 + padded
                                                         : 0xFFFFFFFFu;
        put_u32(out, v.key);
        put_u32(out, next);
        put_u32(out, static_cast<std::uint32_t>(v.type));
        put_u32(out, padded);
        put_bytes(out, value);
    }
    return out;
}

UnitSource minimal_unit_source() {
    UnitSource unit;
    unit.nodes.push_back(UnitNodeSource{});
    // An empty script data block is still 8 bytes, not an empty blob.
    unit.data_block = script_data_block({});
    return unit;
}

UnitGeometrySource triangle_geometry() {
    UnitGeometrySource g;
    // Three corners of 3 floats each, hence the stride of 12 and 36 bytes in total.
    const float vertices[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    g.vertex_data.resize(sizeof vertices);
    std::memcpy(g.vertex_data.data(), vertices, sizeof vertices);
    g.vertex_count = 3;
    g.vertex_stride = 12;
    g.channels.push_back(UnitVertexChannel{0, 2, 0, 0, 0});
    g.index_count = 3;
    // The indices 0, 1, 2 as 16-bit numbers, low byte first.
    g.index_data = {0, 0, 1, 0, 2, 0};
    // One primitive starting at 0, drawn with material 0, which is the "default" name added below.
    g.batches.push_back(UnitBatchSource{0, 0, 1, 0});
    g.bounds = {0, 0, 0, 1, 1, 0, 0};
    g.material_names.push_back("default");
    return g;
}

std::vector<std::uint8_t> write_unit_resource(const UnitSource& u) {
    Bytes out;
    put_u32(out, u.version);
    put_array(out, u.geometries, [&](const UnitGeometrySource& g) { put_geometry(out, g); });
    put_array(out, u.skins, [&](const UnitSkinSource& s) {
        put_array(out, s.inverse_bind, [&](const Matrix& m) { put_matrix(out, m); });
        put_words(out, s.bone_nodes);
        put_array(out, s.bone_sets, [&](const std::vector<std::uint32_t>& set) { put_words(out, set); });
    });
    put_blob(out, u.simple_animation);
    put_groups(out, u.simple_animation_groups);
    // Nodes are stored field by field, not node by node, so put_array does not fit: one count,
    // then all local matrices, all world matrices, all parents and all names. Two nodes take 4 +
    // 128 + 128 + 8 + 8 = 276 bytes.
    put_u32(out, static_cast<std::uint32_t>(u.nodes.size()));
    for (const UnitNodeSource& n : u.nodes)
        put_matrix(out, n.local);
    // World matrices are taken as given, not derived from the local ones; whoever fills the nodes
    // must keep the two in step.
    for (const UnitNodeSource& n : u.nodes)
        put_matrix(out, n.world);
    for (const UnitNodeSource& n : u.nodes)
        put_u32(out, static_cast<std::uint32_t>(n.parent));
    for (const UnitNodeSource& n : u.nodes)
        put_u32(out, n.name_id);
    put_array(out, u.node_references, [&](const std::array<std::uint32_t, 2>& r) {
        put_u32(out, r[0]);
        put_u32(out, r[1]);
    });
    put_array(out, u.meshes, [&](const UnitMeshSource& m) {
        // The order inside the braces is the stored order of the five words.
        for (std::uint32_t w : {m.name_id, m.node, m.geometry_reference, m.skin_reference, m.culling_flags})
            put_u32(out, w);
    });
    put_array(out, u.actors, [&](const UnitActorSource& a) { put_actor(out, a); });
    put_array(out, u.cameras, [&](const UnitCameraSource& c) {
        put_u32(out, c.name_id);
        put_u32(out, c.node);
        put_f32(out, c.near_range);
        put_f32(out, c.far_range);
        put_f32(out, c.vertical_fov);
        put_u32(out, c.projection);
    });
    put_array(out, u.lights, [&](const UnitLightSource& l) {
        put_u32(out, l.name_id);
        put_u32(out, l.node);
        for (float v : {l.colour[0], l.colour[1], l.colour[2], l.falloff_start, l.falloff_end, l.falloff_exponent,
                        l.spot_start, l.spot_end})
            put_f32(out, v);
        put_u32(out, l.type);
        put_u32(out, l.flags);
    });
    put_array(out, u.lods, [&](const UnitLodSource& l) {
        put_u32(out, l.selection);
        // Steps are a counted list inside each counted lod, and each step ends in a counted mesh
        // list of its own.
        put_array(out, l.steps, [&](const UnitLodStepSource& s) {
            put_u32(out, s.words[0]);
            put_u32(out, s.words[1]);
            put_words(out, s.meshes);
        });
        for (std::uint32_t w : l.bounds)
            put_u32(out, w);
        put_u32(out, l.final_value);
    });
    put_array(out, u.joints, [&](const UnitJointSource& j) {
        put_u32(out, j.name_id);
        // One byte, so the joint's remaining words follow unaligned.
        put_u8(out, j.enabled);
        for (std::uint32_t w : j.words)
            put_u32(out, w);
        for (std::uint32_t w : j.kind_words)
            put_u32(out, w);
    });
    // Seven bare words, 28 bytes for each mover.
    put_array(out, u.movers, [&](const std::array<std::uint32_t, 7>& m) {
        for (std::uint32_t w : m)
            put_u32(out, w);
    });
    put_array(out, u.ignored_actor_pairs, [&](const std::array<std::uint32_t, 2>& p) {
        put_u32(out, p[0]);
        put_u32(out, p[1]);
    });
    put_array(out, u.string_pairs, [&](const UnitStringPairSource& s) {
        put_u32(out, s.id);
        put_text(out, s.first);
        put_text(out, s.second);
    });
    // A lone byte between counted sections; the text's length follows at once.
    put_u8(out, u.bones);
    put_text(out, u.state_machine);
    put_blob(out, u.data_block);
    put_groups(out, u.visibility_groups);
    // Both flow parts are copied as ready-made bytes behind their sizes, and an empty one leaves
    // just a size of 0.
    put_blob(out, u.flow_graph);
    put_blob(out, u.flow_variables);
    return out;
}

}  // namespace torven::content
