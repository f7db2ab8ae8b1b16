#pragma once
// A network back end: the transport the reliable connection runs on, this
// copy's peer id, and a per-frame update.

#include "foundation/core/types.h"

namespace torven {

class ITransport;

class INetworkBackend {
public:
    virtual ~INetworkBackend() = default;
    virtual ITransport* transport() = 0;
    virtual u64 peer_id() = 0;
    virtual void update(float dt) = 0;
};

}  // namespace torven
