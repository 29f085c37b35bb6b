/*
 * Turns capability JSON text into a Capability: a static record reader states which keys are
 * required and how each value is read, and the result is moved field by field into the public
 * struct, with the nested "remote" object flattened to its list of URLs.
 */
#include "framework/acl/capability.h"

#include "util/json/record.h"

namespace vorn::kiln {

namespace {

struct RemoteText {
    std::vector<std::string> urls;
};

struct CapabilityText {
    std::string identifier;
    std::string description;
    bool local = true;
    std::vector<std::string> webviews;
    RemoteText remote;
    std::vector<std::string> permissions;
};

// Both readers are built once, on the first call, and the language makes that initialisation
// happen once even when threads race. A "remote" object, when present, must carry "urls".
const json::RecordReader<CapabilityText>& capability_reader() {
    using namespace json;
    static const RecordReader<RemoteText> remote("Remote", {required("urls", &RemoteText::urls, list(read_string))});
    static const RecordReader<CapabilityText> reader(
        "Capability", {
                          required("identifier", &CapabilityText::identifier, read_string),
                          with_default("description", &CapabilityText::description, read_string),
                          with_default("local", &CapabilityText::local, read_bool),
                          with_default("webviews", &CapabilityText::webviews, list(read_string)),
                          with_default("remote", &CapabilityText::remote, remote),
                          required("permissions", &CapabilityText::permissions, list(read_string)),
                      });
    return reader;
}

}

Result<Capability> parse_capability(std::string_view json_text) {
    auto text = json::read_text(json_text, capability_reader());
    // The reader's error is turned into plain text, the only form a Capability result carries.
    if (!text) return Err{text.error().to_string()};
    auto& read = text.value();
    return Capability{std::move(read.identifier), std::move(read.description), read.local,
                      std::move(read.webviews),   std::move(read.remote.urls), std::move(read.permissions)};
}

}
