#include "content/resource_encoders.h"

#include <algorithm>
#include <cstring>

#include "content/byte_writer.h"
#include "content/content_ids.h"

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
    std::vector<std::uint8_t> out(4 + chunk.size());
    const std::uint32_t n = static_cast<std::uint32_t>(chunk.size());
    std::memcpy(out.data(), &n, 4);
    std::memcpy(out.data() + 4, chunk.data(), chunk.size());
    return out;
}

bool encode_strings_resource(const std::vector<std::pair<std::string, std::string>>& texts,
                             std::vector<std::uint8_t>& out, std::string* error) {
    struct Keyed {
        std::uint32_t key;
        const std::string* key_text;
        const std::string* text;
    };
    std::vector<Keyed> keyed;
    for (const auto& [key, text] : texts) {
        if (text.find('\0') != std::string::npos) {
            if (error)
                *error = "the text of " + key + " holds a 0 byte";
            return false;
        }
        keyed.push_back(Keyed{content_id32(key), &key, &text});
    }
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
    for (size_t i = 1; i < keyed.size(); ++i) {
        if (keyed[i].key == keyed[i - 1].key) {
            if (error)
                *error = "the keys " + *keyed[i - 1].key_text + " and " + *keyed[i].key_text + " share one id";
            return false;
        }
    }
    out.clear();
    put_u32(out, static_cast<std::uint32_t>(keyed.size()));
    std::uint32_t offset = static_cast<std::uint32_t>(4 + 8 * keyed.size());
    for (const Keyed& entry : keyed) {
        put_u32(out, entry.key);
        put_u32(out, offset);
        offset += static_cast<std::uint32_t>(entry.text->size() + 1);
    }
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

}  // namespace torven::content
