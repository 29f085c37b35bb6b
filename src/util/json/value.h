#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::json {

// A place in the text the way a streaming reader reports it: `line` counts from 1, `column` is the
// number of bytes already read on that line (so the column of a byte just read, counted from 1).
struct Position {
    std::size_t offset = 0;
    std::size_t line = 1;
    std::size_t column = 0;
};

enum class Kind { null, boolean, number, string, array, object };

struct Member;

// One parsed JSON value. Numbers keep their text so that integer and float rules can be checked
// exactly by whoever reads them; objects keep every member in source order, repeats included.
struct Value {
    Kind kind = Kind::null;
    // boolean: "true" or "false"; number: as written; string: the unescaped UTF-8 text.
    std::string text;
    std::vector<Value> items;     // array elements
    std::vector<Member> members;  // object members in source order
    Position start;               // just before the first byte of the value
    Position end;                 // just after its last byte

    bool is_null() const { return kind == Kind::null; }
    bool is_bool() const { return kind == Kind::boolean; }
    bool is_number() const { return kind == Kind::number; }
    bool is_string() const { return kind == Kind::string; }
    bool is_array() const { return kind == Kind::array; }
    bool is_object() const { return kind == Kind::object; }
    bool as_bool() const { return kind == Kind::boolean && text == "true"; }

    // The value of the last member named `key` (as a map would keep it), or null.
    const Value* find(std::string_view key) const;
    // The first member whose key already occurred earlier in the same object, or null.
    const Member* first_repeated_member() const;
};

struct Member {
    std::string key;
    Position key_start;  // just before the opening quote of the key
    Position colon;      // just before the ':' (after the key and any white space)
    Value value;
};

}
