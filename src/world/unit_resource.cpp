/*
 * Decodes a compiled unit stream into a heap-allocated UnitResource, checks it and later takes it
 * apart. load_unit_resource wraps the stream in a UnitReader, and read_unit fills the tables in
 * stream order, since records refer back to earlier ones through the reader's object table. A
 * failed check marks the stream itself; counts then come back as 0, so the helpers run out quickly
 * and the half-filled unit is deleted in one place. GPU creations are recorded only after the
 * whole unit has passed. The callbacks at the end adapt these steps to untyped resource pointers,
 * through functions installed in file-level globals.
 */
#include "world/unit_resource.h"

#include <cstring>

#include "foundation/io/stream_reader.h"
#include "world/script_data_store.h"

namespace torven {

UnitResource::UnitResource(Allocator& a)
    : allocator(&a), geometries(a), skins(a), simple_animation(a), simple_animation_groups(a), node_references(a),
      meshes(a), actors(a), cameras(a), lights(a), lods(a), joints(a), movers(a), ignored_actor_pairs(a),
      string_pairs(a), state_machine(a), data_block(a), visibility_groups(a), flow_graph(a), flow_variables(a) {}

// The words hold raw bits, so the floats are copied in as bit patterns: 1.0 is stored as
// 0x3F800000, not as the integer 1. Words 2-4 and 5-7 become (1, 0, 0), words 8-10 and 11-13
// become (0, 0, 1). read_joint overwrites all 30 words, so these values last only in a joint that
// is not read from a stream.
UnitJoint::UnitJoint() {
    const f32 one = 1, big = 3.4028235e38f;
    for (u32 w : {2u, 5u, 10u, 13u})
        std::memcpy(&words[w], &one, 4);
    std::memcpy(&words[26], &big, 4);
    std::memcpy(&words[27], &big, 4);
}

namespace {

// The table owns its records; it is emptied afterwards so that no dangling pointers stay in it.
template <class T>
void delete_all(Allocator& allocator, Array<T*>& records) {
    for (u32 i = 0; i < records.size(); ++i)
        allocator.delete_object(records[i]);
    records.free();
}

}  // namespace

// Only records held by pointer need deleting here. Meshes point at geometries and skins without
// owning them, so each of those is deleted once, through its own table.
UnitResource::~UnitResource() {
    delete_all(*allocator, geometries);
    delete_all(*allocator, skins);
    delete_all(*allocator, node_references);
    delete_all(*allocator, meshes);
    delete_all(*allocator, actors);
    delete_all(*allocator, cameras);
    delete_all(*allocator, lights);
    delete_all(*allocator, lods);
}

namespace {

// Stored beside each object-table entry so that a reference to a skin cannot be taken for a
// geometry. The values come from the read_table calls, not from the stream.
enum TableKind : u32 { table_geometry, table_skin, table_node_reference, table_mesh, table_actor, table_camera,
                       table_light, table_lod };

struct TableEntry {
    u32 kind;
    void* record;
};

// Checked sequential reads: every count is bounded by the bytes left (at its
// elements' smallest stream size) before anything is allocated, so a
// malformed stream fails instead of allocating or reading past its end.
class UnitReader {
public:
    // Slot 0 is a placeholder, so real records start at index 1 and 0 can mean none. With two
    // geometries and one skin, the geometries get 1 and 2 and the skin gets 3.
    UnitReader(StreamReader& data, Allocator& allocator) : data_(data), table_(allocator) {
        table_.push_back(TableEntry{0, nullptr});
    }

    bool ok() const { return !data_.failed(); }
    // Marks the unit malformed: the stream fails, keeping the first reason.
    void fail(const char* why = "its records do not fit together") { data_.mark_failed(why); }

