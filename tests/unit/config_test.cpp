/*
 * Checks read_vorn_config against the embedded config/vorn.json asset and against single-line
 * texts built from fragments that hold every required key, so each case adds, removes or replaces
 * one thing. read_ok expects a successful read and returns a default VornConfig on failure so the
 * test can go on, failure() returns the error text with its position, and after() computes that
 * position for one-line texts. The tests cover defaults, skipped unknown keys, missing, duplicate
 * and wrongly typed fields, reading a record from an array, the restore rule, and serialising a
 * window entry and reading it back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>

#include "app/config/vorn_config.h"
#include "util/assets.h"
#include "util/json/reader.h"

namespace {

using vorn::config::read_vorn_config;
using vorn::config::VornConfig;
using vorn::config::WindowConfig;

// The object is left without its closing brace, so window() can append members before closing it.
constexpr const char* kRequiredWindow =
    R"({"url":"https://127.0.0.1/","hide_title_bar":false,"fullscreen":false,"maximize":false,)"
    R"("width":1440,"height":900,"resizable":true,"url_type":"web","always_on_top":false,)"
    R"("dark_mode":false,"disabled_web_shortcuts":false,"activation_shortcut":"",)"
    R"("hide_on_close":true,"incognito":false,"enable_wasm":false,"start_to_tray":false)";

// Holds the top-level members other than windows, with no trailing comma, so config_text adds a
// comma only when there are extra members.
constexpr const char* kRequiredRest = R"("user_agent":{"macos":"m","linux":"l","windows":"w"},)"
                                      R"("system_tray":{"macos":false,"linux":true,"windows":true},)"
                                      R"("system_tray_path":"p","proxy_url":"")";

// A window entry with only the required keys, plus `extra` members.
std::string window(const std::string& extra = "") { return kRequiredWindow + (extra.empty() ? "" : "," + extra) + "}"; }

// For example, config_text(window()) gives {"windows":[{...}],"user_agent":...,"proxy_url":""};
// passing rest replaces the top-level members, so tests can break them.
std::string config_text(const std::string& windows, const std::string& extra = "",
                        const std::string& rest = kRequiredRest) {
    return R"({"windows":[)" + windows + "]," + rest + (extra.empty() ? "" : "," + extra) + "}";
}

// A failed read is recorded with its error and the text, and a default VornConfig is returned so
// the remaining checks still run.
VornConfig read_ok(const std::string& text) {
    auto read = read_vorn_config(text);
    EXPECT_TRUE(read) << read.error().to_string() << "\n" << text;
    return read ? read.value() : VornConfig{};
}

// Returns "read" when the text reads, so a case that should fail never matches an expected error
// message.
std::string failure(const std::string& text) {
    auto read = read_vorn_config(text);
    return read ? "read" : read.error().to_string();
}

// The place just after the first occurrence of `needle`, as the reader reports it on one line.
std::string after(const std::string& text, const std::string& needle) {
    // The reader reports the 1-based column of the last character it took, which equals the
    // needle's offset plus its length: in "abc" with needle "b", 1 + 1 gives column 2. This holds
    // only for one-line texts where the first occurrence of the needle is the one meant.
    return " at line 1 column " + std::to_string(text.find(needle) + needle.size());
}

// Anchored at the start, it matches the start host followed by a slash, unless the path is
// api/web-preview followed by "/", "?", "#" or the end.
const char* const kInternalPattern = R"(^https://127\.0\.0\.1/(?!api/web-preview(?:/|[?#]|$)))";

}

// Besides the values set in the asset, the last checks cover keys the asset leaves out, which take
// their defaults.
TEST(Config, EmbeddedTextReadsWithTheApplicationsValues) {
    VornConfig config = read_ok(std::string(vorn::assets::text("config/vorn.json")));
    ASSERT_EQ(config.windows.size(), 1u);
    const WindowConfig& w = config.windows[0];
    EXPECT_EQ(w.url, "https://127.0.0.1/");
    EXPECT_EQ(w.url_type, "web");
    EXPECT_FALSE(w.hide_title_bar);
    EXPECT_FALSE(w.hide_window_decorations);
    EXPECT_FALSE(w.fullscreen);
    EXPECT_EQ(w.width, 1440.0);
    EXPECT_EQ(w.height, 900.0);
    EXPECT_TRUE(w.resizable);
    EXPECT_FALSE(w.always_on_top);
    EXPECT_FALSE(w.dark_mode);
    EXPECT_EQ(w.activation_shortcut, "");
    EXPECT_FALSE(w.disabled_web_shortcuts);
    EXPECT_TRUE(w.hide_on_close);
    EXPECT_FALSE(w.incognito);
    EXPECT_FALSE(w.password_autosave);
    EXPECT_FALSE(w.enable_wasm);
    EXPECT_FALSE(w.maximize);
    EXPECT_FALSE(w.start_to_tray);
    EXPECT_FALSE(w.force_internal_navigation);
    EXPECT_EQ(w.internal_url_regex, kInternalPattern);
    EXPECT_FALSE(w.enable_find);
    EXPECT_TRUE(w.new_window);
    EXPECT_TRUE(w.restore_last_url);
    EXPECT_EQ(w.title, "岚溪 Lystrand");
    EXPECT_EQ(w.zoom, 100u);
    EXPECT_EQ(w.min_width, 0.0);
    EXPECT_EQ(w.min_height, 0.0);
    EXPECT_FALSE(w.ignore_certificate_errors);
    // Keys the text leaves out.
    EXPECT_FALSE(w.transparent_title_bar);
    EXPECT_FALSE(w.navigation_buttons);
    EXPECT_TRUE(w.site_styles);
    // True because restore_last_url is set, url_type is exactly "web" and incognito is off.
    EXPECT_TRUE(w.should_restore_last_url());

    EXPECT_EQ(config.user_agent.macos,
              "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like "
              "Gecko) Version/26.0 Safari/605.1.15");
    EXPECT_EQ(config.user_agent.linux_,
              "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) "
              "Version/26.0 Safari/605.1.15");
    EXPECT_EQ(config.user_agent.windows,
              "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
              "Chrome/147.0.0.0 Safari/537.36");
    EXPECT_EQ(config.system_tray, (vorn::config::PlatformSpecific<bool>{false, true, true}));
    EXPECT_EQ(config.system_tray_path, "png/icon_512.png");
    EXPECT_EQ(config.proxy_url, "");
    EXPECT_EQ(config.download_dir, "");
    EXPECT_FALSE(config.multi_instance);
    EXPECT_FALSE(config.multi_window);
    EXPECT_FALSE(config.basic_auth);
    EXPECT_FALSE(config.launch_at_login);
    EXPECT_TRUE(config.content_blocking.empty());
    EXPECT_EQ(config.user_script, std::nullopt);
    EXPECT_EQ(config.extensions_dir, std::nullopt);
    EXPECT_FALSE(config.use_config_identity);
}

// rfind with position 0 serves as a starts-with check on the asset's four-space layout; the key
// lists then fix the order in which members appear in the file.
TEST(Config, EmbeddedTextIsLaidOutAsGiven) {
    std::string text(vorn::assets::text("config/vorn.json"));
    EXPECT_EQ(text.rfind("{\n    \"windows\": [\n        {\n            \"url\": ", 0), 0u);
    auto parsed = vorn::json::parse(text);
    ASSERT_TRUE(parsed);
    std::vector<std::string> keys;
    for (const auto& member : parsed->members) keys.push_back(member.key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"windows", "user_agent", "system_tray", "system_tray_path", "inject",
                                        "proxy_url", "download_dir", "multi_instance", "multi_window", "basic_auth"}));
    const auto* inject = parsed->find("inject");
    ASSERT_TRUE(inject && inject->is_array());
    ASSERT_EQ(inject->items.size(), 1u);
    // The one inject entry starts with '/', an absolute path; VornConfig itself does not read
    // inject, as the unknown-key test shows.
    EXPECT_EQ(inject->items[0].text.front(), '/');

    std::vector<std::string> window_keys;
    for (const auto& member : parsed->find("windows")->items.at(0).members) window_keys.push_back(member.key);
    EXPECT_EQ(window_keys, (std::vector<std::string>{"url",
                                                     "url_type",
                                                     "hide_title_bar",
                                                     "hide_window_decorations",
                                                     "fullscreen",
                                                     "width",
                                                     "height",
                                                     "resizable",
                                                     "always_on_top",
                                                     "dark_mode",
                                                     "activation_shortcut",
                                                     "disabled_web_shortcuts",
                                                     "hide_on_close",
                                                     "incognito",
                                                     "password_autosave",
                                                     "enable_wasm",
                                                     "maximize",
                                                     "start_to_tray",
                                                     "force_internal_navigation",
                                                     "internal_url_regex",
                                                     "enable_find",
                                                     "new_window",
                                                     "restore_last_url",
                                                     "title",
                                                     "zoom",
                                                     "min_width",
                                                     "min_height",
                                                     "ignore_certificate_errors"}));
}

TEST(Config, InternalPatternCoversTheStartHostExceptWebPreview) {
    // The (?!...) lookahead needs ECMAScript syntax; "web-previewer" stays internal because the
    // lookahead asks for a separator or the end after "web-preview".
    std::regex pattern(kInternalPattern, std::regex::ECMAScript);
    const std::pair<const char*, bool> cases[] = {
        {"https://127.0.0.1/", true},
        {"https://127.0.0.1/chat/1", true},
        {"https://127.0.0.1/api/web-previewer", true},
        {"https://127.0.0.1/api/other", true},
        {"https://127.0.0.1/api/web-preview", false},
        {"https://127.0.0.1/api/web-preview/1", false},
        {"https://127.0.0.1/api/web-preview?u=1", false},
        {"https://127.0.0.1/api/web-preview#x", false},
        {"https://127x0.0.1/", false},
        {"http://127.0.0.1/", false},
    };
    // regex_search behaves like a prefix match here because the pattern starts with ^; the escaped
    // dots reject "127x0" and the scheme rejects plain http.
    for (const auto& [url, internal] : cases) EXPECT_EQ(std::regex_search(url, pattern), internal) << url;
}

// new_window is false when absent, while the asset sets it true; restore_last_url and site_styles
// default to true and zoom to 100.
TEST(Config, AbsentKeysTakeTheirDefaults) {
    VornConfig config = read_ok(config_text(window()));
    EXPECT_EQ(config.download_dir, "");
    EXPECT_FALSE(config.basic_auth);
    EXPECT_FALSE(config.multi_instance);
    EXPECT_FALSE(config.multi_window);
    EXPECT_FALSE(config.launch_at_login);
    EXPECT_TRUE(config.content_blocking.empty());
    const WindowConfig& w = config.windows.at(0);
    EXPECT_FALSE(w.transparent_title_bar);
    EXPECT_FALSE(w.hide_window_decorations);
    EXPECT_TRUE(w.restore_last_url);
    EXPECT_FALSE(w.password_autosave);
    EXPECT_EQ(w.title, std::nullopt);
    EXPECT_FALSE(w.new_window);
    EXPECT_FALSE(w.force_internal_navigation);
    EXPECT_EQ(w.internal_url_regex, "");
    EXPECT_FALSE(w.enable_find);
    EXPECT_FALSE(w.navigation_buttons);
    EXPECT_TRUE(w.site_styles);
    EXPECT_EQ(w.zoom, 100u);
    EXPECT_EQ(w.min_width, 0.0);
    EXPECT_EQ(w.min_height, 0.0);
    EXPECT_FALSE(w.ignore_certificate_errors);

    // An explicit null title reads as absent, and an empty windows array reads as no windows.
    EXPECT_EQ(read_ok(config_text(window(R"("title":null)"))).windows[0].title, std::nullopt);
    EXPECT_EQ(read_ok(config_text(window(R"("title":"T")"))).windows[0].title, "T");
    EXPECT_TRUE(read_ok(config_text("")).windows.empty());
    EXPECT_EQ(read_ok(config_text(window(), R"("content_blocking":["a","b"])")).content_blocking,
              (std::vector<std::string>{"a", "b"}));
}

// "Title" differs only in case, so it is unknown; the top-level inject appears twice with
// different types and is skipped both times, so unknown keys are checked neither for type nor for
// repeats. user_script, extensions_dir and use_config_identity stay at their defaults even when
// given.
TEST(Config, UnknownAndKeylessKeysAreSkipped) {
    VornConfig config = read_ok(
        config_text(window(R"("Title":"case differs","inject":{"deep":[1,[2,{"x":null}]]})"),
                    R"~("inject":["/abs/custom.js"],"user_script":"alert(1)","extensions_dir":"/tmp/ext",)~"
                    R"("use_config_identity":true,"inject":7)"));
    EXPECT_EQ(config.windows[0].title, std::nullopt);
    EXPECT_EQ(config.user_script, std::nullopt);
    EXPECT_EQ(config.extensions_dir, std::nullopt);
    EXPECT_FALSE(config.use_config_identity);
}

TEST(Config, MissingFieldsAreNamedInFieldOrder) {
    const std::string without_proxy =
        "{\n"
        "  \"windows\": [],\n"
        "  \"user_agent\": {\"macos\": \"m\", \"linux\": \"l\", \"windows\": \"w\"},\n"
        "  \"system_tray\": {\"macos\": false, \"linux\": true, \"windows\": true},\n"
        "  \"system_tray_path\": \"p\"\n"
        "}";
    EXPECT_EQ(failure(without_proxy), "missing field `proxy_url` at line 6 column 1");

    const std::string neither =
        R"({"windows":[],"system_tray":{"macos":false,"linux":true,"windows":true},"system_tray_path":"p"})";
    EXPECT_EQ(failure(neither), "missing field `user_agent`" + after(neither, "\"p\"}"));

    std::string no_url_type = config_text(window());
    // 17 is the length of "url_type":"web", with both quotes and the comma, so the window keeps
    // valid JSON without that key.
    no_url_type.replace(no_url_type.find(R"("url_type":"web",)"), 17, "");
    EXPECT_EQ(failure(no_url_type), "missing field `url_type`" + after(no_url_type, R"("start_to_tray":false})"));

    std::string no_platform = config_text(
        window(), "",
        R"("user_agent":{"macos":"m","windows":"w"},"system_tray":{},"system_tray_path":"p","proxy_url":"")");
    // user_agent lacking linux fails first, at its own closing brace, before the empty system_tray
    // is looked at.
    EXPECT_EQ(failure(no_platform), "missing field `linux`" + after(no_platform, R"("windows":"w"})"));
}

// Every case also pins the position: the end of the offending value, the second "url" key for a
// duplicate, and the first character after a full PlatformSpecific array for a fourth element.
TEST(Config, WrongValuesMakeTheTextUnreadable) {
    struct Case {
        std::string text;
        std::string message;
        std::string place_after;
    };
    const std::string w = window();
    const Case cases[] = {
        {config_text(window(R"("zoom":100.0)")), "invalid type: floating point `100.0`, expected u32", "100.0"},
        {config_text(window(R"("zoom":-1)")), "invalid value: integer `-1`, expected u32", "-1"},
        {config_text(window(R"("zoom":4294967296)")), "invalid value: integer `4294967296`, expected u32", "4294967296"},
        {config_text(window(R"("title":5)")), "invalid type: integer `5`, expected a string", "\"title\":5"},
        {config_text(window(R"("url":"b")")), "duplicate field `url`", R"("start_to_tray":false,"url")"},
        {config_text(window(R"("site_styles":"yes")")), "invalid type: string \"yes\", expected a boolean", "\"yes\""},
        {config_text(window(), "",
                     R"("user_agent":["a","b"],"system_tray":[false,true,true],"system_tray_path":"p","proxy_url":"")"),
         "invalid length 2, expected struct PlatformSpecific with 3 elements", R"(["a","b"])"},
        {config_text(
             window(), "",
             R"("user_agent":["a","b","c"],"system_tray":[false,true,true,false],"system_tray_path":"p","proxy_url":"")"),
         "trailing characters", "[false,true,true,f"},
        {config_text(window(), "",
                     R"("user_agent":5,"system_tray":[false,true,true],"system_tray_path":"p","proxy_url":"")"),
         "invalid type: integer `5`, expected struct PlatformSpecific", "\"user_agent\":5"},
        {config_text("5"), "invalid type: integer `5`, expected struct WindowConfig", "[5"},
        {config_text(w, R"("content_blocking":[1])"), "invalid type: integer `1`, expected a string", "[1"},
        {config_text(w, R"("inject":[1,])"), "trailing comma", "[1,]"},
        {R"({"windows":{}})", "invalid type: map, expected a sequence", "{\"windows\":"},
        {"5", "invalid type: integer `5`, expected struct VornConfig", "5"},
        {config_text(w) + " x", "trailing characters", " x"},
    };
    // The whole expected text, message plus position, must match exactly.
    for (const auto& c : cases) EXPECT_EQ(failure(c.text), c.message + after(c.text, c.place_after)) << c.text;
}

// f64 fields take integers such as 800 but refuse a number written as a string.
TEST(Config, WidthsTakeIntegersAsFloats) {
    VornConfig config = read_ok(config_text(window(R"("min_width":800,"min_height":600.5)")));
    EXPECT_EQ(config.windows[0].width, 1440.0);
    EXPECT_EQ(config.windows[0].min_width, 800.0);
    EXPECT_EQ(config.windows[0].min_height, 600.5);
    EXPECT_EQ(failure(config_text(window(R"("min_width":"800")"))),
              "invalid type: string \"800\", expected f64" +
                  after(config_text(window(R"("min_width":"800")")), "\"800\""));
}

// A window read from an array needs at least the first 22 elements; the 21-element case fails with
// a message naming 31, and a 32nd element is reported as trailing characters at its first letter.
TEST(Config, RecordsReadFromArraysInFieldOrder) {
    // Up to `start_to_tray` (22 elements) is enough; the rest take their defaults.
    const std::string first22 =
        R"(["u",true,false,false,false,false,1440,900,true,"web",false,false,false,"",true,false,)"
        R"(false,false,null,false,true,true)";
    VornConfig config = read_ok(config_text(first22 + "]"));
    const WindowConfig& w = config.windows.at(0);
    EXPECT_EQ(w.url, "u");
    EXPECT_TRUE(w.hide_title_bar);
    EXPECT_EQ(w.width, 1440.0);
    EXPECT_EQ(w.url_type, "web");
    EXPECT_FALSE(w.restore_last_url);
    EXPECT_TRUE(w.new_window);
    EXPECT_TRUE(w.start_to_tray);
    EXPECT_TRUE(w.site_styles);
    EXPECT_EQ(w.zoom, 100u);

    const std::string first21 = first22.substr(0, first22.rfind(','));
    const std::string short_text = config_text(first21 + "]");
    EXPECT_EQ(failure(short_text),
              "invalid length 21, expected struct WindowConfig with 31 elements" + after(short_text, first21 + "]"));

    std::string all31 = first22;
    // The nine values complete the 31, so internal_url_regex, zoom and ignore_certificate_errors
    // take "re", 90 and true.
    for (const char* rest : {"false", "\"re\"", "false", "false", "false", "90", "1", "2", "true"})
        all31 += std::string(",") + rest;
    VornConfig full = read_ok(config_text(all31 + "]"));
    EXPECT_EQ(full.windows[0].internal_url_regex, "re");
    EXPECT_EQ(full.windows[0].zoom, 90u);
    EXPECT_TRUE(full.windows[0].ignore_certificate_errors);
    const std::string too_long = config_text(all31 + ",true]");
    EXPECT_EQ(failure(too_long), "trailing characters" + after(too_long, all31 + ",t"));

    // A VornConfig array needs only its first five elements; with four, the error names 11 and
    // points at column 40, the closing bracket of that 40-character text.
    const std::string vorn_array = R"([[],["mac","lin","win"],[false,true,true],"p",""])";
    VornConfig from_array = read_ok(vorn_array);
    EXPECT_EQ(from_array.user_agent.macos, "mac");
    EXPECT_EQ(from_array.user_agent.linux_, "lin");
    EXPECT_EQ(from_array.user_agent.windows, "win");
    EXPECT_TRUE(from_array.system_tray.linux_);
    EXPECT_EQ(failure(R"([[],["m","l","w"],[false,true,true],"p"])"),
              "invalid length 4, expected struct VornConfig with 11 elements at line 1 column 40");
}

// url_type must equal "web" exactly, so "Web" and "web " fail, and incognito turns restoring off
// whatever restore_last_url says.
TEST(Config, RestoreLastUrlOnlyForWebOutsideIncognito) {
    struct Case {
        bool restore;
        const char* url_type;
        bool incognito;
        bool expected;
    };
    const Case cases[] = {
        {true, "web", false, true},    {false, "web", false, false}, {true, "Web", false, false},
        {true, "local", false, false}, {true, "web", true, false},   {true, "web ", false, false},
    };
    for (const auto& c : cases) {
        WindowConfig w;
        w.restore_last_url = c.restore;
        w.url_type = c.url_type;
        w.incognito = c.incognito;
        EXPECT_EQ(w.should_restore_last_url(), c.expected) << c.url_type << c.restore << c.incognito;
    }
}

// Keys come out sorted, floats keep ".0", the regex's backslashes are escaped, and members the
// asset leaves out, such as navigation_buttons, are written too.
TEST(Config, SerializedEntryHasAll31MembersSorted) {
    VornConfig config = read_ok(std::string(vorn::assets::text("config/vorn.json")));
    const WindowConfig& w = config.windows.at(0);
    EXPECT_EQ(w.serialize(), R"({"activation_shortcut":"","always_on_top":false,"dark_mode":false,)"
                             R"("disabled_web_shortcuts":false,"enable_find":false,"enable_wasm":false,)"
                             R"("force_internal_navigation":false,"fullscreen":false,"height":900.0,)"
                             R"("hide_on_close":true,"hide_title_bar":false,"hide_window_decorations":false,)"
                             R"("ignore_certificate_errors":false,"incognito":false,)"
                             R"~("internal_url_regex":"^https://127\\.0\\.0\\.1/(?!api/web-preview(?:/|[?#]|$))",)~"
                             R"("maximize":false,"min_height":0.0,"min_width":0.0,"navigation_buttons":false,)"
                             R"("new_window":true,"password_autosave":false,"resizable":true,)"
                             R"("restore_last_url":true,"site_styles":true,"start_to_tray":false,)"
                             R"("title":"岚溪 Lystrand","transparent_title_bar":false,"url":"https://127.0.0.1/",)"
                             R"("url_type":"web","width":1440.0,"zoom":100})");

    // A default-constructed entry has site_styles false, unlike an entry read from text, where the
    // absent key becomes true.
    WindowConfig plain;
    plain.url = "a\"b";
    plain.width = 1000.5;
    auto written = vorn::json::parse(plain.serialize(false));
    ASSERT_TRUE(written);
    ASSERT_EQ(written->members.size(), 31u);
    EXPECT_TRUE(std::is_sorted(written->members.begin(), written->members.end(),
                               [](const auto& a, const auto& b) { return a.key < b.key; }));
    EXPECT_TRUE(written->find("title")->is_null());
    EXPECT_EQ(written->find("site_styles")->text, "false");
    EXPECT_EQ(written->find("url")->text, "a\"b");
    EXPECT_EQ(written->find("width")->text, "1000.5");
    EXPECT_EQ(written->find("min_width")->text, "0.0");

    // The text written for the page reads back into the same entry.
    auto back = read_vorn_config(config_text(w.serialize(), "", kRequiredRest));
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(back->windows.at(0), w);
}
