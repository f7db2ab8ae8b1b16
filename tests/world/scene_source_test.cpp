// The small descriptions of units, levels, physics properties, animations
// and bones that the content source folder compiles: each is written and
// read back by the engine's own loaders, and a malformed one is refused with
// a reason naming its file.

#include "content/scene_source.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "../ai/navigation_level.h"
#include "animation/animation_expression.h"
#include "animation/animation_resource.h"
#include "animation/animation_resources.h"
#include "content/content_ids.h"
#include "content/content_source.h"
#include "foundation/io/stream_reader.h"
#include "physics/physics_properties.h"
#include "support/memory_environment.h"
#include "support/temp_directory.h"
#include "unit_fixture.h"
#include "world/level_resource.h"
#include "world/script_data_store.h"

namespace torven {
namespace {

using content::content_id;
using content::content_id32;

// Nodes are numbered in the order they are listed, so root is 0, arm is 1 and tip is 2, and the
// test below checks against these numbers. A rotation is a quaternion with w last, here a quarter
// turn about z. Adding or reordering nodes changes the expected indices below.
constexpr const char* spinner_unit = R"(
nodes = [
	{ name = "root" }
	{ name = "arm" parent = "root" position = [0, 0, 1] rotation = [0, 0, 0.70710678, 0.70710678] }
	{ name = "tip" parent = "arm" position = [2, 0, 0] }
]
meshes = [ { name = "bar" node = "arm" box = [1, 0.5, 0.25] material = "checker" } ]
cameras = [ { name = "eye" node = "tip" near = 0.5 far = 40 vertical_fov = 0.7 } ]
actors = [ { name = "body" node = "arm" template = "falling"
             shapes = [ { box = [1, 0.5, 0.25] material = "wood" template = "solid" } ] } ]
bones = true
)";

// The text goes through the parser into a UnitSource, then through the writer into bytes, and
// those bytes through the engine's loader. The expectations therefore cover the writer's layout as
// well as the parser, since they look only at the loaded unit.
TEST(SceneSource, UnitDescriptionLoadsWithItsNodesMeshCameraAndActor) {
    content::UnitSource source;
    std::string why;
    ASSERT_TRUE(content::parse_unit_source(spinner_unit, source, &why)) << why;
    UnitResource* unit = test::load_unit(content::write_unit_resource(source));
    ASSERT_NE(unit, nullptr);
    // Counts are asserted rather than expected because the lines after them index into the arrays.
    // A wrong count must end the test before an element that does not exist is read.
    ASSERT_EQ(unit->scene_graph.node_count, 3u);
    // Parents are given by name in the text but kept as node indices: the tip is node 2 and its
    // parent, the arm, is node 1.
    EXPECT_EQ(unit->scene_graph.parents[2], 1);
    EXPECT_EQ(unit->scene_graph.find_node(content_id32("tip")), 2);
    // The tip sits 2 along the arm's x, which the arm's quarter turn about z
    // points along y: its world position is (0, 2, 1).
    const Matrix4x4& tip = unit->scene_graph.world[2];
    // The translation is in the matrix's fourth row, so m[3][0], m[3][1] and m[3][2] are x, y and
    // z. The tolerance allows for the quaternion in the text being rounded to eight digits.
    EXPECT_NEAR(tip.m[3][0], 0, 1e-5f);
    EXPECT_NEAR(tip.m[3][1], 2, 1e-5f);
    EXPECT_NEAR(tip.m[3][2], 1, 1e-5f);
    // Row 0 is where the x axis ends up, so a quarter turn about z puts 1 in its y column. A turn
    // the other way, or a matrix stored with rows and columns swapped, would give -1 here.
    EXPECT_NEAR(unit->scene_graph.local[1].m[0][1], 1, 1e-5f) << "the arm's x axis turned onto y";

    ASSERT_EQ(unit->meshes.size(), 1u);
    EXPECT_EQ(unit->meshes[0]->node, 1u);
    const UnitGeometry& box = *unit->geometries[0];
    // A box has six faces of four corners, and corners are not shared between faces because each
    // face needs its own normal, which makes 24 vertices. A vertex takes 32 bytes, room for eight
    // floats. Two triangles a face give 6 * 2 * 3 = 36 indices of two bytes.
    EXPECT_EQ(box.vertex_data.size(), 24u * 32u);
    EXPECT_EQ(box.index_data.size(), 36u * 2u);
    EXPECT_STREQ(box.material_names[0].data(), "checker");
    ASSERT_EQ(unit->cameras.size(), 1u);
    // The camera hangs on the tip, so its node name has become index 2. The actor below differs:
    // it keeps the id of its node's name, not an index.
    EXPECT_EQ(unit->cameras[0]->node, 2u);
    EXPECT_FLOAT_EQ(unit->cameras[0]->far_range, 40.0f);
    ASSERT_EQ(unit->actors.size(), 1u);
    EXPECT_EQ(unit->actors[0]->template_id, content_id32("falling"));
    EXPECT_EQ(unit->actors[0]->node_name_id, content_id32("arm"));
    EXPECT_NEAR(unit->actors[0]->pose.m[3][2], 1, 1e-5f) << "the actor starts at its node";
    ASSERT_EQ(unit->actors[0]->shapes.size(), 1u);
    EXPECT_EQ(unit->actors[0]->shapes[0].kind, 1u);
    // The third number of the box in the description comes back unchanged, so the shape's sizes
    // are stored as given, neither halved nor doubled.
    EXPECT_FLOAT_EQ(unit->actors[0]->shapes[0].size[2], 0.25f);
    EXPECT_EQ(unit->bones, 1u);
    unload_unit_resource(unit, default_allocator(), nullptr);
}

// Lights take a new light's defaults where the description is silent; a
// mesh that casts shadows is also in the shadow casters' set (flag 2).
TEST(SceneSource, UnitLightsAndShadowCastingMeshes) {
    // The flat mesh and the beam light name no node, and the glow light leaves out its type,
    // falloff_start and cast_shadows. These gaps are deliberate, because the expectations below
    // check what stands in for them.
    constexpr const char* lamp_unit = R"(
nodes = [ { name = "root" } { name = "bulb" parent = "root" position = [0, 0, 2] } ]
meshes = [
	{ name = "shade" node = "bulb" box = [0.2, 0.2, 0.2] material = "x" cast_shadows = true }
	{ name = "flat" box = [1, 1, 0.1] material = "x" }
]
lights = [
	{ name = "glow" node = "bulb" colour = [1, 0.5, 0.25] falloff_end = 6 }
	{ name = "beam" type = "spot" spot_start = 0.2 spot_end = 0.6 falloff_start = 1 falloff_end = 12
	  falloff_exponent = 2 cast_shadows = true }
]
)";
    content::UnitSource source;
    std::string why;
    ASSERT_TRUE(content::parse_unit_source(lamp_unit, source, &why)) << why;
    UnitResource* unit = test::load_unit(content::write_unit_resource(source));
    ASSERT_NE(unit, nullptr);
    ASSERT_EQ(unit->meshes.size(), 2u);
    // The flags are bits: both meshes carry 1, and cast_shadows adds 2, so the shade has 1 + 2 = 3
    // and the flat mesh, which does not ask for shadows, stays at 1.
    EXPECT_EQ(unit->meshes[0]->culling_flags, 3u);
    EXPECT_EQ(unit->meshes[1]->culling_flags, 1u);
    ASSERT_EQ(unit->lights.size(), 2u);
    const UnitLight& glow = *unit->lights[0];
    EXPECT_EQ(glow.name_id, content_id32("glow"));
    EXPECT_EQ(glow.node, 1u);
    EXPECT_FLOAT_EQ(glow.colour[1], 0.5f);
    // The description gives the glow no falloff_start, type or cast_shadows, so 0 here and in the
    // type and flags below are the defaults: an omni light that casts no shadow.
    EXPECT_FLOAT_EQ(glow.falloff_start, 0.0f);
    EXPECT_FLOAT_EQ(glow.falloff_end, 6.0f);
    EXPECT_EQ(glow.type, 0u);
    EXPECT_EQ(glow.flags, 0u);
    const UnitLight& beam = *unit->lights[1];
    // A light without a node is attached to node 0, the root.
    EXPECT_EQ(beam.node, 0u);
    EXPECT_EQ(beam.type, 1u);
    EXPECT_EQ(beam.flags, 1u) << "casts shadows";
    EXPECT_FLOAT_EQ(beam.spot_angle_end, 0.6f);
    EXPECT_FLOAT_EQ(beam.falloff_exponent, 2.0f);
    // The beam has no colour in the description, so this 1 is the default and not a value that was
    // read.
    EXPECT_FLOAT_EQ(beam.colour[0], 1.0f);
    unload_unit_resource(unit, default_allocator(), nullptr);
}

