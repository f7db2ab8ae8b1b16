#pragma once
// Writes "unit" resources: the sequential little-endian stream that the
// engine's unit loader reads (docs/content_formats.md, "unit").
//
// A UnitSource holds every section; references between records are object
// table indices, which the table_* helpers compute from the section sizes
// (the table holds geometries, skins, node references, meshes, actors,
// cameras, lights and LOD records, in that order, from index 1).
//
//   UnitSource unit = minimal_unit_source();
//   std::vector<std::uint8_t> bytes = write_unit_resource(unit);

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace torven::content {

using Matrix = std::array<float, 16>;

Matrix identity_matrix();
Matrix translation_matrix(float x, float y, float z);

struct UnitVertexChannel {
    std::uint32_t semantic, format, semantic_index, input_slot;
    std::uint8_t per_instance;
};

struct UnitBatchSource {
    std::uint32_t material_index, first_primitive, primitive_count, bone_set;
};

struct UnitGeometrySource {
    std::vector<std::uint8_t> vertex_data;
    std::uint32_t vertex_words[2] = {0, 0};
    std::uint32_t vertex_count = 0;
    std::uint32_t vertex_stride = 0;
    std::vector<UnitVertexChannel> channels;
    std::uint32_t index_words[2] = {0, 0};
    std::uint32_t index_format = 0;
    std::uint32_t index_count = 0;
    std::vector<std::uint8_t> index_data;
    std::vector<UnitBatchSource> batches;
    std::array<float, 7> bounds{};
    std::vector<std::string> material_names;
};

struct UnitSkinSource {
    std::vector<Matrix> inverse_bind;
    std::vector<std::uint32_t> bone_nodes;
    std::vector<std::vector<std::uint32_t>> bone_sets;
};

struct UnitNodeSource {
    Matrix local = identity_matrix();
    Matrix world = identity_matrix();
    std::int32_t parent = -1;
    std::uint32_t name_id = 0;
};

struct UnitMeshSource {
    std::uint32_t name_id, node, geometry_reference, skin_reference, culling_flags;
};

struct UnitShapeSource {
    std::uint32_t kind, material_id, template_id;
    Matrix pose = identity_matrix();
    std::vector<std::uint8_t> cooked;
    std::vector<float> size;  // 1, 3, 2 or 0 values by kind
};

struct UnitActorSource {
    std::uint32_t name_id = 0, template_id = 0, node_name_id = 0;
    Matrix pose = identity_matrix();
    std::vector<UnitShapeSource> shapes;
    std::array<std::int32_t, 5> flow_inputs{-1, -1, -1, -1, -1};
    std::uint8_t enabled = 1;
};

struct UnitCameraSource {
    std::uint32_t name_id, node;
    float near_range, far_range, vertical_fov;
    std::uint32_t projection;
};

struct UnitLightSource {
    std::uint32_t name_id, node;
    float colour[3];
    float falloff_start, falloff_end, falloff_exponent, spot_start, spot_end;
    std::uint32_t type, flags;
};

struct UnitLodStepSource {
    std::uint32_t words[2];
    std::vector<std::uint32_t> meshes;
};

struct UnitLodSource {
    std::uint32_t selection = 0;
    std::vector<UnitLodStepSource> steps;
    std::array<std::uint32_t, 7> bounds{};
    std::uint32_t final_value = 0;
};

struct UnitJointSource {
    std::uint32_t name_id = 0;
    std::uint8_t enabled = 1;
    std::array<std::uint32_t, 30> words{};  // word 29 is the joint kind
    std::vector<std::uint32_t> kind_words;   // 15 for kind 0, 7 for 1, 5 for 5
};

struct UnitIndexGroupSource {
    std::uint32_t name_id;
    std::vector<std::uint32_t> indices;
};

struct UnitStringPairSource {
    std::uint32_t id;
    std::string first, second;
};

struct UnitSource {
    std::uint32_t version = 0x8c784007u;
    std::vector<UnitGeometrySource> geometries;
    std::vector<UnitSkinSource> skins;
    std::vector<std::uint8_t> simple_animation;
    std::vector<UnitIndexGroupSource> simple_animation_groups;
    std::vector<UnitNodeSource> nodes;
    std::vector<std::array<std::uint32_t, 2>> node_references;
    std::vector<UnitMeshSource> meshes;
    std::vector<UnitActorSource> actors;
    std::vector<UnitCameraSource> cameras;
    std::vector<UnitLightSource> lights;
    std::vector<UnitLodSource> lods;
    std::vector<UnitJointSource> joints;
    std::vector<std::array<std::uint32_t, 7>> movers;
    std::vector<std::array<std::uint32_t, 2>> ignored_actor_pairs;
    std::vector<UnitStringPairSource> string_pairs;
    std::uint8_t bones = 0;
    std::string state_machine;
    std::vector<std::uint8_t> data_block;  // a script data store image
    std::vector<UnitIndexGroupSource> visibility_groups;
    std::vector<std::uint8_t> flow_graph;
    std::vector<std::uint8_t> flow_variables;

    // Object table indices of the i-th record of a kind.
    std::uint32_t table_geometry(std::uint32_t i) const { return 1 + i; }
    std::uint32_t table_skin(std::uint32_t i) const { return 1 + geometries.size() + i; }
};

// One script data value at the top level of a data block.
struct UnitDataValue {
    std::uint32_t key;
    std::int32_t type;  // 1 bool, 2 number, 3 string
    float number = 0;
    bool flag = false;
    std::string text;
};

// A script data store image holding values as siblings under the root.
std::vector<std::uint8_t> script_data_block(const std::vector<UnitDataValue>& values);

// One root node, no components, an empty data block.
UnitSource minimal_unit_source();
// A triangle geometry of 3 vertices (stride 12) and 3 16-bit indices, one
// batch of material "default".
UnitGeometrySource triangle_geometry();

std::vector<std::uint8_t> write_unit_resource(const UnitSource& unit);

}  // namespace torven::content
