// Refused resources and how messages name them: every resource the loader
// cannot produce logs exactly one line, "<type> \"<name>\" refused: <why>",
// named through the list of names the content tool writes beside the content
// (or by its ids when the list is absent); a raw type's check keeps a block
// it refuses out of the table.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "content/loose_data_writer.h"
#include "content/resource_encoders.h"
#include "foundation/core/log.h"
#include "foundation/io/resource_names.h"
#include "resource_test_support.h"
#include "support/temp_directory.h"

namespace torven::test {
namespace {

// The lines logged while it lives (the loader thread logs too).
class LogLines {
public:
    // The list is static and may still hold an earlier test's lines, so it is emptied before the
    // sink is set. Two of these alive at once would share the one list.
    LogLines() {
        lines().clear();
        previous_ = set_log_sink(&sink);
    }
    ~LogLines() { set_log_sink(previous_); }

    // Returns a copy made under the lock, so a test can read it while the loader thread goes on
    // logging.
    static std::vector<std::string> taken() {
        const std::lock_guard<std::mutex> guard(lock());
        return lines();
    }

private:
    // The lock and the lines are static because the sink is a plain function pointer, with no
    // object to carry them.
    static std::mutex& lock() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& lines() {
        static std::vector<std::string> recorded;
        return recorded;
    }
    // Joins the parts to "[system] message", the form in which the expected lines are written, so
    // tests compare whole strings.
    static void sink(const char* system, const char* message) {
        const std::lock_guard<std::mutex> guard(lock());
        lines().push_back(std::string("[") + system + "] " + message);
    }
    LogSink previous_;
};

// The type "refusing": its load reads the first byte and refuses by it.
//   'r' marks the stream failed with a reason, 'n' returns null without one,
//   'p' reads past the data, anything else loads.
void* refusing_load(void*, const Id64*, StreamReader& data, Allocator& allocator, u32) {
    u8 first = 0;
    data.read(&first, 1);
    if (first == 'r') {
        // The text given here ends up word for word after "refused: " in the log line.
        data.mark_failed("the first byte says no");
        return nullptr;
    }
    // With no reason on the stream, the line falls back to a general one, "its data is malformed".
    if (first == 'n')
        return nullptr;
    if (first == 'p') {
        u8 rest[64];
        // Asks for 64 bytes where none are left after the "p". A block is still returned below, so
        // the refusal has to come from the state of the stream and not from a null result.
        data.read(rest, sizeof rest);
    }
    // The four bytes are never filled: the tests only ask whether a block was stored.
    return allocator.allocate(4, 4);
}

// Sets only the type and its load; the other callbacks keep their defaults.
ResourceTypeCallbacks refusing_type() {
    ResourceTypeCallbacks c;
    c.type = id("refusing");
    c.load = &refusing_load;
    return c;
}

// The id of text as messages show it without a name: 16 hex digits.
std::string hex(const std::string& text) {
    char digits[17];
    // Pads with zeros to the full width, so an id of ab would print as fourteen zeros and then ab.
    // The buffer's 17th byte is for the terminator.
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(content::content_id(text)));
    return digits;
}

// line is the whole log line expected of the resource, or null if it must load without one.
struct RefusalCase {
    const char* type;
    const char* name;
    std::string data;
    const char* line;
};

// A test calls write() and then start(), with room between the two to change the files before the
// system opens them.
class RefusalTest : public ::testing::TestWithParam<content::ContentMode> {
protected:
    // Writes the project with the cases' resources in the package "all".
    void write(const std::vector<RefusalCase>& cases) {
        content::ProjectPackage package{"all", {}};
        for (const RefusalCase& c : cases) {
            project.add(c.type, c.name, bytes(c.data));
            package.resources.push_back({c.type, c.name});
        }
        project.packages.push_back(package);
        std::string why;
        ASSERT_TRUE(content::write_project(project, folder.path(), GetParam(), {}, &why)) << why;
    }
    ResourceSystem& start() {
        system = std::make_unique<ResourceSystem>(folder.path(), GetParam());
        // Adds the type's word by hand, so it is shown even when the list of names is gone. The
        // type must also be registered before a package with such resources is loaded.
        system->names.add("refusing");
        system->manager->register_type(refusing_type());
        return *system;
    }

