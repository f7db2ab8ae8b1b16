#pragma once
// A level holding a two-polygon navigation mesh over x 0..2, y 0..1:
// polygon 0 is the flat square x 0..1, polygon 1 the square x 1..2 rising
// to z = 1 at x = 2. Box 0 covers both (a miss skips to the end), box 1 is
// polygon 1's leaf; polygon 0 is the walk's default.

#include <vector>

#include "content/level_writer.h"

namespace torven::test {

inline content::LevelSource two_polygon_level() {
    content::LevelSource level;
    const std::uint16_t none = 0xFFFF;
    level.navigation.vertices = {{0, 0, 0}, {1, 0, 0}, {2, 0, 1}, {0, 1, 0}, {1, 1, 0}, {2, 1, 1}};
    level.navigation.polygons = {
        {0, 1, 4, 3, none, none, 1, none, none, none, none, none},
        {1, 2, 5, 4, none, none, 0, none, none, none, none, none},
    };
    level.navigation.boxes = {{0, 0, 2, 1, -2}, {1, 0, 2, 1, 1}};
    return level;
}

}  // namespace torven::test