// For each triangle the cross product of two edges is compared with the normal stored at its first
// corner, and the agreement is counted as +1 or -1. The counts only add up to the full number of
// triangles when no two triangles disagree.
TEST(SceneSource, BoxFacesAllTurnOutwardTheSameWay) {
    struct Case {
        const char* what;
        content::UnitGeometrySource box;
        // The plain box has 6 * 4 = 24 vertices. On the skinned box, 8 rows along a side face need
        // 9 lines of two vertices, so 18 for each of the four sides, and the two end faces add 4
        // each: 4 * 18 + 8 = 80.
        std::uint32_t vertices;
    };
    // A skinned box of two bones: 8 rows on each side face.
    for (const Case& c : {Case{"box", content::box_geometry({1, 2, 3}, "m"), 24},
                          Case{"skinned box", content::skinned_box_geometry({1, 2, 3}, "m", 2), 4 * 18 + 8}}) {
        SCOPED_TRACE(c.what);
        const content::UnitGeometrySource& box = c.box;
        ASSERT_EQ(box.vertex_count, c.vertices);
        // This must hold before the lambda below copies from the buffer, since it works out its
        // offsets from the vertex count and stride.
        ASSERT_EQ(box.vertex_data.size(), c.vertices * box.vertex_stride);
        // Reads the first 24 bytes of a vertex, which hold the position and then the normal in
        // both kinds of box. The step between vertices is the box's own stride, so data that
        // follows the normal is skipped. Copying with memcpy avoids reading floats through a byte
        // pointer.
        auto position = [&](std::uint16_t i) {
            std::array<float, 6> p;  // position, normal
            std::memcpy(p.data(), box.vertex_data.data() + i * box.vertex_stride, sizeof p);
            return p;
        };
        const std::uint32_t triangles = box.index_count / 3;
        // With a single material the first batch has to cover the whole index buffer. Its count is
        // in triangles, not indices: 36 indices are 12 primitives.
        ASSERT_EQ(box.batches[0].primitive_count, triangles);
        // For the plain box of 12 triangles a uniform winding ends at 12 or -12, and one flipped
        // triangle would leave 10 or -10. Either sign is accepted, because what is required is
        // that the triangles agree.
        int outward = 0;
        for (std::size_t t = 0; t < triangles; ++t) {
            std::uint16_t index[3];
            // Three 16-bit indices take 6 bytes, so triangle t begins at byte t * 6.
            std::memcpy(index, box.index_data.data() + t * 6, 6);
            const auto a = position(index[0]), b = position(index[1]), c3 = position(index[2]);
            const float e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
            const float e2[3] = {c3[0] - a[0], c3[1] - a[1], c3[2] - a[2]};
            const float cross[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                                    e1[0] * e2[1] - e1[1] * e2[0]};
            const float* n = a.data() + 3;
            // A positive dot product means the winding turns the same way as the stored normal. A
            // triangle without area has a zero cross product and counts as -1.
            outward += cross[0] * n[0] + cross[1] * n[1] + cross[2] * n[2] > 0 ? 1 : -1;
            // The other two corners must carry the first corner's normal bit for bit, 12 bytes
            // being three floats. That shows the faces are flat shaded and that using only the
            // first corner's normal in the sum above is enough.
            for (const auto& corner : {b, c3})
                EXPECT_EQ(std::memcmp(corner.data() + 3, n, 12), 0) << "a triangle spans two faces";
        }
        EXPECT_EQ(std::abs(outward), static_cast<int>(triangles))
            << "every triangle winds the same way about its face's normal";
        // The third size given to the builders was 3, and the last bound is 3 as well, so the size
        // is not halved on its way to the bounds.
        EXPECT_FLOAT_EQ(box.bounds[5], 3.0f);
    }
}

// Spheres and cones (the light proxies' shapes): closed, wound outward about
// a point inside, a sphere's faces close to its radius and a cone's points
// inside it.
TEST(SceneSource, SphereAndConeMeshesAreClosedAndWoundOutward) {
    // This source is also the target of the malformed texts at the end. The shapes below hold
    // references into its geometries, so those parses have to come after the last use of the
    // shapes.
    content::UnitSource unit;
    std::string why;
    ASSERT_TRUE(content::parse_unit_source(R"(meshes = [
	{ name = "ball" sphere = 0.5 material = "m" }
	{ name = "beam" cone = [0.5, 1] material = "m" }
])",
                                           unit, &why))
        << why;
    ASSERT_EQ(unit.geometries.size(), 2u);
    // Mirrors the stored vertex: eight floats without padding, 32 bytes. The size assertion in the
    // loop compares the buffer with this struct before the whole buffer is copied into an array of
    // them.
    struct Vertex {
        float p[3], n[3], uv[2];
    };
    struct Shape {
        const content::UnitGeometrySource& g;
        // A point within the mesh. Both shapes are convex, so a triangle faces outward exactly
        // when this point lies behind its plane, and one point serves for the whole mesh.
        std::array<float, 3> inside;
    };
    const Shape shapes[2] = {{unit.geometries[0], {0, 0, 0}}, {unit.geometries[1], {0, 0.7f, 0}}};
    for (const Shape& shape : shapes) {
        const content::UnitGeometrySource& g = shape.g;
        ASSERT_EQ(g.vertex_data.size(), g.vertex_count * sizeof(Vertex));
        ASSERT_EQ(g.index_count % 3, 0u);
        // Together with the check for whole triangles this asks for at least 42 indices, or 14
        // triangles. A plain box has only 36 indices, so it could not pass for a sphere or a cone.
        ASSERT_GT(g.index_count, 40u);
        std::vector<Vertex> vertices(g.vertex_count);
        std::memcpy(vertices.data(), g.vertex_data.data(), g.vertex_data.size());
        double area = 0;
        for (std::size_t t = 0; t < g.index_count / 3; ++t) {
            std::uint16_t index[3];
            std::memcpy(index, g.index_data.data() + t * 6, 6);
            const float* a = vertices[index[0]].p;
            const float* b = vertices[index[1]].p;
            const float* c = vertices[index[2]].p;
            const float e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
            const float e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
            const float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                                e1[0] * e2[1] - e1[1] * e2[0]};
            // The cross product is twice the triangle's area long. Dividing by this length below
            // turns the result into a true distance. A triangle with no area gives 0 / 0, which is
            // not a number, and the comparison with 0 then fails, so such triangles are refused
            // too.
            const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            const float out[3] = {a[0] - shape.inside[0], a[1] - shape.inside[1], a[2] - shape.inside[2]};
            // The plane's distance from the inside point: positive when the
            // triangle turns outward.
            const float distance = (n[0] * out[0] + n[1] * out[1] + n[2] * out[2]) / length;
            EXPECT_GT(distance, 0) << "triangle " << t;
            // Only the sphere has a radius to compare with. A flat face cuts a little inside the
            // ball, and this allows its plane to be no nearer the centre than 0.95 * 0.5 = 0.475,
            // which puts a lower limit on how finely the sphere is divided.
            if (&shape == &shapes[0]) {
                EXPECT_GT(distance, 0.95f * 0.5f) << "triangle " << t;
            }
            // Closed: the outward areas add up to nothing.
            area += n[1];
        }
        // The sum holds the y parts of the undivided cross products, so larger triangles weigh
        // more. Over a closed surface those parts cancel, while a missing face that points along y
        // would leave twice its area. The tolerance is for rounding.
        EXPECT_NEAR(area, 0, 1e-3);
    }
    // The corners lie on the sphere itself even though the faces between them cut inside it, hence
    // the much tighter tolerance than for the planes. It also shows that the number given for a
    // sphere is its radius, not its diameter.
    for (std::size_t i = 0; i < unit.geometries[0].vertex_count; ++i) {
        Vertex v;
        std::memcpy(&v, unit.geometries[0].vertex_data.data() + i * sizeof v, sizeof v);
        EXPECT_NEAR(std::sqrt(v.p[0] * v.p[0] + v.p[1] * v.p[1] + v.p[2] * v.p[2]), 0.5f, 1e-5f);
    }
    EXPECT_FLOAT_EQ(unit.geometries[1].bounds[4], 1.0f);

    // The rules behind these four: a mesh has only one shape, it must have a shape, a cone's
    // numbers must be above 0, and a sphere takes one material where a box may take several.
    for (const char* wrong : {R"(meshes = [{ name = "x" sphere = 0.5 box = [1, 1, 1] material = "m" }])",
                              R"(meshes = [{ name = "x" material = "m" }])",
                              R"(meshes = [{ name = "x" cone = [0.5, 0] material = "m" }])",
                              R"(meshes = [{ name = "x" sphere = 1 materials = ["a" "b"] }])"})
        EXPECT_FALSE(content::parse_unit_source(wrong, unit, &why)) << wrong;
}

