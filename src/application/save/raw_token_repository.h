#pragma once
// The save system's tokens: each names one progress record until it is closed.
//
// Tokens count up from 1 and are never handed out twice in a run, so the
// list of {token, record} stays sorted by appending, and lookups are binary
// searches. The repository does not own the records. Main thread only.
//
//   u32 token = tokens.add(record);
//   ProgressInformation* r = tokens.find(token);  tokens.remove(token);

#include "application/save/progress_information.h"
#include "foundation/core/allocator.h"
#include "foundation/core/array.h"

namespace save {

class RawTokenRepository {
public:
    explicit RawTokenRepository(torven::Allocator& allocator) : entries_(allocator) {}
    virtual ~RawTokenRepository() = default;
    RawTokenRepository(const RawTokenRepository&) = delete;
    RawTokenRepository& operator=(const RawTokenRepository&) = delete;

    // Lists the record under a new token and returns the token.
    u32 add(ProgressInformation* record);
    // The record of the token, or null.
    ProgressInformation* find(u32 token) const;
    // Unlists the token and returns its record, or null when it is unknown.
    ProgressInformation* remove(u32 token);

    u32 size() const { return entries_.size(); }
    // The record at index i (0 to size - 1), in token order.
    ProgressInformation* record_at(u32 i) const { return entries_[i].record; }

private:
    struct Entry {
        u32 token;
        ProgressInformation* record;
    };

    torven::Array<Entry> entries_;
    u32 last_token_ = 0;
};

}  // namespace save
