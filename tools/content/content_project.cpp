/*
 * Checks a content project and writes it to a folder, as loose data or as one bundle per package.
 * write_project first has check_names build a table of the resources, which the bundle writer
 * later relies on for its lookups. write_files then puts the output in a staging folder beside the
 * target, and move_into_place renames the files across. Names stay text up to the writers, which
 * hash them with content_id; the name list keeps the readable form.
 */
#include "content/content_project.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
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

// The project's resources by {type, name}, so that the packages' lists are
// looked up without a walk of every resource per entry.
using ResourceTable = std::map<std::pair<std::string, std::string>, const ProjectResource*>;

// Fills table as it checks. The table holds pointers into project.resources, so the project must
// stay unchanged for as long as the table is in use.
bool check_names(const ContentProject& project, ResourceTable& table, std::string* error) {
    for (const ProjectResource& resource : project.resources) {
        if (!table.emplace(std::pair{resource.type, resource.name}, &resource).second)
            return refuse(error, "the resource " + resource.name + "." + resource.type + " is given twice");
        if (resource.variants.empty())
            return refuse(error, "the resource " + resource.name + "." + resource.type + " has no data");
    }
    std::set<std::string> packages;
    // A resource of type "package" with the same name counts as a duplicate too, since the loose
    // form writes a package's list under that very type and name.
    for (const ProjectPackage& package : project.packages)
        if (!packages.insert(package.name).second || table.count({"package", package.name}))
            return refuse(error, "the package " + package.name + " is given twice");
    // This needs its own loop: the names of all packages must be known before the refusal below
    // can tell a listed package from a missing resource, even when that package comes later in the
    // project.
    for (const ProjectPackage& package : project.packages)
        for (const auto& [type, name] : package.resources) {
            if (table.count({type, name}))
                continue;
            // A package is no resource of the project: its list is written
            // for it (as the "package" resource of loose data, or as a
            // bundle), and another package cannot take it in.
            const std::string listed = "the package " + package.name + " lists " + name + "." + type;
            return refuse(error, type == "package" && packages.count(name)
                                     ? listed + ": packages cannot list packages"
                                     : listed + ", which does not exist");
        }
    return true;
}

bool write_loose(const ContentProject& project, const std::string& directory, std::string* error) {
    LooseDataWriter loose;
    for (std::uint64_t property : project.properties)
        loose.add_property(property);
    // Goes through the project's resources, not the packages' lists, so a resource that no package
    // lists is written as well. In bundles such a resource does not appear.
    for (const ProjectResource& resource : project.resources)
        for (const ResourceVariant& variant : resource.variants)
            loose.add({content_id(resource.type), content_id(resource.name)}, variant.property_mask, variant.data);
    for (const ProjectPackage& package : project.packages) {
        std::vector<ResourceId> list;
        for (const auto& [type, name] : package.resources)
            list.push_back({content_id(type), content_id(name)});
        // Mask 0 ties the list to no property, so a package has a single list for all property
        // combinations.
        loose.add({content_id("package"), content_id(package.name)}, 0, encode_package_resource(list));
    }
    return loose.write(directory, error);
}

bool write_bundles(const ContentProject& project, const ResourceTable& table, const std::string& directory,
                   const WriteOptions& options, std::string* error) {
    for (const ProjectPackage& package : project.packages) {
        BundleDesc desc;
        desc.property_slots = project.properties;
        desc.mode = options.segments;
        for (const auto& [type, name] : package.resources) {
            // at() finds an entry here because check_names has refused any list that names an
            // absent resource. A resource listed by two packages is written into both bundles.
            const ProjectResource* resource = table.at({type, name});
            desc.resources.push_back({content_id(type), content_id(name), resource->variants});
        }
        std::vector<std::uint8_t> file;
        if (!write_bundle(desc, file, error))
            return false;
        const std::uint64_t id = content_id(package.name);
        // A negative patch number means the base bundle; 0 already names a patch, ending in
        // ".patch_0".
        const std::string file_name = options.patch < 0 ? bundle_file_name(id) : patch_file_name(id, options.patch);
        if (!write_file(directory + "/" + file_name, file, error))
            return false;
    }
    return true;
}

// A folder beside directory, on the same file system, for writing the
// content before any of it is moved into place.
std::filesystem::path staging_folder_for(const std::filesystem::path& directory) {
    // A path with a trailing slash has an empty file name after normalising, so its parent is
    // taken: "/data/out/" becomes "/data/out", and process 42 gets "/data/.out.writing-42". The
    // process id keeps two processes writing to the same target out of each other's staging
    // folder.
    std::filesystem::path target = std::filesystem::absolute(directory).lexically_normal();
    if (target.filename().empty())
        target = target.parent_path();
    return target.parent_path() /
           std::string(".").append(target.filename().string()).append(".writing-").append(std::to_string(::getpid()));
}