TEST(SceneSource, LevelDescriptionPlacesUnitsAndSplines) {
    content::LevelSource source;
    std::string why;
    ASSERT_TRUE(content::parse_level_source(R"(
units = [
	{ unit = "props/crate" material = "props/look" position = [1, 2, 3] rotation = [0, 0, 1, 0] }
	{ unit = "props/camera" }
]
splines = { path = [ [0, 0, 0] [1, 2, 3] [4, 5, 6] ] }
)",
                                            source, &why))
        << why;
    // The second unit gives only its name. Its missing material has to arrive as 0, the mark for
    // taking the default.
    ASSERT_EQ(source.units.size(), 2u);
    // Units and materials are referred to by the 64-bit id of their path, while spline names
    // further down use the 32-bit id. The two are not interchangeable, so compare with the
    // matching function.
    EXPECT_EQ(source.units[0].unit, content_id("props/crate"));
    EXPECT_EQ(source.units[0].material, content_id("props/look"));
    EXPECT_EQ(source.units[1].material, 0u) << "no material: the one named like the unit";
    EXPECT_EQ(source.units[0].position[2], 3.0f);
    EXPECT_EQ(source.units[0].rotation[2], 1.0f);
    ASSERT_EQ(source.splines.size(), 1u);
    EXPECT_EQ(source.splines[0].name, content_id32("path"));
    // A spline's points are stored as one flat run of numbers, so three points of three
    // coordinates make nine entries.
    EXPECT_EQ(source.splines[0].points.size(), 9u);
    const std::vector<std::uint8_t> blob = content::write_level(source);
    LevelResource* level = load_level_resource(blob.data(), static_cast<u32>(blob.size()), default_allocator(), nullptr);
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(read_level_u32(level->blob, 0), 2u);
    unload_level_resource(level, default_allocator(), nullptr);
}

// The loaded properties are looked up by the 32-bit id of a name, so this test depends on the
// writer and the engine hashing names alike.
TEST(SceneSource, PhysicsPropertiesDescriptionLoadsByName) {
    content::PhysicsPropertiesSource source;
    std::string why;
    ASSERT_TRUE(content::parse_physics_properties_source(R"(
materials = { wood = { static_friction = 0.6 restitution = 0.1 density = 0.5 } }
shape_templates = { solid = { masks = [1, 6] } zone = { masks = [1, 1] trigger = true } }
actor_templates = { falling = { dynamic = true mass = 2 linear_damping = 0.2 } still = {} }
collision_filters = { default = { masks = [1, 1] } ghost = { masks = [2, 0] } }
)",
                                                         source, &why))
        << why;
    const std::vector<std::uint8_t> bytes = content::write_physics_properties(source);
    PhysicsProperties* properties = load_physics_properties(bytes.data(), bytes.size(), default_allocator());
    ASSERT_NE(properties, nullptr);
    EXPECT_FLOAT_EQ(properties->find_material(content_id32("wood")).static_friction, 0.6f);
    EXPECT_FLOAT_EQ(properties->find_material(content_id32("wood")).density, 0.5f);
    // The two masks keep their order: the first number in the description becomes first and the
    // second becomes second. The solid template uses two different values, 1 and 6, so that a swap
    // would show.
    EXPECT_EQ(properties->find_shape_template(content_id32("solid")).filter.first, 1u);
    EXPECT_EQ(properties->find_shape_template(content_id32("solid")).filter.second, 6u);
    EXPECT_EQ(properties->find_shape_template(content_id32("solid")).flags, 0u);
    EXPECT_EQ(properties->find_shape_template(content_id32("zone")).flags, 64u) << "a trigger shape";
    const ActorTemplateValues& falling = properties->find_actor_template(content_id32("falling"));
    EXPECT_EQ(falling.flags, 1u) << "dynamic";
    EXPECT_FLOAT_EQ(falling.mass, 2.0f);
    EXPECT_FLOAT_EQ(falling.linear_damping, 0.2f);
    // An empty table is a valid actor template. Without dynamic = true the flag stays clear, where
    // the falling template above has it set.
    EXPECT_EQ(properties->find_actor_template(content_id32("still")).flags, 0u);
    // The ghost filter's second mask is 0, which shows that a zero mask is accepted, while the
    // refusals further down include a negative one.
    EXPECT_EQ(properties->find_collision_filter(content_id32("ghost")).first, 2u);
    EXPECT_EQ(properties->find_collision_filter(content_id32("default")).second, 1u);
    unload_physics_properties(properties, default_allocator());
}

