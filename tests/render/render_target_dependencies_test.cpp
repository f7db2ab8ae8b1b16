// The check for render targets sized from each other in a cycle, over
// resource lists as the render configuration gives them.

#include "render/render_target_dependencies.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/config/config_tree.h"
#include "foundation/config/value_blob.h"
#include "foundation/config/value_text_reader.h"
#include "foundation/memory/memory.h"
#include "support/memory_environment.h"

namespace torven {
namespace {

// The cycle found in the list of settings text "global_resources = [...]",
// or "" when there is none.
std::string cycle_of(const char* text) {
    ConfigTree tree(default_allocator());
    ValueTextReader::parse(text, text + std::strlen(text), tree);
    u32 size = 0;
    void* blob = ValueBlob::build(tree, size, default_allocator());
    char cycle[128] = "";
    const bool found = find_depends_on_cycle(ValueBlob::root(blob).get("global_resources"), cycle, sizeof cycle);
    default_allocator().deallocate(blob);
    return found ? std::string(cycle) : std::string();
}

TEST(RenderTargetDependencies, CyclesAreFoundAndNamedFromTheFirstTargetListed) {
    const struct {
        const char* list;
        const char* cycle;
    } cases[] = {
        {"global_resources = [ { type = \"render_target\" name = \"a\" depends_on = \"back_buffer\" } ]", ""},
        {"global_resources = [ { type = \"render_target\" name = \"a\" depends_on = \"a\" } ]", "\"a\" -> \"a\""},
        {"global_resources = [ { type = \"render_target\" name = \"b\" depends_on = \"a\" }\n"
         "  { type = \"render_target\" name = \"a\" depends_on = \"b\" } ]",
         "\"b\" -> \"a\" -> \"b\""},
        // A chain that runs into a cycle names the cycle only.
        {"global_resources = [ { type = \"render_target\" name = \"x\" depends_on = \"c\" }\n"
         "  { type = \"render_target\" name = \"c\" depends_on = \"d\" }\n"
         "  { type = \"render_target\" name = \"d\" depends_on = \"e\" }\n"
         "  { type = \"render_target\" name = \"e\" depends_on = \"c\" } ]",
         "\"c\" -> \"d\" -> \"e\" -> \"c\""},
        // Chains that end, and names that are no render target, are fine.
        {"global_resources = [ { type = \"render_target\" name = \"a\" depends_on = \"b\" }\n"
         "  { type = \"render_target\" name = \"b\" depends_on = \"t\" }\n"
         "  { type = \"texture\" name = \"t\" depends_on = \"a\" } ]",
         ""},
        // Static branches take part as they are chosen.
        {"global_resources = [ { type = \"render_target\" name = \"a\" depends_on = \"b\" }\n"
         "  { type = \"static_branch\" platform = \"win\"\n"
         "    pass = [ { type = \"render_target\" name = \"b\" depends_on = \"a\" } ]\n"
         "    fail = [ { type = \"render_target\" name = \"b\" } ] } ]",
         "\"a\" -> \"b\" -> \"a\""},
        {"global_resources = [ { type = \"render_target\" name = \"a\" depends_on = \"b\" }\n"
         "  { type = \"static_branch\" platform = \"other\"\n"
         "    pass = [ { type = \"render_target\" name = \"b\" depends_on = \"a\" } ]\n"
         "    fail = [ { type = \"render_target\" name = \"b\" } ] } ]",
         ""},
        {"global_resources = 3", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cycle_of(c.list), c.cycle) << c.list;
}

TEST(RenderTargetDependencies, ALongCycleIsCutToTheRoomGiven) {
    std::string list = "global_resources = [";
    for (int i = 0; i < 100; ++i)
        list += " { type = \"render_target\" name = \"target_" + std::to_string(i) + "\" depends_on = \"target_" +
                std::to_string((i + 1) % 100) + "\" }";
    list += " ]";
    const std::string cycle = cycle_of(list.c_str());
    EXPECT_EQ(cycle.size(), 127u);
    EXPECT_EQ(cycle.rfind("\"target_0\" -> \"target_1\" -> ", 0), 0u);
}

}  // namespace
}  // namespace torven
