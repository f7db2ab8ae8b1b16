#include "render/render_target_dependencies.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "foundation/core/array.h"
#include "foundation/memory/temp_allocator.h"
#include "render/render_config.h"

namespace torven {

namespace {

struct Target {
    u32 name;
    u32 depends_on;  // 0: none
    const char* text;
    u32 order;  // place in the list
};

const char* text_of(const ConfigView& value) {
    const char* text = value.type() == ConfigView::type_string ? value.to_string() : nullptr;
    return text ? text : "";
}

void collect(const ConfigView& descriptions, Array<Target>& out) {
    for_each_chosen_description(descriptions, nullptr, [&out](const ConfigView& description) {
        if (std::strcmp(text_of(description.get("type")), "render_target") != 0)
            return;
        const ConfigView depends_on = description.get("depends_on");
        const char* name = text_of(description.get("name"));
        out.push_back(Target{name_id(name), depends_on.is_nil() ? 0 : name_id(text_of(depends_on)), name, out.size()});
    });
}

}  // namespace

bool find_depends_on_cycle(const ConfigView& descriptions, char* out, u32 out_size) {
    TempAllocator scratch;
    Array<Target> targets(scratch);
    collect(descriptions, targets);
    const u32 n = targets.size();
    std::stable_sort(targets.begin(), targets.end(), [](const Target& a, const Target& b) { return a.name < b.name; });
    // next[i]: the target i is sized from (the first of that name), or n.
    Array<u32> next(scratch);
    next.resize(n);
    for (u32 i = 0; i < n; ++i) {
        const Target* found = std::lower_bound(targets.begin(), targets.end(), targets[i].depends_on,
                                               [](const Target& t, u32 name) { return t.name < name; });
        const bool names_one =
            targets[i].depends_on != 0 && found != targets.end() && found->name == targets[i].depends_on;
        next[i] = names_one ? static_cast<u32>(found - targets.begin()) : n;
    }
    // Each target has at most one successor: walk every chain once, marking
    // its targets with the walk that reached them first.
    Array<u32> walk(scratch);
    walk.resize(n);
    for (u32 i = 0; i < n; ++i)
        walk[i] = 0;
    for (u32 start = 0; start < n; ++start) {
        u32 at = start;
        while (at != n && walk[at] == 0) {
            walk[at] = start + 1;
            at = next[at];
        }
        if (at == n || walk[at] != start + 1)
            continue;  // the chain ends, or joins one walked before
        // Named from the target the list gives first.
        u32 first = at;
        for (u32 k = next[at]; k != at; k = next[k])
            if (targets[k].order < targets[first].order)
                first = k;
        at = first;
        u32 used = 0;
        const auto append = [&](const char* separator, u32 target) {
            if (used < out_size)
                used += static_cast<u32>(
                    std::snprintf(out + used, out_size - used, "%s\"%s\"", separator, targets[target].text));
        };
        append("", at);
        for (u32 k = next[at]; k != at; k = next[k])
            append(" -> ", k);
        append(" -> ", at);
        return true;
    }
    return false;
}

}  // namespace torven
