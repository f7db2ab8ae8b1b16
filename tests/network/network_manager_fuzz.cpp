// Payloads delivered to the network manager while there is no game. The
// input's first byte sets how many bytes each remote procedure call consumes
// (255: the call ends the payload, 254: it claims bytes past the end); the
// rest is one payload. Every call must start inside the payload.

#include <cstdint>

#include "foundation/memory/memory.h"
#include "network/network_backend.h"
#include "network/network_manager.h"
#include "network/support/peer_network.h"

using namespace torven;

namespace {

void check(bool condition) {
    if (!condition)
        __builtin_trap();
}

struct Backend final : INetworkBackend {
    explicit Backend(ITransport* t) : t(t) {}
    ITransport* transport() override { return t; }
    u64 peer_id() override { return 1; }
    void update(float) override {}
    ITransport* t;
};

struct Rpc {
    u8 consume;
    const u8* start;
    const u8* end;
};

const u8* on_rpc(const void* bound, u64, const u8* cursor, u32 remaining) {
    Rpc* rpc = Callback::bound_object<Rpc>(bound);
    check(cursor >= rpc->start && cursor <= rpc->end && cursor + remaining == rpc->end);
    if (rpc->consume == 255)
        return nullptr;
    if (rpc->consume == 254)
        return cursor + remaining + 8;
    return cursor + (rpc->consume < remaining ? rpc->consume : remaining);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    memory_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096)
        return 0;
    test::PeerNetwork net(3);
    net.connect(1, 2);
    Backend backend(&net.add_endpoint(1));
    NetworkManager manager;
    manager.init_lan_client(&backend, nullptr);
    Rpc rpc{data[0], data + 1, data + size};
    manager.dispatch_messages(2, 0, data + 1, static_cast<u32>(size - 1), 0.0f, Callback::bind(&on_rpc, &rpc));
    manager.update(0.05f, Callback::bind(&on_rpc, &rpc), Callback{});
    manager.shutdown_lan_client();
    return 0;
}
