#include "content/content_references.h"

#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "content/description_reading.h"

namespace torven::content {

namespace {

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

struct MeshUse {
    std::string name;
    std::vector<std::string> materials;
    bool skinned = false;
};

// What the checks look up beside the index: the shader libraries' selectors
// and their skinned templates, and the {unit, material resource} pairs
// already held against each other.
struct Checks {
    explicit Checks(const SourceIndex& index) : sources(index) {
        for (const SourceFile& file : sources.files("shader_library")) {
            for (const Value& selector : elements_of(file.root, "selectors")) {
                std::vector<std::string>& templates = selectors[text_of(selector, "name")];
                for (const Value& choice : elements_of(selector, "choices"))
                    for (const Value& name : elements_of(choice, "templates"))
                        if (name.type == Value::Type::string)
                            templates.push_back(name.text);
            }
            for (const Value& shader : elements_of(file.root, "templates"))
                for (const Value& buffer : elements_of(shader, "buffers"))
                    for (const Value& variable : elements_of(buffer, "variables"))
                        if (text_of(variable, "name") == "bones")
                            skinned_templates.insert(text_of(shader, "name"));
        }
    }

    const SourceIndex& sources;
    std::unordered_map<std::string, std::vector<std::string>> selectors;  // selector -> its templates
    std::unordered_set<std::string> skinned_templates;                   // templates that declare "bones"
    std::set<std::pair<std::string, std::string>> held;                  // {unit, material resource}
};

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
std::string mesh_material_fault(const Checks& checks, const MeshUse& mesh, const std::string& material,
                                const SourceFile& resource) {
    const Value* entry = material_entry(resource, material);
    if (!entry)
        return "names the material " + quoted(material) + ", which material resource " + quoted(resource.name) +
               " does not hold";
    const std::string shader = text_of(*entry, "shader");
    const auto selector = checks.selectors.find(shader);
    // A shader that no library has is named with its material.
    if (!mesh.skinned || selector == checks.selectors.end())
        return {};
    for (const std::string& name : selector->second)
        if (checks.skinned_templates.count(name))
            return {};
    return "is skinned, but its material " + quoted(material) + " draws with the shader " + quoted(shader) +
           ", which has no skinned variant (none of its templates declares \"bones\"): it would draw unbent";
}

// Every mesh of the unit's files draws with the material resource's files;
// each pair is held once. where: the file and record the refusal starts
// with; of: how the unit is named after a mesh ("" in the unit's own file).
bool check_meshes(Checks& checks, const std::string& where, const std::string& unit, const std::string& of,
                  const std::string& material_resource, std::string* error) {
    if (!checks.held.insert({unit, material_resource}).second)
        return true;
    const std::vector<const SourceFile*> resources = checks.sources.find("material", material_resource);
    for (const SourceFile* file : checks.sources.find("unit", unit))
        for (const MeshUse& mesh : meshes_of(*file))
            for (const std::string& material : mesh.materials)
                for (const SourceFile* resource : resources) {
                    const std::string fault = mesh_material_fault(checks, mesh, material, *resource);
                    if (!fault.empty())
                        return refuse(error, where + "mesh " + quoted(mesh.name) + of + " " + fault);
                }
    return true;
}

bool check_groups(const Checks& checks, std::string* error) {
    for (const SourceFile& file : checks.sources.files("shader_library_group")) {
        const std::vector<Value>& libraries = elements_of(file.root, "libraries");
        for (size_t i = 0; i < libraries.size(); ++i)
            if (libraries[i].type == Value::Type::string &&
                !checks.sources.has("shader_library", libraries[i].text))
                return refuse(error, file.path + ": library " + std::to_string(i) + ": " + quoted(libraries[i].text) +
                                         " is not a shader library of the content");
    }
    return true;
}

bool check_materials(const Checks& checks, std::string* error) {
    // Without libraries in the folder there is nothing to hold the shaders
    // against (the libraries come from elsewhere).
    if (checks.selectors.empty())
        return true;
    for (const SourceFile& file : checks.sources.files("material")) {
        for (const auto& [name, entry] : file.root.entries) {
            const Value* shader = entry.find("shader");
            if (shader && shader->type == Value::Type::string && !checks.selectors.count(shader->text))
                return refuse(error, file.path + ": material " + name + ": the shader " + quoted(shader->text) +
                                         " is not a shader of the content's shader libraries");
        }
    }
    return true;
}

bool check_levels(Checks& checks, std::string* error) {
    for (const SourceFile& file : checks.sources.files("level")) {
        const std::vector<Value>& units = elements_of(file.root, "units");
        for (size_t i = 0; i < units.size(); ++i) {
            const std::string where = file.path + ": unit " + std::to_string(i) + ": ";
            const std::string unit = text_of(units[i], "unit");
            if (!checks.sources.has("unit", unit))
                return refuse(error, where + quoted(unit) + " is not a unit of the content");
            const bool named = units[i].find("material") != nullptr;
            const std::string material = named ? text_of(units[i], "material") : unit;
            if (named && !checks.sources.has("material", material))
                return refuse(error, where + "the material resource " + quoted(material) +
                                         " is not a material resource of the content");
            if (!named && !checks.sources.has("material", material)) {
                for (const SourceFile* placed : checks.sources.find("unit", unit))
                    for (const MeshUse& mesh : meshes_of(*placed))
                        if (!mesh.materials.empty())
                            return refuse(error, where + quoted(unit) +
                                                     " is placed without a material resource, and there is no "
                                                     "material resource " +
                                                     quoted(unit) + " for its mesh " + quoted(mesh.name));
                continue;
            }
            if (!check_meshes(checks, where, unit, " of " + quoted(unit), material, error))
                return false;
        }
    }
    return true;
}

// A unit with a material resource of its own name takes its materials from
// it unless told otherwise.
bool check_units(Checks& checks, std::string* error) {
    for (const SourceFile& file : checks.sources.files("unit"))
        if (checks.sources.has("material", file.name) &&
            !check_meshes(checks, file.path + ": ", file.name, "", file.name, error))
            return false;
    return true;
}

}  // namespace

bool check_source_references(const SourceIndex& sources, std::string* error) {
    Checks checks(sources);
    return check_groups(checks, error) && check_levels(checks, error) && check_materials(checks, error) &&
           check_units(checks, error);
}

}  // namespace torven::content
