#pragma once
// One peer's side of the reliable connection: the packet being filled, the
// journal of sent reliable data awaiting acknowledgement, the store and heap
// of packets that arrived early, the status of the last 1024 sent packets and
// the ping, resend and tick timers. Owned by its Connection, which hands every
// operation on to the peer's channel; main thread only.
//
// Sequences are 32-bit counters on both sides; the wire carries their low 10
// (header) or 16 (control messages) bits, widened back around the receiver's
// own counter. Packets of the peer are accepted at most 512 ahead of the next
// expected one, which bounds the heap; a sequence is stored and queued once.
// The widening is exact only within 512 of the receiver's counter, so at most
// send_window packets are ever unacknowledged; while that many are, nothing
// new goes out (see send and tick). Lost packets go again as resent-data and
// no-reliable-data messages covering every packet from the first one the
// peer lacks, both on the resend timer (from the oldest unacknowledged) and
// on the peer's request (from the one it names), never one hole per round
// trip. Which datagrams are taken at all, by their age and place in the
// sequence, is the ArrivalWindow's rule; a datagram that arrives again hands
// its unreliable part over only the first time, and one that arrives after a
// later packet's reliable part was handed over never (see Connection).

#include "foundation/core/types.h"
#include "network/arrival_window.h"
#include "network/byte_stream.h"
#include "network/callback.h"
#include "network/connection.h"

namespace torven {

class ITransport;

// A byte ring of fixed capacity holding length-prefixed records; positions
// grow without bound and are taken modulo the capacity.
struct ByteRing {
    static constexpr u32 capacity = 8192;

    u64 read = 0;
    u64 write = 0;
    u8 overflow = 0;
    u8 bytes[capacity];

    bool empty() const { return read == write; }
    u32 used() const { return static_cast<u32>(write - read); }
    // Appends a then b as one record; false (and overflow set) when the ring
    // lacks room, nothing written then.
    bool append(const void* a, u32 a_length, const void* b, u32 b_length);
    void copy_out(u64 position, void* out, u32 length) const;
    void put(u64 position, const void* data, u32 length);
};

class PeerChannel {
public:
    static constexpr f32 tick_interval = 0.03f;
    static constexpr f32 ping_after_silence = 1.0f;
    static constexpr f32 ping_interval = 0.5f;
    static constexpr f32 broken_after_silence = 60.0f;
    static constexpr f32 default_resend_interval = 0.2f;
    static constexpr u32 unacked_packets_for_resend = 128;
    static constexpr u32 status_entries = 1024;
    static constexpr u32 receive_window = 512;
    static constexpr u32 resend_request_margin = 5;
    // Packets that may be unacknowledged at once: the peer's counter then lies
    // within 511 of every sequence in flight and of the acknowledgement it
    // sends back, where the 10-bit widening cannot mistake one for another.
    static constexpr u32 send_window = receive_window - 1;

    PeerChannel(u64 peer, ITransport* transport, u8* packet_buffer);

    u64 peer() const { return peer_; }
    bool broken() const { return broken_ != 0; }

    u32 send(bool reliable, const void* data, u32 length);
    u32 packet_status(u32 sequence) const;
    bool is_acked(u32 sequence) const;
    void update_timers(f32 dt);
    void receive_packet(const u8* data, u32 length, const Callback& deliver);
    void tick();
    void handle_control(u8 message_id, ByteReader& reader);
    // The peer left: a silence as long as broken_after_silence closes the
    // channel (it then counts as broken) without a line. Undone by send.
    void close_after_leave() { left_ = 1; }

    // State a test or a fuzz target checks.
    u32 next_sequence() const { return next_sequence_; }
    u32 next_expected() const { return next_expected_; }
    u32 peer_ack() const { return peer_ack_; }
    u32 heap_size() const { return heap_size_; }
    u32 unacked_packets() const { return next_sequence_ - peer_ack_; }
    u32 journal_bytes() const { return journal_.used(); }
    u32 store_bytes() const { return store_.used(); }
    f32 silence() const { return silence_timer_; }

private:
    struct HeapEntry {
        u32 sequence;
        u8 has_data;
    };

