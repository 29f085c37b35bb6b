#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json/errors.h"
#include "util/json/fields.h"
#include "util/json/reader.h"
#include "util/json/value.h"

// Records described by their fields in field order, read from a JSON object (keys matched
// exactly, unknown keys skipped with their values) or from a JSON array of the values in field
// order. Defaults are the values of the default record the reader is given (usually `Record{}`
// with its member initializers).
namespace vorn::json {

template <typename Record>
struct Field {
    std::string key;
    bool required = true;
    // Reads the value into its member of the record.
    std::function<std::optional<ParseError>(const Value&, Record&, Origin)> read;
};

namespace detail {
template <typename Record, typename T, typename Reader>
Field<Record> make_field(std::string key, bool required, T Record::*member, Reader reader) {
    auto read = [member, reader](const Value& value, Record& record, Origin origin) -> std::optional<ParseError> {
        auto result = reader(value, origin);
        if (!result) return result.error();
        record.*member = std::move(result).value();
        return std::nullopt;
    };
    return Field<Record>{std::move(key), required, std::move(read)};
}
}

// A key that must be present.
template <typename Record, typename T, typename Reader>
Field<Record> required(std::string key, T Record::*member, Reader reader) {
    return detail::make_field(std::move(key), true, member, std::move(reader));
}

// A key that keeps the default record's value when absent (also at the end of the array form).
template <typename Record, typename T, typename Reader>
Field<Record> with_default(std::string key, T Record::*member, Reader reader) {
    return detail::make_field(std::move(key), false, member, std::move(reader));
}

template <typename Record>
class RecordReader {
public:
    // `name` gives the expectation texts "struct <name>" and "struct <name> with N elements".
    RecordReader(std::string name, std::vector<Field<Record>> fields, Record defaults = Record{})
        : expecting_("struct " + name), fields_(std::move(fields)), defaults_(std::move(defaults)) {
        length_expecting_ = expecting_ + " with " + std::to_string(fields_.size()) +
                            (fields_.size() == 1 ? " element" : " elements");
    }

    Read<Record> operator()(const Value& value, Origin origin = Origin::text) const {
        if (value.is_object()) return read_object(value, origin);
        if (value.is_array()) return read_array(value, origin);
        return Err{invalid_type(value, expecting_, origin)};
    }

    const std::string& expecting() const { return expecting_; }
    const std::string& length_expecting() const { return length_expecting_; }

private:
    std::optional<std::size_t> field_index(std::string_view key) const {
        for (std::size_t i = 0; i < fields_.size(); ++i)
            if (fields_[i].key == key) return i;
        return std::nullopt;
    }

    // A tree keeps one value per key, the last one given.
    static bool superseded(const Value& object, std::size_t member_index) {
        const std::string& key = object.members[member_index].key;
        for (std::size_t j = member_index + 1; j < object.members.size(); ++j)
            if (object.members[j].key == key) return true;
        return false;
    }

    Read<Record> read_object(const Value& object, Origin origin) const {
        Record record = defaults_;
        std::vector<bool> seen(fields_.size(), false);
        for (std::size_t m = 0; m < object.members.size(); ++m) {
            const Member& member = object.members[m];
            auto index = field_index(member.key);
            if (!index) continue;
            if (origin == Origin::tree && superseded(object, m)) continue;
            if (seen[*index]) return Err{duplicate_field(member.key, member.colon, origin)};
            if (auto failure = fields_[*index].read(member.value, record, origin)) return Err{std::move(*failure)};
            seen[*index] = true;
        }
        for (std::size_t i = 0; i < fields_.size(); ++i)
            if (fields_[i].required && !seen[i]) return Err{missing_field(fields_[i].key, object.end, origin)};
        return record;
    }

    Read<Record> read_array(const Value& array, Origin origin) const {
        Record record = defaults_;
        const std::size_t present = array.items.size();
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            if (i >= present) {
                if (fields_[i].required) return Err{invalid_length(present, length_expecting_, array.end, origin)};
                continue;
            }
            if (auto failure = fields_[i].read(array.items[i], record, origin)) return Err{std::move(*failure)};
        }
        if (present > fields_.size()) return Err{extra_elements(array, origin)};
        return record;
    }

    ParseError extra_elements(const Value& array, Origin origin) const {
        if (origin == Origin::tree)
            return invalid_length(array.items.size(), "fewer elements in array", array.end, origin);
        // Reported where the first surplus element begins.
        Position at = array.items[fields_.size()].start;
        at.column += 1;
        at.offset += 1;
        return error_at(origin, at, "trailing characters");
    }

    std::string expecting_;
    std::string length_expecting_;
    std::vector<Field<Record>> fields_;
    Record defaults_;
};

// A record reader kept behind one type, whatever its fields or checks.
template <typename Record>
using RecordRead = std::function<Read<Record>(const Value&, Origin)>;

// Parses `text` and reads the one value in it with `reader` (a RecordReader or any reader).
template <typename Reader>
auto read_text(std::string_view text, const Reader& reader)
    -> decltype(reader(std::declval<const Value&>(), Origin::text)) {
    TRY(parsed, parse(text));
    return reader(parsed.value(), Origin::text);
}

}
