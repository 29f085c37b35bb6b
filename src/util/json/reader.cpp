/*
 * Implements parse and check with one recursive-descent Parser that moves a byte index through the
 * text. parse_value dispatches on the first non-space byte to literals, strings, numbers or nested
 * arrays and objects, and records start and end positions on each Value. The keep flag decides
 * whether elements and members are stored. Every failure throws a Failure holding a ParseError
 * with line and column, which both entry points catch and return as an error result. Places come
 * from position_at, which counts lines incrementally from where it last stopped.
 */
#include "util/json/reader.h"

#include <algorithm>
#include <utility>

#include "util/json/utf8.h"

// Error texts and the places they are reported at follow the common streaming-reader convention:
// "error" places are just after the last byte read, "peek" places on the byte looked at.
namespace vorn::json {
namespace {

constexpr const char* kEofList = "EOF while parsing a list";
constexpr const char* kEofObject = "EOF while parsing an object";
constexpr const char* kEofString = "EOF while parsing a string";
constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kExpectedColon = "expected `:`";
constexpr const char* kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr const char* kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr const char* kExpectedIdent = "expected ident";
constexpr const char* kExpectedValue = "expected value";
constexpr const char* kInvalidEscape = "invalid escape";
constexpr const char* kInvalidNumber = "invalid number";
constexpr const char* kInvalidCodePoint = "invalid unicode code point";
constexpr const char* kControlCharacter = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr const char* kKeyMustBeString = "key must be a string";
constexpr const char* kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr const char* kTrailingComma = "trailing comma";
constexpr const char* kTrailingCharacters = "trailing characters";
constexpr const char* kRecursionLimit = "recursion limit exceeded";

// Returned by peek at end of text; bytes are read as unsigned, so no byte equals it.
constexpr int kEof = -1;

// Thrown inside the parser only; parse() turns it into a value.
struct Failure {
    ParseError error;
};

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Returns -1 for a non-hex byte, which hex_escape uses to mark the escape invalid.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// parse and check each build one Parser per call and call document() once on it.
class Parser {
public:
    Parser(std::string_view text, std::size_t max_depth, bool keep)
        : s_(text), remaining_depth_(max_depth), keep_(keep) {}

    // Only white space may follow the single top-level value; anything else fails as trailing
    // characters.
    Value document() {
        Value value = parse_value();
        if (skip_whitespace() != kEof) fail_peek(kTrailingCharacters);
        return value;
    }

private:
    int peek() const { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : kEof; }

    int skip_whitespace() {
        for (;;) {
            int c = peek();
            if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
            ++i_;
        }
    }

    // Line and column of a byte index; indexes only grow, apart from error places one byte ahead.
    Position position_at(std::size_t index) {
        // An index before the current line start restarts the scan from the top, so any index
        // still gets the right place.
        if (index < line_start_) {
            synced_ = 0;
            line_ = 1;
            line_start_ = 0;
        }
        for (; synced_ < index; ++synced_) {
            if (s_[synced_] == '\n') {
                ++line_;
                line_start_ = synced_ + 1;
            }
        }
        return Position{index, line_, index - line_start_};
    }

    [[noreturn]] void fail_at(std::size_t index, const char* message) {
        Position at = position_at(index);
        throw Failure{ParseError{message, at.line, at.column}};
    }
    [[noreturn]] void fail_here(const char* message) { fail_at(i_, message); }
    // Clamped so a peek failure at end of text still points inside the text's range.
    [[noreturn]] void fail_peek(const char* message) { fail_at(std::min(s_.size(), i_ + 1), message); }

    Value parse_value() {
        int c = skip_whitespace();
        // Empty or all-white-space input fails here with an EOF error.
        if (c == kEof) fail_peek(kEofValue);
        Value value;
        value.start = position_at(i_);
        switch (c) {
        case 'n':
            ++i_;
            expect_ident("ull");
            value.kind = Kind::null;
            break;
        case 't':
            ++i_;
            expect_ident("rue");
            value.kind = Kind::boolean;
            value.text = "true";
            break;
        case 'f':
            ++i_;
            expect_ident("alse");
            value.kind = Kind::boolean;
            value.text = "false";
            break;
        case '"':
            ++i_;
            value.kind = Kind::string;
            value.text = parse_string();
            break;
        // nested checks depth and steps past the bracket before the body reads the contents.
        case '[': nested([&] { parse_array(value); }); break;
        case '{': nested([&] { parse_object(value); }); break;
        default:
            // Only a minus sign or a digit can start a number.
            if (c != '-' && !is_digit(c)) fail_peek(kExpectedValue);
            parse_number();
            value.kind = Kind::number;
            // Numbers keep their exact source text; form and range are decided later by
            // classify_number.
            value.text = std::string(s_.substr(value.start.offset, i_ - value.start.offset));
        }
        value.end = position_at(i_);
        return value;
    }

