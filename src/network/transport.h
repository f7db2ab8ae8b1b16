#pragma once
// The datagram layer under the reliable connection: datagrams to and from
// peers named by 64-bit ids. One send is one datagram of at most
// max_transport_datagram bytes; no header, ordering or reliability is added.

#include "foundation/core/types.h"

namespace torven {

// The largest datagram the LAN layer sends or reads.
constexpr u32 max_transport_datagram = 1200;

class ITransport {
public:
    virtual ~ITransport() = default;
    virtual bool has_peer(u64 peer) = 0;
    // False when peer is not known; true once the datagram was handed on.
    virtual bool send(u64 peer, const void* data, u32 length) = 0;
    // One datagram from a known peer: data stays valid until the next call.
    // False when none is ready; outputs are then left unchanged.
    virtual bool receive(const u8** data, u32* length, u64* peer) = 0;
};

}  // namespace torven
