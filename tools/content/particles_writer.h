#pragma once
// Writes "particles" resources from a small text description.
//
// One statement per line; '#' starts a comment; tokens are separated by
// blanks. Channels must be declared before the operators that name them.
//
//   duration 2.0
//   system sparks                      # starts a system (names are local)
//     capacity 500
//     translation 0 0 1                # or: pose <16 numbers, rows>
//     channel position vector          # vector: 16 bytes, float: 4
//     channel velocity vector
//     channel age float
//     channel lifetime float
//     spawn random_point_in_box position -0.1,-0.1,0 0.1,0.1,0
//     spawn random_float lifetime 1 2
//     simulate age_and_kill age lifetime
//     simulate emit_by_rate 50 [0:1] sparks
//     billboard sort material=7        # material key 0 (the default) is the
//       element position float3 0 pos  # renderer's own material; elements:
//       visualise copy_vector position pos   # semantic, format, index, name
//
// Operator arguments follow the record fields in order. Argument forms:
// a channel name; "none" for an unused vector channel; a number; a vector
// "x,y,z"; four numbers "a,b,c,d"; a flag "yes"/"no"; a system name or
// index; a vertex offset as a number, an element name or "name+bytes"; a
// curve "[t:v,t:v,...]" and a colour curve "[t:r/g/b,...]" (up to 10 keys,
// the last one repeated); bursts "[t:count,...]" (up to 10). The operator
// state area is sized from the operators (a height grid of resolution n
// takes 4 + 20 + 4 n^2 bytes). docs/content_formats.md lists every operator.

#include <cstdint>
#include <string>
#include <vector>

namespace torven::content {

// False, with why naming the line, for a description that cannot be written.
bool write_particles_source(const std::string& text, std::vector<std::uint8_t>& out, std::string* why);

}  // namespace torven::content
