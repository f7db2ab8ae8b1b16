/*
 * Turns settings text into binary material resources, shading environments and DDS textures. The
 * text overloads parse into a Value tree and pass it to the Value overloads, which check types and
 * fill a MaterialSource, a ShadingEnvironmentSource or an image. Materials and environments become
 * bytes in separate write functions, while a texture source yields its DDS bytes directly. Names
 * are turned into ids during parsing, so error messages are built there, while the text is at
 * hand. Variable values are collected as raw floats in byte blocks, with each variable's byte
 * offset recorded beside them.
 */
#include "content/material_writer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "content/byte_writer.h"
#include "content/content_ids.h"
#include "content/dds_writer.h"
#include "content/settings_text_parser.h"

namespace torven::content {

namespace {

void put_floats(std::vector<std::uint8_t>& out, const float* values, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t bits;
        std::memcpy(&bits, &values[i], 4);
        put_u32(out, bits);
    }
}

// kind is the number of floats minus one, so values must point to at least kind + 1 of them. The
// offset is the size of data before the append, which is why the record is pushed first: a scalar
// followed by a 3-vector gets offsets 0 and 4 and leaves 16 bytes.
void add_values(MaterialSource& material, std::uint32_t kind, std::uint32_t variable, const float* values) {
    material.variables.push_back({kind, variable, static_cast<std::uint32_t>(material.data.size())});
    put_floats(material.data, values, kind + 1);
}

// Returning false lets a caller report and leave in a single statement; error may be null.
bool refuse(std::string* error, const std::string& why) {
    if (error)
        *error = why;
    return false;
}

// A number, or a non-empty array of numbers, as floats.
bool read_numbers(const Value& value, std::vector<float>& out) {
    out.clear();
    auto number = [&out](const Value& v) {
        if (v.type == Value::Type::real)
            out.push_back(v.real);
        else if (v.type == Value::Type::integer)
            out.push_back(static_cast<float>(v.integer));
        else
            return false;
        return true;
    };
    // A bare number gives a one-element list. Nested arrays fail inside number, and the last line
    // refuses an empty array, so success means at least one float.
    if (value.type != Value::Type::array)
        return number(value);
    for (const Value& element : value.elements)
        if (!number(element))
            return false;
    return !out.empty();
}

// A number, or an array of 2 or 3 numbers, as floats.
bool read_floats(const Value& value, std::vector<float>& out) { return read_numbers(value, out) && out.size() <= 3; }

// A shading environment variable's value: a number (type 0), 2 or 3 numbers
// (types 1, 2), 4 or more numbers (an array of scalars, type 4), or a list of
// lists of 1, 2 or 3 numbers each, all of one length (an array of scalars, 2-
// or 3-vectors: types 4 to 6). Sets the type and the element count.
bool read_environment_value(const Value& value, std::vector<float>& out, std::uint32_t& type,
                            std::uint32_t& count) {
    // The first element alone picks the form. A mix is refused either way: [1, [2]] fails in
    // read_numbers and [[1], 2] fails the element check in the loop.
    const bool nested = value.type == Value::Type::array && !value.elements.empty() &&
                        value.elements[0].type == Value::Type::array;
    if (!nested) {
        if (!read_numbers(value, out))
            return false;
        // Up to three numbers are one value; four or more an array of scalars.
        const bool scalars = out.size() > 3;
        // Success above means out is not empty, so size - 1 cannot wrap. Two numbers give type 1,
        // count 1; five give type 4, count 5.
        type = scalars ? 4 : static_cast<std::uint32_t>(out.size() - 1);
        count = scalars ? static_cast<std::uint32_t>(out.size()) : 1;
        return true;
    }
    out.clear();
    // Zero means no list has been seen yet; read_floats never accepts an empty list, so after the
    // first one width is 1 to 3.
    std::size_t width = 0;
    for (const Value& element : value.elements) {
        std::vector<float> one;
        if (element.type != Value::Type::array || !read_floats(element, one) ||
            (width != 0 && one.size() != width))
            return false;
        width = one.size();
        out.insert(out.end(), one.begin(), one.end());
    }
    // [[1, 2], [3, 4], [5, 6]] has width 2, giving type 5 and count 3 with six floats in out.
    type = static_cast<std::uint32_t>(3 + width);
    count = static_cast<std::uint32_t>(value.elements.size());
    return true;
}

}  // namespace

