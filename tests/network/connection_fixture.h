/*
 * Drives connections by hand and records what they deliver, so that tests can compare both the
 * messages and the raw datagrams. A step of a Node runs its connection's timers, receive and
 * flush; receive calls back into the node, which sorts messages into its lists and returns control
 * messages to the same connection. The free functions work below that level, cutting a sent
 * datagram apart or building one to inject, and both depend on the same six-byte header layout.
 */
#pragma once
// Two or more connections on the peer network, each with a recorder that
// parses delivered payloads as test messages: {1, u32 index} reliable,
// {2, u32 index} unreliable, 250 to 255 handed back to the connection.

#include <memory>
#include <vector>

#include "network/connection.h"
#include "network/peer_channel.h"
#include "network/support/peer_network.h"
#include "network_test_support.h"

namespace torven::test {

constexpr u8 reliable_message = 1;
constexpr u8 unreliable_message = 2;

struct Node {
    Node(PeerNetwork& net, u64 id) : id(id), endpoint(&net.add_endpoint(id)) {
        connection = Connection::create(endpoint);
    }
    // For a transport of another kind: endpoint stays null, so tests that inject raw datagrams
    // through it need the other constructor.
    Node(ITransport* transport, u64 id) : id(id), endpoint(nullptr) { connection = Connection::create(transport); }
    ~Node() { Connection::destroy(connection); }

    static void on_deliver(const void* bound, u64 peer, u32, const u8* data, u32 length, f32) {
        Node* node = Callback::bound_object<Node>(bound);
        ByteReader reader(data, length);
        // One payload may hold several messages back to back.
        while (reader.remaining() && !reader.overflow()) {
            u8 id = 0;
            reader.read_u8(id);
            if (id == reliable_message || id == unreliable_message) {
                u32 index = 0;
                reader.read_u32(index);
                if (reader.overflow())
                    return;
                (id == reliable_message ? node->reliable : node->unreliable).push_back({peer, index});
                node->delivered.push_back(index);
            } else if (id >= control_first) {
                // Takes its bytes from the same reader, so the loop goes on at the message after
                // it.
                node->connection->handle_control(peer, id, reader);
            } else {
                // An unknown id gives no length to skip by, so the rest of the payload is dropped.
                return;
            }
        }
    }

    void step(float dt) {
        connection->update_timers(dt);
        connection->receive(Callback::bind(&Node::on_deliver, this));
        // Last, so that answers prompted by what was just received can leave in this step.
        connection->flush();
    }

    u32 send(u64 to, bool reliable, u32 index) {
        u8 message[5] = {reliable ? reliable_message : unreliable_message};
        std::memcpy(message + 1, &index, 4);
        return connection->send(to, reliable, message, 5);
    }

    PeerChannel* channel(u64 to) const { return connection->find_channel(to); }

    struct Got {
        u64 peer;
        u32 index;
    };
    u64 id;
    PeerEndpoint* endpoint;
    Connection* connection;
    std::vector<Got> reliable;
    std::vector<Got> unreliable;
    // Keeps the order between the two kinds, which the separate lists lose.
    std::vector<u32> delivered;  // every index, reliable or not, as delivered
};

// The unreliable part of a datagram the connection sent.
inline std::vector<u8> unreliable_part(const std::vector<u8>& datagram) {
    if (datagram.size() < connection_header_size)
        return {};
    // The length is bits 20 to 31 of the header: the high half of byte 2, then byte 3. For bytes
    // 0x80, 0x3E that is 8 | 0x3E0 = 1000. It must not exceed what follows the header.
    u32 reliable = (datagram[2] >> 4) | (static_cast<u32>(datagram[3]) << 4);
    return std::vector<u8>(datagram.begin() + connection_header_size + reliable, datagram.end());
}

inline std::vector<u8> packet(u32 sequence, u32 ack, u16 clock, const std::vector<u8>& reliable,
                              const std::vector<u8>& unreliable) {
    // The masks keep an oversized value out of its neighbour's bits, so sequence 1024 is written
    // as 0. The casts widen before shifting, as the clock starts at bit 32.
    u64 header = (sequence & 1023u) | static_cast<u64>(ack & 1023u) << 10 |
                 static_cast<u64>(reliable.size() & 4095u) << 20 | static_cast<u64>(clock) << 32;
    std::vector<u8> out = le_bytes(header, 6);
    out.insert(out.end(), reliable.begin(), reliable.end());
    out.insert(out.end(), unreliable.begin(), unreliable.end());
    return out;
}

}  // namespace torven::test
