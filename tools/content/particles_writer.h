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
//     billboard sort material=flare    # a material of the material resource
//       element position float3 0 pos  # named like the effect (none: the
//       element texcoord float2 0 size # renderer's own); elements:
//       visualise copy_vector position pos   # semantic, format, index, name
//       visualise constant 0.4 size    # a float, as written
//
// Operator arguments follow the record fields in order. Argument forms:
// a channel name; "none" for an unused vector channel; a number; a vector
// "x,y,z"; four numbers "a,b,c,d"; a flag "yes"/"no"; a system name or
// index; a vertex offset as a number, an element name or "name+bytes"; a
// curve "[t:v,t:v,...]" and a colour curve "[t:r/g/b,...]" (up to 10 keys,
// the last one repeated); bursts "[t:count,...]" (up to 10). The operator
// state area is sized from the operators (a height grid of resolution n
// takes 4 + 20 + 4 n^2 bytes). A constant's value (visualise constant and
// constant_component) is a 32-bit word: a number with a fraction, an
// exponent or a minus sign is written as that float ("0.4"), a whole number
// as the word itself ("1053609165", "0xFF8080FF": a float's bits or a
// packed colour). A
// billboard's material is a material key: a material's name, or the key as
// a whole number (0: the renderer's own material). docs/content_formats.md
// lists every operator.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace torven::content {

// A billboard that names a material, which the material resource named like
// the effect must hold (the content tool checks it against the folder).
struct ParticleMaterialUse {
    std::size_t line;
    std::string system;
    std::size_t billboard;  // within the system, from 0
    std::string name;       // as written; empty when given as a key
    std::uint32_t key;      // the name's Id32, or the key as written
};

// False, with why naming the line, for a description that cannot be written.
// materials, when given, receives the billboards that name a material.
// notes, when given, receives a line for each system whose simulate or
// visualise program reads a channel that its spawn program never writes
// ("system <name>: its simulate or visualise program reads <channels>, ..."):
// such a channel is not cleared at spawn, so a new particle starts with the
// value of the dead particle whose slot it takes.
bool write_particles_source(const std::string& text, std::vector<std::uint8_t>& out, std::string* why,
                            std::vector<ParticleMaterialUse>* materials = nullptr,
                            std::vector<std::string>* notes = nullptr);

}  // namespace torven::content
