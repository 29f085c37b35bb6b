// Command arguments as the page sends them: JSON text in, a record or the exact error out.
#include <gtest/gtest.h>

#include <variant>

#include "app/download/download_command.h"
#include "app/notification/notification_commands.h"
#include "framework/command_args.h"

using namespace vorn;
using vorn::kiln::Arguments;
using vorn::kiln::read_u8;

namespace {

// Index 0 holds the read record and index 1 the exact error text, so tests compare indices before
// comparing contents.
template <typename T>
using Outcome = std::variant<T, std::string>;

// Builds Arguments from the command name and the JSON text, reads one required key with the given
// reader and turns a failure into its error string.
template <typename T, typename Reader>
Outcome<T> take(const std::string& command, const std::string& key, const std::string& args, Reader reader) {
    auto read = Arguments(command, args).required(key, reader);
    if (!read) return read.error();
    return *read;
}

Outcome<download::DownloadFileParams> download_args(const std::string& args) {
    return take<download::DownloadFileParams>("download_file", "params", args, download::download_file_params());
}
Outcome<notification::NotificationParams> notification_args(const std::string& args) {
    return take<notification::NotificationParams>("send_notification", "params", args,
                                                  notification::notification_params());
}

// For example, invalid("set_zoom", "percent", "x") gives "invalid args `percent` for command
// `set_zoom`: x", the wrapper every argument error carries.
std::string invalid(const std::string& command, const std::string& key, const std::string& cause) {
    return "invalid args `" + key + "` for command `" + command + "`: " + cause;
}

// The three optional fields default to absent, so a case names only what its JSON holds.
download::DownloadFileParams download_params(std::string url, std::string filename,
                                             std::optional<std::string> language = {},
                                             std::optional<std::string> user_agent = {},
                                             std::optional<std::string> page_url = {}) {
    return {std::move(url), std::move(filename), std::move(language), std::move(user_agent), std::move(page_url)};
}

// Compares all five fields one by one; the download cases are checked with this instead of
// EXPECT_EQ.
bool same(const download::DownloadFileParams& a, const download::DownloadFileParams& b) {
    return a.url == b.url && a.filename == b.filename && a.language == b.language && a.user_agent == b.user_agent &&
           a.page_url == b.page_url;
}

}