TEST(SceneSource, AnimationAndBonesDescriptionsPassTheirChecks) {
    content::AnimationSource animation;
    std::string why;
    // A position key is a time followed by x, y and z, and a rotation key is a time followed by a
    // quaternion with w last. The first bone is empty on purpose, as a bone may have no keys. The
    // last rotation has w = -1, which is the same turn as w = 1.
    ASSERT_TRUE(content::parse_animation_source(R"(
length = 2
bones = [ {} { positions = [ [0, 0, 0, 1] ] rotations = [ [0, 0, 0, 0, 1] [1, 0, 0, 1, 0] [2, 0, 0, 0, -1] ] } ]
)",
                                                animation, &why))
        << why;
    ASSERT_EQ(animation.bones.size(), 2u);
    EXPECT_EQ(animation.bones[1].rotations.size(), 3u);
    // The time is split off from the key, so value[0] is x. The key [1, 0, 0, 1, 0] becomes time 1
    // and value (0, 0, 1, 0), a half turn about z.
    EXPECT_EQ(animation.bones[1].rotations[1].value[2], 1.0f);
    const std::vector<std::uint8_t> block = content::write_animation(animation);
    const char* refusal = nullptr;
    // The engine's own check runs on the written block directly, without loading it. On failure it
    // leaves its reason in refusal, which is printed with the assertion.
    EXPECT_TRUE(validate_animation(block.data(), static_cast<u32>(block.size()), &refusal)) << refusal;

    // A bones description is nothing but an ordered list of names, so it is parsed into a plain
    // vector of strings. The order matters, because the loaded resource is checked by index.
    std::vector<std::string> names;
    ASSERT_TRUE(content::parse_bones_source(R"(names = ["root", "arm"])", names, &why)) << why;
    const std::vector<std::uint8_t> bytes = content::write_bones(names);
    MemoryInputBuffer buffer(bytes.data(), static_cast<u32>(bytes.size()));
    StreamReader reader(SharedBuffer::view(buffer));
    BonesResource* bones = load_bones(reader, default_allocator());
    ASSERT_NE(bones, nullptr);
    ASSERT_EQ(bones->names.size(), 2u);
    EXPECT_STREQ(bones->names[1].c_str(), "arm");
    unload_bones(bones, default_allocator());
}

// The rest of what a unit can carry: a mover, a joint between two of its
// actors, a visibility group of meshes, a simple animation with a node
// group, script data and a flow event, and a mesh of two materials.
TEST(SceneSource, UnitDescriptionCarriesMoverJointGroupsAnimationDataAndFlow) {
    // The parts refer to one another by name: meshes, actors and the animation's group to nodes,
    // joints to actors, visibility groups to meshes. In listed order the nodes are root 0, arm 1,
    // hand 2 and the meshes body 0, bulb 1, which are the indices expected below.
    constexpr const char* rig_unit = R"(
nodes = [ { name = "root" } { name = "arm" parent = "root" position = [1, 0, 0] } { name = "hand" parent = "arm" } ]
meshes = [
	{ name = "body" node = "arm" box = [1, 1, 1] materials = ["paint", "trim"] }
	{ name = "bulb" node = "hand" box = [1, 1, 1] material = "trim" }
]
actors = [
	{ name = "slab" template = "static" shapes = [ { box = [1, 1, 1] material = "m" template = "s" } ] }
	{ name = "bob" node = "hand" template = "falling" shapes = [ { box = [1, 1, 1] material = "m" template = "s" } ] }
]
mover = { height = 2 radius = 0.5 collision_filter = "walkers" }
joints = [ { name = "tether" actors = ["slab", "bob"] type = "distance" anchors = [[0, 0, 1] [0, 0, 0]] max_distance = 1.5 }
           { name = "pin" actors = ["bob"] type = "fixed" enabled = false } ]
visibility_groups = { lamp = ["bulb"] both = ["body", "bulb"] }
simple_animation = { length = 1 bones = [ { positions = [ [0, 0, 0, 0] [1, 1, 0, 0] ] } ] groups = { wave = ["hand"] } }
data = { label = "rig" weight = 2.5 armed = true }
flow = [ { event = "ping" call = "Game.on_ping" arguments = [7, "pong", true] } ]
)";
    content::UnitSource source;
    std::string why;
    ASSERT_TRUE(content::parse_unit_source(rig_unit, source, &why)) << why;
    UnitResource* unit = test::load_unit(content::write_unit_resource(source));
    ASSERT_NE(unit, nullptr);

    const UnitGeometry& body = *unit->geometries[0];
    ASSERT_EQ(body.material_names.size(), 2u);
    EXPECT_STREQ(body.material_names[1].data(), "trim");
    // There is one batch per material. The box's 12 triangles are shared between two materials, 6
    // each, so the second batch starts at triangle 6. Both the start and the count are in
    // triangles, not indices.
    ASSERT_EQ(body.batches.size(), 2u);
    EXPECT_EQ(body.batches[1].material_index, 1u);
    EXPECT_EQ(body.batches[1].first_primitive, 6u) << "the last three faces";
    EXPECT_EQ(body.batches[1].primitive_count, 6u);

    ASSERT_EQ(unit->movers.size(), 1u);
    float height;
    // The mover is kept as raw 32-bit words, some holding floats and some ids. The float's bits
    // must be copied; assigning the word to a float would convert its integer value instead.
    std::memcpy(&height, &unit->movers[0].words[0], 4);
    EXPECT_FLOAT_EQ(height, 2.0f);
    EXPECT_EQ(unit->movers[0].words[2], content_id32("walkers"));
    EXPECT_EQ(unit->movers[0].words[5], 0xFFFFFFFFu) << "no hit flow";

    // Joints keep the order of the description, so the tether is 0 and the pin is 1.
    ASSERT_EQ(unit->joints.size(), 2u);
    const UnitJoint& tether = unit->joints[0];
    EXPECT_EQ(tether.name_id, content_id32("tether"));
    // A joint stores the name ids of its actors, not their indices, in the order they are listed.
    // The anchors follow the same order, so swapping the actors would also swap which anchor
    // belongs to which.
    EXPECT_EQ(tether.words[0], content_id32("slab"));
    EXPECT_EQ(tether.words[1], content_id32("bob"));
    EXPECT_EQ(tether.kind(), 5u);
    float anchor_z, max_distance, min_distance;
    // The first anchor is [0, 0, 1], and only its z differs from 0, so reading 1 from word 19 pins
    // down where that anchor lies. The meaning of kind_words depends on the joint's kind; for a
    // distance joint the minimum comes first and the maximum second.
    std::memcpy(&anchor_z, &tether.words[19], 4);
    std::memcpy(&min_distance, &tether.kind_words[0], 4);
    std::memcpy(&max_distance, &tether.kind_words[1], 4);
    EXPECT_FLOAT_EQ(anchor_z, 1.0f) << "the first actor's anchor";
    EXPECT_FLOAT_EQ(max_distance, 1.5f);
    // The description sets no min_distance. It is stored as a hugely negative number rather than
    // 0, so no real distance can fall below it. The comparison asks only for something below -1e38
    // and leaves the exact value open.
    EXPECT_LT(min_distance, -1e38f) << "no minimum distance";
    EXPECT_EQ(unit->joints[1].enabled, 0u);
    EXPECT_EQ(unit->joints[1].words[1], 0u) << "one actor: joined to the world";
    EXPECT_EQ(unit->joints[1].kind(), 4u);

    // The lookup gives null for a name it does not find, which is why both results are asserted
    // before they are used.
    const UnitIndexGroup* lamp = find_index_group(unit->visibility_groups, content_id32("lamp"));
    const UnitIndexGroup* both = find_index_group(unit->visibility_groups, content_id32("both"));
    ASSERT_TRUE(lamp && both);
    ASSERT_EQ(lamp->indices.size(), 1u);
    // The group's mesh name has become an index: the bulb is the second mesh, so 1.
    EXPECT_EQ(lamp->indices[0], 1u);
    EXPECT_EQ(both->indices.size(), 2u);

    ASSERT_TRUE(unit->has_simple_animation());
    const char* refusal = nullptr;
    // The animation inside a unit is the same kind of block as one in an animation file, so the
    // same engine check applies to it.
    EXPECT_TRUE(validate_animation(unit->simple_animation.data(), unit->simple_animation.size(), &refusal)) << refusal;
    const UnitIndexGroup* wave = find_index_group(unit->simple_animation_groups, content_id32("wave"));
    ASSERT_TRUE(wave && wave->indices.size() == 1);
    // The animation's groups point to nodes, where the visibility groups point to meshes: the hand
    // is node 2.
    EXPECT_EQ(wave->indices[0], 2u);

    // An entry here is a key, a type, a number, a flag and a text, and the type says which of the
    // last three counts: 1 for the flag, 2 for the number, 3 for the text. The description lists
    // label, weight, armed, so the order here also shows that the parser sorts them.
    const std::vector<std::uint8_t> data = content::script_data_block(
        {{content_id32("armed"), 1, 0, true, ""}, {content_id32("label"), 3, 0, false, "rig"},
         {content_id32("weight"), 2, 2.5f, false, ""}});
    EXPECT_EQ(source.data_block, data) << "the values in key order, typed";
    EXPECT_TRUE(unit->has_flow_graph());
    unload_unit_resource(unit, default_allocator(), nullptr);
}

