#pragma once
#include <cstddef>
#include <string>

namespace vorn::json {

// A reading failure: the message and where the reader stood. `line` 0 means no place is known
// (a value that was read from an already parsed tree, not from text).
struct ParseError {
    std::string message;
    std::size_t line = 0;
    std::size_t column = 0;

    // "<message> at line L column C", or the bare message when no place is known.
    std::string to_string() const;
    bool operator==(const ParseError&) const = default;
};

}
