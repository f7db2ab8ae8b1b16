#include "network/peer_channel.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "foundation/core/log.h"
#include "network/transport.h"

namespace torven {

namespace {

constexpr u32 journal_header = 8;  // u32 sequence, u32 length
constexpr u32 store_header = 9;    // u32 sequence, u8 live, u32 length

// The shortest record that no resent-data message carries; the journal holds
// fewer of them than a walk over it lists.
constexpr u32 shortest_own_packet_record = journal_header + max_connection_payload - 4;
static_assert(ByteRing::capacity / shortest_own_packet_record < 8, "see OwnPacketResends::capacity");

// a is later than b in sequence order.
bool ahead(u32 a, u32 b) { return static_cast<i32>(a - b) > 0; }

// Widens the low bits of a sequence to 32 bits around reference, taking the
// nearest candidate (at most half the range away).
u32 widen(u32 value, u32 reference, u32 bits) {
    const i32 range = static_cast<i32>(1u << bits);
    const u32 mask = (1u << bits) - 1;
    i32 d = static_cast<i32>(value & mask) - static_cast<i32>(reference & mask);
    if (d > range / 2)
        d -= range;
    else if (d < -range / 2)
        d += range;
    return reference + static_cast<u32>(d);
}

void put_u16(u8* out, u32 value) {
    out[0] = static_cast<u8>(value);
    out[1] = static_cast<u8>(value >> 8);
}

// Bit sets over sequences, one bit per sequence mod status_entries.
bool marked(const u64* marks, u32 sequence) {
    const u32 slot = sequence % PeerChannel::status_entries;
    return (marks[slot / 64] >> (slot % 64)) & 1u;
}

void set_mark(u64* marks, u32 sequence, bool on) {
    const u32 slot = sequence % PeerChannel::status_entries;
    const u64 bit = u64{1} << (slot % 64);
    if (on)
        marks[slot / 64] |= bit;
    else
        marks[slot / 64] &= ~bit;
}

}  // namespace

bool ByteRing::append(const void* a, u32 a_length, const void* b, u32 b_length) {
    if (static_cast<u64>(a_length) + b_length > capacity - used()) {
        overflow = 1;
        return false;
    }
    put(write, a, a_length);
    put(write + a_length, b, b_length);
    write += a_length + b_length;
    return true;
}

void ByteRing::copy_out(u64 position, void* out, u32 length) const {
    u8* to = static_cast<u8*>(out);
    u32 at = static_cast<u32>(position % capacity);
    u32 first = length < capacity - at ? length : capacity - at;
    std::memcpy(to, bytes + at, first);
    std::memcpy(to + first, bytes, length - first);
}

void ByteRing::put(u64 position, const void* data, u32 length) {
    if (length == 0)
        return;
    const u8* from = static_cast<const u8*>(data);
    u32 at = static_cast<u32>(position % capacity);
    u32 first = length < capacity - at ? length : capacity - at;
    std::memcpy(bytes + at, from, first);
    std::memcpy(bytes, from + first, length - first);
}

PeerChannel::PeerChannel(u64 peer, ITransport* transport, u8* packet_buffer)
    : peer_(peer), transport_(transport), packet_(packet_buffer) {
    static_assert(offsetof(PeerChannel, transport_) == 8 && offsetof(PeerChannel, packet_) == 16 &&
                      offsetof(PeerChannel, next_sequence_) == 24 && offsetof(PeerChannel, unreliable_) == 28 &&
                      offsetof(PeerChannel, unreliable_length_) == 1228 && offsetof(PeerChannel, journal_) == 2440,
                  "PeerChannel layout: see docs/layout.md");
}

u32 PeerChannel::send(bool reliable, const void* data, u32 length) {
    if (broken_ || length > max_connection_payload)
        return connection_send_failed;
    left_ = 0;
    const bool fits = unreliable_length_ + reliable_length_ + length + connection_header_size <= connection_packet_size;
    if (window_full()) {
        // Nothing new may go out before the peer acknowledges. Unreliable
        // data is refused, which keeps the packet's room for reliable data;
        // reliable data waits in it, and once that is full it would be lost,
        // so the channel breaks as it does when the journal overflows.
        if (!reliable)
            return connection_send_failed;
        if (!fits) {
            break_off("reliable data no longer fits while the window of unacknowledged packets is full");
            return connection_send_failed;
        }
    } else if (!fits) {
        send_packet();
        if (broken_)
            return connection_send_failed;
    }
    if (length) {
        if (reliable) {
            std::memcpy(reliable_ + reliable_length_, data, length);
            reliable_length_ += length;
        } else {
            std::memcpy(unreliable_ + unreliable_length_, data, length);
            unreliable_length_ += length;
        }
    }
    return next_sequence_;
}

void PeerChannel::break_off(const char* reason) {
    if (!broken_)
        log_message("Connection", "the channel to peer %llx broke: %s; nothing more goes to or comes from it",
                    static_cast<unsigned long long>(peer_), reason);
    broken_ = 1;
}

u32 PeerChannel::packet_status(u32 sequence) const {
    if (sequence >= status_count_)
        return packet_not_sent;
    if (status_count_ - sequence > status_entries)
        return packet_too_old;
    return status_[sequence % status_entries];
}

bool PeerChannel::is_acked(u32 sequence) const { return ahead(peer_ack_, sequence); }

bool PeerChannel::resend_pending() const {
    return !journal_.empty() || sent_count_ - peer_ack_ > unacked_packets_for_resend;
}

void PeerChannel::update_timers(f32 dt) {
    if (!(dt >= 0.0f) || !std::isfinite(dt))
        dt = 0.0f;
    if (resend_pending())
        resend_timer_ += dt;
    if (heap_size_)
        stall_timer_ += dt;
    tick_timer_ += dt;
    ping_timer_ += dt;
    silence_timer_ += dt;
    f32 milliseconds = dt * 1000.0f + millisecond_fraction_;
    f32 whole = std::floor(milliseconds);
    clock_ += static_cast<u32>(static_cast<u64>(whole) & 0xFFFFFFFFu);
    millisecond_fraction_ = milliseconds - whole;
}

void PeerChannel::tick() {
    if (tick_timer_ < tick_interval)
        return;
    tick_timer_ = 0.0f;
    if (silence_timer_ > broken_after_silence) {
        // A peer that left is gone: its channel closes quietly.
        if (left_)
            broken_ = 1;
        else
            break_off("no answer to its pings for 60 s");
        return;
    }
    if (silence_timer_ > ping_after_silence && ping_timer_ > ping_interval) {
        const u8 ping = control_ping;
        queue_control(&ping, 1);
        ping_timer_ = 0.0f;
        if (broken_)
            return;
    }
    // A packet of the peer that stays missing is asked for again: when the
    // traffic is thin the heap may never grow by enough to ask, and a packet
    // without reliable data is resent only when asked for.
    if (heap_size_ && stall_timer_ > resend_interval_) {
        request_resend();
        if (broken_)
            return;
    }
    if (resend_pending() && resend_timer_ > resend_interval_) {
        if (window_full())
            send_again(oldest_unacked_, true);
        else
            resend();
    }
    if (broken_ || window_full())
        return;
    if (reliable_length_ || unreliable_length_ || ack_needed_)
        send_packet();
}

// The packet's header: its sequence, our acknowledgement, the reliable
// part's length and our clock, little-endian.
void PeerChannel::write_header(u32 sequence, u32 reliable) {
    const u64 header = (sequence & 1023u) | static_cast<u64>(next_expected_ & 1023u) << 10 |
                       static_cast<u64>(reliable & 4095u) << 20 | static_cast<u64>(clock_ & 0xFFFFu) << 32;
    for (u32 i = 0; i < connection_header_size; ++i)
        packet_[i] = static_cast<u8>(header >> (8 * i));
}

void PeerChannel::send_packet() {
    // The counter's last value is the failure of send, never a sequence.
    if (next_sequence_ == connection_send_failed) {
        break_off("its packet counter ran out");
        return;
    }
    u32 reliable = reliable_length_;
    u32 unreliable = unreliable_length_;
    if (connection_header_size + reliable > connection_packet_size)
        reliable = 0;
    if (connection_header_size + reliable + unreliable > connection_packet_size)
        unreliable = 0;
    write_header(next_sequence_, reliable);
    std::memcpy(packet_ + connection_header_size, reliable_, reliable);
    std::memcpy(packet_ + connection_header_size + reliable, unreliable_, unreliable);
    transport_->send(peer_, packet_, connection_header_size + reliable + unreliable);

    ++sent_count_;
    if (reliable_length_) {
        const u32 record[2] = {next_sequence_, reliable_length_};
        if (!journal_.append(record, journal_header, reliable_, reliable_length_)) {
            break_off("more reliable data awaits acknowledgement than its 8192-byte journal holds");
            return;
        }
    }
    status_[next_sequence_ % status_entries] = packet_sent;
    ++status_count_;
    ++next_sequence_;
    reliable_length_ = 0;
    unreliable_length_ = 0;
    control_length_ = 0;
    ack_needed_ = 0;
}

bool PeerChannel::queue_control(const u8* message, u32 length) {
    if (unreliable_length_ + reliable_length_ + length + connection_header_size > connection_packet_size) {
        // With the window full the message is dropped: pings and resends
        // come again on their timers, pongs and requests on the peer's.
        if (window_full())
            return false;
        send_packet();
        if (broken_)
            return false;
    }
    std::memmove(unreliable_ + control_length_ + length, unreliable_ + control_length_,
                 unreliable_length_ - control_length_);
    std::memcpy(unreliable_ + control_length_, message, length);
    control_length_ += length;
    unreliable_length_ += length;
    return true;
}

void PeerChannel::set_resent(u32 sequence) {
    if (sequence < status_count_ && status_count_ - sequence <= status_entries)
        status_[sequence % status_entries] = packet_resent;
}

u32 PeerChannel::write_resends(u32 from, u8* out, u32 space, OwnPacketResends* own_packets) {
    u32 written = 0;
    u64 position = journal_.read;
    u32 current = from;
    while (ahead(sent_count_, current)) {
        bool has_record = position != journal_.write;
        u32 record[2] = {0, 0};
        if (has_record)
            journal_.copy_out(position, record, journal_header);
        if (has_record && ahead(current, record[0])) {
            position += journal_header + record[1];
            continue;
        }
        u8* message = out + written;
        if (has_record && record[0] == current && !fits_resent_data(record[1])) {
            // Too long for a message in any packet: it goes in a packet of
            // its own, once the walk has ended.
            if (own_packets->count == OwnPacketResends::capacity)
                break;
            own_packets->sequences[own_packets->count++] = current;
            position += journal_header + record[1];
            ++current;
        } else if (has_record && record[0] == current) {
            if (5 + record[1] > space - written)
                break;
            message[0] = control_resent_data;
            put_u16(message + 1, current);
            put_u16(message + 3, record[1]);
            journal_.copy_out(position + journal_header, message + 5, record[1]);
            written += 5 + record[1];
            set_resent(current);
            position += journal_header + record[1];
            ++current;
        } else {
            u32 end = has_record ? record[0] : sent_count_;
            if (5 > space - written)
                break;
            message[0] = control_no_reliable_data;
            put_u16(message + 1, current);
            put_u16(message + 3, end);
            written += 5;
            u32 first = current;
            if (status_count_ > status_entries && ahead(status_count_ - status_entries, first))
                first = status_count_ - status_entries;
            for (u32 s = first; ahead(end, s); ++s)
                set_resent(s);
            current = end;
        }
    }
    return written;
}

void PeerChannel::resend() {
    resend_from(oldest_unacked_, max_connection_payload - reliable_length_ - unreliable_length_);
}

void PeerChannel::resend_from(u32 first, u32 space) {
    u8 messages[connection_packet_size];
    OwnPacketResends own_packets;
    const u32 length = write_resends(first, messages, space, &own_packets);
    if (length)
        queue_control(messages, length);
    for (u32 i = 0; i < own_packets.count; ++i)
        send_again(own_packets.sequences[i], false);
    resend_timer_ = 0.0f;
}

// A packet sent again goes under its own sequence with its own reliable part
// (none when it carried none): to the peer it is the packet it waits for or a
// duplicate of one it has. It carries the current acknowledgement and clock.
// With the window full nothing new may go out, yet the peer may lack the
// oldest unacknowledged packet, or only the acknowledgement of what it sent
// us: that packet goes again with, as its unreliable part, the resend of the
// packets after it, so one arrival lets the peer's count, and with it our
// window, move on.
void PeerChannel::send_again(u32 sequence, bool with_later_resends) {
    u32 reliable = 0;
    for (u64 position = journal_.read; position != journal_.write;) {
        u32 record[2];
        journal_.copy_out(position, record, journal_header);
        if (record[0] == sequence) {
            reliable = record[1];
            journal_.copy_out(position + journal_header, packet_ + connection_header_size, reliable);
            break;
        }
        if (ahead(record[0], sequence))
            break;
        position += journal_header + record[1];
    }
    OwnPacketResends own_packets;
    const u32 unreliable = with_later_resends
                               ? write_resends(sequence + 1, packet_ + connection_header_size + reliable,
                                               max_connection_payload - reliable, &own_packets)
                               : 0;
    write_header(sequence, reliable);
    transport_->send(peer_, packet_, connection_header_size + reliable + unreliable);
    set_resent(sequence);
    ack_needed_ = 0;
    resend_timer_ = 0.0f;
    for (u32 i = 0; i < own_packets.count; ++i)
        send_again(own_packets.sequences[i], false);
}

// The request names the first packet the peer lacks, and the answer is the
// resend of every packet from it on, as the timer's is from the oldest
// unacknowledged one. The peer asks for no more than one packet at a time:
// answered with that packet alone, each later one it lacks too would cost a
// round trip of its own, and on a link of seconds more packets go missing in
// a round trip than one a round trip fills. Runs of packets without reliable
// data cost 5 bytes each. With the window full the tick sends the oldest
// packet again with the same resends.
void PeerChannel::resend_requested(u32 sequence) {
    if (ahead(peer_ack_, sequence) || ahead(oldest_unacked_, sequence) || !ahead(sent_count_, sequence) ||
        window_full())
        return;
    resend_from(sequence, max_connection_payload);
}

void PeerChannel::take_ack(u32 ack) {
    // An acknowledgement of packets not sent yet would drop data the peer
    // never had.
    if (ahead(ack, next_sequence_))
        ack = next_sequence_;
    if (!ahead(ack, peer_ack_))
        return;
    peer_ack_ = ack;
    u32 first = acked_cursor_;
    if (status_count_ > status_entries && ahead(status_count_ - status_entries, first))
        first = status_count_ - status_entries;
    for (u32 s = first; ahead(ack, s); ++s) {
        if (status_[s % status_entries] == packet_sent)
            status_[s % status_entries] = packet_acked;
    }
    acked_cursor_ = ack;
    while (!journal_.empty()) {
        u32 record[2];
        journal_.copy_out(journal_.read, record, journal_header);
        if (!ahead(ack, record[0]))
            break;
        journal_.read += journal_header + record[1];
    }
    oldest_unacked_ = ack;
    resend_timer_ = 0.0f;
}

bool PeerChannel::in_heap(u32 sequence) const { return marked(heap_marks_, sequence); }

void PeerChannel::mark_heap(u32 sequence, bool on) { set_mark(heap_marks_, sequence, on); }

void PeerChannel::drop_early() {
    heap_size_ = 0;
    for (u64& word : heap_marks_)
        word = 0;
    store_.read = store_.write;
    resend_request_level_ = 0;
    stall_timer_ = 0.0f;
}

void PeerChannel::heap_push(HeapEntry entry) {
    u32 i = heap_size_++;
    while (i > 0) {
        u32 parent = (i - 1) / 2;
        if (!ahead(heap_[parent].sequence, entry.sequence))
            break;
        heap_[i] = heap_[parent];
        i = parent;
    }
    heap_[i] = entry;
}

PeerChannel::HeapEntry PeerChannel::heap_pop() {
    HeapEntry top = heap_[0];
    HeapEntry last = heap_[--heap_size_];
    u32 i = 0;
    for (;;) {
        u32 child = 2 * i + 1;
        if (child >= heap_size_)
            break;
        if (child + 1 < heap_size_ && ahead(heap_[child].sequence, heap_[child + 1].sequence))
            ++child;
        if (!ahead(last.sequence, heap_[child].sequence))
            break;
        heap_[i] = heap_[child];
        i = child;
    }
    if (heap_size_)
        heap_[i] = last;
    return top;
}

void PeerChannel::accept_early(u32 sequence, const u8* data, u32 length, bool has_data) {
    // Only the window the header's 10 bits can name, and each sequence once:
    // duplicates would fill the store and break the channel.
    if (ahead(next_expected_, sequence) || sequence - next_expected_ > receive_window || in_heap(sequence))
        return;
    if (heap_size_ >= receive_window + 1)
        return;
    if (has_data) {
        u8 header[store_header];
        const u8 live = 1;
        std::memcpy(header, &sequence, 4);
        header[4] = live;
        std::memcpy(header + 5, &length, 4);
        if (!store_.append(header, store_header, data, length)) {
            break_off("more reliable data waits for a missing packet than its 8192-byte store holds");
            return;
        }
    }
    heap_push({sequence, static_cast<u8>(has_data ? 1 : 0)});
    mark_heap(sequence, true);
}

bool PeerChannel::fetch_stored(u32 sequence, u32* length) {
    bool found = false;
    for (u64 position = store_.read; position != store_.write;) {
        u8 header[store_header];
        store_.copy_out(position, header, store_header);
        u32 stored_sequence, stored_length;
        std::memcpy(&stored_sequence, header, 4);
        std::memcpy(&stored_length, header + 5, 4);
        u64 next = position + store_header + stored_length;
        if (header[4] && stored_sequence == sequence) {
            store_.copy_out(position + store_header, scratch_, stored_length);
            *length = stored_length;
            found = true;
            if (position == store_.read) {
                store_.read = next;
            } else {
                const u8 dead = 0;
                store_.put(position + 4, &dead, 1);
            }
            break;
        }
        position = next;
    }
    while (!store_.empty()) {
        u8 header[store_header];
        store_.copy_out(store_.read, header, store_header);
        if (header[4])
            break;
        u32 stored_length;
        std::memcpy(&stored_length, header + 5, 4);
        store_.read += store_header + stored_length;
    }
    return found;
}

void PeerChannel::drain(const Callback& deliver, f32 delay) {
    while (heap_size_ && !ahead(heap_[0].sequence, next_expected_)) {
        HeapEntry entry = heap_pop();
        mark_heap(entry.sequence, false);
        u32 length = 0;
        bool stored = entry.has_data && fetch_stored(entry.sequence, &length);
        if (entry.sequence != next_expected_)
            continue;
        if (stored) {
            deliver.call<DeliverFunction>(peer_, entry.sequence, static_cast<const u8*>(scratch_), length, delay);
            reliable_handed_end_ = entry.sequence + 1;
        }
        ++next_expected_;
    }
}

void PeerChannel::receive_packet(const u8* data, u32 length, const Callback& deliver) {
    if (length < connection_header_size)
        return;
    u64 header = 0;
    for (u32 i = 0; i < connection_header_size; ++i)
        header |= static_cast<u64>(data[i]) << (8 * i);
    const u32 reliable = static_cast<u32>(header >> 20) & 4095u;
    if (reliable > length - connection_header_size)
        return;

    // Old datagrams the network delivered again are dropped before their
    // sequence and acknowledgement are taken: around counters that moved on
    // since, their 10 bits would read as later packets.
    const u32 ack = widen(static_cast<u32>(header >> 10) & 1023u, peer_ack_, 10);
    const ArrivalWindow::Arrival arrival = arrivals_.judge(
        clock_, static_cast<u16>(header >> 32), static_cast<u32>(header) & 1023u, next_expected_, ack, next_sequence_);
    if (arrival.rebased)
        drop_early();
    if (!arrival.taken)
        return;
    const f32 delay = static_cast<f32>(arrival.age_ms) * 0.001f;
    const u32 sequence = arrival.sequence;
    const u32 unreliable = length - connection_header_size - reliable;
    const bool first_time = arrival.first_time;

    if (reliable || unreliable)
        ack_needed_ = 1;
    if (ahead(ack, peer_ack_))
        take_ack(ack);

    // The packet's unreliable part is handed over right after its own
    // reliable part, before the reliable parts of later packets that waited
    // for it: the sender wrote it before those, and a message in it may refer
    // to what they end (a field update of an object a later packet destroys).
    // A packet that arrives early hands it over at once.
    const u8* reliable_data = data + connection_header_size;
    if (sequence == next_expected_) {
        deliver.call<DeliverFunction>(peer_, sequence, reliable_data, reliable, delay);
        if (reliable)
            reliable_handed_end_ = sequence + 1;
        ++next_expected_;
    } else if (ahead(sequence, next_expected_)) {
        accept_early(sequence, reliable_data, reliable, reliable != 0);
        if (broken_)
            return;
    }
    // A datagram the network delivered twice hands over its unreliable part
    // once, and a packet that comes after a later packet's reliable part was
    // handed over not at all: its messages were written before what that
    // part says (an object ended, its id made anew for another type), and
    // read after it they would be read wrong. Its reliable part came in a
    // resend, so the peer counts the packet as resent and sends what its
    // unreliable part held again.
    if (first_time && !ahead(reliable_handed_end_, sequence + 1)) {
        deliver.call<DeliverFunction>(peer_, sequence, reliable_data + reliable, unreliable, delay);
        if (broken_)
            return;
    }
    // Also delivers resent data handed back while the unreliable part was parsed.
    drain(deliver, delay);

    if (next_expected_ != drained_expected_) {
        resend_request_level_ = 0;
        drained_expected_ = next_expected_;
        stall_timer_ = 0.0f;
    }
    if (heap_size_ > resend_request_level_ + resend_request_margin)
        request_resend();
}

void PeerChannel::request_resend() {
    u8 request[3] = {control_resend_request, 0, 0};
    put_u16(request + 1, next_expected_);
    if (queue_control(request, 3))
        resend_request_level_ = heap_size_;
    stall_timer_ = 0.0f;
}

void PeerChannel::handle_control(u8 message_id, ByteReader& reader) {
    switch (message_id) {
    case control_ping: {
        const u8 pong = control_pong;
        queue_control(&pong, 1);
        break;
    }
    case control_pong:
        silence_timer_ = 0.0f;
        break;
    case control_resend_request: {
        u16 value = 0;
        reader.read_u16(value);
        if (!reader.overflow())
            resend_requested(widen(value, peer_ack_, 16));
        break;
    }
    case control_no_reliable_data: {
        u16 first = 0, end = 0;
        reader.read_u16(first);
        reader.read_u16(end);
        if (reader.overflow())
            break;
        u32 from = widen(first, next_expected_, 16);
        u32 to = widen(end, next_expected_, 16);
        if (ahead(next_expected_, from))
            from = next_expected_;
        for (u32 s = from, n = 0; ahead(to, s) && n <= receive_window; ++s, ++n)
            accept_early(s, nullptr, 0, false);
        break;
    }
    case control_resent_data: {
        u16 sequence = 0, length = 0;
        reader.read_u16(sequence);
        reader.read_u16(length);
        if (reader.overflow())
            break;
        if (length > max_connection_payload || length > reader.remaining()) {
            reader.set_overflow();
            break;
        }
        u8 bytes[connection_packet_size];
        reader.read_bytes(bytes, length);
        accept_early(widen(sequence, next_expected_, 16), bytes, length, true);
        break;
    }
    default:
        break;
    }
}

}  // namespace torven
