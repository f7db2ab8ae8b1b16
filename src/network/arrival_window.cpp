#include "network/arrival_window.h"

namespace torven {

namespace {

// a is later than b in wrapping order.
bool ahead(u32 a, u32 b) { return static_cast<i32>(a - b) > 0; }

u32 widen_sequence(u32 bits, u32 reference) {
    i32 d = static_cast<i32>(bits & 1023u) - static_cast<i32>(reference & 1023u);
    if (d > 512)
        d -= 1024;
    else if (d < -512)
        d += 1024;
    return reference + static_cast<u32>(d);
}

}  // namespace

bool ArrivalWindow::seen(u32 sequence) const {
    const u32 slot = sequence % tracked;
    return (seen_marks_[slot / 64] >> (slot % 64)) & 1u;
}

void ArrivalWindow::set_seen(u32 sequence, bool on) {
    const u32 slot = sequence % tracked;
    const u64 bit = u64{1} << (slot % 64);
    if (on)
        seen_marks_[slot / 64] |= bit;
    else
        seen_marks_[slot / 64] &= ~bit;
}

void ArrivalWindow::advance_newest(u32 sequence) {
    const u32 end = sequence + 1;
    // Sequences that fall late_packets behind: those seen (below the old end)
    // give the floor their send time. The loop runs over each sequence once.
    u32 from = newest_end_ - late_packets;
    const u32 to = end - late_packets;
    if (ahead(reference_from_, from))
        from = reference_from_;
    for (u32 t = from; ahead(to, t) && ahead(newest_end_, t); ++t) {
        if (!seen(t))
            continue;
        if (!has_floor_ || !ahead(floor_clock_, sent_clocks_[t % tracked])) {
            floor_clock_ = sent_clocks_[t % tracked];
            floor_sequence_ = t;
            has_floor_ = true;
        }
    }
    // The slots up to the new end leave older sequences.
    if (end - newest_end_ >= tracked) {
        for (u64& word : seen_marks_)
            word = 0;
    } else {
        for (u32 s = newest_end_; s != end; ++s)
            set_seen(s, false);
    }
    newest_end_ = end;
    // Sequences a whole window behind are gone; the mark of where the
    // reference began moves along, so that it stays comparable.
    if (ahead(newest_end_ - tracked, reference_from_))
        reference_from_ = newest_end_ - tracked;
}

bool ArrivalWindow::first_arrival(u32 sequence, u32 sent) {
    if (!ahead(newest_end_, sequence)) {
        advance_newest(sequence);
    } else if (newest_end_ - sequence > tracked || seen(sequence)) {
        // Too old to tell counts as seen: unreliable data arrives at most once.
        return false;
    }
    set_seen(sequence, true);
    sent_clocks_[sequence % tracked] = sent;
    return true;
}

bool ArrivalWindow::note_late(u32 now) {
    if (!rejecting_) {
        rejecting_ = true;
        rejecting_since_ = now;
        rejected_ = 0;
    }
    ++rejected_;
    return now - rejecting_since_ >= rebase_after_ms && rejected_ >= rebase_min_datagrams;
}

ArrivalWindow::Arrival ArrivalWindow::judge(u32 now, u16 sent_clock, u32 sequence_bits, u32 expected, u32 ack,
                                             u32 own_sent_end) {
    Arrival arrival;
    if (!has_reference_) {
        offset_ = now - sent_clock;
        has_reference_ = true;
    }
    // The sender's clock now, as the reference tells it, and the packet's
    // send time on that clock: at most the tolerance ahead, else behind.
    const u32 sender_now = now - offset_;
    const u32 behind = static_cast<u16>(sender_now - sent_clock);
    const i32 age = behind > 65536u - ahead_tolerance_ms ? static_cast<i32>(behind) - 65536
                                                          : static_cast<i32>(behind);
    const u32 sent = sender_now - static_cast<u32>(age);
    if (age > late_ms) {
        if (note_late(now)) {
            // Every datagram for a while says the reference is wrong. This one
            // sets the new reference and is dropped; the next ones are judged.
            offset_ = now - sent_clock;
            has_floor_ = false;
            has_latest_ = false;
            has_before_latest_ = false;
            reference_from_ = newest_end_;
            rejecting_ = false;
            arrival.rebased = true;
        }
        return arrival;
    }
    rejecting_ = false;

    const u32 sequence = widen_sequence(sequence_bits, expected);
    if (has_floor_ && (ahead(floor_clock_, sent) ||
                       (sent == floor_clock_ && static_cast<i32>(sequence - floor_sequence_) > 512)))
        return arrival;
    // The sender numbers its packets in the order it sends them; only a
    // packet sent again under its own sequence goes later than those after it.
    const u32 newest = newest_end_ - 1;
    if (ahead(sequence, newest) && !ahead(reference_from_, newest) && seen(newest) &&
        ahead(sent_clocks_[newest % tracked], sent))
        return arrival;
    // The acknowledgement: the peer never counts a packet of ours not sent
    // yet, and its count never falls from one packet it sends to a later one.
    // A copy of a packet sent whole clock periods ago, whose clock and
    // sequence both read as fresh, carries the count of that time.
    if (ahead(ack, own_sent_end))
        return arrival;
    if (has_latest_) {
        if (ahead(sent, latest_clock_) ? ahead(latest_ack_, ack)
            : sent == latest_clock_    ? has_before_latest_ && ahead(before_latest_ack_, ack)
                                       : ahead(ack, latest_ack_))
            return arrival;
    }
    if (age < 0)
        offset_ = now - sent;
    if (!has_latest_ || ahead(sent, latest_clock_)) {
        has_before_latest_ = has_latest_;
        before_latest_ack_ = latest_ack_;
        latest_clock_ = sent;
        latest_ack_ = ack;
        has_latest_ = true;
    } else if (sent == latest_clock_) {
        if (ahead(ack, latest_ack_))
            latest_ack_ = ack;
    } else if (!has_before_latest_ || ahead(ack, before_latest_ack_)) {
        has_before_latest_ = true;
        before_latest_ack_ = ack;
    }
    arrival.taken = true;
    arrival.sequence = sequence;
    arrival.first_time = first_arrival(sequence, sent);
    arrival.age_ms = age > 0 ? static_cast<u32>(age) : 0;
    return arrival;
}

}  // namespace torven
