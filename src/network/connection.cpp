#include "network/connection.h"

#include "foundation/memory/memory.h"
#include "network/transport.h"

namespace torven {

Connection* Connection::create(ITransport* transport) { return create(transport, default_allocator()); }

Connection* Connection::create(ITransport* transport, Allocator& parent) {
    return default_allocator().make_new<Connection>(transport, parent);
}

void Connection::destroy(IConnection* connection) { default_allocator().delete_object(connection); }

Connection::Connection(ITransport* transport, Allocator& parent)
    : allocator_("connection", parent), transport_(transport), channels_(allocator_) {}

Connection::~Connection() = default;

u32 Connection::send(u64, bool, const void*, u32) { return 0; }
u32 Connection::packet_status(u64, u32) { return packet_too_old; }
bool Connection::is_acked(u64, u32) { return false; }
void Connection::update_timers(float) {}
void Connection::receive(const Callback&) {}
void Connection::flush() {}
void Connection::handle_control(u64, u8, ByteReader&) {}
bool Connection::is_broken(u64) { return false; }
PeerChannel* Connection::channel(u64) { return nullptr; }
PeerChannel* Connection::live_channel(u64) { return nullptr; }

}  // namespace torven