// Moves every file under staging to the same place under directory, making
// folders as needed and replacing files of the same name.
bool move_into_place(const std::filesystem::path& staging, const std::filesystem::path& directory,
                     std::string* error) {
    std::error_code failed;
    if (!std::filesystem::exists(staging, failed))
        return true;  // nothing was written
    for (auto it = std::filesystem::recursive_directory_iterator(staging, failed);
         !failed && it != std::filesystem::recursive_directory_iterator(); it.increment(failed)) {
        // Folders are not moved themselves; the ones a file needs are made under directory just
        // before its rename.
        if (!it->is_regular_file())
            continue;
        const std::filesystem::path target = directory / std::filesystem::relative(it->path(), staging);
        std::filesystem::create_directories(target.parent_path(), failed);
        if (!failed)
            std::filesystem::rename(it->path(), target, failed);
        if (failed)
            return refuse(error, "cannot move " + it->path().string() + " to " + target.string());
    }
    // A failed move has already returned inside the loop, so an error left here comes from walking
    // the staging folder.
    return failed ? refuse(error, "cannot list " + staging.string()) : true;
}

// The "<type> <name>" lines of every resource and package of the project,
// and those of the list already in existing (a patch's base content keeps
// its names), sorted and each once.
std::string resource_name_list(const ContentProject& project, const std::string& existing) {
    std::set<std::string> lines;
    // When there is no earlier list, the stream fails to open, the loop ends at once and the list
    // starts empty.
    std::ifstream in(existing + "/" + resource_names_file);
    for (std::string line; std::getline(in, line);)
        if (line.find(' ') != std::string::npos)
            lines.insert(line);
    for (const ProjectResource& resource : project.resources)
        lines.insert(resource.type + " " + resource.name);
    for (const ProjectPackage& package : project.packages)
        lines.insert("package " + package.name);
    // A name with a line break would split into two entries of this line-based list, so it is left
    // out, as is an empty one.
    for (const std::string& name : project.inner_names)
        if (!name.empty() && name.find('\n') == std::string::npos)
            lines.insert("name " + name);
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// directory is the staging folder and existing the real output folder: the earlier name list has
// to be read from the latter, as staging starts out empty.
bool write_files(const ContentProject& project, const ResourceTable& table, const std::string& directory,
                 const std::string& existing, ContentMode mode, const WriteOptions& options, std::string* error) {
    if (!write_file(directory + "/" + resource_names_file, to_bytes(resource_name_list(project, existing)), error))
        return false;
    // Without settings text no settings.ini is staged, so one already in the output folder stays
    // as it is.
    if (!project.settings_text.empty() &&
        !write_file(directory + "/settings.ini", to_bytes(project.settings_text), error))
        return false;
    for (const ContentFile& file : project.files)
        if (!write_file(directory + "/" + file.path, file.data, error))
            return false;
    // The loose form takes no options: segment mode and patch number matter to bundles alone.
    return mode == ContentMode::loose ? write_loose(project, directory, error)
                                      : write_bundles(project, table, directory, options, error);
}

}  // namespace

// Gives the resource one variant with mask 0. A repeated type and name is accepted here and
// refused later by write_project.
void ContentProject::add(const std::string& type, const std::string& name, std::vector<std::uint8_t> data) {
    resources.push_back({type, name, {ResourceVariant{0, std::move(data)}}});
}

// Walks the resources in order and returns null when none matches. The result points into
// resources, so do not hold it across a later add.
const ProjectResource* ContentProject::find(const std::string& type, const std::string& name) const {
    for (const ProjectResource& resource : resources)
        if (resource.type == type && resource.name == name)
            return &resource;
    return nullptr;
}

bool write_project(const ContentProject& project, const std::string& directory, ContentMode mode,
                   const WriteOptions& options, std::string* error) {
    // Checked here for both forms, before any file is touched; bundles have 32 property slots.
    if (project.properties.size() > 32)
        return refuse(error, "at most 32 properties");
    ResourceTable table;
    if (!check_names(project, table, error))
        return false;
    // Everything is written aside first, so that a failure (a full disk)
    // leaves the output folder as it was.
    const std::filesystem::path staging = staging_folder_for(directory);
    std::error_code ignored;
    // Clears what an earlier run with the same process id may have left, which would otherwise be
    // moved into the output along with the new files.
    std::filesystem::remove_all(staging, ignored);
    // The && keeps move_into_place from running after a failed write, so half-written content is
    // not moved.
    const bool written = write_files(project, table, staging.string(), directory, mode, options, error) &&
                         move_into_place(staging, directory, error);
    // Runs after success and failure alike; after a full move just empty folders remain. Its own
    // error goes to ignored and does not change the result.
    std::filesystem::remove_all(staging, ignored);
    return written;
}

}  // namespace torven::content
