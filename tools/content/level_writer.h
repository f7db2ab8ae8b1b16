#pragma once
// "level" resources: the 72-byte header of offsets and counts, then the unit
// records, per-unit data, level data, light overrides, the embedded prototype
// unit, the flow graph and its initial variables, triggers, flow unit links,
// the navigation mesh block, particle effects and splines.
//
//   LevelSource level;
//   level.units.push_back({unit_name, 0, {1, 0, 0}});
//   std::vector<std::uint8_t> blob = write_level(level);

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace torven::content {

// One script data entry: its key path, then a number, or a flag (type 1) or
// a text (type 3) as a unit's data takes them.
struct LevelDataEntry {
    std::vector<std::uint32_t> keys;
    float number;
    std::int32_t type = 2;  // 1 flag, 2 number, 3 text
    bool flag = false;
    std::string text = {};
};

struct LevelUnitSource {
    std::uint64_t unit = 0;
    std::uint64_t material = 0;  // 0: the material named like the unit
    std::array<float, 3> position{0, 0, 0};
    std::array<float, 4> rotation{0, 0, 0, 1};
    std::vector<LevelDataEntry> data;
};

struct LevelLightSource {
    std::uint32_t unit, light_name;
    std::array<float, 8> state;  // colour, falloff start, end, exponent, spot start, end
    std::uint32_t flags = 0, type = 0;
};

struct LevelLinkSource {
    std::uint32_t unit, node, register_flag;
};

struct LevelParticleSource {
    std::uint64_t effect = 0;  // the "particles" resource's name
    std::array<float, 3> position{0, 0, 0};
    std::array<float, 4> rotation{0, 0, 0, 1};
};

struct LevelSplineSource {
    std::uint32_t name;
    std::vector<float> points;  // three per point
};

// A navigation mesh: polygons of 12 u16 (up to six vertex indexes, then up
// to six neighbour polygons; 0xFFFF ends a list or means none), vertices and
// boxes {min x, min y, max x, max y, link} (a positive link names a leaf
// box's polygon, -k skips to box k when the point is outside).
struct LevelNavigationBoxSource {
    float min_x, min_y, max_x, max_y;
    std::int32_t link;
};

struct LevelNavigationSource {
    std::vector<std::array<std::uint16_t, 12>> polygons;
    std::vector<std::array<float, 3>> vertices;
    std::vector<LevelNavigationBoxSource> boxes;
};

struct LevelSource {
    std::vector<LevelUnitSource> units;
    std::vector<LevelDataEntry> data;
    std::vector<LevelLightSource> lights;
    std::vector<std::uint8_t> prototype;  // a unit resource, or empty
    std::vector<std::uint8_t> flow_graph;
    std::vector<std::uint8_t> flow_variables;
    std::vector<std::array<std::uint32_t, 22>> triggers;
    std::vector<LevelLinkSource> links;
    std::uint32_t navigation_a = 0, navigation_b = 0;  // zero-filled tables when navigation is empty
    LevelNavigationSource navigation;
    std::vector<LevelSplineSource> splines;
    std::vector<LevelParticleSource> particles;
};

std::vector<std::uint8_t> write_level(const LevelSource& level);

}  // namespace torven::content
