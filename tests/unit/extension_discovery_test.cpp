// Discovery of unpacked extensions in a temporary extensions folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "app/config/vorn_config.h"
#include "app/extensions/discovery.h"
#include "util/assets.h"
#include "program.h"

namespace vorn::extensions {
namespace {

using test::TempFolder;
namespace fs = std::filesystem;

// Creates any missing parent folders before writing, so one call can place a file several levels
// down, such as ext/_locales/en/messages.json.
void put(const TempFolder& dir, const std::string& relative, const std::string& text) {
    fs::path path = dir.file(relative);
    fs::create_directories(path.parent_path());
    test::write_file(path.string(), text);
}

// Only folders holding a manifest.json that is a file are listed. no-manifest has none, plain-file
// is no folder, and dir-manifest's manifest.json is itself a folder. A manifest that fails to
// parse still counts here.
TEST(ExtensionDiscovery, ListsFoldersWithAManifestInPathOrder) {
    TempFolder dir;
    for (const char* name : {"c-ext", "a-ext", "B-ext"}) put(dir, std::string(name) + "/manifest.json", "{}");
    put(dir, "no-manifest/readme.txt", "x");
    put(dir, "plain-file", "x");
    fs::create_directories(dir.file("dir-manifest/manifest.json"));
    put(dir, "broken/manifest.json", "{not json");

    auto listed = unpacked(dir.path());
    std::vector<std::string> expected;
    // The expected order is plain byte order, so "B-ext" (0x42) comes before "a-ext" (0x61) rather
    // than in a case-folded order.
    for (const char* name : {"B-ext", "a-ext", "broken", "c-ext"}) expected.push_back(dir.file(name));
    EXPECT_EQ(listed, expected);

    // The invalid manifest is listed but yields no record.
    std::vector<std::string> ids;
    // The records come back in the same order, and each id is its folder's name.
    for (const auto& record : installed(dir.path())) ids.push_back(record.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"B-ext", "a-ext", "c-ext"}));
}

TEST(ExtensionDiscovery, UnreadableFolderGivesNothing) {
    // A folder that cannot be opened is not an error: both calls just return an empty list.
    EXPECT_TRUE(unpacked("/nonexistent/vorn-extensions").empty());
    EXPECT_TRUE(installed("/nonexistent/vorn-extensions").empty());
}

// A __MSG_name__ value is looked up in the default locale's messages.json, and every failure along
// the way falls back to the folder name "ext". A name not in that form, even an empty one, is kept
// as written.
TEST(ExtensionDiscovery, NamesAreLocalizedOrFallBackToTheFolder) {
    struct Case {
        const char* title;
        std::string manifest;
        std::string messages;  // written to _locales/en/messages.json when not empty
        std::string expected;
    };
    const std::string en_app = R"({"name": "__MSG_appName__", "default_locale": "en"})";
    const Case cases[] = {
        {"resolved ignoring case", en_app, R"({"APPNAME": {"message": "Hello"}})", "Hello"},
        {"first key in byte order wins", en_app,
         R"({"appname": {"message": "lower"}, "APPName": {"message": "upper"}})", "upper"},
        {"no default locale", R"({"name": "__MSG_appName__"})", R"({"appName": {"message": "Hello"}})", "ext"},
        {"entry without message", en_app, R"({"appName": {"description": "d"}})", "ext"},
        {"missing key", en_app, R"({"other": {"message": "x"}})", "ext"},
        {"messages not an object", en_app, "[1]", "ext"},
        {"no closing underscores", R"({"name": "__MSG_appName"})", "", "__MSG_appName"},
        {"plain name", R"({"name": "Plain"})", "", "Plain"},
        {"empty name", R"({"name": ""})", "", ""},
        {"numeric name", R"({"name": 7})", "", "ext"},
        {"manifest not an object", "[]", "", "ext"},
        {"locale climbing out", R"({"name": "__MSG_appName__", "default_locale": "../../outside"})", "", "ext"},
        {"locale with a slash", R"({"name": "__MSG_appName__", "default_locale": "en/x"})", "", "ext"},
        {"locale dot dot", R"({"name": "__MSG_appName__", "default_locale": ".."})", "", "ext"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        TempFolder dir;
        put(dir, "ext/manifest.json", c.manifest);
        // Cases with empty messages get no _locales folder, so their lookups fail on a missing
        // file.
        if (!c.messages.empty()) put(dir, "ext/_locales/en/messages.json", c.messages);
        // A messages file outside the extension, which a climbing locale would reach.
        put(dir, "outside/messages.json", R"({"appName": {"message": "escaped"}})");
        auto found = installed(dir.path());
        // outside/ has a messages.json but no manifest.json, so ext stays the only record, and the
        // climbing-locale cases must show "ext" rather than "escaped".
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].name, c.expected);
    }
}

