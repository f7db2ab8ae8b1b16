// The content reference (docs/authoring.md) against the code that reads
// content: every key the content tool accepts and every word it takes as a
// value (names of types, kinds, operators, formats), every key of
// settings.ini and of a render configuration that the engine reads, must be
// documented: named in code (`key`) on a table row of the reference.
//
// The words are found in the sources, so that a key added without an entry
// fails here:
// - the content tool (tools/content/*.cpp, but for the two programs that
//   write content rather than read it): every string literal that is a
//   word (letters, digits and '_'), outside comments. Its readers name keys
//   and values by such literals, whichever accessor they use.
// - the engine's readers of settings.ini, the user settings and render
//   configurations (src/application, src/render and its generators): the
//   keys their readers register, as the reads name them (a ConfigReader's
//   `reader.text("key", ...)`, `flag`, `whole`, `number`, `object`, `array`,
//   `value`, `required_text`, `accept`, `section` and `pair`), and the keys
//   of the other lookups there (`.get("key")`, `entry(x, "key")`,
//   `tree[String("key")]` and key lists: `..._keys[] = {"a", "b"}`, `for
//   (const char* key : {"a", "b"})`). Their other literals are log systems
//   and messages.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "source_lexer.h"

namespace {

namespace fs = std::filesystem;
using torven::test::Lexed;
using torven::test::lex;

// Content tool sources that write content of their own rather than read a
// source folder.
const std::set<std::string> tool_writers_only = {"content_fixture.cpp", "fuzz_seed_writer.cpp"};

// Words found that are no word a game maker writes.
const std::map<std::string, std::string> not_content_words = {
    {"field", "network_game_config_writer.cpp looks for it in its own message"},
    {"polygon", "scene_source.cpp names it in a refusal"},
    {"arg", "my_game.cpp: the argument list of a console command, not content"}};

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool is_word(const std::string& text) {
    if (text.empty() || !(std::isalpha(static_cast<unsigned char>(text[0])) || text[0] == '_'))
        return false;
    for (char c : text)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_'))
            return false;
    return true;
}


// Where each word was found (a file, the first one).
using Found = std::map<std::string, std::string>;

void add_words(const std::string& place, const std::vector<std::string>& texts, Found& found) {
    for (const std::string& text : texts)
        if (is_word(text) && !not_content_words.count(text))
            found.emplace(text, place);
}

Found tool_words(const fs::path& root) {
    Found found;
    for (const auto& entry : fs::directory_iterator(root / "tools/content")) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".cpp" || tool_writers_only.count(name))
            continue;
        add_words("tools/content/" + name, lex(read_file(entry.path())).strings, found);
    }
    return found;
}

std::vector<fs::path> engine_reader_files(const fs::path& root) {
    std::vector<fs::path> files;
    for (const char* folder : {"src/application", "src/render", "src/render/generators"})
        for (const auto& entry : fs::directory_iterator(root / folder))
            if (entry.path().extension() == ".cpp")
                files.push_back(entry.path());
    return files;
}

std::vector<std::string> quoted_words(const std::string& text) {
    static const std::regex quoted("\"([A-Za-z_][A-Za-z0-9_]*)\"");
    std::vector<std::string> words;
    for (std::sregex_iterator it(text.begin(), text.end(), quoted), end; it != end; ++it)
        words.push_back((*it)[1]);
    return words;
}

// The keys of the lookup and list forms, line by line (a line is searched
// only for the forms whose call it holds: the sources are long).
std::vector<std::string> engine_keys_of(const std::string& code) {
    struct Form {
        const char* call;
        std::regex pattern;
    };
    static const Form lookups[] = {
        // A ConfigReader's reads and the lookups of a view.
        {"(\"", std::regex(R"re((?:\.|->)(?:get|text|flag|whole|number|object|array|value|required_text|)re"
                           R"re(accept|section|pair)\("([A-Za-z_][A-Za-z0-9_]*)")re")},
        {"[String(", std::regex(R"re(\[String\("([A-Za-z_][A-Za-z0-9_]*)"\)\])re")},
        {"entry(", std::regex(R"re(\bentry\([^()"]*,\s*"([A-Za-z_][A-Za-z0-9_]*)"\))re")},
    };
    static const std::regex lists(
        R"re((?:\w*keys\w*\s*\[\w*\]\s*=\s*|for\s*\(\s*const\s+char\s*\*\s*\w+\s*:\s*)\{([^}]*)\})re");
    std::vector<std::string> keys;
    std::istringstream lines(code);
    for (std::string line; std::getline(lines, line);) {
        if (line.find('"') == std::string::npos)
            continue;
        for (const Form& form : lookups) {
            if (line.find(form.call) == std::string::npos)
                continue;
            for (std::sregex_iterator it(line.begin(), line.end(), form.pattern), end; it != end; ++it)
                keys.push_back((*it)[1]);
        }
        if (line.find('{') == std::string::npos)
            continue;
        for (std::sregex_iterator it(line.begin(), line.end(), lists), end; it != end; ++it)
            for (const std::string& word : quoted_words((*it)[1]))
                keys.push_back(word);
    }
    return keys;
}

