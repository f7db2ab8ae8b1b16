#include "application/resources/bundle.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "application/resources/resource_package_part.h"
#include "foundation/core/log.h"
#include "foundation/io/disk_file_system.h"
#include "foundation/io/resource_names.h"
#include "foundation/io/segment_compressed_input_buffer.h"
#include "foundation/io/stream_reader.h"
#include "foundation/memory/memory.h"

namespace torven {

namespace {

// The fewest bytes one resource takes in the stream: its list entry and its
// record header {type, name, variant count}.
constexpr u64 smallest_resource = 16 + 20;

}  // namespace

Bundle::Bundle(const DiskFileSystem& directory, const char* file_name, const ResourceNames* names,
               const char* package_name)
    : TraceAllocator("bundle", default_allocator()),
      directory_(&directory),
      names_(names),
      preferences_(*this),
      variants_(*this),
      order_(*this) {
    const size_t length = std::strlen(file_name);
    if (length >= file_name_size) {
        // Named by as much of the name as a bundle may have, so that its
        // refusal still says which file it was.
        name_too_long_ = true;
        std::snprintf(label_, sizeof label_, "bundle \"%.*s...\"", static_cast<int>(file_name_size - 1), file_name);
        return;
    }
    std::memcpy(file_name_, file_name, length + 1);
    // The file is named by its package's id in hex, a patch's with a suffix.
    char* digits_end = nullptr;
    const unsigned long long package = std::strtoull(file_name_, &digits_end, 16);
    if (!package_name && digits_end != file_name_ && names_)
        package_name = names_->find(Id64(package));
    if (package_name && digits_end != file_name_)
        std::snprintf(label_, sizeof label_, "bundle \"%s%s\"", package_name, digits_end);
    else
        std::snprintf(label_, sizeof label_, "bundle \"%s\"", file_name_);
}

Bundle::~Bundle() { close(); }

bool Bundle::open(ResourcePackagePart& part) {
    close();
    failure_ = "";
    failed_ = false;
    records_read_ = 0;
    resource_count_ = 0;
    preferences_.properties().resize(0);
    if (name_too_long_) {
        log_message("resources", "%s refused: bundle file names have at most %u characters", label_,
                    file_name_size - 1);
        return false;
    }
    SharedBuffer file = directory_->open_read(file_name_, *this, true);
    if (file.empty()) {
        log_message("resources", "%s refused: %s/%s cannot be opened", label_, directory_->root().c_str(), file_name_);
        return false;
    }
    file_reader_ = make_new<StreamReader>(file);
    u32 leading = 0;
    file_reader_->read(&leading, sizeof leading);
    data_reader_ = make_new<StreamReader>(
        SharedBuffer(make_new<SegmentCompressedFileInputBuffer>(*file_reader_, *this), *this));

    u32 count = 0;
    u64 slots[property_slots];
    data_reader_->read(&count, sizeof count);
    data_reader_->read(slots, sizeof slots);
    if (data_reader_->failed() || count > data_reader_->remaining() / smallest_resource) {
        log_message("resources", "%s refused: its header is truncated or corrupt", label_);
        close();
        return false;
    }
    Array<Id64>& properties = preferences_.properties();
    for (u64 slot : slots)
        if (slot != 0)
            properties.push_back(Id64(slot));

    // The whole list is read before any of it is added: a truncated list
    // adds nothing.
    // It grows with the bytes actually read, as a stream's stated size need
    // not be backed by data.
    Array<ResourcePackagePart::Entry> list(*this);
    constexpr u32 piece = 4096;
    for (u32 done = 0; done < count;) {
        const u32 n = count - done < piece ? count - done : piece;
        list.resize(done + n);
        if (!data_reader_->read(list.data() + done, n * static_cast<u32>(sizeof list[0]))) {
            log_message("resources", "%s refused: its resource list is truncated or corrupt", label_);
            close();
            return false;
        }
        done += n;
    }
    resource_count_ = count;
    for (const ResourcePackagePart::Entry& entry : list)
        part.add_resource(entry.type, entry.name);
    preferences_.set_order(order_);
    return true;
}

void Bundle::set_preference_order(const Array<Id64>& order) {
    order_ = order;
    preferences_.set_order(order_);
}

void Bundle::fail(const char* what) {
    failure_ = what;
    failed_ = true;
}

bool Bundle::read_record(Id64 type, Id64 name, u64& sizes_total) {
    if (!data_reader_) {
        failure_ = "it is not open";
        return false;
    }
    if (failed_)
        return false;  // failure_ still says how it broke
    // Records come in list order and a part's requests follow that order, so
    // the requested record is this one or a later one: records of resources
    // nobody asked for (cancelled, or of an unknown type) are stepped over.
    while (records_read_ < resource_count_) {
        ++records_read_;
        u64 ids[2];
        data_reader_->read(ids, sizeof ids);
        // The variant table is {u32 count, count x {mask, size}}; read_array
        // refuses a count the stream cannot hold before allocating.
        if (!data_reader_->read_array(variants_)) {
            fail("a record is truncated or corrupt");
            return false;
        }
        sizes_total = 0;
        for (const Variant& variant : variants_)
            sizes_total += variant.size;
        if (sizes_total > data_reader_->remaining()) {
            fail("a record's data runs past the end of the bundle");
            return false;
        }
        if (Id64(ids[0]) == type && Id64(ids[1]) == name)
            return true;
        data_reader_->set_position(data_reader_->position() + sizes_total);
    }
    fail("the resource is not among the records left");
    return false;
}

StreamReader* Bundle::next(Id64 type, Id64 name, Allocator& allocator) {
    u64 sizes_total = 0;
    if (!read_record(type, name, sizes_total))
        return nullptr;
    const u64 table_end = data_reader_->position();
    const u32 chosen = preferences_.choose(variants_.size(), [this](u32 i) { return variants_[i].mask; });
    data_reader_->set_position(table_end + sizes_total);
    if (chosen == PropertyPreferences::none) {
        // The resource is still loaded, from nothing: its type decides what
        // an empty stream makes.
        char resource[resource_description_size];
        log_message("resources", "%s: no variant of %s fits the property preferences; it is loaded from an empty stream",
                    label_, describe_resource(names_, type, name, resource));
        return allocator.make_new<StreamReader>(data_reader_->buffer(), data_reader_->base_offset() + table_end, 0);
    }
    u64 start = table_end;
    for (u32 i = 0; i < chosen; ++i)
        start += variants_[i].size;
    return allocator.make_new<StreamReader>(data_reader_->buffer(), data_reader_->base_offset() + start,
                                            variants_[chosen].size);
}

bool Bundle::skip(Id64 type, Id64 name) {
    u64 sizes_total = 0;
    if (!read_record(type, name, sizes_total))
        return false;
    data_reader_->set_position(data_reader_->position() + sizes_total);
    return true;
}

void Bundle::close() {
    // The data reader's buffer reads through the file reader: it goes first.
    delete_object(data_reader_);
    data_reader_ = nullptr;
    delete_object(file_reader_);
    file_reader_ = nullptr;
}

}  // namespace torven
