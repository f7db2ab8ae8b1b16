/*
 * Turns settings text into lists of RPC and object type sources, and those lists into one binary
 * block. Reading goes from the root object through parse_list, once per list, to parse_field for
 * each argument or field, and the first refusal ends it. Writing starts from a zeroed block of
 * fixed size, fills its slots in place in the order of the name ids, and appends the types'
 * default values behind it. field_size and append_default describe the same bytes and have to
 * change together.
 */
#include "content/network_game_config_writer.h"

#include <algorithm>
#include <cstring>

#include "content/content_ids.h"
#include "content/settings_text_parser.h"

namespace torven::content {

namespace {

// The record sizes add up from their parts: an RPC is 4 id + 32 name + 4 count + 6 x 24 arguments
// = 184 bytes, a type is 4 id + 4 count + 10 x 24 fields + 10 x 4 field ids + 4 value size + 4
// default offset = 296. write_network_game_config uses the offsets inside a record as plain
// numbers, so a change here has to be made there too.
constexpr std::uint32_t rpc_slots = 255;
constexpr std::uint32_t type_slots = 255;
constexpr std::uint32_t rpc_record_size = 184;
constexpr std::uint32_t type_record_size = 296;
constexpr std::uint32_t descriptor_size = 24;
constexpr std::uint32_t field_slots = 10;
constexpr std::uint32_t argument_slots = 6;
// With these counts the type count lands at 4 + 255 x 184 = 46924, the types at 46928 and the
// defaults at 46928 + 255 x 296 = 122408.
constexpr std::uint32_t rpcs_at = 4;
constexpr std::uint32_t type_count_at = rpcs_at + rpc_slots * rpc_record_size;
constexpr std::uint32_t types_at = type_count_at + 4;
constexpr std::uint32_t defaults_at = types_at + type_slots * type_record_size;

// Overwrites four bytes in place, low byte first; the vector must already reach at + 4.
void set_u32(std::vector<std::uint8_t>& out, size_t at, std::uint32_t v) {
    for (size_t i = 0; i < 4; ++i)
        out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void set_f32(std::vector<std::uint8_t>& out, size_t at, float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    set_u32(out, at, bits);
}

void put_f32(std::vector<std::uint8_t>& out, float v) {
    out.resize(out.size() + 4);
    set_f32(out, out.size() - 4, v);
}

// An id given in the source wins over the name, even when both are set.
std::uint32_t field_id(const NetworkFieldSource& f) { return f.has_name_id ? f.name_id : content_id32(f.name); }

// Bytes of a default value by type number. A string has none, and an unknown type counts as 0,
// just as append_default writes nothing for either.
std::uint32_t field_size(std::uint32_t type) {
    static const std::uint32_t sizes[] = {1, 4, 4, 12, 16, 0, 8};
    return type < 7 ? sizes[type] : 0;
}

// Fills one 24-byte descriptor in a zeroed slot, so bytes 13 to 15 stay 0. Offset 16 holds the
// minimum, as an integer for int fields and as a float for the others.
void write_descriptor(std::vector<std::uint8_t>& out, size_t at, const NetworkFieldSource& f) {
    set_u32(out, at, f.type);
    set_u32(out, at + 4, f.bits);
    set_f32(out, at + 8, f.threshold);
    out[at + 12] = f.interpolate ? 1 : 0;
    if (f.type == 1)
        set_u32(out, at + 16, static_cast<std::uint32_t>(f.int_min));
    else
        set_f32(out, at + 16, f.min);
    set_f32(out, at + 20, f.max);
}

// Appends the default at the end of the block. Numbers missing from value fall back to 0, except
// the fourth of a quaternion, which becomes 1 and makes an empty default the identity; surplus
// numbers are ignored. An int of -2 is written as FE FF FF FF.
void append_default(std::vector<std::uint8_t>& out, const NetworkFieldSource& f) {
    auto number = [&](size_t i, double fallback) { return i < f.value.size() ? f.value[i] : fallback; };
    switch (f.type) {
    case 0:
        out.push_back(number(0, 0) != 0 ? 1 : 0);
        break;
    case 1:
        out.resize(out.size() + 4);
        set_u32(out, out.size() - 4, static_cast<std::uint32_t>(static_cast<std::int32_t>(number(0, 0))));
        break;
    case 2:
        put_f32(out, static_cast<float>(number(0, 0)));
        break;
    case 3:
        for (size_t i = 0; i < 3; ++i)
            put_f32(out, static_cast<float>(number(i, 0)));
        break;
    case 4:
        for (size_t i = 0; i < 4; ++i)
            put_f32(out, static_cast<float>(number(i, i == 3 ? 1 : 0)));
        break;
    case 6:
        for (size_t i = 0; i < 8; ++i)
            out.push_back(static_cast<std::uint8_t>(f.id_value >> (8 * i)));
        break;
    default:
        break;
    }
}

// Returns false so that a caller can set the error and leave in one statement; error may be null.
bool refuse(std::string* error, const std::string& why) {
    if (error)
        *error = why;
    return false;
}

// The position in names is the type number, so the order has to match the sizes in field_size and
// the cases in append_default.
bool read_type(const std::string& text, std::uint32_t& out) {
    static const char* names[] = {"bool", "int", "float", "vector3", "quaternion", "string", "id"};
    for (std::uint32_t i = 0; i < 7; ++i)
        if (text == names[i]) {
            out = i;
            return true;
        }
    return false;
}

bool number_of(const Value& v, double& out) {
    if (v.type == Value::Type::integer)
        out = v.integer;
    else if (v.type == Value::Type::real)
        out = v.real;
    else
        return false;
    return true;
}

// Takes bare digits without a 0x prefix: "1f" gives 1 x 16 + 15 = 31. The callers' limits of 8 and
// 16 digits keep the value within 32 and 64 bits.
bool parse_hex(const std::string& text, std::uint64_t& out, size_t max_digits) {
    if (text.empty() || text.size() > max_digits)
        return false;
    out = 0;
    for (char c : text) {
        const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0)
            return false;
        out = out << 4 | static_cast<std::uint64_t>(d);
    }
    return true;
}

// Reads one field or argument into a fresh f; absent keys leave its members at their defaults.
// Apart from default, a known key with a value of the wrong type falls through the chain to the
// same refusal as an unknown key.
bool parse_field(const Value& v, NetworkFieldSource& f, const std::string& where, std::string* error) {
    if (v.type != Value::Type::object)
        return refuse(error, where + " is not an object");
    for (const auto& [key, value] : v.entries) {
        double number = 0;
        if (key == "name" && value.type == Value::Type::string) {
            f.name = value.text;
        } else if (key == "id" && value.type == Value::Type::string) {
            std::uint64_t id = 0;
            if (!parse_hex(value.text, id, 8))
                return refuse(error, where + ": id is not 1 to 8 hexadecimal digits");
            f.has_name_id = true;
            f.name_id = static_cast<std::uint32_t>(id);
        } else if (key == "type" && value.type == Value::Type::string) {
            if (!read_type(value.text, f.type))
                return refuse(error, where + ": unknown type " + value.text);
        } else if (key == "bits" && value.type == Value::Type::integer && value.integer >= 0) {
            f.bits = static_cast<std::uint32_t>(value.integer);
        } else if (key == "threshold" && number_of(value, number)) {
            f.threshold = static_cast<float>(number);
        } else if (key == "interpolate" && value.type == Value::Type::boolean) {
            f.interpolate = value.boolean;
        } else if (key == "min" && number_of(value, number)) {
            // Both forms are kept because the type may not have been read yet; write_descriptor
            // later picks one.
            f.min = static_cast<float>(number);
            f.int_min = static_cast<std::int32_t>(number);
        } else if (key == "max" && number_of(value, number)) {
            f.max = static_cast<float>(number);
        } else if (key == "default") {
            // The form of the value decides where it goes, not the field's type: text is
            // hexadecimal and lands in id_value, while booleans, numbers and arrays become numbers
            // in value.
            if (value.type == Value::Type::string) {
                if (!parse_hex(value.text, f.id_value, 16))
                    return refuse(error, where + ": an id default is 1 to 16 hexadecimal digits");
            } else if (value.type == Value::Type::boolean) {
                f.value = {value.boolean ? 1.0 : 0.0};
            } else if (number_of(value, number)) {
                f.value = {number};
            } else if (value.type == Value::Type::array) {
                f.value.clear();
                for (const Value& e : value.elements) {
                    if (!number_of(e, number))
                        return refuse(error, where + ": default holds a non-number");
                    f.value.push_back(number);
                }
            } else {
                return refuse(error, where + ": default is not a value");
            }
        } else {
            return refuse(error, where + ": unknown or ill-typed key " + key);
        }
    }
    if (!f.has_name_id && f.name.empty() && where.find("field") != std::string::npos)
        return refuse(error, where + ": a field needs a name or an id");
    return true;
}

// Reads an array of records, each a name and a list under fields_key. An absent list is no error
// and adds nothing; out receives a record only once it is complete.
bool parse_list(const Value* list, const char* what, std::uint32_t max_records, std::uint32_t max_fields,
                const char* fields_key, std::vector<std::pair<std::string, std::vector<NetworkFieldSource>>>& out,
                std::string* error) {
    if (!list)
        return true;
    if (list->type != Value::Type::array)
        return refuse(error, std::string(what) + " is not an array");
    if (list->elements.size() > max_records)
        return refuse(error, std::string("more than ") + std::to_string(max_records) + " " + what);
    for (const Value& record : list->elements) {
        if (record.type != Value::Type::object)
            return refuse(error, std::string(what) + ": a record is not an object");
        std::string name;
        std::vector<NetworkFieldSource> fields;
        for (const auto& [key, value] : record.entries) {
            if (key == "name" && value.type == Value::Type::string) {
                name = value.text;
            } else if (key == fields_key && value.type == Value::Type::array) {
                if (value.elements.size() > max_fields)
                    return refuse(error, name + ": more than " + std::to_string(max_fields) + " " + fields_key);
                for (const Value& f : value.elements) {
                    fields.emplace_back();
                    if (!parse_field(f, fields.back(), name + " " + fields_key, error))
                        return false;
                }
            } else {
                return refuse(error, std::string(what) + ": unknown or ill-typed key " + key);
            }
        }
        // The limit matches the writer's copy of an RPC name, which would cut a longer one off.
        if (name.empty() || name.size() > 31)
            return refuse(error, std::string(what) + ": a name of 1 to 31 bytes is needed");
        out.push_back({name, fields});
    }
    return true;
}

}  // namespace

// Takes the source by value because it sorts its own copy. The sort is stable, so records with
// equal ids keep their source order.
std::vector<std::uint8_t> write_network_game_config(NetworkGameConfigSource source) {
    std::stable_sort(source.rpcs.begin(), source.rpcs.end(), [](const NetworkRpcSource& a, const NetworkRpcSource& b) {
        return content_id32(a.name) < content_id32(b.name);
    });
    std::stable_sort(source.object_types.begin(), source.object_types.end(),
                     [](const NetworkObjectTypeSource& a, const NetworkObjectTypeSource& b) {
                         return content_id32(a.name) < content_id32(b.name);
                     });
    std::vector<std::uint8_t> out(defaults_at, 0);
    set_u32(out, 0, static_cast<std::uint32_t>(source.rpcs.size()));
    for (size_t i = 0; i < source.rpcs.size() && i < rpc_slots; ++i) {
        const NetworkRpcSource& r = source.rpcs[i];
        const size_t at = rpcs_at + i * rpc_record_size;
        set_u32(out, at, content_id32(r.name));
        // At most 31 bytes go into the zeroed 32, so the stored name ends in a zero.
        std::memcpy(&out[at + 4], r.name.data(), std::min<size_t>(r.name.size(), 31));
        set_u32(out, at + 36, static_cast<std::uint32_t>(r.arguments.size()));
        for (size_t a = 0; a < r.arguments.size() && a < argument_slots; ++a)
            write_descriptor(out, at + 40 + a * descriptor_size, r.arguments[a]);
    }
    set_u32(out, type_count_at, static_cast<std::uint32_t>(source.object_types.size()));
    std::uint32_t default_offset = 0;
    for (size_t i = 0; i < source.object_types.size() && i < type_slots; ++i) {
        const NetworkObjectTypeSource& t = source.object_types[i];
        const size_t at = types_at + i * type_record_size;
        set_u32(out, at, content_id32(t.name));
        set_u32(out, at + 4, static_cast<std::uint32_t>(t.fields.size()));
        std::uint32_t value_size = 0;
        for (size_t f = 0; f < t.fields.size() && f < field_slots; ++f) {
            write_descriptor(out, at + 8 + f * descriptor_size, t.fields[f]);
            set_u32(out, at + 248 + f * 4, field_id(t.fields[f]));
            value_size += field_size(t.fields[f].type);
        }
        set_u32(out, at + 288, value_size);
        set_u32(out, at + 292, default_offset);
        // Offsets count from the start of the defaults, not of the block: after a first type of a
        // bool and a vector3 (1 + 12 = 13 bytes) the second type gets 13.
        const size_t before = out.size();
        for (size_t f = 0; f < t.fields.size() && f < field_slots; ++f)
            append_default(out, t.fields[f]);
        default_offset += static_cast<std::uint32_t>(out.size() - before);
    }
    return out;
}

bool parse_network_game_config_source(const Value& root, NetworkGameConfigSource& out, std::string* error) {
    for (const auto& [key, value] : root.entries)
        if (key != "rpcs" && key != "object_types")
            return refuse(error, "unknown key " + key);
    // Both lists are read into locals first, so out changes only when everything has parsed.
    std::vector<std::pair<std::string, std::vector<NetworkFieldSource>>> rpcs, types;
    if (!parse_list(root.find("rpcs"), "rpcs", rpc_slots, argument_slots, "arguments", rpcs, error) ||
        !parse_list(root.find("object_types"), "object_types", type_slots, field_slots, "fields", types, error))
        return false;
    out = NetworkGameConfigSource{};
    for (auto& [name, fields] : rpcs)
        out.rpcs.push_back({name, fields});
    for (auto& [name, fields] : types)
        out.object_types.push_back({name, fields});
    return true;
}

bool parse_network_game_config_source(const std::string& text, NetworkGameConfigSource& out, std::string* error) {
    Value root;
    std::string why;
    if (!parse_settings_text(text, root, &why))
        return refuse(error, why);
    return parse_network_game_config_source(root, out, error);
}

}  // namespace torven::content
