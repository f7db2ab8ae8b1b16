/*
 * Lays small resources out as byte arrays in memory, and reads a cursor's settings text into the
 * image that its encoder takes. The functions share no state; a caller passes plain values in and
 * gets bytes or an image back. The two encoders that can refuse their input do so before they
 * clear out, so a refusal leaves the caller's bytes as they were. A cursor goes from text to a
 * Value, then to a CursorImage, then to bytes, and the pixel count is compared with the size in
 * the last step.
 */
#include "content/resource_encoders.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "content/byte_writer.h"
#include "content/content_ids.h"
#include "content/content_value.h"
#include "content/settings_text_parser.h"

namespace torven::content {

std::vector<std::uint8_t> encode_package_resource(const std::vector<ResourceId>& entries) {
    std::vector<std::uint8_t> out;
    put_u32(out, static_cast<std::uint32_t>(entries.size()));
    for (const ResourceId& entry : entries) {
        put_u64(out, entry.type);
        put_u64(out, entry.name);
    }
    return out;
}

std::vector<std::uint8_t> encode_lua_resource(const std::string& chunk) {
    // Sized for the length word and the text together, so an empty chunk still gives four bytes.
    // The length counts bytes, and no terminator follows.
    std::vector<std::uint8_t> out(4 + chunk.size());
    const std::uint32_t n = static_cast<std::uint32_t>(chunk.size());
    std::memcpy(out.data(), &n, 4);
    std::memcpy(out.data() + 4, chunk.data(), chunk.size());
    return out;
}

bool encode_strings_resource(const std::vector<std::pair<std::string, std::string>>& texts,
                             std::vector<std::uint8_t>& out, std::string* error) {
    // Holds pointers into texts, which outlives the call, so sorting moves small records and not
    // the strings.
    struct Keyed {
        std::uint32_t key;
        const std::string* key_text;
        const std::string* text;
    };
    std::vector<Keyed> keyed;
    for (const auto& [key, text] : texts) {
        // The texts are stored without a length, so a 0 byte inside one would end it early for a
        // reader.
        if (text.find('\0') != std::string::npos) {
            if (error)
                *error = "the text of " + key + " holds a 0 byte";
            return false;
        }
        keyed.push_back(Keyed{content_id32(key), &key, &text});
    }
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
    // Sorting has put equal ids side by side, so comparing neighbours finds a clash, also when the
    // same key is given twice.
    for (size_t i = 1; i < keyed.size(); ++i) {
        if (keyed[i].key == keyed[i - 1].key) {
            if (error)
                *error = "the keys " + *keyed[i - 1].key_text + " and " + *keyed[i].key_text + " share one id";
            return false;
        }
    }
    out.clear();
    put_u32(out, static_cast<std::uint32_t>(keyed.size()));
    // Two texts that sort as "Yes", "No" start at 4 + 8 * 2 = 20 and 20 + 3 + 1 = 24.
    std::uint32_t offset = static_cast<std::uint32_t>(4 + 8 * keyed.size());
    for (const Keyed& entry : keyed) {
        put_u32(out, entry.key);
        put_u32(out, offset);
        offset += static_cast<std::uint32_t>(entry.text->size() + 1);
    }
    // Must walk in the same order as the loop above, or the offsets would point at other texts.
    for (const Keyed& entry : keyed) {
        out.insert(out.end(), entry.text->begin(), entry.text->end());
        out.push_back(0);
    }
    return true;
}

std::vector<std::uint8_t> encode_dlc_description(const std::string& name, const std::string& package) {
    std::vector<std::uint8_t> out;
    put_u32(out, 0);
    for (const std::string* text : {&name, &package}) {
        put_u32(out, static_cast<std::uint32_t>(text->size()));
        out.insert(out.end(), text->begin(), text->end());
        out.push_back(0);
    }
    return out;
}

bool encode_mouse_cursor_resource(const CursorImage& image, std::vector<std::uint8_t>& out, std::string* error) {
    // Widened before multiplying: in 32 bits, 65536 x 65536 would wrap to 0 and match an empty
    // argb.
    const std::uint64_t count = static_cast<std::uint64_t>(image.width) * image.height;
    if (image.argb.size() != count) {
        if (error)
            *error = "a cursor of " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                     " needs as many pixels, not " + std::to_string(image.argb.size());
        return false;
    }
    out.clear();
    put_u32(out, image.width);
    put_u32(out, image.height);
    put_u32(out, image.hot_spot_x);
    put_u32(out, image.hot_spot_y);
    put_u32(out, static_cast<std::uint32_t>(count * 4));
    // Tests y before lowering it, so a height of 2 visits rows 1 and 0, and a height of 0 visits
    // none.
    for (std::uint32_t y = image.height; y-- > 0;)
        for (std::uint32_t x = 0; x < image.width; ++x)
            put_u32(out, image.argb[static_cast<std::size_t>(y) * image.width + x]);
    return true;
}

bool parse_mouse_cursor_source(const Value& root, CursorImage& out, std::string* error) {
    auto refuse = [error](const std::string& why) {
        if (error)
            *error = why;
        return false;
    };
    const Value* width = root.find("width");
    const Value* height = root.find("height");
    const Value* hot = root.find("hot_spot");
    const Value* rows = root.find("rows");
    if (!width || width->type != Value::Type::integer || width->integer < 0 || !height ||
        height->type != Value::Type::integer || height->integer < 0)
        return refuse("width and height must be numbers of 0 or more");
    if (!hot || hot->type != Value::Type::array || hot->elements.size() != 2 ||
        hot->elements[0].type != Value::Type::integer || hot->elements[1].type != Value::Type::integer)
        return refuse("hot_spot must be [x y]");
    if (!rows || rows->type != Value::Type::array)
        return refuse("rows must be an array of texts");
    // Reset after the header checks; a refusal among the rows below leaves it partly filled.
    out = CursorImage{};
    out.width = static_cast<std::uint32_t>(width->integer);
    out.height = static_cast<std::uint32_t>(height->integer);
    out.hot_spot_x = static_cast<std::uint32_t>(hot->elements[0].integer);
    out.hot_spot_y = static_cast<std::uint32_t>(hot->elements[1].integer);
    for (const Value& row : rows->elements) {
        if (row.type != Value::Type::string)
            return refuse("rows must be an array of texts");
        // Row breaks are not kept: the words of the rows are appended to one run of pixels.
        std::istringstream words(row.text);
        std::string word;
        while (words >> word) {
            char* end = nullptr;
            const unsigned long v = std::strtoul(word.c_str(), &end, 16);
            // The length test refuses "FFF", which strtoul would take as 0x00000FFF; the end test
            // refuses a word with a foreign letter.
            if (word.size() != 8 || *end != 0)
                return refuse("\"" + word + "\" is not a pixel AARRGGBB");
            out.argb.push_back(static_cast<std::uint32_t>(v));
        }
    }
    return true;
}

// Leaves out untouched when the text does not parse, and passes the parser's reason on.
bool parse_mouse_cursor_source(const std::string& text, CursorImage& out, std::string* error) {
    Value root;
    std::string why;
    if (!parse_settings_text(text, root, &why)) {
        if (error)
            *error = why;
        return false;
    }
    return parse_mouse_cursor_source(root, out, error);
}

}  // namespace torven::content
