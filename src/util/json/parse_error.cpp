/*
 * Formats a ParseError, adding its place unless line is zero.
 */
#include "util/json/parse_error.h"

namespace vorn::json {

std::string ParseError::to_string() const {
    if (line == 0) return message;
    return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

}
