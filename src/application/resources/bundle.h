#pragma once
// The reader of one bundle or patch file: the resources of a package (or the
// newer versions of some of them) in one segment-compressed stream.
//
// File: a u32 (not checked), then a segment-compressed stream holding u32 n,
// 32 property slots of u64 (0 = unused; the non-zero ids in slot order are
// properties 0, 1, ...), n x {u64 type, u64 name}, and then for each of the n
// resources in list order {u64 type, u64 name, u32 variant count v, v x {u32
// property mask, u32 size}, the v variants' data back to back}.
//
// open reads the list and adds it to its part; from then on the loader thread
// takes the resources in list order over one stream that only moves forward:
// each request either reads its record (next) or steps over it (skip), and
// records that no request asks for (cancelled ones, or of types this build
// does not know) are stepped over on the way. Every record is compared with
// the request it serves and every size with what the stream holds, so a file
// that is truncated, corrupt or out of step fails the loads it cannot serve
// (failure() says why; the loader names each such resource) and never serves
// bytes of the wrong resource. Once the stream has failed, every later next
// or skip fails.
//
// Messages name the bundle by its package: "bundle \"boot\"" for the file
// of the package "boot", "bundle \"boot.patch_0\"" for its patch 0, by the
// package name the opener gives or else the one the resource names know (the
// file name stands otherwise).
//
// Owns the file and its readers (on itself, a trace allocator "bundle" over
// the default allocator). Threads: open, set_preference_order and close on the
// main thread; next and skip on the loader thread while the part is loading
// (the main thread does not touch the readers until the part's ticket is
// back).
//
//   Bundle* bundle = part.make_new<Bundle>(directory, "ab.patch_0");
//   bundle->open(part); bundle->set_preference_order(order);

#include "application/resources/property_preferences.h"
#include "foundation/containers/murmur_hash.h"
#include "foundation/core/allocator.h"
#include "foundation/core/array.h"
#include "foundation/core/types.h"
#include "foundation/memory/trace_allocator.h"

namespace torven {

class DiskFileSystem;
class ResourceNames;
class ResourcePackagePart;
class StreamReader;

class Bundle : public TraceAllocator {
public:
    // Longest file name, terminator included.
    static constexpr u32 file_name_size = 32;
    // Property slots of the header.
    static constexpr u32 property_slots = 32;

    // The file name is copied; a longer name is refused by open. names and
    // package_name (the name the package was opened by; either may be null)
    // only serve messages.
    Bundle(const DiskFileSystem& directory, const char* file_name, const ResourceNames* names = nullptr,
           const char* package_name = nullptr);
    // Closes the file.
    ~Bundle() override;

    // Opens the file, reads the header and the resource list and adds every
    // {type, name} to part in list order. False (logged, nothing added) when
    // the file cannot be opened or its header or list is malformed. Once
    // closed, a bundle opens again from the start of its file, its list read
    // anew and the preference order it was given last applied again.
    bool open(ResourcePackagePart& part);
    // Kept, so that it applies again when the bundle opens again.
    void set_preference_order(const Array<Id64>& order);

    // Moves to the record of {type, name} (stepping over records before it)
    // and returns a reader over its variant that fits best, made on allocator
    // (destroy it with allocator.delete_object before the bundle closes). When
    // no variant is usable the reader is empty (logged; the record is stepped
    // over, so the next one still loads). Null (failure() says why) when the
    // bundle is not open, a record is malformed or no record left names it.
    StreamReader* next(Id64 type, Id64 name, Allocator& allocator);
    // Moves past the record of {type, name}. False (failure() says why) as
    // for next.
    bool skip(Id64 type, Id64 name);
    // Destroys both readers, which closes the file.
    void close();

    const char* file_name() const { return file_name_; }
    // How messages name the bundle, such as bundle "boot".
    const char* label() const { return label_; }
    // Why the last next or skip failed; empty when none did.
    const char* failure() const { return failure_; }
    u32 resource_count() const { return resource_count_; }
    bool is_open() const { return data_reader_ != nullptr; }
    // True once a record or the stream was found malformed.
    bool failed() const { return failed_; }
    const PropertyPreferences& preferences() const { return preferences_; }

private:
    struct Variant {
        u32 mask;
        u32 size;
    };
    // Reads record headers and variant tables up to the one of {type, name};
    // the data reader then stands at its first variant's data and
    // sizes_total holds the sum of its variants' sizes.
    bool read_record(Id64 type, Id64 name, u64& sizes_total);
    void fail(const char* what);

    const DiskFileSystem* directory_;
    const ResourceNames* names_;
    char file_name_[file_name_size] = {};
    char label_[file_name_size + 96] = {};
    const char* failure_ = "";
    StreamReader* file_reader_ = nullptr;
    StreamReader* data_reader_ = nullptr;
    u32 resource_count_ = 0;
    // Records read or stepped over so far.
    u32 records_read_ = 0;
    PropertyPreferences preferences_;
    Array<Variant> variants_;
    bool name_too_long_ = false;
    bool failed_ = false;
    Array<Id64> order_;
};

}  // namespace torven
