#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "framework/invoke.h"
#include "util/json/fields.h"
#include "util/json/value.h"
#include "util/result.h"

namespace vorn::kiln {

// A command's JSON argument object, parsed once, from which each argument is taken under its
// key. A failure is the framework's invalid-argument error text, naming the key and the command
// and carrying the JSON reader's message; argument text that does not parse fails every key
// with the reader's message about the text.
class Arguments {
    template <typename Reader>
    using ValueOf =
        std::decay_t<decltype(std::declval<Reader>()(std::declval<const json::Value&>(), json::Origin::tree).value())>;

public:
    Arguments(std::string command, std::string_view json_text);
    explicit Arguments(const Invoke& call) : Arguments(call.command, call.args) {}

    template <typename Reader>
    auto required(std::string_view key, Reader reader) const -> Result<ValueOf<Reader>> {
        if (unreadable_) return Err{invalid(key, *unreadable_)};
        const json::Value* value = find(key);
        if (!value) return Err{missing(key)};
        auto read = reader(*value, json::Origin::tree);
        if (!read) return Err{invalid(key, read.error())};
        return std::move(read).value();
    }

    // Absent when the key is missing or its value is null.
    template <typename Reader>
    auto optional(std::string_view key, Reader reader) const -> Result<std::optional<ValueOf<Reader>>> {
        if (unreadable_) return Err{invalid(key, *unreadable_)};
        const json::Value* value = find(key);
        if (!value || value->is_null()) return std::optional<ValueOf<Reader>>{};
        auto read = reader(*value, json::Origin::tree);
        if (!read) return Err{invalid(key, read.error())};
        return std::optional<ValueOf<Reader>>(std::move(read).value());
    }

    // The whole argument object; null when the text held none.
    const json::Value& object() const { return object_; }
    // The raw value under `key`, for arguments with a shape of their own; null when missing or
    // when the text did not read.
    const json::Value* find(std::string_view key) const;
    // The error for `key` with the cause `cause`, in the framework's invalid-argument form.
    std::string error(std::string_view key, const std::string& cause) const;

private:
    std::string missing(std::string_view key) const;
    std::string invalid(std::string_view key, const json::ParseError& error) const;

    std::string command_;
    json::Value object_;                          // null when the text held no object: then every key is missing
    std::optional<json::ParseError> unreadable_;  // the reader's complaint about the text
};

// The one form of a command, for the application's commands and the plugins' alike: it gets the
// call and its arguments, read once by the strict reader, and answers through the responder.
using CommandHandler = std::function<void(const Invoke&, const Arguments&)>;
struct Command {
    std::string_view name;
    CommandHandler run;
};
using CommandTable = std::vector<Command>;

// Runs the command of `table` called `name`; false when the table has none.
bool run_command(const CommandTable& table, std::string_view name, const Invoke& call);

// Takes one argument: the first that cannot be read rejects the call with the reader's message.
#define TAKE_ARG(name, call, expression) \
    auto name = (expression);            \
    if (!name) return (call).responder.reject(name.error())

// An unsigned 8-bit integer ("u8"): integers 0 to 255 only.
json::Read<std::uint8_t> read_u8(const json::Value& value, json::Origin origin);

}
