/*
 * Keeps each type's files in one list and maps names to positions in it, so a name can be known
 * without any kept file. Lookups go through find on the maps and therefore never create entries.
 */
#include "content/source_index.h"

namespace torven::content {

// Indexing creates a missing type or name with no file positions; an existing name keeps its own.
void SourceIndex::add(const std::string& type, const std::string& name) { types_[type].names[name]; }

void SourceIndex::keep(const std::string& type, SourceFile file) {
    OfType& of = types_[type];
    // The position is taken before the append, and the name is read before file is moved from.
    of.names[file.name].push_back(of.files.size());
    of.files.push_back(std::move(file));
}

bool SourceIndex::has(const std::string& type, const std::string& name) const {
    const auto of = types_.find(type);
    return of != types_.end() && of->second.names.count(name) != 0;
}

const std::vector<SourceFile>& SourceIndex::files(const std::string& type) const {
    static const std::vector<SourceFile> none;
    const auto of = types_.find(type);
    return of == types_.end() ? none : of->second.files;
}

std::vector<const SourceFile*> SourceIndex::find(const std::string& type, const std::string& name) const {
    std::vector<const SourceFile*> found;
    const auto of = types_.find(type);
    if (of == types_.end())
        return found;
    const auto named = of->second.names.find(name);
    if (named != of->second.names.end())
        for (const std::size_t index : named->second)
            found.push_back(&of->second.files[index]);
    return found;
}

}  // namespace torven::content