    bool window_full() const { return next_sequence_ - peer_ack_ >= send_window; }
    // Breaks the channel for good; the first time, logs why, naming the peer.
    void break_off(const char* reason);
    void write_header(u32 sequence, u32 reliable);
    void send_packet();
    bool queue_control(const u8* message, u32 length);
    void request_resend();
    // Reliable records too long to be resent as a message, which go out again
    // as packets of their own; the journal holds at most this many.
    struct OwnPacketResends {
        static constexpr u32 capacity = 8;
        u32 sequences[capacity];
        u32 count = 0;
    };
    // A resent-data message carries 5 bytes before the record's, and rides in
    // a packet's unreliable part.
    static bool fits_resent_data(u32 length) { return 5 + length <= max_connection_payload; }
    // Writes the resend of the packets from from on into out while space
    // lasts; records that no message can carry are listed in own_packets.
    u32 write_resends(u32 from, u8* out, u32 space, OwnPacketResends* own_packets);
    void resend();
    // Queues the resend of the packets from first on, at most space bytes of
    // messages, and sends again those too long for a message.
    void resend_from(u32 first, u32 space);
    void resend_requested(u32 sequence);
    void send_again(u32 sequence, bool with_later_resends);
    void set_resent(u32 sequence);
    void take_ack(u32 ack);
    void accept_early(u32 sequence, const u8* data, u32 length, bool has_data);
    bool fetch_stored(u32 sequence, u32* length);
    void drain(const Callback& deliver, f32 delay);
    bool in_heap(u32 sequence) const;
    void mark_heap(u32 sequence, bool on);
    // Forgets the packets that arrived early (taken under a clock reference
    // found wrong since); the peer sends their data again.
    void drop_early();
    void heap_push(HeapEntry entry);
    HeapEntry heap_pop();
    bool resend_pending() const;

    u64 peer_;
    ITransport* transport_;
    u8* packet_;
    u32 next_sequence_ = 0;

    u8 unreliable_[connection_packet_size];
    u32 unreliable_length_ = 0;
    // Control messages lead the unreliable part, so a payload parser that
    // stops at an unknown message never loses them.
    u32 control_length_ = 0;
    u8 reliable_[connection_packet_size];
    u32 reliable_length_ = 0;

    ByteRing journal_;
    u32 oldest_unacked_ = 0;
    u32 sent_count_ = 0;
    f32 resend_timer_ = 0.0f;

    ByteRing store_;
    u32 peer_ack_ = 0;
    u32 next_expected_ = 0;
    HeapEntry heap_[receive_window + 1];
    u32 heap_size_ = 0;
    u64 heap_marks_[status_entries / 64] = {};

    u8 ack_needed_ = 0;
    f32 resend_interval_ = default_resend_interval;
    f32 tick_timer_ = 0.0f;

    u8 status_[status_entries] = {};
    u32 status_count_ = 0;
    u32 acked_cursor_ = 0;

    u8 broken_ = 0;
    // The peer left in an orderly way (close_after_leave).
    u8 left_ = 0;
    u32 resend_request_level_ = 0;
    u32 drained_expected_ = 0;
    // One past the last packet whose reliable part (not empty) was handed
    // over: an unreliable part of a packet before it is never handed over.
    u32 reliable_handed_end_ = 0;
    // Seconds the next expected packet has been missing while later ones
    // wait in the heap.
    f32 stall_timer_ = 0.0f;

    f32 ping_timer_ = 0.0f;
    f32 silence_timer_ = 0.0f;
    f32 millisecond_fraction_ = 0.0f;
    // Own milliseconds; packets carry the low 16 bits.
    u32 clock_ = 0;

    // Where stored reliable data is copied before delivery (the ring may wrap).
    u8 scratch_[connection_packet_size];

    // Which of the peer's datagrams are taken, and which came before.
    ArrivalWindow arrivals_;
};

}  // namespace torven