    template <typename Body>
    void nested(Body body) {
        // The check refuses when only one level would remain. With max_depth 128, 127 nested
        // levels are accepted and the 128th fails; max_depth 0 or 1 refuses any array or object.
        if (remaining_depth_ <= 1) fail_peek(kRecursionLimit);
        --remaining_depth_;
        ++i_;
        body();
        // Restored only on normal return; after a throw the Parser is no longer used.
        ++remaining_depth_;
    }

    // Matches the rest of a literal byte by byte; a mismatch is placed just after the wrong byte.
    void expect_ident(const char* rest) {
        for (; *rest; ++rest) {
            if (i_ >= s_.size()) fail_here(kEofValue);
            if (s_[i_++] != *rest) fail_here(kExpectedIdent);
        }
    }

    void parse_number() {
        if (peek() == '-') ++i_;
        if (i_ >= s_.size()) fail_here(kEofValue);
        char first = s_[i_++];
        // A leading zero may not be followed by another digit: "01" fails, while "0" and "0.5"
        // pass.
        if (first == '0') {
            if (is_digit(peek())) fail_peek(kInvalidNumber);
        } else if (first >= '1' && first <= '9') {
            while (is_digit(peek())) ++i_;
        } else {
            fail_here(kInvalidNumber);
        }
        if (peek() == '.') parse_fraction();
        if (peek() == 'e' || peek() == 'E') parse_exponent();
    }

    void parse_fraction() {
        ++i_;
        std::size_t digits_start = i_;
        while (is_digit(peek())) ++i_;
        // A dot needs at least one digit: "1." at end of text is an EOF error, and "1.x" is an
        // invalid number.
        if (i_ == digits_start) fail_peek(peek() == kEof ? kEofValue : kInvalidNumber);
    }

    void parse_exponent() {
        ++i_;
        if (peek() == '+' || peek() == '-') ++i_;
        if (i_ >= s_.size()) fail_here(kEofValue);
        // After the optional sign, the exponent needs at least one digit; "1e" fails as EOF and
        // "1e+x" as an invalid number.
        if (!is_digit(static_cast<unsigned char>(s_[i_++]))) fail_here(kInvalidNumber);
        while (is_digit(peek())) ++i_;
    }

    // After the opening quote; leaves the index after the closing quote.
    std::string parse_string() {
        std::string out;
        // run marks the start of the unescaped bytes, copied in one piece at the next quote or
        // backslash.
        std::size_t run = i_;
        for (;;) {
            if (i_ >= s_.size()) fail_here(kEofString);
            unsigned char c = static_cast<unsigned char>(s_[i_]);
            if (c == '"') {
                out.append(s_.substr(run, i_ - run));
                ++i_;
                // UTF-8 is checked once on the finished string, covering both raw bytes and
                // decoded escapes; the place is after the closing quote.
                if (!is_valid_utf8(out)) fail_here(kInvalidCodePoint);
                return out;
            }
            if (c == '\\') {
                out.append(s_.substr(run, i_ - run));
                ++i_;
                parse_escape(out);
                run = i_;
                continue;
            }
            ++i_;
            // Raw bytes below 0x20 are refused, placed after the offending byte.
            if (c < 0x20) fail_here(kControlCharacter);
        }
    }

    void parse_escape(std::string& out) {
        if (i_ >= s_.size()) fail_here(kEofString);
        switch (s_[i_++]) {
        case '"': out += '"'; return;
        case '\\': out += '\\'; return;
        case '/': out += '/'; return;
        case 'b': out += '\b'; return;
        case 'f': out += '\f'; return;
        case 'n': out += '\n'; return;
        case 'r': out += '\r'; return;
        case 't': out += '\t'; return;
        case 'u': append_utf8(out, parse_unicode_escape()); return;
        default: fail_here(kInvalidEscape);
        }
    }

