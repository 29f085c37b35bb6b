/*
 * Tests the JSON layer. parse builds a Value tree that keeps each number's text, every object
 * member in order, and where each value stands. read_text parses and applies a reader in one call;
 * readers such as read_u32, list and optional compose, and RecordReader maps an object or an array
 * onto a struct. Failures render as "message at line L column C", where C is the character at
 * which reading stopped: "[1 2]" fails at column 4, on the 2. The writer side escapes and formats
 * text for output.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "util/json/reader.h"
#include "util/json/record.h"
#include "util/json/writer.h"

namespace json = vorn::json;

namespace {

// Collapses success to "parsed" so that each case compares a single string, the full rendered
// error otherwise.
std::string parse_failure(std::string_view text) {
    auto parsed = json::parse(text);
    return parsed ? "parsed" : parsed.error().to_string();
}

template <typename Reader>
std::string read_failure(std::string_view text, const Reader& reader) {
    auto read = json::read_text(text, reader);
    return read ? "read" : read.error().to_string();
}

// The input and the exact message expected, or "parsed" or "read" where success is expected.
struct ErrorCase {
    std::string text;
    std::string message;
};

}

TEST(JsonReader, SyntaxErrorsCarryTheReadersMessageAndPlace) {
    const ErrorCase cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"{,}", "key must be a string at line 1 column 2"},
        {"[,1]", "expected value at line 1 column 2"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"[\n1,\n]", "trailing comma at line 3 column 1"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"trux", "expected ident at line 1 column 4"},
        {"{\"a\":\n  nul}", "expected ident at line 2 column 6"},
        {"01", "invalid number at line 1 column 2"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-x", "invalid number at line 1 column 2"},
        {"1.x", "invalid number at line 1 column 3"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e+x", "invalid number at line 1 column 4"},
        {"+1", "expected value at line 1 column 1"},
        {".5", "expected value at line 1 column 1"},
        {"NaN", "expected value at line 1 column 1"},
        {"'a'", "expected value at line 1 column 1"},
        {"\xef\xbb\xbf{}", "expected value at line 1 column 1"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
        {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
        {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\\ud800x\"", "lone leading surrogate in hex escape at line 1 column 8"},
        {"\"\\ud800\\n\"", "lone leading surrogate in hex escape at line 1 column 9"},
        {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
        {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
        {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 4"},
        {"\"\xf4\x90\x80\x80\"", "invalid unicode code point at line 1 column 6"},
        {"\"\xe5\xb2\"", "invalid unicode code point at line 1 column 4"},
        {"true x", "trailing characters at line 1 column 6"},
        {"[]  x", "trailing characters at line 1 column 5"},
        {"{}\n\n  }", "trailing characters at line 3 column 3"},
        {"1 2", "trailing characters at line 1 column 3"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_failure(c.text), c.message) << c.text;
}

TEST(JsonReader, ErrorWithoutPlaceIsTheBareMessage) {
    // Line and column 0 mean no place, so to_string leaves off the position suffix.
    EXPECT_EQ((json::ParseError{"missing field `id`", 0, 0}).to_string(), "missing field `id`");
    EXPECT_EQ((json::ParseError{"trailing characters", 1, 5}).to_string(), "trailing characters at line 1 column 5");
}

TEST(JsonReader, StringsAreFullyUnescaped) {
    auto parsed = json::parse(R"("\u00e9\ud83d\ude00\n\"\/\\\b\f\r\t\u0000 岚溪")");
    ASSERT_TRUE(parsed) << parsed.error().to_string();
    EXPECT_EQ(parsed->text, std::string("é\xf0\x9f\x98\x80\n\"/\\\b\f\r\t") + '\0' + " 岚溪");
}

TEST(JsonReader, NumbersKeepTheirText) {
    // Numbers are not converted while parsing, so 1E400 and a thirty-digit integer still parse,
    // and -0 and 100.0 keep their spelling.
    auto parsed = json::parse("[100, 100.0, -0, -0.50e+3, 1E400, 123456789012345678901234567890]");
    ASSERT_TRUE(parsed) << parsed.error().to_string();
    std::vector<std::string> texts;
    for (const auto& item : parsed->items) texts.push_back(item.text);
    EXPECT_EQ(texts,
              (std::vector<std::string>{"100", "100.0", "-0", "-0.50e+3", "1E400", "123456789012345678901234567890"}));
}

TEST(JsonReader, ObjectsKeepEveryMemberInOrderAndRepeatsAreDetectable) {
    // Repeated keys are kept, not merged: there are three members, find returns the later "b", and
    // first_repeated_member points at the second "b".
    auto parsed = json::parse(R"({"b":1,"a":{"x":[]},"b":3})");
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->members.size(), 3u);
    EXPECT_EQ(parsed->members[0].key, "b");
    EXPECT_EQ(parsed->members[1].key, "a");
    EXPECT_EQ(parsed->find("b")->text, "3");
    EXPECT_EQ(parsed->find("missing"), nullptr);
    const json::Member* repeated = parsed->first_repeated_member();
    ASSERT_NE(repeated, nullptr);
    EXPECT_EQ(repeated, &parsed->members[2]);
    // A key that repeats only across nested objects is not a repeat.
    EXPECT_EQ(json::parse(R"({"a":1,"b":{"a":2}})")->first_repeated_member(), nullptr);
}

TEST(JsonReader, ValuesKnowWhereTheyStand) {
    auto parsed = json::parse("{\n  \"k\" : [1, true]\n}");
    ASSERT_TRUE(parsed);
    const json::Member& member = parsed->members.at(0);
    EXPECT_EQ(member.key_start.line, 2u);
    EXPECT_EQ(member.key_start.column, 2u);
    EXPECT_EQ(member.colon.column, 6u);
    const json::Value& list = member.value;
    EXPECT_EQ(list.start.line, 2u);
    EXPECT_EQ(list.start.column, 8u);
    EXPECT_EQ(list.end.column, 17u);
    EXPECT_EQ(list.items.at(1).end.offset, 18u);
    EXPECT_EQ(parsed->end.line, 3u);
    EXPECT_EQ(parsed->end.column, 1u);
}

TEST(JsonReader, NestingIsBoundedAt128Levels) {
    // Wraps 1 in depth opening brackets, or in depth {"a": prefixes, and then closes them all.
    auto nested = [](std::size_t depth, char open, char close) {
        std::string text;
        for (std::size_t i = 0; i < depth; ++i) text += open == '{' ? "{\"a\":" : "[";
        text += "1";
        text += std::string(depth, close);
        return text;
    };
    EXPECT_TRUE(json::parse(nested(127, '[', ']')));
    // The 128th bracket is the 128th character, so the limit is reported at column 128; 127 levels
    // is the deepest accepted.
    EXPECT_EQ(parse_failure(nested(128, '[', ']')), "recursion limit exceeded at line 1 column 128");
    EXPECT_TRUE(json::parse(nested(127, '{', '}')));
    // Each object level is five characters wide, so only the message prefix is compared.
    EXPECT_EQ(parse_failure(nested(128, '{', '}')).rfind("recursion limit exceeded", 0), 0u);
    // Far deeper input is refused, not a stack overflow.
    EXPECT_EQ(parse_failure(std::string(1'000'000, '[')), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonReader, TypedValuesAreCheckedExactly) {
    // Any fraction or exponent, even 1e2, makes a float, and so does -0. An integer outside the
    // range is an "invalid value", while other kinds are an "invalid type". A scalar's place is
    // its last character ("100.0" at column 5); a container's is the column just before its
    // opening bracket (" {}" at column 1).
    const ErrorCase u32_cases[] = {
        {"100", "read"},
        {"4294967295", "read"},
        {"0", "read"},
        {"100.0", "invalid type: floating point `100.0`, expected u32 at line 1 column 5"},
        {"1e2", "invalid type: floating point `100.0`, expected u32 at line 1 column 3"},
        {"-1", "invalid value: integer `-1`, expected u32 at line 1 column 2"},
        {"-0", "invalid type: floating point `-0.0`, expected u32 at line 1 column 2"},
        {"4294967296", "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
        {"123456789012345678901234567890",
         "invalid type: floating point `123456789012345680000000000000.0`, expected u32 at line 1 "
         "column 30"},
        {"1e400", "number out of range at line 1 column 5"},
        {"\"5\"", "invalid type: string \"5\", expected u32 at line 1 column 3"},
        {"null", "invalid type: null, expected u32 at line 1 column 4"},
        {"[1]", "invalid type: sequence, expected u32 at line 1 column 0"},
        {" {}", "invalid type: map, expected u32 at line 1 column 1"},
    };
    for (const auto& c : u32_cases) EXPECT_EQ(read_failure(c.text, json::read_u32), c.message) << c.text;

    const ErrorCase other_cases[] = {
        {"\"x\"", "invalid type: string \"x\", expected a boolean at line 1 column 3"},
        {"1", "invalid type: integer `1`, expected a boolean at line 1 column 1"},
        {"\n  0.5", "invalid type: floating point `0.5`, expected a boolean at line 2 column 5"},
        {"\"a\\nb\\u0001\\\"\\\\é\"",
         "invalid type: string \"a\\nb\\u{1}\\\"\\\\é\", expected a boolean at line 1 column 18"},
    };
    for (const auto& c : other_cases) EXPECT_EQ(read_failure(c.text, json::read_bool), c.message) << c.text;

    EXPECT_EQ(read_failure("5", json::read_string), "invalid type: integer `5`, expected a string at line 1 column 1");
    EXPECT_EQ(read_failure("true", json::read_f64), "invalid type: boolean `true`, expected f64 at line 1 column 4");
    EXPECT_EQ(read_failure("-1e999", json::read_f64), "number out of range at line 1 column 6");
    // One past the i64 maximum is reported as an out-of-range integer, but one below the minimum
    // is reported as a floating point type.
    EXPECT_EQ(read_failure("9223372036854775808", json::read_i64),
              "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19");
    EXPECT_EQ(read_failure("-9223372036854775809", json::read_i64),
              "invalid type: floating point `-9223372036854776000.0`, expected i64 at line 1 column 20");
    // list reports the first bad element at that element's own place, the closing quote of "2" at
    // column 6.
    EXPECT_EQ(read_failure("[1,\"2\"]", json::list(json::read_u32)),
              "invalid type: string \"2\", expected u32 at line 1 column 6");
    EXPECT_EQ(read_failure("{}", json::list(json::read_u32)),
              "invalid type: map, expected a sequence at line 1 column 0");

    EXPECT_EQ(json::read_text("1440", json::read_f64).value(), 1440.0);
    // Underflow is not an error: 1e-400 reads as 0.0, unlike 1e400 above.
    EXPECT_EQ(json::read_text("1e-400", json::read_f64).value(), 0.0);
    EXPECT_EQ(json::read_text("-9223372036854775808", json::read_i64).value(), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(json::read_text("18446744073709551615", json::read_u64).value(),
              std::numeric_limits<std::uint64_t>::max());
    // optional turns null into nullopt instead of handing it to read_string.
    EXPECT_EQ(json::read_text("null", json::optional(json::read_string)).value(), std::nullopt);
}

namespace {

// A record shaped like the command and passkey records: camelCase keys, optional members.
struct Sample {
    std::string id;
    std::optional<std::string> displayName;
    bool silent = false;
};

// Built once, on first use. The field order here is also the order of the array form, so
// ["a","Ann",true] fills id, displayName and silent in turn.
const json::RecordReader<Sample>& sample_reader() {
    static const json::RecordReader<Sample> reader(
        "Sample", {
                      json::required("id", &Sample::id, json::read_string),
                      json::with_default("displayName", &Sample::displayName, json::optional(json::read_string)),
                      json::with_default("silent", &Sample::silent, json::read_bool),
                  });
    return reader;
}

// Reads an already parsed tree through Origin::tree, and returns "unparsed" when the text itself
// fails, so syntax errors don't pass for reading errors.
std::string tree_failure(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed) return "unparsed";
    auto read = sample_reader()(parsed.value(), json::Origin::tree);
    return read ? "read" : read.error().to_string();
}

}

TEST(JsonRecord, ReadsObjectAndArrayForms) {
    // Unknown members are skipped however deeply they nest, and member order doesn't matter.
    auto object = json::read_text(R"({"displayName":"Ann","id":"a","extra":{"deep":[1,{"x":null}]}})", sample_reader());
    ASSERT_TRUE(object) << object.error().to_string();
    EXPECT_EQ(object->id, "a");
    EXPECT_EQ(object->displayName, "Ann");
    EXPECT_FALSE(object->silent);

    auto defaults = json::read_text(R"({"id":"a","displayName":null})", sample_reader());
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->displayName, std::nullopt);

    // The array form may be shorter than the record: fields past its end take their defaults. id
    // is required, so "[]" fails in the next test.
    auto short_array = json::read_text(R"(["a"])", sample_reader());
    ASSERT_TRUE(short_array);
    EXPECT_EQ(short_array->id, "a");
    auto full_array = json::read_text(R"(["a","Ann",true])", sample_reader());
    ASSERT_TRUE(full_array);
    EXPECT_TRUE(full_array->silent);

    // Unknown keys may repeat; they are skipped whatever they hold.
    EXPECT_TRUE(json::read_text(R"({"x":1,"x":[2],"id":"a"})", sample_reader()));
}

TEST(JsonRecord, ErrorsNameTheFieldAndThePlace) {
    const ErrorCase cases[] = {
        {"{}", "missing field `id` at line 1 column 2"},
        {"{\n  \"silent\": true\n}", "missing field `id` at line 3 column 1"},
        {R"({"id":"a","id":"b"})", "duplicate field `id` at line 1 column 14"},
        {R"({"id":"a","id" :"a"})", "duplicate field `id` at line 1 column 15"},
        {"[]", "invalid length 0, expected struct Sample with 3 elements at line 1 column 2"},
        {R"(["a",null,true,4])", "trailing characters at line 1 column 16"},
        {R"("x")", "invalid type: string \"x\", expected struct Sample at line 1 column 3"},
        {"5", "invalid type: integer `5`, expected struct Sample at line 1 column 1"},
        {R"({"id":"a","silent":null})", "invalid type: null, expected a boolean at line 1 column 23"},
        {R"({"id":7})", "invalid type: integer `7`, expected a string at line 1 column 7"},
        // Syntax errors anywhere come first, skipped members included.
        {R"({"id":"a","x":[1,]})", "trailing comma at line 1 column 18"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_failure(c.text, sample_reader()), c.message) << c.text;
}

TEST(JsonRecord, ATreeKeepsTheLastOfRepeatedKeysAndHasNoPlaces) {
    // A tree brings no duplicate check: the later "id" wins, and errors carry no place.
    auto parsed = json::parse(R"({"id":"a","id":"b"})");
    auto read = sample_reader()(parsed.value(), json::Origin::tree);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->id, "b");
    EXPECT_EQ(tree_failure(R"(["a",null,true,4])"), "invalid length 4, expected fewer elements in array");
    EXPECT_EQ(tree_failure("{}"), "missing field `id`");
    EXPECT_EQ(tree_failure(R"({"id":"a","id":5})"), "invalid type: integer `5`, expected a string");
}

TEST(JsonRecord, OneFieldRecordsSayElement) {
    struct Descriptor {
        std::string id;
    };
    // For a one-field record the count in the message is singular.
    json::RecordReader<Descriptor> reader("Descriptor", {json::required("id", &Descriptor::id, json::read_string)});
    EXPECT_EQ(read_failure("[]", reader),
              "invalid length 0, expected struct Descriptor with 1 element at line 1 column 2");
}

TEST(JsonWriter, AsciiOnlyEscapesWhatIsBeyondAscii) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"{\"a\":\"plain\"}", "{\"a\":\"plain\"}"},
        {"\"\u00e9\"", "\"\\u00e9\""},
        {"\"\u5c9a\"", "\"\\u5c9a\""},
        {"\"\U0001F600\"", "\"\\ud83d\\ude00\""},
        // A byte that starts no character, and a character cut short at the end.
        {"\"a\xff b\"", "\"a\\ufffd b\""},
        {"\"\xe5\xb2", "\"\\ufffd\\ufffd"},
    };
    for (const auto& c : cases) EXPECT_EQ(json::ascii_only(c.in), c.out) << c.in;
}

TEST(JsonWriter, QuotesAndFloatsAreWrittenAsJson) {
    // quote escapes the quote, the backslash, the newline and 0x01, but leaves 0x7f, '/' and
    // non-ASCII text as they are.
    EXPECT_EQ(json::quote("a\"\\\n\x01\x7f/岚"), "\"a\\\"\\\\\\n\\u0001\x7f/岚\"");
    // Whole numbers gain ".0". Exponent form appears at 1e16 and at 1.5e-7, while 1e15 and 1e-5
    // stay positional. NaN and infinity have no JSON spelling and are written as null.
    const std::pair<double, std::string> floats[] = {
        {1440, "1440.0"},
        {0.5, "0.5"},
        {1e16, "1e16"},
        {1e15, "1000000000000000.0"},
        {1.5e-7, "1.5e-7"},
        {1e-5, "0.00001"},
        {-0.0, "-0.0"},
        {123.456, "123.456"},
        {-2.5e20, "-2.5e20"},
        {std::nan(""), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& [value, text] : floats) EXPECT_EQ(json::write_float(value), text) << text;
}