// The cases show the order action.default_popup, browser_action.default_popup, options_ui.page,
// options_page. A non-string is passed over and leading slashes are stripped. A value that strips
// to nothing gives no page instead of trying the next place.
TEST(ExtensionDiscovery, PageIsTheFirstStringOfTheFourPlaces) {
    struct Case {
        std::string manifest;
        std::optional<std::string> page;
    };
    const Case cases[] = {
        {R"({"action": {"default_popup": "/popup.html"}, "options_page": "o.html"})", "popup.html"},
        {R"({"action": {"default_popup": "/"}, "options_page": "o.html"})", std::nullopt},
        {R"({"action": {"default_popup": 3}, "browser_action": {"default_popup": "b.html"}})", "b.html"},
        {R"({"options_ui": {"page": "//opts/o.html"}, "options_page": "p.html"})", "opts/o.html"},
        {R"({"options_page": "p.html"})", "p.html"},
        {R"({"name": "none"})", std::nullopt},
        {R"("just a string")", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.manifest);
        TempFolder dir;
        put(dir, "ext/manifest.json", c.manifest);
        // Even a manifest that is a bare JSON string yields a record, only without a page.
        auto found = installed(dir.path());
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].page, c.page);
    }
}

// Discovery runs on the main thread: a pipe for a messages file or a manifest that leads out of
// the folder is passed over at once, and a folder name that is not UTF-8 reads with U+FFFD
// (and a digest of its bytes).
TEST(ExtensionDiscovery, OddFilesAndNames) {
    TempFolder dir;
    put(dir, "piped/manifest.json", R"({"name": "__MSG_title__", "default_locale": "en"})");
    fs::create_directories(dir.file("piped/_locales/en"));
    // A named pipe stands where messages.json should be. Reading it would block until a writer
    // came, so the name must fall back to the folder name instead.
    ASSERT_EQ(mkfifo(dir.file("piped/_locales/en/messages.json").c_str(), 0600), 0);
    put(dir, "elsewhere.json", R"({"name": "Outside"})");
    fs::create_directories(dir.file("linked"));
    // manifest.json is a link to a file outside linked/, so linked gets no record; hence only two
    // results.
    fs::create_symlink(dir.file("elsewhere.json"), dir.file("linked/manifest.json"));
    put(dir,
        "odd\xff"
        "name/manifest.json",
        R"({"name": 5, "options_page": "o.html"})");

    auto found = installed(dir.path());
    ASSERT_EQ(found.size(), 2u);
    // The odd folder sorts first because 'o' (0x6f) precedes 'p' (0x70). Its bad byte reads as the
    // UTF-8 bytes EF BF BD, and the id goes on with "~".
    EXPECT_TRUE(
        found[0].id.starts_with("odd\xef\xbf\xbd"
                                "name~"))
        << found[0].id;
    // The numeric name falls back to the id, which then serves as both id and name.
    EXPECT_EQ(found[0], (Installed{found[0].id, found[0].id, "o.html"}));
    EXPECT_EQ(found[1], (Installed{"piped", "piped", std::nullopt}));
}

// Among dotted names only "." and ".." exactly are refused, so "..en" passes. Empty text and any
// slash or backslash are refused.
TEST(ExtensionDiscovery, PlainComponents) {
    for (const char* good : {"en", "en_US", "pt-BR", "..en"}) EXPECT_TRUE(is_plain_component(good)) << good;
    for (const char* bad : {"", ".", "..", "a/b", "/en", "en\\x"}) EXPECT_FALSE(is_plain_component(bad)) << bad;
    // This string is built with an explicit length of 3, so the embedded NUL stays in it and must
    // be refused as well.
    EXPECT_FALSE(is_plain_component(std::string("e\0n", 3)));
}

// Both keys are set in the stock configuration, which still reads fine, yet neither field takes
// its value.
TEST(ExtensionSwitches, NoConfigurationKeyFillsThem) {
    auto text = nlohmann::json::parse(assets::text("config/vorn.json"));
    text["extensions_dir"] = "/tmp/extensions";
    text["use_config_identity"] = true;
    auto config = config::read_vorn_config(text.dump());
    ASSERT_TRUE(config.ok());
    EXPECT_FALSE(config->extensions_dir.has_value());
    EXPECT_FALSE(config->use_config_identity);
}

}
}