    TempDirectory folder;
    content::ContentProject project;
    std::unique_ptr<ResourceSystem> system;
};

// The lua cases turn on a four-byte length word: "scripts/short" has two bytes, too few for the
// word itself, while "scripts/whole" gives the length 2 and has two bytes after it. Their sizes
// are passed because the data holds zero bytes, which would end a plain literal.
std::vector<RefusalCase> refusal_cases() {
    return {
        {"refusing", "given/reason", "r", "[resources] refusing \"given/reason\" refused: the first byte says no"},
        {"refusing", "no/reason", "n", "[resources] refusing \"no/reason\" refused: its data is malformed"},
        {"refusing", "past/the/end", "p",
         "[resources] refusing \"past/the/end\" refused: its data is truncated or its counts run past it"},
        {"lua", "scripts/short", std::string("\x09\x00", 2),
         "[resources] lua \"scripts/short\" refused: its length word runs past its 2 bytes"},
        {"font", "fonts/empty", "", "[resources] font \"fonts/empty\" refused: it is shorter than its 24-byte header"},
        {"refusing", "loads", "x", nullptr},
        {"lua", "scripts/whole", std::string("\x02\x00\x00\x00--", 6), nullptr},
    };
}

TEST_P(RefusalTest, EachRefusedResourceLogsOneLineThatNamesIt) {
    const std::vector<RefusalCase> cases = refusal_cases();
    write(cases);
    ResourceSystem& s = start();
    // Made after start(), so lines logged while the system opens are not among those counted.
    LogLines log;
    ResourcePackage* package = s.load_package("all");
    // Taken before the release, so only lines from loading are checked.
    const std::vector<std::string> lines = log.taken();
    u32 refused = 0;
    for (const RefusalCase& c : cases) {
        // Checks both ways: a refused resource must leave no block in the table, and one without
        // an expected line must be there.
        const bool stored = s.manager->get_raw(resource_type_id(c.type), id(c.name)).data != nullptr;
        EXPECT_EQ(stored, c.line == nullptr) << c.name;
        if (!c.line)
            continue;
        ++refused;
        EXPECT_EQ(std::count(lines.begin(), lines.end(), c.line), 1) << c.line;
    }
    // With each expected line found once, an equal total rules out further lines, such as a second
    // message for the same resource or one for a resource that loads. Five of the seven cases are
    // refused.
    EXPECT_EQ(lines.size(), refused) << "one line per refused resource, nothing else";
    s.release(package);
}

TEST_P(RefusalTest, WithoutTheListOfNamesTheIdsNameTheResource) {
    // The expected line is left null because write() does not use it; the line is checked below.
    write({{"refusing", "given/reason", "r", nullptr}});
    // Removed before start() makes the system, so no names can come from it.
    std::filesystem::remove(folder / content::resource_names_file);
    ResourceSystem& s = start();
    LogLines log;
    ResourcePackage* package = s.load_package("all");
    // The type still shows as a word, since start() adds it by hand. Only the resource's name
    // falls back to its 16 hex digits.
    EXPECT_EQ(log.taken(), std::vector<std::string>{"[resources] refusing " + hex("given/reason") +
                                                    " refused: the first byte says no"});
    s.release(package);
}

INSTANTIATE_TEST_SUITE_P(BothForms, RefusalTest,
                         ::testing::Values(content::ContentMode::loose, content::ContentMode::bundle),
                         [](const ::testing::TestParamInfo<content::ContentMode>& info) {
                             return info.param == content::ContentMode::loose ? "Loose" : "Bundle";
                         });

TEST(RefusalLooseData, AResourceThePackageListsButTheContentLacksIsRefusedByName) {
    TempDirectory folder;
    content::ContentProject project;
    project.add("data", "here", bytes("x"));
    project.add("data", "gone", bytes("y"));
    // "gone" was added second and its data file has the number 2, so changing the order of the
    // add() calls would remove the file of "here" instead.
    project.packages.push_back({"all", {{"data", "here"}, {"data", "gone"}}});
    std::string why;
    ASSERT_TRUE(content::write_project(project, folder.path(), content::ContentMode::loose, {}, &why)) << why;
    // The index keeps the entry; its data file is gone.
    std::filesystem::remove(folder / content::LooseDataWriter::data_file_path(2));
    ResourceSystem s(folder.path(), content::ContentMode::loose);
    LogLines log;
    ResourcePackage* package = s.load_package("all");
    // Exactly one line: "here" loads without a message although its neighbour is refused.
    EXPECT_EQ(log.taken(), std::vector<std::string>{"[resources] data \"gone\" refused: the loose data has no file "
                                                    "of it that fits"});
    s.release(package);
}

// A line is cut at its first blank, so "level a level with blanks" gives "level" and "a level with
// blanks". " lead" has nothing before its blank and is skipped whole, and the last line counts
// though no newline ends it.
TEST(ResourceNames, TheListNamesBothWordsOfEachLineAndSkipsLinesWithoutABlank) {
    TempDirectory folder;
    folder.write_file(content::resource_names_file,
                      "unit e2e/motion/arm\nlevel a level with blanks\nnoblank\n lead\npackage boot");
    ResourceNames names(default_allocator());
    ASSERT_TRUE(names.read_list(DiskFileSystem(folder.path().c_str(), default_allocator())));
    const struct {
        const char* text;
        bool known;
    } cases[] = {{"unit", true},  {"e2e/motion/arm", true}, {"level", true},  {"a level with blanks", true},
                 {"package", true}, {"boot", true},          {"noblank", false}, {"lead", false}};
    for (const auto& c : cases) {
        // Names are looked up by id, so the text returned is compared too: a hit alone would not
        // show that the right word was kept.
        const char* found = names.find(id(c.text));
        EXPECT_EQ(found != nullptr, c.known) << c.text;
        if (found) {
            EXPECT_STREQ(found, c.text);
        }
    }
    // A folder that does not exist has no list, which is reported as false.
    EXPECT_FALSE(names.read_list(DiskFileSystem((folder / "absent").c_str(), default_allocator())));
}

TEST(ResourceNames, DescriptionsQuoteKnownNamesAndShowUnknownIdsInHex) {
    ResourceNames names(default_allocator());
    names.add("unit");
    names.add("e2e/motion/arm");
    // One buffer serves all the cases, so each description is compared before the next call
    // overwrites it.
    char text[resource_description_size];
    // Type and name are looked up separately, so one can be shown as a word and the other as hex.
    // Without any names both are hex.
    const struct {
        const ResourceNames* names;
        const char* type;
        const char* name;
        std::string description;
    } cases[] = {
        {&names, "unit", "e2e/motion/arm", "unit \"e2e/motion/arm\""},
        {&names, "unit", "nobody", "unit " + hex("nobody")},
        {&names, "nobody", "e2e/motion/arm", hex("nobody") + " \"e2e/motion/arm\""},
        {nullptr, "unit", "e2e/motion/arm", hex("unit") + " " + hex("e2e/motion/arm")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(describe_resource(c.names, id(c.type), id(c.name), text), c.description);
}

TEST(ResourceNames, ABundleIsNamedByItsPackage) {
    TempDirectory folder;
    DiskFileSystem files(folder.path().c_str(), default_allocator());
    ResourceNames names(default_allocator());
    names.add("boot");
    // The hex file name of the bundle of "boot", from which the label has to find the way back to
    // the word.
    const std::string boot = content::bundle_file_name(content::content_id("boot"));
    // A patch keeps its suffix inside the quotes after the package's name. "12ab" reads as an id,
    // but no known name has it, so the file name stays as it is.
    const struct {
        std::string file;
        const ResourceNames* names;
        std::string label;
    } cases[] = {
        {boot, &names, "bundle \"boot\""},
        {boot + ".patch_2", &names, "bundle \"boot.patch_2\""},
        {boot, nullptr, "bundle \"" + boot + "\""},
        {"12ab", &names, "bundle \"12ab\""},
        // Too long to open: as much of the name as a bundle may have.
        {std::string(Bundle::file_name_size + 8, 'b'), &names,
         "bundle \"" + std::string(Bundle::file_name_size - 1, 'b') + "...\""},
    };
    // The folder is empty, so none of these bundles can be opened; the label comes from the file
    // name and the names alone.
    for (const auto& c : cases)
        EXPECT_EQ(Bundle(files, c.file.c_str(), c.names).label(), c.label);
}

}  // namespace
}  // namespace torven::test
