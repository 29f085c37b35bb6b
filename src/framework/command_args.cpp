/*
 * Parses a command's JSON argument text once into an Arguments object, builds the invalid-argument
 * error texts for its keys through invalid_args, finds and runs a command in a table, and reads
 * the u8 argument type. A parse failure is stored rather than reported at once, so every later key
 * lookup reports it; text that parses but is not an object leaves object_ null, so every key reads
 * as missing.
 */
#include "framework/command_args.h"

#include <limits>

#include "util/json/errors.h"
#include "util/json/numbers.h"
#include "util/json/reader.h"

namespace vorn::kiln {

// On a parse failure object_ keeps its default and unreadable_ holds the error; a result that
// parses but is not an object, such as an array, is dropped without any error.
Arguments::Arguments(std::string command, std::string_view json_text) : command_(std::move(command)) {
    auto parsed = json::parse(json_text);
    if (!parsed) unreadable_ = parsed.error();
    else if (parsed->is_object()) object_ = std::move(parsed).value();
}

const json::Value* Arguments::find(std::string_view key) const {
    if (!object_.is_object()) return nullptr;
    return object_.find(key);  // the last of repeated keys
}

// Example: command set_title missing key value gives the cause "command set_title missing required
// key value".
std::string Arguments::missing(std::string_view key) const {
    std::string name(key);
    return invalid_args(command_, name, "command " + command_ + " missing required key " + name);
}

std::string Arguments::invalid(std::string_view key, const json::ParseError& error) const {
    return invalid_args(command_, std::string(key), error.to_string());
}

std::string Arguments::error(std::string_view key, const std::string& cause) const {
    return invalid_args(command_, std::string(key), cause);
}

// Searches the table in order, so when two entries share a name only the first runs. Arguments are
// built from the call here, so each run parses its argument text anew.
bool run_command(const CommandTable& table, std::string_view name, const Invoke& call) {
    for (const Command& command : table) {
        if (command.name != name) continue;
        command.run(call, Arguments(call));
        return true;
    }
    return false;
}

// Only numbers the classifier calls unsigned integers up to 255 are accepted: 255 reads, 256 and
// any signed integer are invalid values, and a floating number such as 1.5 falls through to an
// invalid type.
json::Read<std::uint8_t> read_u8(const json::Value& value, json::Origin origin) {
    constexpr std::string_view expected = "u8";
    if (!value.is_number()) return Err{json::invalid_type(value, expected, origin)};
    json::Number number = json::classify_number(value.text);
    switch (number.form) {
    case json::Number::Form::unsigned_integer:
        if (number.unsigned_value > std::numeric_limits<std::uint8_t>::max())
            return Err{json::invalid_value(value, expected, origin)};
        return static_cast<std::uint8_t>(number.unsigned_value);
    case json::Number::Form::signed_integer: return Err{json::invalid_value(value, expected, origin)};
    case json::Number::Form::floating: break;
    }
    return Err{json::invalid_type(value, expected, origin)};
}

}
