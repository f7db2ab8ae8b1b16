#pragma once
// Writes "network_game_config" blocks in the fixed layout the network game
// reads: u32 RPC count, 255 RPC slots of 184 bytes, u32 type count, 255 type
// slots of 296 bytes, then the types' default value blocks, one after another
// in the order of the sorted types. RPCs and types are sorted by name id
// (the high 32 bits of the name's hash); a field or argument named by id
// keeps that id as it is. The writer checks nothing: validation belongs to
// the reader.
//
// Source text (settings text):
//   rpcs = [ { name = "say" arguments = [ { type = "int" bits = 8 min = 10 } ] } ]
//   object_types = [ { name = "crate" fields = [
//       { name = "position" type = "vector3" bits = 16 min = -100 max = 100
//         threshold = 0.01 interpolate = true default = [0 0 1] }
//       { id = "08dc0b54" type = "int" bits = 4 } ] } ]
// Types: "bool", "int", "float", "vector3", "quaternion", "string", "id";
// an id default is hexadecimal text. Quaternions default to (0, 0, 0, 1).
//
//   NetworkGameConfigSource s; s.object_types.push_back({"crate", {field}});
//   std::vector<std::uint8_t> block = write_network_game_config(s);

#include <cstdint>
#include <string>
#include <vector>

#include "content/content_value.h"

namespace torven::content {

struct NetworkFieldSource {
    std::string name;
    bool has_name_id = false;  // name_id given as it is (the name is unused)
    std::uint32_t name_id = 0;
    std::uint32_t type = 0;    // 0 bool, 1 int, 2 float, 3 vector3, 4 quaternion, 5 string, 6 id
    std::uint32_t bits = 0;
    float threshold = 0;
    bool interpolate = false;
    float min = 0;             // int fields: the minimum as an integer, in int_min
    std::int32_t int_min = 0;
    float max = 0;
    std::vector<double> value;  // the default: 1, 3 or 4 numbers by type
    std::uint64_t id_value = 0;
};

struct NetworkRpcSource {
    std::string name;
    std::vector<NetworkFieldSource> arguments;
};

struct NetworkObjectTypeSource {
    std::string name;
    std::vector<NetworkFieldSource> fields;
};

struct NetworkGameConfigSource {
    std::vector<NetworkRpcSource> rpcs;
    std::vector<NetworkObjectTypeSource> object_types;
};

std::vector<std::uint8_t> write_network_game_config(NetworkGameConfigSource source);

// Reads the source text above; false (error set) on an unknown key or type,
// a name longer than 31 bytes, or more than 255 records, 10 fields or 6
// arguments.
bool parse_network_game_config_source(const std::string& text, NetworkGameConfigSource& out, std::string* error);
// The same from a settings text already read into root.
bool parse_network_game_config_source(const Value& root, NetworkGameConfigSource& out, std::string* error);

}  // namespace torven::content
