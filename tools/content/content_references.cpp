/*
 * Holds the parsed sources of a content folder against each other by name and stops at the first
 * reference that leads nowhere. A Checks object first gathers what the index does not offer
 * directly: selectors with their templates, shader variables, physics names and loop variables.
 * The check functions then run over it one after another, joined so that a refusal ends the run
 * with its message in error. The level and unit checks also share the set of pairs already held,
 * so the level check, which runs first, words the refusal for a pair that both would reach.
 */
#include "content/content_references.h"

#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "content/content_ids.h"
#include "content/description_reading.h"

namespace torven::content {

namespace {

using description::refuse;

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// A missing member and one that is not an array both give the shared empty list, so callers loop
// without testing. The result refers into object and is not a copy: object has to outlive its use.
const std::vector<Value>& elements_of(const Value& object, const char* key) {
    static const std::vector<Value> none;
    const Value* value = object.find(key);
    return value && value->type == Value::Type::array ? value->elements : none;
}

// The object counterpart of elements_of, with the same lifetime rule. The map iterates in key
// order, so which of several faults is refused first depends on the keys and not on their order in
// the source text.
const std::map<std::string, Value>& entries_of(const Value& object, const char* key) {
    static const std::map<std::string, Value> none;
    const Value* value = object.find(key);
    return value && value->type == Value::Type::object ? value->entries : none;
}

// Absent, not a string and an empty string all come back as "". A caller that must tell them apart
// tests find() itself, as check_levels does for a placement's material.
std::string text_of(const Value& object, const char* key) {
    const Value* value = object.find(key);
    return value && value->type == Value::Type::string ? value->text : std::string();
}

// What a unit's mesh asks of a material resource: the materials it names, and whether they must
// also be able to draw it skinned. Built anew by meshes_of on each call, so it holds copies and no
// references into the index.
struct MeshUse {
    std::string name;
    std::vector<std::string> materials;
    bool skinned = false;
};

// What the checks look up beside the index: the shader libraries' selectors
// and their skinned templates, the physics properties' names, and the
// {unit, material resource} pairs already held against each other.
struct Checks {
    // Builds the tables in one pass over the index. It keeps a reference to index, which therefore
    // must outlive the object.
    explicit Checks(const SourceIndex& index) : sources(index) {
        for (const SourceFile& file : sources.files("shader_library")) {
            // Indexing creates the selector's entry even when it lists no templates, so
            // check_materials still knows the shader. Selectors of one name in several libraries
            // share an entry and their templates add up.
            for (const Value& selector : elements_of(file.root, "selectors")) {
                std::vector<std::string>& templates = selectors[text_of(selector, "name")];
                for (const Value& choice : elements_of(selector, "choices"))
                    for (const Value& name : elements_of(choice, "templates"))
                        if (name.type == Value::Type::string)
                            templates.push_back(name.text);
            }
            for (const Value& shader : elements_of(file.root, "templates"))
                for (const Value& buffer : elements_of(shader, "buffers"))
                    for (const Value& variable : elements_of(buffer, "variables")) {
                        // One variable named "bones" in one of its buffers is enough to make the
                        // template count as skinned; mesh_material_fault looks the template up in
                        // this set.
                        if (text_of(variable, "name") == "bones")
                            skinned_templates.insert(text_of(shader, "name"));
                        // A positive integer count marks an array, and its type is stored as "" so
                        // that numbers_read gives 0 and values of any size pass. A "vector3" with
                        // count 4 is stored as "", one without a count as "vector3". A later
                        // declaration of the same name replaces the earlier one.
                        const Value* count = variable.find("count");
                        const bool array = count && count->type == Value::Type::integer && count->integer > 0;
                        shader_variables[text_of(variable, "name")] = array ? "" : text_of(variable, "type");
                    }
        }
        // The environment variables a render configuration's loops read.
        for (const SourceFile& file : sources.files("render_config"))
            collect_loop_variables(file.root);
        // The names of all files are joined per table, so a name found in one physics_properties
        // file is enough. A table without names gets no entry here, which is why check_actors
        // looks it up with find.
        for (const SourceFile& file : sources.files("physics_properties"))
            for (const char* table : {"materials", "shape_templates", "actor_templates"})
                for (const auto& entry : entries_of(file.root, table))
                    physics_names[table].insert(entry.first);
    }

