#include "content/content_project.h"

#include <set>

#include "content/byte_writer.h"
#include "content/content_ids.h"
#include "content/loose_data_writer.h"
#include "content/resource_encoders.h"

namespace torven::content {

namespace {

bool refuse(std::string* error, const std::string& why) {
    if (error)
        *error = why;
    return false;
}

bool check_names(const ContentProject& project, std::string* error) {
    std::set<std::pair<std::string, std::string>> seen;
    for (const ProjectResource& resource : project.resources) {
        if (!seen.insert({resource.type, resource.name}).second)
            return refuse(error, "the resource " + resource.name + "." + resource.type + " is given twice");
        if (resource.variants.empty())
            return refuse(error, "the resource " + resource.name + "." + resource.type + " has no data");
    }
    for (const ProjectPackage& package : project.packages) {
        if (!seen.insert({"package", package.name}).second)
            return refuse(error, "the package " + package.name + " is given twice");
        for (const auto& [type, name] : package.resources)
            if (!project.find(type, name))
                return refuse(error, "the package " + package.name + " lists " + name + "." + type +
                                         ", which does not exist");
    }
    return true;
}

bool write_loose(const ContentProject& project, const std::string& directory, std::string* error) {
    LooseDataWriter loose;
    for (std::uint64_t property : project.properties)
        loose.add_property(property);
    for (const ProjectResource& resource : project.resources)
        for (const ResourceVariant& variant : resource.variants)
            loose.add({content_id(resource.type), content_id(resource.name)}, variant.property_mask, variant.data);
    for (const ProjectPackage& package : project.packages) {
        std::vector<ResourceId> list;
        for (const auto& [type, name] : package.resources)
            list.push_back({content_id(type), content_id(name)});
        loose.add({content_id("package"), content_id(package.name)}, 0, encode_package_resource(list));
    }
    return loose.write(directory, error);
}

bool write_bundles(const ContentProject& project, const std::string& directory, const WriteOptions& options,
                   std::string* error) {
    for (const ProjectPackage& package : project.packages) {
        BundleDesc desc;
        desc.property_slots = project.properties;
        desc.mode = options.segments;
        for (const auto& [type, name] : package.resources) {
            const ProjectResource* resource = project.find(type, name);
            desc.resources.push_back({content_id(type), content_id(name), resource->variants});
        }
        std::vector<std::uint8_t> file;
        if (!write_bundle(desc, file, error))
            return false;
        const std::uint64_t id = content_id(package.name);
        const std::string file_name = options.patch < 0 ? bundle_file_name(id) : patch_file_name(id, options.patch);
        if (!write_file(directory + "/" + file_name, file, error))
            return false;
    }
    return true;
}

}  // namespace

void ContentProject::add(const std::string& type, const std::string& name, std::vector<std::uint8_t> data) {
    resources.push_back({type, name, {ResourceVariant{0, std::move(data)}}});
}

const ProjectResource* ContentProject::find(const std::string& type, const std::string& name) const {
    for (const ProjectResource& resource : resources)
        if (resource.type == type && resource.name == name)
            return &resource;
    return nullptr;
}

bool write_project(const ContentProject& project, const std::string& directory, ContentMode mode,
                   const WriteOptions& options, std::string* error) {
    if (project.properties.size() > 32)
        return refuse(error, "at most 32 properties");
    if (!check_names(project, error))
        return false;
    if (!project.settings_text.empty() &&
        !write_file(directory + "/settings.ini", to_bytes(project.settings_text), error))
        return false;
    return mode == ContentMode::loose ? write_loose(project, directory, error)
                                      : write_bundles(project, directory, options, error);
}

}  // namespace torven::content
