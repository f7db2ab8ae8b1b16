#include "content/scene_source.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <map>

#include "content/content_ids.h"
#include "content/description_reading.h"
#include "content/flow_graph_writer.h"
#include "content/settings_text_parser.h"

namespace torven::content {

namespace description {

bool refuse(std::string* error, const std::string& why) {
    if (error)
        *error = why;
    return false;
}

bool is_number(const Value& v) { return v.type == Value::Type::integer || v.type == Value::Type::real; }
float number_of(const Value& v) { return v.type == Value::Type::real ? v.real : static_cast<float>(v.integer); }

// An object whose keys are all among the allowed ones; where names it.
bool object_with(const Value& value, std::initializer_list<const char*> allowed, const std::string& where,
                 std::string* error) {
    if (value.type != Value::Type::object)
        return refuse(error, where + " is not an object");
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
    const Value* value = object.find(key);
    if (value && !numbers_of(*value, out))
        return refuse(error, where + ": " + key + " is not " + std::to_string(N) + " numbers");
    return true;
}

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
    if (!is_number(*value) || !std::isfinite(number_of(*value)) || number_of(*value) < 0)
        return refuse(error, where + ": " + key + " is not a number of at least 0");
    out = number_of(*value);
    return true;
}

bool optional_flag(const Value& object, const char* key, bool& out, const std::string& where, std::string* error) {
    const Value* value = object.find(key);
    if (!value)
        return true;
    if (value->type != Value::Type::boolean)
        return refuse(error, where + ": " + key + " is not true or false");
    out = value->boolean;
    return true;
}

bool required_text(const Value& object, const char* key, std::string& out, const std::string& where,
                   std::string* error) {
    const Value* value = object.find(key);
    if (!value || value->type != Value::Type::string || value->text.empty())
        return refuse(error, where + " has no " + key + " name");
    out = value->text;
    return true;
}

// The elements of the array at key (none when absent).
bool optional_list(const Value& root, const char* key, const std::vector<Value>*& out, std::string* error) {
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

bool optional_table(const Value& root, const char* key, const Value*& out, std::string* error) {
    out = root.find(key);
    if (out && out->type != Value::Type::object)
        return refuse(error, std::string(key) + " is not an object");
    return true;
}

bool read_root(const std::string& text, Value& root, std::initializer_list<const char*> allowed, std::string* error) {
    std::string why;
    if (!parse_settings_text(text, root, &why))
        return refuse(error, why);
    return object_with(root, allowed, "the description", error);
}

}  // namespace description

namespace {

using namespace description;

// The row-vector pose of a rotation quaternion (normalised; a zero one is the
// identity) and a translation.
Matrix pose_matrix(const std::array<float, 4>& q, const std::array<float, 3>& t) {
    const float length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    const float s = length > 0 ? 1 / length : 0;
    const float x = q[0] * s, y = q[1] * s, z = q[2] * s, w = length > 0 ? q[3] * s : 1;
    return Matrix{1 - 2 * (y * y + z * z), 2 * (x * y + z * w),     2 * (x * z - y * w),     0,
                  2 * (x * y - z * w),     1 - 2 * (x * x + z * z), 2 * (y * z + x * w),     0,
                  2 * (x * z + y * w),     2 * (y * z - x * w),     1 - 2 * (x * x + y * y), 0,
                  t[0],                    t[1],                    t[2],                    1};
}

Matrix product(const Matrix& a, const Matrix& b) {
    Matrix m{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            for (int k = 0; k < 4; ++k)
                m[r * 4 + c] += a[r * 4 + k] * b[k * 4 + c];
    return m;
}

// Index of the node of that name among the nodes read so far, or -1.
int node_named(const std::vector<std::string>& names, const std::string& name) {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name)
            return static_cast<int>(i);
    return -1;
}

bool read_nodes(const Value& root, UnitSource& out, std::vector<std::string>& names, std::string* error) {
    const std::vector<Value>* nodes;
    if (!optional_list(root, "nodes", nodes, error))
        return false;
    if (nodes->empty()) {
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
        std::array<float, 4> rotation{0, 0, 0, 1};
        if (!object_with(node, {"name", "parent", "position", "rotation"}, where, error) ||
            !required_text(node, "name", name, where, error) ||
            !optional_numbers(node, "position", position, where, error) ||
            !optional_numbers(node, "rotation", rotation, where, error))
            return false;
        if (node_named(names, name) >= 0)
            return refuse(error, where + ": the name " + name + " is given twice");
        UnitNodeSource n;
        n.name_id = content_id32(name);
        n.local = pose_matrix(rotation, position);
        if (const Value* parent = node.find("parent")) {
            const int at = parent->type == Value::Type::string ? node_named(names, parent->text) : -1;
            if (at < 0)
                return refuse(error, where + ": the parent is not the name of an earlier node");
            n.parent = at;
            n.world = product(n.local, out.nodes[static_cast<std::size_t>(at)].world);
        } else if (i > 0) {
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
    out = 0;
    const Value* node = object.find("node");
    if (!node)
        return true;
    const int at = node->type == Value::Type::string ? node_named(names, node->text) : -1;
    if (at < 0)
        return refuse(error, where + ": node names no node of the unit");
    out = static_cast<std::uint32_t>(at);
    return true;
}

bool read_box(const Value& object, std::array<float, 3>& h, const std::string& where, std::string* error) {
    if (!required_numbers(object, "box", h, where, error))
        return false;
    for (float v : h)
        if (!(v > 0))
            return refuse(error, where + ": the box's half extents must be above 0");
    return true;
}

bool read_meshes(const Value& root, UnitSource& out, const std::vector<std::string>& names, std::string* error) {
    const std::vector<Value>* meshes;
    if (!optional_list(root, "meshes", meshes, error))
        return false;
    // References count geometries first: the meshes follow once all are known.
    std::vector<UnitMeshSource> records;
    for (std::size_t i = 0; i < meshes->size(); ++i) {
        const Value& mesh = (*meshes)[i];
        const std::string where = "mesh " + std::to_string(i);
        std::string name, material;
        std::array<float, 3> h{};
        std::uint32_t node = 0;
        bool shadows = false;
        if (!object_with(mesh, {"name", "node", "box", "material", "cast_shadows"}, where, error) ||
            !required_text(mesh, "name", name, where, error) || !required_text(mesh, "material", material, where, error) ||
            !read_box(mesh, h, where, error) || !node_index(mesh, names, where, node, error) ||
            !optional_flag(mesh, "cast_shadows", shadows, where, error))
            return false;
        out.geometries.push_back(box_geometry(h, material));
        // Culling flag 1: the mesh gets a render object and is drawn; 2: it
        // is also among the shadow casters.
        records.push_back(UnitMeshSource{content_id32(name), node, 0, 0, shadows ? 3u : 1u});
    }
    for (std::size_t i = 0; i < records.size(); ++i) {
        records[i].geometry_reference = out.table_geometry(static_cast<std::uint32_t>(i));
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
        UnitCameraSource c{0, 0, 0.1f, 1000.0f, 0.9f, 1};
        if (!object_with(camera, {"name", "node", "near", "far", "vertical_fov"}, where, error) ||
            !required_text(camera, "name", name, where, error) || !node_index(camera, names, where, c.node, error) ||
            !optional_number(camera, "near", c.near_range, where, error) ||
            !optional_number(camera, "far", c.far_range, where, error) ||
            !optional_number(camera, "vertical_fov", c.vertical_fov, where, error))
            return false;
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
        UnitLightSource l{0, 0, {1, 1, 1}, 0, 8, 1, 0, 3.1415f, 0, 0};
        const Value* type_value = light.find("type");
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
        if (!(l.falloff_end > l.falloff_start))
            return refuse(error, where + ": falloff_end must be beyond falloff_start");
        l.name_id = content_id32(name);
        std::copy(colour.begin(), colour.end(), l.colour);
        l.type = type == "spot" ? 1 : 0;
        l.flags = shadows ? 1 : 0;
        out.lights.push_back(l);
    }
    return true;
}

// The unit's flow graph as the description builds it: nodes that call a
// script function "table.function" (or a global "function") with no
// arguments, one per distinct call, run by event nodes and by the trigger
// nodes of actors.
class ScriptCallFlow {
public:
    bool script_call(const std::string& call, std::uint32_t& node, const std::string& where, std::string* error) {
        for (const auto& [text, index] : calls_)
            if (text == call) {
                node = index;
                return true;
            }
        const std::size_t dot = call.find('.');
        if (dot == 0 || dot + 1 == call.size() || (dot != std::string::npos && call.find('.', dot + 1) != std::string::npos))
            return refuse(error, where + ": \"" + call + "\" is not table.function or function");
        const std::uint32_t table = dot == std::string::npos ? 0 : writer_.string(call.substr(0, dot));
        const std::uint32_t function = writer_.string(dot == std::string::npos ? call : call.substr(dot + 1));
        // Type 16: table and function name offsets, five empty argument slots.
        FlowPayload payload;
        payload.u32(table).u32(function);
        for (int i = 0; i < 10; ++i)
            payload.u32(0);
        node = writer_.node(16, payload);
        calls_.emplace_back(call, node);
        return true;
    }
    // Type 12: a physics trigger's entry, whose port's list runs (no event
    // data kept).
    std::uint32_t trigger_node(const std::vector<std::uint32_t> (&lists)[3]) {
        FlowPayload payload;
        payload.u32(no_variable);
        for (const auto& list : lists)
            payload.list(list);
        return writer_.node(12, payload);
    }
    // Type 6 on the event path: the event runs its list.
    void event(std::uint32_t id, std::uint32_t call_node) {
        writer_.event(id, writer_.node(6, FlowPayload().u32(no_variable).list({flow_input(call_node)})));
    }
    void write(UnitSource& out) const {
        if (calls_.empty())
            return;
        out.flow_graph = writer_.graph();
        out.flow_variables = writer_.variables();
    }

private:
    static constexpr std::uint32_t no_variable = 0xffffffffu;
    FlowGraphWriter writer_;
    std::vector<std::pair<std::string, std::uint32_t>> calls_;
};

bool read_actors(const Value& root, UnitSource& out, const std::vector<std::string>& names, ScriptCallFlow& flow,
                 std::string* error) {
    const std::vector<Value>* actors;
    if (!optional_list(root, "actors", actors, error))
        return false;
    for (std::size_t i = 0; i < actors->size(); ++i) {
        const Value& actor = (*actors)[i];
        const std::string where = "actor " + std::to_string(i);
        std::string name, actor_template;
        std::uint32_t node = 0;
        const std::vector<Value>* shapes;
        if (!object_with(actor, {"name", "node", "template", "shapes", "trigger"}, where, error) ||
            !required_text(actor, "name", name, where, error) ||
            !required_text(actor, "template", actor_template, where, error) ||
            !node_index(actor, names, where, node, error) || !optional_list(actor, "shapes", shapes, error))
            return false;
        if (shapes->empty())
            return refuse(error, where + " has no shapes");
        UnitActorSource a;
        a.name_id = content_id32(name);
        a.template_id = content_id32(actor_template);
        a.node_name_id = out.nodes[node].name_id;
        // The actor starts where its node is in the unit.
        a.pose = out.nodes[node].world;
        if (const Value* trigger = actor.find("trigger")) {
            const std::string at = where + " trigger";
            if (!object_with(*trigger, {"enter", "leave", "stay"}, at, error))
                return false;
            const char* keys[3] = {"enter", "leave", "stay"};
            std::vector<std::uint32_t> calls[3];
            for (int k = 0; k < 3; ++k) {
                if (!trigger->find(keys[k]))
                    continue;
                std::string call;
                std::uint32_t call_node = 0;
                if (!required_text(*trigger, keys[k], call, at, error) || !flow.script_call(call, call_node, at, error))
                    return false;
                calls[k].push_back(flow_input(call_node));
            }
            // The actor's trigger inputs name the trigger node (high half)
            // and its port: 0 enter, 1 leave, 2 stay.
            const std::uint32_t node = flow.trigger_node(calls);
            for (int k = 0; k < 3; ++k)
                if (!calls[k].empty())
                    a.flow_inputs[2 + k] = static_cast<std::int32_t>(node << 16 | static_cast<std::uint32_t>(k));
        }
        for (std::size_t k = 0; k < shapes->size(); ++k) {
            const Value& shape = (*shapes)[k];
            const std::string at = where + " shape " + std::to_string(k);
            std::string material, shape_template;
            std::array<float, 3> h{};
            if (!object_with(shape, {"box", "material", "template"}, at, error) ||
                !required_text(shape, "material", material, at, error) ||
                !required_text(shape, "template", shape_template, at, error) || !read_box(shape, h, at, error))
                return false;
            a.shapes.push_back(UnitShapeSource{1, content_id32(material), content_id32(shape_template),
                                               identity_matrix(), {}, {h[0], h[1], h[2]}});
        }
        out.actors.push_back(a);
    }
    return true;
}

// joints = [ { name kind actors = ["a" "b"] anchor = [x y z] (or anchors =
// [[x y z] [x y z]], one per side) axis = [x y z] min_distance max_distance
// } ]: a joint made when the unit spawns between two of its actors (or one
// and the world), about a point and axis given in the unit's space and
// stored in each actor's frame, so the joint moves with the unit (a world
// side takes them as world positions). Limits left out are off.
bool read_joints(const Value& root, UnitSource& out, std::string* error) {
    static const char* const kinds[] = {"spherical", "revolute", "prismatic", "cylindrical",
                                        "fixed",     "distance", "point_in_plane", "point_on_line"};
    const std::vector<Value>* joints;
    if (!optional_list(root, "joints", joints, error))
        return false;
    auto put = [](std::uint32_t* words, float v) { std::memcpy(words, &v, 4); };
    for (std::size_t i = 0; i < joints->size(); ++i) {
        const Value& joint = (*joints)[i];
        const std::string where = "joint " + std::to_string(i);
        std::string name, kind;
        std::array<float, 3> anchor{0, 0, 0}, axis{0, 0, 1};
        float min_distance = -1, max_distance = -1;
        const std::vector<Value>* actors;
        if (!object_with(joint, {"name", "kind", "actors", "anchor", "anchors", "axis", "min_distance", "max_distance"},
                         where, error) ||
            !required_text(joint, "name", name, where, error) || !required_text(joint, "kind", kind, where, error) ||
            !optional_list(joint, "actors", actors, error) || !optional_numbers(joint, "anchor", anchor, where, error) ||
            !optional_numbers(joint, "axis", axis, where, error) ||
            !optional_number(joint, "min_distance", min_distance, where, error) ||
            !optional_number(joint, "max_distance", max_distance, where, error))
            return false;
        const auto known = std::find_if(std::begin(kinds), std::end(kinds), [&](const char* k) { return kind == k; });
        if (known == std::end(kinds))
            return refuse(error, where + ": kind \"" + kind + "\" is not a joint kind");
        if (actors->empty() || actors->size() > 2)
            return refuse(error, where + ": actors names one or two actors of the unit");
        // anchors = [[x y z] [x y z]]: a point on each side instead of one.
        std::array<std::array<float, 3>, 2> anchors{anchor, anchor};
        if (const Value* both = joint.find("anchors")) {
            if (both->type != Value::Type::array || both->elements.size() != 2 ||
                !numbers_of(both->elements[0], anchors[0]) || !numbers_of(both->elements[1], anchors[1]))
                return refuse(error, where + ": anchors is not two points [x y z]");
        }
        const float length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
        if (!(length > 0))
            return refuse(error, where + ": axis has no length");
        for (float& v : axis)
            v /= length;
        // A normal at right angles to the axis.
        const std::array<float, 3> pick = std::fabs(axis[0]) < 0.57f ? std::array<float, 3>{1, 0, 0}
                                                                      : std::array<float, 3>{0, 1, 0};
        std::array<float, 3> normal{axis[1] * pick[2] - axis[2] * pick[1], axis[2] * pick[0] - axis[0] * pick[2],
                                    axis[0] * pick[1] - axis[1] * pick[0]};
        UnitJointSource j;
        j.name_id = content_id32(name);
        for (std::size_t side = 0; side < 2; ++side) {
            // Anchor, axis and normal in the side's actor frame: the inverse
            // of its pose in the unit (rows are the frame's axes). A side
            // without an actor is the world, whose frame is the unit's.
            Matrix pose = identity_matrix();
            if (side < actors->size()) {
                const Value& actor = (*actors)[side];
                const auto a = std::find_if(out.actors.begin(), out.actors.end(), [&](const UnitActorSource& a) {
                    return actor.type == Value::Type::string && a.name_id == content_id32(actor.text);
                });
                if (a == out.actors.end())
                    return refuse(error, where + ": actors names no actor of the unit");
                j.words[side] = a->name_id;
                pose = a->pose;
            }
            for (int r = 0; r < 3; ++r) {
                float along_axis = 0, along_normal = 0, along_anchor = 0;
                for (int c = 0; c < 3; ++c) {
                    along_axis += axis[c] * pose[r * 4 + c];
                    along_normal += normal[c] * pose[r * 4 + c];
                    along_anchor += (anchors[side][c] - pose[12 + c]) * pose[r * 4 + c];
                }
                put(&j.words[2 + 3 * side + r], along_normal);
                put(&j.words[8 + 3 * side + r], along_axis);
                put(&j.words[17 + 3 * side + r], along_anchor);
            }
        }
        // Unbreakable.
        put(&j.words[26], FLT_MAX);
        put(&j.words[27], FLT_MAX);
        j.words[29] = static_cast<std::uint32_t>(known - std::begin(kinds));
        // Kind words with every limit, spring and motor off.
        if (j.words[29] == 0) {
            j.kind_words.assign(15, 0);
            put(&j.kind_words[2], 1);
            put(&j.kind_words[3], -FLT_MAX);
            put(&j.kind_words[4], FLT_MAX);
            put(&j.kind_words[5], -FLT_MAX);
        } else if (j.words[29] == 1) {
            j.kind_words.assign(7, 0);
            put(&j.kind_words[0], -FLT_MAX);
            put(&j.kind_words[1], FLT_MAX);
        } else if (j.words[29] == 5) {
            j.kind_words.assign(5, 0);
            put(&j.kind_words[0], min_distance >= 0 ? min_distance : -FLT_MAX);
            put(&j.kind_words[1], max_distance >= 0 ? max_distance : FLT_MAX);
        }
        out.joints.push_back(j);
    }
    return true;
}

// events = { name = "table.function" }: a flow event of that name (an
// animation's trigger, a state machine's timed event) calls the function.
bool read_unit_events(const Value& root, ScriptCallFlow& flow, std::string* error) {
    const Value* events;
    if (!optional_table(root, "events", events, error))
        return false;
    if (!events)
        return true;
    for (const auto& [name, call] : events->entries) {
        const std::string where = "event " + name;
        std::uint32_t node = 0;
        if (call.type != Value::Type::string || !flow.script_call(call.text, node, where, error))
            return refuse(error, where + " does not name a script function");
        flow.event(content_id32(name), node);
    }
    return true;
}

// masks = [first second]: the groups a shape or query is in and the groups
// it meets; absent: out keeps its values.
bool read_masks(const Value& object, std::uint64_t (&out)[2], const std::string& where, std::string* error) {
    const Value* masks = object.find("masks");
    if (!masks)
        return true;
    if (masks->type != Value::Type::array || masks->elements.size() != 2 ||
        masks->elements[0].type != Value::Type::integer || masks->elements[1].type != Value::Type::integer ||
        masks->elements[0].integer < 0 || masks->elements[1].integer < 0)
        return refuse(error, where + ": masks is not two whole numbers of at least 0");
    out[0] = static_cast<std::uint64_t>(masks->elements[0].integer);
    out[1] = static_cast<std::uint64_t>(masks->elements[1].integer);
    return true;
}

// events or triggers = [ { time = 0.5 name = "step" } ]: ascending times.
bool read_animation_events(const Value& root, const char* key, std::vector<AnimationEventSource>& out,
                           std::string* error) {
    const std::vector<Value>* events;
    if (!optional_list(root, key, events, error))
        return false;
    float last = -1;
    for (std::size_t i = 0; i < events->size(); ++i) {
        const Value& event = (*events)[i];
        const std::string where = std::string(key) + " " + std::to_string(i);
        std::string name;
        float time = -1;
        if (!object_with(event, {"time", "name"}, where, error) || !required_text(event, "name", name, where, error) ||
            !optional_number(event, "time", time, where, error))
            return false;
        if (!event.find("time"))
            return refuse(error, where + " has no time");
        if (time < last)
            return refuse(error, where + ": the times are not ascending from 0");
        last = time;
        out.push_back(AnimationEventSource{time, content_id32(name)});
    }
    return true;
}

bool read_track_keys(const Value& bone, const char* key, std::size_t width, std::vector<std::vector<float>>& out,
                     const std::string& where, std::string* error) {
    const std::vector<Value>* keys;
    if (!optional_list(bone, key, keys, error))
        return false;
    float last = -1;
    for (const Value& k : *keys) {
        std::vector<float> values;
        for (const Value& v : k.elements)
            if (is_number(v) && std::isfinite(number_of(v)))
                values.push_back(number_of(v));
        if (k.type != Value::Type::array || values.size() != width || k.elements.size() != width)
            return refuse(error, where + ": a key of " + key + " is not " + std::to_string(width) + " numbers");
        if (!(values[0] > last) || values[0] < 0)
            return refuse(error, where + ": the times of " + key + " are not ascending from 0");
        last = values[0];
        out.push_back(values);
    }
    return true;
}

}  // namespace

UnitGeometrySource box_geometry(const std::array<float, 3>& h, const std::string& material) {
    struct Vertex {
        float position[3], normal[3], uv[2];
    };
    static_assert(sizeof(Vertex) == 32);
    UnitGeometrySource g;
    const float normals[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    std::uint16_t base = 0;
    for (const auto& n : normals) {
        const int axis = n[0] != 0 ? 0 : n[1] != 0 ? 1 : 2;
        const int u = (axis + 1) % 3, v = (axis + 2) % 3;
        float points[4][3];
        for (int c = 0; c < 4; ++c) {
            Vertex vertex{};
            vertex.position[axis] = n[axis] * h[axis];
            vertex.position[u] = corners[c][0] * h[u];
            vertex.position[v] = corners[c][1] * h[v];
            std::memcpy(vertex.normal, n, sizeof vertex.normal);
            vertex.uv[0] = corners[c][0] * 0.5f + 0.5f;
            vertex.uv[1] = corners[c][1] * 0.5f + 0.5f;
            std::memcpy(points[c], vertex.position, sizeof points[c]);
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(&vertex);
            g.vertex_data.insert(g.vertex_data.end(), bytes, bytes + sizeof vertex);
        }
        // Each triangle keeps its corner order when that order turns about
        // the face's outward normal (the device keeps those faces), else
        // swaps its last two corners.
        const int faces[2][3] = {{0, 1, 2}, {0, 2, 3}};
        for (const auto& f : faces) {
            const float* a = points[f[0]];
            const float* b = points[f[1]];
            const float* c = points[f[2]];
            const float e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
            const float e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
            const float cross[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                                    e1[0] * e2[1] - e1[1] * e2[0]};
            const bool along = cross[0] * n[0] + cross[1] * n[1] + cross[2] * n[2] > 0;
            const int order[3] = {f[0], along ? f[1] : f[2], along ? f[2] : f[1]};
            for (int corner : order) {
                const auto index = static_cast<std::uint16_t>(base + corner);
                g.index_data.push_back(static_cast<std::uint8_t>(index));
                g.index_data.push_back(static_cast<std::uint8_t>(index >> 8));
            }
        }
        base = static_cast<std::uint16_t>(base + 4);
    }
    g.vertex_count = 24;
    g.vertex_stride = sizeof(Vertex);
    g.channels = {{0, 2, 0, 0, 0}, {1, 2, 0, 0, 0}, {4, 1, 0, 0, 0}};  // position, normal, texcoord
    g.index_count = 36;
    g.batches.push_back(UnitBatchSource{0, 0, 12, 0});
    g.bounds = {-h[0], -h[1], -h[2], h[0], h[1], h[2], 0};
    g.material_names.push_back(material);
    return g;
}

bool parse_unit_source(const std::string& text, UnitSource& out, std::string* error) {
    Value root;
    if (!read_root(text, root, {"nodes", "meshes", "cameras", "lights", "actors", "bones", "joints", "events"}, error))
        return false;
    out = minimal_unit_source();
    out.nodes.clear();
    std::vector<std::string> names;
    bool bones = false;
    ScriptCallFlow flow;
    if (!read_nodes(root, out, names, error) || !read_meshes(root, out, names, error) ||
        !read_cameras(root, out, names, error) || !read_lights(root, out, names, error) ||
        !read_actors(root, out, names, flow, error) || !read_joints(root, out, error) ||
        !read_unit_events(root, flow, error) || !optional_flag(root, "bones", bones, "the description", error))
        return false;
    out.bones = bones ? 1 : 0;
    flow.write(out);
    return true;
}

bool parse_level_source(const std::string& text, LevelSource& out, std::string* error) {
    Value root;
    if (!read_root(text, root, {"units", "splines"}, error))
        return false;
    out = LevelSource{};
    const std::vector<Value>* units;
    if (!optional_list(root, "units", units, error))
        return false;
    for (std::size_t i = 0; i < units->size(); ++i) {
        const Value& unit = (*units)[i];
        const std::string where = "unit " + std::to_string(i);
        std::string name;
        LevelUnitSource u;
        if (!object_with(unit, {"unit", "material", "position", "rotation"}, where, error) ||
            !required_text(unit, "unit", name, where, error) ||
            !optional_numbers(unit, "position", u.position, where, error) ||
            !optional_numbers(unit, "rotation", u.rotation, where, error))
            return false;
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
    for (const auto& [name, points] : splines ? splines->entries : std::map<std::string, Value>{}) {
        LevelSplineSource spline{content_id32(name), {}};
        if (points.type != Value::Type::array || points.elements.empty())
            return refuse(error, "spline " + name + " is not an array of points");
        for (const Value& point : points.elements) {
            std::array<float, 3> p{};
            if (!numbers_of(point, p))
                return refuse(error, "spline " + name + ": a point is not 3 numbers");
            spline.points.insert(spline.points.end(), p.begin(), p.end());
        }
        out.splines.push_back(spline);
    }
    return true;
}

bool parse_physics_properties_source(const std::string& text, PhysicsPropertiesSource& out, std::string* error) {
    Value root;
    if (!read_root(text, root, {"materials", "shape_templates", "actor_templates", "collision_filters"}, error))
        return false;
    out = PhysicsPropertiesSource{};
    const Value *materials, *shapes, *actors, *filters;
    if (!optional_table(root, "materials", materials, error) ||
        !optional_table(root, "shape_templates", shapes, error) ||
        !optional_table(root, "actor_templates", actors, error) ||
        !optional_table(root, "collision_filters", filters, error))
        return false;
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
            if (inertia[k] < 0)
                return refuse(error, where + ": inertia is negative");
            row.values[2 + k] = inertia[k];
        }
        row.flags = (dynamic ? 1u : 0u) | (kinematic ? 2u : 0u);
        out.actor_templates.push_back(row);
    }
    return true;
}

bool parse_animation_source(const std::string& text, AnimationSource& out, std::string* error) {
    Value root;
    if (!read_root(text, root, {"length", "bones", "events", "triggers"}, error))
        return false;
    out = AnimationSource{};
    if (!root.find("length"))
        return refuse(error, "the description has no length");
    const std::vector<Value>* bones;
    if (!optional_number(root, "length", out.length, "the description", error) ||
        !optional_list(root, "bones", bones, error) || !read_animation_events(root, "events", out.events, error) ||
        !read_animation_events(root, "triggers", out.triggers, error))
        return false;
    if (bones->empty() || bones->size() > 1024)
        return refuse(error, "an animation has 1 to 1024 bones");
    for (std::size_t b = 0; b < bones->size(); ++b) {
        const Value& bone = (*bones)[b];
        const std::string where = "bone " + std::to_string(b);
        AnimationBoneSource source;
        std::vector<std::vector<float>> positions, rotations;
        if (!object_with(bone, {"position", "rotation", "positions", "rotations"}, where, error) ||
            !optional_numbers(bone, "position", source.position, where, error) ||
            !optional_numbers(bone, "rotation", source.rotation, where, error) ||
            !read_track_keys(bone, "positions", 4, positions, where, error) ||
            !read_track_keys(bone, "rotations", 5, rotations, where, error))
            return false;
        for (const auto& k : positions)
            source.positions.push_back({k[0], {k[1], k[2], k[3]}});
        for (const auto& k : rotations)
            source.rotations.push_back({k[0], {k[1], k[2], k[3], k[4]}});
        out.bones.push_back(source);
    }
    return true;
}

bool parse_bones_source(const std::string& text, std::vector<std::string>& out, std::string* error) {
    Value root;
    if (!read_root(text, root, {"names"}, error))
        return false;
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

}  // namespace torven::content
