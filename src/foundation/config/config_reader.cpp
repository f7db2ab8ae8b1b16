/*
 * Reads typed values from a configuration object and logs those of the wrong kind and the keys
 * nobody asked for. ConfigValue gives trees and views one interface, and the kind functions judge
 * and describe such a value. The reads that take a fallback go through checked, which records the
 * key, tests the kind and reports a mismatch through wrong_kind. The table of recorded keys is
 * what report_unknown_keys compares the object's members with, so it has to be called after the
 * last read.
 */
#include "foundation/config/config_reader.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "foundation/core/assert.h"
#include "foundation/core/log.h"

namespace torven {

// Values.

ConfigValue::ConfigValue(const ConfigView& view) : view_(view) {}

// Only the address is kept, so the tree has to outlive this value. Once tree_ is set, the
// accessors below leave view_ aside.
ConfigValue::ConfigValue(const ConfigTree& tree) : tree_(&tree) {}

// Byte strings come only from trees. A type without a case here reads as nil, which the reader
// treats like a missing key.
ConfigValue::Type ConfigValue::type() const {
    if (tree_) {
        switch (tree_->type) {
        case ConfigTree::type_bool: return flag;
        case ConfigTree::type_int: return whole;
        case ConfigTree::type_float: return fraction;
        case ConfigTree::type_string: return text;
        case ConfigTree::type_bytes: return bytes;
        case ConfigTree::type_array: return array;
        case ConfigTree::type_object: return object;
        default: return nil;
        }
    }
    switch (view_.type()) {
    case ConfigView::type_bool: return flag;
    case ConfigView::type_int: return whole;
    case ConfigView::type_float: return fraction;
    case ConfigView::type_string: return text;
    case ConfigView::type_array: return array;
    case ConfigView::type_object: return object;
    default: return nil;
    }
}

// A tree of another type reads as false; the type is tested first because bool_value means nothing
// for the others.
bool ConfigValue::to_flag() const {
    if (tree_)
        return tree_->type == ConfigTree::type_bool && tree_->bool_value;
    return view_.to_bool();
}

i32 ConfigValue::to_whole() const {
    if (tree_)
        return tree_->type == ConfigTree::type_int ? tree_->int_value : 0;
    return view_.to_int();
}

// Whole numbers are taken as well, so a key written as 2 can be read as 2.0.
f32 ConfigValue::to_number() const {
    if (tree_)
        return tree_->type == ConfigTree::type_int || tree_->type == ConfigTree::type_float ? tree_->to_float() : 0.0f;
    return view_.to_float();
}

const char* ConfigValue::to_text() const {
    if (tree_)
        return tree_->type == ConfigTree::type_string ? tree_->string.c_str() : "";
    // A view's null text becomes an empty one, so that callers can compare or print the result
    // without a test.
    const char* text_value = view_.to_string();
    return text_value ? text_value : "";
}

u32 ConfigValue::size() const {
    if (!tree_)
        return view_.size();
    if (tree_->type == ConfigTree::type_array)
        return tree_->array.size();
    return tree_->type == ConfigTree::type_object ? tree_->object.size() : 0;
}

// For a tree, a null key, a missing key or a value that is no object gives nil, so lookups can be
// chained and tested once at the end.
ConfigValue ConfigValue::get(const char* key) const {
    if (!tree_)
        return ConfigValue(view_.get(key));
    if (tree_->type != ConfigTree::type_object || !key)
        return ConfigValue();
    auto it = tree_->object.find(String(key));
    return it == tree_->object.end() ? ConfigValue() : ConfigValue(it->value);
}

ConfigValue ConfigValue::at(u32 index) const {
    if (!tree_)
        return ConfigValue(view_.at(static_cast<int>(index)));
    if (tree_->type != ConfigTree::type_array || index >= tree_->array.size())
        return ConfigValue();
    return ConfigValue(tree_->array[index]);
}

// The vocabulary.

const char* value_kind_name(ValueKind kind) {
    // The phrases are worded to follow "takes" in the reader's messages, as in: "width" takes a
    // whole number, not an array.
    switch (kind) {
    case ValueKind::text: return "a text";
    case ValueKind::flag: return "true or false";
    case ValueKind::whole: return "a whole number";
    case ValueKind::positive_whole: return "a whole number above 0";
    case ValueKind::number: return "a number";
    case ValueKind::positive_number: return "a number above 0";
    case ValueKind::object: return "an object";
    case ValueKind::array: return "an array";
    case ValueKind::any: break;
    }
    return "a value";
}

// Takes a fraction that has no fractional part: 3.0 gives 3, while 3.5 is refused. On false, out
// keeps its value, which ConfigReader::whole relies on for its fallback.
bool whole_number(const ConfigValue& value, i32& out) {
    if (value.type() == ConfigValue::whole) {
        out = value.to_whole();
        return true;
    }
    if (value.type() != ConfigValue::fraction)
        return false;
    const f32 number = value.to_number();
    // The range is tested before the cast, whose result is undefined outside i32. Written as a
    // negated test, it refuses NaN too. The upper end is excluded because 2147483647 has no exact
    // f32; the nearest is 2147483648.
    if (!(number >= -2147483648.0f && number < 2147483648.0f) || std::trunc(number) != number)
        return false;
    out = static_cast<i32>(number);
    return true;
}

bool value_has_kind(const ConfigValue& value, ValueKind kind) {
    const ConfigValue::Type type = value.type();
    i32 whole = 0;
    switch (kind) {
    case ValueKind::text: return type == ConfigValue::text;
    case ValueKind::flag: return type == ConfigValue::flag;
    case ValueKind::whole: return whole_number(value, whole);
    case ValueKind::positive_whole: return whole_number(value, whole) && whole > 0;
    case ValueKind::number: return type == ConfigValue::whole || (type == ConfigValue::fraction && std::isfinite(value.to_number()));
    // Zero and NaN fail the comparison, and infinity fails isfinite.
    case ValueKind::positive_number:
        return (type == ConfigValue::whole || type == ConfigValue::fraction) && value.to_number() > 0.0f &&
               std::isfinite(value.to_number());
    case ValueKind::object: return type == ConfigValue::object;
    case ValueKind::array: return type == ConfigValue::array;
    case ValueKind::any: return true;
    }
    return false;
}

// Returns out, so the call can stand directly among the arguments of a message. A text is cut to
// 48 bytes, which bounds what a long value adds to a line.
const char* describe_value(const ConfigValue& value, char (&out)[value_description_size]) {
    switch (value.type()) {
    case ConfigValue::flag: std::snprintf(out, sizeof out, "%s", value.to_flag() ? "true" : "false"); break;
    case ConfigValue::whole: std::snprintf(out, sizeof out, "the number %d", value.to_whole()); break;
    case ConfigValue::fraction:
        std::snprintf(out, sizeof out, "the number %g", static_cast<double>(value.to_number()));
        break;
    case ConfigValue::text: std::snprintf(out, sizeof out, "the text \"%.48s\"", value.to_text()); break;
    case ConfigValue::array: std::snprintf(out, sizeof out, "an array"); break;
    case ConfigValue::object: std::snprintf(out, sizeof out, "an object"); break;
    case ConfigValue::bytes: std::snprintf(out, sizeof out, "a byte string"); break;
    case ConfigValue::nil: std::snprintf(out, sizeof out, "nothing"); break;
    }
    return out;
}

// The reader.

ConfigReader::ConfigReader(const ConfigValue& object, const char* system, const char* subject)
    : object_(object.type() == ConfigValue::object ? object : ConfigValue()), system_(system) {
    // The subject is copied, and cut if it is too long for subject_. With a null system_ nothing
    // is logged, but mistakes are still counted.
    std::snprintf(subject_, sizeof subject_, "%s", subject ? subject : "");
    path_[0] = 0;
}

// Changes only how later messages begin; the recorded keys and the mistake count stay.
void ConfigReader::set_subject(const char* subject) {
    std::snprintf(subject_, sizeof subject_, "%s", subject ? subject : "");
}

// Puts the section path before the key, so "width" read in the section "display" is shown as
// "display.width". A name too long for out is cut.
const char* ConfigReader::named(const char* key, char (&out)[96]) const {
    std::snprintf(out, sizeof out, "%s%s", path_, key);
    return out;
}

// The key is recorded before the lookup, whether or not the object holds it.
ConfigValue ConfigReader::take(const char* key) {
    accept(key);
    return object_.get(key);
}

// Finds the key by its text or adds it. The table keeps the pointer, not a copy, so a key has to
// stay valid as long as the reader uses it; string literals do.
u32 ConfigReader::known_index(const char* key) {
    for (u32 i = 0; i < known_count_; ++i)
        if (std::strcmp(known_[i], key) == 0)
            return i;
    TORVEN_ASSERT(known_count_ < max_keys, "a record read by more than %u keys", max_keys);
    if (known_count_ == max_keys) {
        // max_keys as the result means "not recorded": wrong_kind tests for it before it indexes
        // named_, and overflowed_ turns report_unknown_keys off, which would otherwise name keys
        // that were in fact read.
        overflowed_ = true;
        return max_keys;
    }
    known_[known_count_] = key;
    named_[known_count_] = false;
    return known_count_++;
}

// Makes a key known without reading it, for one that is handled elsewhere and must not be named as
// unknown.
void ConfigReader::accept(const char* key) { known_index(key); }

// Builds the text for a caller that reports the mistake itself; unlike wrong_kind it neither logs,
// counts nor marks the key.
const char* ConfigReader::wrong_kind_text(char (&out)[256], const char* key, const char* takes,
                                         const ConfigValue& value) const {
    char shown[value_description_size];
    char name[96];
    std::snprintf(out, sizeof out, "%s: \"%s\" takes %s, not %s", subject_, named(key, name), takes,
                  describe_value(value, shown));
    return out;
}

void ConfigReader::wrong_kind(const char* key, const char* what, const ConfigValue& value) {
    // A key already named returns before the count, so reading it twice is one mistake. A key past
    // the full table has no mark and is named on each wrong read.
    const u32 index = known_index(key);
    if (index < max_keys && named_[index])
        return;
    if (index < max_keys)
        named_[index] = true;
    char shown[value_description_size];
    char name[96];
    ++mistakes_;
    if (system_)
        log_message(system_, "%s: \"%s\" takes %s, not %s; it is ignored", subject_, named(key, name), what,
                    describe_value(value, shown));
}

ConfigReader ConfigReader::section(const char* key) {
    // object records the key here and reports a wrong kind under this reader's path; the section's
    // reader then starts from nil and its reads give their fallbacks. This reader's
    // report_unknown_keys does not look inside the section, so the section's reader has to be
    // asked as well.
    ConfigReader reader(object(key), system_, subject_);
    // The path is for lines alone: a longer one is cut, still ending in '.'.
    const int length = std::snprintf(reader.path_, sizeof reader.path_, "%s%s.", path_, key);
    // snprintf returns the length the whole text would need, so a length at or above the size
    // means it was cut; the last character then sits just before the terminating zero.
    if (length >= static_cast<int>(sizeof reader.path_))
        reader.path_[sizeof reader.path_ - 2] = '.';
    return reader;
}

// Nil stands for both a missing key and a wrong kind, so the callers need one test to choose their
// fallback; only the wrong kind is reported.
ConfigValue ConfigReader::checked(const char* key, ValueKind kind) {
    const ConfigValue found = take(key);
    if (found.is_nil() || value_has_kind(found, kind))
        return found;
    wrong_kind(key, value_kind_name(kind), found);
    return ConfigValue();
}

// The result is not a copy: it points into the configuration or is the fallback itself.
const char* ConfigReader::text(const char* key, const char* fallback) {
    const ConfigValue found = checked(key, ValueKind::text);
    return found.is_nil() ? fallback : found.to_text();
}

bool ConfigReader::flag(const char* key, bool fallback) {
    const ConfigValue found = checked(key, ValueKind::flag);
    return found.is_nil() ? fallback : found.to_flag();
}

i32 ConfigReader::whole(const char* key, i32 fallback, ValueKind kind) {
    i32 value = fallback;
    // A nil value makes whole_number return false and leave the fallback in place. With
    // positive_whole, 8.0 gives 8, while -1 is reported and gives the fallback.
    whole_number(checked(key, kind), value);
    return value;
}

f32 ConfigReader::number(const char* key, f32 fallback, ValueKind kind) {
    const ConfigValue found = checked(key, kind);
    return found.is_nil() ? fallback : found.to_number();
}

ConfigValue ConfigReader::object(const char* key) { return checked(key, ValueKind::object); }

ConfigValue ConfigReader::array(const char* key) { return checked(key, ValueKind::array); }

// Records the key but tests no kind, for callers that accept several kinds and judge the value
// themselves.
ConfigValue ConfigReader::value(const char* key) { return take(key); }

// Null covers both a missing key and a wrong kind, and neither is logged here, so the caller has
// to report it. An empty text is returned as it is.
const char* ConfigReader::required_text(const char* key) {
    const ConfigValue found = take(key);
    return found.type() == ConfigValue::text ? found.to_text() : nullptr;
}

// Returns a mask with bit i set when out[i] was written; the other sides keep what the caller put
// there. With whole numbers, [1280 "x"] gives 1 and leaves out[1] alone, and [1280 720] gives 3.
// Elements after the second are not looked at.
u32 ConfigReader::pair(const char* key, ValueKind kind, i32 (&out)[2]) {
    const ConfigValue found = take(key);
    if (found.is_nil())
        return 0;
    char what[96];
    std::snprintf(what, sizeof what, "an array of two %s such as [1280 720]",
                  kind == ValueKind::whole ? "whole numbers" : "numbers");
    if (found.type() != ConfigValue::array) {
        wrong_kind(key, what, found);
        return 0;
    }
    u32 read = 0;
    bool named_one = false;
    for (u32 i = 0; i < 2; ++i) {
        const ConfigValue element = found.at(i);
        i32 value = 0;
        bool ok = kind == ValueKind::whole ? whole_number(element, value) : value_has_kind(element, kind);
        // Beyond the whole numbers' range the element is a mistake of its
        // own, not a side of 2147483647: the text keeps a whole number past
        // it at the range's end, so that end stands for "or more".
        const char* beyond = nullptr;
        // Only whole elements need this test, since a fraction beyond the range has already failed
        // whole_number. The lowest value is written as a difference because 2147483648 does not
        // fit an int.
        if (ok && kind == ValueKind::whole && element.type() == ConfigValue::whole &&
            (value == 2147483647 || value == -2147483647 - 1))
            beyond = value > 0 ? "a whole number of 2147483647 or more" : "a whole number of -2147483648 or less";
        if (ok && kind != ValueKind::whole) {
            // Truncated toward zero.
            const f32 number = element.to_number();
            // The limits come before the cast, which has no defined result outside i32. Within
            // them 719.9 becomes 719 and -0.5 becomes 0.
            if (number >= 2147483648.0f || number <= -2147483648.0f)
                ok = false;
            else
                value = static_cast<i32>(number);
        }
        if (ok && !beyond) {
            out[i] = value;
            read |= 1u << i;
        } else if (!named_one) {
            // The first element in the way is named; the other is still read.
            named_one = true;
            char shown[value_description_size];
            char name[96];
            ++mistakes_;
            if (system_)
                log_message(system_, "%s: \"%s\" takes %s; its element %u is %s", subject_, named(key, name), what,
                            i, beyond ? beyond : i < found.size() ? describe_value(element, shown) : "missing");
        }
    }
    return read;
}

void ConfigReader::report_unknown_keys() {
    if (overflowed_)
        return;  // a key past the table was read but not recorded
    // Only the object's direct members are visited. The return in the loop leaves the lambda
    // alone, so the walk goes on with the next member.
    object_.for_each_member([this](const char* key, const ConfigValue&) {
        for (u32 i = 0; i < known_count_; ++i)
            if (std::strcmp(known_[i], key) == 0)
                return;
        char name[96];
        // No mark is kept here, so a second call would count and name the same keys again.
        ++mistakes_;
        if (system_)
            log_message(system_, "%s has the unknown key \"%s\"", subject_, named(key, name));
    });
}

}  // namespace torven
