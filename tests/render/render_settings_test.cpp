/*
 * Checks how configuration trees are merged and matched, how the global render stores are filled
 * from them, and which ids the render object types receive. Trees are built by hand, packed into a
 * blob and read back through a view, because merging and matching take a view as their source or
 * conditions. The merge and match tests work on local trees. The store test uses global state, so
 * it creates the stores first and destroys them at the end.
 */
#include "render/render_settings.h"

#include <gtest/gtest.h>

#include <cmath>

#include "foundation/config/value_blob.h"
#include "foundation/containers/murmur_hash.h"
#include "foundation/memory/memory.h"
#include "render/render_object.h"
#include "support/memory_environment.h"

namespace torven {
namespace {

// A blob view of settings-style values, freed with the object.
class Values {
public:
    // Packs a snapshot of the tree: later changes to the tree do not reach the blob. Views from
    // root() point into it, so they must not outlive this object. Building and freeing use the
    // same allocator.
    explicit Values(const ConfigTree& tree) {
        u32 size = 0;
        blob_ = ValueBlob::build(tree, size, default_allocator());
    }
    ~Values() { default_allocator().deallocate(blob_); }
    ConfigView root() const { return ValueBlob::root(blob_); }

private:
    void* blob_;
};

ConfigTree tree() { return ConfigTree(default_allocator()); }

// The setters write the type tag together with the value, since readers go by the tag to know
// which value field counts.
void set_int(ConfigTree& t, i32 v) {
    t.type = ConfigTree::type_int;
    t.int_value = v;
}
void set_float(ConfigTree& t, f32 v) {
    t.type = ConfigTree::type_float;
    t.float_value = v;
}
void set_bool(ConfigTree& t, bool v) {
    t.type = ConfigTree::type_bool;
    t.bool_value = v;
}

// Merging replaces the shape instead of adding to it: key "b" is absent from the source and
// disappears, leaving "a" alone.
TEST(RenderSettingsMerge, TheTargetTakesTheSourcesShape) {
    ConfigTree store = tree();
    set_int(store["b"], 2);
    ConfigTree source = tree();
    set_int(source["a"], 1);
    Values values(source);
    ConfigTree::merge(store, values.root());
    ASSERT_EQ(store.type, ConfigTree::type_object);
    EXPECT_EQ(store.object.size(), 1u);
    EXPECT_EQ(store[String("a")].int_value, 1);

    // An array of three over an array of five leaves three.
    ConfigTree list = tree();
    for (u32 i = 0; i < 5; ++i)
        set_int(list.element(i), 9);
    ConfigTree three = tree();
    // The array sits under a key so that the merge below starts from a nested view rather than a
    // root. Its values 0, 1, 2 differ from the 9s in the target, so the last check proves that
    // elements were overwritten and not merely cut off.
    for (u32 i = 0; i < 3; ++i)
        set_int(three["v"].element(i), static_cast<i32>(i));
    Values three_values(three);
    ConfigTree::merge(list, three_values.root().get("v"));
    ASSERT_EQ(list.array.size(), 3u);
    EXPECT_EQ(list.array[2].int_value, 2);
}

TEST(RenderSettingsMerge, ScalarsStringsNestingAndNil) {
    ConfigTree source = tree();
    set_bool(source["flag"], true);
    set_float(source["scale"], 0.5f);
    source["name"].set_string("high");
    set_int(source["nested"]["depth"], 3);
    Values values(source);

    ConfigTree store = tree();
    // The target starts with the wrong type on purpose; merging an object over a string has to
    // turn it into an object.
    store.set_string("was a string");
    ConfigTree::merge(store, values.root());
    EXPECT_TRUE(store[String("flag")].bool_value);
    EXPECT_EQ(store[String("scale")].type, ConfigTree::type_float);
    EXPECT_FLOAT_EQ(store[String("scale")].float_value, 0.5f);
    EXPECT_STREQ(store[String("name")].string.c_str(), "high");
    EXPECT_EQ(store[String("nested")][String("depth")].int_value, 3);

    // A nil source changes nothing.
    ConfigTree::merge(store, ConfigView());
    // The four keys from the first merge, flag, scale, name and nested, are all still there.
    EXPECT_EQ(store.object.size(), 4u);
}

// Each row becomes a condition object with a single key, matched against the same store, so a
// failing row points at one rule.
TEST(RenderSettingsMatches, ConditionTable) {
    ConfigTree store = tree();
    set_bool(store["shadows"], true);
    set_int(store["quality"], 2);
    set_float(store["scale"], 1.5f);
    store["mode"].set_string("deferred");
    set_float(store["float_two"], 2.0f);
    set_bool(store["flag_zero"], false);

    // The type decides which value field is used: i for integers and also for booleans, where
    // nonzero means true, f for floats and s for strings.
    struct Case {
        const char* key;
        ConfigTree::Type type;
        i32 i;
        f32 f;
        const char* s;
        bool expected;
    };
    // Number matching works one way: a float condition of 2.0 accepts the integer 2, but an
    // integer condition of 2 refuses the float 2.0. NaN equals nothing, so it fails. Strings
    // compare with case, and a missing key fails.
    const Case cases[] = {
        {"shadows", ConfigTree::type_bool, 0, 0, nullptr, false},
        {"shadows", ConfigTree::type_bool, 1, 0, nullptr, true},
        {"missing", ConfigTree::type_bool, 1, 0, nullptr, false},
        {"quality", ConfigTree::type_int, 2, 0, nullptr, true},
        {"quality", ConfigTree::type_int, 3, 0, nullptr, false},
        {"quality", ConfigTree::type_float, 0, 2.0f, nullptr, true},  // a float condition against an int
        {"scale", ConfigTree::type_float, 0, 1.5f, nullptr, true},
        {"scale", ConfigTree::type_float, 0, NAN, nullptr, false},
        {"float_two", ConfigTree::type_int, 2, 0, nullptr, false},  // an int condition needs an int
        {"flag_zero", ConfigTree::type_int, 0, 0, nullptr, false},
        {"mode", ConfigTree::type_int, 0, 0, nullptr, false},
        {"mode", ConfigTree::type_string, 0, 0, "deferred", true},
        {"mode", ConfigTree::type_string, 0, 0, "Deferred", false},
        {"quality", ConfigTree::type_string, 0, 0, "2", false},
        {"quality", ConfigTree::type_array, 0, 0, nullptr, true},  // no test for other types
    };
    for (const Case& c : cases) {
        ConfigTree conditions = tree();
        ConfigTree& value = conditions[String(c.key)];
        switch (c.type) {
        case ConfigTree::type_bool: set_bool(value, c.i != 0); break;
        case ConfigTree::type_int: set_int(value, c.i); break;
        case ConfigTree::type_float: set_float(value, c.f); break;
        case ConfigTree::type_string: value.set_string(c.s); break;
        // Reached by the array row, which becomes a one-element array. It passes against an
        // integer because matching does not test this type.
        default: set_int(value.element(0), 1); break;
        }
        Values values(conditions);
        EXPECT_EQ(ConfigTree::matches(store, values.root()), c.expected) << c.key << " type " << c.type;
    }

    // No conditions, empty conditions, or conditions that are not an object.
    ConfigTree empty = tree();
    empty.make_object();
    Values empty_values(empty);
    // With nothing to check, both the nil view and the empty object count as a match.
    EXPECT_TRUE(ConfigTree::matches(store, ConfigView()));
    EXPECT_TRUE(ConfigTree::matches(store, empty_values.root()));
    // Every entry must pass.
    ConfigTree both = tree();
    set_bool(both["shadows"], true);
    set_int(both["quality"], 3);
    Values both_values(both);
    // Shadows agrees but quality is 2 in the store against the 3 asked for, and one mismatch is
    // enough to fail.
    EXPECT_FALSE(ConfigTree::matches(store, both_values.root()));
    // A store that is not an object has no keys.
    ConfigTree nil_store = tree();
    EXPECT_FALSE(ConfigTree::matches(nil_store, both_values.root()));
}

// Goes through the stores' whole life: nil after creation, channels set and cleared, values
// merged, then destroyed.
TEST(RenderSettingsStores, CreatedEmptyAndChannelsFollowTheirNames) {
    create_render_settings();
    EXPECT_EQ(render_settings().type, ConfigTree::type_nil);
    EXPECT_EQ(render_caps().type, ConfigTree::type_nil);
    EXPECT_TRUE(texture_channels().empty());

    ConfigTree config = tree();
    config["texture_channels"].element(0).set_string("albedo");
    config["texture_channels"].element(1).set_string("normal_map");
    Values values(config);
    set_texture_channels(values.root().get("texture_channels"));
    ASSERT_EQ(texture_channels().size(), 2u);
    // Channels are kept as 32-bit ids hashed from the names, in the order of the configuration's
    // array.
    EXPECT_EQ(texture_channels()[0], Id64(String("albedo")).id32());
    EXPECT_EQ(texture_channels()[1], Id64(String("normal_map")).id32());
    // A nil view empties the list, unlike a merge, where a nil source changes nothing.
    set_texture_channels(ConfigView());
    EXPECT_TRUE(texture_channels().empty());

    set_int(config["render_settings"]["quality"], 4);
    // A new blob is needed because the earlier one was packed before quality was added.
    Values settings(config);
    merge_render_settings(settings.root().get("render_settings"));
    // The same values go into the caps to show that both stores accept a merge; each is then read
    // back on its own.
    merge_render_caps(settings.root().get("render_settings"));
    EXPECT_EQ(render_settings()[String("quality")].int_value, 4);
    EXPECT_EQ(render_caps()[String("quality")].int_value, 4);
    destroy_render_settings();
}

TEST(RenderObjectManager, AssignsTheTypeIdsInTableOrder) {
    RenderObjectManager manager(nullptr);
    manager.register_types();
    // The type ids are variables filled in by this call, so they are read into the array below
    // only afterwards.
    const u32 ids[] = {render_world_type_id,         render_scene_graph_type_id,
                       render_mesh_object_type_id,   render_camera_type_id,
                       render_line_object_drawer_type_id, render_material_type_id,
                       render_light_type_id,         render_particle_world_type_id,
                       render_gui_type_id,           render_viewport_type_id,
                       render_shading_environment_type_id, render_lod_object_type_id};
    // An id must equal its position in the list, so reordering the registration breaks this check.
    // Twelve types take ids 0 to 11, which leaves 12 as the next.
    for (u32 i = 0; i < render_object_type_count; ++i)
        EXPECT_EQ(ids[i], i);
    EXPECT_EQ(manager.next_type_id(), 12u);

    // The base class ignores what it is not made for.
    struct Plain : RenderObject {
        Plain() : RenderObject(render_light_type_id) {}
    } plain;
    // Null arguments and an arbitrary kind reach the base versions, which must do nothing with
    // them; the type id given at construction stays as it was.
    plain.update_state(7, nullptr);
    plain.create_gpu_resources(nullptr);
    plain.release_gpu_resources(nullptr);
    EXPECT_EQ(plain.type_id, render_light_type_id);
}

}  // namespace
}  // namespace torven
