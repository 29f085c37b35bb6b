/*
 * Turns a parsed manifest JSON object into a Manifest, checking the type of every member it reads,
 * so that a wrong type refuses the whole extension with a message naming the field by its dotted
 * or indexed path. parse_manifest checks manifest_version and then hands the top-level Fields view
 * to one reader per section: content scripts, background, both permission pairs, options page and
 * web-accessible resources. Each reader fills its part of the Manifest or returns the first error
 * it meets. Permission entries that are well typed but cannot be parsed as patterns go to skipped
 * and do not fail the manifest. glob_matches, WebAccessible::serves and ContentScript::needs_guard
 * answer later questions about the parsed result.
 */
#include "platform/extensions/manifest.h"

#include <algorithm>

namespace vorn::platform::extensions {

using nlohmann::json;

namespace {

// Built by appending: GCC 12 at -O3 misreads a string literal added to a string.
std::string quoted(const std::string& text) {
    // Wraps text in double quotes for error messages; nothing inside is escaped, so
    // background.page becomes "background.page".
    std::string out(1, '"');
    out.append(text).push_back('"');
    return out;
}

// A member of an object, read with its type checked; `where` names the object in errors.
struct Fields {
    // Borrowed, not owned: the JSON value must outlive this Fields. Every Fields here is built
    // over a value already checked to be an object.
    const json& object;
    // Path prefix for error names; it is empty at the top level, so name gives the bare key there.
    std::string where;

    // With where "background" and key "page" this gives "background.page" in quotes; with an empty
    // where it gives "page".
    std::string name(const char* key) const { return quoted(where.empty() ? std::string(key) : where + "." + key); }
    // Null when the key is absent, which lets the readers below tell an absent member from a
    // present one of the wrong type.
    const json* find(const char* key) const {
        auto it = object.find(key);
        return it == object.end() ? nullptr : &*it;
    }