TEST(SceneSource, LevelDescriptionCarriesDataNavigationAndFlow) {
    content::LevelSource source;
    std::string why;
    // The two polygons are squares that share the edge between vertices 1 and 4, and each names
    // the other as its neighbour. In a box the fifth number is the link, which may be negative.
    ASSERT_TRUE(content::parse_level_source(R"(
data = { score = 3 stage = { number = 2 } }
navigation = {
	vertices = [ [0, 0, 0] [1, 0, 0] [2, 0, 1] [0, 1, 0] [1, 1, 0] [2, 1, 1] ]
	polygons = [ { vertices = [0, 1, 4, 3] neighbours = [1] } { vertices = [1, 2, 5, 4] neighbours = [0] } ]
	boxes = [ [0, 0, 2, 1, -2] [1, 0, 2, 1, 1] ]
}
flow = [ { events = ["level_loaded", "ring"] call = "on_level" arguments = [1] } ]
)",
                                            source, &why))
        << why;
    // Data is flattened to its values: the stage table has no entry of its own and shows up only
    // in the path of the number inside it, which leaves two entries.
    ASSERT_EQ(source.data.size(), 2u);
    EXPECT_EQ(source.data[0].keys, std::vector<std::uint32_t>{content_id32("score")});
    // The keys of an entry run from the outermost table inwards, so stage.number is the id of
    // stage followed by the id of number.
    EXPECT_EQ(source.data[1].keys, (std::vector<std::uint32_t>{content_id32("stage"), content_id32("number")}));
    EXPECT_EQ(source.data[1].number, 2.0f);
    // The expected mesh comes from the fixture shared with the navigation tests, so the vertices
    // and polygons in the text above must be kept the same as in that fixture.
    const content::LevelNavigationSource expected = test::two_polygon_level().navigation;
    EXPECT_EQ(source.navigation.polygons, expected.polygons);
    EXPECT_EQ(source.navigation.vertices, expected.vertices);
    ASSERT_EQ(source.navigation.boxes.size(), 2u);
    EXPECT_EQ(source.navigation.boxes[0].link, -2);
    EXPECT_EQ(source.navigation.boxes[1].link, 1);
    EXPECT_FALSE(source.flow_graph.empty());
    const std::vector<std::uint8_t> blob = content::write_level(source);
    LevelResource* level = load_level_resource(blob.data(), static_cast<u32>(blob.size()), default_allocator(), nullptr);
    ASSERT_NE(level, nullptr);
    unload_level_resource(level, default_allocator(), nullptr);
}

// Level data takes flags and texts as a unit's data does; the level's store
// reads them back typed.
TEST(SceneSource, LevelDataTakesFlagsNumbersAndTexts) {
    content::LevelSource source;
    std::string why;
    ASSERT_TRUE(content::parse_level_source(R"(
data = { armed = true calm = false score = 3 label = "four" stage = { name = "" title = "a longer text" } }
)",
                                            source, &why))
        << why;
    const std::vector<std::uint8_t> blob = content::write_level(source);
    LevelResource* level = load_level_resource(blob.data(), static_cast<u32>(blob.size()), default_allocator(), nullptr);
    ASSERT_NE(level, nullptr);
    ScriptDataStore store(default_allocator());
    // The blob's word 13, at byte 52, holds the offset of the data section from the start of the
    // blob. That section begins with the number of entries, and the entries follow directly, hence
    // the step of 4 past the count.
    const u8* cursor = level->blob + read_level_u32(level->blob, 4 * 13);
    const u32 count = read_level_u32(cursor, 0);
    cursor += 4;
    // Each load_entry moves the cursor on to the next entry, so the loop itself never advances it.
    // The end of the blob is passed as the limit for reading.
    for (u32 i = 0; i < count; ++i)
        ASSERT_TRUE(store.load_entry(cursor, level->blob + level->size)) << i;
    struct Case {
        // The keys to follow from the root down to the value: one for a top-level value, two for
        // one inside the stage table.
        std::vector<const char*> path;
        i32 type;
        std::string value;  // the flag's byte, the number, or the text
    };
    const Case cases[] = {
        {{"armed"}, script_data_bool, "1"},        {{"calm"}, script_data_bool, "0"},
        {{"score"}, script_data_number, "3"},      {{"label"}, script_data_string, "four"},
        {{"stage", "name"}, script_data_string, ""}, {{"stage", "title"}, script_data_string, "a longer text"},
    };
    for (const Case& c : cases) {
        // Walks one key at a time: find_child looks for the key below the current link, and
        // child_link turns the node it found into the link to search next. For stage.title this
        // goes from the root to stage and then to title, and node ends on the value.
        u32 link = ScriptDataStore::root_link, node = ScriptDataStore::no_link;
        for (const char* key : c.path) {
            node = store.find_child(link, content_id32(key), nullptr);
            ASSERT_NE(node, ScriptDataStore::no_link) << key;
            link = ScriptDataStore::child_link(node);
        }
        // The type is asserted before the value is read, because the branches below interpret the
        // same bytes in three different ways.
        ASSERT_EQ(store.type_of(node), c.type) << c.path.back();
        const u8* value = store.value(node);
        if (c.type == script_data_bool) {
            // The flag is a single byte, which to_string prints as a number, so it compares with
            // "1" or "0" and not with a character.
            EXPECT_EQ(std::to_string(value[0]), c.value) << c.path.back();
        } else if (c.type == script_data_number) {
            f32 number;
            std::memcpy(&number, value, 4);
            EXPECT_EQ(number, std::stof(c.value)) << c.path.back();
        } else {
            // The comparison reads up to a terminating zero, so the store has to keep one after
            // the text. An empty text is still a value with the string type, not a missing entry.
            EXPECT_STREQ(reinterpret_cast<const char*>(value), c.value.c_str()) << c.path.back();
        }
    }
    unload_level_resource(level, default_allocator(), nullptr);
}

