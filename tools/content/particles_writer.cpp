/*
 * Compiles the line-based text of a particle effect into its binary form. Parser reads one
 * statement a line into systems, channels, billboards and operators, and packs operator arguments
 * by the schema tables. Channels and vertex elements become byte offsets at once, so they must be
 * declared before the operators that name them; systems may be named before their declaration and
 * are patched in after the last line. Only then is the output written, one block per system. A
 * Parser gathers the state of one text and is used for one only.
 */
#include "content/particles_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string_view>

#include "content/byte_writer.h"
#include "content/content_ids.h"

namespace torven::content {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Field forms of operator records.
enum class F {
    ch,         // channel offset (u32)
    ch_in_f32,  // channel offset stored as a float
    ch_or_none, // channel offset or 0xffffffff
    f32,
    u32,
    i32,
    word,       // a float as written, or a whole number as the word itself
    flag,       // u8 and 3 unused bytes
    vec3,
    f32x4,
    // 10 times, then 10 values: 80 bytes whatever the number of keys.
    curve,
    // 10 times, then 10 x 3 values: 160 bytes.
    curve3,
    bursts,     // 10 x {f32 time, u32 count}
    vo,         // vertex offset
    // Index of a system, 0 until resolve_systems fills it in.
    system,
};

// One operator: fields lists its arguments in the order of the text, which is also the order and
// layout of its record.
struct OpSchema {
    const char* name;
    std::vector<F> fields;
};

// The position in the table is the operator's number in the output, so moving or inserting entries
// changes what the later numbers mean. note_unwritten_channels also relies on two of these names
// and on the order of the channel arguments.
const std::vector<OpSchema> spawn_ops = {
    {"zero", {F::ch, F::u32}},
    {"random_float", {F::ch, F::f32, F::f32}},
    {"random_cone", {F::ch, F::f32, F::f32, F::f32, F::f32, F::vec3}},
    {"random_on_sphere", {F::ch, F::f32, F::f32}},
    {"random_point_in_box", {F::ch, F::vec3, F::vec3}},
    {"random_integer", {F::ch, F::i32, F::i32}},
    {"spawn_vector", {F::ch}},
    {"copy", {F::ch, F::ch, F::u32}},
    {"random_vector_in_box", {F::ch, F::vec3, F::vec3}},
    {"random_frame", {F::ch, F::ch, F::vec3, F::vec3}},
    {"random_direction", {F::ch, F::vec3, F::vec3}},
};

// state_size refers to five of these by number (9, 11, 12, 13 and 16) and reads the u32 of
// height_grid_collision at a fixed place in its record; keep both in step with this table.
const std::vector<OpSchema> simulate_ops = {
    {"age_and_kill", {F::ch, F::ch}},
    {"integrate", {F::ch, F::ch}},
    {"vector_from_curve", {F::ch, F::ch, F::ch, F::ch, F::curve, F::flag}},
    {"constant_acceleration", {F::ch, F::vec3}},
    {"frame_animation", {F::ch, F::u32, F::u32, F::flag, F::f32}},
    {"float_from_curve", {F::ch, F::ch, F::ch, F::ch, F::curve}},
    {"ground_bounce", {F::ch, F::ch, F::f32, F::f32, F::f32}},
    {"trail_by_rate", {F::ch, F::ch_in_f32, F::f32, F::system, F::ch, F::f32}},
    {"trail_by_distance", {F::ch, F::ch, F::f32, F::system, F::ch, F::f32}},
    {"turbulence", {F::ch, F::ch, F::ch, F::f32, F::f32x4, F::f32x4, F::f32, F::vec3, F::curve}},
    {"wrap_to_box", {F::ch, F::vec3, F::vec3}},
    {"emit_by_rate", {F::f32, F::curve, F::system}},
    {"emit_bursts", {F::bursts, F::system}},
    {"height_grid_collision", {F::ch, F::ch, F::ch, F::f32, F::f32, F::f32, F::f32, F::u32, F::i32}},
    {"rest_ageing", {F::ch, F::ch, F::ch, F::f32, F::f32, F::f32, F::f32}},
    {"debug_trails", {F::ch, F::ch}},
    {"follow_local_space", {F::ch, F::ch_or_none, F::ch_or_none}},
};

// Of the three tables only this one has vertex offsets: op() resolves them against the latest
// billboard, which a visualise statement is sure to have.
const std::vector<OpSchema> visualise_ops = {
    {"copy_vector", {F::ch, F::vo}},
    {"constant_component", {F::word, F::vo, F::u32}},
    {"constant", {F::word, F::vo}},
    {"float_from_curve", {F::ch, F::ch, F::ch, F::vo, F::curve, F::flag, F::u32}},
    {"colour", {F::ch, F::ch, F::curve, F::curve3, F::vo, F::flag, F::ch_or_none}},
    {"copy_float", {F::ch, F::vo}},
    {"screen_angle", {F::ch, F::vo}},
    {"floor", {F::ch, F::vo}},
    {"depth_fade", {F::ch, F::vo, F::f32, F::f32, F::f32, F::f32}},
    {"drop_invisible", {F::vo}},
    {"stretch_by_speed", {F::ch, F::vo, F::f32, F::f32, F::f32, F::f32}},
    {"align_to_vector", {F::ch, F::vo, F::vo, F::f32}},
    {"normalised_vector", {F::ch, F::vo}},
};

// Numbers of operators that a negative value makes meaningless, where the
// engine would run the effect without a word: an emitter's rate per second
// below 0 emits nothing.
struct NonNegativeArgument {
    const char* op;
    std::size_t argument;  // from 0
    const char* what;
};
constexpr NonNegativeArgument non_negative_arguments[] = {{"emit_by_rate", 0, "the rate per second"}};

// Returns the rule for this argument, or null when it has none; the pointer leads into the static
// table. Names are compared as text, not as pointers.
const NonNegativeArgument* non_negative(const char* op, std::size_t argument) {
    for (const NonNegativeArgument& n : non_negative_arguments)
        if (n.argument == argument && std::string_view(op) == n.op)
            return &n;
    return nullptr;
}

// One value of a particle: size is 4 for a float or 16 for a vector, and offset is the sum of the
// sizes declared before it.
struct Channel {
    std::string name;
    std::uint32_t size;
    std::uint32_t offset;
};

// offset serves vertex_offset's lookups by name and isn't written to the output.
struct Element {
    std::string name;
    std::uint32_t semantic, format, index, offset;
};

// An operator ready for output: record holds the packed arguments without the number, which
// put_ops writes in front.
struct Op {
    std::uint32_t kind;
    Bytes record;
    std::uint32_t state;  // simulate state bytes
    std::vector<std::string> channels;  // the channels it names, in argument order ("none" left out)
};

struct Billboard {
    std::uint32_t material = 0;
    // Set only when the source gives a name rather than a number.
    std::string material_name;
    std::uint32_t sort = 0;
    std::vector<Element> elements;
    std::uint32_t stride = 0;
    std::vector<Op> ops;
};

struct System {
    std::string name;
    std::uint32_t capacity = 0;
    // Identity; elements 12 to 14 are the translation.
    float pose[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::vector<Channel> channels;
    std::uint32_t stride = 0;
    std::vector<Op> spawn, simulate;
    std::vector<Billboard> billboards;
};

// A pending reference to a system by name, patched once all are known.
struct SystemReference {
    // Indices rather than pointers, because the vectors they lead into still grow while the text
    // is read. at is the byte position in the operator's record.
    std::size_t system, op, at;
    bool simulate;
    std::string name;
    std::size_t line;
};

void put_f32(Bytes& out, float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    put_u32(out, bits);
}

// Overwrites four bytes that must already exist, low byte first.
void patch_u32(Bytes& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The whole token has to be a number: "1.5x" is refused, and so are infinities, NaN and values too
// large for a float.
bool parse_float(const std::string& token, float& out) {
    if (token.empty())
        return false;
    char* end = nullptr;
    out = std::strtof(token.c_str(), &end);
    return end && *end == '\0' && std::isfinite(out);
}

// An empty token gives an empty list and true, so callers check the count. One separator at the
// end is ignored, while an empty part before another separator is refused.
bool parse_floats(const std::string& token, char separator, std::vector<float>& out) {
    out.clear();
    std::string part;
    std::istringstream in(token);
    while (std::getline(in, part, separator)) {
        float v;
        if (!parse_float(part, v))
            return false;
        out.push_back(v);
    }
    return true;
}

// Base 0 reads 0x as hexadecimal and a leading 0 as octal, so "010" is 8. A value beyond long long
// is clamped by strtoll and then fails the callers' ranges. out may be changed even when this
// returns false.
bool parse_integer(const std::string& token, long long lo, long long hi, long long& out) {
    if (token.empty())
        return false;
    char* end = nullptr;
    out = std::strtoll(token.c_str(), &end, 0);
    return end && *end == '\0' && out >= lo && out <= hi;
}

// "[a:b,c:d]" into pairs of tokens.
bool parse_keys(const std::string& token, std::vector<std::pair<std::string, std::string>>& out) {
    // "[0:1,1:0.5]" gives ("0", "1") and ("1", "0.5"); whether the parts are numbers is left to
    // the caller. An empty list is refused, which lets curve() take the last key without a check
    // of its own.
    out.clear();
    if (token.size() < 2 || token.front() != '[' || token.back() != ']')
        return false;
    std::istringstream in(token.substr(1, token.size() - 2));
    std::string key;
    while (std::getline(in, key, ',')) {
        const std::size_t colon = key.find(':');
        if (colon == std::string::npos)
            return false;
        out.emplace_back(key.substr(0, colon), key.substr(colon + 1));
    }
    return !out.empty() && out.size() <= 10;
}

class Parser {
public:
    // Everything after # is dropped, even inside a word, and the rest splits at white space, so a
    // curve can't contain blanks. out is touched only by the final write, so a failed parse leaves
    // it as it was.
    bool parse(const std::string& text, Bytes& out, std::string* why) {
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            ++line_;
            const std::size_t hash = line.find('#');
            if (hash != std::string::npos)
                line.resize(hash);
            std::istringstream words(line);
            std::vector<std::string> tokens;
            for (std::string w; words >> w;)
                tokens.push_back(w);
            if (tokens.empty())
                continue;
            if (!statement(tokens))
                return report(why);
        }
        if (!resolve_systems())
            return report(why);
        write(out);
        return true;
    }

    std::vector<ParticleMaterialUse>& material_uses() { return material_uses_; }

private:
    // Turns the error kept by fail into the caller's message, and returns false so that parse can
    // pass it on.
    bool report(std::string* why) {
        if (why)
            *why = "line " + std::to_string(error_line_) + ": " + error_;
        return false;
    }

    // Keeps the message with the current line; resolve_systems moves line_ back first so that its
    // errors point at the reference.
    bool fail(const std::string& text) {
        error_ = text;
        error_line_ = line_;
        return false;
    }

    // Handles one line. Only duration and system may come before the first system; the other
    // statements act on the latest system, and element and visualise on its latest billboard.
    bool statement(const std::vector<std::string>& t) {
        const std::string& word = t[0];
        if (word == "duration")
            return t.size() == 2 && parse_float(t[1], duration_) && duration_ >= 0 ? true
                                                                                    : fail("duration needs a number >= 0");
        if (word == "system") {
            systems_.emplace_back();
            // Without a name a system is called by its index, so the first becomes "0".
            systems_.back().name = t.size() > 1 ? t[1] : std::to_string(systems_.size() - 1);
            return true;
        }
        if (systems_.empty())
            return fail("'" + word + "' comes before any system");
        System& s = systems_.back();
        if (word == "capacity") {
            long long n;
            if (t.size() != 2 || !parse_integer(t[1], 0, 1 << 24, n))
                return fail("capacity needs a count");
            s.capacity = static_cast<std::uint32_t>(n);
            return true;
        }
        if (word == "pose") {
            if (t.size() != 17)
                return fail("pose needs 16 numbers");
            for (int i = 0; i < 16; ++i)
                if (!parse_float(t[1 + i], s.pose[i]))
                    return fail("pose needs 16 numbers");
            return true;
        }
        // Overwrites only the translation within the pose, so it has to follow any pose statement;
        // a later pose would replace it.
        if (word == "translation") {
            if (t.size() != 4 || !parse_float(t[1], s.pose[12]) || !parse_float(t[2], s.pose[13]) ||
                !parse_float(t[3], s.pose[14]))
                return fail("translation needs x y z");
            return true;
        }
        if (word == "channel") {
            if (t.size() != 3 || (t[2] != "float" && t[2] != "vector"))
                return fail("channel needs a name and 'float' or 'vector'");
            if (find_channel(s, t[1]))
                return fail("channel '" + t[1] + "' is declared twice");
            // The block has 16 bytes for channel sizes, one per channel.
            if (s.channels.size() == 16)
                return fail("a system has at most 16 channels");
            const std::uint32_t size = t[2] == "float" ? 4 : 16;
            // The running stride is the offset of the next channel: a float and then a vector land
            // at 0 and 4, and the stride becomes 20.
            s.channels.push_back({t[1], size, s.stride});
            s.stride += size;
            return true;
        }
        if (word == "spawn" || word == "simulate")
            return op(s, t, word == "spawn" ? spawn_ops : simulate_ops, word == "spawn" ? s.spawn : s.simulate,
                      word == "simulate");
        if (word == "billboard") {
            Billboard b;
            for (std::size_t i = 1; i < t.size(); ++i) {
                long long key;
                // Empty for any other word. parse_integer refuses an empty token, so an unknown
                // word and a bare "material=" both reach the error below. A number is taken as the
                // key itself, a name is hashed.
                const std::string material = t[i].rfind("material=", 0) == 0 ? t[i].substr(9) : std::string();
                if (t[i] == "sort")
                    b.sort = 1;
                else if (parse_integer(material, 0, 0xffffffffll, key))
                    b.material = static_cast<std::uint32_t>(key);
                else if (!material.empty())
                    b.material = content_id32(b.material_name = material);
                else
                    return fail("billboard takes 'sort' and 'material=<name or key>'");
            }
            // The billboard isn't in the list yet, so the list's size is its index. A key of 0
            // isn't reported.
            if (b.material != 0)
                material_uses_.push_back({line_, s.name, s.billboards.size(), b.material_name, b.material});
            s.billboards.push_back(b);
            return true;
        }
        if (word == "element") {
            if (s.billboards.empty())
                return fail("element comes before any billboard");
            return element(s.billboards.back(), t);
        }
        if (word == "visualise") {
            if (s.billboards.empty())
                return fail("visualise comes before any billboard");
            return op(s, t, visualise_ops, s.billboards.back().ops, false);
        }
        return fail("unknown statement '" + word + "'");
    }

    static const Channel* find_channel(const System& s, const std::string& name) {
        for (const Channel& c : s.channels)
            if (c.name == name)
                return &c;
        return nullptr;
    }

    bool element(Billboard& b, const std::vector<std::string>& t) {
        static const char* semantics[] = {"position", "normal",  "tangent",      "binormal",
                                          "texcoord", "color",   "blendindices", "blendweights"};
        // Bytes by format; formats 9 to 17 repeat the sizes of 0 to 8, hence the % 9 below.
        static const std::uint32_t sizes[9] = {4, 8, 12, 16, 4, 2, 4, 6, 8};
        if (t.size() < 4 || t.size() > 5)
            return fail("element needs a semantic, a format, an index and an optional name");
        if (b.elements.size() == 10)
            return fail("a billboard has at most 10 elements");
        // Semantic 8 marks one not found yet; the real ones are 0 to 7. The element starts where
        // the vertex ends so far.
        Element e{t.size() == 5 ? t[4] : std::string(), 8, 0, 0, b.stride};
        for (std::uint32_t i = 0; i < 8; ++i)
            if (t[1] == semantics[i])
                e.semantic = i;
        if (e.semantic == 8)
            return fail("unknown vertex semantic '" + t[1] + "'");
        long long n;
        // "float3" gives '3' - '1' = 2, whose size is 12 bytes.
        if (t[2].rfind("float", 0) == 0 && t[2].size() == 6 && t[2][5] >= '1' && t[2][5] <= '4')
            e.format = static_cast<std::uint32_t>(t[2][5] - '1');
        else if (parse_integer(t[2], 0, 17, n))
            e.format = static_cast<std::uint32_t>(n);
        else
            return fail("unknown vertex format '" + t[2] + "'");
        if (!parse_integer(t[3], 0, 255, n))
            return fail("element index must be a small number");
        e.index = static_cast<std::uint32_t>(n);
        b.stride += sizes[e.format % 9];
        b.elements.push_back(e);
        return true;
    }

    // Resolves a place in the vertex: a plain number, an element's name, or a name plus bytes.
    // With an element uv at 12, "uv+4" gives 16. Numbers are tried first, unnamed elements never
    // match, and the first of several equal names wins.
    bool vertex_offset(const Billboard& b, const std::string& token, std::uint32_t& out) {
        long long n;
        if (parse_integer(token, 0, 0xffff, n)) {
            out = static_cast<std::uint32_t>(n);
            return true;
        }
        const std::size_t plus = token.find('+');
        const std::string name = token.substr(0, plus);
        long long extra = 0;
        if (plus != std::string::npos && !parse_integer(token.substr(plus + 1), 0, 0xffff, extra))
            return false;
        for (const Element& e : b.elements)
            if (!e.name.empty() && e.name == name) {
                out = e.offset + static_cast<std::uint32_t>(extra);
                return true;
            }
        return false;
    }

    // Packs one operator: t[0] is the statement, t[1] the kind, and the rest has to match the
    // schema's fields one for one. The operator joins list only after its arguments have passed.
    bool op(System& s, const std::vector<std::string>& t, const std::vector<OpSchema>& schemas, std::vector<Op>& list,
            bool simulate) {
        if (t.size() < 2)
            return fail("an operator needs a kind");
        std::uint32_t kind = 0;
        while (kind < schemas.size() && t[1] != schemas[kind].name)
            ++kind;
        if (kind == schemas.size())
            return fail("unknown " + t[0] + " operator '" + t[1] + "'");
        const OpSchema& schema = schemas[kind];
        if (t.size() != schema.fields.size() + 2)
            return fail(std::string(schema.name) + " takes " + std::to_string(schema.fields.size()) + " arguments");
        Op o{kind, {}, 0, {}};
        for (std::size_t f = 0; f < schema.fields.size(); ++f) {
            const std::string& a = t[2 + f];
            const std::string arg = "argument " + std::to_string(f + 1) + " of " + schema.name;
            Bytes& r = o.record;
            std::vector<float> v;
            long long n;
            switch (schema.fields[f]) {
            case F::ch:
            case F::ch_in_f32:
            case F::ch_or_none: {
                if (schema.fields[f] == F::ch_or_none && a == "none") {
                    put_u32(r, 0xffffffffu);
                    break;
                }
                const Channel* c = find_channel(s, a);
                if (!c)
                    return fail(arg + ": no channel '" + a + "'");
                o.channels.push_back(a);
                // Offsets reach at most 15 x 16 = 240, which a float holds exactly.
                if (schema.fields[f] == F::ch_in_f32)
                    put_f32(r, static_cast<float>(c->offset));
                else
                    put_u32(r, c->offset);
                break;
            }
            case F::f32: {
                float x;
                if (!parse_float(a, x))
                    return fail(arg + " must be a number");
                if (const NonNegativeArgument* n = non_negative(schema.name, f); n && !(x >= 0))
                    return fail(arg + " (" + n->what + ") must be a number >= 0, not " + a);
                put_f32(r, x);
                break;
            }
            case F::u32:
                if (!parse_integer(a, 0, 0xffffffffll, n))
                    return fail(arg + " must be a whole number >= 0");
                put_u32(r, static_cast<std::uint32_t>(n));
                break;
            // The whole number is tried first: 1 is stored as the word 1, 1.0 as the float's bits
            // 0x3F800000, and -1, being out of range, as a float.
            case F::word: {
                float x;
                if (parse_integer(a, 0, 0xffffffffll, n))
                    put_u32(r, static_cast<std::uint32_t>(n));
                else if (parse_float(a, x))
                    put_f32(r, x);
                else
                    return fail(arg + " must be a number or a whole number from 0 to 0xFFFFFFFF");
                break;
            }
            case F::i32:
                if (!parse_integer(a, -2147483648ll, 2147483647ll, n))
                    return fail(arg + " must be a whole number");
                put_u32(r, static_cast<std::uint32_t>(static_cast<std::int32_t>(n)));
                break;
            case F::flag:
                if (a != "yes" && a != "no")
                    return fail(arg + " must be yes or no");
                put_u32(r, a == "yes" ? 1 : 0);
                break;
            case F::vec3:
            case F::f32x4: {
                const std::size_t want = schema.fields[f] == F::vec3 ? 3 : 4;
                if (!parse_floats(a, ',', v) || v.size() != want)
                    return fail(arg + " needs " + std::to_string(want) + " numbers joined by ','");
                for (float x : v)
                    put_f32(r, x);
                break;
            }
            case F::curve:
            case F::curve3:
                if (!curve(a, schema.fields[f] == F::curve3, r))
                    return fail(arg + " must be a curve [t:v,...] of up to 10 keys");
                break;
            case F::bursts: {
                std::vector<std::pair<std::string, std::string>> keys;
                if (!parse_keys(a, keys))
                    return fail(arg + " must be bursts [time:count,...] of up to 10");
                for (std::size_t i = 0; i < 10; ++i) {
                    float time = 3.4028235e38f;  // an unused burst never fires
                    long long count = 0;
                    if (i < keys.size() &&
                        (!parse_float(keys[i].first, time) || !parse_integer(keys[i].second, 0, 0xffffffffll, count)))
                        return fail(arg + " must be bursts [time:count,...]");
                    put_f32(r, time);
                    put_u32(r, static_cast<std::uint32_t>(count));
                }
                break;
            }
            case F::vo: {
                std::uint32_t offset;
                if (!vertex_offset(s.billboards.back(), a, offset))
                    return fail(arg + ": no vertex element '" + a + "'");
                put_u32(r, offset);
                break;
            }
            case F::system:
                // Holds 0 for now, since the system may be declared later. list.size() is the
                // index this operator gets when it is appended below, and r.size() the place in
                // the record: 84 in emit_by_rate, after 4 bytes of rate and 80 of curve. Only
                // simulate operators have this field; in a visualise operator it would go wrong,
                // as resolve_systems looks in the spawn and simulate lists alone.
                references_.push_back({systems_.size() - 1, list.size(), r.size(), simulate, a, line_});
                put_u32(r, 0);
                break;
            }
        }
        // Has to wait for the complete record, since the size may depend on an argument.
        if (simulate)
            o.state = state_size(kind, o.record);
        list.push_back(std::move(o));
        return true;
    }

    // Packs a curve as 10 times followed by 10 values, repeating the last key: "[0:1,2:0]" gives
    // times 0, 2, 2 and so on, and values 1, 0, 0 and so on. A colour key has three values joined
    // by '/', as in "0:1/0.5/0".
    static bool curve(const std::string& token, bool colour, Bytes& out) {
        std::vector<std::pair<std::string, std::string>> keys;
        if (!parse_keys(token, keys))
            return false;
        std::vector<float> times;
        std::vector<std::vector<float>> values;
        for (const auto& k : keys) {
            float t;
            std::vector<float> v;
            if (!parse_float(k.first, t) || !parse_floats(k.second, '/', v) || v.size() != (colour ? 3u : 1u))
                return false;
            // Times may not fall, but two equal ones are accepted.
            if (!times.empty() && t < times.back())
                return false;
            times.push_back(t);
            values.push_back(v);
        }
        for (std::size_t i = 0; i < 10; ++i)
            put_f32(out, times[i < times.size() ? i : times.size() - 1]);
        for (std::size_t i = 0; i < 10; ++i)
            for (float x : values[i < values.size() ? i : values.size() - 1])
                put_f32(out, x);
        return true;
    }

    // State bytes that a simulate operator adds to its system's total. The cases are positions in
    // simulate_ops: 9 turbulence, 11 emit_by_rate, 12 emit_bursts, 13 height_grid_collision, 16
    // follow_local_space.
    static std::uint32_t state_size(std::uint32_t kind, const Bytes& record) {
        switch (kind) {
        case 9:
        case 11:
        case 12: return 8;
        case 13: {
            // Bytes 28 to 31 are the u32 argument, after three channels (12 bytes) and four floats
            // (16). With n = 8 the state is 4 + 20 + 4 x 64 = 280 bytes.
            const std::uint64_t n = record[28] | record[29] << 8 | record[30] << 16 | std::uint64_t(record[31]) << 24;
            return static_cast<std::uint32_t>(4 + 20 + 4 * n * n);
        }
        case 16: return 68;
        default: return 0;
        }
    }

    // Runs once all systems are known. A name is looked up before a number is tried, so a system
    // called "1" is found even if its index is another; among equal names the first wins.
    bool resolve_systems() {
        for (const SystemReference& ref : references_) {
            std::uint32_t index = 0;
            while (index < systems_.size() && systems_[index].name != ref.name)
                ++index;
            long long n;
            if (index == systems_.size()) {
                if (!parse_integer(ref.name, 0, static_cast<long long>(systems_.size()) - 1, n)) {
                    // Points the error at the line that made the reference, not at the last one
                    // read.
                    line_ = ref.line;
                    return fail("no system '" + ref.name + "'");
                }
                index = static_cast<std::uint32_t>(n);
            }
            System& s = systems_[ref.system];
            patch_u32((ref.simulate ? s.simulate : s.spawn)[ref.op].record, ref.at, index);
        }
        return true;
    }

    static void put_ops(Bytes& out, const std::vector<Op>& ops) {
        for (const Op& o : ops) {
            put_u32(out, o.kind);
            put_bytes(out, o.record);
        }
    }

    // Writes the duration and the system count, then the blocks. A block is a 124-byte head, the
    // spawn and simulate programs, the billboard entries and last the billboards' programs. The
    // offsets are computed before these parts are joined, so they depend on this order.
    void write(Bytes& out) const {
        out.clear();
        put_f32(out, duration_);
        put_u32(out, static_cast<std::uint32_t>(systems_.size()));
        for (const System& s : systems_) {
            const std::size_t start = out.size();
            Bytes block;
            put_u32(block, s.capacity);
            put_u32(block, static_cast<std::uint32_t>(s.channels.size()));
            put_u32(block, s.stride);
            for (std::size_t k = 0; k < 16; ++k)
                block.push_back(k < s.channels.size() ? static_cast<std::uint8_t>(s.channels[k].size) : 0);
            for (float x : s.pose)
                put_f32(block, x);
            // 12 bytes of counts, 16 channel sizes and 64 bytes of pose make 92; the eight words
            // from 92 to 123 are patched below.
            block.resize(124);
            Bytes spawn, simulate;
            put_ops(spawn, s.spawn);
            put_ops(simulate, s.simulate);
            std::uint32_t state = 0;
            for (const Op& o : s.simulate)
                state += o.state;
            const std::uint32_t spawn_at = 124;
            const std::uint32_t simulate_at = spawn_at + static_cast<std::uint32_t>(spawn.size());
            const std::uint32_t visualisers_at = simulate_at + static_cast<std::uint32_t>(simulate.size());
            // An entry is a zero word and a 228-byte description: 12 bytes in front, 10 x 20 for
            // the element slots, used or not, and 16 at the end.
            const std::uint32_t entries = static_cast<std::uint32_t>(s.billboards.size()) * (4 + 228);
            Bytes visualisers, programs;
            for (std::size_t b = 0; b < s.billboards.size(); ++b) {
                const Billboard& bb = s.billboards[b];
                const std::uint32_t description_at = visualisers_at + static_cast<std::uint32_t>(visualisers.size()) + 4;
                const std::uint32_t program_at = visualisers_at + entries + static_cast<std::uint32_t>(programs.size());
                put_u32(visualisers, 0);
                put_u32(visualisers, bb.material);
                put_u32(visualisers, bb.sort);
                put_u32(visualisers, static_cast<std::uint32_t>(bb.elements.size()));
                for (std::size_t e = 0; e < 10; ++e) {
                    const bool used = e < bb.elements.size();
                    put_u32(visualisers, used ? bb.elements[e].semantic : 0);
                    put_u32(visualisers, used ? bb.elements[e].format : 0);
                    put_u32(visualisers, used ? bb.elements[e].index : 0);
                    put_u32(visualisers, 0);
                    put_u32(visualisers, 0);
                }
                put_u32(visualisers, bb.stride);
                put_u32(visualisers, static_cast<std::uint32_t>(bb.ops.size()));
                // Counts from the description, not from the block. With two billboards the first
                // description lies 4 bytes into the entries and its program 2 x 232 = 464, so 460
                // is stored.
                put_u32(visualisers, bb.ops.empty() ? 0 : program_at - description_at);
                put_u32(visualisers, 0);
                put_ops(programs, bb.ops);
            }
            const auto field = [&](std::size_t at, std::uint32_t v) { patch_u32(block, at, v); };
            field(92, static_cast<std::uint32_t>(s.spawn.size()));
            // An empty program gets offset 0 rather than the place where it would have been.
            field(96, s.spawn.empty() ? 0 : spawn_at);
            field(100, static_cast<std::uint32_t>(s.simulate.size()));
            field(104, s.simulate.empty() ? 0 : simulate_at);
            field(108, state);
            field(112, static_cast<std::uint32_t>(s.billboards.size()));
            field(116, s.billboards.empty() ? 0 : visualisers_at);
            put_bytes(block, spawn);
            put_bytes(block, simulate);
            put_bytes(block, visualisers);
            put_bytes(block, programs);
            // Has to follow the joins above, when the block has its full length.
            field(120, static_cast<std::uint32_t>(block.size()));
            put_bytes(out, block);
            (void)start;
        }
    }

public:
    // A channel that the simulate or visualise program reads but the spawn
    // program never writes keeps, in a new particle, the value of the dead
    // particle whose slot it takes: one line per such system.
    void note_unwritten_channels(std::vector<std::string>& notes) const {
        for (const System& s : systems_) {
            std::vector<std::string> written;
            for (const Op& o : s.spawn) {
                // copy writes its second channel, random frame both, the others their first.
                const std::size_t first = spawn_ops[o.kind].name == std::string("copy") ? 1 : 0;
                const std::size_t last = spawn_ops[o.kind].name == std::string("random_frame") ? 2 : first + 1;
                for (std::size_t c = first; c < last && c < o.channels.size(); ++c)
                    written.push_back(o.channels[c]);
            }
            std::vector<std::string> unwritten;
            // op() records channel names without telling reads from writes, so each channel that a
            // simulate or visualise operator names counts as read. The second search keeps a name
            // from being listed twice.
            const auto check = [&](const Op& o) {
                for (const std::string& c : o.channels)
                    if (std::find(written.begin(), written.end(), c) == written.end() &&
                        std::find(unwritten.begin(), unwritten.end(), c) == unwritten.end())
                        unwritten.push_back(c);
            };
            for (const Op& o : s.simulate)
                check(o);
            for (const Billboard& b : s.billboards)
                for (const Op& o : b.ops)
                    check(o);
            if (unwritten.empty())
                continue;
            std::string names;
            for (const std::string& c : unwritten)
                names += (names.empty() ? "" : ", ") + c;
            notes.push_back("system " + s.name + ": its simulate or visualise program reads " + names +
                            ", which its spawn program never writes: a new particle starts with the value a dead "
                            "one left (write it at spawn, as spawn zero <channel> 4 does)");
        }
    }

private:
    float duration_ = 1.0f;
    std::vector<System> systems_;
    std::vector<SystemReference> references_;
    std::vector<ParticleMaterialUse> material_uses_;
    std::size_t line_ = 0;
    std::size_t error_line_ = 0;
    std::string error_;
};

}  // namespace

// A failure leaves out, materials and notes as they were. On success materials is replaced, while
// notes are appended to what the vector already holds.
bool write_particles_source(const std::string& text, std::vector<std::uint8_t>& out, std::string* why,
                            std::vector<ParticleMaterialUse>* materials, std::vector<std::string>* notes) {
    Parser parser;
    if (!parser.parse(text, out, why))
        return false;
    if (materials)
        *materials = std::move(parser.material_uses());
    if (notes)
        parser.note_unwritten_channels(*notes);
    return true;
}

}  // namespace torven::content
