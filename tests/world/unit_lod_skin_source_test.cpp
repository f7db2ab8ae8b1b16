// LOD objects and skinned boxes in unit descriptions: what the content tool
// writes for them, read back by the engine's unit loader, and the mistakes it
// refuses.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "content/scene_source.h"
#include "support/memory_environment.h"
#include "unit_fixture.h"

namespace torven {
namespace {

// "near" has the shadow flag and the first LOD step, "far" has the second step, and "plain" is in
// no step, so one description gives three different culling flags. The second step leaves out
// lower to exercise its default, and the LOD object names no node, so it must land on the root.
constexpr const char* lod_unit = R"(
meshes = [
	{ name = "near" box = [1, 1, 1] material = "checker" cast_shadows = true }
	{ name = "far" box = [1, 1, 0.25] material = "checker" }
	{ name = "plain" box = [0.5, 0.5, 0.5] material = "checker" }
]
lods = [
	{ box = [1, 1, 1] cast_shadows = true
	  steps = [ { meshes = ["near"] upper = 1 lower = 0.2 } { meshes = ["far"] upper = 0.2 } ] }
]
)";

// The unit resource the content tool writes for a description, as the
// engine loads it; null when either refuses it.
UnitResource* unit_from(const char* description) {
    content::UnitSource source;
    std::string why;
    const bool parsed = content::parse_unit_source(description, source, &why);
    // EXPECT rather than ASSERT, since the bare return inside an ASSERT does not compile in a
    // function that returns a value. A parse failure is reported here with its reason, then comes
    // back as null for the caller's ASSERT_NE to stop on.
    EXPECT_TRUE(parsed) << why;
    return parsed ? test::load_unit(content::write_unit_resource(source)) : nullptr;
}

// LOD words are raw 32-bit values, some of them holding float bits. Copying the bytes keeps the
// bits, where a cast would convert the number: 0x3F800000 becomes 1.0, not 1065353216.
f32 word_as_float(u32 word) {
    f32 value;
    std::memcpy(&value, &word, 4);
    return value;
}

TEST(UnitLodSkinSource, LodStepsNameMeshesThatThenDrawOnlyThroughThem) {
    UnitResource* unit = unit_from(lod_unit);
    ASSERT_NE(unit, nullptr);
    ASSERT_EQ(unit->lods.size(), 1u);
    const UnitLod& lod = *unit->lods[0];
    ASSERT_EQ(lod.steps.size(), 2u);
    EXPECT_FLOAT_EQ(word_as_float(lod.steps[0].words[0]), 1.0f);
    EXPECT_FLOAT_EQ(word_as_float(lod.steps[0].words[1]), 0.2f);
    EXPECT_FLOAT_EQ(word_as_float(lod.steps[1].words[1]), 0.0f) << "lower defaults to 0";
    ASSERT_EQ(lod.steps[0].meshes.size(), 1u);
    EXPECT_EQ(lod.steps[0].meshes[0], 0u);
    EXPECT_EQ(lod.steps[1].meshes[0], 1u);
    EXPECT_EQ(lod.bounds[0], 0u) << "the root node";
    // Word 0 is the node; the box follows, its minimum in words 1 to 3 and its maximum in words 4
    // to 6. The described box [1, 1, 1] gives half sizes, hence -1 and 1.
    EXPECT_FLOAT_EQ(word_as_float(lod.bounds[1]), -1.0f);
    EXPECT_FLOAT_EQ(word_as_float(lod.bounds[6]), 1.0f);
    EXPECT_EQ(lod.final_value, 3u) << "main set and shadow casters";
    // The flags add up from 1 for a mesh, 2 for a shadow caster and 8 for one drawn through a LOD
    // object: 1 + 2 + 8 = 11 here, 1 + 8 = 9 for "far".
    EXPECT_EQ(unit->meshes[0]->culling_flags, 11u) << "drawn through the LOD object, a shadow caster";
    EXPECT_EQ(unit->meshes[1]->culling_flags, 9u);
    EXPECT_EQ(unit->meshes[2]->culling_flags, 1u) << "a mesh no LOD object names";
    unload_unit_resource(unit, default_allocator(), nullptr);
}

// Bones "lower" and "upper" stacked up the box's z axis; the mesh sits on a
// turned, moved node, so the inverse binds must undo both.
constexpr const char* skinned_unit = R"(
nodes = [
	{ name = "root" }
	{ name = "base" parent = "root" position = [2, 0, 0] rotation = [0, 0, 0.38268343, 0.92387953] }
	{ name = "lower" parent = "base" position = [0, 0, -0.5] }
	{ name = "upper" parent = "lower" position = [0, 0, 1] }
]
meshes = [ { name = "arm" node = "base" box = [0.25, 0.25, 1] material = "skinned_checker" skin = ["lower", "upper"] } ]
)";

