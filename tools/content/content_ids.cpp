/*
 * Hashes names into ids and spells package ids as file names.
 */
#include "content/content_ids.h"

#include "foundation/containers/murmur_hash.h"

namespace torven::content {

std::uint64_t content_id(const std::string& text) {
    return torven::murmur_hash_64(text.data(), static_cast<torven::u32>(text.size()), 0);
}

std::uint32_t content_id32(const std::string& text) { return static_cast<std::uint32_t>(content_id(text) >> 32); }

std::string bundle_file_name(std::uint64_t package_id) {
    static const char digits[] = "0123456789abcdef";
    std::string reversed;
    // Digits come out lowest first and are reversed at the end: 0x1a3 collects 3, a, 1 and returns
    // 1a3. Testing after the first digit lets 0 give one digit.
    do {
        reversed.push_back(digits[package_id & 0xF]);
        package_id >>= 4;
    } while (package_id != 0);
    return std::string(reversed.rbegin(), reversed.rend());
}

std::string patch_file_name(std::uint64_t package_id, int index) {
    return bundle_file_name(package_id) + ".patch_" + std::to_string(index);
}

}  // namespace torven::content
