#pragma once
// The unit the script module tests drive cameras, lights, meshes and
// materials through: a root, and node 1 one unit along x carrying a camera
// "eye" (looking along +y), a light "lamp" and a mesh "body" whose geometry
// names the materials "glass" and "steel"; a second light "other" sits on the
// root. gadget_materials() is the "material" resource of those two (glass
// has the scalar "gloss" 0.5); add it under the unit's name so that spawns
// take it. Link content_writer.

#include <cstdint>
#include <vector>

#include "content/content_ids.h"
#include "content/material_writer.h"
#include "content/unit_resource_writer.h"

namespace torven::test {

inline content::UnitSource gadget_unit() {
    using content::content_id32;
    content::UnitSource unit = content::minimal_unit_source();
    unit.nodes.push_back(
        content::UnitNodeSource{content::translation_matrix(1, 0, 0), content::translation_matrix(1, 0, 0), 0, 11});
    unit.cameras.push_back(content::UnitCameraSource{content_id32("eye"), 1, 0.5f, 100.0f, 1.0f, 1});
    unit.lights.push_back(
        content::UnitLightSource{content_id32("lamp"), 1, {1, 0.5f, 0.25f}, 1, 9, 2, 0.1f, 0.2f, 1, 1});
    unit.lights.push_back(content::UnitLightSource{content_id32("other"), 0, {0, 0, 1}, 3, 4, 5, 6, 7, 2, 0});
    content::UnitGeometrySource geometry = content::triangle_geometry();
    geometry.material_names = {"glass", "steel"};
    unit.geometries.push_back(geometry);
    unit.meshes.push_back(content::UnitMeshSource{content_id32("body"), 1, unit.table_geometry(0), 0, 1});
    return unit;
}

inline std::vector<std::uint8_t> gadget_materials() {
    content::MaterialSource glass, steel;
    glass.name = content::content_id32("glass");
    steel.name = content::content_id32("steel");
    glass.add_scalar(content::content_id32("gloss"), 0.5f);
    return content::write_material_resource({glass, steel});
}

}  // namespace torven::test
