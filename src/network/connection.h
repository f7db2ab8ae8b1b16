#pragma once
// The reliable connection: over an ITransport, two channels per peer, one
// reliable (each payload delivered exactly once, in the order sent) and one
// unreliable (at most once, at once, in any order). A packet's unreliable
// part is handed over right after its own reliable part, before the reliable
// parts of later packets that waited for it, and never after one of those: a
// packet that arrives once a later packet's reliable part was handed over
// (its own came in a resend, so its sender takes it as resent) hands its
// unreliable part over not at all, as its messages were written before that
// part.
//
// Everything queued for a peer is packed into one packet of at most
// connection_packet_size bytes behind a 6-byte header; acknowledgement is
// cumulative, lost reliable data returns inside later packets, quiet peers are
// pinged and a peer that answers no ping for 60 s becomes broken for good.
// Message bytes 250 to 255 inside a delivered payload are the connection's own
// control messages: whoever parses the payload stream hands them back through
// handle_control. Owned by the network manager; main thread only.
//
//   IConnection* c = Connection::create(transport);
//   c->send(peer, true, bytes, n);
//   c->update_timers(dt); c->receive(deliver); c->flush();   // once per frame
//   Connection::destroy(c);

#include "foundation/core/array.h"
#include "foundation/core/types.h"
#include "foundation/memory/trace_allocator.h"
#include "network/byte_stream.h"
#include "network/callback.h"

namespace torven {

class ITransport;
class PeerChannel;

// The largest packet the connection sends, header included.
constexpr u32 connection_packet_size = 1200;
// Header bytes in front of every packet.
constexpr u32 connection_header_size = 6;
// The largest payload one send may queue.
constexpr u32 max_connection_payload = connection_packet_size - connection_header_size;
// What send returns when it queued nothing. Packet sequences start at 0, so
// this is the one value no packet of a channel ever carries (a channel stops
// before its counter reaches it).
constexpr u32 connection_send_failed = 0xFFFFFFFFu;

// Control message ids, written in the unreliable part of a packet.
enum ConnectionControl : u8 {
    control_first = 250,
    control_ping = 0xFB,
    control_pong = 0xFC,
    control_resend_request = 0xFD,
    control_no_reliable_data = 0xFE,
    control_resent_data = 0xFF,
};

// Values of packet_status.
enum PacketStatus : u32 {
    packet_not_sent = 0,
    packet_sent = 1,
    packet_acked = 2,
    packet_resent = 3,
    packet_too_old = 4,
};

class IConnection {
public:
    virtual ~IConnection() = default;
    // Queues data for peer and returns the sequence of the packet that will
    // carry it; connection_send_failed, with nothing queued, when the peer has
    // no live channel, length exceeds max_connection_payload, or the channel
    // has as many packets unacknowledged as its window allows and the data is
    // unreliable (reliable data that no longer fits then breaks the channel).
    virtual u32 send(u64 peer, bool reliable, const void* data, u32 length) = 0;
    // A PacketStatus value.
    virtual u32 packet_status(u64 peer, u32 sequence) = 0;
    // The peer has received, in order, every packet up to and including sequence.
    virtual bool is_acked(u64 peer, u32 sequence) = 0;
    virtual void update_timers(float dt) = 0;
    // Reads every waiting datagram; deliver (a DeliverFunction) gets each
    // payload, reliable ones in order.
    virtual void receive(const Callback& deliver) = 0;
    // Sends at most one packet per live peer (each peer ticks every 0.03 s).
    virtual void flush() = 0;
    // A control message id (250 to 255) met in a payload from peer; reader
    // stands after the id and is moved past the message's bytes (its overflow
    // flag is set when they are missing).
    virtual void handle_control(u64 peer, u8 message_id, ByteReader& reader) = 0;
    virtual bool is_broken(u64 peer) = 0;
    // The peer left in an orderly way: should it answer nothing for as long
    // as a channel waits (its process ended), its channel closes without a
    // line instead of breaking. A later send to the peer takes this back.
    virtual void close_after_leave(u64 peer) { (void)peer; }
};

class Connection final : public IConnection {
public:
    // Allocated from the default allocator; its "connection" trace allocator
    // sits over parent (the default allocator unless a test counts it).
    static Connection* create(ITransport* transport);
    static Connection* create(ITransport* transport, Allocator& parent);
    // Destroys and frees a connection made by create; null does nothing.
    static void destroy(IConnection* connection);

    Connection(ITransport* transport, Allocator& parent);
    ~Connection() override;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    u32 send(u64 peer, bool reliable, const void* data, u32 length) override;
    u32 packet_status(u64 peer, u32 sequence) override;
    bool is_acked(u64 peer, u32 sequence) override;
    void update_timers(float dt) override;
    void receive(const Callback& deliver) override;
    void flush() override;
    void handle_control(u64 peer, u8 message_id, ByteReader& reader) override;
    bool is_broken(u64 peer) override;
    void close_after_leave(u64 peer) override;

    const TraceAllocator& allocator() const { return allocator_; }
    u32 num_channels() const { return channels_.size(); }
    // The peer's channel if one was made, broken or not; for inspection.
    PeerChannel* find_channel(u64 peer) const;

private:
    // The peer's channel, made when the transport knows the peer; null when
    // neither; broken channels are returned too.
    PeerChannel* channel(u64 peer);
    PeerChannel* live_channel(u64 peer);

    TraceAllocator allocator_;
    ITransport* transport_;
    Array<PeerChannel*> channels_;
    u8 packet_[connection_packet_size];
};

}  // namespace torven
