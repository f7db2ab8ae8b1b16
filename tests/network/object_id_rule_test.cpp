// The id rule, case by case as the game's documentation states it: what a
// creation, an update, an end or a hand-over from a given sender does to an
// id, after what this peer has taken of the id before.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/memory/memory.h"
#include "network/object_id_rule.h"

namespace torven {
namespace {

constexpr u32 id = 2 * ids_per_slot + 17;
constexpr u64 own = 5;
constexpr u64 server_peer = 1;

// What this peer took of the id before the message.
enum class Step {
    server_end,    // the server's order of an end, or a leaver's object the server ends
    release,       // the holder's release of one end
    own_end,       // this client ended its object, not ordered yet
    leaver_end,    // the object ended with a leaving player, by the list
    creation,      // the holder's creation of it taken
    handed_creation,  // another peer's creation of it taken (the server handed it the id's next object)
    settling_end,  // server: its end sent to every player but the holder, none acknowledged yet
};

struct Case {
    const char* what;
    std::vector<Step> before;
    IdMessage message;
    IdPeer here;
    IdSender sender;
    bool held;         // its object is here
    bool sender_owns;  // ... owned by the sender
    IdFact fact;
    IdOutcome expected;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.what; }

using M = IdMessage;
using P = IdPeer;
using S = IdSender;
using F = IdFact;
using O = IdOutcome;
using St = Step;

const Case cases[] = {
    // A creation or an update applies when its sender owns the object here.
    {"an owner's update applies", {}, M::update, P::client, S::other, true, true, F::none, O::apply},
    {"an owner's creation of an object held applies", {}, M::creation, P::server, S::holder, true, true, F::none,
     O::apply},
    {"a peer's own message comes back to nothing", {}, M::creation, P::client, S::self, false, false, F::none,
     O::drop},
    // ... waits while it does not: the hand-over to its sender may be on its way.
    {"another's update waits at a client", {}, M::update, P::client, S::other, true, false, F::none, O::wait},
    {"another's creation waits at a client", {}, M::creation, P::client, S::holder, true, false, F::none, O::wait},
    // The server, which makes the order, keeps nothing from an ownership that ended.
    {"the server drops another's update", {}, M::update, P::server, S::other, true, false, F::none, O::drop},
    {"the server drops a creation of an object it does not hold", {}, M::creation, P::server, S::other, false,
     false, F::none, O::drop},

    // Ids with no record: a peer that joined after the object was made hears of
    // it from its owner; the slot's holder knows every object of its slot.
    {"a creation of an id unknown here applies", {}, M::creation, P::client, S::other, false, false, F::none,
     O::apply},
    {"the holder's creation of an id unknown here applies", {}, M::creation, P::client, S::holder, false, false,
     F::none, O::apply},
    {"the server takes the holder's creation", {}, M::creation, P::server, S::holder, false, false, F::none,
     O::apply},
    {"the holder drops another's creation of a free id", {}, M::creation, P::holder, S::other, false, false, F::none,
     O::drop},
    {"the holder takes a creation from whom the server handed the id", {}, M::creation, P::holder, S::other, false,
     false, F::handed_to_sender, O::apply},
    {"a creation of an id the server handed a third peer waits for that hand-over", {}, M::creation, P::client,
     S::other, false, false, F::handed_to_third, O::wait},
    {"the holder's creation of an id the server handed a third peer applies", {}, M::creation, P::client,
     S::holder, false, false, F::handed_to_third, O::apply},

    // An end in the server's order: the holder's creations are dropped until
    // every end taken is released, and its next one is new.
    {"the holder's creation after an end is dropped", {St::server_end}, M::creation, P::client, S::holder, false,
     false, F::none, O::drop},
    {"the holder's creation after the release applies", {St::server_end, St::release}, M::creation, P::client,
     S::holder, false, false, F::none, O::apply},
    {"two ends taken and one released still drop it", {St::server_end, St::server_end, St::release}, M::creation,
     P::client, S::holder, false, false, F::none, O::drop},
    {"two ends taken and two released take it", {St::server_end, St::server_end, St::release, St::release},
     M::creation, P::client, S::holder, false, false, F::none, O::apply},
    {"the server's own creation after its end applies", {St::server_end}, M::creation, P::client,
     S::server_holder, false, false, F::none, O::apply},
    {"the holder's update after an end is dropped", {St::server_end}, M::update, P::client, S::holder, false, false,
     F::none, O::drop},
    {"the server's own update after its end is dropped", {St::server_end}, M::update, P::client, S::server_holder,
     false, false, F::none, O::drop},
    // Another's creation of an ended id waits for the server's hand-over to it,
    // also before the release.
    {"another's creation after an end waits", {St::server_end}, M::creation, P::client, S::other, false, false,
     F::none, O::wait},
    {"another's creation after an end and its release waits", {St::server_end, St::release}, M::creation,
     P::client, S::other, false, false, F::none, O::wait},
    {"another's creation after an end applies once handed to it", {St::server_end}, M::creation, P::client,
     S::other, false, false, F::handed_to_sender, O::apply},
    {"the holder's creation taken leaves no record behind", {St::server_end, St::release, St::creation},
     M::creation, P::client, S::other, false, false, F::none, O::apply},
    // The id's next object may come from whom the server handed it before the
    // holder's releases: the record stays beside it and goes on counting.
    {"the holder's creation is late until both ends are released, the next object's taken before",
     {St::server_end, St::handed_creation, St::server_end, St::release}, M::creation, P::client, S::holder, false,
     false, F::none, O::drop},
    {"a release beside the id's next object still answers an end", {St::server_end, St::handed_creation}, M::end,
     P::client, S::holder, true, false, F::none, O::take_release},
    {"another's creation taken after the release leaves no record", {St::server_end, St::release,
     St::handed_creation}, M::creation, P::client, S::other, false, false, F::none, O::apply},
    // Updates after an end are late, unless they follow a creation that waits.
    {"another's update after an end is dropped", {St::server_end}, M::update, P::client, S::other, false, false,
     F::none, O::drop},
    {"another's update behind its waiting creation waits", {St::server_end}, M::update, P::client, S::other,
     false, false, F::sender_held, O::wait},
    {"an update of an id unknown here waits", {}, M::update, P::client, S::other, false, false, F::none, O::wait},
    // A leaver's objects end by the list, and no holder releases that end.
    {"the holder's creation after a leaver's end applies", {St::leaver_end}, M::creation, P::client, S::holder,
     false, false, F::none, O::apply},
    {"another's creation after a leaver's end waits", {St::leaver_end}, M::creation, P::client, S::other, false,
     false, F::none, O::wait},

    // A client's own end waits for the server's order; the server may have
    // handed the object on first, and only whom it handed it to is taken.
    {"the holder's creation after this client's own end waits", {St::own_end}, M::creation, P::client, S::holder,
     false, false, F::none, O::wait},
    {"a creation after this client's own end from whom the server handed it applies", {St::own_end}, M::creation,
     P::holder, S::other, false, false, F::handed_to_sender, O::apply},
    {"another's creation after this client's own end waits", {St::own_end}, M::creation, P::holder, S::other, false,
     false, F::none, O::wait},

    // Ends (6). The server orders every end; the holder's end is a release.
    {"the server orders the owner's end", {}, M::end, P::server, S::holder, true, true, F::none, O::order_end},
    {"the server voids an end of an object handed on first", {}, M::end, P::server, S::other, true, false,
     F::none, O::drop},
    {"the server's order ends the object at a client", {}, M::end, P::client, S::server, true, false, F::none,
     O::end},
    {"the server's order of its own object ends it at a client", {}, M::end, P::client, S::server_holder, true,
     true, F::none, O::end},
    {"the server's order ends this client's own object", {St::own_end}, M::end, P::client, S::server, false, false,
     F::none, O::end},
    {"the server's order reaches the holder last: the id is free and released", {}, M::end, P::holder, S::server,
     true, false, F::none, O::end_and_release},
    {"a release answers an end taken at a client", {St::server_end}, M::end, P::client, S::holder, false, false,
     F::none, O::take_release},
    {"a release answers an end taken at the server", {St::server_end}, M::end, P::server, S::holder, false, false,
     F::none, O::take_release},
    {"a release with every end released answers nothing", {St::server_end, St::release}, M::end, P::client,
     S::holder, false, false, F::none, O::drop},
    {"a release of an id with no record answers nothing", {}, M::end, P::client, S::holder, false, false, F::none,
     O::drop},
    {"a release while the server's end is settling answers nothing", {St::settling_end}, M::end, P::server,
     S::holder, false, false, F::none, O::drop},
    {"a release of an object held here answers nothing", {}, M::end, P::client, S::holder, true, true, F::none,
     O::drop},
    {"an end from a peer that is not the holder does nothing", {St::server_end}, M::end, P::client, S::other, false,
     false, F::none, O::drop},
    {"this peer's own end comes back to nothing", {}, M::end, P::server, S::self, true, false, F::none, O::drop},

    // Hand-overs (8): the owner asks the server, which orders them for everyone.
    {"the server orders the owner's hand-over", {}, M::hand_over, P::server, S::other, true, true, F::none,
     O::order_hand_over},
    {"the server refuses a hand-over from a peer that moved on", {}, M::hand_over, P::server, S::other, true, false,
     F::none, O::drop},
    {"the server's hand-over applies at a client", {}, M::hand_over, P::client, S::server, true, false, F::none,
     O::hand_over},
    {"the server's hand-over of an object not here waits for its creation", {St::server_end}, M::hand_over,
     P::client, S::server, false, false, F::none, O::wait},
    {"the server's hand-over of this client's ended object to another waits", {St::own_end}, M::hand_over,
     P::holder, S::server, false, false, F::none, O::wait},
    {"the server's hand-over of this client's ended object back to it asks the end again", {St::own_end},
     M::hand_over, P::holder, S::server, false, false, F::to_self, O::wait_end_again},
    {"a hand-over from a client at a client does nothing", {}, M::hand_over, P::client, S::other, true, true,
     F::none, O::drop},
};

class TheIdRule : public ::testing::TestWithParam<Case> {};

TEST_P(TheIdRule, DecidesWhatAMessageDoesToTheId) {
    const Case& c = GetParam();
    ObjectIdRule rule(default_allocator());
    for (Step step : c.before) {
        switch (step) {
        case Step::server_end:
            rule.ended(id, server_peer);
            break;
        case Step::release:
            rule.took_release(id);
            break;
        case Step::own_end:
            rule.ended_here(id, own, false);
            break;
        case Step::leaver_end:
            rule.ended_with_leaver(id, 7);
            break;
        case Step::creation:
            rule.took_creation(id, 0, true);
            break;
        case Step::handed_creation:
            rule.took_creation(id, 0, false);
            break;
        case Step::settling_end:
            rule.ended(id, own);
            rule.announcing(id, own);
            rule.await_end(id, 9, 1);
            EXPECT_EQ(rule.announced(id, true, 3, own), 0u);
            break;
        }
    }
    EXPECT_EQ(rule.decide(id, c.message, c.here, c.sender, c.held, c.sender_owns, ObjectIdRule::fact(c.fact)),
              c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, TheIdRule, ::testing::ValuesIn(cases), [](const ::testing::TestParamInfo<Case>& info) {
    std::string name = info.param.what;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
});

// Whatever a message, this peer, its sender and the id's state, a row of the
// rule decides it: none falls through to a default.
TEST(TheIdRuleTable, DecidesEveryCase) {
    for (u32 m = 0; m <= static_cast<u32>(M::hand_over); ++m)
        for (u32 p = 0; p <= static_cast<u32>(P::holder); ++p)
            for (u32 s = 0; s <= static_cast<u32>(S::other); ++s)
                for (u32 st = 0; st <= static_cast<u32>(IdState::released); ++st) {
                    bool decided = false;
                    for (const IdCase& row : id_rule::cases)
                        decided = decided || ((row.messages >> m & 1) && (row.peers >> p & 1) &&
                                              (row.senders >> s & 1) && (row.states >> st & 1) &&
                                              row.fact == IdFact::none);
                    EXPECT_TRUE(decided) << "message " << m << ", peer " << p << ", sender " << s << ", state " << st;
                }
}

}  // namespace
}  // namespace torven
