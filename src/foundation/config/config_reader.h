#pragma once
// Reading a settings file or a render configuration key by key, and the
// words every line about such a file uses.
//
// A ConfigReader stands for one object of a file as its reader takes it: a
// record of a render configuration, a section of the settings. Every read
// names a key and what it takes; the reader checks the value, logs one line
// for a value of another kind (which then reads as absent: the fallback
// applies) and records the key as known. Once a record has been read,
// report_unknown_keys names every key no read asked for, so the keys a file
// may hold are exactly those its readers ask for, where they ask.
//
// The lines (under the system given at construction):
//   <subject>: "<key>" takes <kind>, not <value>; it is ignored
//   <subject> has the unknown key "<key>"
// A key of a section is named by its dotted path from the reader the
// section was opened on ("win32.renderer.vsync"). Kinds and values are
// named in one vocabulary (value_kind_name, describe_value) by every reader.
//
// Values are read from a blob (ConfigView) or from a tree (ConfigTree)
// alike; reading never changes a tree (members are looked up, never
// inserted). A reader holds views into the value it reads, which must
// outlive it. One thread; readers live on the stack.
//
//   ConfigReader target(description, "RenderConfig", "render target \"hdr\"");
//   const i32 width = target.whole("width", -1);
//   target.report_unknown_keys();

#include "foundation/config/config_tree.h"
#include "foundation/config/config_view.h"
#include "foundation/core/log.h"
#include "foundation/core/types.h"

namespace torven {

// A value of a blob or of a tree, as readers see it.
class ConfigValue {
public:
    enum Type : u8 { nil, flag, whole, fraction, text, array, object, bytes };

    ConfigValue() = default;
    ConfigValue(const ConfigView& view);  // NOLINT: both forms read alike
    ConfigValue(const ConfigTree& tree);  // NOLINT

    Type type() const;
    bool is_nil() const { return type() == nil; }
    // Scalar reads give the value when the type matches and false, 0 or ""
    // otherwise; to_number also converts a whole number.
    bool to_flag() const;
    i32 to_whole() const;
    f32 to_number() const;
    const char* to_text() const;
    // Elements of an array, members of an object; 0 otherwise.
    u32 size() const;
    // The member of an object (nil when absent or not an object).
    ConfigValue get(const char* key) const;
    // Element index of an array (nil past its end).
    ConfigValue at(u32 index) const;
    // Calls visit(key, value) for each member of an object, in order.
    template <class Visit>
    void for_each_member(Visit visit) const;

    // The view this value was made from; nil for a tree's value.
    const ConfigView& view() const { return view_; }
    // The tree this value was made from; null for a view's value.
    const ConfigTree* tree() const { return tree_; }

private:
    ConfigView view_;
    const ConfigTree* tree_ = nullptr;
};

// What a key takes.
enum class ValueKind : u8 {
    text,             // "a text"
    flag,             // "true or false"
    whole,            // "a whole number": an int, or a float of whole value in the i32 range
    positive_whole,   // "a whole number above 0"
    number,           // "a number": a whole number or a fraction
    positive_number,  // "a number above 0"
    object,           // "an object"
    array,            // "an array"
    any,              // "a value": not checked
};

const char* value_kind_name(ValueKind kind);
bool value_has_kind(const ConfigValue& value, ValueKind kind);
// The value as a whole number: an int, or a finite float of whole value
// within the i32 range; false otherwise.
bool whole_number(const ConfigValue& value, i32& out);

// How lines show a value: the text "x" (cut at 48 bytes), the number 5,
// true, false, an array, an object, a byte string, nothing. Returns out.
constexpr u32 value_description_size = 80;
const char* describe_value(const ConfigValue& value, char (&out)[value_description_size]);

class ConfigReader {
public:
    // Reads object (a value of another type reads as empty, its keys
    // absent). Lines go to system (null: no line) about subject (copied).
    ConfigReader(const ConfigValue& object, const char* system, const char* subject);

    // The object under key, read by a reader of its own that names its keys
    // by their path from this reader and shares its subject; key is known
    // here. A value of another kind than an object is named here, and the
    // section reads as empty.
    ConfigReader section(const char* key);

