// Feeds arbitrary bytes to the extension manifest reader and the match-pattern reader: neither
// may throw, and what they accept must hold together; a broken promise aborts so that the fuzzer
// reports it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/extensions/manifest.h"
#include "platform/extensions/match_pattern.h"
#include "util/json/tree.h"

namespace {

using vorn::platform::extensions::MatchPattern;

// Prints the broken rule to stderr before aborting, so the crash report names the check that
// failed.
void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
}

// Sample addresses that each accepted pattern and glob is matched against; the answers are
// discarded, so the fuzzer only looks for crashes across schemes, ports, a bracketed IPv6 host and
// an empty text.
const char* const kAddresses[] = {
    "http://127.0.0.1/",
    "https://127.0.0.1:8443/a/b?c=d",
    "http://localhost:3000/port-test/x",
    "file:///tmp/a.html",
    "ws://[::1]:80/",
    "webkit-extension://abc/page.html",
    "about:blank",
    "",
};

// A pattern reads back the same, and the engine's form never matches less than it.
void check_pattern(const MatchPattern& pattern) {
    // Parsing the pattern's own text must give an equal pattern, so text() keeps everything parse
    // needs.
    auto again = MatchPattern::parse(pattern.text());
    require(again.ok() && *again == pattern, "a pattern reads back the same");
    for (const char* address : kAddresses) (void)pattern.matches(address);
    // All-URLs patterns return here, without the engine-form checks.
    if (pattern.all_urls()) return;
    // Each engine form must itself parse, carry no port and cover the original pattern.
    for (const auto& engine : pattern.engine_patterns()) {
        auto wider = MatchPattern::parse(engine);
        require(wider.ok(), "the engine form is a pattern");
        require(!wider->port(), "the engine form has no port");
        require(pattern.covered_by(*wider), "the engine form covers the pattern");
    }
}

void check_manifest(const vorn::platform::extensions::Manifest& manifest) {
    require(manifest.version == 2 || manifest.version == 3, "only versions 2 and 3");
    for (const auto& script : manifest.content_scripts) {
        // Every content script needs at least one match pattern; its match and exclude lists both
        // go through the pattern checks.
        require(!script.matches.empty(), "a content script has patterns");
        for (const auto& list : {script.matches, script.exclude_matches})
            for (const auto& pattern : list) check_pattern(pattern);
        // Include globs are only run against the localhost address with a port, to look for
        // crashes.
        for (const auto& glob : script.include_globs)
            (void)vorn::platform::extensions::glob_matches(glob, kAddresses[2]);
    }
    for (const auto& list : {manifest.host_permissions, manifest.optional_host_permissions})
        for (const auto& pattern : list) check_pattern(pattern);
    if (manifest.background)
        require(manifest.background->page || !manifest.background->scripts.empty(), "a background runs something");
    if (manifest.options_page)
        require(!manifest.options_page->empty() && manifest.options_page->front() != '/', "options page is relative");
}

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);

    // The raw input is also tried as a single match pattern and as a glob against every sample
    // address, whether or not it is JSON.
    if (auto pattern = MatchPattern::parse(text)) check_pattern(*pattern);
    for (const char* address : kAddresses) (void)vorn::platform::extensions::glob_matches(text, address);

    // Read as the program reads a manifest.
    auto value = vorn::json::parse_tree(text);
    // Text that is not JSON stops here; only a parsed tree reaches the manifest reader.
    if (!value) return 0;
    auto manifest = vorn::platform::extensions::parse_manifest(*value);
    if (manifest) check_manifest(*manifest);
    else require(!manifest.error().empty(), "a refusal says why");
    return 0;
}