void MaterialSource::add_scalar(std::uint32_t variable, float x) { add_values(*this, 0, variable, &x); }

void MaterialSource::add_vector2(std::uint32_t variable, float x, float y) {
    const float values[2] = {x, y};
    add_values(*this, 1, variable, values);
}

void MaterialSource::add_vector3(std::uint32_t variable, float x, float y, float z) {
    const float values[3] = {x, y, z};
    add_values(*this, 2, variable, values);
}

// The list is taken by value so that sorting leaves the caller's materials alone. Ordering is by
// numeric name id, and the stable sort keeps materials with equal ids in their given order.
std::vector<std::uint8_t> write_material_resource(std::vector<MaterialSource> materials, std::uint32_t version) {
    std::stable_sort(materials.begin(), materials.end(),
                     [](const MaterialSource& a, const MaterialSource& b) { return a.name < b.name; });
    std::vector<std::uint8_t> out;
    put_u32(out, version);
    put_u32(out, static_cast<std::uint32_t>(materials.size()));
    for (const MaterialSource& material : materials) {
        put_u32(out, material.name);
        put_u32(out, material.shader);
        put_u32(out, static_cast<std::uint32_t>(material.textures.size()));
        for (const MaterialTextureSource& texture : material.textures) {
            put_u32(out, texture.channel);
            put_u64(out, texture.texture);
        }
        put_u32(out, static_cast<std::uint32_t>(material.variables.size()));
        // Offsets count from the start of this material's own data, which is written unchanged
        // below, so they hold wherever the material ends up in the blob.
        for (const MaterialVariableSource& variable : material.variables) {
            put_u32(out, variable.kind);
            put_u32(out, 0);
            put_u32(out, variable.variable);
            put_u32(out, variable.offset);
        }
        put_u32(out, static_cast<std::uint32_t>(material.data.size()));
        put_bytes(out, material.data);
    }
    return out;
}

// Adds a variable in three linked places: its floats in the default block, a descriptor with their
// offset, and an environment entry pointing at the descriptor. The caller must pass as many values
// as type and count describe. On an empty source, a number followed by a 3-vector gets descriptors
// 0 and 1 with offsets 0 and 4.
std::uint32_t ShadingEnvironmentSource::add_variable(std::uint32_t name, std::uint32_t type, std::uint32_t count,
                                                     const std::vector<float>& values) {
    const std::uint32_t default_name = content_id32("default");
    auto block = std::find_if(blocks.begin(), blocks.end(),
                              [default_name](const ShadingBlockSource& b) { return b.name == default_name; });
    if (block == blocks.end()) {
        blocks.push_back({default_name, {}});
        // push_back may move the blocks, so the iterator is taken again.
        block = blocks.end() - 1;
    }
    const auto descriptor = static_cast<std::uint32_t>(descriptors.size());
    // The block's size is read before the floats are appended; the other way round the offset
    // would point past the values.
    descriptors.push_back({type, count, name, static_cast<std::uint32_t>(block->data.size())});
    put_floats(block->data, values.data(), values.size());
    environment_variables.push_back({descriptor, static_cast<std::uint32_t>(environment_variables.size()), name});
    return descriptor;
}

