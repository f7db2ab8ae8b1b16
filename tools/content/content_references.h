#pragma once
// The references between the resources of a content source folder that the
// engine resolves only when it runs. A dangling one draws nothing (or draws
// unbent, or simulates with default values) and the engine can only name
// what the content's list of names holds; the content tool knows every
// name, so it refuses the build here, naming the file, the record and the
// reason.
//
// What is checked, in this order, for a folder read by read_source_folder:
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
//     variant: a template of its selector declares "bones";
//   - every texture a material binds is a "texture";
//   - every animation a "state_machine" state plays is an "animation";
//   - a "shading_environment"'s "materials" is a "material" resource;
//   - with physics properties in the folder, every actor's template and
//     every shape's material and template are among theirs;
//   - a particle effect's billboard that names a material draws with one of
//     the material resource named like the effect;
//   - every group a "render_config" lists in "shader_libraries" is a
//     "shader_library_group", and its "default_shading_environment" render
//     setting a "shading_environment".
// Each {unit, material resource} pair is held once, however often a level
// places it. A patch is built over a base that is not in its folder: it is
// not checked.
//
// Pure; any thread.
//
//   SourceIndex sources; std::string why;
//   if (!read_source_folder("game/content", project, &why, {}, &sources) ||
//       !check_source_references(sources, &why)) fail(why);

#include <string>

#include "content/source_index.h"

namespace torven::content {

// False (error set to "<file>: <record>: <reason>") at the first dangling
// reference; true when every reference holds.
bool check_source_references(const SourceIndex& sources, std::string* error);

}  // namespace torven::content