    const char* text(const char* key, const char* fallback);
    bool flag(const char* key, bool fallback);
    // kind: whole or positive_whole.
    i32 whole(const char* key, i32 fallback, ValueKind kind = ValueKind::whole);
    // kind: number or positive_number.
    f32 number(const char* key, f32 fallback, ValueKind kind = ValueKind::number);
    // Nil unless the value is an object (an array).
    ConfigValue object(const char* key);
    ConfigValue array(const char* key);
    // The value whatever its kind (nil when absent): for keys whose reader
    // refuses a wrong value itself, or takes more than one kind.
    ConfigValue value(const char* key);
    // The text under key, or null when it is absent or of another kind,
    // without a line: for a key whose reader refuses a record without it.
    const char* required_text(const char* key);
    // Records key as known without reading it (a key that another reader of
    // the same record takes).
    void accept(const char* key);

    // Up to two elements of the array under key, each of kind (whole or
    // number; a number is truncated toward zero). A value that is no array
    // is named as taking "an array of two <kind>s", an element of another
    // kind, beyond the whole numbers' range, or missing by its position (the
    // first such only, as one mistake of the key); each element not read keeps
    // out's value. Returns which elements were read (bit 0: the first).
    u32 pair(const char* key, ValueKind kind, i32 (&out)[2]);

    // "<subject>: "<key>" takes <takes>, not <value>" in out: the line of a
    // wrong kind without its consequence, for a reader that ends start-up
    // on it. Returns out.
    const char* wrong_kind_text(char (&out)[256], const char* key, const char* takes, const ConfigValue& value) const;
    // Logs line, a printf format whose first two conversions take the
    // subject and the key ("%s: \"%s\" names \"%s\", which ..."), and
    // counts it as a mistake. The whole line is one literal, as a reader of
    // the sources finds it.
    template <class... Args>
    void report(const char* key, const char* line, Args... args) {
        char name[96];
        ++mistakes_;
        if (system_)
            log_message(system_, line, subject_, named(key, name), args...);
    }
    // Logs "<subject> has the unknown key "<key>"" for every member no read
    // asked for (a section names its own). Counts them as mistakes.
    void report_unknown_keys();

    // Names the record anew (once its name has been read). Copied.
    void set_subject(const char* subject);

    // Lines logged by this reader.
    u32 mistakes() const { return mistakes_; }
    const char* subject() const { return subject_; }
    const ConfigValue& object_value() const { return object_; }

    // Keys one reader records as known: more than the largest record of
    // the render configuration or the settings reads. A reader asking for
    // more asserts in debug; in release it names no key unknown afterwards
    // rather than naming a key it did read.
    static constexpr u32 max_keys = 64;

private:

    // The value under key, key recorded as known; nil when absent.
    ConfigValue take(const char* key);
    // The value under key when it has kind; nil otherwise (a value of
    // another kind named).
    ConfigValue checked(const char* key, ValueKind kind);
    // The place of key among the known keys (recorded when new).
    u32 known_index(const char* key);
    // Logs that key's value takes what, not value; once per key, however
    // often it is read.
    void wrong_kind(const char* key, const char* what, const ConfigValue& value);
    // key as lines name it: with this reader's path in front.
    const char* named(const char* key, char (&out)[96]) const;

    ConfigValue object_;
    const char* system_;
    char subject_[160];
    char path_[64];  // "win32.renderer." for a section
    const char* known_[max_keys];
    bool named_[max_keys];  // the key's mistake has its line
    u32 known_count_ = 0;
    u32 mistakes_ = 0;
    bool overflowed_ = false;  // a key was read past max_keys
};

template <class Visit>
void ConfigValue::for_each_member(Visit visit) const {
    if (tree_) {
        if (tree_->type == ConfigTree::type_object)
            for (const auto& member : tree_->object)
                visit(member.key.c_str(), ConfigValue(member.value));
        return;
    }
    const u32 count = view_.type() == ConfigView::type_object ? view_.size() : 0;
    for (u32 i = 0; i < count; ++i) {
        const char* key = nullptr;
        const ConfigView member = view_.entry_at(static_cast<int>(i), &key);
        visit(key ? key : "", ConfigValue(member));
    }
}

}  // namespace torven