// Nodes are numbered in list order: root 0, base 1, lower 2, upper 3. The quaternion turns base by
// 45 degrees about z, so an inverse bind that left out the rotation would fail the matrix check.
TEST(UnitLodSkinSource, SkinnedBoxBindsItsBonesWhereTheNodesAre) {
    UnitResource* unit = unit_from(skinned_unit);
    ASSERT_NE(unit, nullptr);
    ASSERT_EQ(unit->meshes.size(), 1u);
    const UnitSkin* skin = unit->meshes[0]->skin;
    ASSERT_NE(skin, nullptr);
    ASSERT_EQ(skin->bone_nodes.size(), 2u);
    EXPECT_EQ(skin->bone_nodes[0], 2u);
    EXPECT_EQ(skin->bone_nodes[1], 3u);
    ASSERT_EQ(skin->bone_sets.size(), 1u);
    ASSERT_EQ(skin->bone_sets[0].size(), 2u);
    // bone_nodes holds scene graph nodes, while a bone set holds positions in bone_nodes: entry 1
    // of this set is bone 1, which is node 3.
    EXPECT_EQ(skin->bone_sets[0][1], 1u);
    // Inverse bind x bone world = mesh node world: the unbent pose draws the
    // box as described.
    for (u32 b = 0; b < 2; ++b) {
        const Matrix4x4& bind = skin->inverse_bind[b];
        const Matrix4x4& bone = unit->scene_graph.world[skin->bone_nodes[b]];
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) {
                // Row r of the inverse bind times column c of the bone's world matrix. The bind
                // goes on the left because these matrices keep their translation in row 3.
                f32 sum = 0;
                for (int k = 0; k < 4; ++k)
                    sum += bind.m[r][k] * bone.m[k][c];
                EXPECT_NEAR(sum, unit->scene_graph.world[1].m[r][c], 1e-5f) << "bone " << b << " [" << r << c << "]";
            }
    }
    const UnitGeometry& geometry = *unit->meshes[0]->geometry;
    const u32 vertex_count = geometry.resources.vertex_buffer.count;
    // Sixteen floats of 4 bytes: position 3, normal 3, uv 2, bone indices 4, weights 4. The
    // Skinned struct must keep this order and size, because vertices are copied into it byte for
    // byte.
    EXPECT_EQ(geometry.resources.vertex_buffer.stride, 64u);
    EXPECT_EQ(geometry.resources.vertex_declaration.element_count, 5u);
    // The bottom follows "lower" alone, the top "upper", the middle both.
    struct Skinned {
        f32 position[3], normal[3], uv[2], bone[4], weight[4];
    };
    for (u32 v = 0; v < vertex_count; ++v) {
        Skinned vertex;
        std::memcpy(&vertex, geometry.vertex_data.data() + v * sizeof vertex, sizeof vertex);
        EXPECT_FLOAT_EQ(vertex.weight[0] + vertex.weight[1], 1.0f);
        const f32 z = vertex.position[2];
        f32 upper = 0;
        // Adds up the weights of the slots that point at bone 1, wherever they are among the four.
        // Bone indices are stored as floats, and small whole numbers compare exactly.
        for (int k = 0; k < 4; ++k)
            upper += vertex.bone[k] == 1.0f ? vertex.weight[k] : 0.0f;
        // The weight of "upper" rises linearly between the two bones, which sit at z -0.5 and 0.5
        // in the box's space: at z 0.25 it is 0.75.
        if (z <= -0.5f)
            EXPECT_FLOAT_EQ(upper, 0.0f) << "z " << z;
        else if (z >= 0.5f)
            EXPECT_FLOAT_EQ(upper, 1.0f) << "z " << z;
        else
            EXPECT_NEAR(upper, z + 0.5f, 1e-5f) << "z " << z;
    }
    unload_unit_resource(unit, default_allocator(), nullptr);
}