Found engine_keys(const fs::path& root) {
    Found found;
    for (const fs::path& file : engine_reader_files(root))
        add_words(fs::relative(file, root).generic_string(), engine_keys_of(lex(read_file(file)).code), found);
    return found;
}

// The words named in code on the reference's table rows.
std::set<std::string> documented_words(const std::string& reference) {
    std::set<std::string> words;
    std::istringstream lines(reference);
    static const std::regex span("`([^`]*)`");
    static const std::regex word("[A-Za-z_][A-Za-z0-9_]*");
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("|", 0) != 0)
            continue;
        for (std::sregex_iterator it(line.begin(), line.end(), span), end; it != end; ++it) {
            const std::string code = (*it)[1];
            for (std::sregex_iterator w(code.begin(), code.end(), word); w != end; ++w)
                words.insert(w->str());
        }
    }
    return words;
}

std::string missing_list(const Found& found, const std::set<std::string>& documented) {
    std::string missing;
    for (const auto& [word, place] : found)
        if (!documented.count(word))
            missing += "  `" + word + "` (" + place + ")\n";
    return missing;
}

class AuthoringReference : public ::testing::Test {
protected:
    const fs::path root = VANTOR_SOURCE_DIR;
    const std::set<std::string> documented = documented_words(read_file(root / "docs/authoring.md"));
};

TEST_F(AuthoringReference, NamesEveryWordTheContentToolAccepts) {
    const Found words = tool_words(root);
    ASSERT_GT(words.size(), 100u) << "the content tool's sources were not found";
    const std::string missing = missing_list(words, documented);
    EXPECT_EQ(missing, "") << "docs/authoring.md has no table row naming these words of the content tool "
                              "(document each: type, default, unit, convention):\n"
                           << missing;
}

TEST_F(AuthoringReference, NamesEveryKeyTheEngineReadsFromSettingsAndRenderConfigurations) {
    const Found keys = engine_keys(root);
    for (const char* key : {"boot_script", "screen_resolution", "layer_configs", "thread_count_x", "vsync"})
        ASSERT_TRUE(keys.count(key)) << "the engine's readers were not found: no " << key;
    const std::string missing = missing_list(keys, documented);
    EXPECT_EQ(missing, "") << "docs/authoring.md has no table row naming these keys the engine reads:\n" << missing;
}

// The scan itself: each lookup form and list form gives its key, comments
// and messages give none.
TEST(AuthoringKeyScan, FindsTheKeysOfEachLookupForm) {
    const std::string code = R"code(
        // a.get("commented")
        ConfigView v = settings.get("win32").get("renderer");   /* x.get("block") */
        view->get("arrow");
        ConfigReader win32 = settings.section("win32"); win32.text("window_name", "x"); win32.flag("vsync", false);
        reader.whole("adapter_index", 0); reader.number("w_scale", 1.0f); reader.object("render_settings");
        reader.array("slices"); reader.value("layer_configs"); reader.required_text("output");
        reader.accept("type"); reader.pair("screen_resolution", ValueKind::whole, size);
        reader.report("width", "is wrong");
        entry(user, "aspect_ratio"); tree[String("boot_package")];
        static const char* const count_keys[3] = {"thread_count_x", "thread_count_y"};
        for (const char* key : {"fullscreen_output"}) use(key);
        log_message("RenderConfig", "the \"word\" of a message");
    )code";
    const std::vector<std::string> keys = engine_keys_of(lex(code).code);
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()),
              (std::set<std::string>{"win32", "renderer", "arrow", "window_name", "vsync", "adapter_index", "w_scale",
                                     "render_settings", "slices", "layer_configs", "output", "type",
                                     "screen_resolution", "aspect_ratio", "boot_package", "thread_count_x",
                                     "thread_count_y", "fullscreen_output"}));
    const Lexed lexed = lex("f(\"key\"); // \"not\"\n/* \"nor\" */ g('\"'); h(R\"(raw)\");");
    EXPECT_EQ(lexed.strings, (std::vector<std::string>{"key", "raw"}));
}

TEST(AuthoringKeyScan, DocumentedWordsAreThoseInCodeOnTableRows) {
    const std::set<std::string> words =
        documented_words("`prose` is not a row\n| `type` | text | `\"omni\"` or `\"spot\"` |\n|---|\n  | `indented` |\n");
    EXPECT_EQ(words, (std::set<std::string>{"type", "omni", "spot"}));
}

}  // namespace
