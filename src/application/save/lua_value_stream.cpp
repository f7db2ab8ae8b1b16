#include "application/save/lua_value_stream.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "foundation/io/stream_writer.h"

namespace torven {

namespace {

// Single precision as the conversion of the machine gives it; finite numbers
// beyond the float range become infinities without a language-level overflow.
f32 to_float32(lua_Number number) {
    constexpr lua_Number largest = std::numeric_limits<f32>::max();
    if (std::isfinite(number) && std::fabs(number) > largest)
        return number > 0 ? std::numeric_limits<f32>::infinity() : -std::numeric_limits<f32>::infinity();
    return static_cast<f32>(number);
}

// Lua stack slots one level of a table needs: the table, a key and a value,
// and one more for a conversion.
constexpr int slots_per_level = 4;

class ValueWriter {
public:
    ValueWriter(lua_State* state, StreamWriter& writer, const LuaVector3Binding& vectors,
                LuaValueOmissions* omissions)
        : state_(state), writer_(&writer), vectors_(&vectors), omissions_(omissions) {}

    // Records the value at index as left out when the binding names it; the
    // keys of the tables being written give its path.
    void note_left_out(int index) {
        const char* name = omissions_ ? vectors_->unsaved_name(state_, index) : nullptr;
        if (!name)
            return;
        char path[128] = {};
        u32 used = 0;
        for (u32 level = 0; level < depth_; ++level)
            used = append_key(path, used, key_at_[level], level == 0);
        if (depth_ == 0)
            std::snprintf(path, sizeof path, "the value");
        char entry[192];
        std::snprintf(entry, sizeof entry, "%s (a %s)", path, name);
        omissions_->add(entry);
    }

    // Writes the value at the absolute index; false when the stream cannot be
    // completed.
    bool write(int index) {
        if (!pad())
            return false;
        f32 xyz[3];
        switch (lua_type(state_, index)) {
        case LUA_TBOOLEAN:
            return put(LuaValueStream::tag_boolean) && put(lua_toboolean(state_, index) ? 1u : 0u);
        case LUA_TNUMBER: {
            const f32 number = to_float32(lua_tonumber(state_, index));
            return put(LuaValueStream::tag_number) && writer_->write(&number, 4);
        }
        case LUA_TSTRING: {
            size_t length = 0;
            const char* text = lua_tolstring(state_, index, &length);
            if (length > 0xFFFFFFFFu)
                return false;
            return put(LuaValueStream::tag_string) && put(static_cast<u32>(length)) &&
                   writer_->write(text, static_cast<u32>(length));
        }
        case LUA_TTABLE:
            return write_table(index);
        default:
            if (vectors_->to_vector3(state_, index, xyz))
                return put(LuaValueStream::tag_vector3) && writer_->write(xyz, sizeof xyz);
            return true;  // no encoding: nothing beyond the padding
        }
    }

    // Records the value at index, written alone, as left out when the
    // binding names it (the stream then holds nothing).
    void note_left_out_alone(int index) {
        f32 xyz[3];
        const int type = lua_type(state_, index);
        if (type != LUA_TBOOLEAN && type != LUA_TNUMBER && type != LUA_TSTRING && type != LUA_TTABLE &&
            !vectors_->to_vector3(state_, index, xyz))
            note_left_out(index);
    }

    // The padding alone, as for a value without an encoding.
    bool write_nothing() { return pad(); }

private:
    bool write_table(int index) {
        if (depth_ == LuaValueStream::max_depth || !lua_checkstack(state_, slots_per_level))
            return false;
        open_[depth_++] = lua_topointer(state_, index);
        bool ok = put(LuaValueStream::tag_table);
        lua_pushnil(state_);
        while (ok && lua_next(state_, index)) {
            const int value = lua_gettop(state_);
            const int key = value - 1;
            key_at_[depth_ - 1] = key;
            if (has_encoding(value) && has_encoding(key))
                ok = write(value) && write(key);
            else if (has_encoding(key))
                note_left_out(value);
            lua_pop(state_, 1);
        }
        if (!ok) {
            // lua_next stopped early: the key is still on the stack.
            lua_pop(state_, 1);
            return false;
        }
        --depth_;
        return put(LuaValueStream::tag_table_end);
    }

    bool has_encoding(int index) const {
        f32 ignored[3];
        switch (lua_type(state_, index)) {
        case LUA_TBOOLEAN:
        case LUA_TNUMBER:
        case LUA_TSTRING:
            return true;
        case LUA_TTABLE:
            return !is_open(lua_topointer(state_, index));
        default:
            return vectors_->to_vector3(state_, index, ignored);
        }
    }

    // True for a table that is being written further up: writing it again
    // would never end.
    bool is_open(const void* table) const {
        for (u32 i = 0; i < depth_; ++i) {
            if (open_[i] == table)
                return true;
        }
        return false;
    }

    bool pad() {
        static const u8 zeros[4] = {};
        const u32 misaligned = static_cast<u32>(writer_->position() & 3);
        return misaligned == 0 || writer_->write(zeros, 4 - misaligned);
    }

    bool put(u32 word) { return writer_->write(&word, 4); }

    // Appends the key at index to path at used ("name", ".name", "[3]");
    // returns the new length. Never writes past the path.
    u32 append_key(char (&path)[128], u32 used, int index, bool first) const {
        const u32 room = static_cast<u32>(sizeof path) - used;
        int added = 0;
        if (lua_type(state_, index) == LUA_TSTRING)
            added = std::snprintf(path + used, room, "%s%s", first ? "" : ".", lua_tostring(state_, index));
        else if (lua_type(state_, index) == LUA_TNUMBER)
            added = std::snprintf(path + used, room, "[%g]", static_cast<double>(lua_tonumber(state_, index)));
        else
            added = std::snprintf(path + used, room, "[%s]", lua_toboolean(state_, index) ? "true" : "false");
        return added < 0 ? used : (static_cast<u32>(added) < room ? used + static_cast<u32>(added) : used + room - 1);
    }

