// The "state_machine" description of scene_source.h: layers of named
// states whose speeds and blend weights are small postfix expressions over
// the machine's variables, written as the engine's loader reads them.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "content/content_ids.h"
#include "content/description_reading.h"
#include "content/scene_source.h"

namespace torven::content {

namespace {

using namespace description;

// An expression: a number, a variable's name, or a postfix list of them and
// function words, appended to code as words ending with an end word. The
// engine's dry run checks the stack when the resource loads.
bool append_expression(const Value& value, const std::vector<std::string>& variables, std::vector<std::uint32_t>& code,
                       const std::string& where, std::string* error) {
    // The code word for each function word. Operands come before their function: with speed as
    // variable 0, the list speed, 2, "*" becomes 0x03000000, 0x02000000, 0x40000000, 2,
    // 0x04000000.
    static const std::pair<const char*, std::uint32_t> functions[] = {
        {"+", 0}, {"-", 1}, {"*", 2}, {"/", 3}, {"neg", 4}, {"sin", 6}, {"cos", 7}, {"match", 8}, {"match2", 9},
        {"abs", 10}};
    // Wraps a lone value so that it runs through the same loop as a list. It must outlive the
    // loop, because items may refer to it.
    const std::vector<Value> single{value};
    const std::vector<Value>& items = value.type == Value::Type::array ? value.elements : single;
    if (items.empty())
        return refuse(error, where + ": an expression is empty");
    for (const Value& item : items) {
        if (is_number(item)) {
            const float v = number_of(item);
            if (!std::isfinite(v))
                return refuse(error, where + ": a number of the expression is not finite");
            std::uint32_t bits;
            std::memcpy(&bits, &v, 4);
            // A number takes two words, this marker and then its float bits: 1.0 gives 0x02000000,
            // 0x3F800000.
            code.push_back(0x02000000u);
            code.push_back(bits);
            continue;
        }
        if (item.type != Value::Type::string)
            return refuse(error, where + ": an expression holds numbers, variables and function words");
        const auto function = std::find_if(std::begin(functions), std::end(functions),
                                           [&](const auto& f) { return item.text == f.first; });
        // A variable is stored by its position in the list, in the low bits of one word: the third
        // variable gives 0x03000002. The order of variables must therefore match the one written
        // to the resource.
        const auto variable = std::find(variables.begin(), variables.end(), item.text);
        // Function words are tested first, so a variable named "sin" or "abs" cannot be reached
        // from an expression.
        if (function != std::end(functions))
            code.push_back(function->second);
        else if (variable != variables.end())
            code.push_back(0x03000000u | static_cast<std::uint32_t>(variable - variables.begin()));
        else
            return refuse(error, where + ": \"" + item.text + "\" is no variable or function word");
    }
    // Expressions share one code vector and are stored by start offset alone, so this word is what
    // marks where each one stops.
    code.push_back(0x04000000u);
    return true;
}

// An animation state's weights (one finite number of at least 0 per
// animation, not all 0; none given: all alike) as the engine stores them:
// ascending cumulative thresholds, the last exactly 1.
bool read_random_weights(const Value* weights, std::size_t count, std::vector<float>& out, const std::string& where,
                         std::string* error) {
    // Equal chances stand when no weights are given: three animations then get thresholds of about
    // 0.333, 0.667 and 1.
    std::vector<double> chances(count, 1.0);
    if (weights) {
        // A list that is present must match in length, so an empty one is refused rather than read
        // as equal chances.
        if (weights->elements.size() != count)
            return refuse(error, line_of(*weights) + where + ": an animation state has one weight per animation");
        for (std::size_t j = 0; j < count; ++j) {
            const Value& w = weights->elements[j];
            if (!is_number(w) || !std::isfinite(number_of(w)) || number_of(w) < 0)
                return refuse(error, line_of(w) + where + ": weight " + std::to_string(j) +
                                         " is not a finite number of at least 0");
            chances[j] = number_of(w);
        }
    }
    double total = 0;
    for (double c : chances)
        total += c;
    // Dividing by a total of 0 would make the thresholds meaningless. A single weight of 0 is
    // fine: it repeats the threshold before it, as 1, 0, 1 gives 0.5, 0.5, 1.
    if (!(total > 0))
        return refuse(error, (weights ? line_of(*weights) : std::string()) + where + ": the weights are all 0");
    double sum = 0;
    for (std::size_t j = 0; j < count; ++j) {
        sum += chances[j];
        // Weights 1, 1, 2 become 0.25, 0.5, 1. The last threshold is set, not computed, so that
        // rounding cannot leave it just off 1.
        out.push_back(j + 1 == count ? 1.0f : static_cast<float>(sum / total));
    }
    return true;
}

bool read_state(const Value& state, const std::vector<std::string>& state_names,
                const std::vector<std::string>& variables, StateSource& out, const std::string& where,
                std::string* error) {
    // These defaults hold when the description leaves out type or loop.
    std::string name, type = "animation";
    bool loop = true;
    // The pointers are set by optional_list in the condition below and must not be used until that
    // whole condition has passed.
    const std::vector<Value> *animations, *weights, *transitions, *events;
    if (!object_with(state, {"name", "type", "animations", "weights", "speed", "loop", "transitions", "events"}, where,
                     error) ||
        !required_text(state, "name", name, where, error) ||
        (state.find("type") && !required_text(state, "type", type, where, error)) ||
        !optional_list(state, "animations", animations, error) || !optional_list(state, "weights", weights, error) ||
        !optional_flag(state, "loop", loop, where, error) || !optional_list(state, "transitions", transitions, error) ||
        !optional_list(state, "events", events, error))
        return false;
    if (type != "animation" && type != "empty" && type != "blend")
        return refuse(error, where + ": type is \"animation\", \"empty\" or \"blend\"");
    // Clears whatever the caller passed in. A refusal from here on leaves out partly filled, so it
    // is usable only after true is returned.
    out = StateSource{};
    out.name = content_id(name);
    // The stored codes are 0 for animation, 1 for empty and 2 for blend; the tests on out.type
    // below depend on them.
    out.type = type == "animation" ? 0 : type == "empty" ? 1 : 2;
    out.loop = loop ? 1 : 0;
    for (const Value& animation : *animations) {
        if (animation.type != Value::Type::string || animation.text.empty())
            return refuse(error, where + ": animations holds something that is not a resource name");
        out.animations.push_back(content_id(animation.text));
    }
    // Only an empty state may go without animations. This check also ensures that
    // read_random_weights gets a count of at least 1.
    if (out.type != 1 && out.animations.empty())
        return refuse(error, where + " has no animations");
    // An animation state's weights are the chances of its animations, a
    // blend state's the expressions of their blend weights.
    if (out.type == 0 &&
        !read_random_weights(state.find("weights"), out.animations.size(), out.random_weights, where, error))
        return false;
    // The expressions are matched to the animations by position, so the two lists must have the
    // same length.
    if (out.type == 2 && weights->size() != out.animations.size())
        return refuse(error, where + ": a blend state has one weight per animation");
    if (out.type != 0) {
        for (const Value& weight : *weights) {
            // Offsets are in bytes while code counts words, and each is taken before its
            // expression is appended. Two constant weights take 3 words each and start at 0 and
            // 12, which puts the speed at 24.
            out.weight_expressions.push_back(static_cast<std::uint32_t>(out.code.size() * 4));
            if (!append_expression(weight, variables, out.code, where + " weight", error))
                return false;
        }
    }
    // The speed comes after any weight expressions in the same code vector; an animation state has
    // none, so its speed starts at 0.
    out.speed_expression = static_cast<std::uint32_t>(out.code.size() * 4);
    // A state without a speed still gets an expression, the constant 1, so the offset above always
    // points at code.
    if (!append_expression(state.find("speed") ? *state.find("speed") : Value(1.0f), variables, out.code,
                           where + " speed", error))
        return false;
    for (std::size_t i = 0; i < transitions->size(); ++i) {
        const Value& t = (*transitions)[i];
        const std::string at = where + " transition " + std::to_string(i);
        std::string event, target, sync;
        float blend = 0, mode = 0;
        if (!object_with(t, {"event", "target", "blend", "mode", "sync_event"}, at, error) ||
            !required_text(t, "event", event, at, error) || !required_text(t, "target", target, at, error) ||
            !optional_number(t, "blend", blend, at, error) || !optional_number(t, "mode", mode, at, error) ||
            (t.find("sync_event") && !required_text(t, "sync_event", sync, at, error)))
            return false;
        // The target is stored as an index into the layer's states. The names of the whole layer
        // are already known here, so a state can lead to one listed after it or to itself; of two
        // states with the same name, the first is taken.
        const auto to = std::find(state_names.begin(), state_names.end(), target);
        if (to == state_names.end())
            return refuse(error, at + ": target names no state of the layer");
        if (mode > 4 || mode != std::floor(mode))
            return refuse(error, at + ": mode is a whole number from 0 to 4");
        // The event names are stored as 32-bit ids, and a sync event of 0 means that none was
        // given.
        out.transitions.push_back(StateTransitionSource{content_id32(event),
                                                        static_cast<std::uint32_t>(to - state_names.begin()), blend,
                                                        static_cast<std::uint32_t>(mode),
                                                        sync.empty() ? 0u : content_id32(sync)});
    }
    // Starting from 0 also refuses a negative first time.
    float last = 0;
    for (std::size_t i = 0; i < events->size(); ++i) {
        const Value& e = (*events)[i];
        const std::string at = where + " event " + std::to_string(i);
        std::string event;
        float time = 0;
        bool to_machine = false;
        if (!object_with(e, {"time", "event", "to_machine"}, at, error) ||
            !required_text(e, "event", event, at, error) || !optional_number(e, "time", time, at, error) ||
            !optional_flag(e, "to_machine", to_machine, at, error))
            return false;
        // Equal times are allowed: 0.2, 0.2, 0.5 passes, while 0.5, 0.2 is refused at event 1.
        if (time < last)
            return refuse(error, at + ": the times are not ascending");
        last = time;
        out.timed_events.push_back(StateTimedEventSource{time, content_id32(event), to_machine ? 1u : 0u});
    }
    return true;
}

}  // namespace

bool parse_state_machine_source(const Value& root, StateMachineSource& out, std::string* error) {
    if (!root_with(root, {"variables", "layers"}, error))
        return false;
    // Reset only once the root has been accepted; a later refusal can leave out holding the
    // variables and layers read so far.
    out = StateMachineSource{};
    const Value* variables;
    const std::vector<Value>* layers;
    if (!optional_table(root, "variables", variables, error) || !optional_list(root, "layers", layers, error))
        return false;
    // The plain names are kept beside the ids because expressions refer to variables by name. All
    // three lists grow together, so one index means the same variable in each, and they must be
    // complete before any state is read.
    std::vector<std::string> variable_names;
    if (variables)
        for (const auto& [name, value] : variables->entries) {
            if (!is_number(value) || !std::isfinite(number_of(value)))
                return refuse(error, "variable " + name + " is not a number");
            variable_names.push_back(name);
            out.variable_names.push_back(content_id32(name));
            out.variable_defaults.push_back(number_of(value));
        }
    // A machine needs at least one layer, whereas a layer with no states passes here as long as it
    // gives no default.
    if (layers->empty())
        return refuse(error, "the description has no layers");
    for (std::size_t l = 0; l < layers->size(); ++l) {
        const Value& layer = (*layers)[l];
        const std::string where = "layer " + std::to_string(l);
        const std::vector<Value>* states;
        std::string start;
        if (!object_with(layer, {"default", "states"}, where, error) ||
            !optional_list(layer, "states", states, error) ||
            (layer.find("default") && !required_text(layer, "default", start, where, error)))
            return false;
        // A first pass gathers the names, since transitions need the complete list before the
        // first state is read.
        std::vector<std::string> state_names;
        for (const Value& state : *states) {
            const Value* name = state.type == Value::Type::object ? state.find("name") : nullptr;
            // A state without a usable name still takes a place, so that positions here equal
            // state indices; judging such a state is left to read_state.
            state_names.push_back(name && name->type == Value::Type::string ? name->text : std::string());
        }
        StateLayerSource source;
        for (std::size_t i = 0; i < states->size(); ++i) {
            StateSource state;
            if (!read_state((*states)[i], state_names, variable_names, state, where + " state " + std::to_string(i),
                            error))
                return false;
            source.states.push_back(state);
        }
        // Without a default the layer keeps the initial default_state of StateLayerSource. With
        // states idle and walk, a default of "walk" gives 1.
        if (!start.empty()) {
            const auto at = std::find(state_names.begin(), state_names.end(), start);
            if (at == state_names.end())
                return refuse(error, where + ": default names no state of the layer");
            source.default_state = static_cast<std::int32_t>(at - state_names.begin());
        }
        out.layers.push_back(source);
    }
    return true;
}

bool parse_state_machine_source(const std::string& text, StateMachineSource& out, std::string* error) {
    Value root;
    // The parsed form is read only if the text parsed; otherwise out is not touched.
    return read_root(text, root, error) && parse_state_machine_source(root, out, error);
}

}  // namespace torven::content