// Each list is preceded by its length and there is no offset table, so the sections have to be
// read in this order. Descriptors are referred to by position, so they must be written unsorted.
std::vector<std::uint8_t> write_shading_environment(const ShadingEnvironmentSource& source) {
    std::vector<std::uint8_t> out;
    put_u64(out, source.materials);
    put_u32(out, static_cast<std::uint32_t>(source.descriptors.size()));
    for (const ShadingDescriptorSource& d : source.descriptors) {
        put_u32(out, d.type);
        put_u32(out, d.count);
        put_u32(out, d.name);
        put_u32(out, d.offset);
    }
    put_u32(out, static_cast<std::uint32_t>(source.blocks.size()));
    for (const ShadingBlockSource& block : source.blocks) {
        put_u32(out, block.name);
        put_u32(out, static_cast<std::uint32_t>(block.data.size()));
        put_bytes(out, block.data);
    }
    put_u32(out, static_cast<std::uint32_t>(source.material_variables.size()));
    for (const ShadingMaterialVariableSource& v : source.material_variables) {
        put_u32(out, v.material);
        put_u32(out, v.variable);
        put_u32(out, v.descriptor);
    }
    put_u32(out, static_cast<std::uint32_t>(source.environment_variables.size()));
    for (const ShadingEnvironmentVariableSource& v : source.environment_variables) {
        put_u32(out, v.descriptor);
        put_u32(out, v.slot);
        put_u32(out, v.shader_variable);
    }
    return out;
}

// out is emptied first and filled as materials pass, so after a refusal it may hold the ones
// before the bad entry.
bool parse_material_source(const Value& root, std::vector<MaterialSource>& out, std::string* error) {
    out.clear();
    for (const auto& [name, description] : root.entries) {
        if (description.type != Value::Type::object)
            return refuse(error, "material " + name + " is not an object");
        MaterialSource material;
        material.name = content_id32(name);
        const Value* shader = description.find("shader");
        if (!shader || shader->type != Value::Type::string)
            return refuse(error, "material " + name + " has no shader name");
        material.shader = content_id32(shader->text);
        if (const Value* textures = description.find("textures")) {
            if (textures->type != Value::Type::object)
                return refuse(error, "the textures of " + name + " are not an object");
            for (const auto& [channel, texture] : textures->entries) {
                if (texture.type != Value::Type::string)
                    return refuse(error, "texture " + channel + " of " + name + " is not a resource name");
                material.add_texture(content_id32(channel), content_id(texture.text));
            }
        }
        if (const Value* variables = description.find("variables")) {
            if (variables->type != Value::Type::object)
                return refuse(error, "the variables of " + name + " are not an object");
            for (const auto& [variable, value] : variables->entries) {
                std::vector<float> values;
                if (!read_floats(value, values))
                    return refuse(error, "variable " + variable + " of " + name + " is not 1 to 3 numbers");
                // read_floats lets through 1 to 3 values, so the kind is 0 to 2; [0.5, 1] becomes
                // kind 1 with two floats.
                add_values(material, static_cast<std::uint32_t>(values.size() - 1), content_id32(variable),
                           values.data());
            }
        }
        out.push_back(std::move(material));
    }
    return true;
}

// Variables are handled before follow whatever their order in the text, because follow entries are
// resolved against the descriptors made here. A refusal can leave out partly filled.
bool parse_shading_environment_source(const Value& root, ShadingEnvironmentSource& out, std::string* error) {
    out = ShadingEnvironmentSource{};
    if (const Value* materials = root.find("materials")) {
        if (materials->type != Value::Type::string)
            return refuse(error, "materials is not a resource name");
        out.materials = content_id(materials->text);
    }
    if (const Value* variables = root.find("variables")) {
        if (variables->type != Value::Type::object)
            return refuse(error, "variables is not an object");
        for (const auto& [variable, value] : variables->entries) {
            std::vector<float> values;
            std::uint32_t type = 0, count = 0;
            if (!read_environment_value(value, values, type, count))
                return refuse(error, "variable " + variable +
                                         " is not a number, 2 or 3 numbers, an array of numbers or an array of "
                                         "equally long lists of 1 to 3 numbers");
            out.add_variable(content_id32(variable), type, count, values);
        }
    }
    if (const Value* follow = root.find("follow")) {
        if (follow->type != Value::Type::array)
            return refuse(error, "follow is not an array");
        for (const Value& entry : follow->elements) {
            const Value* material = entry.find("material");
            const Value* variable = entry.find("variable");
            const Value* from = entry.find("from");
            if (entry.type != Value::Type::object || !material || material->type != Value::Type::string ||
                !variable || variable->type != Value::Type::string || !from || from->type != Value::Type::string)
                return refuse(error, "a follow entry needs material, variable and from names");
            const std::uint32_t from_name = content_id32(from->text);
            auto descriptor = std::find_if(out.descriptors.begin(), out.descriptors.end(),
                                           [from_name](const ShadingDescriptorSource& d) { return d.name == from_name; });
            if (descriptor == out.descriptors.end())
                return refuse(error, "follow names the unknown variable " + from->text);
            // Types 0 to 2 are single values. The type decides, not the count, so [[1]], with type
            // 4 and one element, is refused too.
            if (descriptor->type > 2)
                return refuse(error, "follow names the array " + from->text +
                                         "; materials follow a number or a vector only");
            out.follow(content_id32(material->text), content_id32(variable->text),
                       static_cast<std::uint32_t>(descriptor - out.descriptors.begin()));
        }
    }
    return true;
}

