#pragma once
// The resources of a content source folder as read_source_folder read them,
// by type and name: every {type, name} the folder holds, and the parsed form
// of the files whose references the content tool holds against each other
// (content_references.h), so that the check reads nothing a second time.
//
// Plain data; not thread-safe.
//
//   SourceIndex sources;  read_source_folder(folder, project, &why, {}, &sources);
//   if (sources.has("unit", "props/crate")) ...
//   for (const SourceFile* file : sources.find("material", "props/crate")) ...

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "content/content_value.h"
#include "content/particles_writer.h"

namespace torven::content {

// One parsed file of a resource (one per variant).
struct SourceFile {
    std::string path;  // relative to the folder, '/' separated
    std::string name;  // the resource's name, without variant and type
    // The settings text of the file, for the types read as settings text.
    Value root;
    // A particle effect's billboards that name a material.
    std::vector<ParticleMaterialUse> billboard_materials;
};

class SourceIndex {
public:
    // Notes that the folder holds the resource {type, name}.
    void add(const std::string& type, const std::string& name);
    // Keeps a parsed file of type (its resource noted too).
    void keep(const std::string& type, SourceFile file);

    bool has(const std::string& type, const std::string& name) const;
    // Every kept file of type, in the order kept.
    const std::vector<SourceFile>& files(const std::string& type) const;
    // The kept files of {type, name}: one per variant, none when not kept.
    std::vector<const SourceFile*> find(const std::string& type, const std::string& name) const;

private:
    struct OfType {
        std::vector<SourceFile> files;
        // Every name of the type, with the indices of its kept files.
        std::unordered_map<std::string, std::vector<std::size_t>> names;
    };
    std::unordered_map<std::string, OfType> types_;
};

}  // namespace torven::content