    // v starts at 0, so a read that stores nothing yields 0 instead of an indeterminate value; the
    // other scalar readers do the same.
    u32 u32_() {
        u32 v = 0;
        data_.read(&v, 4);
        return v;
    }
    f32 f32_() {
        f32 v = 0;
        data_.read(&v, 4);
        return v;
    }
    u8 u8_() {
        u8 v = 0;
        data_.read(&v, 1);
        return v;
    }
    void matrix(Matrix4x4& m) { data_.read(&m, sizeof m); }
    // A count whose elements (at least element_bytes each) fit the rest.
    u32 count(u32 element_bytes) {
        const u32 n = u32_();
        // The product is taken in 64 bits: 0x10000000 elements of 64 bytes would wrap to 0 in 32
        // bits and pass. After an earlier failure the result is also 0, which ends the loops that
        // depend on it.
        if (!ok() || (element_bytes > 0 && static_cast<u64>(n) * element_bytes > data_.remaining())) {
            fail("a count runs past its data");
            return 0;
        }
        return n;
    }
    void bytes(Array<u8>& out) {
        const u32 n = count(1);
        out.resize(n);
        if (n)
            data_.read(out.data(), n);
    }
    void text(UnitText& out) {
        const u32 n = count(1);
        // The stored length leaves out the terminator, so the array is one longer: a stored length
        // of 3 gives size 4, and an empty text gives size 1.
        out.resize(n + 1);
        if (n)
            data_.read(out.data(), n);
        out[n] = 0;
    }
    void words(Array<u32>& out) {
        const u32 n = count(4);
        out.resize(n);
        if (n)
            data_.read(out.data(), n * 4);
    }

