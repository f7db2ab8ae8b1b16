/*
 * Reads settings text descriptions of units, levels, physics properties, animations, bone lists
 * and camera animations into the source structures declared for them. The text form of a parse
 * function turns the text into a Value and hands it to the form that takes a Value, which first
 * refuses unknown top-level keys and then runs one reader per section. The readers are chained so
 * that the first refusal stops the work and leaves its reason in error. In a unit the order of the
 * sections matters, because later ones turn names into indices of nodes, meshes and actors read
 * before them. A refusal part way can leave the output half filled, so use it only after a return
 * of true.
 */
#include "content/scene_source.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <map>

#include "content/content_ids.h"
#include "content/description_reading.h"
#include "content/flow_graph_writer.h"
#include "content/mesh_shapes.h"
#include "content/settings_text_parser.h"

namespace torven::content {

namespace description {

// Returns false so that a reader can refuse and leave in one statement. A null error is allowed
// and drops the message.
bool refuse(std::string* error, const std::string& why) {
    if (error)
        *error = why;
    return false;
}

// The prefix for messages about one value. A line of 0 or less counts as unknown and gives an
// empty prefix.
std::string line_of(const Value& v) { return v.line > 0 ? "line " + std::to_string(v.line) + ": " : ""; }

bool is_number(const Value& v) { return v.type == Value::Type::integer || v.type == Value::Type::real; }
// Meaningful only once is_number holds, since other types fall through to the integer field.
// Integers are rounded to the nearest float from 2^24 upwards: 16777217 comes back as 16777216.
float number_of(const Value& v) { return v.type == Value::Type::real ? v.real : static_cast<float>(v.integer); }

// An object whose keys are all among the allowed ones; where names it.
bool object_with(const Value& value, std::initializer_list<const char*> allowed, const std::string& where,
                 std::string* error) {
    if (value.type != Value::Type::object)
        return refuse(error, where + " is not an object");
    // Refusing unknown keys means that a misspelt optional key, such as "postion", is reported and
    // does not silently leave the default in place.
    for (const auto& entry : value.entries) {
        bool known = false;
        for (const char* key : allowed)
            known = known || entry.first == key;
        if (!known)
            return refuse(error, where + " has the unknown key " + entry.first);
    }
    return true;
}

// The N finite numbers of an array value.
template <std::size_t N>
bool numbers_of(const Value& value, std::array<float, N>& out) {
    if (value.type != Value::Type::array || value.elements.size() != N)
        return false;
    // Writes as it goes, so a refusal at the third element leaves the first two already changed in
    // out. Callers give up on a false return and do not use the array. Integers and reals may be
    // mixed in one array.
    for (std::size_t i = 0; i < N; ++i) {
        if (!is_number(value.elements[i]) || !std::isfinite(number_of(value.elements[i])))
            return false;
        out[i] = number_of(value.elements[i]);
    }
    return true;
}

// The array of N numbers at key; absent: out keeps its values.
template <std::size_t N>
bool optional_numbers(const Value& object, const char* key, std::array<float, N>& out, const std::string& where,
                      std::string* error) {
    // The default lives in the caller's array, which is why it has to be filled before the call. A
    // key that is present must give all N numbers; there is no partial override.
    const Value* value = object.find(key);
    if (value && !numbers_of(*value, out))
        return refuse(error, where + ": " + key + " is not " + std::to_string(N) + " numbers");
    return true;
}

// Tests presence alone and leaves the checks of type and length to optional_numbers, which would
// take a missing key as a reason to keep the default.
template <std::size_t N>
bool required_numbers(const Value& object, const char* key, std::array<float, N>& out, const std::string& where,
                      std::string* error) {
    if (!object.find(key))
        return refuse(error, where + " has no " + key);
    return optional_numbers(object, key, out, where, error);
}

// A finite number of at least 0 at key; absent: out keeps its value.
bool optional_number(const Value& object, const char* key, float& out, const std::string& where,
                     std::string* error) {
    const Value* value = object.find(key);
    if (!value)
        return true;
    // The finite test has to stand beside the sign test: a NaN compares false with 0 and would
    // pass as not negative. 0 itself is accepted, so callers that need more than 0 check that
    // themselves.
    if (!is_number(*value) || !std::isfinite(number_of(*value)) || number_of(*value) < 0)
        return refuse(error, where + ": " + key + " is not a number of at least 0");
    out = number_of(*value);
    return true;
}

// Takes true and false alone; a 0 or 1 in the description is refused and not converted. An absent
// key keeps the value that the caller put in out.
bool optional_flag(const Value& object, const char* key, bool& out, const std::string& where, std::string* error) {
    const Value* value = object.find(key);
    if (!value)
        return true;
    if (value->type != Value::Type::boolean)
        return refuse(error, where + ": " + key + " is not true or false");
    out = value->boolean;
    return true;
}

// Reads a text that must be present and not empty. Several callers use it for optional texts too,
// by calling it only after they have found the key, so that an empty text is refused there as
// well.
bool required_text(const Value& object, const char* key, std::string& out, const std::string& where,
                   std::string* error) {
    const Value* value = object.find(key);
    // The ending depends on the key: for "name" the message reads "node 0 has no name", for
    // "material" it reads "mesh 0 has no material name".
    if (!value)
        return refuse(error, where + " has no " + key + (std::string(key) == "name" ? "" : " name"));
    if (value->type != Value::Type::string)
        return refuse(error, where + ": " + key + " is not a text");
    if (value->text.empty())
        return refuse(error, where + ": " + key + " is an empty text");
    out = value->text;
    return true;
}

// The elements of the array at key (none when absent).
bool optional_list(const Value& root, const char* key, const std::vector<Value>*& out, std::string* error) {
    // One shared empty list lets callers loop without a null test. Otherwise out points into root,
    // so the list is valid only while root lives and is not changed. An absent key and an empty
    // array look the same to the caller, who must look the key up again to tell them apart.
    static const std::vector<Value> none;
    out = &none;
    const Value* value = root.find(key);
    if (!value)
        return true;
    if (value->type != Value::Type::array)
        return refuse(error, std::string(key) + " is not an array");
    out = &value->elements;
    return true;
}

// Unlike optional_list this reports an absent key as a null out with a return of true, so callers
// test the pointer before they use it.
bool optional_table(const Value& root, const char* key, const Value*& out, std::string* error) {
    out = root.find(key);
    if (out && out->type != Value::Type::object)
        return refuse(error, std::string(key) + " is not an object");
    return true;
}

bool read_root(const std::string& text, Value& root, std::string* error) {
    std::string why;
    // refuse returns false, so the whole expression is true exactly when the text was parsed, and
    // the parser's reason is copied out only on failure.
    return parse_settings_text(text, root, &why) || refuse(error, why);
}

bool root_with(const Value& root, std::initializer_list<const char*> allowed, std::string* error) {
    return object_with(root, allowed, "the description", error);
}

}  // namespace description

namespace {

using namespace description;

// The row-vector pose of a rotation quaternion (normalised; a zero one is the
// identity) and a translation.
Matrix pose_matrix(const std::array<float, 4>& q, const std::array<float, 3>& t) {
    // Normalising here lets a description give a quaternion of another length: [0 0 1 1] becomes z
    // = w = 0.707. Then 1 - 2zz is 0 and 2zw is 1, so the first row is 0 1 0 and the x axis turns
    // onto y, a quarter turn about z. For a zero quaternion s is 0 and w is set to 1, which gives
    // the identity and avoids dividing by 0.
    const float length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    const float s = length > 0 ? 1 / length : 0;
    const float x = q[0] * s, y = q[1] * s, z = q[2] * s, w = length > 0 ? q[3] * s : 1;
    return Matrix{1 - 2 * (y * y + z * z), 2 * (x * y + z * w),     2 * (x * z - y * w),     0,
                  2 * (x * y - z * w),     1 - 2 * (x * x + z * z), 2 * (y * z + x * w),     0,
                  2 * (x * z + y * w),     2 * (y * z - x * w),     1 - 2 * (x * x + y * y), 0,
                  t[0],                    t[1],                    t[2],                    1};
}

// With row vectors the left matrix acts first: v * product(a, b) is v turned by a and then by b.
// Callers rely on this order, as in local times parent world. The sum is built with +=, so m has
// to start at zero.
Matrix product(const Matrix& a, const Matrix& b) {
    Matrix m{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            for (int k = 0; k < 4; ++k)
                m[r * 4 + c] += a[r * 4 + k] * b[k * 4 + c];
    return m;
}

// Index of that name among the names (of nodes, meshes) read so far, or -1.
int index_named(const std::vector<std::string>& names, const std::string& name) {
    // Compares exact text and returns the first match. The index found is used directly in the
    // list that runs parallel to names, so the two must be filled in the same order.
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name)
            return static_cast<int>(i);
    return -1;
}

// Fills out.nodes and names side by side, so that names[i] is the name of out.nodes[i]. The other
// sections of a unit use that pairing to turn a node name into an index, which is why this reader
// has to run before them.
bool read_nodes(const Value& root, UnitSource& out, std::vector<std::string>& names, std::string* error) {
    const std::vector<Value>* nodes;
    if (!optional_list(root, "nodes", nodes, error))
        return false;
    if (nodes->empty()) {
        // A unit without a node list gets a single node called root. Index 0 then exists for the
        // sections that fall back to the root when they give no node.
        out.nodes.push_back(UnitNodeSource{});
        out.nodes.back().name_id = content_id32("root");
        names.push_back("root");
        return true;
    }
    if (nodes->size() > 504)
        return refuse(error, "more than 504 nodes");
    for (std::size_t i = 0; i < nodes->size(); ++i) {
        const Value& node = (*nodes)[i];
        const std::string where = "node " + std::to_string(i);
        std::string name;
        std::array<float, 3> position{0, 0, 0};
        // The unturned quaternion, x y z w with w = 1, so a node without a rotation keeps its
        // parent's orientation.
        std::array<float, 4> rotation{0, 0, 0, 1};
        if (!object_with(node, {"name", "parent", "position", "rotation"}, where, error) ||
            !required_text(node, "name", name, where, error) ||
            !optional_numbers(node, "position", position, where, error) ||
            !optional_numbers(node, "rotation", rotation, where, error))
            return false;
        // Nodes are referred to by name, and index_named stops at the first match, so a second
        // node of the same name could not be reached.
        if (index_named(names, name) >= 0)
            return refuse(error, where + ": the name " + name + " is given twice");
        UnitNodeSource n;
        n.name_id = content_id32(name);
        n.local = pose_matrix(rotation, position);
        // The parent must already be in names, so its world matrix is finished and can be
        // multiplied at once. A node's own name is added at the end of the loop, so it cannot be
        // its own parent, and cycles cannot form. With unrotated nodes, a child at z = 2 under a
        // parent at z = 1 gets a world z of 3.
        if (const Value* parent = node.find("parent")) {
            const int at = parent->type == Value::Type::string ? index_named(names, parent->text) : -1;
            if (at < 0)
                return refuse(error, where + ": the parent is not the name of an earlier node");
            n.parent = at;
            n.world = product(n.local, out.nodes[static_cast<std::size_t>(at)].world);
        } else if (i > 0) {
            // Reached by a later node without a parent. The first node takes the branch below, and
            // it cannot name a parent either, since names is still empty when it is read. The unit
            // thus has exactly one root, at index 0.
            return refuse(error, where + " has no parent (only the first node is the root)");
        } else {
            n.world = n.local;
        }
        names.push_back(name);
        out.nodes.push_back(n);
    }
    return true;
}

// The node that the value of "node" names, the root when absent.
bool node_index(const Value& object, const std::vector<std::string>& names, const std::string& where,
                std::uint32_t& out, std::string* error) {
    // Set before the lookup, so an absent key gives the root, index 0.
    out = 0;
    const Value* node = object.find("node");
    if (!node)
        return true;
    if (node->type != Value::Type::string)
        return refuse(error, where + ": node is not a text");
    const int at = index_named(names, node->text);
    if (at < 0)
        return refuse(error, where + ": node: " + node->text + " names no node of the unit");
    out = static_cast<std::uint32_t>(at);
    return true;
}

// The indices that a list of names picks out of names, in list order.
bool indices_of(const Value& list, const std::vector<std::string>& names, const std::string& what,
                std::vector<std::uint32_t>& out, const std::string& where, std::string* error) {
    // An empty list is refused along with a value that is not an array. Indices are appended to
    // out without clearing it, so callers pass an empty vector. A name given twice is accepted and
    // its index appears twice, which callers with a limit on the count have to allow for.
    if (list.type != Value::Type::array || list.elements.empty())
        return refuse(error, where + " is not a list of " + what + " names");
    for (const Value& name : list.elements) {
        const int at = name.type == Value::Type::string ? index_named(names, name.text) : -1;
        if (at < 0)
            return refuse(error, where + ": " + (name.type == Value::Type::string ? name.text : "a value") +
                                     " names no " + what + " of the unit");
        out.push_back(static_cast<std::uint32_t>(at));
    }
    return true;
}

bool read_box(const Value& object, std::array<float, 3>& h, const std::string& where, std::string* error) {
    if (!required_numbers(object, "box", h, where, error))
        return false;
    // Written as a negated "above 0", so a half extent of 0 is refused together with the negative
    // ones.
    for (float v : h)
        if (!(v > 0))
            return refuse(error, where + ": the box's half extents must be above 0");
    return true;
}

// The mesh's solid: box = [hx hy hz] (half extents, also left in h),
// sphere = radius or cone = [radius height], exactly one of them.
bool read_shape(const Value& mesh, const std::string& material, UnitGeometrySource& out, std::array<float, 3>& h,
                const std::string& where, std::string* error) {
    // Counts the solids given, so a mesh with none and a mesh with two both end in the same
    // refusal. From here on exactly one of the three keys is known to be present, which is why the
    // last branch can take the box without asking.
    const int given = (mesh.find("box") ? 1 : 0) + (mesh.find("sphere") ? 1 : 0) + (mesh.find("cone") ? 1 : 0);
    if (given != 1)
        return refuse(error, where + ": a mesh is one box, sphere or cone");
    if (mesh.find("sphere")) {
        float radius = 0;
        // The optional reader will do because the key is known to be present. It refuses negative
        // and non-finite values, and the test after it removes 0, the value it still lets through.
        if (!optional_number(mesh, "sphere", radius, where, error))
            return false;
        if (!(radius > 0))
            return refuse(error, where + ": the sphere's radius must be above 0");
        out = sphere_geometry(radius, material);
        return true;
    }
    if (mesh.find("cone")) {
        std::array<float, 2> size{};
        if (!required_numbers(mesh, "cone", size, where, error))
            return false;
        if (!(size[0] > 0) || !(size[1] > 0))
            return refuse(error, where + ": the cone's radius and height must be above 0");
        out = cone_geometry(size[0], size[1], material);
        return true;
    }
    // Only this branch fills h. The caller needs the half extents again to build a skinned box,
    // and refuses a skin on a sphere or cone.
    if (!read_box(mesh, h, where, error))
        return false;
    out = box_geometry(h, material);
    return true;
}

// materials = ["a" "b" ...] (1 to 6, in place of material): the box's six
// faces are shared out among them in face order, one batch each.
bool split_box_materials(const Value& list, UnitGeometrySource& g, const std::string& where, std::string* error) {
    if (list.type != Value::Type::array || list.elements.empty() || list.elements.size() > 6)
        return refuse(error, where + ": materials is not a list of 1 to 6 names");
    const std::uint32_t n = static_cast<std::uint32_t>(list.elements.size());
    // The box arrives with the material and batches it was built with. Both are replaced whole
    // here, so that batch k refers to name k.
    g.material_names.clear();
    g.batches.clear();
    for (std::uint32_t k = 0; k < n; ++k) {
        const Value& name = list.elements[k];
        if (name.type != Value::Type::string || name.text.empty())
            return refuse(error, where + ": materials holds something that is not a name");
        g.material_names.push_back(name.text);
        // Integer division spreads six faces over n names without a gap or an overlap, because the
        // end for k is the first for k + 1. Four names get faces 0-1, 1-3, 3-4 and 4-6 with the
        // end excluded, so one, two, one and two faces. The batch numbers are doubled, as a face
        // is two triangles: the second name gets 2 and 4.
        const std::uint32_t first = k * 6 / n, end = (k + 1) * 6 / n;
        g.batches.push_back(UnitBatchSource{k, 2 * first, 2 * (end - first), 0});
    }
    return true;
}

// skin = ["lower" "upper"]: the bones of a skinned box, nodes of the unit,
// no more than a unit has nodes (which keeps the box's vertices within its
// 16-bit indices).
bool read_skin_bones(const Value& skin, const std::vector<std::string>& names, const std::string& where,
                     std::vector<std::uint32_t>& bones, std::string* error) {
    // The limit has to be tested on the list itself: a name may be repeated, so the number of
    // nodes does not bound its length. A value that is not an array passes this test and is
    // refused by indices_of.
    if (skin.type == Value::Type::array && skin.elements.size() > 504)
        return refuse(error, where + ": skin has more than 504 bones");
    return indices_of(skin, names, "node", bones, where + ": skin", error);
}

// The rigid inverse of a row-vector pose: rotation transposed, translation
// turned back.
Matrix rigid_inverse(const Matrix& m) {
    // The short form of the inverse holds only for a matrix without scale or shear. Node poses
    // meet that, as they are products of matrices from pose_matrix, which normalises its
    // quaternion.
    Matrix out = identity_matrix();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[r * 4 + c] = m[c * 4 + r];
    // Each component is the negated dot product of the translation with a row of the rotation,
    // which is the translation carried through the transposed rotation. An unrotated pose at 1 2 3
    // gives -1 -2 -3.
    for (int c = 0; c < 3; ++c)
        out[12 + c] = -(m[12] * m[c * 4] + m[13] * m[c * 4 + 1] + m[14] * m[c * 4 + 2]);
    return out;
}

// A skin whose bones sit where the unit's nodes are: each inverse bind
// matrix takes the mesh node's space into its bone's, so the unit as
// described draws the box unbent. One bone set of every bone, in order.
UnitSkinSource skin_for(const UnitSource& unit, std::uint32_t mesh_node, const std::vector<std::uint32_t>& bones) {
    // Needs the world matrices of the mesh's node and of the bones, so the nodes must be complete
    // before a skin is made.
    UnitSkinSource skin;
    skin.bone_nodes = bones;
    std::vector<std::uint32_t> set;
    for (std::uint32_t bone : bones) {
        // Goes from the mesh node's space to the unit's and from there into the bone's. With
        // unrotated nodes, a mesh node at z = 1 and a bone at z = 3 give a matrix that moves by z
        // = -2.
        skin.inverse_bind.push_back(product(unit.nodes[mesh_node].world, rigid_inverse(unit.nodes[bone].world)));
        // The set holds positions within bone_nodes and not node indices: three bones give 0, 1, 2
        // whatever nodes they are. The size is read before the push, so it is the next position.
        set.push_back(static_cast<std::uint32_t>(set.size()));
    }
    skin.bone_sets.push_back(set);
    return skin;
}

// Works in two passes. The first reads and checks each mesh and collects its geometry and, if it
// has one, its skin; the second gives the meshes their references, which depend on how many
// geometries there are in the end. Until then the mesh records and their skin numbers wait in two
// local lists that run parallel.
bool read_meshes(const Value& root, UnitSource& out, const std::vector<std::string>& names, std::string* error) {
    const std::vector<Value>* meshes;
    if (!optional_list(root, "meshes", meshes, error))
        return false;
    // References count geometries first, then skins: the meshes follow once
    // all are known.
    std::vector<UnitMeshSource> records;
    std::vector<int> skin_of;
    for (std::size_t i = 0; i < meshes->size(); ++i) {
        const Value& mesh = (*meshes)[i];
        const std::string where = "mesh " + std::to_string(i);
        std::string name, material;
        std::uint32_t node = 0;
        bool shadows = false;
        const Value* several = mesh.find("materials");
        const Value* skin = mesh.find("skin");
        std::vector<std::uint32_t> bones;
        UnitGeometrySource geometry;
        std::array<float, 3> h{};
        // The order in this chain matters: read_shape needs the material that required_text has
        // just filled, and leaves the half extents for the skinned box below. The material is
        // required only when materials is absent; with materials the geometry is first built with
        // an empty name, which split_box_materials replaces.
        if (!object_with(mesh, {"name", "node", "box", "sphere", "cone", "material", "materials", "cast_shadows", "skin"},
                         where, error) ||
            !required_text(mesh, "name", name, where, error) ||
            (!several && !required_text(mesh, "material", material, where, error)) ||
            !read_shape(mesh, material, geometry, h, where, error) || !node_index(mesh, names, where, node, error) ||
            !optional_flag(mesh, "cast_shadows", shadows, where, error) ||
            (skin && !read_skin_bones(*skin, names, where, bones, error)))
            return false;
        // The combinations are checked after the single values, so that a mistake inside one value
        // is reported first. Materials and skins both rest on a box: the first shares out its six
        // faces, the second rebuilds it from its half extents, and the two exclude each other.
        if (several && mesh.find("material"))
            return refuse(error, where + " gives both material and materials");
        if (several && !mesh.find("box"))
            return refuse(error, where + ": materials shares out the faces of a box only");
        if (skin && !mesh.find("box"))
            return refuse(error, where + ": only a box is skinned");
        if (several && skin)
            return refuse(error, where + ": a skinned box takes one material");
        // Replaces the plain box that read_shape made. The bone count is passed on because the
        // vertices are laid out for that number of bones.
        if (skin)
            geometry = skinned_box_geometry(h, material, static_cast<std::uint32_t>(bones.size()));
        if (several && !split_box_materials(*several, geometry, where, error))
            return false;
        out.geometries.push_back(geometry);
        // Takes the size before the push below, so it is the index that this mesh's skin is about
        // to get. -1 marks a mesh without one.
        skin_of.push_back(skin ? static_cast<int>(out.skins.size()) : -1);
        if (skin)
            out.skins.push_back(skin_for(out, node, bones));
        // Culling flag 1: the mesh gets a render object and is drawn; 2: it
        // is also among the shadow casters.
        records.push_back(UnitMeshSource{content_id32(name), node, 0, 0, shadows ? 3u : 1u});
    }
    // Runs after the last geometry has been added: skins are counted behind the geometries, so a
    // skin reference worked out in the first loop would be wrong as soon as another mesh followed.
    // A mesh without a skin keeps the 0 it was created with.
    for (std::size_t i = 0; i < records.size(); ++i) {
        records[i].geometry_reference = out.table_geometry(static_cast<std::uint32_t>(i));
        if (skin_of[i] >= 0)
            records[i].skin_reference = out.table_skin(static_cast<std::uint32_t>(skin_of[i]));
        out.meshes.push_back(records[i]);
    }
    return true;
}

bool read_cameras(const Value& root, UnitSource& out, const std::vector<std::string>& names, std::string* error) {
    const std::vector<Value>* cameras;
    if (!optional_list(root, "cameras", cameras, error))
        return false;
    for (std::size_t i = 0; i < cameras->size(); ++i) {
        const Value& camera = (*cameras)[i];
        const std::string where = "camera " + std::to_string(i);
        std::string name;
        // The values a camera keeps when the description is silent: the root node, near 0.1, far
        // 1000 and a vertical field of view of 0.9 radians.
        UnitCameraSource c{0, 0, 0.1f, 1000.0f, 0.9f, 1};
        if (!object_with(camera, {"name", "node", "near", "far", "vertical_fov"}, where, error) ||
            !required_text(camera, "name", name, where, error) || !node_index(camera, names, where, c.node, error) ||
            !optional_number(camera, "near", c.near_range, where, error) ||
            !optional_number(camera, "far", c.far_range, where, error) ||
            !optional_number(camera, "vertical_fov", c.vertical_fov, where, error))
            return false;
        // Checks the final values, defaults included. A camera that gives only near = 2000 is
        // therefore refused, because far is still 1000.
        if (!(c.near_range > 0 && c.far_range > c.near_range && c.vertical_fov > 0 && c.vertical_fov < 3.14159f))
            return refuse(error, where + ": needs 0 < near < far and a vertical_fov between 0 and pi");
        c.name_id = content_id32(name);
        out.cameras.push_back(c);
    }
    return true;
}

// Lights: {name, node, colour = [r, g, b], falloff_start, falloff_end,
// falloff_exponent, type = "omni" or "spot", spot_start, spot_end (radians),
// cast_shadows}; absent values take a new light's defaults.
bool read_lights(const Value& root, UnitSource& out, const std::vector<std::string>& names, std::string* error) {
    const std::vector<Value>* lights;
    if (!optional_list(root, "lights", lights, error))
        return false;
    for (std::size_t i = 0; i < lights->size(); ++i) {
        const Value& light = (*lights)[i];
        const std::string where = "light " + std::to_string(i);
        std::string name, type = "omni";
        std::array<float, 3> colour{1, 1, 1};
        bool shadows = false;
        // A light that gives just a name is a white omni light at the root, fading from 0 to 8
        // with an exponent of 1. The default spot_end is 3.1415, a little below pi, so that it
        // passes the check on cone angles further down.
        UnitLightSource l{0, 0, {1, 1, 1}, 0, 8, 1, 0, 3.1415f, 0, 0};
        const Value* type_value = light.find("type");
        // The colour is tested for being three finite numbers and nothing more, so components
        // above 1 are accepted. The other numbers go through optional_number and cannot be
        // negative.
        if (!object_with(light, {"name", "node", "colour", "falloff_start", "falloff_end", "falloff_exponent", "type",
                                 "spot_start", "spot_end", "cast_shadows"},
                         where, error) ||
            !required_text(light, "name", name, where, error) || !node_index(light, names, where, l.node, error) ||
            !optional_numbers(light, "colour", colour, where, error) ||
            !optional_number(light, "falloff_start", l.falloff_start, where, error) ||
            !optional_number(light, "falloff_end", l.falloff_end, where, error) ||
            !optional_number(light, "falloff_exponent", l.falloff_exponent, where, error) ||
            !optional_number(light, "spot_start", l.spot_start, where, error) ||
            !optional_number(light, "spot_end", l.spot_end, where, error) ||
            !optional_flag(light, "cast_shadows", shadows, where, error) ||
            (type_value && !required_text(light, "type", type, where, error)))
            return false;
        if (type != "omni" && type != "spot")
            return refuse(error, where + ": type is \"omni\" or \"spot\"");
        // Compares the values after defaults have been applied: falloff_start = 10 without a
        // falloff_end is refused, since the end is still 8. Equal values are refused too, as the
        // fade would have no length.
        if (!(l.falloff_end > l.falloff_start))
            return refuse(error, where + ": falloff_end must be beyond falloff_start");
        // Whole cone angles (not negative, as read), of whose half the
        // renderer takes the tangent: a cone is narrower than half a turn, as
        // a script's setters take it.
        constexpr float pi = 3.14159265f;
        // The angle checks apply to omni lights as well, whatever the type, so a wrong angle does
        // not wait until the light is turned into a spot.
        if (!(l.spot_start < pi))
            return refuse(error, where + ": spot_start is an angle from 0 to below pi (radians)");
        if (!(l.spot_end < pi))
            return refuse(error, where + ": spot_end is an angle from 0 to below pi (radians)");
        // The cone fades from spot_start out to spot_end: one that would end
        // before it starts has no fade the renderer can draw.
        if (l.spot_start > l.spot_end)
            return refuse(error, where + ": spot_start is beyond spot_end");
        l.name_id = content_id32(name);
        std::copy(colour.begin(), colour.end(), l.colour);
        // The type is stored as a number, 1 for a spot and 0 for an omni light. This is where the
        // text, already checked above, is turned into it.
        l.type = type == "spot" ? 1 : 0;
        l.flags = shadows ? 1 : 0;
        out.lights.push_back(l);
    }
    return true;
}

// Reads the actors after the nodes, whose name ids and world poses it copies. Their order in
// out.actors is the order of the list, which joints and flow rely on when they look an actor up.
bool read_actors(const Value& root, UnitSource& out, const std::vector<std::string>& names, std::string* error) {
    const std::vector<Value>* actors;
    if (!optional_list(root, "actors", actors, error))
        return false;
    for (std::size_t i = 0; i < actors->size(); ++i) {
        const Value& actor = (*actors)[i];
        const std::string where = "actor " + std::to_string(i);
        std::string name, actor_template;
        std::uint32_t node = 0;
        const std::vector<Value>* shapes;
        // The shape list is fetched here and tested for being empty below, so a missing list and
        // an empty one get the same refusal.
        if (!object_with(actor, {"name", "node", "template", "shapes"}, where, error) ||
            !required_text(actor, "name", name, where, error) ||
            !required_text(actor, "template", actor_template, where, error) ||
            !node_index(actor, names, where, node, error) || !optional_list(actor, "shapes", shapes, error))
            return false;
        if (shapes->empty())
            return refuse(error, where + " has no shapes");
        UnitActorSource a;
        a.name_id = content_id32(name);
        a.template_id = content_id32(actor_template);
        // The actor keeps its node by name id and not by index, unlike meshes, cameras and lights.
        a.node_name_id = out.nodes[node].name_id;
        // The actor starts where its node is in the unit.
        a.pose = out.nodes[node].world;
        for (std::size_t k = 0; k < shapes->size(); ++k) {
            const Value& shape = (*shapes)[k];
            const std::string at = where + " shape " + std::to_string(k);
            std::string material, shape_template;
            std::array<float, 3> h{};
            if (!object_with(shape, {"box", "material", "template"}, at, error) ||
                !required_text(shape, "material", material, at, error) ||
                !required_text(shape, "template", shape_template, at, error) || !read_box(shape, h, at, error))
                return false;
            // The description has no offset for a shape, so the box sits in the actor's own frame
            // with an identity matrix. Several shapes of one actor therefore share one centre.
            a.shapes.push_back(UnitShapeSource{1, content_id32(material), content_id32(shape_template),
                                               identity_matrix(), {}, {h[0], h[1], h[2]}});
        }
        out.actors.push_back(a);
    }
    return true;
}

// events or triggers = [ { time = 0.5 name = "step" } ]: ascending times.
bool read_animation_events(const Value& root, const char* key, std::vector<AnimationEventSource>& out,
                           std::string* error) {
    const std::vector<Value>* events;
    if (!optional_list(root, key, events, error))
        return false;
    // Starts below 0 so that a first event at time 0 is accepted. Times cannot be negative,
    // because optional_number refuses them.
    float last = -1;
    for (std::size_t i = 0; i < events->size(); ++i) {
        const Value& event = (*events)[i];
        const std::string where = std::string(key) + " " + std::to_string(i);
        std::string name;
        float time = -1;
        if (!object_with(event, {"time", "name"}, where, error) || !required_text(event, "name", name, where, error) ||
            !optional_number(event, "time", time, where, error))
            return false;
        // Looks the key up again because optional_number treats its absence as success and would
        // leave -1 in time.
        if (!event.find("time"))
            return refuse(error, where + " has no time");
        // Equal times are allowed, so two events may fall on one moment: 0.5, 0.5, 0.7 passes and
        // 0.5, 0.4 does not. The keys of a track are stricter and must rise each time.
        if (time < last)
            return refuse(error, where + ": the times are not ascending from 0");
        last = time;
        out.push_back(AnimationEventSource{time, content_id32(name)});
    }
    return true;
}

// The largest key value magnitude the engine's animation loader accepts: its
// curves cannot overflow below it (docs/content_formats.md, "animation").
constexpr float max_animation_key_value = 1e18f;

// The numbers of an array from index first on, each at most
// max_animation_key_value in magnitude; what names them in the refusal.
bool within_animation_reach(const Value& array, std::size_t first, const std::string& what, const std::string& where,
                            std::string* error) {
    for (std::size_t i = first; i < array.elements.size(); ++i) {
        const Value& v = array.elements[i];
        // Values that are not numbers are skipped, as the caller's own check deals with them. The
        // bound itself is accepted. The comparison is negated, so a NaN would be refused too.
        if (is_number(v) && !(std::fabs(number_of(v)) <= max_animation_key_value))
            return refuse(error, line_of(v) + where + ": a value of " + what + " is beyond 1e18 in magnitude");
    }
    return true;
}

// The keys at key: arrays of width numbers, a time ascending from 0 and the
// values; with animation_reach the values are within the animation loader's
// bound.
bool read_track_keys(const Value& bone, const char* key, std::size_t width, std::vector<std::vector<float>>& out,
                     const std::string& where, std::string* error, bool animation_reach = false) {
    // Shared by the bones of an animation, which ask for the magnitude bound, and by camera
    // tracks, which do not. An absent or empty list returns true with no keys. Keys are appended
    // to out, so callers hand in an empty vector.
    const std::vector<Value>* keys;
    if (!optional_list(bone, key, keys, error))
        return false;
    float last = -1;
    for (const Value& k : *keys) {
        // Gathers only the finite numbers, so that one comparison of counts finds any bad element.
        // Both counts are needed: with a width of 4, the key [0 1 2 3 "x"] yields four numbers but
        // has five elements, and is refused.
        std::vector<float> values;
        for (const Value& v : k.elements)
            if (is_number(v) && std::isfinite(number_of(v)))
                values.push_back(number_of(v));
        if (k.type != Value::Type::array || values.size() != width || k.elements.size() != width)
            return refuse(error, where + ": a key of " + key + " is not " + std::to_string(width) + " numbers");
        // Starts at 1 because element 0 is the time, which is not a curve value.
        if (animation_reach && !within_animation_reach(k, 1, key, where, error))
            return false;
        // The times must rise strictly, so two keys cannot share one. The second test is needed
        // for the first key: -0.5 is above the starting -1 but still below 0.
        if (!(values[0] > last) || values[0] < 0)
            return refuse(error, where + ": the times of " + key + " are not ascending from 0");
        last = values[0];
        out.push_back(values);
    }
    return true;
}

// length and bones of an animation description (where names the object).
bool read_animation(const Value& root, AnimationSource& out, const std::string& where, std::string* error) {
    // Resets the whole source, events and triggers included. Those lists therefore have to be read
    // after this call.
    out = AnimationSource{};
    // Asked for separately because optional_number would accept a missing length and leave the
    // default.
    if (!root.find("length"))
        return refuse(error, where + " has no length");
    const std::vector<Value>* bones;
    if (!optional_number(root, "length", out.length, where, error) || !optional_list(root, "bones", bones, error))
        return false;
    // A bone's place in the list is its only identity, since the bones carry no name here. A
    // simple animation matches bone b to the b-th node of a group.
    if (bones->empty() || bones->size() > 1024)
        return refuse(error, "an animation has 1 to 1024 bones");
    for (std::size_t b = 0; b < bones->size(); ++b) {
        const Value& bone = (*bones)[b];
        const std::string at = "bone " + std::to_string(b);
        AnimationBoneSource source;
        std::vector<std::vector<float>> positions, rotations;
        // The widths are one time plus the values: 4 for a position x y z and 5 for a rotation
        // quaternion. The fixed position and rotation are read first and stay at their defaults
        // when absent.
        if (!object_with(bone, {"position", "rotation", "positions", "rotations"}, at, error) ||
            !optional_numbers(bone, "position", source.position, at, error) ||
            !optional_numbers(bone, "rotation", source.rotation, at, error) ||
            !read_track_keys(bone, "positions", 4, positions, at, error, true) ||
            !read_track_keys(bone, "rotations", 5, rotations, at, error, true))
            return false;
        // The fixed pose is held to the same bound as the keys, but from element 0 on, because it
        // has no time in front. optional_numbers has tested only that the values are finite.
        for (const char* pose : {"position", "rotation"})
            if (const Value* value = bone.find(pose); value && !within_animation_reach(*value, 0, pose, at, error))
                return false;
        // Splits a flat key into its time and its values. The indices are valid because
        // read_track_keys has let through keys of exactly that width.
        for (const auto& k : positions)
            source.positions.push_back({k[0], {k[1], k[2], k[3]}});
        for (const auto& k : rotations)
            source.rotations.push_back({k[0], {k[1], k[2], k[3], k[4]}});
        out.bones.push_back(source);
    }
    return true;
}

// Gives the bits of a float as a word, for records that mix floats and integers in one row of
// words. 1.0 becomes 0x3F800000, where a cast would give 1. memcpy is the defined way to
// reinterpret the bits.
std::uint32_t float_word(float v) {
    std::uint32_t w;
    std::memcpy(&w, &v, 4);
    return w;
}

// Named index groups `{ name = [names] }`, sorted by name id as the loader
// searches them.
bool read_index_groups(const Value& root, const char* key, const std::vector<std::string>& names, const char* what,
                       std::vector<UnitIndexGroupSource>& out, std::string* error) {
    const Value* groups;
    if (!optional_table(root, key, groups, error))
        return false;
    // An absent table gives an empty map, so the loop is skipped. The chosen map is a temporary
    // that lives until the loop ends, and the references in it do not outlast a round.
    for (const auto& [name, list] : groups ? groups->entries : std::map<std::string, Value>{}) {
        UnitIndexGroupSource group{content_id32(name), {}};
        if (!indices_of(list, names, what, group.indices, std::string(key) + " " + name, error))
            return false;
        out.push_back(group);
    }
    // The map hands the groups over in the order of their names, which is not the order of their
    // ids, so they have to be sorted again.
    std::sort(out.begin(), out.end(),
              [](const UnitIndexGroupSource& a, const UnitIndexGroupSource& b) { return a.name_id < b.name_id; });
    // The names themselves are unique, being keys of a map, so two equal ids mean that different
    // names share one. A search by id could not tell the two groups apart, hence the refusal.
    for (std::size_t i = 1; i < out.size(); ++i)
        if (out[i].name_id == out[i - 1].name_id)
            return refuse(error, std::string(key) + ": two group names share an id");
    return true;
}

// mover = { height radius collision_filter slope_limit step_offset }: the
// unit's character mover, standing on the root's origin; it moves through
// the collision filter "default" unless another is named.
bool read_mover(const Value& root, UnitSource& out, std::string* error) {
    // The mover is optional: without the key the unit gets none, while an empty table gives one
    // made wholly of the defaults below.
    const Value* mover;
    if (!optional_table(root, "mover", mover, error))
        return false;
    if (!mover)
        return true;
    const std::string where = "the mover";
    float height = 1.8f, radius = 0.4f, slope = 0.707f, step = 0.3f;
    std::string filter = "default";
    if (!object_with(*mover, {"height", "radius", "collision_filter", "slope_limit", "step_offset"}, where, error) ||
        !optional_number(*mover, "height", height, where, error) ||
        !optional_number(*mover, "radius", radius, where, error) ||
        !optional_number(*mover, "slope_limit", slope, where, error) ||
        !optional_number(*mover, "step_offset", step, where, error) ||
        (mover->find("collision_filter") && !required_text(*mover, "collision_filter", filter, where, error)))
        return false;
    // Checks the values with defaults applied. The defaults pass, as 1.8 is at least 0.8; a radius
    // of 1 on its own does not, because the height of 1.8 is below 2.
    if (!(radius > 0 && height >= 2 * radius))
        return refuse(error, where + ": needs a radius above 0 and a height of at least twice the radius");
    // A row of words in fixed order: height, radius, filter, slope limit, step offset. The floats
    // go in as bit patterns through float_word, since a plain conversion to an integer would turn
    // 0.4 into 0.
    out.movers.push_back({float_word(height), float_word(radius), content_id32(filter),
                          float_word(slope), float_word(step), 0xFFFFFFFFu, 0xFFFFFFFFu});
    return true;
}

// joints = [ { name actors = ["a" "b"] type anchors = [[x y z] [x y z]]
// min_distance max_distance enabled } ]: a joint between two actors of the
// unit (one named actor: joined to the world), anchors in each actor's
// frame. Types "spherical", "revolute", "fixed" and "distance"; limits,
// motors and springs stay off except a distance joint's distances.
bool read_joints(const Value& root, UnitSource& out, const std::vector<std::string>& actor_names,
                 std::string* error) {
    // Needs the actor names in the order of the unit's actors. The joint itself stores name ids,
    // and the indices found on the way serve to check the names and to count the sides.
    const std::vector<Value>* joints;
    if (!optional_list(root, "joints", joints, error))
        return false;
    // The largest finite float, used below for ranges that should not limit anything.
    const float big = 3.4028235e38f;
    for (std::size_t i = 0; i < joints->size(); ++i) {
        const Value& joint = (*joints)[i];
        const std::string where = "joint " + std::to_string(i);
        std::string name, type = "spherical";
        bool enabled = true;
        // The range is open at both ends until the description closes one. Given distances cannot
        // be negative, so a negative minimum can only be this default.
        float min_distance = -big, max_distance = big;
        const Value* actors = joint.find("actors");
        if (!object_with(joint, {"name", "actors", "type", "anchors", "min_distance", "max_distance", "enabled"},
                         where, error) ||
            !required_text(joint, "name", name, where, error) ||
            (joint.find("type") && !required_text(joint, "type", type, where, error)) ||
            !optional_flag(joint, "enabled", enabled, where, error) ||
            !optional_number(joint, "min_distance", min_distance, where, error) ||
            !optional_number(joint, "max_distance", max_distance, where, error))
            return false;
        std::vector<std::uint32_t> sides;
        if (!actors)
            return refuse(error, where + " has no actors");
        if (!indices_of(*actors, actor_names, "actor", sides, where + ": actors", error))
            return false;
        // indices_of has already refused an empty list, so one or two sides remain.
        if (sides.size() > 2)
            return refuse(error, where + " joins more than two actors");
        UnitJointSource j;
        j.name_id = content_id32(name);
        j.enabled = enabled ? 1 : 0;
        // With a single actor only words[0] is written and words[1] keeps its initial value.
        for (std::size_t s = 0; s < sides.size(); ++s)
            j.words[s] = content_id32(actor_names[sides[s]]);
        // Normals along x, axes along z, no break force or torque.
        for (std::uint32_t w : {2u, 5u, 10u, 13u})
            j.words[w] = float_word(1);
        j.words[26] = j.words[27] = float_word(big);
        if (const Value* anchors = joint.find("anchors")) {
            // Anchors are matched to actors by position, so their number must agree with the
            // actors: a joint to the world has one anchor. Without the key the anchor words stay
            // as they were created.
            if (anchors->type != Value::Type::array || anchors->elements.size() != sides.size())
                return refuse(error, where + ": anchors is not one point per actor");
            for (std::size_t s = 0; s < sides.size(); ++s) {
                std::array<float, 3> p{};
                if (!numbers_of(anchors->elements[s], p))
                    return refuse(error, where + ": an anchor is not 3 numbers");
                // Three words per anchor from 17 on: the first actor's point takes 17 to 19 and
                // the second's 20 to 22.
                for (std::size_t k = 0; k < 3; ++k)
                    j.words[17 + 3 * s + k] = float_word(p[k]);
            }
        }
        // words[29] carries the number of the joint type, and kind_words the values that belong to
        // that type alone. The length differs by type: 15 words for a spherical joint, 7 for a
        // revolute one, 5 for a distance joint, and none are added for a fixed one. A new type
        // needs both parts.
        if (type == "spherical") {
            j.words[29] = 0;
            j.kind_words.assign(15, float_word(0));
            j.kind_words[2] = float_word(1);  // swing axis z
            j.kind_words[3] = j.kind_words[5] = float_word(-big);
            j.kind_words[4] = float_word(big);
        } else if (type == "revolute") {
            j.words[29] = 1;
            j.kind_words.assign(7, float_word(0));
            // From the lowest to the highest float, so the range does not restrict the turn.
            j.kind_words[0] = float_word(-big);
            j.kind_words[1] = float_word(big);
        } else if (type == "fixed") {
            j.words[29] = 4;
        } else if (type == "distance") {
            j.words[29] = 5;
            // Only this type writes the two distances, so their order is checked here and not for
            // the other types. Equal distances are accepted and hold the actors at one distance.
            // With max_distance = 2 alone, the minimum stays at the lowest float.
            j.kind_words = {float_word(min_distance), float_word(max_distance), 0, 0, 0};
            if (min_distance > max_distance)
                return refuse(error, where + ": min_distance is beyond max_distance");
        } else {
            return refuse(error, where + ": type is \"spherical\", \"revolute\", \"fixed\" or \"distance\"");
        }
        out.joints.push_back(j);
    }
    return true;
}

// data = { name = true / 2.5 / "text" }: the unit's script data.
bool read_unit_data(const Value& root, UnitSource& out, std::string* error) {
    // Reads a flat table: a nested table is refused here, while a level's data may nest. The table
    // is turned into a block even when it is absent, then from an empty list of values.
    const Value* data;
    if (!optional_table(root, "data", data, error))
        return false;
    std::vector<UnitDataValue> values;
    for (const auto& [key, value] : data ? data->entries : std::map<std::string, Value>{}) {
        UnitDataValue v;
        v.key = content_id32(key);
        // The type number says which field of the value counts: 1 the flag, 2 the number, 3 the
        // text. The 0 set first does not survive, since a value that fits none of these is
        // refused.
        v.type = 0;
        if (value.type == Value::Type::boolean) {
            v.type = 1;
            v.flag = value.boolean;
        } else if (is_number(value) && std::isfinite(number_of(value))) {
            v.type = 2;
            v.number = number_of(value);
        } else if (value.type == Value::Type::string) {
            v.type = 3;
            v.text = value.text;
        } else {
            return refuse(error, "data " + key + " is not true, false, a number or a text");
        }
        values.push_back(v);
    }
    out.data_block = script_data_block(values);
    return true;
}

// flow = [ { event = "name" call = "Table.function" arguments = [1 "two" true] } ]
// (or events = ["a" "b"]: several events of one entry): each entry calls a
// script function (a global one when the name has no table) with constant
// numbers, texts and flags. In a unit an entry may instead answer an
// actor's trigger shapes: { actor = "zone" trigger = "enter" call = ... }
// ("enter", "leave" or "stay"); actors is null for a level.
bool read_flow(const Value& root, std::vector<UnitActorSource>* actors, std::vector<std::uint8_t>& graph,
               std::vector<std::uint8_t>& variables, std::string* error) {
    // Builds the nodes of one flow graph. Entries that answer events are finished inside the main
    // loop; those that answer triggers are only collected there, because the calls of one actor
    // share a trigger node that can be written once its lists are complete. With no entries it
    // returns early and leaves graph and variables untouched.
    const std::vector<Value>* entries;
    if (!optional_list(root, "flow", entries, error))
        return false;
    if (entries->empty())
        return true;
    // Node indices fit the 16 bits an input gives them: an entry makes at
    // most two nodes and a trigger node.
    if (entries->size() > 16000)
        return refuse(error, "flow has more than 16000 entries");
    // Gathers the nodes, texts and variables of the whole graph. Even at three nodes for each of
    // 16000 entries the count is 48000, which fits in 16 bits.
    FlowGraphWriter flow;
    // The ids of the events used so far, over the entries already read, so that a repeat is found
    // across entries too.
    std::vector<std::uint32_t> events;
    // Per actor, the calls its trigger ports run: 0 enter, 1 leave, 2 stay.
    std::map<std::size_t, std::array<std::vector<std::uint32_t>, 3>> triggers;
    for (std::size_t i = 0; i < entries->size(); ++i) {
        const Value& entry = (*entries)[i];
        const std::string where = "flow " + std::to_string(i);
        std::string call;
        const std::vector<Value>*arguments, *names;
        // Holds a copy of a single event so that the code below can treat event and events alike.
        // names may point at it, so it has to live as long as the round of the loop.
        std::vector<Value> one;
        if (!object_with(entry, {"event", "events", "actor", "trigger", "call", "arguments"}, where, error) ||
            !required_text(entry, "call", call, where, error) || !optional_list(entry, "arguments", arguments, error) ||
            !optional_list(entry, "events", names, error))
            return false;
        if (const Value* event = entry.find("event")) {
            one.push_back(*event);
            names = &one;
        }
        // Either key marks the entry as a trigger, so that one with an actor but no trigger gets
        // the precise message from required_text further down and not the general one.
        const bool by_trigger = entry.find("actor") || entry.find("trigger");
        const int sources = (entry.find("event") ? 1 : 0) + (entry.find("events") ? 1 : 0) + (by_trigger ? 1 : 0);
        // Exactly one source is allowed. An empty events list counts as a source but names
        // nothing, so it is refused by the second test, which spares trigger entries as they have
        // no names.
        if (sources != 1 || (!by_trigger && names->empty()))
            return refuse(error, where + " needs event = \"name\", events = [names] or an actor and its trigger");
        // Must come before the search below, which reads through actors.
        if (by_trigger && !actors)
            return refuse(error, where + ": a level has no actors to trigger it");
        if (arguments->size() > 5)
            return refuse(error, where + " has more than five arguments");
        std::vector<std::uint32_t> ids;
        for (const Value& name : *names) {
            if (name.type != Value::Type::string || name.text.empty())
                return refuse(error, where + ": an event is not a name");
            const std::uint32_t id = content_id32(name.text);
            // Compares ids and not texts, so two different names with one id are refused too. One
            // id can start only one entry node here; to run several calls on an event, a script
            // function has to make them.
            if (std::find(events.begin(), events.end(), id) != events.end())
                return refuse(error, where + ": the event " + name.text + " is given twice");
            events.push_back(id);
            ids.push_back(id);
        }
        std::size_t actor = 0, port = 0;
        if (by_trigger) {
            static const char* const ports[3] = {"enter", "leave", "stay"};
            std::string actor_name, port_name;
            if (!required_text(entry, "actor", actor_name, where, error) ||
                !required_text(entry, "trigger", port_name, where, error))
                return false;
            // Both searches run to the end when nothing matches, so an actor equal to the size, or
            // a port of 3, means not found. The port number is the place in ports and has to agree
            // with the order of the lists in triggers.
            while (actor < actors->size() && (*actors)[actor].name_id != content_id32(actor_name))
                ++actor;
            while (port < 3 && port_name != ports[port])
                ++port;
            if (actor == actors->size())
                return refuse(error, where + ": " + actor_name + " names no actor of the unit");
            if (port == 3)
                return refuse(error, where + ": trigger is \"enter\", \"leave\" or \"stay\"");
        }
        const std::size_t dot = call.find('.');
        // Refuses ".f", "Table." and "a.b.c". Without a dot, dot + 1 wraps round to 0, which
        // cannot equal the size because required_text has refused an empty call.
        if (dot == 0 || dot + 1 == call.size() || (dot != std::string::npos && call.find('.', dot + 1) != std::string::npos))
            return refuse(error, where + ": call is \"function\" or \"Table.function\"");
        FlowPayload payload;
        // The table comes first and the function second. A global function has 0 in the place of
        // the table.
        payload.u32(dot == std::string::npos ? 0 : flow.string(call.substr(0, dot)));
        payload.u32(flow.string(dot == std::string::npos ? call : call.substr(dot + 1)));
        // The payload has a fixed five places of two words, a type and a variable, and so unused
        // places have to be filled as well. An entry with two arguments writes two variables and
        // three fillers.
        for (std::size_t a = 0; a < 5; ++a) {
            if (a >= arguments->size()) {
                payload.u32(0).u32(0xFFFFFFFFu);
                continue;
            }
            const Value& v = (*arguments)[a];
            if (v.type == Value::Type::boolean) {
                // A flag is kept as a whole number with type 6, a number as a float with type 5,
                // and a text with type 7.
                payload.u32(6).u32(flow.u32_variable(0, v.boolean ? 1 : 0));
            } else if (is_number(v) && std::isfinite(number_of(v))) {
                payload.u32(5).u32(flow.float_variable(0, number_of(v)));
            } else if (v.type == Value::Type::string) {
                // The size counts the closing zero, so "two" takes 4 bytes.
                payload.u32(7).u32(flow.variable(0, static_cast<std::uint32_t>(v.text.size() + 1), v.text.c_str()));
            } else {
                return refuse(error, where + ": an argument is not true, false, a number or a text");
            }
        }
        // The call node has to exist first: the node that runs it stores its index in a list.
        const std::uint32_t call_node = flow.node(16, payload);
        if (by_trigger) {
            // Entries for the same actor and port join one list and run from the same port, in the
            // order of the description. Unlike events they may therefore repeat.
            triggers[actor][port].push_back(flow_input(call_node));
            continue;
        }
        // An event takes a node's event path: an entry node (type 7) fires
        // its list, which runs the call (type 16 acts on its run path).
        const std::uint32_t entry_node =
            flow.node(7, FlowPayload().u32(flow.u32_variable(0, 0)).list({flow_input(call_node)}));
        // The events of one entry share its entry node, so the call is written once however many
        // events lead to it.
        for (std::uint32_t id : ids)
            flow.event(id, entry_node);
    }
    // One trigger node (type 12, keeping no event data) per actor, its ports
    // running their lists; the actor's trigger inputs name the node (high
    // half) and the port.
    for (const auto& [actor, ports] : triggers) {
        FlowPayload payload;
        payload.u32(0xFFFFFFFFu);
        // The three lists are written even when empty, so that a port keeps its place: enter,
        // leave, stay.
        for (const auto& list : ports)
            payload.list(list);
        const std::uint32_t node = flow.node(12, payload);
        // The inputs of an actor start at 2 for enter. For node 5 and the leave port,
        // flow_inputs[3] becomes 5 << 16 | 1 = 327681. Ports without calls keep the value they
        // were created with.
        for (std::uint32_t k = 0; k < 3; ++k)
            if (!ports[k].empty())
                (*actors)[actor].flow_inputs[2 + k] = static_cast<std::int32_t>(node << 16 | k);
    }
    // Taken last, because the trigger nodes above are part of the graph.
    graph = flow.graph();
    variables = flow.variables();
    return true;
}

// The names given under key in each object of the list at key (validated
// by the section's own reader).
std::vector<std::string> names_in(const Value& root, const char* key) {
    // Reads elements and text without testing their types, so it must run after the reader of that
    // section has accepted it. That reader also requires a name for each entry, which makes the
    // position of a name the index of its mesh or actor.
    std::vector<std::string> names;
    if (const Value* list = root.find(key))
        for (const Value& entry : list->elements)
            if (const Value* name = entry.find("name"))
                names.push_back(name->text);
    return names;
}

// simple_animation = { length bones groups = { name = ["node" ...] } }: the
// unit's simple animation, its bone b driving the b-th node of a group.
bool read_simple_animation(const Value& root, UnitSource& out, const std::vector<std::string>& nodes,
                           std::string* error) {
    const Value* simple;
    if (!optional_table(root, "simple_animation", simple, error))
        return false;
    if (!simple)
        return true;
    AnimationSource animation;
    // The node names are those of the unit, so its nodes must have been read. The order within a
    // group counts: its first node follows bone 0, its second bone 1.
    if (!object_with(*simple, {"length", "bones", "groups"}, "simple_animation", error) ||
        !read_animation(*simple, animation, "simple_animation", error) ||
        !read_index_groups(*simple, "groups", nodes, "node", out.simple_animation_groups, error))
        return false;
    // Without a group no node would follow the bones, so an animation alone is refused.
    if (out.simple_animation_groups.empty())
        return refuse(error, "simple_animation has no groups");
    // Packed into bytes at the end, when the description has passed its checks.
    out.simple_animation = write_animation(animation);
    return true;
}

// lods = [ { node box = [hx hy hz] cast_shadows steps = [ { meshes = ["near"]
// upper = 1 lower = 0.2 } ... ] } ]: LOD objects over meshes of the unit,
// which are then drawn through them alone (culling flag 8).
bool read_lods(const Value& root, UnitSource& out, const std::vector<std::string>& nodes,
               const std::vector<std::string>& meshes, std::string* error) {
    // Has to follow read_meshes, because it looks names up in its list and changes the flags of
    // the meshes it finds.
    const std::vector<Value>* lods;
    if (!optional_list(root, "lods", lods, error))
        return false;
    for (std::size_t i = 0; i < lods->size(); ++i) {
        const Value& lod = (*lods)[i];
        const std::string where = "lod " + std::to_string(i);
        std::array<float, 3> h{};
        std::uint32_t node = 0;
        bool shadows = false;
        if (!object_with(lod, {"node", "box", "cast_shadows", "steps"}, where, error) ||
            !read_box(lod, h, where, error) || !node_index(lod, nodes, where, node, error) ||
            !optional_flag(lod, "cast_shadows", shadows, where, error))
            return false;
        // Read by hand and not with optional_list, because a missing or empty list is an error
        // here and both should give the same message.
        const Value* steps = lod.find("steps");
        if (!steps || steps->type != Value::Type::array || steps->elements.empty())
            return refuse(error, where + ": steps is not a list of steps");
        UnitLodSource record;
        for (std::size_t j = 0; j < steps->elements.size(); ++j) {
            const Value& step = steps->elements[j];
            const std::string at = where + " step " + std::to_string(j);
            // A step that gives no limits covers the whole range from 0 to 1. Equal limits are
            // refused, as the step would then cover nothing. Steps are not compared with one
            // another.
            float upper = 1, lower = 0;
            if (!object_with(step, {"meshes", "upper", "lower"}, at, error) ||
                !optional_number(step, "upper", upper, at, error) || !optional_number(step, "lower", lower, at, error))
                return false;
            if (!(lower < upper))
                return refuse(error, at + ": lower is not below upper");
            const Value* names = step.find("meshes");
            UnitLodStepSource source;
            if (!names)
                return refuse(error, at + " has no meshes");
            if (!indices_of(*names, meshes, "mesh", source.meshes, at + ": meshes", error))
                return false;
            // The limits go into a row of words, so their bits are copied and not their rounded
            // values.
            std::memcpy(&source.words[0], &upper, 4);
            std::memcpy(&source.words[1], &lower, 4);
            // Setting a bit keeps the flags from read_meshes: 1 becomes 9 and 3 becomes 11. A mesh
            // used in several steps stays the same after the first.
            for (std::uint32_t mesh : source.meshes)
                out.meshes[mesh].culling_flags |= 8;
            record.steps.push_back(source);
        }
        // The first word is the node and the next six are the box's low and high corner. Half
        // extents 1 2 3 give -1 -2 -3 1 2 3.
        record.bounds[0] = node;
        const float box[6] = {-h[0], -h[1], -h[2], h[0], h[1], h[2]};
        std::memcpy(&record.bounds[1], box, sizeof box);
        // Culling flag 1: in the main set; 2: also among the shadow casters.
        record.final_value = shadows ? 3u : 1u;
        out.lods.push_back(record);
    }
    return true;
}

}  // namespace

// Reads a whole unit. The sections run in the order of the chain below and not in the order of the
// text, so a description may list its keys as it likes.
bool parse_unit_source(const Value& root, UnitSource& out, std::string* error) {
    if (!root_with(root,
                   {"nodes", "meshes", "cameras", "lights", "lods", "actors", "bones", "mover", "joints",
                    "visibility_groups", "simple_animation", "data", "flow"},
                   error))
        return false;
    out = minimal_unit_source();
    // read_nodes appends, and the other sections take a place in names as an index of out.nodes. A
    // node left over from the minimal unit would shift those indices by one.
    out.nodes.clear();
    std::vector<std::string> names;
    bool bones = false;
    // The order is part of the logic, as || stops at the first refusal and evaluates from left to
    // right. Nodes come first; LODs and visibility groups need the meshes; joints and flow need
    // the actors. names_in trusts lists that an earlier reader has checked, so it must not move
    // ahead of read_meshes or read_actors.
    if (!read_nodes(root, out, names, error) || !read_meshes(root, out, names, error) ||
        !read_cameras(root, out, names, error) || !read_lights(root, out, names, error) ||
        !read_lods(root, out, names, names_in(root, "meshes"), error) || !read_actors(root, out, names, error) ||
        !optional_flag(root, "bones", bones, "the description", error) || !read_mover(root, out, error) ||
        !read_joints(root, out, names_in(root, "actors"), error) ||
        !read_index_groups(root, "visibility_groups", names_in(root, "meshes"), "mesh", out.visibility_groups,
                           error) ||
        !read_simple_animation(root, out, names, error) || !read_unit_data(root, out, error) ||
        !read_flow(root, &out.actors, out.flow_graph, out.flow_variables, error))
        return false;
    out.bones = bones ? 1 : 0;
    return true;
}

namespace {

// data = { key = 2 flag = true name = "text" nested = { key = 3 } }: values
// under key paths, as a unit's data takes them.
bool read_level_data(const Value& object, std::vector<std::uint32_t>& path, std::vector<LevelDataEntry>& out,
                     std::string* error) {
    // Calls itself for nested tables and keeps the way down in path, one id per level. nested = {
    // key = 3 } gives one entry whose path is the id of "nested" and then the id of "key". An
    // empty table adds no entry.
    for (const auto& [key, value] : object.entries) {
        path.push_back(content_id32(key));
        if (value.type == Value::Type::object) {
            if (!read_level_data(value, path, out, error))
                return false;
        } else if (value.type == Value::Type::boolean) {
            // A flag is stored with type 1 and a text with type 3; the entry for a number names no
            // type and relies on the default of LevelDataEntry.
            out.push_back(LevelDataEntry{path, 0, 1, value.boolean});
        } else if (is_number(value) && std::isfinite(number_of(value))) {
            out.push_back(LevelDataEntry{path, number_of(value)});
        } else if (value.type == Value::Type::string) {
            out.push_back(LevelDataEntry{path, 0, 3, false, value.text});
        } else {
            return refuse(error, "data " + key + " is not true, false, a number, a text or a table");
        }
        // Takes back the id pushed at the top of the round, so the next key starts from the same
        // depth. The refusals above skip this, which does no harm as the whole reading ends there.
        path.pop_back();
    }
    return true;
}

// navigation = { vertices = [[x y z] ...] polygons = [ { vertices = [0 1 2]
// neighbours = [1] } ] boxes = [ [min_x min_y max_x max_y link] ] }. The
// flock checks the mesh's links when it takes it; here only the shapes.
bool read_navigation(const Value& root, LevelNavigationSource& out, std::string* error) {
    const Value* navigation;
    if (!optional_table(root, "navigation", navigation, error))
        return false;
    if (!navigation)
        return true;
    const std::vector<Value>*vertices, *polygons, *boxes;
    if (!object_with(*navigation, {"vertices", "polygons", "boxes"}, "navigation", error) ||
        !optional_list(*navigation, "vertices", vertices, error) ||
        !optional_list(*navigation, "polygons", polygons, error) || !optional_list(*navigation, "boxes", boxes, error))
        return false;
    // Both counts stay below 0xFFFF, so an index fits in 16 bits and cannot equal 0xFFFF, which
    // marks an empty place in a polygon.
    if (polygons->empty() || polygons->size() >= 0xFFFF || vertices->size() >= 0xFFFF)
        return refuse(error, "navigation has no polygons or too many");
    for (const Value& v : *vertices) {
        std::array<float, 3> p{};
        if (!numbers_of(v, p))
            return refuse(error, "navigation: a vertex is not 3 numbers");
        out.vertices.push_back(p);
    }
    for (std::size_t i = 0; i < polygons->size(); ++i) {
        const Value& polygon = (*polygons)[i];
        const std::string where = "navigation polygon " + std::to_string(i);
        // Twelve places: six vertices and then six neighbours. Vertices [0 1 2] with neighbours
        // [1] give 0 1 2, three times 0xFFFF, 1, and five times 0xFFFF.
        std::array<std::uint16_t, 12> words;
        words.fill(0xFFFF);
        const std::vector<Value>*corners, *neighbours;
        if (!object_with(polygon, {"vertices", "neighbours"}, where, error) ||
            !optional_list(polygon, "vertices", corners, error) ||
            !optional_list(polygon, "neighbours", neighbours, error))
            return false;
        if (corners->size() < 3 || corners->size() > 6 || neighbours->size() > 6)
            return refuse(error, where + " needs 3 to 6 vertices and at most 6 neighbours");
        // One loop serves both lists, each with its own limit. The limit for neighbours is the
        // length of the whole polygon list, so a polygon may name one that comes later.
        const std::size_t limits[2] = {vertices->size(), polygons->size()};
        const std::vector<Value>* lists[2] = {corners, neighbours};
        for (std::size_t l = 0; l < 2; ++l)
            for (std::size_t k = 0; k < lists[l]->size(); ++k) {
                const Value& index = (*lists[l])[k];
                if (index.type != Value::Type::integer || index.integer < 0 ||
                    static_cast<std::size_t>(index.integer) >= limits[l])
                    return refuse(error, where + ": an index names no " + (l ? "polygon" : "vertex"));
                words[6 * l + k] = static_cast<std::uint16_t>(index.integer);
            }
        out.polygons.push_back(words);
    }
    for (const Value& box : *boxes) {
        std::array<float, 5> b{};
        // The link arrives as a float among the box's numbers, so it has to be whole and within
        // 65535 either way, a range that floats hold exactly. numbers_of must come first, since it
        // fills b.
        if (!numbers_of(box, b) || b[4] != std::floor(b[4]) || std::fabs(b[4]) > 65535)
            return refuse(error, "navigation: a box is not [min_x min_y max_x max_y link]");
        out.boxes.push_back({b[0], b[1], b[2], b[3], static_cast<std::int32_t>(b[4])});
    }
    return true;
}


// The names list of a bones or camera animation description: at least one.
bool parse_bones_source_names(const Value& root, std::vector<std::string>& out, std::string* error) {
    // Cleared before reading, so a second call does not add to the names of the first. The order
    // of the description is kept.
    out.clear();
    const std::vector<Value>* names;
    if (!optional_list(root, "names", names, error))
        return false;
    for (const Value& name : *names) {
        if (name.type != Value::Type::string || name.text.empty())
            return refuse(error, "names holds something that is not a name");
        out.push_back(name.text);
    }
    if (out.empty())
        return refuse(error, "the description has no names");
    return true;
}


// masks = [first second] (whole numbers of at least 0) of a shape template
// or collision filter; absent: out keeps its values.
bool read_masks(const Value& object, std::uint64_t (&out)[2], const std::string& where, std::string* error) {
    const Value* masks = object.find("masks");
    if (!masks)
        return true;
    // Accepts integers only; 1.0 is refused although it is whole. The signs are tested before the
    // cast, which would turn -1 into the largest 64-bit number.
    if (masks->type != Value::Type::array || masks->elements.size() != 2 ||
        masks->elements[0].type != Value::Type::integer || masks->elements[1].type != Value::Type::integer ||
        masks->elements[0].integer < 0 || masks->elements[1].integer < 0)
        return refuse(error, where + ": masks is not two whole numbers of at least 0");
    out[0] = static_cast<std::uint64_t>(masks->elements[0].integer);
    out[1] = static_cast<std::uint64_t>(masks->elements[1].integer);
    return true;
}

}  // namespace

bool parse_level_source(const Value& root, LevelSource& out, std::string* error) {
    if (!root_with(root, {"units", "splines", "data", "navigation", "flow"}, error))
        return false;
    out = LevelSource{};
    const Value* data;
    std::vector<std::uint32_t> path;
    // path starts empty and is the stack that read_level_data works on. read_flow gets a null list
    // of actors, which makes it refuse entries that answer an actor's trigger.
    if (!optional_table(root, "data", data, error) || (data && !read_level_data(*data, path, out.data, error)) ||
        !read_navigation(root, out.navigation, error) ||
        !read_flow(root, nullptr, out.flow_graph, out.flow_variables, error))
        return false;
    const std::vector<Value>* units;
    if (!optional_list(root, "units", units, error))
        return false;
    for (std::size_t i = 0; i < units->size(); ++i) {
        const Value& unit = (*units)[i];
        const std::string where = "unit " + std::to_string(i);
        std::string name;
        LevelUnitSource u;
        // material is allowed here but read further down, since it is optional. Position and
        // rotation keep the defaults of LevelUnitSource when absent.
        if (!object_with(unit, {"unit", "material", "position", "rotation"}, where, error) ||
            !required_text(unit, "unit", name, where, error) ||
            !optional_numbers(unit, "position", u.position, where, error) ||
            !optional_numbers(unit, "rotation", u.rotation, where, error))
            return false;
        // A zero quaternion turns nothing: it would be placed unturned,
        // whatever its author meant.
        if (u.rotation[0] == 0 && u.rotation[1] == 0 && u.rotation[2] == 0 && u.rotation[3] == 0)
            return refuse(error, where + ": rotation [0 0 0 0] is no rotation (the unturned one is [0 0 0 1])");
        // Units and materials take content_id, not the content_id32 that names inside a
        // description take.
        u.unit = content_id(name);
        if (unit.find("material")) {
            std::string material;
            if (!required_text(unit, "material", material, where, error))
                return false;
            u.material = content_id(material);
        }
        out.units.push_back(u);
    }
    const Value* splines;
    if (!optional_table(root, "splines", splines, error))
        return false;
    // The splines come in the order of their names, as the table is a map, and not in the order of
    // the text.
    for (const auto& [name, points] : splines ? splines->entries : std::map<std::string, Value>{}) {
        LevelSplineSource spline{content_id32(name), {}};
        if (points.type != Value::Type::array || points.elements.empty())
            return refuse(error, "spline " + name + " is not an array of points");
        for (const Value& point : points.elements) {
            std::array<float, 3> p{};
            if (!numbers_of(point, p))
                return refuse(error, "spline " + name + ": a point is not 3 numbers");
            // The points are laid end to end as x y z, so two points make six numbers and the
            // count of points is a third of the size.
            spline.points.insert(spline.points.end(), p.begin(), p.end());
        }
        out.splines.push_back(spline);
    }
    return true;
}

bool parse_physics_properties_source(const Value& root, PhysicsPropertiesSource& out, std::string* error) {
    if (!root_with(root, {"materials", "shape_templates", "actor_templates", "collision_filters"}, error))
        return false;
    out = PhysicsPropertiesSource{};
    const Value *materials, *shapes, *actors, *filters;
    if (!optional_table(root, "materials", materials, error) ||
        !optional_table(root, "shape_templates", shapes, error) ||
        !optional_table(root, "actor_templates", actors, error) ||
        !optional_table(root, "collision_filters", filters, error))
        return false;
    // Takes the place of an absent table in the four loops below, so a missing section gives no
    // rows. The rows of a section follow the order of their names.
    static const std::map<std::string, Value> none;
    for (const auto& [name, m] : materials ? materials->entries : none) {
        const std::string where = "material " + name;
        PhysicsMaterialSource row{content_id32(name)};
        if (!object_with(m, {"static_friction", "restitution", "density"}, where, error) ||
            !optional_number(m, "static_friction", row.values[1], where, error) ||
            !optional_number(m, "restitution", row.values[2], where, error) ||
            !optional_number(m, "density", row.values[3], where, error))
            return false;
        out.materials.push_back(row);
    }
    for (const auto& [name, s] : shapes ? shapes->entries : none) {
        const std::string where = "shape template " + name;
        PhysicsShapeTemplateSource row{content_id32(name)};
        bool trigger = false;
        if (!object_with(s, {"masks", "trigger"}, where, error) || !read_masks(s, row.masks, where, error) ||
            !optional_flag(s, "trigger", trigger, where, error))
            return false;
        // Flag 64: the shape reports what enters and leaves it instead of
        // colliding.
        row.flags = trigger ? 64u : 0u;
        out.shape_templates.push_back(row);
    }
    for (const auto& [name, f] : filters ? filters->entries : none) {
        const std::string where = "collision filter " + name;
        PhysicsFilterSource row{content_id32(name)};
        if (!object_with(f, {"masks"}, where, error) || !read_masks(f, row.masks, where, error))
            return false;
        out.filters.push_back(row);
    }
    for (const auto& [name, a] : actors ? actors->entries : none) {
        const std::string where = "actor template " + name;
        PhysicsActorTemplateSource row{content_id32(name)};
        bool dynamic = false, kinematic = false;
        // Read into an array of its own because its three numbers are part of a longer row; they
        // are copied to places 2 to 4 below. An absent inertia is written as 0 0 0.
        std::array<float, 3> inertia{0, 0, 0};
        if (!object_with(a, {"dynamic", "kinematic", "mass", "inertia", "min_inertia_ratio", "linear_damping",
                             "angular_damping"},
                         where, error) ||
            !optional_flag(a, "dynamic", dynamic, where, error) ||
            !optional_flag(a, "kinematic", kinematic, where, error) ||
            !optional_number(a, "mass", row.values[0], where, error) ||
            !optional_number(a, "min_inertia_ratio", row.values[1], where, error) ||
            !optional_numbers(a, "inertia", inertia, where, error) ||
            !optional_number(a, "linear_damping", row.values[5], where, error) ||
            !optional_number(a, "angular_damping", row.values[6], where, error))
            return false;
        for (std::size_t k = 0; k < 3; ++k) {
            // optional_numbers accepts negative values, unlike optional_number, so the sign has to
            // be tested here.
            if (inertia[k] < 0)
                return refuse(error, where + ": inertia is negative");
            row.values[2 + k] = inertia[k];
        }
        // The kinematic flag marks a body the game moves; without a body
        // (dynamic) the engine makes the actor static and it stays where it
        // was made while its unit moves.
        if (kinematic && !dynamic)
            return refuse(error, where + ": kinematic = true needs dynamic = true (a kinematic actor is a body "
                                         "the game moves); without it the actor is static and stays where it "
                                         "is made");
        // One bit each, so a kinematic actor has 3: the check above ensures that the second bit
        // does not appear without the first.
        row.flags = (dynamic ? 1u : 0u) | (kinematic ? 2u : 0u);
        out.actor_templates.push_back(row);
    }
    return true;
}

bool parse_animation_source(const Value& root, AnimationSource& out, std::string* error) {
    if (!root_with(root, {"length", "bones", "events", "triggers"}, error))
        return false;
    // read_animation has to run first because it resets out; events read before it would be lost.
    // The && also keeps the later readers from running after a refusal.
    return read_animation(root, out, "the description", error) &&
           read_animation_events(root, "events", out.events, error) &&
           read_animation_events(root, "triggers", out.triggers, error);
}

bool parse_bones_source(const Value& root, std::vector<std::string>& out, std::string* error) {
    return root_with(root, {"names"}, error) && parse_bones_source_names(root, out, error);
}

bool parse_camera_animation_source(const Value& root, CameraAnimationSource& out, std::string* error) {
    // The names are read first, since their number limits the tracks of each kind below.
    if (!root_with(root, {"names", "positions", "rotations", "scalars"}, error) ||
        !parse_bones_source_names(root, out.names, error))
        return false;
    out.position_tracks.clear();
    out.rotation_tracks.clear();
    out.scalar_tracks.clear();
    const char* kinds[3] = {"positions", "rotations", "scalars"};
    for (std::size_t kind = 0; kind < 3; ++kind) {
        const std::vector<Value>* tracks;
        if (!optional_list(root, kinds[kind], tracks, error))
            return false;
        // There may be fewer tracks than names but not more, as a track beyond the last name would
        // belong to nothing. Each kind is measured on its own.
        if (tracks->size() > out.names.size())
            return refuse(error, std::string(kinds[kind]) + " has more tracks than names");
        for (std::size_t i = 0; i < tracks->size(); ++i) {
            // read_track_keys looks its list up under a key of an object, while a track here is a
            // bare array. Wrapping it under the name of its kind meets that and puts this name
            // into the messages.
            Value track = Value::object();
            track.set(kinds[kind], (*tracks)[i]);
            std::vector<std::vector<float>> keys;
            // The time plus the values: 4 for a position, 5 for a rotation and 2 for a scalar.
            const std::size_t width = kind == 0 ? 4 : kind == 1 ? 5 : 2;
            if (!read_track_keys(track, kinds[kind], width, keys, "track " + std::to_string(i), error))
                return false;
            // The track is added before its keys, so a track without keys still takes its place
            // and the ones after it keep their index.
            if (kind == 0)
                out.position_tracks.emplace_back();
            else if (kind == 1)
                out.rotation_tracks.emplace_back();
            else
                out.scalar_tracks.emplace_back();
            for (const auto& k : keys) {
                if (kind == 0)
                    out.position_tracks.back().push_back({k[0], k[1], k[2], k[3]});
                else if (kind == 1)
                    out.rotation_tracks.back().push_back({k[0], k[1], k[2], k[3], k[4]});
                else
                    out.scalar_tracks.back().push_back({k[0], k[1]});
            }
        }
    }
    return true;
}


// The text forms from here on share one shape: && runs the reader only on a root that was parsed,
// so a text that does not parse leaves out untouched. The Value lives until the reader returns,
// which is as long as the pointers into it are used.
bool parse_unit_source(const std::string& text, UnitSource& out, std::string* error) {
    Value root;
    return read_root(text, root, error) && parse_unit_source(root, out, error);
}

bool parse_level_source(const std::string& text, LevelSource& out, std::string* error) {
    Value root;
    return read_root(text, root, error) && parse_level_source(root, out, error);
}

bool parse_physics_properties_source(const std::string& text, PhysicsPropertiesSource& out, std::string* error) {
    Value root;
    return read_root(text, root, error) && parse_physics_properties_source(root, out, error);
}

bool parse_animation_source(const std::string& text, AnimationSource& out, std::string* error) {
    Value root;
    return read_root(text, root, error) && parse_animation_source(root, out, error);
}

bool parse_bones_source(const std::string& text, std::vector<std::string>& out, std::string* error) {
    Value root;
    return read_root(text, root, error) && parse_bones_source(root, out, error);
}

bool parse_camera_animation_source(const std::string& text, CameraAnimationSource& out, std::string* error) {
    Value root;
    return read_root(text, root, error) && parse_camera_animation_source(root, out, error);
}

}  // namespace torven::content