    // After "\u": one code point, from a pair of escapes when it lies beyond the first plane.
    std::uint32_t parse_unicode_escape() {
        std::uint32_t first = hex_escape();
        // A trailing surrogate cannot come first; any non-surrogate is returned as it is.
        if (first >= 0xDC00 && first <= 0xDFFF) fail_here(kLoneSurrogate);
        if (first < 0xD800 || first > 0xDBFF) return first;
        expect_escape_byte('\\');
        expect_escape_byte('u');
        std::uint32_t second = hex_escape();
        if (second < 0xDC00 || second > 0xDFFF) fail_here(kLoneSurrogate);
        return 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
    }

    // After a leading surrogate only its trailing half may follow; anything else leaves it alone.
    void expect_escape_byte(char wanted) {
        if (i_ >= s_.size()) fail_here(kEofString);
        if (s_[i_++] != wanted) fail_here(kLoneSurrogate);
    }

    std::uint32_t hex_escape() {
        // With fewer than four bytes left, the index is moved to the end of text so the EOF error
        // is placed there.
        if (s_.size() - i_ < 4) {
            i_ = s_.size();
            fail_here(kEofString);
        }
        std::uint32_t value = 0;
        bool valid = true;
        // All four bytes are read before judging, so an invalid escape is placed after the whole
        // escape.
        for (int k = 0; k < 4; ++k) {
            int digit = hex_digit(s_[i_ + k]);
            valid = valid && digit >= 0;
            value = value * 16 + static_cast<std::uint32_t>(std::max(digit, 0));
        }
        i_ += 4;
        if (!valid) fail_here(kInvalidEscape);
        return value;
    }

    void parse_array(Value& array) {
        array.kind = Kind::array;
        // first is false from the second element on, where a comma must precede each element.
        for (bool first = true;; first = false) {
            int c = skip_whitespace();
            if (c == ']') break;
            if (c == kEof) fail_peek(kEofList);
            if (!first) {
                if (c != ',') fail_peek(kExpectedListCommaOrEnd);
                ++i_;
                c = skip_whitespace();
                // A comma directly before the closing bracket is reported as a trailing comma
                // rather than a missing value.
                if (c == ']') fail_peek(kTrailingComma);
                if (c == kEof) fail_peek(kEofValue);
            }
            Value item = parse_value();
            // Elements are always parsed, so check() reports the same errors as parse(), but only
            // parse() keeps them.
            if (keep_) array.items.push_back(std::move(item));
        }
        // Steps past the closing bracket that ended the loop.
        ++i_;
    }

    void parse_object(Value& object) {
        object.kind = Kind::object;
        for (bool first = true;; first = false) {
            int c = skip_whitespace();
            if (c == '}') break;
            if (c == kEof) fail_peek(kEofObject);
            if (!first) {
                if (c != ',') fail_peek(kExpectedObjectCommaOrEnd);
                ++i_;
                c = skip_whitespace();
                if (c == '}') fail_peek(kTrailingComma);
                if (c == kEof) fail_peek(kEofValue);
            }
            // Each member must start with a quote; any other byte is reported as a non-string key.
            if (c != '"') fail_peek(kKeyMustBeString);
            Member member = parse_member();
            if (keep_) object.members.push_back(std::move(member));
        }
        ++i_;
    }

    Member parse_member() {
        Member member;
        // The key place is on the opening quote. The colon place is taken after the white space,
        // whether or not a colon is there.
        member.key_start = position_at(i_);
        ++i_;
        member.key = parse_string();
        int c = skip_whitespace();
        member.colon = position_at(i_);
        if (c == kEof) fail_peek(kEofObject);
        if (c != ':') fail_peek(kExpectedColon);
        ++i_;
        member.value = parse_value();
        return member;
    }

    std::string_view s_;
    std::size_t i_ = 0;
    std::size_t remaining_depth_;
    bool keep_;  // false when only checking: memory then grows with the nesting alone
    // Cache for position_at: bytes before synced_ are counted, line_ is the 1-based line at
    // synced_, and line_start_ is that line's first index.
    std::size_t synced_ = 0;
    std::size_t line_ = 1;
    std::size_t line_start_ = 0;
};

}

// A Failure never leaves these entry points; it is returned as the error.
Result<Value, ParseError> parse(std::string_view text, const ParseOptions& options) {
    try {
        return Parser(text, options.max_depth, true).document();
    } catch (Failure& failure) {
        return Err{std::move(failure.error)};
    }
}

// Runs the same Parser with keep off, so only the success or the first error is returned.
Result<Unit, ParseError> check(std::string_view text, const ParseOptions& options) {
    try {
        Parser(text, options.max_depth, false).document();
        return Unit{};
    } catch (Failure& failure) {
        return Err{std::move(failure.error)};
    }
}

}
