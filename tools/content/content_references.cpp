#include "content/content_references.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <vector>

#include "content/description_reading.h"
#include "content/settings_text_parser.h"

namespace torven::content {

namespace {

namespace fs = std::filesystem;

using description::refuse;

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

const std::vector<Value>& elements_of(const Value& object, const char* key) {
    static const std::vector<Value> none;
    const Value* value = object.find(key);
    return value && value->type == Value::Type::array ? value->elements : none;
}

std::string text_of(const Value& object, const char* key) {
    const Value* value = object.find(key);
    return value && value->type == Value::Type::string ? value->text : std::string();
}

struct SourceFile {
    std::string path;  // relative, '/' separated
    std::string type;
    std::string name;  // without variant and extension
    Value root;
};

struct MeshUse {
    std::string name;
    std::vector<std::string> materials;
    bool skinned = false;
};

// Everything the checks look at, by resource name.
struct Sources {
    std::set<std::pair<std::string, std::string>> resources;  // {type, name} of every file
    std::vector<SourceFile> files;                            // the parsed ones of the checked types
    std::map<std::string, std::vector<std::string>> selectors;  // selector -> its templates
    std::set<std::string> skinned_templates;                    // templates that declare "bones"

    bool has(const std::string& type, const std::string& name) const { return resources.count({type, name}) != 0; }
    // Every parsed file of that type and name (one per variant).
    std::vector<const SourceFile*> find(const std::string& type, const std::string& name) const {
        std::vector<const SourceFile*> found;
        for (const SourceFile& file : files)
            if (file.type == type && file.name == name)
                found.push_back(&file);
        return found;
    }
};

bool is_hidden(const fs::path& relative) {
    for (const fs::path& part : relative)
        if (!part.empty() && part.string()[0] == '.')
            return true;
    return false;
}

Sources read_sources(const std::string& folder) {
    static const std::set<std::string> parsed = {"level", "unit", "material", "shader_library",
                                                 "shader_library_group"};
    Sources sources;
    std::error_code failure;
    std::vector<fs::path> paths;
    for (fs::recursive_directory_iterator it(folder, failure), end; !failure && it != end; it.increment(failure))
        if (it->is_regular_file() && !is_hidden(fs::relative(it->path(), folder)))
            paths.push_back(fs::relative(it->path(), folder));
    std::sort(paths.begin(), paths.end());
    for (const fs::path& relative : paths) {
        const std::string path = relative.generic_string();
        const size_t dot = path.rfind('.');
        const size_t slash = path.rfind('/');
        if (path == "settings.ini" || path.compare(0, 4, "dlc/") == 0 || dot == std::string::npos ||
            (slash != std::string::npos && dot < slash))
            continue;
        SourceFile file{path, path.substr(dot + 1), path.substr(0, dot), Value()};
        const size_t at = file.name.find('@', slash == std::string::npos ? 0 : slash);
        if (at != std::string::npos)
            file.name.resize(at);
        sources.resources.insert({file.type, file.name});
        if (!parsed.count(file.type))
            continue;
        std::ifstream in(fs::path(folder) / relative, std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        std::string why;
        if (!parse_settings_text(text, file.root, &why))
            continue;
        if (file.type == "shader_library") {
            for (const Value& selector : elements_of(file.root, "selectors")) {
                std::vector<std::string>& templates = sources.selectors[text_of(selector, "name")];
                for (const Value& choice : elements_of(selector, "choices"))
                    for (const Value& name : elements_of(choice, "templates"))
                        if (name.type == Value::Type::string)
                            templates.push_back(name.text);
            }
            for (const Value& shader : elements_of(file.root, "templates"))
                for (const Value& buffer : elements_of(shader, "buffers"))
                    for (const Value& variable : elements_of(buffer, "variables"))
                        if (text_of(variable, "name") == "bones")
                            sources.skinned_templates.insert(text_of(shader, "name"));
        }
        sources.files.push_back(std::move(file));
    }
    return sources;
}

std::vector<MeshUse> meshes_of(const SourceFile& unit) {
    std::vector<MeshUse> meshes;
    for (const Value& mesh : elements_of(unit.root, "meshes")) {
        MeshUse use{text_of(mesh, "name"), {}, mesh.find("skin") != nullptr};
        if (const Value* one = mesh.find("material"); one && one->type == Value::Type::string)
            use.materials.push_back(one->text);
        for (const Value& material : elements_of(mesh, "materials"))
            if (material.type == Value::Type::string)
                use.materials.push_back(material.text);
        meshes.push_back(std::move(use));
    }
    return meshes;
}

// A material of the material resource's file, or null when the file holds
// no such material.
const Value* material_entry(const SourceFile& resource, const std::string& material) {
    const Value* entry = resource.root.find(material);
    return entry && entry->type == Value::Type::object ? entry : nullptr;
}

// Why a mesh cannot draw with a material of the material resource's file
// (what follows the mesh's name in the refusal); empty when it can.
std::string mesh_material_fault(const Sources& sources, const MeshUse& mesh, const std::string& material,
                                const SourceFile& resource) {
    const Value* entry = material_entry(resource, material);
    if (!entry)
        return "names the material " + quoted(material) + ", which material resource " + quoted(resource.name) +
               " does not hold";
    const std::string shader = text_of(*entry, "shader");
    const auto selector = sources.selectors.find(shader);
    // A shader that no library has is named with its material.
    if (!mesh.skinned || selector == sources.selectors.end())
        return {};
    for (const std::string& name : selector->second)
        if (sources.skinned_templates.count(name))
            return {};
    return "is skinned, but its material " + quoted(material) + " draws with the shader " + quoted(shader) +
           ", which has no skinned variant (none of its templates declares \"bones\"): it would draw unbent";
}

// Every mesh of the unit's files draws with the material resource's files.
// where: the file and record the refusal starts with; of: how the unit is
// named after a mesh ("" in the unit's own file).
bool check_meshes(const Sources& sources, const std::string& where, const std::string& unit,
                  const std::string& of, const std::string& material_resource, std::string* error) {
    const std::vector<const SourceFile*> resources = sources.find("material", material_resource);
    for (const SourceFile* file : sources.find("unit", unit))
        for (const MeshUse& mesh : meshes_of(*file))
            for (const std::string& material : mesh.materials)
                for (const SourceFile* resource : resources) {
                    const std::string fault = mesh_material_fault(sources, mesh, material, *resource);
                    if (!fault.empty())
                        return refuse(error, where + "mesh " + quoted(mesh.name) + of + " " + fault);
                }
    return true;
}

bool check_groups(const Sources& sources, std::string* error) {
    for (const SourceFile& file : sources.files) {
        if (file.type != "shader_library_group")
            continue;
        const std::vector<Value>& libraries = elements_of(file.root, "libraries");
        for (size_t i = 0; i < libraries.size(); ++i)
            if (libraries[i].type == Value::Type::string && !sources.has("shader_library", libraries[i].text))
                return refuse(error, file.path + ": library " + std::to_string(i) + ": " + quoted(libraries[i].text) +
                                         " is not a shader library of the content");
    }
    return true;
}

bool check_materials(const Sources& sources, std::string* error) {
    // Without libraries in the folder there is nothing to hold the shaders
    // against (the libraries come from elsewhere).
    if (sources.selectors.empty())
        return true;
    for (const SourceFile& file : sources.files) {
        if (file.type != "material")
            continue;
        for (const auto& [name, entry] : file.root.entries) {
            const Value* shader = entry.find("shader");
            if (shader && shader->type == Value::Type::string && !sources.selectors.count(shader->text))
                return refuse(error, file.path + ": material " + name + ": the shader " + quoted(shader->text) +
                                         " is not a shader of the content's shader libraries");
        }
    }
    return true;
}

bool check_levels(const Sources& sources, std::string* error) {
    for (const SourceFile& file : sources.files) {
        if (file.type != "level")
            continue;
        const std::vector<Value>& units = elements_of(file.root, "units");
        for (size_t i = 0; i < units.size(); ++i) {
            const std::string where = file.path + ": unit " + std::to_string(i) + ": ";
            const std::string unit = text_of(units[i], "unit");
            if (!sources.has("unit", unit))
                return refuse(error, where + quoted(unit) + " is not a unit of the content");
            const bool named = units[i].find("material") != nullptr;
            const std::string material = named ? text_of(units[i], "material") : unit;
            if (named && !sources.has("material", material))
                return refuse(error, where + "the material resource " + quoted(material) +
                                         " is not a material resource of the content");
            if (!named && !sources.has("material", material)) {
                for (const SourceFile* placed : sources.find("unit", unit))
                    for (const MeshUse& mesh : meshes_of(*placed))
                        if (!mesh.materials.empty())
                            return refuse(error, where + quoted(unit) +
                                                     " is placed without a material resource, and there is no "
                                                     "material resource " +
                                                     quoted(unit) + " for its mesh " + quoted(mesh.name));
                continue;
            }
            if (!check_meshes(sources, where, unit, " of " + quoted(unit), material, error))
                return false;
        }
    }
    return true;
}

// A unit with a material resource of its own name takes its materials from
// it unless told otherwise.
bool check_units(const Sources& sources, std::string* error) {
    std::set<std::string> checked;
    for (const SourceFile& file : sources.files)
        if (file.type == "unit" && sources.has("material", file.name) && checked.insert(file.name).second &&
            !check_meshes(sources, file.path + ": ", file.name, "", file.name, error))
            return false;
    return true;
}

}  // namespace

bool check_source_references(const std::string& folder, std::string* error) {
    const Sources sources = read_sources(folder);
    return check_groups(sources, error) && check_levels(sources, error) && check_materials(sources, error) &&
           check_units(sources, error);
}

}  // namespace torven::content
