// The tree reader for JSON that others wrote: the same strict rules and messages as the reader,
// and nesting refused before anything deeper is built, so that a copy of what it returns can
// never run out of stack.
#include <gtest/gtest.h>

#include <string>

#include "util/json/tree.h"

namespace json = vorn::json;

namespace {

std::string failure(std::string_view text, std::size_t max_depth = json::kTreeMaxDepth) {
    auto parsed = json::parse_tree(text, json::ParseOptions{max_depth});
    return parsed ? "parsed" : parsed.error().to_string();
}

std::string arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string objects(std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
    return text + "1" + std::string(depth, '}');
}

}

TEST(JsonTree, ReadsValuesAsTheLibraryHoldsThem) {
    auto parsed = json::parse_tree(R"({"a": [1, -2, 18446744073709551615, 1.5, "\u00e9", true, null, {}],
                                      "b": {"c": {"d": []}}, "a2": "x", "a2": "last"})");
    ASSERT_TRUE(parsed.ok()) << parsed.error().to_string();
    EXPECT_EQ(parsed->dump(),
              R"({"a":[1,-2,18446744073709551615,1.5,"é",true,null,{}],"a2":"last","b":{"c":{"d":[]}}})");
    EXPECT_EQ(json::parse_tree("\"text\"")->get<std::string>(), "text");
    EXPECT_TRUE(json::parse_tree("[[], [[]], {\"x\": [{}]}]")->is_array());
}

TEST(JsonTree, RefusesWhatTheStrictReaderRefusesAndSaysWhere) {
    const std::pair<const char*, const char*> cases[] = {
        {"{\n  \"a\": 1,\n}", "trailing comma at line 3 column 1"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\n  // a comment\n  \"a\": 1\n}", "key must be a string at line 2 column 3"},
        {"/* before */ {}", "expected value at line 1 column 1"},
        {"{} {}", "trailing characters at line 1 column 4"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"[\"\xff\"]", "invalid unicode code point at line 1 column 4"},
        {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 8"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
    };
    for (const auto& [text, message] : cases) EXPECT_EQ(failure(text), message) << text;
    // The library alone would stop reading at a NUL byte.
    EXPECT_EQ(failure(std::string("[1]\0[2]", 7)), "trailing characters at line 1 column 4");
    EXPECT_EQ(failure(std::string("[\"a\0\"]", 6)),
              "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4");
    // Valid text, but a number no double holds.
    EXPECT_EQ(failure("{\n  \"a\": [1e400]}"), "number out of range at line 2 column 13");
}

TEST(JsonTree, NestingStopsAtTheLimitWithItsPlace) {
    // max_depth - 1 levels read; one more is refused at its opening bracket.
    EXPECT_EQ(failure(arrays(json::kTreeMaxDepth - 1)), "parsed");
    EXPECT_EQ(failure(objects(json::kTreeMaxDepth - 1)), "parsed");
    EXPECT_EQ(failure(arrays(json::kTreeMaxDepth)), "recursion limit exceeded at line 1 column 256");
    EXPECT_EQ(failure(objects(json::kTreeMaxDepth)).rfind("recursion limit exceeded at line 1 column ", 0), 0u);
    EXPECT_EQ(failure("[[[1]]]", 3), "recursion limit exceeded at line 1 column 3");
    // Far deeper than any stack would survive as a copy: refused, not built.
    std::string deep = std::string(1'000'000, '[');
    EXPECT_EQ(failure(deep), "recursion limit exceeded at line 1 column 256");
    std::string deep_object;
    for (int i = 0; i < 200'000; ++i) deep_object += "{\"p\":";
    EXPECT_EQ(
        failure("{\"fine\": 1, \"x\": " + deep_object + "1}").rfind("recursion limit exceeded at line 1 column ", 0),
        0u);
    // Wide is not deep.
    std::string wide = "[";
    for (int i = 0; i < 100'000; ++i) wide += "[1],";
    wide += "[]]";
    auto read = json::parse_tree(wide);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read->size(), 100'001u);
}

TEST(JsonTree, CheckingAloneGivesTheReadersAnswer) {
    EXPECT_TRUE(json::check("{\"a\": [1, 2, {\"b\": null}]}").ok());
    auto checked = json::check("[1,\n 2,]");
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error().to_string(), "trailing comma at line 2 column 4");
    EXPECT_EQ(json::check(arrays(200), json::ParseOptions{128}).error().to_string(),
              "recursion limit exceeded at line 1 column 128");
}