    void add(u32 kind, void* record) { table_.push_back(TableEntry{kind, record}); }
    // The record a reference names; null for 0. A reference forward, past
    // the table or to a record of another kind fails the read.
    void* reference(u32 kind, bool allow_none) {
        const u32 index = u32_();
        if (index == 0 && allow_none)
            return nullptr;
        // The kind test is what makes the callers' casts from void* valid. A record enters the
        // table only after it has been read, so it can name neither itself nor a later one.
        if (index == 0 || index >= table_.size() || table_[index].kind != kind) {
            fail("a reference names no earlier record of its kind");
            return nullptr;
        }
        return table_[index].record;
    }

private:
    StreamReader& data_;
    Array<TableEntry> table_;
};

constexpr u32 max_vertex_channels = 16;

void read_geometry(UnitReader& r, UnitGeometry& g) {
    r.bytes(g.vertex_data);
    VertexBufferDescription& vb = g.resources.vertex_buffer;
    vb.type = render_resource_kind_vertex_buffer;
    vb.handle = invalid_render_resource_handle;
    vb.usage = r.u32_();
    vb.reserved = r.u32_();
    vb.count = r.u32_();
    vb.stride = r.u32_();
    VertexDeclarationDescription& vd = g.resources.vertex_declaration;
    vd.type = render_resource_kind_vertex_declaration;
    vd.handle = invalid_render_resource_handle;
    vd.element_count = r.u32_();
    // Must precede the loop, which writes elements by index without growing anything: 16 elements
    // are accepted, 17 fail.
    if (vd.element_count > max_vertex_channels)
        return r.fail();
    for (u32 i = 0; i < vd.element_count; ++i) {
        VertexElement& e = vd.elements[i];
        e.semantic = r.u32_();
        e.element_type = r.u32_();
        e.semantic_index = r.u32_();
        e.stream = r.u32_();
        e.per_instance = r.u8_();
    }
    IndexBufferDescription& ib = g.resources.index_buffer;
    ib.type = render_resource_kind_index_buffer;
    ib.handle = invalid_render_resource_handle;
    ib.usage = r.u32_();
    ib.reserved = r.u32_();
    const u32 format = r.u32_();
    // Any nonzero format means 4-byte indices and 0 means 2-byte ones, so 36 indices need 144 or
    // 72 bytes of index data in the check below.
    ib.wide = format != 0;
    ib.count = r.u32_();
    r.bytes(g.index_data);
    const u32 batches = r.count(16);
    g.batches.resize(batches);
    for (UnitBatch& b : g.batches) {
        b.material_index = r.u32_();
        b.first_primitive = r.u32_();
        b.primitive_count = r.u32_();
        b.bone_set = r.u32_();
    }
    for (f32& v : g.bounds)
        v = r.f32_();
    const u32 names = r.count(4);
    g.material_names.resize(names);
    for (UnitText& name : g.material_names)
        r.text(name);
    if (!r.ok())
        return;
    // The device reads count x stride vertex bytes and count indices, and
    // draws each batch's index range: all must lie inside the data.
    const u64 index_bytes = static_cast<u64>(ib.count) * (ib.wide ? 4 : 2);
    if (static_cast<u64>(vb.count) * vb.stride > g.vertex_data.size() || index_bytes > g.index_data.size())
        return r.fail();
    // A primitive takes three indices. With 36 indices, a batch of 8 primitives starting at
    // primitive 4 ends at (4 + 8) * 3 = 36 and passes, while 9 primitives would reach 39 and fail.
    // The sum is widened before adding so that it cannot wrap.
    for (const UnitBatch& b : g.batches)
        if ((static_cast<u64>(b.first_primitive) + b.primitive_count) * 3 > ib.count ||
            b.material_index >= names)
            return r.fail();
    // These point into the same record, so a geometry must stay at its address from here on. The
    // unit keeps geometries by pointer, so growing the table does not move them.
    g.resources.index_data = &g.index_data;
    g.resources.vertex_data = &g.vertex_data;
}

void read_skin(UnitReader& r, UnitSkin& s) {
    const u32 bones = r.count(64);
    s.inverse_bind.resize(bones);
    for (Matrix4x4& m : s.inverse_bind)
        r.matrix(m);
    r.words(s.bone_nodes);
    // An empty set still stores its own 4-byte count, hence 4 bytes as the least per set.
    const u32 sets = r.count(4);
    s.bone_sets.resize(sets);
    for (Array<u32>& set : s.bone_sets)
        r.words(set);
}

void read_groups(UnitReader& r, Array<UnitIndexGroup>& groups) {
    const u32 n = r.count(8);
    groups.resize(n);
    for (UnitIndexGroup& g : groups) {
        g.name_id = r.u32_();
        r.words(g.indices);
    }
}

// Groups must be sorted by name (they are searched) and name indices below
// limit.
bool groups_valid(const Array<UnitIndexGroup>& groups, u32 limit) {
    for (u32 i = 0; i < groups.size(); ++i) {
        // Equal neighbours are allowed; find_index_group then returns the first of them.
        if (i > 0 && groups[i - 1].name_id > groups[i].name_id)
            return false;
        for (u32 index : groups[i].indices)
            if (index >= limit)
                return false;
    }
    return true;
}

void read_scene_graph(UnitReader& r, SceneGraph& graph) {
    const u32 n = r.count(64 + 64 + 4 + 4);
    // Checked before the resize, so the graph is never asked to hold more nodes than the limit.
    if (n > max_scene_graph_nodes)
        return r.fail();
    graph.resize(n);
    for (u32 i = 0; i < n; ++i)
        r.matrix(graph.local[i]);
    for (u32 i = 0; i < n; ++i)
        r.matrix(graph.world[i]);
    for (u32 i = 0; i < n; ++i) {
        graph.parents[i] = static_cast<i32>(r.u32_());
        // A parent must have a lower index than its child. Node 0 can therefore only be a root,
        // cycles cannot occur, and a single forward pass meets each parent before its children.
        if (graph.parents[i] != scene_graph_root && (graph.parents[i] < 0 || graph.parents[i] >= static_cast<i32>(i)))
            r.fail();
    }
    for (u32 i = 0; i < n; ++i)
        graph.names[i] = r.u32_();
}

void read_shape(UnitReader& r, UnitShape& s) {
    s.kind = r.u32_();
    s.material_id = r.u32_();
    s.template_id = r.u32_();
    r.matrix(s.pose);
    r.bytes(s.cooked);
    // The number of size values in the stream depends on the kind: 1, 3 or 2 for kinds 0 to 2, and
    // none for kinds 3 and 4. Reading a wrong number would shift everything after it.
    const u32 values = s.kind == 0 ? 1 : s.kind == 1 ? 3 : s.kind == 2 ? 2 : 0;
    if (s.kind > 4)
        return r.fail();
    for (u32 i = 0; i < values; ++i)
        s.size[i] = r.f32_();
}

void read_actor(UnitReader& r, UnitActor& a) {
    a.name_id = r.u32_();
    a.template_id = r.u32_();
    a.node_name_id = r.u32_();
    r.matrix(a.pose);
    // The smallest shape is 80 bytes: three words, a 64-byte pose and the length of an empty
    // cooked block.
    const u32 shapes = r.count(80);
    a.shapes.resize(shapes);
    for (UnitShape& s : a.shapes)
        read_shape(r, s);
    for (i32& input : a.flow_inputs)
        input = static_cast<i32>(r.u32_());
    a.enabled = r.u8_();
}

// mesh_count must be the final size of the unit's mesh table, so LOD records can only be read
// after the meshes.
void read_lod(UnitReader& r, UnitLod& lod, u32 mesh_count) {
    lod.selection = r.u32_();
    const u32 steps = r.count(12);
    lod.steps.resize(steps);
    for (UnitLodStep& step : lod.steps) {
        step.words[0] = r.u32_();
        step.words[1] = r.u32_();
        r.words(step.meshes);
        for (u32 mesh : step.meshes)
            if (mesh >= mesh_count)
                r.fail();
    }
    for (u32& v : lod.bounds)
        v = r.u32_();
    lod.final_value = r.u32_();
}

void read_joint(UnitReader& r, UnitJoint& j) {
    j.name_id = r.u32_();
    j.enabled = r.u8_();
    for (u32& w : j.words)
        w = r.u32_();
    // The kind is the last of the words just read, so this cannot move above the loop. The largest
    // count, 15, exactly fills kind_words; kinds other than 0, 1 and 5 have no extra words.
    j.kind_word_count = j.kind() == 0 ? 15 : j.kind() == 1 ? 7 : j.kind() == 5 ? 5 : 0;
    for (u32 i = 0; i < j.kind_word_count; ++i)
        j.kind_words[i] = r.u32_();
}

// Each record joins the owning table before it is read, so the unit's destructor frees it even
// when its data turns out bad. It joins the reader's table only afterwards. Types that hold arrays
// are constructed with the allocator, the others without. min_bytes is a lower bound for one
// record, used only to limit the count.
template <class T, class Read>
void read_table(UnitReader& r, Allocator& allocator, Array<T*>& out, u32 kind, u32 min_bytes, Read read) {
    const u32 n = r.count(min_bytes);
    for (u32 i = 0; i < n && r.ok(); ++i) {
        T* record;
        if constexpr (std::is_constructible_v<T, Allocator&>)
            record = allocator.make_new<T>(allocator);
        else
            record = allocator.make_new<T>();
        out.push_back(record);
        read(*record);
        r.add(kind, record);
    }
}

bool read_unit(UnitReader& r, UnitResource& u, Allocator& allocator) {
    u.version = r.u32_();
    read_table(r, allocator, u.geometries, table_geometry, 60, [&](UnitGeometry& g) { read_geometry(r, g); });
    read_table(r, allocator, u.skins, table_skin, 12, [&](UnitSkin& s) { read_skin(r, s); });
    r.bytes(u.simple_animation);
    read_groups(r, u.simple_animation_groups);
    read_scene_graph(r, u.scene_graph);
    // The node count taken next limits the node indices of meshes, cameras and lights, so the
    // graph must have been read successfully first.
    if (!r.ok())
        return false;
    const u32 nodes = u.scene_graph.node_count;
    read_table(r, allocator, u.node_references, table_node_reference, 8, [&](UnitNodeReference& n) {
        n.first = r.u32_();
        n.graph = nullptr;
        n.third = r.u32_();
    });
    read_table(r, allocator, u.meshes, table_mesh, 20, [&](UnitMesh& m) {
        m.name_id = r.u32_();
        m.node = r.u32_();
        // A mesh must have a geometry but may lack a skin: index 0 fails the first call and gives
        // null in the second.
        m.geometry = static_cast<const UnitGeometry*>(r.reference(table_geometry, false));
        m.skin = static_cast<const UnitSkin*>(r.reference(table_skin, true));
        m.culling_flags = r.u32_();
        if (m.node >= nodes)
            r.fail();
    });
    read_table(r, allocator, u.actors, table_actor, 101, [&](UnitActor& a) { read_actor(r, a); });
    read_table(r, allocator, u.cameras, table_camera, 24, [&](UnitCamera& c) {
        c.name_id = r.u32_();
        c.node = r.u32_();
        c.near_range = r.f32_();
        c.far_range = r.f32_();
        c.vertical_fov = r.f32_();
        c.projection = r.u32_();
        if (c.node >= nodes)
            r.fail();
    });
    read_table(r, allocator, u.lights, table_light, 48, [&](UnitLight& l) {
        l.name_id = r.u32_();
        l.node = r.u32_();
        for (f32& c : l.colour)
            c = r.f32_();
        l.falloff_start = r.f32_();
        l.falloff_end = r.f32_();
        l.falloff_exponent = r.f32_();
        l.spot_angle_start = r.f32_();
        l.spot_angle_end = r.f32_();
        // The stream holds the type before the flags, the reverse of their order in the struct, so
        // these fields cannot be read as one block.
        l.type = r.u32_();
        l.flags = r.u32_();
        if (l.node >= nodes)
            r.fail();
    });
    read_table(r, allocator, u.lods, table_lod, 40, [&](UnitLod& l) { read_lod(r, l, u.meshes.size()); });
    // A joint takes at least 125 bytes: a 4-byte name, a 1-byte enabled flag and 30 words. The
    // words that depend on its kind come on top.
    const u32 joints = r.count(125);
    u.joints.resize(joints);
    for (UnitJoint& j : u.joints)
        read_joint(r, j);
    const u32 movers = r.count(28);
    u.movers.resize(movers);
    for (UnitMover& m : u.movers)
        for (u32& w : m.words)
            w = r.u32_();
    const u32 pairs = r.count(8);
    u.ignored_actor_pairs.resize(pairs);
    for (UnitActorPair& p : u.ignored_actor_pairs) {
        p.a = r.u32_();
        p.b = r.u32_();
        if (p.a >= u.actors.size() || p.b >= u.actors.size())
            r.fail();
    }
    const u32 strings = r.count(12);
    u.string_pairs.resize(strings);
    for (UnitStringPair& s : u.string_pairs) {
        s.id = r.u32_();
        r.text(s.first);
        r.text(s.second);
    }
    u.bones = r.u8_();
    r.text(u.state_machine);
    r.bytes(u.data_block);
    read_groups(r, u.visibility_groups);
    r.bytes(u.flow_graph);
    r.bytes(u.flow_variables);
    if (!r.ok())
        return false;
    // These checks wait until everything is read, because the animation groups precede the scene
    // graph whose nodes they index. Visibility groups index meshes instead.
    if (!ScriptDataStore::is_valid_image(u.data_block.data(), u.data_block.size()))
        r.fail("its script data block is malformed");
    else if (!groups_valid(u.simple_animation_groups, nodes) || !groups_valid(u.visibility_groups, u.meshes.size()))
        r.fail("its index groups are out of order or index past their tables");
    return r.ok();
}

RenderResourceContextLookup context_lookup = nullptr;

}  // namespace

UnitResource* load_unit_resource(const Id64& name, StreamReader& data, Allocator& allocator,
                                 RenderResourceContext* context) {
    UnitResource* unit = allocator.make_new<UnitResource>(allocator);
    if (!unit)
        return nullptr;
    UnitReader reader(data, allocator);
    // Deleting the unit also frees the records read before the failure, since its tables already
    // own them.
    if (!read_unit(reader, *unit, allocator) || data.failed()) {
        data.mark_failed();
        allocator.delete_object(unit);
        return nullptr;
    }
    unit->name = name;
    // Only a unit that passed every check gets here, so a refused one leaves no recorded GPU
    // creations to undo.
    if (context)
        for (UnitGeometry* g : unit->geometries)
            create_mesh_geometry(g->resources, *context);
    return unit;
}

void unload_unit_resource(UnitResource* resource, Allocator& allocator, RenderResourceContext* context) {
    if (!resource)
        return;
    // The releases need the descriptions stored in each geometry, so they must be recorded before
    // the resource is deleted.
    if (context)
        for (UnitGeometry* g : resource->geometries)
            release_mesh_geometry(g->resources, *context);
    allocator.delete_object(resource);
}

// Narrows to the first group whose id is not below name_id. For ids 3, 7, 7, 9 and name 7, high
// drops to 2 and then 1, low rises to 1, and group 1 is returned. An empty array gives null at
// once.
const UnitIndexGroup* find_index_group(const Array<UnitIndexGroup>& groups, u32 name_id) {
    u32 low = 0, high = groups.size();
    while (low < high) {
        const u32 mid = (low + high) / 2;
        if (groups[mid].name_id < name_id)
            low = mid + 1;
        else
            high = mid;
    }
    return low < groups.size() && groups[low].name_id == name_id ? &groups[low] : nullptr;
}

void set_unit_resource_context_lookup(RenderResourceContextLookup lookup) { context_lookup = lookup; }

RenderResourceContext* resource_context_for_tag(u32 tag) { return context_lookup && tag ? context_lookup(tag) : nullptr; }

// Tag 0 names no context, as does a missing lookup; the unit is then loaded without recording GPU
// creations. Unloading resolves its tag in the same way, so both calls need the same tag for the
// releases to reach the right context.
void* load_unit_resource_callback(void*, const Id64* name, StreamReader& data, Allocator& allocator, u32 tag) {
    RenderResourceContext* context = context_lookup && tag ? context_lookup(tag) : nullptr;
    return load_unit_resource(*name, data, allocator, context);
}

void unload_unit_resource_callback(void*, void* resource, Allocator& allocator, u32 tag) {
    RenderResourceContext* context = context_lookup && tag ? context_lookup(tag) : nullptr;
    unload_unit_resource(static_cast<UnitResource*>(resource), allocator, context);
}

namespace {
UnitPhysicsMeshFunction make_physics_meshes = nullptr;
UnitPhysicsMeshFunction free_physics_meshes = nullptr;
void* physics_mesh_user = nullptr;
}  // namespace

// Both functions share one user pointer. Actors brought in while no function is set are not
// revisited when one is set later.
void set_unit_physics_mesh_functions(UnitPhysicsMeshFunction make, UnitPhysicsMeshFunction free, void* user) {
    make_physics_meshes = make;
    free_physics_meshes = free;
    physics_mesh_user = user;
}

// Triangle and convex shapes get their physics meshes from the physics SDK.
void bring_in_unit_resource(void*, void* resource) {
    // The actors are passed as mutable records, so the installed function can store its meshes in
    // them for every unit made from this resource.
    if (make_physics_meshes)
        for (UnitActor* actor : static_cast<UnitResource*>(resource)->actors)
            make_physics_meshes(*actor, physics_mesh_user);
}

void bring_out_unit_resource(void*, void* resource) {
    if (free_physics_meshes)
        for (UnitActor* actor : static_cast<UnitResource*>(resource)->actors)
            free_physics_meshes(*actor, physics_mesh_user);
}

}  // namespace torven