TEST(SceneSource, CameraAnimationDescriptionLoads) {
    content::CameraAnimationSource source;
    std::string why;
    // A track is a list of keys, each a time followed by its values. There may be fewer tracks
    // than names, as with the single position track for two names here; more tracks than names are
    // refused, as the table further down shows.
    ASSERT_TRUE(content::parse_camera_animation_source(R"(
names = ["camera", "other"]
positions = [ [ [0, 0, 0, 1] [1, 20, 0, 1] ] ]
rotations = [ [ [0, 0, 0, 0, 1] ] ]
scalars = [ [ [0, 0.8] [2, 1.2] ] [ [0, 3] ] ]
)",
                                                       source, &why))
        << why;
    const std::vector<std::uint8_t> bytes = content::write_camera_animation(source);
    MemoryInputBuffer buffer(bytes.data(), static_cast<u32>(bytes.size()));
    StreamReader reader(SharedBuffer::view(buffer));
    CameraAnimationResource* animation = load_camera_animation(reader, default_allocator());
    ASSERT_NE(animation, nullptr);
    ASSERT_EQ(animation->names.size(), 2u);
    ASSERT_EQ(animation->position_tracks.size(), 1u);
    ASSERT_EQ(animation->position_tracks[0].size(), 2u);
    // The key is [1, 20, 0, 1]: the leading 1 is the time, so x is 20 and not 1.
    EXPECT_FLOAT_EQ(animation->position_tracks[0][1].x, 20.0f);
    EXPECT_EQ(animation->rotation_tracks.size(), 1u);
    ASSERT_EQ(animation->scalar_tracks.size(), 2u);
    // This is the only key of the second scalar track, [0, 3]. Using a second track checks that
    // tracks are kept apart and not run together.
    EXPECT_FLOAT_EQ(animation->scalar_tracks[1][0].value, 3.0f);
    unload_camera_animation(animation, default_allocator());
}

// A malformed description fails the whole source folder with the file and
// the reason.
struct Refusal {
    // The name the text is written under. Its extension tells the source folder which kind of
    // description it holds, so it has to match the text for the expected reason to come up.
    const char* file;
    const char* text;
    // A part of the expected message, not the whole of it, so a case can name just the words that
    // matter or include the line and the element's position.
    const char* reason;
};

const Refusal refusals[] = {
    {"a.unit", "meshes = [ { name = \"m\" box = [1, 1] material = \"x\" } ]", "mesh 0: box is not 3 numbers"},
    {"a.unit", "meshes = [ { name = \"m\" box = [1, 0, 1] material = \"x\" } ]", "above 0"},
    {"a.unit", "meshes = [ { name = \"m\" box = [1, 1, 1] } ]", "mesh 0 has no material name"},
    {"a.unit", "meshes = [ { box = [1, 1, 1] material = \"x\" } ]", "mesh 0 has no name"},
    {"a.unit", "meshes = [ { name = 5 box = [1, 1, 1] material = \"x\" } ]", "mesh 0: name is not a text"},
    {"a.unit", "meshes = [ { name = \"m\" box = [1, 1, 1] material = [\"x\"] } ]", "mesh 0: material is not a text"},
    {"a.unit", "meshes = [ { name = \"\" box = [1, 1, 1] material = \"x\" } ]", "mesh 0: name is an empty text"},
    {"a.unit", "meshes = [ { name = \"m\" node = \"nowhere\" box = [1, 1, 1] material = \"x\" } ]",
     "mesh 0: node: nowhere names no node of the unit"},
    {"a.unit", "nodes = [ { name = \"root\" } { name = \"leaf\" parent = \"later\" } { name = \"later\" parent = \"root\" } ]",
     "node 1: the parent is not the name of an earlier node"},
    {"a.unit", "nodes = [ { name = \"root\" } { name = \"root\" parent = \"root\" } ]", "given twice"},
    {"a.unit", "cameras = [ { name = \"c\" near = 5 far = 1 } ]", "0 < near < far"},
    {"a.unit", "actors = [ { name = \"a\" template = \"t\" } ]", "actor 0 has no shapes"},
    {"a.unit", "mesh = []", "unknown key mesh"},
    {"a.unit", "lights = [ { name = \"l\" type = \"area\" } ]", "light 0: type is \"omni\" or \"spot\""},
    {"a.unit", "lights = [ { name = \"l\" falloff_start = 4 falloff_end = 2 } ]", "beyond falloff_start"},
    {"a.unit", "lights = [ { name = \"l\" colour = [1, 1] } ]", "light 0: colour is not 3 numbers"},
    {"a.unit", "lights = [ { name = \"l\" type = \"spot\" spot_end = 7 } ]",
     "light 0: spot_end is an angle from 0 to below pi"},
    {"a.unit", "lights = [ { name = \"l\" type = \"spot\" spot_end = 3.1416 } ]",
     "light 0: spot_end is an angle from 0 to below pi"},
    {"a.unit", "lights = [ { name = \"l\" type = \"spot\" spot_start = 4 } ]",
     "light 0: spot_start is an angle from 0 to below pi"},
    {"a.unit", "lights = [ { name = \"l\" type = \"spot\" spot_start = 1 spot_end = 0.5 } ]",
     "light 0: spot_start is beyond spot_end"},
    {"a.unit", "lights = [ { name = \"l\" cast_shadows = 1 } ]", "cast_shadows is not true or false"},
    {"a.unit", "meshes = [ { name = \"m\" box = [1, 1, 1] material = \"x\" cast_shadows = \"yes\" } ]",
     "cast_shadows is not true or false"},
    {"a.level", "units = [ { position = [0, 0, 0] } ]", "unit 0 has no unit name"},
    {"a.level", "units = [ { unit = \"u\" rotation = [0, 0, 0, 0] } ]",
     "unit 0: rotation [0 0 0 0] is no rotation (the unturned one is [0 0 0 1])"},
    {"a.level", "splines = { path = [ [0, 0] ] }", "spline path: a point is not 3 numbers"},
    {"a.physics_properties", "actor_templates = { t = { mass = -1 } }", "mass is not a number of at least 0"},
    {"a.physics_properties", "shape_templates = { s = { masks = [1] } }", "masks is not two whole numbers"},
    {"a.physics_properties", "collision_filters = { f = { masks = [1, -1] } }",
     "collision filter f: masks is not two whole numbers"},
    {"a.animation", "bones = [ {} ]", "has no length"},
    {"a.animation", "length = 1 bones = [ { rotations = [ [1, 0, 0, 0, 1] [0.5, 0, 0, 0, 1] ] } ]",
     "not ascending"},
    {"a.animation", "length = 1 bones = [ { positions = [ [0, 1, 2] ] } ]", "not 4 numbers"},
    {"a.animation", "length = 1 bones = [ { positions = [ [-0.5, 0, 0, 0] ] } ]", "not ascending from 0"},
    {"a.animation", "length = 1 bones = [ {\n  positions = [ [0, 0, 3e38, 0] ] } ]",
     "line 2: bone 0: a value of positions is beyond 1e18 in magnitude"},
    {"a.animation", "length = 1 bones = [ {} {\n\n  rotations = [ [0.5, 0, 0, 0, 1] [0.75, 0, -1.5e18, 0, 1] ] } ]",
     "line 3: bone 1: a value of rotations is beyond 1e18 in magnitude"},
    {"a.animation", "length = 1 bones = [ { rotation = [0, 0, 0, -2e18] } ]",
     "line 1: bone 0: a value of rotation is beyond 1e18 in magnitude"},
    {"a.bones", "names = [1]", "not a name"},
    {"a.unit", "meshes = [ { name = \"m\"", "line 1"},
    {"a.unit", "meshes = [ { name = \"m\" box = [1, 1, 1] materials = [] } ]", "materials is not a list of 1 to 6"},
    {"a.unit", "meshes = [ { name = \"m\" box = [1, 1, 1] material = \"x\" materials = [\"y\"] } ]",
     "both material and materials"},
    {"a.unit", "mover = { radius = 1 height = 1 }", "twice the radius"},
    {"a.unit", "joints = [ { name = \"j\" } ]", "joint 0 has no actors"},
    {"a.unit", "joints = [ { name = \"j\" actors = [\"ghost\"] } ]", "ghost names no actor"},
    {"a.unit",
     "actors = [ { name = \"a\" template = \"t\" shapes = [ { box = [1, 1, 1] material = \"m\" template = \"s\" } ] } ]\n"
     "joints = [ { name = \"j\" actors = [\"a\"] type = \"weld\" } ]",
     "type is \"spherical\""},
    {"a.unit", "visibility_groups = { g = [\"none\"] }", "none names no mesh"},
    {"a.unit", "simple_animation = { length = 1 bones = [ {} ] }", "simple_animation has no groups"},
    {"a.unit", "data = { list = [1] }", "data list is not true, false, a number or a text"},
    {"a.unit", "flow = [ { call = \"f\" } ]", "needs event"},
    {"a.unit", "flow = [ { event = \"e\" call = \"A.b.c\" } ]", "call is \"function\" or \"Table.function\""},
    {"a.unit", "flow = [ { event = \"e\" call = \"f\" arguments = [1, 2, 3, 4, 5, 6] } ]", "more than five"},
    {"a.unit", "flow = [ { event = \"e\" call = \"f\" } { event = \"e\" call = \"g\" } ]", "given twice"},
    {"a.level", "data = { name = [1, 2] }", "data name is not true, false, a number, a text or a table"},
    {"a.level", "navigation = { vertices = [ [0, 0, 0] ] polygons = [ { vertices = [0, 0, 7] } ] }",
     "an index names no vertex"},
    {"a.level", "navigation = { polygons = [] }", "navigation has no polygons"},
    {"a.camera_animation", "names = [\"c\"] positions = [ [] [] ]", "more tracks than names"},
    {"a.camera_animation", "names = [\"c\"] scalars = [ [ [1, 0] [0.5, 1] ] ]", "not ascending"},
    {"a.unit", "flow = [ { actor = \"a\" event = \"e\" trigger = \"enter\" call = \"f\" } ]", "needs event"},
    {"a.unit", "flow = [ { actor = \"none\" trigger = \"enter\" call = \"f\" } ]", "none names no actor"},
    {"a.unit",
     "actors = [ { name = \"a\" template = \"t\" shapes = [ { box = [1, 1, 1] material = \"m\" template = \"s\" } ] } ]\n"
     "flow = [ { actor = \"a\" trigger = \"inside\" call = \"f\" } ]",
     "flow 0: trigger is \"enter\", \"leave\" or \"stay\""},
    {"a.level", "flow = [ { actor = \"a\" trigger = \"enter\" call = \"f\" } ]", "a level has no actors"},
    {"a.physics_properties", "shape_templates = { s = { trigger = 1 } }", "trigger is not true or false"},
    {"a.animation", "length = 1 bones = [ {} ] triggers = [ { name = \"t\" } ]", "triggers 0 has no time"},
    {"a.animation", "length = 1 bones = [ {} ] events = [ { time = 1 name = \"a\" } { time = 0.5 name = \"b\" } ]",
     "not ascending"},
    {"a.state_machine", "variables = { v = 1 }", "has no layers"},
    {"a.state_machine", "layers = [ { states = [ { name = \"s\" } ] } ]", "state 0 has no animations"},
    {"a.state_machine", "layers = [ { default = \"t\" states = [ { name = \"s\" type = \"empty\" } ] } ]",
     "default names no state"},
    {"a.state_machine", "layers = [ { states = [ { name = \"s\" type = \"empty\" transitions = [ { event = \"e\" "
     "target = \"u\" } ] } ] } ]",
     "target names no state"},
    {"a.state_machine", "layers = [ { states = [ { name = \"s\" animations = [\"a\"] speed = \"fast\" } ] } ]",
     "\"fast\" is no variable or function word"},
    {"a.state_machine", "layers = [ { states = [ { name = \"s\" type = \"blend\" animations = [\"a\", \"b\"] "
     "weights = [1] } ] } ]",
     "one weight per animation"},
    {"a.state_machine", "layers = [ { states = [ { name = \"s\" animations = [\"a\", \"b\"]\n"
     "  weights = [1, -2] } ] } ]",
     "line 2: layer 0 state 0: weight 1 is not a finite number of at least 0"},
    {"a.state_machine", "layers = [ { states = [ { name = \"s\" animations = [\"a\", \"b\"] weights = [\"x\", 1] } ] } ]",
     "line 1: layer 0 state 0: weight 0 is not a finite number"},
    {"a.state_machine", "layers = [ { states = [ { name = \"s\" animations = [\"a\", \"b\"]\n\n"
     "  weights = [0, 0.0] } ] } ]",
     "line 3: layer 0 state 0: the weights are all 0"},
    {"a.state_machine", "layers = [ { states = [ { name = \"s\" animations = [\"a\", \"b\"] weights = [1] } ] } ]",
     "an animation state has one weight per animation"},
};

