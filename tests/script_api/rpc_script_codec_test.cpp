// Remote procedure calls between script values and their payloads: the bits
// each argument type takes, the round trip of every type, refusals of what
// cannot be sent, and the delivery of received calls to a handler table,
// malformed payloads and missing handlers included.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "content/content_ids.h"
#include "content/network_game_config_writer.h"
#include "network/bit_stream.h"
#include "network/network_game_config.h"
#include "script/script_registrars.h"
#include "script_api/rpc_script_codec.h"
#include "script_test_support.h"
#include "support/memory_environment.h"

namespace torven {
namespace {

// Checks the path from Lua values to payload bytes and back: encode runs a Lua expression and
// packs its results, and deliver feeds bytes to the handlers table until they run out or a call is
// malformed. The tests compare exact bytes, values after a round trip, and the number of calls
// taken. The configuration below fixes the layout: an int is sent as its distance from min, and
// the bits of a string are those of its length. Handlers must be set in the global table before
// deliver is called.
const char* const config_text = R"(
rpcs = [
  { name = "ping" arguments = [ { type = "int" bits = 8 min = 10 } { type = "bool" bits = 1 } ] }
  { name = "say" arguments = [ { type = "string" bits = 11 } ] }
  { name = "all" arguments = [ { type = "float" bits = 12 min = -10 max = 10 }
                               { type = "vector3" bits = 16 min = -100 max = 100 }
                               { type = "quaternion" bits = 32 } { type = "int" bits = 5 min = -3 }
                               { type = "string" bits = 11 } { type = "bool" bits = 1 } ] }
]
)";

// Holds a Lua environment and a configuration built from the text above, with helpers that work on
// the same Lua state.
class RpcCodec : public ::testing::Test {
protected:
    RpcCodec() : environment(scripts.source()) {
        content::NetworkGameConfigSource source;
        std::string error;
        // EXPECT is used here because ASSERT returns from the function, which a constructor does
        // not allow.
        EXPECT_TRUE(content::parse_network_game_config_source(config_text, source, &error)) << error;
        block = content::write_network_game_config(source);
        config = new NetworkGameConfig(block.data(), static_cast<u32>(block.size()));
        EXPECT_TRUE(validate_network_game_config(block.data(), static_cast<u32>(block.size())));
        register_math_script_api(environment);
        L = environment.state();
    }
    ~RpcCodec() override { delete config; }

    // The record is found by the hash of its name and dereferenced at once, so the name has to be
    // one in the configuration.
    const RpcRecord& record(const char* name) { return *config->find_rpc(content::content_id32(name)); }
    // A call's number is its record's index, taken as the distance from the first record. It is
    // the first byte of each payload.
    u8 number(const char* name) { return static_cast<u8>(&record(name) - &config->rpc(0)); }

    // The payload of the call with the arguments that code returns.
    std::vector<u8> encode(const char* name, const std::string& code) {
        // LUA_MULTRET keeps all results, so "13, true" leaves two values and the first sits at top
        // + 1, where the writer starts reading. Restoring top removes them again. A refused call
        // writes 0 bytes and so comes back as an empty vector.
        const int top = lua_gettop(L);
        EXPECT_FALSE(environment.load_string(("return " + code).c_str()).failed);
        EXPECT_FALSE(environment.protected_call(0, LUA_MULTRET).failed);
        u8 out[1200];
        const u32 n = write_rpc_payload(L, top + 1, record(name), number(name), out, sizeof out, "test");
        lua_settop(L, top);
        return std::vector<u8>(out, out + n);
    }

    // Delivers payload to the global table "handlers" call after call; the
    // number of calls taken before one ended the payload.
    int deliver(const std::vector<u8>& payload) {
        // luaL_ref pops the table and stores it in the registry, which keeps the stack level; the
        // matching luaL_unref below releases it.
        lua_getglobal(L, "handlers");
        const int reference = luaL_ref(L, LUA_REGISTRYINDEX);
        const u8* cursor = payload.data();
        const u8* end = cursor + payload.size();
        int taken = 0;
        // A null cursor means a malformed call and ends the loop uncounted; reaching end means
        // that everything was consumed. A call whose handler is missing or fails still counts as
        // taken, since its bytes were well formed.
        while (cursor && cursor < end) {
            cursor = deliver_rpc_call(L, reference, *config, 0xabc, cursor, static_cast<u32>(end - cursor), nullptr);
            taken += cursor ? 1 : 0;
        }
        luaL_unref(L, LUA_REGISTRYINDEX, reference);
        return taken;
    }

    std::string eval(const std::string& expression) { return test::eval_lua(environment, expression); }