TEST(CommandArguments, DownloadFileParams) {
    const auto error = [](const std::string& cause) { return invalid("download_file", "params", cause); };
    // The array form is read by position in the order url, filename, language, user_agent,
    // page_url: five elements read, four are refused as too short and six as too long, with
    // different messages.
    const std::vector<std::pair<std::string, Outcome<download::DownloadFileParams>>> cases = {
        {R"({"params":{"url":"http://a/f","filename":"f.txt"}})", download_params("http://a/f", "f.txt")},
        {R"({"params":{"url":"u","filename":"f","language":"zh-CN","user_agent":"UA","page_url":"http://a/"}})",
         download_params("u", "f", "zh-CN", "UA", "http://a/")},
        {R"({"params":{"url":"u","filename":"f","language":null,"user_agent":null,"page_url":null}})",
         download_params("u", "f")},
        // Unknown members are skipped whatever they hold; a repeated key counts with its last value.
        {R"({"params":{"referrer":{"deep":[1,2]},"url":"u","filename":"f"}})", download_params("u", "f")},
        {R"({"params":{"url":"first","url":"second","filename":"f"}})", download_params("second", "f")},
        {R"({"params":{"url":"u","filename":"f"},"params":{"url":"v","filename":"g"}})", download_params("v", "g")},
        {R"({"params":["u","f",null,"UA",null]})", download_params("u", "f", std::nullopt, "UA")},
        {R"({"params":["u","f",null,null]})",
         error("invalid length 4, expected struct DownloadFileParams with 5 elements")},
        {R"({"params":["u","f",null,null,null,null]})", error("invalid length 6, expected fewer elements in array")},
        {R"({"params":"http://a/f"})",
         error("invalid type: string \"http://a/f\", expected struct DownloadFileParams")},
        {R"({"params":null})", error("invalid type: null, expected struct DownloadFileParams")},
        {R"({"params":{"filename":"f"}})", error("missing field `url`")},
        {R"({"params":{"url":"u","filename":7}})", error("invalid type: integer `7`, expected a string")},
        {R"({"params":{"url":"u","filename":"f","language":true}})",
         error("invalid type: boolean `true`, expected a string")},
        {R"({})", error("command download_file missing required key params")},
        {R"(not json)", error("expected ident at line 1 column 2")},
    };
    // The index is asserted first, so if a record and an error differ in kind, the error text or
    // "a record" is printed before any content comparison.
    for (const auto& [args, expected] : cases) {
        auto got = download_args(args);
        ASSERT_EQ(got.index(), expected.index())
            << args << " -> " << (got.index() ? std::get<1>(got) : std::string("a record"));
        if (got.index() == 1) EXPECT_EQ(std::get<1>(got), std::get<1>(expected)) << args;
        else EXPECT_TRUE(same(std::get<0>(got), std::get<0>(expected))) << args;
    }
}

TEST(CommandArguments, NotificationParams) {
    const auto error = [](const std::string& cause) { return invalid("send_notification", "params", cause); };
    // icon is required but silent may be left out and then reads as false; in array form four or
    // five elements read, while three are refused with a message naming five. An explicit null for
    // silent is refused, unlike the download strings, where null means absent.
    const std::vector<std::pair<std::string, Outcome<notification::NotificationParams>>> cases = {
        {R"({"params":{"id":"n1","title":"T","body":"B","icon":""}})",
         notification::NotificationParams{"n1", "T", "B", "", false}},
        {R"({"params":{"id":"n1","title":"T","body":"B","icon":"i","silent":true}})",
         notification::NotificationParams{"n1", "T", "B", "i", true}},
        {R"({"params":["n1","T","B","i"]})", notification::NotificationParams{"n1", "T", "B", "i", false}},
        {R"({"params":["n1","T","B","i",true]})", notification::NotificationParams{"n1", "T", "B", "i", true}},
        {R"({"params":["n1","T","B"]})", error("invalid length 3, expected struct NotificationParams with 5 elements")},
        {R"({"params":{"id":"n1","title":"T","body":"B"}})", error("missing field `icon`")},
        {R"({"params":{"id":"n1","title":"T","body":"B","icon":"","silent":null}})",
         error("invalid type: null, expected a boolean")},
        {R"({"params":{"id":"n1","title":"T","body":"B","icon":"","silent":"true"}})",
         error("invalid type: string \"true\", expected a boolean")},
        {R"({"params":{"id":"n1","title":5,"body":"B","icon":""}})",
         error("invalid type: integer `5`, expected a string")},
        {R"({"params":"x"})", error("invalid type: string \"x\", expected struct NotificationParams")},
    };
    for (const auto& [args, expected] : cases) {
        auto got = notification_args(args);
        ASSERT_EQ(got.index(), expected.index())
            << args << " -> " << (got.index() ? std::get<1>(got) : std::string("a record"));
        if (got.index() == 1) EXPECT_EQ(std::get<1>(got), std::get<1>(expected)) << args;
        else EXPECT_EQ(std::get<0>(got), std::get<0>(expected)) << args;
    }
}

// 256 and -1 are in range for an integer but not for u8, so they are reported as invalid values,
// while 1.5 is an invalid type.
TEST(CommandArguments, PlainValues) {
    // Colour components are unsigned 8-bit integers.
    EXPECT_EQ(std::get<std::uint8_t>(take<std::uint8_t>("set_title_bar_color", "red", R"({"red":255})", read_u8)), 255);
    EXPECT_EQ(std::get<std::string>(take<std::uint8_t>("set_title_bar_color", "red", R"({"red":256})", read_u8)),
              invalid("set_title_bar_color", "red", "invalid value: integer `256`, expected u8"));
    EXPECT_EQ(std::get<std::string>(take<std::uint8_t>("set_title_bar_color", "red", R"({"red":-1})", read_u8)),
              invalid("set_title_bar_color", "red", "invalid value: integer `-1`, expected u8"));
    EXPECT_EQ(std::get<std::string>(take<std::uint8_t>("set_title_bar_color", "red", R"({"red":1.5})", read_u8)),
              invalid("set_title_bar_color", "red", "invalid type: floating point `1.5`, expected u8"));
    // A missing key names the key asked for, even when other keys such as red are present.
    EXPECT_EQ(std::get<std::string>(take<std::uint8_t>("set_title_bar_color", "green", R"({"red":1})", read_u8)),
              invalid("set_title_bar_color", "green", "command set_title_bar_color missing required key green"));

    // Zoom takes any number, integers included.
    EXPECT_EQ(std::get<double>(take<double>("set_zoom", "percent", R"({"percent":125})", json::read_f64)), 125.0);
    // read_f64 takes integers such as 125 but does not convert numeric strings.
    EXPECT_EQ(std::get<std::string>(take<double>("set_zoom", "percent", R"({"percent":"125"})", json::read_f64)),
              invalid("set_zoom", "percent", "invalid type: string \"125\", expected f64"));
}

// optional() returns a result that holds nullopt when the key is missing or null, and the value
// when it is present; a wrong type is an error, not absent.
TEST(CommandArguments, OptionalValuesAreAbsentWhenMissingOrNull) {
    auto count = [](const std::string& args) {
        return Arguments("set_dock_badge", args).optional("count", json::read_i64);
    };
    EXPECT_EQ(*count("{}"), std::nullopt);
    EXPECT_EQ(*count(R"({"count":null})"), std::nullopt);
    EXPECT_EQ(*count(R"({"count":-3})"), -3);
    EXPECT_EQ(count(R"({"count":"3"})").error(),
              invalid("set_dock_badge", "count", "invalid type: string \"3\", expected i64"));
    // 1.0 counts as a floating point number, so an i64 reader refuses it even though its value is
    // whole.
    EXPECT_EQ(count(R"({"count":1.0})").error(),
              invalid("set_dock_badge", "count", "invalid type: floating point `1.0`, expected i64"));
}

// Text the reader refuses is never taken for "no keys": every key, required or optional, is
// refused with the reader's own message about the text.
TEST(CommandArguments, TextThatDoesNotParseIsRefusedWithTheReadersMessage) {
    struct Case {
        std::string args;
        std::string cause;
    } cases[] = {
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"NaN", "expected value at line 1 column 1"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {R"({"label":"\ud800"})", "lone leading surrogate in hex escape at line 1 column 17"},
        {R"({"count":1,})", "trailing comma at line 1 column 12"},
    };
    // Both an optional and a required read report the same parse message wrapped with their own
    // key and command, so a broken text is never mistaken for an empty one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        auto label = Arguments("set_dock_badge_label", c.args).optional("label", json::read_string);
        ASSERT_FALSE(label.ok());
        EXPECT_EQ(label.error(), invalid("set_dock_badge_label", "label", c.cause));
        auto red = Arguments("set_title_bar_color", c.args).required("red", read_u8);
        ASSERT_FALSE(red.ok());
        EXPECT_EQ(red.error(), invalid("set_title_bar_color", "red", c.cause));
    }
    // Text that parses but holds no object still counts as no keys.
    EXPECT_EQ(*Arguments("set_dock_badge", "[1]").optional("count", json::read_i64), std::nullopt);
}

// Members are written in the fixed order nativeClick, suppressed, with no spaces.
TEST(CommandArguments, NotificationOutcomeIsCompactAndOrdered) {
    EXPECT_EQ(notification::to_json({true, false}), R"({"nativeClick":true,"suppressed":false})");
    EXPECT_EQ(notification::to_json({false, true}), R"({"nativeClick":false,"suppressed":true})");
}