    // Three outcomes: an empty optional when the key is absent, an error when it is present but
    // not a string, else the string. A JSON null counts as present and so is an error.
    Result<std::optional<std::string>> text(const char* key) const {
        const json* value = find(key);
        if (!value) return std::optional<std::string>();
        if (!value->is_string()) return Err{name(key) + " must be a string"};
        return std::optional<std::string>(value->get<std::string>());
    }
    Result<std::optional<bool>> flag(const char* key) const {
        const json* value = find(key);
        if (!value) return std::optional<bool>();
        if (!value->is_boolean()) return Err{name(key) + " must be true or false"};
        return std::optional<bool>(value->get<bool>());
    }
    // An absent key gives an empty list, so absent and [] read the same. A single non-string item
    // fails the whole list; it is not skipped.
    Result<std::vector<std::string>> texts(const char* key) const {
        std::vector<std::string> values;
        const json* list = find(key);
        if (!list) return values;
        if (!list->is_array()) return Err{name(key) + " must be a list of strings"};
        for (const auto& item : *list) {
            if (!item.is_string()) return Err{name(key) + " must be a list of strings"};
            values.push_back(item.get<std::string>());
        }
        return values;
    }
    // An object member; absent gives nothing.
    Result<const json*> object_at(const char* key) const {
        const json* value = find(key);
        // A present non-object is an error; a present object gives its address, an absent one
        // null.
        if (value && !value->is_object()) return Err{name(key) + " must be an object"};
        return value;
    }
};

bool looks_like_pattern(const std::string& text) {
    return text == "<all_urls>" || text.find("://") != std::string::npos;
}

std::string without_leading_slashes(std::string path) {
    // find_first_not_of gives npos for an empty or all-slash path, and erase(0, npos) then clears
    // the string: "///" becomes "", "/a/b" becomes "a/b".
    path.erase(0, path.find_first_not_of('/'));
    return path;
}

// Version 2 lists host patterns among the API permissions. A pattern the host cannot use is
// skipped, as browsers skip an unknown permission.
Status read_permissions(const Fields& manifest, const char* names_key, const char* hosts_key,
                        std::vector<std::string>& names, std::vector<MatchPattern>& hosts,
                        std::vector<std::string>& skipped) {
    TRY(listed, manifest.texts(names_key));
    TRY(host_listed, manifest.texts(hosts_key));
    // A pattern that fails to parse goes to skipped with its reason and is not an error, so the
    // rest of the extension still loads.
    auto add_host = [&](const std::string& text) {
        auto pattern = MatchPattern::parse(text);
        if (pattern) hosts.push_back(*pattern);
        else skipped.push_back(pattern.error());
    };
    for (const auto& text : *listed) {
        if (looks_like_pattern(text)) add_host(text);
        else names.push_back(text);
    }
    // Every entry under hosts_key is parsed as a pattern, whether or not it looks like one.
    for (const auto& text : *host_listed) add_host(text);
    return success();
}

// Unlike read_permissions, a bad pattern here fails the whole manifest, and the error is prefixed
// with the field name.
Result<std::vector<MatchPattern>> patterns(const Fields& entry, const char* key) {
    TRY(texts, entry.texts(key));
    std::vector<MatchPattern> parsed;
    for (const auto& text : *texts) {
        auto pattern = MatchPattern::parse(text);
        if (!pattern) return Err{entry.name(key) + ": " + pattern.error()};
        parsed.push_back(*pattern);
    }
    return parsed;
}

// where is the indexed path, such as content_scripts[0], and it is used in every error about this
// entry.
Result<ContentScript> content_script(const json& value, const std::string& where) {
    if (!value.is_object()) return Err{quoted(where) + " must be an object"};
    Fields entry{value, where};
    ContentScript script;
    TRY(matches, patterns(entry, "matches"));
    // An entry that matches no page would never run, so an empty or absent matches list is
    // refused.
    if (matches->empty()) return Err{entry.name("matches") + " must list at least one pattern"};
    script.matches = std::move(*matches);
    TRY(excluded, patterns(entry, "exclude_matches"));
    script.exclude_matches = std::move(*excluded);
    // Each pair ties a key to the member it fills; the member pointer lets one loop read all four
    // string lists.
    for (auto [key, into] :
         {std::pair{"js", &script.js}, std::pair{"css", &script.css}, std::pair{"include_globs", &script.include_globs},
          std::pair{"exclude_globs", &script.exclude_globs}}) {
        TRY(texts, entry.texts(key));
        *into = std::move(*texts);
    }
    TRY(run_at, entry.text("run_at"));
    // An absent run_at defaults to document_idle; any string other than the three known names is
    // refused.
    std::string when = run_at->value_or("document_idle");
    if (when == "document_start") script.run_at = ContentScript::RunAt::DocumentStart;
    else if (when == "document_end") script.run_at = ContentScript::RunAt::DocumentEnd;
    else if (when == "document_idle") script.run_at = ContentScript::RunAt::DocumentIdle;
    else return Err{"Unknown " + entry.name("run_at") + " value \"" + when + "\""};
    TRY(all_frames, entry.flag("all_frames"));
    script.all_frames = all_frames->value_or(false);
    return script;
}

// Scripts read before a failing entry stay in into, but parse_manifest drops the whole Manifest on
// any error.
Status read_content_scripts(const Fields& manifest, std::vector<ContentScript>& into) {
    const json* list = manifest.find("content_scripts");
    if (!list) return success();
    if (!list->is_array()) return Err{std::string("\"content_scripts\" must be a list")};
    for (size_t i = 0; i < list->size(); ++i) {
        TRY(script, content_script((*list)[i], "content_scripts[" + std::to_string(i) + "]"));
        into.push_back(std::move(*script));
    }
    return success();
}

// Returns an empty optional both when "background" is absent and when it names neither a page nor
// any script.
Result<std::optional<Background>> background(const Fields& manifest) {
    TRY(object, manifest.object_at("background"));
    if (!*object) return std::optional<Background>();
    Fields fields{**object, "background"};
    Background result;
    auto page = fields.text("page");
    auto scripts = fields.texts("scripts");
    auto worker = fields.text("service_worker");
    auto type = fields.text("type");
    auto persistent = fields.flag("persistent");
    // All five members are read before any is checked, and the first error in the order page,
    // scripts, service_worker, type, persistent is returned.
    for (const std::string* error :
         {page ? nullptr : &page.error(), scripts ? nullptr : &scripts.error(), worker ? nullptr : &worker.error(),
          type ? nullptr : &type.error(), persistent ? nullptr : &persistent.error()})
        if (error) return Err{*error};
    // The page loses its leading slashes, so "/bg.html" becomes "bg.html".
    if (*page) result.page = without_leading_slashes(**page);
    result.scripts = std::move(*scripts);
    // A version 3 service_worker is appended to scripts so that callers see one list: scripts
    // [a.js] with worker w.js give [a.js, w.js].
    if (*worker) result.scripts.push_back(**worker);
    // Only a type of exactly "module" sets module; an absent type gives false.
    result.module = type->value_or("") == "module";
    // A background such as {"persistent": false}, with no page and no scripts, counts as no
    // background at all.
    if (!result.page && result.scripts.empty()) return std::optional<Background>();
    return std::optional<Background>(std::move(result));
}

// options_ui.page wins over options_page, and a candidate left empty after its slashes are
// stripped falls through to the next. For example, options_ui.page "/" with options_page "/o.html"
// gives "o.html".
Result<std::optional<std::string>> options_page(const Fields& manifest) {
    TRY(ui, manifest.object_at("options_ui"));
    // When options_ui is absent this candidate is an empty optional, so both candidates go through
    // the same loop.
    TRY(from_ui, *ui ? Fields{**ui, "options_ui"}.text("page") : Result<std::optional<std::string>>(std::nullopt));
    TRY(plain, manifest.text("options_page"));
    for (const auto& candidate : {*from_ui, *plain}) {
        if (!candidate) continue;
        auto page = without_leading_slashes(*candidate);
        if (!page.empty()) return std::optional<std::string>(page);
    }
    return std::optional<std::string>();
}

// Only the origin of a page counts for a web-accessible resource: the pattern's path is ignored.
Result<std::vector<MatchPattern>> origin_patterns(const Fields& entry) {
    TRY(texts, entry.texts("matches"));
    std::vector<MatchPattern> parsed;
    for (const auto& text : *texts) {
        auto pattern = MatchPattern::parse(text);
        if (pattern && !pattern->all_urls()) {
            auto host_end = text.find('/', text.find("://") + 3);
            pattern = MatchPattern::parse(text.substr(0, host_end) + "/*");
        }
        // A failed parse of the original text fails the whole manifest.
        if (!pattern) return Err{entry.name("matches") + ": " + pattern.error()};
        parsed.push_back(*pattern);
    }
    return parsed;
}

// Version 2 lists globs for every page; version 3 lists objects whose "resources" are globs for
// the pages their "matches" name. Other extensions ("extension_ids") and dynamic addresses
// ("use_dynamic_url") are not offered: the first reach no page, the second is ignored.
Status read_web_accessible(const Fields& manifest, std::vector<WebAccessible>& into) {
    const json* list = manifest.find("web_accessible_resources");
    if (!list) return success();
    const std::string error = "\"web_accessible_resources\" must be a list of strings or of objects with \"resources\"";
    if (!list->is_array()) return Err{error};
    for (size_t i = 0; i < list->size(); ++i) {
        const json& entry = (*list)[i];
        if (entry.is_string()) {
            // A plain string is a version 2 glob with matches left as nullopt, so serves lets
            // every page load it.
            into.push_back({{without_leading_slashes(entry.get<std::string>())}, std::nullopt});
            continue;
        }
        if (!entry.is_object()) return Err{error};
        Fields fields{entry, "web_accessible_resources[" + std::to_string(i) + "]"};
        // An absent "resources" gives an empty list, and the entry then serves nothing.
        TRY(resources, fields.texts("resources"));
        TRY(matches, origin_patterns(fields));
        TRY(extension_ids, fields.texts("extension_ids"));
        TRY(dynamic, fields.flag("use_dynamic_url"));
        WebAccessible accessible{{}, std::move(*matches)};
        for (const auto& glob : *resources) accessible.resources.push_back(without_leading_slashes(glob));
        into.push_back(std::move(accessible));
    }
    return success();
}

}

// Backtracking match: after a mismatch that follows a '*', the star swallows one more character of
// text and matching restarts just past the star. With glob "a*c" and text "abbc", a matches, *
// records resume 1, c fails against b at t 1 and again at t 2, then matches at t 3.
bool glob_matches(std::string_view glob, std::string_view text) {
    size_t g = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (g < glob.size() && glob[g] == '*') {
            star = g++;
            resume = t;
        } else if (g < glob.size() && (glob[g] == '?' || glob[g] == text[t])) {
            ++g;
            ++t;
        } else if (star != std::string_view::npos) {
            g = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (g < glob.size() && glob[g] == '*') ++g;
    return g == glob.size();
}

bool WebAccessible::serves(const std::string& path, const std::optional<std::string>& origin) const {
    bool listed = std::any_of(resources.begin(), resources.end(),
                              [&](const std::string& glob) { return glob_matches(glob, path); });
    if (!listed) return false;
    if (!matches) return true;
    return std::any_of(matches->begin(), matches->end(), [&](const MatchPattern& pattern) {
        return pattern.all_urls() || (origin && pattern.matches(*origin + "/"));
    });
}

// True when anything beyond scheme, host and path is involved: any include or exclude glob, or a
// port on any match or exclude pattern, since engine_patterns leaves ports out.
bool ContentScript::needs_guard() const {
    if (!include_globs.empty() || !exclude_globs.empty()) return true;
    for (const auto& list : {matches, exclude_matches})
        for (const auto& pattern : list)
            if (pattern.port()) return true;
    return false;
}

Result<Manifest> parse_manifest(const json& value) {
    if (!value.is_object()) return Err{std::string("The manifest is not a JSON object")};
    Fields fields{value, ""};
    Manifest manifest;
    // raw keeps the whole input object beside the fields modelled here.
    manifest.raw = value;
    auto version = value.find("manifest_version");
    // A version written as 2.0 parses as a floating-point number, not an integer, and is refused.
    if (version == value.end() || !version->is_number_integer() || (*version != 2 && *version != 3))
        return Err{std::string("Unsupported \"manifest_version\": only 2 and 3 are supported")};
    manifest.version = version->get<int>();
    // Read by discovery for the menu: checked here, so that a wrong type refuses the extension.
    TRY(name, fields.text("name"));
    TRY(version_text, fields.text("version"));
    // Each action key, where present, must be an object whose default_popup, if given, is a
    // string.
    for (const char* key : {"action", "browser_action"}) {
        TRY(action, fields.object_at(key));
        if (!*action) continue;
        TRY(popup, (Fields{**action, key}.text("default_popup")));
    }
    TRY(locale, fields.text("default_locale"));
    manifest.default_locale = *locale;
    // Sections are read in a fixed order, so the error reported comes from the first failing
    // section in this order.
    if (auto read = read_content_scripts(fields, manifest.content_scripts); !read) return Err{read.error()};
    TRY(found, background(fields));
    manifest.background = std::move(*found);
    if (auto read = read_permissions(fields, "permissions", "host_permissions", manifest.permissions,
                                     manifest.host_permissions, manifest.skipped);
        !read)
        return Err{read.error()};
    // Skipped optional entries are added to the same skipped list as the required ones.
    if (auto read = read_permissions(fields, "optional_permissions", "optional_host_permissions",
                                     manifest.optional_permissions, manifest.optional_host_permissions,
                                     manifest.skipped);
        !read)
        return Err{read.error()};
    TRY(options, options_page(fields));
    manifest.options_page = *options;
    if (auto read = read_web_accessible(fields, manifest.web_accessible); !read) return Err{read.error()};
    return manifest;
}

}
