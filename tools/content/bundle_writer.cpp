/*
 * Lays out a bundle as bytes in two stages: write_bundle_stream checks the description while
 * appending the plain stream, and write_bundle puts the leading word before the segment stream
 * made from it. Since checks and writing alternate, a refusal can come after part of the stream is
 * already appended.
 */
#include "content/bundle_writer.h"

#include "content/byte_writer.h"

namespace torven::content {

namespace {

constexpr size_t property_slot_count = 32;

bool refuse(std::string* error, const std::string& why) {
    if (error)
        *error = why;
    return false;
}

}  // namespace

bool write_bundle_stream(const BundleDesc& desc, std::vector<std::uint8_t>& out, std::string* error) {
    out.clear();
    if (desc.property_slots.size() > property_slot_count)
        return refuse(error, "a bundle has at most 32 property slots");
    std::uint32_t property_count = 0;
    for (std::uint64_t slot : desc.property_slots)
        property_count += slot != 0 ? 1 : 0;
    // One bit per non-zero slot: slots {A, 0, B} hold two properties and allow masks 0 to 3.
    const std::uint64_t known_masks = property_count == 32 ? 0xFFFFFFFFu : (1ull << property_count) - 1;

    put_u32(out, static_cast<std::uint32_t>(desc.resources.size()));
    // Slots past the given ones are written as 0, so the table takes 256 bytes whatever the
    // description holds.
    for (size_t i = 0; i < property_slot_count; ++i)
        put_u64(out, i < desc.property_slots.size() ? desc.property_slots[i] : 0);
    for (const BundleResource& resource : desc.resources) {
        put_u64(out, resource.type);
        put_u64(out, resource.name);
    }
    for (const BundleResource& resource : desc.resources) {
        if (resource.variants.empty())
            return refuse(error, "a resource has no variant");
        put_u64(out, resource.type);
        put_u64(out, resource.name);
        put_u32(out, static_cast<std::uint32_t>(resource.variants.size()));
        // Masks and sizes of a resource's variants precede its first data byte, so a variant's
        // data is found by adding up the sizes before it.
        for (const ResourceVariant& variant : resource.variants) {
            if ((variant.property_mask & ~known_masks) != 0)
                return refuse(error, "a variant's mask names a property that no slot holds");
            if (variant.data.size() > 0xFFFFFFFFu)
                return refuse(error, "a variant of 4 GiB or more");
            put_u32(out, variant.property_mask);
            put_u32(out, static_cast<std::uint32_t>(variant.data.size()));
        }
        for (const ResourceVariant& variant : resource.variants)
            put_bytes(out, variant.data);
    }
    if (out.size() > 0xFFFFFFFFu)
        return refuse(error, "a bundle stream of 4 GiB or more");
    return true;
}

bool write_bundle(const BundleDesc& desc, std::vector<std::uint8_t>& out, std::string* error) {
    // The stream is built in a local vector, so a refusal leaves out empty.
    std::vector<std::uint8_t> stream;
    out.clear();
    if (!write_bundle_stream(desc, stream, error))
        return false;
    put_u32(out, desc.leading_word);
    put_bytes(out, write_segment_stream(stream, desc.mode));
    return true;
}

}  // namespace torven::content