// Pixels form one running sequence: row texts are split at white space and joined, so the total is
// checked against width x height, not the length of each row. dds is assigned only on success.
bool parse_texture_source(const Value& root, std::vector<std::uint8_t>& dds, std::string* error) {
    const Value* width = root.find("width");
    const Value* height = root.find("height");
    const Value* rows = root.find("rows");
    if (!width || width->type != Value::Type::integer || width->integer < 1 || width->integer > 4096 || !height ||
        height->type != Value::Type::integer || height->integer < 1 || height->integer > 4096)
        return refuse(error, "width and height must be numbers from 1 to 4096");
    if (!rows || rows->type != Value::Type::array)
        return refuse(error, "rows must be an array of texts");
    DdsImage image = make_dds_image(DdsFormat::bgra8, static_cast<std::uint32_t>(width->integer),
                                    static_cast<std::uint32_t>(height->integer), 1, false, 0);
    std::vector<std::uint8_t>& pixels = image.surfaces[0];
    size_t at = 0;
    for (const Value& row : rows->elements) {
        if (row.type != Value::Type::string)
            return refuse(error, "rows must be an array of texts");
        std::istringstream words(row.text);
        std::string word;
        while (words >> word) {
            char* end = nullptr;
            // 80FF4020 is read as 0x80FF4020 and stored below as the bytes 20 40 FF 80.
            const unsigned long argb = std::strtoul(word.c_str(), &end, 16);
            // strtoul stops at the first character it cannot use, so "FF00FFZZ" leaves end on a Z;
            // "FF00FF" is refused for its length.
            if (word.size() != 8 || *end != 0)
                return refuse(error, "\"" + word + "\" is not a pixel AARRGGBB");
            if (at + 4 > pixels.size())
                return refuse(error, "more pixels than width x height");
            // BGRA in memory: the little-endian bytes of 0xAARRGGBB.
            for (int k = 0; k < 4; ++k)
                pixels[at + k] = static_cast<std::uint8_t>(argb >> (8 * k));
            at += 4;
        }
    }
    // Too many pixels were refused in the loop, so a difference here means too few.
    if (at != pixels.size())
        return refuse(error, "fewer pixels than width x height");
    dds = write_dds(image);
    return true;
}

// When the text does not parse, out keeps its old content, unlike after a refusal in the overload
// called here.
bool parse_material_source(const std::string& text, std::vector<MaterialSource>& out, std::string* error) {
    Value root;
    std::string why;
    if (!parse_settings_text(text, root, &why))
        return refuse(error, why);
    return parse_material_source(root, out, error);
}

bool parse_shading_environment_source(const std::string& text, ShadingEnvironmentSource& out, std::string* error) {
    Value root;
    std::string why;
    if (!parse_settings_text(text, root, &why))
        return refuse(error, why);
    return parse_shading_environment_source(root, out, error);
}

// A refusal in either stage leaves dds as it was.
bool parse_texture_source(const std::string& text, std::vector<std::uint8_t>& dds, std::string* error) {
    Value root;
    std::string why;
    if (!parse_settings_text(text, root, &why))
        return refuse(error, why);
    return parse_texture_source(root, dds, error);
}

}  // namespace torven::content