    lua_State* state_;
    StreamWriter* writer_;
    const LuaVector3Binding* vectors_;
    LuaValueOmissions* omissions_;
    const void* open_[LuaValueStream::max_depth];
    int key_at_[LuaValueStream::max_depth] = {};  // the stack index of each open table's key
    u32 depth_ = 0;
};

class ValueReader {
public:
    ValueReader(LuaValueStreamCursor& cursor, const LuaVector3Binding& vectors)
        : in_(&cursor), state_(cursor.state), vectors_(&vectors) {}

    // Pushes one value; false with nothing pushed.
    bool read(u32 depth) {
        const u32 aligned = (static_cast<u64>(in_->position) + 3) & ~3ull;
        if (aligned > in_->size)
            return false;
        in_->position = aligned;
        u32 tag;
        if (!take(&tag, 4))
            return false;
        switch (tag) {
        case LuaValueStream::tag_table:
            return read_table(depth + 1);
        case LuaValueStream::tag_number: {
            f32 number;
            if (!take(&number, 4))
                return false;
            lua_pushnumber(state_, number);
            return true;
        }
        case LuaValueStream::tag_string: {
            u32 length;
            if (!take(&length, 4) || length > in_->remaining())
                return false;
            lua_pushlstring(state_, reinterpret_cast<const char*>(in_->begin + in_->position), length);
            in_->position += length;
            return true;
        }
        case LuaValueStream::tag_boolean: {
            u32 flag;
            if (!take(&flag, 4))
                return false;
            lua_pushboolean(state_, flag != 0);
            return true;
        }
        case LuaValueStream::tag_vector3: {
            f32 xyz[3];
            if (!take(xyz, sizeof xyz))
                return false;
            vectors_->push_vector3(state_, xyz);
            return true;
        }
        default:
            return false;
        }
    }

private:
    bool read_table(u32 depth) {
        if (depth > LuaValueStream::max_depth || !lua_checkstack(state_, slots_per_level))
            return false;
        lua_createtable(state_, 0, 0);
        for (;;) {
            // The end word follows the last entry without padding.
            u32 word;
            if (!peek(&word)) {
                lua_pop(state_, 1);
                return false;
            }
            if (word == LuaValueStream::tag_table_end) {
                in_->position += 4;
                return true;
            }
            if (!read(depth)) {
                lua_pop(state_, 1);
                return false;
            }
            if (!read(depth)) {
                lua_pop(state_, 2);
                return false;
            }
            if (lua_type(state_, -1) == LUA_TNUMBER) {
                lua_pushnumber(state_, static_cast<lua_Number>(lua_tointeger(state_, -1)));
                lua_replace(state_, -2);
            }
            // table, value, key -> table, key, value
            lua_insert(state_, -2);
            lua_rawset(state_, -3);
        }
    }

    bool peek(u32* word) const {
        if (in_->remaining() < 4)
            return false;
        std::memcpy(word, in_->begin + in_->position, 4);
        return true;
    }

    bool take(void* destination, u32 count) {
        if (in_->remaining() < count)
            return false;
        std::memcpy(destination, in_->begin + in_->position, count);
        in_->position += count;
        return true;
    }

    LuaValueStreamCursor* in_;
    lua_State* state_;
    const LuaVector3Binding* vectors_;
};

}  // namespace

void LuaValueOmissions::add(const char* entry) {
    ++count;
    // Entries stay sorted; past `kept` the greatest is dropped.
    u32 at = 0;
    while (at < held_ && std::strcmp(entries_[at], entry) <= 0)
        ++at;
    if (at < kept) {
        const u32 last = held_ < kept ? held_ : kept - 1;
        for (u32 i = last; i > at; --i)
            std::memcpy(entries_[i], entries_[i - 1], sizeof entries_[i]);
        const size_t entry_size = strnlen(entry, sizeof entries_[at] - 1);
        std::memcpy(entries_[at], entry, entry_size);
        entries_[at][entry_size] = '\0';
        if (held_ < kept)
            ++held_;
    }
    // Six bytes stay free for the ", ..." of a list cut short.
    size_t length = 0;
    cut = false;
    text[0] = '\0';
    for (u32 i = 0; i < held_; ++i) {
        const size_t size = std::strlen(entries_[i]);
        const size_t comma = i ? 2 : 0;
        if (length + comma + size + 6 > sizeof text) {
            cut = true;
            break;
        }
        std::memcpy(text + length, ", ", comma);
        std::memcpy(text + length + comma, entries_[i], size + 1);
        length += comma + size;
    }
    if (cut || count > held_) {
        std::memcpy(text + length, ", ...", 6);
        cut = true;
    }
}

bool LuaValueStream::write(lua_State* state, StreamWriter& writer, const LuaVector3Binding& vectors,
                           LuaValueOmissions* omissions) {
    ValueWriter out(state, writer, vectors, omissions);
    const int top = lua_gettop(state);
    if (top == 0)
        return out.write_nothing() && !writer.failed();
    out.note_left_out_alone(top);
    return out.write(top) && !writer.failed();
}

bool LuaValueStream::read(LuaValueStreamCursor& cursor, const LuaVector3Binding& vectors) {
    if (!cursor.state || (!cursor.begin && cursor.size > 0))
        return false;
    if (!lua_checkstack(cursor.state, slots_per_level))
        return false;
    const int top = lua_gettop(cursor.state);
    ValueReader in(cursor, vectors);
    if (in.read(0))
        return true;
    lua_settop(cursor.state, top);
    return false;
}

}  // namespace torven
