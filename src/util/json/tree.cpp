#include "util/json/tree.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace vorn::json {

namespace {

using Tree = nlohmann::json;

// Builds the tree as the library's reader hands over values, without recursion, and stops the
// reading at the first container that would nest too deep.
class Builder {
public:
    Builder(Tree& root, std::size_t max_depth) : root_(root), max_depth_(max_depth) {}

    bool null() { return put(nullptr); }
    bool boolean(bool value) { return put(value); }
    bool number_integer(std::int64_t value) { return put(value); }
    bool number_unsigned(std::uint64_t value) { return put(value); }
    bool number_float(double value, const std::string&) { return put(value); }
    bool string(std::string& value) { return put(std::move(value)); }
    bool binary(Tree::binary_t& value) { return put(Tree::binary(std::move(value))); }
    bool start_object(std::size_t) { return open(Tree::object()); }
    bool key(std::string& name) {
        slot_ = &(*open_.back())[name];
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Tree::array()); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::json::exception& error) {
        // The library refuses numbers beyond a double's range, which are valid JSON text.
        library_error_ = error.id == 406 ? "number out of range" : error.what();
        error_position_ = position;
        return false;
    }

    const std::string& library_error() const { return library_error_; }
    std::size_t error_position() const { return error_position_; }

private:
    // Where the next value goes: the root, the end of the open array or the member just named.
    Tree* place(Tree&& value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Tree& container = *open_.back();
        if (container.is_array()) {
            container.push_back(std::move(value));
            return &container.back();
        }
        *slot_ = std::move(value);
        return slot_;
    }
    bool put(Tree&& value) {
        place(std::move(value));
        return true;
    }
    bool open(Tree&& empty) {
        if (open_.size() + 1 >= max_depth_) return false;
        open_.push_back(place(std::move(empty)));
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }

    Tree& root_;
    std::size_t max_depth_;
    std::vector<Tree*> open_;  // the containers not yet closed, outermost first
    Tree* slot_ = nullptr;
    std::string library_error_ = "recursion limit exceeded";
    std::size_t error_position_ = 0;
};

}

Result<Tree, ParseError> parse_tree(std::string_view text, const ParseOptions& options) {
    Tree root;
    Builder builder(root, options.max_depth);
    bool read = false;
    try {
        // The library takes a NUL byte for the end of the text; JSON has none outside escapes.
        if (text.find('\0') == std::string_view::npos)
            read = Tree::sax_parse(text.data(), text.data() + text.size(), &builder);
    } catch (const nlohmann::json::exception& error) {
        return Err{ParseError{error.what()}};
    }
    if (read) return root;
    // The strict reader says what is wrong and where; only checking, it builds no tree.
    auto checked = check(text, options);
    if (!checked) return Err{checked.error()};
    // Valid text the library still cannot hold (a number out of range): its place, counted the
    // reader's way.
    std::string_view before = text.substr(0, std::min(builder.error_position(), text.size()));
    std::size_t newline = before.rfind('\n');
    std::size_t line_start = newline == std::string_view::npos ? 0 : newline + 1;
    auto line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    return Err{ParseError{builder.library_error(), line, before.size() - line_start}};
}

}
