// The application's resource system: the loose-data index or the bundle
// file system, the loader thread, the resource manager and the open packages.

#include "application/application.h"
#include "application/resources/exploded_database.h"
#include "application/resources/register_resource_types.h"
#include "application/resources/resource_loader.h"
#include "application/resources/resource_manager.h"
#include "application/resources/resource_package.h"
#include "foundation/core/fatal_error.h"
#include "foundation/core/log.h"
#include "foundation/io/disk_file_system.h"
#include "foundation/io/resource_names.h"

namespace torven {

void Application::create_resource_system() {
    if (options_->uses_bundles()) {
        bundle_file_system_ = statics_.make_new<DiskFileSystem>(options_->bundle_dir.c_str(), statics_);
    } else {
        exploded_database_ = statics_.make_new<ExplodedDatabase>(options_->data_dir.c_str(), *this);
        exploded_database_->set_preference_order(property_preference_order_);
    }
    // Messages name resources by the list the content tool wrote beside the
    // content, and types by their registered names.
    resource_names_ = statics_.make_new<ResourceNames>(statics_);
    add_resource_type_names(*resource_names_);
    resource_names_->read_list(DiskFileSystem(options_->content_root().c_str(), statics_));
    resource_loader_ = statics_.make_new<ResourceLoader>(*thread_registry_, exploded_database_, resource_names_);
    resource_manager_ = statics_.make_new<ResourceManager>(resource_loader_);
    packages_ = statics_.make_new<Array<ResourcePackage*>>(statics_);
    register_resource_types(*resource_manager_, this);
    register_resource_users();
}

void Application::poll_resources() { resource_manager_->poll(); }

ResourcePackage* Application::open_package(Allocator& allocator, Id64 package_id, const char* name, bool* found) {
    ResourcePackage* package = allocator.make_new<ResourcePackage>(allocator, resource_manager_);
    bool opened = false;
    if (bundle_file_system_) {
        // The bundles log what keeps them from opening.
        opened = package->open_bundle(*bundle_file_system_, package_id, property_preference_order_, name);
    } else {
        const Id64 package_type("package");
        if (exploded_database_->find_file(package_type, package_id) == 0 &&
            !resource_manager_->can_get(package_type, package_id)) {
            // Said here, by the name the package was asked for by, which the
            // names beside the content need not know. With its list not
            // loaded, the package is left incomplete.
            log_message("resources", "package \"%s\" refused: the loose data has no file of it that fits",
                        name ? name : "");
            package->add_part_from_package_resource(package_id);
        } else {
            // The loader logs what keeps the list from loading.
            resource_manager_->load(package_type, package_id, nullptr, *this);
            resource_manager_->flush();
            opened = package->add_part_from_package_resource(package_id, name) != nullptr;
            resource_manager_->unload(package_type, package_id, *this);
        }
    }
    if (found)
        *found = opened;
    return package;
}

bool Application::load_package(ResourcePackage*& out, Id64 package_id, const char* name) {
    bool found = false;
    out = open_package(*this, package_id, name, &found);
    out->load();
    out->flush();
    packages_->push_back(out);
    return found;
}

void Application::unload_package(ResourcePackage*& package) {
    if (!package)
        return;
    package->unload();
    packages_->remove(package);
    delete_and_clear(*this, package);
}

void Application::release_packages_left() {
    for (u32 i = packages_->size(); i-- > 0;) {
        ResourcePackage* package = (*packages_)[i];
        if (package == render_config_package_ || package == boot_package_ || package == editor_boot_package_)
            continue;
        packages_->remove(package);
        delete_object(package);
    }
}

void Application::set_resource_property_preference_order(const Id64* properties, u32 count) {
    property_preference_order_.resize(0);
    for (u32 i = 0; i < count; ++i)
        property_preference_order_.push_back(properties[i]);
    if (exploded_database_)
        exploded_database_->set_preference_order(property_preference_order_);
}

void Application::open_render_config() {
    const char* name = setting_values_.render_config;
    if (!name)
        fatal_error("The setting \"render_config\" is missing or not a string");
    // Nothing could be drawn without it: the lines above say what failed.
    Id64 id(name);
    if (!load_package(render_config_package_, id, name) || !render_interface_->load_render_config(id, false))
        fatal_error("The render configuration \"%s\" could not be loaded", name);
    fit_window_to_device();
    swap_chain_ = static_cast<i32>(render_interface_->create_swap_chain(window_, renderer_choice().fullscreen));
}

void Application::load_boot_packages() {
    // A settings file without boot_package names none; one it names must
    // load, or the game would start without its scripts.
    if (boot_package_id_ != Id64() && !load_package(boot_package_, boot_package_id_, boot_package_name_.c_str()))
        fatal_error("The boot package \"%s\" could not be loaded", boot_package_name_.c_str());
    if (editor_boot_package_id_ != Id64()) {
        if (!load_package(editor_boot_package_, editor_boot_package_id_, editor_boot_package_name_.c_str()))
            fatal_error("The editor's boot package \"%s\" could not be loaded", editor_boot_package_name_.c_str());
    } else {
        editor_boot_package_ = nullptr;
    }
}

void Application::release_render_config() {
    if (window_)
        window_->close();
    if (render_interface_)
        render_interface_->unload_render_config();
    unload_package(render_config_package_);
}

void Application::unload_boot_packages() {
    unload_package(boot_package_);
    unload_package(editor_boot_package_);
}

void Application::shutdown_resource_system() {
    delete_and_clear(statics_, packages_);
    delete_and_clear(statics_, bundle_file_system_);
    delete_and_clear(statics_, resource_manager_);
    delete_and_clear(statics_, resource_loader_);
    delete_and_clear(statics_, resource_names_);
    delete_and_clear(statics_, exploded_database_);
}

}  // namespace torven
