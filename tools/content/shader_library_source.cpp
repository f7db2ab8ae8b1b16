// The settings-text source forms of "shader_library" and
// "shader_library_group" files.
//
//   templates = [{
//       name = "mesh"  pass_in_key = false
//       buffers = [{name = "object" shared = false variables = [{name = "world" type = "matrix"}]}]
//       resources = [{name = "diffuse_map" kind = 2}]
//       passes = [{
//           layer = "opaque"
//           states = [{id = 10 value = 0}]
//           samplers = ["diffuse_sampler"]
//           vertex = {glsl = """...""" inputs = [{semantic = "POSITION" index = 0 location = 0}]
//                     buffers = [{name = "object" slot = 0}]}
//           pixel = {glsl = """...""" buffers = [...] textures = [{name = "diffuse_map" sampler = "diffuse_sampler"}]}
//       }]
//       (a compute stage names the kind-4 resources it writes: images = ["hdr"])
//   }]
//   selectors = [{name = "mesh" choices = [{context = "default" templates = ["mesh"]}]}]
#include "content/content_ids.h"
#include "content/settings_text_parser.h"
#include "content/shader_library_writer.h"

namespace torven::content {

namespace {

bool refuse(std::string* error, const std::string& why) {
    if (error)
        *error = why;
    return false;
}

// A missing key and a value of another type both read as an empty string, so a caller that needs
// the text tests for empty.
std::string text_of(const Value& object, const char* key) {
    const Value* v = object.find(key);
    return v && v->type == Value::Type::string ? v->text : std::string();
}

// The fallback stands in for a missing key, a negative number and a value that is not an integer,
// so 2.0 gives the fallback as well. The sign is tested before the cast, which would turn -1 into
// 4294967295.
std::uint32_t number_of(const Value& object, const char* key, std::uint32_t fallback) {
    const Value* v = object.find(key);
    return v && v->type == Value::Type::integer && v->integer >= 0 ? static_cast<std::uint32_t>(v->integer) : fallback;
}

bool flag_of(const Value& object, const char* key) {
    const Value* v = object.find(key);
    return v && v->type == Value::Type::boolean && v->boolean;
}

// Returns a reference into object, so the tree must outlive its use. A missing key or a value that
// is not an array gives the one static empty vector, which lets callers loop without a check.
const std::vector<Value>& elements_of(const Value& object, const char* key) {
    static const std::vector<Value> none;
    const Value* v = object.find(key);
    return v && v->type == Value::Type::array ? v->elements : none;
}

// The position of a name is its ShaderValueType, so the table must keep the enum's order: "matrix"
// is found at 3. out is left alone when no name fits.
bool value_type(const std::string& name, ShaderValueType& out) {
    static const char* const names[] = {"scalar", "vector2", "vector3", "matrix"};
    for (std::uint32_t i = 0; i < 4; ++i)
        if (name == names[i]) {
            out = static_cast<ShaderValueType>(i);
            return true;
        }
    return false;
}

// The stage's source numbered as the library's own lines: after its
// "#version" line (which must come first) a "#line" directive gives the next
// line the number it has in the library, so that the driver's messages name
// the library's line. first_line: the library line the source starts on.
std::string numbered_as_library(const std::string& glsl, int first_line) {
    std::size_t at = 0;
    int line = first_line;
    while (at < glsl.size()) {
        const std::size_t end = glsl.find('\n', at);
        // The line break is not among the skipped characters, so on a blank line the search stops
        // at it and text equals end. Blank lines ahead of "#version" are thus counted and passed
        // over.
        const std::size_t text = glsl.find_first_not_of(" \t\r", at);
        if (text != end && text != std::string::npos) {
            // Other text ahead of "#version", a comment included, returns the source unchanged, as
            // does a "#version" line with no line break after it.
            if (glsl.compare(text, 8, "#version") != 0 || end == std::string::npos)
                return glsl;
            return glsl.substr(0, end + 1) + "#line " + std::to_string(line + 1) + "\n" + glsl.substr(end + 1);
        }
        if (end == std::string::npos)
            break;
        at = end + 1;
        ++line;
    }
    return glsl;
}

// Appends to out's lists, so out must come in fresh. The names of buffers, textures and images are
// only gathered here; layout_shader_library looks them up among the template's resources.
bool read_stage(const Value& value, StageDesc& out, std::string* error) {
    out.glsl = text_of(value, "glsl");
    if (out.glsl.empty())
        return refuse(error, "a stage has no glsl");
    if (const Value* glsl = value.find("glsl"))
        out.glsl = numbered_as_library(out.glsl, glsl->line);
    for (const Value& input : elements_of(value, "inputs"))
        out.inputs.push_back(ShaderInput{text_of(input, "semantic"), number_of(input, "index", 0),
                                         number_of(input, "location", 0), d3d11_gl::ComponentType::float32});
    for (const Value& buffer : elements_of(value, "buffers"))
        out.buffers.emplace_back(text_of(buffer, "name"), number_of(buffer, "slot", 0));
    for (const Value& texture : elements_of(value, "textures"))
        out.textures.push_back({text_of(texture, "name"), text_of(texture, "sampler")});
    for (const Value& image : elements_of(value, "images")) {
        // An image's position in the list is its u#, so an entry that is not a string is refused
        // rather than passed over, which would move the later ones.
        if (image.type != Value::Type::string)
            return refuse(error, "images are named by strings");
        out.images.push_back(image.text);
    }
    return true;
}

bool read_template(const Value& value, TemplateDesc& out, std::string* error) {
    out.name = text_of(value, "name");
    if (out.name.empty())
        return refuse(error, "a template has no name");
    out.pass_in_key = flag_of(value, "pass_in_key");
    for (const Value& b : elements_of(value, "buffers")) {
        ConstantBufferDesc buffer{text_of(b, "name"), flag_of(b, "shared"), {}};
        for (const Value& v : elements_of(b, "variables")) {
            ShaderVariableDesc variable{text_of(v, "name"), ShaderValueType::scalar, number_of(v, "count", 0)};
            // A missing type and a misspelt one both end here; the scalar set above only fills the
            // place until this call and is not a default.
            if (!value_type(text_of(v, "type"), variable.type))
                return refuse(error, out.name + ": variable " + variable.name + " has no type");
            buffer.variables.push_back(variable);
        }
        out.buffers.push_back(buffer);
    }
    for (const Value& r : elements_of(value, "resources"))
        out.resources.push_back(ResourceDesc{text_of(r, "name"), number_of(r, "kind", 2)});
    // The index in this table is also the index into PassDesc::stages and the stage number the
    // layout gives the container, so the order is fixed.
    static const char* const stage_keys[6] = {"vertex", "hull", "domain", "geometry", "pixel", "compute"};
    for (const Value& p : elements_of(value, "passes")) {
        PassDesc pass;
        pass.layer = text_of(p, "layer");
        // Render states by id (docs/shader_programs.md): {id value [kind extra]}.
        for (const Value& st : elements_of(p, "states"))
            pass.states.push_back(StateEntry{number_of(st, "id", 0), static_cast<std::uint8_t>(number_of(st, "kind", 0)),
                                             number_of(st, "value", 0), number_of(st, "extra", 0)});
        for (const Value& s : elements_of(p, "samplers"))
            if (s.type == Value::Type::string)
                pass.samplers.push_back(NamedSamplerSource{content_id32(s.text), {}});
        // A stage key that is absent leaves that stage's glsl empty, which the layout takes as no
        // such stage; one that is present must have its glsl.
        for (std::uint32_t stage = 0; stage < 6; ++stage)
            if (const Value* s = p.find(stage_keys[stage]))
                if (!read_stage(*s, pass.stages[stage], error))
                    return false;
        out.passes.push_back(std::move(pass));
    }
    return true;
}

}  // namespace

// The whole description is gathered before anything is written, so a refusal while reading leaves
// out as it was, while one inside write_shader_library empties it.
bool encode_shader_library_source(const Value& root, std::vector<std::uint8_t>& out, std::string* error) {
    ShaderLibraryDesc desc;
    for (const Value& t : elements_of(root, "templates")) {
        TemplateDesc description;
        if (!read_template(t, description, error))
            return false;
        desc.templates.push_back(std::move(description));
    }
    for (const Value& s : elements_of(root, "selectors")) {
        SelectorDesc selector{text_of(s, "name"), {}};
        for (const Value& c : elements_of(s, "choices")) {
            std::vector<std::string> templates;
            for (const Value& name : elements_of(c, "templates"))
                templates.push_back(name.text);
            selector.choices.emplace_back(text_of(c, "context"), templates);
        }
        desc.selectors.push_back(std::move(selector));
    }
    return write_shader_library(desc, out, error);
}

bool encode_shader_library_group_source(const Value& root, std::vector<std::uint8_t>& out, std::string* error) {
    std::vector<std::string> libraries;
    for (const Value& name : elements_of(root, "libraries")) {
        if (name.type != Value::Type::string)
            return refuse(error, "libraries are named by strings");
        libraries.push_back(name.text);
    }
    out = write_shader_library_group(libraries);
    return true;
}

// The tree is read only if parsing succeeds, so error holds the reason of the step that failed. A
// key given twice keeps its last value without a word, since neither a RepeatedKeys choice nor
// notes is passed.
bool encode_shader_library_source(const std::string& text, std::vector<std::uint8_t>& out, std::string* error) {
    Value root;
    return parse_settings_text(text, root, error) && encode_shader_library_source(root, out, error);
}

bool encode_shader_library_group_source(const std::string& text, std::vector<std::uint8_t>& out,
                                        std::string* error) {
    Value root;
    return parse_settings_text(text, root, error) && encode_shader_library_group_source(root, out, error);
}

}  // namespace torven::content
