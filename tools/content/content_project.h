#pragma once
// A game's content as the writers take it: resources (with their variants),
// packages listing them, and the settings text; written out in either of the
// two forms the engine reads.
//
//   loose   settings.ini, exploded_database.db and its data files; every
//           package is also a "package" resource listing its resources
//   bundle  settings.ini and one bundle per package, named by the package
//           id in lower-case hex (or patch file i of it)
//
// Both forms also get resource_names.txt, the names of every resource and
// package written ("<type> <name>" lines, sorted) and the names inside them
// ("name <text>"), which the engine reads to name what it refuses; the
// names of a list already in the folder are kept.
//
// Not thread-safe (plain data).
//
//   ContentProject p; p.packages.push_back({"boot", {{"lua", "main"}}});
//   std::string why; if (!write_project(p, dir, ContentMode::bundle, {}, &why)) fail(why);

#include <cstdint>
#include <string>
#include <vector>

#include "content/bundle_writer.h"

namespace torven::content {

enum class ContentMode { loose, bundle };

struct ProjectResource {
    std::string type;
    std::string name;
    // Masks use the project's properties: bit j is properties[j].
    std::vector<ResourceVariant> variants;
};

struct ProjectPackage {
    std::string name;
    // {type, name} of each resource, in load order.
    std::vector<std::pair<std::string, std::string>> resources;
};

// A file written as it is beside the content, at path (relative, '/'
// separated) in either form.
struct ContentFile {
    std::string path;
    std::vector<std::uint8_t> data;
};

struct ContentProject {
    std::vector<std::uint64_t> properties;
    std::vector<ProjectResource> resources;
    std::vector<ProjectPackage> packages;
    // Written as settings.ini when not empty.
    std::string settings_text;
    // Files beside the resources: the dlc folder's descriptions.
    std::vector<ContentFile> files;
    // Names inside the resources (materials and the shaders they name,
    // meshes and their materials, shader templates, selectors and layers),
    // listed as "name <text>" lines so that messages can show them.
    std::vector<std::string> inner_names;
    // Lines about sources that were built but may not do what their author
    // meant ("<file>: line <n>: ..."); the tool prints them and goes on.
    std::vector<std::string> notes;

    // Adds a resource with one plain variant.
    void add(const std::string& type, const std::string& name, std::vector<std::uint8_t> data);
    const ProjectResource* find(const std::string& type, const std::string& name) const;
};

// The list of resource names beside the content.
constexpr const char* resource_names_file = "resource_names.txt";

struct WriteOptions {
    SegmentMode segments = SegmentMode::compressed;
    // Bundle mode: -1 writes the bundles, i >= 0 writes them as patch i.
    int patch = -1;
};

// False (error set) when a package names a resource the project lacks, a
// name occurs twice, or a file cannot be written. The files are written in a
// folder beside directory and moved into it only when all were written, so a
// failure leaves directory as it was; files of other names in it stay.
bool write_project(const ContentProject& project, const std::string& directory, ContentMode mode,
                   const WriteOptions& options, std::string* error);

}  // namespace torven::content