TEST(UnitLodSkinSource, MistakesAreRefusedWithTheirPlace) {
    const auto expect_refused = [](const std::string& text, const char* reason) {
        content::UnitSource source;
        std::string why;
        EXPECT_FALSE(content::parse_unit_source(text, source, &why)) << text;
        EXPECT_EQ(why, reason) << text;
    };
    struct Case {
        const char* text;
        const char* reason;
    };
    // Put before the text of the LOD cases so that "m" exists and the mistake in the lods list is
    // the one reported.
    const std::string mesh = R"(meshes = [ { name = "m" box = [1, 1, 1] material = "c" } ] )";
    // A missing and an empty step list share one message. The case with both limits at 0.2 shows
    // that lower must be strictly below upper.
    const Case lods[] = {
        {"lods = [ { box = [1, 1, 1] } ]", "lod 0: steps is not a list of steps"},
        {"lods = [ { box = [1, 1, 1] steps = [] } ]", "lod 0: steps is not a list of steps"},
        {"lods = [ { steps = [ { meshes = [\"m\"] } ] } ]", "lod 0 has no box"},
        {"lods = [ { box = [1, 1, 1] size = 2 steps = [ { meshes = [\"m\"] } ] } ]", "lod 0 has the unknown key size"},
        {"lods = [ { box = [1, 1, 1] steps = [ { meshes = [\"x\"] } ] } ]",
         "lod 0 step 0: meshes: x names no mesh of the unit"},
        {"lods = [ { box = [1, 1, 1] steps = [ { meshes = \"m\" } ] } ]",
         "lod 0 step 0: meshes is not a list of mesh names"},
        {"lods = [ { box = [1, 1, 1] steps = [ { upper = 1 } ] } ]", "lod 0 step 0 has no meshes"},
        {"lods = [ { box = [1, 1, 1] steps = [ { meshes = [\"m\"] upper = 0.2 lower = 0.2 } ] } ]",
         "lod 0 step 0: lower is not below upper"},
        {"lods = [ { box = [1, 1, 1] node = \"arm\" steps = [ { meshes = [\"m\"] } ] } ]",
         "lod 0: node: arm names no node of the unit"},
        {"lods = [ { box = [1, 1, 1] node = 3 steps = [ { meshes = [\"m\"] } ] } ]", "lod 0: node is not a text"},
    };
    for (const Case& c : lods)
        expect_refused(mesh + c.text, c.reason);
    const Case skins[] = {
        {R"(meshes = [ { name = "m" box = [1, 1, 1] material = "c" skin = "root" } ])",
         "mesh 0: skin is not a list of node names"},
        {R"(meshes = [ { name = "m" box = [1, 1, 1] material = "c" skin = [] } ])",
         "mesh 0: skin is not a list of node names"},
        {R"(meshes = [ { name = "m" box = [1, 1, 1] material = "c" skin = ["root", "arm"] } ])",
         "mesh 0: skin: arm names no node of the unit"},
        {R"(meshes = [ { name = "m" box = [1, 1, 1] material = "c" node = "hand" } ])",
         "mesh 0: node: hand names no node of the unit"},
        {R"(meshes = [ { name = "m" box = [1, 1, 1] materials = ["a", "b"] skin = ["root"] } ])",
         "mesh 0: a skinned box takes one material"},
    };
    for (const Case& c : skins)
        expect_refused(c.text, c.reason);
    std::string many = R"(meshes = [ { name = "m" box = [1, 1, 1] material = "c" skin = [)";
    // One bone over the limit of 504. Repeating the same node is enough, as the count is what gets
    // refused.
    for (int bone = 0; bone < 505; ++bone)
        many += "\"root\" ";
    many += "] } ]";
    expect_refused(many, "mesh 0: skin has more than 504 bones");
}

}  // namespace
}  // namespace torven