// Every case gets a new folder and a new project, so nothing from one refusal can affect the next,
// and the file written is the only one in the folder. The failures are expected rather than
// asserted so that one bad row does not hide the others.
TEST(SceneSource, MalformedDescriptionsAreRefusedWithTheirFileAndReason) {
    for (const Refusal& r : refusals) {
        // Many rows share the file name a.unit, so the description's text is what identifies a
        // failing row.
        SCOPED_TRACE(r.text);
        test::TempDirectory folder;
        folder.write_file(r.file, r.text);
        content::ContentProject project;
        std::string why;
        EXPECT_FALSE(content::read_source_folder(folder.path(), project, &why));
        // Searching backwards from position 0 can only match at the very start, so this asks that
        // the message begins with the file's name and a colon.
        EXPECT_EQ(why.rfind(std::string(r.file) + ": ", 0), 0u) << why;
        // The reason may stand anywhere in the message, since a line number or an element's
        // position can come before it.
        EXPECT_NE(why.find(r.reason), std::string::npos) << why;
    }
}

// Flow entries that answer an actor's trigger shapes: the actor's trigger
// inputs name its one trigger node (high half) and each entry's port.
TEST(SceneSource, UnitTriggerEntriesSetTheirActorsTriggerInputs) {
    content::UnitSource source;
    std::string why;
    // The zone is the second actor, and the post has the same shape but no flow entry, so it shows
    // what an unanswered actor looks like. The event entry between the two trigger entries makes
    // sure that ports count only the trigger entries and not all flow entries.
    ASSERT_TRUE(content::parse_unit_source(R"(
actors = [
	{ name = "post" template = "still" shapes = [ { box = [1, 1, 1] material = "m" template = "s" } ] }
	{ name = "zone" template = "still" shapes = [ { box = [1, 1, 1] material = "m" template = "s" } ] }
]
flow = [
	{ actor = "zone" trigger = "enter" call = "Zone.entered" arguments = [1] }
	{ event = "step" call = "Zone.entered" }
	{ actor = "zone" trigger = "leave" call = "left" }
]
)",
                                           source, &why))
        << why;
    UnitResource* unit = test::load_unit(content::write_unit_resource(source));
    ASSERT_NE(unit, nullptr);
    // Nodes: a call; a call and its event entry; a call; the zone's trigger.
    EXPECT_EQ(unit->actors[1]->flow_inputs[2], 4 << 16 | 0);
    // Counting from 0, the calls are nodes 0, 1 and 3, the event entry is 2 and the trigger is 4.
    // Leave is the zone's second trigger entry, so it gets port 1 and the value 4 * 65536 + 1.
    // Slots 2, 3 and 4 stand for enter, leave and stay.
    EXPECT_EQ(unit->actors[1]->flow_inputs[3], 4 << 16 | 1);
    EXPECT_EQ(unit->actors[1]->flow_inputs[4], -1) << "nothing answers stay";
    // The post has shapes but nothing answers its triggers, so its input is -1 even though the
    // unit has a flow graph.
    EXPECT_EQ(unit->actors[0]->flow_inputs[2], -1);
    EXPECT_TRUE(unit->has_flow_graph());
    unload_unit_resource(unit, default_allocator(), nullptr);
}