    // Not owned; the index has to stay alive and unchanged while the checks run.
    const SourceIndex& sources;
    std::unordered_map<std::string, std::vector<std::string>> selectors;  // selector -> its templates
    std::unordered_set<std::string> skinned_templates;                   // templates that declare "bones"
    std::map<std::string, std::unordered_set<std::string>> physics_names;  // table -> names in any file
    // Filled by check_meshes as it goes, which is why check_levels and check_units take Checks
    // without const while the other checks only read it.
    std::set<std::pair<std::string, std::string>> held;                  // {unit, material resource}
    // Every variable of the shader libraries' buffers: its type ("scalar",
    // "vector2", "vector3", "matrix"; empty for an array).
    std::unordered_map<std::string, std::string> shader_variables;
    // Looked at when no shader declares a variable, so that an environment may still give a value
    // that a render configuration's loop runs over.
    std::unordered_set<std::string> loop_variables;  // count_variable and source_array names

private:
    // Walks the whole tree, since the two keys may stand at any level. Object members and array
    // elements are both visited; a value of another kind has neither and ends the branch. The
    // depth limit bounds the recursion: the root is depth 0, and values deeper than 128 are not
    // searched.
    void collect_loop_variables(const Value& value, int depth = 0) {
        if (depth > 128)
            return;
        for (const auto& [key, member] : value.entries) {
            if ((key == "count_variable" || key == "source_array") && member.type == Value::Type::string)
                loop_variables.insert(member.text);
            collect_loop_variables(member, depth + 1);
        }
        for (const Value& element : value.elements)
            collect_loop_variables(element, depth + 1);
    }
};

// Lists the meshes in source order, which decides the mesh a refusal names when several are at
// fault.
std::vector<MeshUse> meshes_of(const SourceFile& unit) {
    std::vector<MeshUse> meshes;
    for (const Value& mesh : elements_of(unit.root, "meshes")) {
        // The presence of the "skin" key alone makes a mesh skinned, whatever its value is.
        MeshUse use{text_of(mesh, "name"), {}, mesh.find("skin") != nullptr};
        // A mesh may give a single "material", a "materials" list, or both. Both end up in one
        // list with the single one first, so the checks treat the two forms alike.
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
    // A resource's top-level keys are its material names. An entry that is not an object counts as
    // not held, so the caller can search the result without testing its type.
    const Value* entry = resource.root.find(material);
    return entry && entry->type == Value::Type::object ? entry : nullptr;
}

// Why a mesh cannot draw with a material of the material resource's file
// (what follows the mesh's name in the refusal); empty when it can.
std::string mesh_material_fault(const Checks& checks, const MeshUse& mesh, const std::string& material,
                                const SourceFile& resource) {
    // The material has to exist for skinned and unskinned meshes alike; the shader matters only
    // for skinned ones.
    const Value* entry = material_entry(resource, material);
    if (!entry)
        return "names the material " + quoted(material) + ", which material resource " + quoted(resource.name) +
               " does not hold";
    const std::string shader = text_of(*entry, "shader");
    // An unknown shader passes here because check_materials runs after the level check and refuses
    // it with the material's own file, which tells the author more than the mesh would.
    const auto selector = checks.selectors.find(shader);
    // A shader that no library has is named with its material.
    if (!mesh.skinned || selector == checks.selectors.end())
        return {};
    // One skinned template suffices. With the selector's templates "lit" and "lit_bent", of which
    // only the second declares "bones", the mesh passes.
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
    // The pair is marked before it is examined. That loses nothing, because a fault ends the whole
    // run; a second placement with the same pair returns at once.
    if (!checks.held.insert({unit, material_resource}).second)
        return true;
    // One name can stand for several files, its variants. A mesh's material must be in each of
    // them. With no such file the innermost loop would be empty and the pair would pass, so
    // callers first make sure that the resource exists.
    const std::vector<const SourceFile*> resources = checks.sources.find("material", material_resource);
    for (const SourceFile* file : checks.sources.find("unit", unit))
        for (const MeshUse& mesh : meshes_of(*file))
            for (const std::string& material : mesh.materials)
                for (const SourceFile* resource : resources) {
                    const std::string fault = mesh_material_fault(checks, mesh, material, *resource);
                    // The pieces join to, for example, <level file>: unit 0: mesh "body" of
                    // "crate" names the material "wood", and so on. For a unit's own file, of is
                    // empty and the unit is already named by its path.
                    if (!fault.empty())
                        return refuse(error, where + "mesh " + quoted(mesh.name) + of + " " + fault);
                }
    return true;
}

// The index in the message counts from 0 over the whole list, including elements that are not
// strings, which the check passes over.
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

// Covers the materials of the folder whether or not a mesh uses them. A material without a string
// "shader" is passed over.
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

// Holds a placement in steps that rely on each other: the unit exists, then its material resource
// exists, then the meshes and materials fit. The later steps look up files that the earlier ones
// have proved to be there.
bool check_levels(Checks& checks, std::string* error) {
    for (const SourceFile& file : checks.sources.files("level")) {
        const std::vector<Value>& units = elements_of(file.root, "units");
        for (size_t i = 0; i < units.size(); ++i) {
            const std::string where = file.path + ": unit " + std::to_string(i) + ": ";
            const std::string unit = text_of(units[i], "unit");
            if (!checks.sources.has("unit", unit))
                return refuse(error, where + quoted(unit) + " is not a unit of the content");
            // Tests the key and not the text: a "material" that is not a string reads as "" and is
            // looked up as that name, instead of quietly falling back to the resource named like
            // the unit.
            const bool named = units[i].find("material") != nullptr;
            const std::string material = named ? text_of(units[i], "material") : unit;
            if (named && !checks.sources.has("material", material))
                return refuse(error, where + "the material resource " + quoted(material) +
                                         " is not a material resource of the content");
            // A placement without a material resource is fine as long as the unit's meshes name no
            // material. The first mesh that names one is refused; otherwise there is nothing to
            // hold against and the loop moves on.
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
    // With several files of one unit name, the first call walks the meshes of them all and the
    // later calls return at once through the held set. So does a unit that a level already placed
    // with the material resource of its own name.
    for (const SourceFile& file : checks.sources.files("unit"))
        if (checks.sources.has("material", file.name) &&
            !check_meshes(checks, file.path + ": ", file.name, "", file.name, error))
            return false;
    return true;
}

// Unlike the shader check, this has no exemption for a folder without textures: a texture that is
// named must be in the folder. Each binding is reported by its channel, the key under "textures".
bool check_textures(const Checks& checks, std::string* error) {
    for (const SourceFile& file : checks.sources.files("material"))
        for (const auto& [name, entry] : file.root.entries)
            for (const auto& [channel, texture] : entries_of(entry, "textures"))
                if (texture.type == Value::Type::string && !checks.sources.has("texture", texture.text))
                    return refuse(error, file.path + ": material " + name + ": its " + channel + " " +
                                             quoted(texture.text) + " is not a texture of the content");
    return true;
}

// Layers are reported by index and states by name, so a state is found even when two layers use
// the same state name.
bool check_state_machines(const Checks& checks, std::string* error) {
    for (const SourceFile& file : checks.sources.files("state_machine")) {
        const std::vector<Value>& layers = elements_of(file.root, "layers");
        for (size_t i = 0; i < layers.size(); ++i)
            for (const Value& state : elements_of(layers[i], "states"))
                for (const Value& animation : elements_of(state, "animations"))
                    if (animation.type == Value::Type::string && !checks.sources.has("animation", animation.text))
                        return refuse(error, file.path + ": layer " + std::to_string(i) + ": state " +
                                                 quoted(text_of(state, "name")) + ": the animation " +
                                                 quoted(animation.text) + " is not an animation of the content");
    }
    return true;
}

// The numbers a shader variable of type reads (0: any, for arrays and
// matrices, which environments do not give).
std::size_t numbers_read(const std::string& type) {
    // A type outside the three listed also gives 0, and the caller then accepts any number of
    // values.
    return type == "scalar" ? 1 : type == "vector2" ? 2 : type == "vector3" ? 3 : 0;
}

// Where the folder has shader libraries, an environment's values are those
// their shaders read, in the sizes they read them, or those a render
// configuration's loops run over.
bool check_environment_variables(const Checks& checks, const SourceFile& file, std::string* error) {
    // Skips the whole check, the test of the sun's direction included, when the libraries declare
    // no variables.
    if (checks.shader_variables.empty())
        return true;
    for (const auto& [name, value] : entries_of(file.root, "variables")) {
        const auto read = checks.shader_variables.find(name);
        // The loop variables are consulted only for names that no shader declares, and such a
        // value is accepted in any size.
        if (read == checks.shader_variables.end()) {
            if (checks.loop_variables.count(name))
                continue;
            return refuse(error, file.path + ": variables: " + quoted(name) +
                                     " is read by no shader of the content's libraries and no loop of a render "
                                     "configuration");
        }
        const std::size_t wanted = numbers_read(read->second);
        // A plain number counts as one number, an array as its element count, and anything else as
        // 0 with numbers false. So 0.5 gives 1 and [1, 0.5, 0] gives 3, while an array holding
        // another array clears numbers and is refused whatever its length.
        std::size_t given = value.type == Value::Type::integer || value.type == Value::Type::real ? 1 : 0;
        bool numbers = given == 1;
        if (value.type == Value::Type::array) {
            numbers = true;
            for (const Value& element : value.elements)
                numbers = numbers && (element.type == Value::Type::integer || element.type == Value::Type::real);
            given = value.elements.size();
        }
        // wanted is 0 for arrays and matrices, which skips the comparison. For a "vector3", [1, 0]
        // is refused with "has 2 numbers". An array of one number passes for a "scalar".
        if (wanted != 0 && (!numbers || given != wanted))
            return refuse(error, file.path + ": variables: " + quoted(name) + " has " +
                                     (numbers ? std::to_string(given) + (given == 1 ? " number" : " numbers")
                                              : std::string("lists")) +
                                     "; the shaders read it as a " + read->second + " (" + std::to_string(wanted) +
                                     (wanted == 1 ? " number)" : " numbers)"));
        if (name == "sun_direction" && numbers && given == wanted) {
            bool zero = true;
            // Integers and reals are kept in different members, so the element's type decides
            // which one is compared. For a "vector3", [0, 0.0, 0] is refused and [0, 0, -1]
            // passes.
            for (const Value& element : value.elements)
                zero = zero && (element.type == Value::Type::integer ? element.integer == 0 : element.real == 0);
            if (zero)
                return refuse(error, file.path + ": variables: \"sun_direction\" is 0 in every axis: the sun "
                                                 "shines from no direction");
        }
    }
    return true;
}

// An environment without "materials" passes this part. Its variables are checked next, before the
// following file, so refusals come file by file.
bool check_shading_environments(const Checks& checks, std::string* error) {
    for (const SourceFile& file : checks.sources.files("shading_environment")) {
        const Value* materials = file.root.find("materials");
        if (materials && materials->type == Value::Type::string && !checks.sources.has("material", materials->text))
            return refuse(error, file.path + ": materials: " + quoted(materials->text) +
                                     " is not a material resource of the content");
        if (!check_environment_variables(checks, file, error))
            return false;
    }
    return true;
}

// Where the folder has physics properties, the templates and materials a
// unit's actors name are among theirs (which of them a world uses is the
// game's choice, so any will do).
bool check_actors(const Checks& checks, std::string* error) {
    if (checks.sources.files("physics_properties").empty())
        return true;
    // Uses find because a table that no file fills has no entry; a name looked up in it is then
    // simply not found.
    const auto named = [&checks](const char* table, const std::string& name) {
        const auto names = checks.physics_names.find(table);
        return names != checks.physics_names.end() && names->second.count(name) != 0;
    };
    for (const SourceFile& file : checks.sources.files("unit")) {
        // An actor's template is required in effect: without one the name reads as "", which has
        // to be in the table like any other. The same goes for both names of a shape.
        for (const Value& actor : elements_of(file.root, "actors")) {
            const std::string where = file.path + ": actor " + quoted(text_of(actor, "name")) + ": ";
            const std::string actor_template = text_of(actor, "template");
            if (!named("actor_templates", actor_template))
                return refuse(error, where + "the template " + quoted(actor_template) +
                                         " is not an actor template of the content's physics properties");
            const std::vector<Value>& shapes = elements_of(actor, "shapes");
            for (size_t i = 0; i < shapes.size(); ++i) {
                const std::string shape = "shape " + std::to_string(i) + ": ";
                const std::string material = text_of(shapes[i], "material");
                const std::string shape_template = text_of(shapes[i], "template");
                if (!named("materials", material))
                    return refuse(error, where + shape + "the material " + quoted(material) +
                                             " is not a material of the content's physics properties");
                if (!named("shape_templates", shape_template))
                    return refuse(error, where + shape + "the template " + quoted(shape_template) +
                                             " is not a shape template of the content's physics properties");
            }
        }
    }
    return true;
}

// A billboard's material is one of the material resource named like its
// effect.
bool check_particles(const Checks& checks, std::string* error) {
    for (const SourceFile& file : checks.sources.files("particles")) {
        // An effect has no setting for its material resource; the shared name is the link, so
        // renaming one of the two files breaks it.
        const std::vector<const SourceFile*> resources = checks.sources.find("material", file.name);
        for (const ParticleMaterialUse& use : file.billboard_materials) {
            const std::string where = file.path + ": line " + std::to_string(use.line) + ": billboard " +
                                      std::to_string(use.billboard) + " of system " + quoted(use.system) + ": ";
            // The message shows the name when the effect's source gave one, and otherwise the
            // number, which is what the comparison below uses.
            const std::string material =
                use.name.empty() ? "key " + std::to_string(use.key) : quoted(use.name);
            if (resources.empty())
                return refuse(error, where + "it draws with the material " + material +
                                         ", but there is no material resource " + quoted(file.name) +
                                         " (the one named like the effect)");
            for (const SourceFile* resource : resources) {
                // The effect holds a 32-bit key and not the name, so each material name is hashed
                // with content_id32 and compared. Where several files share the resource name,
                // each must hold the key, and the refusal names the path of the one that does not.
                bool held = false;
                for (const auto& entry : resource->root.entries)
                    held = held || content_id32(entry.first) == use.key;
                if (!held)
                    return refuse(error, where + "the material " + material + " is not a material of " +
                                             resource->path);
            }
        }
    }
    return true;
}

bool check_render_configs(const Checks& checks, std::string* error) {
    for (const SourceFile& file : checks.sources.files("render_config")) {
        const std::vector<Value>& groups = elements_of(file.root, "shader_libraries");
        for (size_t i = 0; i < groups.size(); ++i)
            if (groups[i].type == Value::Type::string && !checks.sources.has("shader_library_group", groups[i].text))
                return refuse(error, file.path + ": shader_libraries " + std::to_string(i) + ": " +
                                         quoted(groups[i].text) + " is not a shader library group of the content");
        // Both the settings and the default environment are optional. The null test on settings
        // keeps the second lookup from running on a missing object.
        const Value* settings = file.root.find("render_settings");
        const Value* environment = settings ? settings->find("default_shading_environment") : nullptr;
        if (environment && environment->type == Value::Type::string &&
            !checks.sources.has("shading_environment", environment->text))
            return refuse(error, file.path + ": render_settings: default_shading_environment " +
                                     quoted(environment->text) + " is not a shading environment of the content");
    }
    return true;
}

}  // namespace

// The tables are built for this call and dropped at its end, so calls from different threads share
// no changing state. The order matters to the author: it decides which of several faults is
// reported, and error is written by one check at most.
bool check_source_references(const SourceIndex& sources, std::string* error) {
    Checks checks(sources);
    return check_groups(checks, error) && check_levels(checks, error) && check_materials(checks, error) &&
           check_units(checks, error) && check_textures(checks, error) && check_state_machines(checks, error) &&
           check_shading_environments(checks, error) && check_actors(checks, error) &&
           check_particles(checks, error) && check_render_configs(checks, error);
}

}  // namespace torven::content
