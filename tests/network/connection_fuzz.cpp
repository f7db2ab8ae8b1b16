// Packets and control messages from a peer into a connection that also sends.
// The input is a sequence of records {u8 operation, u16 length, bytes}:
// operation % 4 picks a datagram from the peer, a control message handed back
// (id 250 + first byte % 6, the rest as its bytes), a send of the bytes
// (reliable when the operation's bit 2 is set), or a time step of
// length / 1000 s followed by receive and flush. The channel must stay within
// its bounds and every delivered payload within the datagram that carried it.

#include <cstdint>

#include "foundation/memory/memory.h"
#include "network/byte_stream.h"
#include "network/connection.h"
#include "network/peer_channel.h"
#include "network/support/peer_network.h"

using namespace torven;

namespace {

constexpr u64 own_id = 1;
constexpr u64 peer_id = 2;

void check(bool condition) {
    if (!condition)
        __builtin_trap();
}

struct Context {
    IConnection* connection;
};

void on_deliver(const void* bound, u64 peer, u32, const u8* data, u32 length, f32) {
    Context* context = Callback::bound_object<Context>(bound);
    check(peer == peer_id);
    check(length <= connection_packet_size);
    ByteReader reader(data, length);
    while (reader.remaining() && !reader.overflow()) {
        u8 id = 0;
        reader.read_u8(id);
        if (id < control_first)
            return;
        context->connection->handle_control(peer, id, reader);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    memory_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    test::PeerNetwork net(3);
    net.connect(own_id, peer_id);
    test::PeerEndpoint& own = net.add_endpoint(own_id);
    test::PeerEndpoint& peer = net.add_endpoint(peer_id);
    Connection* connection = Connection::create(&own);
    Context context{connection};
    const Callback deliver = Callback::bind(&on_deliver, &context);
    connection->send(peer_id, true, "start", 5);

    size_t at = 0;
    while (at + 3 <= size) {
        const u8 operation = data[at];
        u32 length = data[at + 1] | static_cast<u32>(data[at + 2]) << 8;
        at += 3;
        if (length > size - at)
            length = static_cast<u32>(size - at);
        const u8* bytes = data + at;
        at += length;
        switch (operation % 4) {
        case 0:
            if (length && length <= max_transport_datagram)
                peer.send(own_id, bytes, length);
            break;
        case 1:
            if (length) {
                ByteReader reader(bytes + 1, length - 1);
                connection->handle_control(peer_id, static_cast<u8>(control_first + bytes[0] % 6), reader);
                check(reader.cursor() <= length - 1);
            }
            break;
        case 2:
            connection->send(peer_id, (operation & 4) != 0, bytes, length);
            break;
        default:
            connection->update_timers(length / 1000.0f);
            net.advance(length / 1000.0);
            connection->receive(deliver);
            connection->flush();
            while (true) {  // the peer's side is not read
                const u8* d;
                u32 n;
                u64 from;
                if (!peer.receive(&d, &n, &from))
                    break;
                check(n <= connection_packet_size);
            }
            break;
        }
        if (PeerChannel* channel = connection->find_channel(peer_id)) {
            check(channel->heap_size() <= PeerChannel::receive_window + 1);
            check(channel->store_bytes() <= ByteRing::capacity);
            check(channel->journal_bytes() <= ByteRing::capacity);
            check(static_cast<i32>(channel->peer_ack() - channel->next_sequence()) <= 0);
            check(channel->unacked_packets() <= PeerChannel::send_window);
        }
    }
    Connection::destroy(connection);
    return 0;
}
