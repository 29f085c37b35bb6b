// Feeds arbitrary bytes to the JSON reader, the typed readers and the configuration reader, and
// checks what must hold for every input; a broken promise aborts so that the fuzzer reports it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/config/vorn_config.h"
#include "util/json/errors.h"
#include "util/json/fields.h"
#include "util/json/reader.h"
#include "util/json/tree.h"
#include "util/json/utf8.h"
#include "util/json/writer.h"

namespace {

void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
}

void check_error(const vorn::json::ParseError& error, std::string_view text) {
    require(!error.message.empty(), "error has a message");
    require(error.line >= 1, "error has a line");
    require(error.column <= text.size(), "error column inside the text");
}

// Every node: strings are valid UTF-8, places are ordered, typed readers never misbehave.
void walk(const vorn::json::Value& value, std::string_view text) {
    using namespace vorn::json;
    require(value.start.offset <= value.end.offset && value.end.offset <= text.size(), "value places");
    if (value.is_string()) require(is_valid_utf8(value.text), "strings are valid UTF-8");
    (void)unexpected(value);
    for (auto read : {+[](const Value& v) { return read_u32(v).ok(); }, +[](const Value& v) { return read_i64(v).ok(); },
                      +[](const Value& v) { return read_f64(v).ok(); }}) {
        (void)read(value);
    }
    for (const auto& item : value.items) walk(item, text);
    for (const auto& member : value.members) {
        require(is_valid_utf8(member.key), "keys are valid UTF-8");
        walk(member.value, text);
    }
}

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);

    auto parsed = vorn::json::parse(text);
    if (parsed) walk(parsed.value(), text);
    else check_error(parsed.error(), text);

    // The tree reader accepts what the reader accepts, but for numbers beyond a double's range,
    // and refuses what it refuses with the same message; checking alone agrees with reading.
    auto tree = vorn::json::parse_tree(text, vorn::json::ParseOptions{});
    if (parsed && !tree) {
        require(tree.error().message == "number out of range", "the tree reader accepts what the reader accepts");
        check_error(tree.error(), text);
    }
    if (!parsed) require(!tree && tree.error() == parsed.error(), "the tree reader's error is the reader's");
    require(vorn::json::check(text).ok() == parsed.ok(), "checking agrees with reading");

    auto config = vorn::config::read_vorn_config(text);
    if (!config) {
        check_error(config.error(), text);
        return 0;
    }
    require(parsed.ok(), "a readable configuration is valid JSON");
    for (const auto& window : config->windows) {
        // What the page is given must read back into the same entry.
        std::string written = vorn::json::ascii_only(window.serialize());
        for (char c : written) require(static_cast<unsigned char>(c) < 0x80, "the page's entry is ASCII");
        auto reread = vorn::json::parse(written);
        require(reread.ok(), "serialized entry is JSON");
        require(reread->members.size() == 31, "serialized entry has 31 members");
        auto again = vorn::config::read_vorn_config(
            R"({"windows":[)" + written +
            R"(],"user_agent":["","",""],"system_tray":[false,false,false],"system_tray_path":"","proxy_url":""})");
        require(again.ok() && again->windows.size() == 1 && again->windows[0] == window,
                "serialized entry reads back the same");
    }
    return 0;
}
