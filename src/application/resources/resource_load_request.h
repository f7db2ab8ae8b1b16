#pragma once
// The unit of work that travels from the resource manager to the loader thread
// and back. It is copied whole into and out of the rings, so it holds no
// pointer into either side's memory except the bundle, the allocator and the
// result, which the side that owns them keeps alive until it comes back.
//
// Kinds: a load request names one resource; a ticket request closes a batch
// (see ResourceManager). Flags are set by the main thread before the loader
// takes a request (cancelled, already_loaded, duplicate, pending) and by the
// loader after it has worked on it (result, result_size, failed).

#include "application/resources/resource_type_callbacks.h"
#include "foundation/containers/murmur_hash.h"
#include "foundation/containers/queue.h"
#include "foundation/core/allocator.h"
#include "foundation/core/types.h"

namespace torven {

class Bundle;

struct ResourceLoadRequest {
    enum Kind : u32 { kind_load = 0, kind_ticket = 1 };

    u32 kind = kind_load;
    u32 reserved = 0;
    Id64 type;
    Id64 name;
    // The bundle or patch to read from; null = the loose-data directory.
    Bundle* bundle = nullptr;
    // Receives the resource's memory; used on the loader thread, so it must
    // be thread-safe.
    Allocator* allocator = nullptr;
    // The begin hook's value (render resource context), 0 when there is none.
    u32 tag = 0;
    // The type's load callback (null for raw types) and its user data.
    ResourceLoadFunction load = nullptr;
    void* user_data = nullptr;
    // A raw type's check of its block (null: none).
    ResourceValidateFunction validate = nullptr;
    // The loaded resource, filled by the loader thread.
    void* result = nullptr;
    // Bytes of the resource's data the loader read: a raw block's size.
    u32 result_size = 0;
    // Set by cancel before the loader took the request: nothing is loaded.
    u8 cancelled = 0;
    // The name was already loaded when the request was released; its count
    // went up then, and the loader loads nothing (it skips the bundle record).
    u8 already_loaded = 0;
    // Another request of the same name was on its way to the loader when this
    // one was released: the loader loads nothing (it skips the bundle record)
    // and completion adds the reference, so a batch that names a resource
    // twice loads it once and counts it twice.
    u8 duplicate = 0;
    // Released as the name's one load in flight (the name's pending count).
    u8 pending = 0;
    // The loader could not produce the resource (missing or malformed data,
    // or a load callback that read past its data); logged on the loader
    // thread in one line that names the resource. A result the callback
    // still returned is destroyed on the main thread, and the name is stored
    // as not loaded.
    u8 failed = 0;
    // Batch number.
    u32 ticket = 0;
};

// Marks the newest load request of {type, name} in batch ticket that is not
// cancelled yet in ring as cancelled. Returns it, or null when there is none.
// Newest first: a part cancels its requests while the loader takes them from
// the front, so what is cancelled is the part's tail and nothing the loader
// still has to step over.
inline ResourceLoadRequest* cancel_newest(Queue<ResourceLoadRequest>& ring, Id64 type, Id64 name, u32 ticket) {
    for (u32 i = ring.size(); i-- > 0;) {
        ResourceLoadRequest& request = ring[i];
        if (request.kind == ResourceLoadRequest::kind_load && !request.cancelled && request.ticket == ticket &&
            request.type == type && request.name == name) {
            request.cancelled = 1;
            return &request;
        }
    }
    return nullptr;
}

}  // namespace torven
