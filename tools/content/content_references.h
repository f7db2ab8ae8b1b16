#pragma once
// The references between the resources of a content source folder that the
// engine resolves only when it runs: a level's units and their material
// resources, the materials' shaders, the meshes' materials, a skinned mesh's
// skinned shader and a shader library group's libraries. A dangling one
// draws nothing (or draws unbent) and the engine can only name ids; the
// content tool knows every name, so it refuses the build here, naming the
// file, the record and the reason.
//
// What is checked, for a source folder read by read_source_folder:
//   - every library a "shader_library_group" lists is a "shader_library";
//   - every unit a "level" places is a "unit", and its "material", when
//     given, a "material" resource;
//   - with shader libraries in the folder, every material's "shader" is a
//     selector of one of them;
//   - every mesh of a unit placed by a level names materials that the
//     placement's material resource holds (the one named like the unit when
//     the placement names none), and so does every mesh of a unit for which
//     a material resource of its own name exists;
//   - a skinned mesh's material draws with a shader that has a skinned
//     variant: a template of its selector declares "bones".
// A patch is built over a base that is not in its folder: it is not checked.
//
// Pure but for reading the folder; any thread.
//
//   std::string why;
//   if (!check_source_references("game/content", &why)) fail(why);

#include <string>

namespace torven::content {

// False (error set to "<file>: <record>: <reason>") at the first dangling
// reference; true when every reference holds. Files that do not parse are
// skipped: read_source_folder names them.
bool check_source_references(const std::string& folder, std::string* error);

}  // namespace torven::content