    // Members are built in this order and destroyed in reverse, so the log and scripts exist
    // before the environment that is built from scripts.source(), and outlast it.
    test::LogRecorder log;
    test::FakeScripts scripts;
    LuaEnvironment environment;
    std::vector<u8> block;
    NetworkGameConfig* config = nullptr;
    lua_State* L = nullptr;
};

TEST_F(RpcCodec, AnIntAboveItsMinimumAndABoolPackLeastSignificantBitFirst) {
    // 13 lies 3 above the minimum of 10, hence 0x03 in the first eight bits; the bool is the ninth
    // bit and so the lowest of the next byte.
    EXPECT_EQ(encode("ping", "13, true"), (std::vector<u8>{number("ping"), 0x03, 0x01}));
    EXPECT_EQ(encode("ping", "10, false"), (std::vector<u8>{number("ping"), 0x00, 0x00}));
    // 265 is the largest value that fits, as 265 - 10 = 255 fills all eight bits. A nil is sent as
    // a false bool.
    EXPECT_EQ(encode("ping", "265, nil"), (std::vector<u8>{number("ping"), 0xFF, 0x00}));
    // A string: its length in 11 bits, the partial byte flushed, the bytes.
    EXPECT_EQ(encode("say", "'hi'"), (std::vector<u8>{number("say"), 0x02, 0x00, 'h', 'i'}));
}

TEST_F(RpcCodec, EveryArgumentTypeSurvivesTheRoundTrip) {
    ASSERT_EQ(test::run_lua(environment, R"(
        handlers = { all = function(self, sender, f, v, q, i, s, b)
            local _, _, qz, qw = Quaternion.to_elements(q)
            got = string.format("%s %.2f %.2f %.2f %.2f %.2f %.2f %d %s %s", sender, f, v.x, v.y, v.z, qz, qw, i, s, tostring(b))
        end })"),
              "");
    // Twelve bits give at most 4096 steps over the 20 units from -10 to 10, about 0.005 each, so
    // the handler prints two decimals instead of expecting equality. The rotation of 1 radian
    // about z gives qz = sin(0.5) = 0.48 and qw = cos(0.5) = 0.88, and the sender 0xabc arrives as
    // the text abc.
    const std::vector<u8> payload =
        encode("all", "2.5, Vector3(1, -2, 3.5), Quaternion(Vector3(0, 0, 1), 1.0), 7, 'text', true");
    ASSERT_FALSE(payload.empty());
    EXPECT_EQ(deliver(payload), 1);
    EXPECT_EQ(eval("got"), "abc 2.50 1.00 -2.00 3.50 0.48 0.88 7 text true");
}

TEST_F(RpcCodec, WhatCannotBeSentIsRefusedWhole) {
    EXPECT_TRUE(encode("say", "string.rep('x', 2048)").empty());
    // 1100 characters fit both the 11-bit length, whose limit is 2047, and encode's 1200-byte
    // buffer: one byte of number, two of length and the text make 1103.
    EXPECT_EQ(encode("say", "string.rep('x', 1100)").size(), 1103u);
    // A buffer too small for the arguments.
    u8 small[16];
    lua_pushstring(L, "a long enough text");
    // The text has 18 characters and would need 21 bytes, more than the 16 available. The result
    // is 0, not a shortened payload.
    EXPECT_EQ(write_rpc_payload(L, lua_gettop(L), record("say"), number("say"), small, sizeof small, "test"), 0u);
    lua_pop(L, 1);
}

TEST_F(RpcCodec, AMissingHandlerIsReportedAndTheNextCallStillArrives) {
    ASSERT_EQ(test::run_lua(environment, "calls = {} handlers = { ping = function(self, sender, n, b) "
                                         "calls[#calls + 1] = sender .. ':' .. n .. ':' .. tostring(b) end }"),
              "");
    std::vector<u8> payload = encode("say", "'nobody listens'");
    const std::vector<u8> ping = encode("ping", "13, true");
    payload.insert(payload.end(), ping.begin(), ping.end());
    // Both calls count, because the reader steps over the arguments of say even though nobody
    // handles it; otherwise ping would not be found.
    EXPECT_EQ(deliver(payload), 2);
    EXPECT_EQ(eval("table.concat(calls, ',')"), "abc:13:true");
    bool reported = false;
    // rfind with position 0 can match only at the start of the line, so this is a prefix test.
    for (const std::string& line : log.lines())
        reported |= line.rfind("Lua: RPC callback say, error: ", 0) == 0;
    EXPECT_TRUE(reported);
}

TEST_F(RpcCodec, AFailingHandlerIsReportedWithItsError) {
    ASSERT_EQ(test::run_lua(environment, "handlers = { ping = function() error('boom') end }"), "");
    EXPECT_EQ(deliver(encode("ping", "13, true")), 1);
    bool reported = false;
    for (const std::string& line : log.lines())
        reported |= line.rfind("Lua: RPC callback ping, error: ", 0) == 0 && line.find("boom") != std::string::npos;
    EXPECT_TRUE(reported);
}

TEST_F(RpcCodec, MalformedPayloadsEndWithoutReachingAHandler) {
    ASSERT_EQ(test::run_lua(environment, "calls = 0 handlers = { say = function() calls = calls + 1 end, "
                                         "ping = function() calls = calls + 1 end }"),
              "");
    // The lengths are read low byte first: 0xF4, 0x01 announces 500 bytes and 0x04, 0x00 announces
    // 4, with only 3 present. In the ping case the int uses up the whole byte and leaves no bit
    // for the bool. Numbers start at 0, so rpc_count() is the first one without a record.
    const struct {
        const char* what;
        std::vector<u8> payload;
    } cases[] = {
        {"a string longer than what remains", {number("say"), 0xF4, 0x01, 'a', 'b', 'c'}},
        {"a string one byte short", {number("say"), 0x04, 0x00, 'a', 'b', 'c'}},
        {"a string length cut in half", {number("say"), 0x04}},
        {"a bool past the end", {number("ping"), 0x03}},
        {"a number beyond the configuration", {static_cast<u8>(config->rpc_count()), 0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(deliver(c.payload), 0) << c.what;
    EXPECT_EQ(eval("calls"), "0");
    // The exact length is accepted.
    EXPECT_EQ(deliver({number("say"), 0x03, 0x00, 'a', 'b', 'c'}), 1);
    // The same handler now runs once, which shows that the zero above came from the malformed
    // payloads and not from an unreachable table.
    EXPECT_EQ(eval("calls"), "1");
}

}  // namespace
}  // namespace torven
