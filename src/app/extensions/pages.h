#pragma once
#include <optional>
#include <string>

// Extension popup and options pages, each in a small window of its own.
namespace vorn::extensions {

// The page of the first discovered extension with this id; none without a host or a page.
std::optional<std::string> open_page(const std::string& id);

// Shows the page (the options page when `page` is absent), bringing an open window forward
// instead of opening it twice.
void show_page(const std::string& id, const std::optional<std::string>& page);

}
