#pragma once
// Which of a peer's datagrams a channel takes, by their age and their place
// in the peer's sequence. The wire gives each packet 16 bits of the sender's
// millisecond clock and 10 bits of its sequence; both repeat (every 65.5 s
// and every 1024 packets), so a datagram the network delivers again late
// could read as a fresh one and take a later packet's place. The rule:
//
// - Age. The reference is the fastest transit seen: own clock minus sender
//   clock. The packet's 16-bit clock is widened against own time, as the
//   sequence is widened against the next expected packet: it is read as
//   sent at most ahead_tolerance_ms after the time the reference gives for
//   now, and otherwise up to 65.5 s before. Its age is how much later than
//   that fastest transit it arrives; a packet older than late_ms is dropped
//   (so one from 61 to 64 s ago, whose 16 bits read as a few seconds in the
//   future, is 61 to 64 s old). A packet faster than the reference, within
//   the tolerance, becomes the reference.
// - Packets. However young, a packet sent before the packet late_packets
//   behind the newest one seen is dropped: its 10-bit sequence could widen
//   to a later packet's (on a link of hundreds of datagrams a second, 5 s
//   hold more packets than the 512 the widening spans). Sent in the same
//   millisecond as that packet, it is dropped when its sequence reads more
//   than half the sequence range after it. A packet whose sequence reads
//   after the newest seen but that was sent before it is dropped too: the
//   sender numbers packets in the order it sends them (a packet it sends
//   again under its own sequence goes later, never earlier).
// - Acknowledgement. The peer's count of our packets never falls from one
//   packet it sends to a later one. A packet acknowledging packets of ours
//   not sent yet is dropped; so is one sent after the latest packet taken
//   that acknowledges fewer than that one did, one sent before it that
//   acknowledges more, and one sent in the same millisecond that
//   acknowledges fewer than one sent before that millisecond.
// - The reference is never one datagram's alone: when every datagram for
//   rebase_after_ms of own time, at least rebase_min_datagrams of them, has
//   failed the age test, the reference was wrong (it came from a datagram
//   delivered late, as a first datagram from a session before may be, or
//   the link's transit grew for good) and is taken anew from the latest; the
//   caller then drops what it took early under the old one. A faster
//   datagram becomes the reference only when it is taken.
//
// What a dropped packet carried comes again in fresher packets. The window
// also tells whether a sequence arrives for the first time, so that a
// packet delivered twice hands its unreliable part over once. A datagram
// delivered again within half a second before a whole number of clock
// periods (65.5 s, 131 s, ...) looks fresh by its clock; when its sequence
// reads as a packet still to come, its acknowledgement, from the peer's
// count of that time, tells it. Only a copy whose clock, sequence and
// acknowledgement all came round to those of a packet sent now passes: its
// header is that packet's. Owned by a PeerChannel; main thread only.
//
//   Arrival a = window.judge(own_clock_ms, packet_clock, sequence_bits, next_expected, ack, own_next);
//   if (a.taken) ... a.sequence, a.first_time, a.age_ms ...

#include "foundation/core/types.h"

namespace torven {

class ArrivalWindow {
public:
    static constexpr i32 late_ms = 5000;
    static constexpr i32 ahead_tolerance_ms = 500;
    // Three quarters of the 512 packets the 10-bit widening spans.
    static constexpr u32 late_packets = 384;
    static constexpr u32 rebase_after_ms = 1000;
    static constexpr u32 rebase_min_datagrams = 4;
    static constexpr u32 tracked = 1024;

    struct Arrival {
        bool taken = false;
        // The reference was taken anew: what was taken early under the old
        // one may be stale.
        bool rebased = false;
        // The packet's own sequence, widened around the next expected one.
        u32 sequence = 0;
        bool first_time = false;
        // Milliseconds later than the fastest transit seen (0 or more).
        u32 age_ms = 0;
    };

    // now: own clock in milliseconds (it may wrap); sent_clock: the packet's
    // 16-bit clock; sequence_bits: its 10-bit sequence; expected: the next
    // packet to deliver in order; ack: the packet's acknowledgement (the
    // peer's count of our packets), widened; own_sent_end: one past the last
    // packet we sent.
    Arrival judge(u32 now, u16 sent_clock, u32 sequence_bits, u32 expected, u32 ack, u32 own_sent_end);

private:
    bool seen(u32 sequence) const;
    void set_seen(u32 sequence, bool on);
    // The newest sequence seen moves to sequence: the floor takes the clocks
    // of the packets that fall late_packets behind it.
    void advance_newest(u32 sequence);
    bool first_arrival(u32 sequence, u32 sent);
    bool note_late(u32 now);

    bool has_reference_ = false;
    // Own clock minus the sender's for the fastest transit seen.
    u32 offset_ = 0;
    // The send time (sender's clock, widened) of the newest packet at least
    // late_packets behind the newest seen, and its sequence.
    bool has_floor_ = false;
    u32 floor_clock_ = 0;
    u32 floor_sequence_ = 0;
    // Clocks recorded before this sequence belong to an old reference.
    u32 reference_from_ = 0;
    // The latest send time (sender's clock, widened) of a packet taken, the
    // highest acknowledgement a packet sent then carried, and the highest of
    // those sent before it (what one sent in the same millisecond carries at
    // least).
    bool has_latest_ = false;
    u32 latest_clock_ = 0;
    u32 latest_ack_ = 0;
    bool has_before_latest_ = false;
    u32 before_latest_ack_ = 0;
    // Datagrams failing the age test since the last that passed.
    bool rejecting_ = false;
    u32 rejecting_since_ = 0;
    u32 rejected_ = 0;
    // Sequences seen: a bit per sequence mod tracked for the tracked
    // sequences below newest_end_ (one past the newest seen), and each one's
    // send time.
    u32 newest_end_ = 0;
    u64 seen_marks_[tracked / 64] = {};
    u32 sent_clocks_[tracked] = {};
};

}  // namespace torven