// A state_machine description as the engine's loader reads it back; null
// (a failure) when the tool refuses it.
StateMachineResource* loaded_state_machine(const char* text) {
    content::StateMachineSource source;
    std::string why;
    if (!content::parse_state_machine_source(text, source, &why)) {
        // An ASSERT returns without a value and so cannot be used in a function that returns a
        // pointer. The failure is recorded here, and the null makes the caller's own assertion end
        // the test.
        ADD_FAILURE() << why;
        return nullptr;
    }
    const std::vector<std::uint8_t> bytes = content::write_state_machine(source);
    MemoryInputBuffer buffer(bytes.data(), static_cast<u32>(bytes.size()));
    StreamReader reader(SharedBuffer::view(buffer));
    // The caller owns the result and gives it back with unload_state_machine, using the same
    // default allocator. The pointer has to be checked before use.
    return load_state_machine(reader, default_allocator());
}

TEST(SceneSource, StateMachineDescriptionPassesTheLoadersChecks) {
    // Expressions are lists in postfix order: ["speed", 2, "*"] is speed * 2, and [1, "lean", "-"]
    // is 1 - lean. A single variable name, like the first weight of the mix, is an expression too.
    StateMachineResource* machine = loaded_state_machine(R"(
variables = { speed = 1.5 lean = 0 }
layers = [ {
	default = "walk"
	states = [
		{ name = "walk" animations = ["a/walk"] speed = ["speed", 2, "*"]
		  transitions = [ { event = "stop" target = "still" blend = 0.25 mode = 1 } ]
		  events = [ { time = 0.1 event = "step" } { time = 0.5 event = "turn" to_machine = true } ] }
		{ name = "mix" type = "blend" animations = ["a/left", "a/right"] weights = ["lean", [1, "lean", "-"]] loop = false }
		{ name = "still" type = "empty" }
	]
} ]
)");
    ASSERT_NE(machine, nullptr);
    ASSERT_EQ(machine->layers.size(), 1u);
    const StateMachineLayer& layer = machine->layers[0];
    ASSERT_EQ(layer.states.size(), 3u);
    // The default state is stored as an index into the layer's states: walk is the first, so 0.
    EXPECT_EQ(layer.default_state, 0);
    // Variables in name order: lean, speed.
    ASSERT_EQ(machine->variable_names.size(), 2u);
    // The description gives speed before lean, yet speed ends up at index 1. Anything that fills
    // in variable values by index must use the sorted order.
    EXPECT_EQ(machine->variable_names[1], content_id32("speed"));
    EXPECT_FLOAT_EQ(machine->variable_defaults[1], 1.5f);
    const StateMachineState& walk = layer.states[0];
    EXPECT_EQ(walk.name.to_u64(), content_id("walk"));
    EXPECT_EQ(walk.animations[0].to_u64(), content_id("a/walk"));
    ASSERT_EQ(walk.transitions.size(), 1u);
    EXPECT_EQ(walk.transitions[0].event_id, content_id32("stop"));
    // The target's name is resolved to its index, 2 for still. That state is listed after walk, so
    // a transition may point forward to a state that comes later.
    EXPECT_EQ(walk.transitions[0].target_state, 2u);
    EXPECT_EQ(walk.transitions[0].mode, 1u);
    ASSERT_EQ(walk.timed_events.size(), 2u);
    // The second event has to_machine = true, which is stored as kind 1.
    EXPECT_EQ(walk.timed_events[1].kind, 1u);
    // speed * 2 with speed 1.5.
    Array<f32> variables(default_allocator());
    // Values go in by variable index, so lean comes first with 0 and speed second with 1.5.
    // Pushing them in the description's order would hand the expression the wrong number.
    variables.push_back(0.0f);
    variables.push_back(1.5f);
    Array<f32> stack(default_allocator());
    // A state's expressions lie in its code array, and speed_expression is the offset at which
    // this one starts. The evaluation leaves its result on top of the stack: 1.5 * 2 = 3.
    evaluate_expression(walk.code.data() + walk.speed_expression, variables, stack);
    EXPECT_FLOAT_EQ(stack.back(), 3.0f);
    const StateMachineState& mix = layer.states[1];
    EXPECT_EQ(mix.type, StateMachineState::blend_state);
    EXPECT_EQ(mix.loop, 0u);
    ASSERT_EQ(mix.weight_expressions.size(), 2u);
    // Index 0 is lean, now 0.25, so the second weight should come to 1 - 0.25 = 0.75.
    variables[0] = 0.25f;
    // Drops the earlier result, so the value read next can only come from the weight expression.
    stack.resize(0);
    // The offset belongs to the mix state's own code, so it must be added to mix.code and not to
    // that of another state.
    evaluate_expression(mix.code.data() + mix.weight_expressions[1], variables, stack);
    EXPECT_FLOAT_EQ(stack.back(), 0.75f) << "1 - lean";
    EXPECT_EQ(layer.states[2].type, StateMachineState::empty_state);
    unload_state_machine(machine, default_allocator());
}

// An animation state's weights become the ascending cumulative thresholds
// the engine draws against; without weights its animations are alike.
TEST(SceneSource, AnimationStateWeightsBecomeCumulativeThresholds) {
    // The states cover uneven weights, no weights, a first weight of 0 and a single animation.
    // They are listed in the same order as the expected thresholds below.
    StateMachineResource* machine = loaded_state_machine(R"(
layers = [ {
	default = "weighted"
	states = [
		{ name = "weighted" animations = ["a/one", "a/two", "a/three"] weights = [1, 1, 2] }
		{ name = "alike" animations = ["a/one", "a/two", "a/three", "a/four"] }
		{ name = "never_first" animations = ["a/one", "a/two"] weights = [0, 3.5] }
		{ name = "single" animations = ["a/one"] }
	]
} ]
)");
    ASSERT_NE(machine, nullptr);
    // Weights are divided by their sum and added up as they go: [1, 1, 2] has the sum 4 and gives
    // 1/4, 2/4 and 4/4. With [0, 3.5] the first threshold is 0, so the first animation has no
    // share. These fractions are exact in binary, which is what allows the plain equality below;
    // thirds would not be.
    const std::vector<std::vector<f32>> expected = {{0.25f, 0.5f, 1.0f}, {0.25f, 0.5f, 0.75f, 1.0f}, {0.0f, 1.0f}, {1.0f}};
    const StateMachineLayer& layer = machine->layers[0];
    ASSERT_EQ(layer.states.size(), expected.size());
    for (u32 i = 0; i < expected.size(); ++i) {
        const Array<f32>& thresholds = layer.states[i].random_weights;
        EXPECT_EQ(std::vector<f32>(thresholds.begin(), thresholds.end()), expected[i]) << "state " << i;
        // An animation state keeps its weights as fixed thresholds, while a blend state has
        // expressions that are worked out from the variables. The expression list must therefore
        // be empty here.
        EXPECT_TRUE(layer.states[i].weight_expressions.empty()) << "state " << i;
    }
    unload_state_machine(machine, default_allocator());
}

}  // namespace
}  // namespace torven
