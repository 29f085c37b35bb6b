// The built program with an extensions folder: the start page waits for the extensions, bad
// extensions are refused one by one and the others run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "loopback_server.h"
#include "program.h"
#include "util/gobject_ptr.h"

namespace vorn::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Path of the program under test, read from the VORN_TEST_APP environment variable; every test
// here starts that program through Program.
std::string test_app() { return std::getenv("VORN_TEST_APP"); }
// Fixture extensions inside the source tree; the first test expects a folder named broken-ext
// among them to be refused, and the restart test relies on an extension there reporting a stored
// visit count.
std::string fixtures() { return std::string(std::getenv("VORN_SOURCE_DIR")) + "/tests/fixtures/extensions"; }

// Polls the server's request log every 20 ms until some request to `path` shows up and returns the
// moment it was noticed, not when it was served. The do-while checks at least once even with a
// zero timeout; nullopt means the deadline passed.
std::optional<Clock::time_point> served_at(const LoopbackServer& server, const std::string& path,
                                           std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    do {
        // Every round rescans the whole log from the start, so a request logged before the call
        // also counts.
        for (const auto& request : server.requests())
            if (request.path == path) return Clock::now();
        std::this_thread::sleep_for(20ms);
    } while (Clock::now() < deadline);
    return std::nullopt;
}

// Puts the extensions folder in front of the usual arguments, e.g. {"a", "b"} becomes
// {"--extensions-dir", folder, "a", "b"}; inserting both at begin keeps the flag and its value in
// order.
std::vector<std::string> args_with_extensions(const TempFolder& home, const std::string& config,
                                              const std::string& folder) {
    auto args = test_app_args(home, config);
    args.insert(args.begin(), {"--extensions-dir", folder});
    return args;
}

// The warning the program writes when it opens the start page before the extensions are ready; the
// tests expect it to be absent.
const char* kStillLoading = "[Vorn] Extensions are still loading; opening the page without them";

// Where the program keeps an extension's local storage under the home folder. The id is the
// extension's folder name, so "damaged-ext" here matches the folder that add_extension creates
// under that name.
std::string storage_file(const TempFolder& home, const std::string& id) {
    return home.path() + "/.local/share/org.lystrand.vorn/web-extensions/6B1F0C52-7A0E-4C55-9E57-564F524E0001/" + id +
           "/local-storage.json";
}

// The query of the first request to `path` from the `from`th request on, waiting up to `timeout`.
std::optional<std::string> query_of(const LoopbackServer& server, const std::string& path,
                                    std::chrono::milliseconds timeout, size_t from = 0) {
    // The `from` index lets a second run ignore the first run's reports: if five requests were
    // logged before the restart, from = 5 skips them.
    auto deadline = Clock::now() + timeout;
    do {
        // A fresh copy of the log is taken each round, so requests that arrive while this waits
        // are seen on the next pass.
        auto requests = server.requests();
        for (size_t i = from; i < requests.size(); ++i)
            if (requests[i].path == path) return requests[i].query;
        std::this_thread::sleep_for(20ms);
    } while (Clock::now() < deadline);
    return std::nullopt;
}

// A query as URLSearchParams wrote it, readable.
std::string decoded(std::string query) {
    // URLSearchParams writes spaces as '+'. They are swapped before unescaping so that an encoded
    // plus survives: "a+b%2Bc" becomes "a b+c", not "a b c".
    std::replace(query.begin(), query.end(), '+', ' ');
    // GLib returns null when the escapes cannot be unescaped, and that case yields an empty string
    // here.
    GCharPtr text(g_uri_unescape_string(query.c_str(), nullptr));
    return text ? text.get() : "";
}

// Writes manifest.json and then each extra file, creating parent folders first so that nested
// paths such as "_locales/en/messages.json" can be written.
void add_extension(const std::string& folder, const std::string& name, const std::string& manifest,
                   const std::map<std::string, std::string>& files = {}) {
    std::filesystem::create_directories(folder + "/" + name);
    write_file(folder + "/" + name + "/manifest.json", manifest);
    for (const auto& [path, text] : files) {
        std::filesystem::create_directories(std::filesystem::path(folder + "/" + name + "/" + path).parent_path());
        write_file(folder + "/" + name + "/" + path, text);
    }
}

// A valid manifest with one content script, cs.js, on pages under /match/. `extra` is spliced in
// after "version" and so must begin with a comma, e.g. `, "default_locale": "en"`.
std::string content_script_manifest(const std::string& extra = "") {
    return R"({"manifest_version": 3, "name": "Probe", "version": "1")" + extra +
           R"(, "content_scripts": [{"matches": ["*://127.0.0.1/match/*"], "js": ["cs.js"], "run_at": "document_end"}]})";
}

TEST(Extensions, StartPageOpensOnceTheExtensionsHaveLoaded) {
    LoopbackServer server;
    server.serve("/match/page", "<!doctype html><title>Extension Start</title><p>m</p>");
    TempFolder home;
    Program program(test_app(),
                    args_with_extensions(
                        home, app_config_for(server.url("/match/page"), R"({"title": "Extension Start"})"), fixtures()),
                    home.path());
    // Nothing further is checked until the start page itself has been requested, within 10 s.
    ASSERT_TRUE(served_at(server, "/match/page", 10s).has_value()) << program.stderr_text();
    // Both lines would be written before the page is asked for, and stderr is a file: no wait.
    EXPECT_EQ(program.stderr_text().find(kStillLoading), std::string::npos) << program.stderr_text();
    // The broken fixture is refused and named in the log, yet the program keeps running.
    EXPECT_NE(program.stderr_text().find("[Vorn] Could not read the extension broken-ext"), std::string::npos);
    EXPECT_TRUE(program.running());
}

// True once a /visit request arrives with exactly this query, e.g. "n=1". The query is compared
// whole, so "n=12" does not match "n=1".
bool visit_reported(const LoopbackServer& server, const std::string& query, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    do {
        for (const auto& request : server.requests())
            if (request.path == "/visit" && request.query == query) return true;
        std::this_thread::sleep_for(20ms);
    } while (Clock::now() < deadline);
    return false;
}

TEST(Extensions, StorageSurvivesARestart) {
    LoopbackServer server;
    server.serve("/match/page", "<!doctype html><title>Counted</title><p>m</p>");
    server.serve("/visit", "ok", "text/plain");
    TempFolder home;
    auto args = args_with_extensions(home, app_config_for(server.url("/match/page"), R"({"title": "Counted"})"),
                                     fixtures());
    // Both runs share the same home, so the second start sees what the first stored; n=2 proves
    // the count outlived the restart. Terminating at the end of each pass keeps the two programs
    // from using the home at once.
    for (const char* count : {"n=1", "n=2"}) {
        SCOPED_TRACE(count);
        Program program(test_app(), args, home.path());
        EXPECT_TRUE(visit_reported(server, count, 15s)) << program.stderr_text();
        program.terminate();
    }
}

// Each bad extension is refused with its reason, at one start, while the healthy one beside them
// runs: wrong types, a pipe or a link out of the folder instead of a file. A folder name that is
// not UTF-8 is the extension's id with U+FFFD in place of the bad byte and a digest of its bytes.
TEST(Extensions, BadExtensionsAreSkippedAndTheOthersRun) {
    LoopbackServer server;
    server.serve("/match/page", "<!doctype html><title>Mixed Extensions</title><p>m</p>");
    server.serve("/visit", "ok", "text/plain");
    server.serve("/named", "ok", "text/plain");
    TempFolder home;
    std::string folder = home.file("extensions");
    std::filesystem::create_directories(folder);
    std::filesystem::copy(fixtures() + "/notes-ext", folder + "/notes-ext", std::filesystem::copy_options::recursive);
    auto make = [&](const std::string& name, const std::string& script_fields, const std::string& extra = "") {
        std::filesystem::create_directories(folder + "/" + name);
        write_file(
            folder + "/" + name + "/manifest.json",
            R"({"manifest_version": 3, "name": "Bad", "content_scripts": [{"matches": ["*://127.0.0.1/*"], "js": ["cs.js"])" +
                script_fields + "}]" + extra + "}");
    };
    // Each pair is a folder name and the exact reason expected in its log line. The line is
    // matched with its trailing newline, so the reason must be the whole message, not just its
    // start.
    const std::pair<std::string, std::string> refused[] = {
        {"all-frames-text", "\"content_scripts[0].all_frames\" must be true or false"},
        {"all-frames-null", "\"content_scripts[0].all_frames\" must be true or false"},
        {"run-at-number", "\"content_scripts[0].run_at\" must be a string"},
        {"background-type", "\"background.type\" must be a string"},
        {"permissions-object", "\"permissions\" must be a list of strings"},
        {"script-pipe", "Cannot read cs.js: not a regular file"},
        {"script-link-out", "Cannot read cs.js: outside the extension"},
        {"manifest-link-out", "outside the extension"},
        {"manifest-comment", "The manifest is not valid JSON: key must be a string at line 3 column 3"},
        {"manifest-trailing-comma", "The manifest is not valid JSON: trailing comma at line 4 column 1"},
        {"name-number", "\"name\" must be a string"},
    };
    make("all-frames-text", R"(, "all_frames": "true")");
    make("all-frames-null", R"(, "all_frames": null)");
    make("run-at-number", R"(, "run_at": 1)");
    make("background-type", "", R"(, "background": {"service_worker": "bg.js", "type": 1})");
    make("permissions-object", "", R"(, "permissions": {"storage": true})");
    make("script-pipe", "");
    // A named pipe stands where cs.js should be; opening one for reading blocks until a writer
    // appears, so the program must refuse it as not a regular file.
    ASSERT_EQ(mkfifo((folder + "/script-pipe/cs.js").c_str(), 0600), 0);
    make("script-link-out", "");
    write_file(home.file("outside.js"), "document.title = 'escaped';");
    // cs.js is a symlink to a file outside the extension folder, which must be refused even though
    // the target is readable.
    std::filesystem::create_symlink(home.file("outside.js"), folder + "/script-link-out/cs.js");
    std::filesystem::create_directories(folder + "/manifest-link-out");
    write_file(home.file("outside.json"), R"({"manifest_version": 3, "name": "Out"})");
    // Here the manifest itself is the link out, so the refusal comes before any field is read.
    std::filesystem::create_symlink(home.file("outside.json"), folder + "/manifest-link-out/manifest.json");
    add_extension(folder, "manifest-comment", "{\n  \"manifest_version\": 3,\n  // the name\n  \"name\": \"C\"\n}");
    add_extension(folder, "manifest-trailing-comma", "{\n  \"manifest_version\": 3,\n  \"name\": \"T\",\n}");
    add_extension(folder, "name-number", R"({"manifest_version": 3, "name": 5})");
    // The five type-error extensions get a real cs.js, so their refusal can only come from the bad
    // manifest field, not from a missing script.
    for (const auto& name :
         {"all-frames-text", "all-frames-null", "run-at-number", "background-type", "permissions-object"})
        write_file(folder + "/" + name + "/cs.js", "document.title = 'ran';");
    // Not UTF-8: the folder's id has U+FFFD where the byte was, in the engine as everywhere, and a
    // digest of the name's bytes, so that a name that differs only in that byte runs as well.
    for (const char* odd_byte : {"\xff", "\xfe"}) {
        std::string odd = folder + "/named" + odd_byte + "ext";
        std::filesystem::create_directories(odd);
        write_file(odd + "/manifest.json", R"({"manifest_version": 3, "name": "Named", "content_scripts":
        [{"matches": ["*://127.0.0.1/match/*"], "js": ["cs.js"]}]})");
        // Each script reports its own runtime id, percent-encoded, so the test can compare the two
        // ids.
        write_file(odd + "/cs.js", "fetch('/named?' + encodeURIComponent(chrome.runtime.id));");
    }

    Program program(test_app(),
                    args_with_extensions(
                        home, app_config_for(server.url("/match/page"), R"({"title": "Mixed Extensions"})"), folder),
                    home.path());
    // The healthy notes-ext fixture still reports its visit despite the eleven refused extensions
    // beside it.
    EXPECT_TRUE(visit_reported(server, "n=1", 15s)) << program.stderr_text();
    // Distinct /named queries; the set folds repeated reports from one extension into one entry.
    auto named = [&] {
        std::set<std::string> ids;
        for (const auto& request : server.requests())
            if (request.path == "/named") ids.insert(request.query);
        return ids;
    };
    // Waits up to 10 s for both odd-named extensions to report.
    auto deadline = Clock::now() + 10s;
    while (named().size() < 2 && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
    auto ids = named();
    ASSERT_EQ(ids.size(), 2u) << program.stderr_text();
    // %EF%BF%BD is U+FFFD percent-encoded as UTF-8, so each id reads "named", U+FFFD, "ext", then
    // a tilde and the digest; two entries in the set show the digests differ.
    for (const auto& id : ids) EXPECT_TRUE(id.starts_with("named%EF%BF%BDext~")) << id;
    EXPECT_TRUE(program.running());
    std::string log = program.stderr_text();
    for (const auto& [name, reason] : refused)
        EXPECT_NE(log.find("[Vorn] Could not read the extension " + name + ": " + reason + "\n"), std::string::npos)
            << name << "\n"
            << log;
    // Even with bad extensions present, the start page still waited for loading to finish.
    EXPECT_EQ(log.find(kStillLoading), std::string::npos) << log;
    program.terminate();
}

// Nesting far beyond any stack refuses the extension that holds it, at start and in a call,
// while the healthy ones beside it run: a manifest 100,000 arrays deep, a messages file
// 1,000,000 deep, and a content script that posts such a text to its world's message handler.
// Two folders whose names share their first 28 bytes both run, under labels of their own.
TEST(Extensions, DeepJsonRefusesOnlyItsExtension) {
    LoopbackServer server;
    server.serve("/match/page", "<!doctype html><title>Deep</title><p>m</p>");
    for (const char* path : {"/visit", "/deep", "/label"}) server.serve(path, "ok", "text/plain");
    TempFolder home;
    std::string folder = home.file("extensions");
    std::filesystem::create_directories(folder);
    std::filesystem::copy(fixtures() + "/notes-ext", folder + "/notes-ext", std::filesystem::copy_options::recursive);
    // 100,000 opening brackets followed by as many closing ones under the key "x", a manifest that
    // is well formed but nested far too deep.
    add_extension(folder, "deep-manifest",
                  R"({"manifest_version": 3, "name": "Deep", "x": )" + std::string(100'000, '[') +
                      std::string(100'000, ']') + "}");
    // Two million characters: a million-deep array used as a placeholder's content.
    std::string deep_placeholder = std::string(1'000'000, '[') + std::string(1'000'000, ']');
    // default_locale makes the program read messages.json. The cs.js here fetches
    // /deep?from=messages only if the extension was loaded, which the end of the test rules out.
    add_extension(folder, "deep-messages", content_script_manifest(R"(, "default_locale": "en")"),
                  {{"_locales/en/messages.json",
                    R"({"hi": {"message": "$X$", "placeholders": {"x": {"content": )" + deep_placeholder + "}}}}"},
                   {"cs.js", "fetch('/deep?from=messages');"}});
    // The script posts a million-deep call straight to its message handler, then sends a 300-deep
    // array through storage.local.set and runtime.sendMessage. It then stores {after: 1} and
    // reports every outcome together in one /deep request.
    add_extension(folder, "deep-call", content_script_manifest(), {{"cs.js", R"(
(async () => {
  const handler = window.webkit.messageHandlers['vornExtension_deep-call'];
  const text = '{"call":"storage.local.set","args":[{"k":' + '['.repeat(1000000) + ']'.repeat(1000000) + '}]}';
  const raw = await handler.postMessage(text).then(() => 'answered', (e) => 'refused: ' + (e && e.message || e));
  let nested = 1;
  for (let i = 0; i < 300; ++i) nested = [nested];
  const viaApi = await chrome.storage.local.set({k: nested}).then(() => 'stored', (e) => 'refused: ' + e.message);
  const viaMessage = await chrome.runtime.sendMessage(nested).then(() => 'sent', (e) => 'refused: ' + e.message);
  await chrome.storage.local.set({after: 1});
  const after = JSON.stringify(await chrome.storage.local.get(null));
  fetch('/deep?' + new URLSearchParams({raw, viaApi, viaMessage, after}));
})();)"}});
    // The prefix is exactly 28 bytes; only the tails "one" and "two" tell the two folders apart.
    std::string common = "Shared-Start-Of-28-Bytes-Ab.";
    for (const char* tail : {"one", "two"})
        add_extension(folder, common + tail, content_script_manifest(),
                      {{"cs.js", "fetch('/label?' + encodeURIComponent(chrome.runtime.getURL('')));"}});

    Program program(test_app(),
                    args_with_extensions(home, app_config_for(server.url("/match/page"), R"({"title": "Deep"})"),
                                         folder),
                    home.path());
    EXPECT_TRUE(visit_reported(server, "n=1", 20s)) << program.stderr_text();
    auto deep = query_of(server, "/deep", 20s);
    ASSERT_TRUE(deep.has_value()) << program.stderr_text();
    std::string outcome = decoded(*deep);
    // `after={"after":1}` must close right after the 1, so none of the three refused calls stored
    // the key k.
    for (const char* expected :
         {"raw=refused: Malformed extension API call: recursion limit exceeded at line 1 column ",
          "viaApi=refused: Malformed extension API call: recursion limit exceeded",
          "viaMessage=refused: Malformed extension API call: recursion limit exceeded", R"(after={"after":1})"})
        EXPECT_NE(outcome.find(expected), std::string::npos) << expected << "\n" << outcome;
    // Both long names run, each at an address of its own.
    std::set<std::string> labels;
    // The set is rebuilt on every poll; two distinct decoded getURL('') values mean each
    // long-named extension has its own base address.
    ASSERT_TRUE(wait_for(
        [&] {
            labels.clear();
            for (const auto& request : server.requests())
                if (request.path == "/label") labels.insert(decoded(request.query));
            return labels.size() == 2;
        },
        10s))
        << program.stderr_text();
    EXPECT_TRUE(program.running());
    std::string log = program.stderr_text();
    // The deep manifest is refused when the program starts, with a position in the error.
    EXPECT_NE(log.find("[Vorn] Could not read the extension deep-manifest: The manifest is not valid JSON: "
                       "recursion limit exceeded at line 1 column "),
              std::string::npos)
        << log;
    // The deep messages file refuses its whole extension, naming the file that failed.
    EXPECT_NE(log.find("[Vorn] Could not read the extension deep-messages: Cannot read _locales/en/messages.json: "
                       "recursion limit exceeded at line 1 column "),
              std::string::npos)
        << log;
    // With two distinct labels seen above, the log must also hold no "already loaded" line for the
    // long names.
    EXPECT_EQ(log.find("already loaded"), std::string::npos) << log;
    // No from=messages request means the refused deep-messages extension never ran its script.
    for (const auto& request : server.requests()) EXPECT_NE(request.query, "from=messages");
    program.terminate();
}

// A set beyond the quota is refused (promise and lastError) and loses nothing; a stored file that
// cannot be read, damaged or too large, is reported, refused for reading and writing, and kept
// byte for byte across a restart.
TEST(Extensions, StorageQuotaAndUnreadableFilesKeepTheData) {
    LoopbackServer server;
    server.serve("/match/page", "<!doctype html><title>Quota</title><p>m</p>");
    for (const char* path : {"/quota", "/damaged", "/huge"}) server.serve(path, "ok", "text/plain");
    TempFolder home;
    std::string folder = home.file("extensions");
    // 11 * 1024 * 1024 = 11,534,336 bytes, above the 10,485,760-byte quota. The oversized set is
    // tried once through the promise and once through the callback with lastError, then `kept` is
    // incremented in a separate, small set.
    add_extension(folder, "quota-ext", content_script_manifest(), {{"cs.js", R"(
(async () => {
  const stored = await chrome.storage.local.get(null);
  const big = {big: 'x'.repeat(11 * 1024 * 1024)};
  const promise = await chrome.storage.local.set(big).then(() => 'stored', (e) => e.message);
  const callback = await new Promise((resolve) => chrome.storage.local.set(big, () =>
    resolve(chrome.runtime.lastError ? chrome.runtime.lastError.message : 'no error')));
  const kept = (stored.kept || 0) + 1;
  await chrome.storage.local.set({kept});
  fetch('/quota?' + new URLSearchParams({before: Object.keys(stored).join(','), promise, callback, kept}));
})();)"}});
    // One reporter serves both broken-storage extensions; NAME picks the path it reports to.
    const char* reporter = R"(
(async () => {
  const get = await chrome.storage.local.get(null).then((v) => JSON.stringify(v), (e) => e.message);
  const set = await chrome.storage.local.set({x: 1}).then(() => 'stored', (e) => e.message);
  const clear = await chrome.storage.local.clear().then(() => 'cleared', (e) => e.message);
  fetch('/NAME?' + new URLSearchParams({get, set, clear}));
})();)";
    for (const char* name : {"damaged", "huge"}) {
        std::string script = reporter;
        // Replaces the four letters of the first "NAME", so the damaged extension fetches
        // '/damaged?...'.
        script.replace(script.find("NAME"), 4, name);
        add_extension(folder, std::string(name) + "-ext", content_script_manifest(), {{"cs.js", script}});
    }
    auto args = args_with_extensions(home, app_config_for(server.url("/match/page"), R"({"title": "Quota"})"), folder);
    std::string damaged_text = R"({"notes": ["first", "second")";
    // 33u << 20 = 34,603,008 'y' characters, a stored file the program calls too large.
    std::string huge_text = R"({"a": ")" + std::string(33u << 20, 'y') + R"("})";
    // The storage files are written only before run 1, so run 2 checks that they came through the
    // first run unchanged and are still refused.
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        if (run == 1) {
            for (const auto& [id, text] : {std::pair{"damaged-ext", &damaged_text}, std::pair{"huge-ext", &huge_text}}) {
                std::filesystem::create_directories(std::filesystem::path(storage_file(home, id)).parent_path());
                write_file(storage_file(home, id), *text);
            }
        }
        // Counting the requests before the start lets query_of skip everything run 1 reported.
        size_t from = server.requests().size();
        Program program(test_app(), args, home.path());
        auto quota = query_of(server, "/quota", 20s, from);
        ASSERT_TRUE(quota.has_value()) << program.stderr_text();
        std::string answer = decoded(*quota);
        const std::string refusal = "storage.local.set failed: the items would take ";
        EXPECT_NE(answer.find("promise=" + refusal), std::string::npos) << answer;
        EXPECT_NE(answer.find("callback=" + refusal), std::string::npos) << answer;
        EXPECT_NE(answer.find("more than the quota of 10485760 bytes"), std::string::npos) << answer;
        // "before=&" on run 1 shows nothing was stored yet; "before=kept&" on run 2 shows the
        // refused 11 MiB sets left no "big" key behind.
        EXPECT_NE(answer.find(run == 1 ? "before=&" : "before=kept&"), std::string::npos) << answer;
        EXPECT_NE(answer.find("kept=" + std::to_string(run)), std::string::npos) << answer;
        for (const auto& [path, reason] : {std::pair{"/huge", "the file is too large"},
                                           std::pair{"/damaged", "EOF while parsing a list at line 1 column 28"}}) {
            auto report = query_of(server, path, 20s, from);
            ASSERT_TRUE(report.has_value()) << path << "\n" << program.stderr_text();
            std::string text = decoded(*report);
            // The same reason must come back from get, set and clear alike, with the promise of
            // the file being kept.
            std::string failed = std::string("failed: the stored items cannot be read (") + reason +
                                 "); the file is kept as it is";
            for (const char* op : {"get", "set", "clear"})
                EXPECT_NE(text.find(std::string(op) + "=storage.local." + op + " " + failed), std::string::npos)
                    << op << "\n"
                    << text;
        }
        std::string log = program.stderr_text();
        EXPECT_NE(
            log.find(
                "[Vorn] Cannot read the extension storage " + storage_file(home, "damaged-ext") +
                ": EOF while parsing a list at line 1 column 28; the file is kept and no changes are written to it"),
            std::string::npos)
            << log;
        EXPECT_NE(log.find("[Vorn] Cannot read the extension storage " + storage_file(home, "huge-ext") +
                           ": the file is too large"),
                  std::string::npos)
            << log;
        program.terminate();
        // After the program ends, the damaged file still holds exactly the bytes written before
        // run 1.
        EXPECT_EQ(read_file(storage_file(home, "damaged-ext")), damaged_text);
        // EXPECT_TRUE is used rather than EXPECT_EQ, which on failure would print both 33 MiB
        // strings.
        EXPECT_TRUE(read_file(storage_file(home, "huge-ext")) == huge_text);
    }
}

// Forty extensions with background pages: the site's start page is asked for before they run
// (so before the last of them has), and every one of them runs.
TEST(Extensions, ManyBackgroundPagesLeaveTheSiteFirst) {
    LoopbackServer server;
    server.serve("/match/page", "<!doctype html><title>Many</title><p>m</p>");
    server.serve("/bg", "ok", "text/plain");
    TempFolder home;
    std::string folder = home.file("extensions");
    // Forty extensions, each with only a background service worker.
    constexpr int kCount = 40;
    for (int i = 0; i < kCount; ++i) {
        // Ids run from bg-100 to bg-139, so each worker's report carries its own query.
        std::string id = "bg-" + std::to_string(100 + i);
        add_extension(folder, id,
                      R"({"manifest_version": 3, "name": "Background", "host_permissions": ["http://127.0.0.1/*"],
                          "background": {"service_worker": "bg.js"}})",
                      {{"bg.js", "fetch('" + server.url("/bg?") + id + "');"}});
    }
    Program program(test_app(),
                    args_with_extensions(home, app_config_for(server.url("/match/page"), R"({"title": "Many"})"),
                                         folder),
                    home.path());
    auto count = [&](const std::string& path) {
        auto requests = server.requests();
        return std::count_if(requests.begin(), requests.end(), [&](const Request& r) { return r.path == path; });
    };
    // All forty must report within 90 s; the failure message gives how many did.
    ASSERT_TRUE(wait_for([&] { return count("/bg") == kCount; }, 90s)) << count("/bg") << " background pages ran\n"
                                                                       << program.stderr_text();
    auto requests = server.requests();
    // The first request for the start page, searched from the front of the log.
    auto page = std::find_if(requests.begin(), requests.end(), [](const Request& r) { return r.path == "/match/page"; });
    // The last /bg report, searched from the back of the log.
    auto last = std::find_if(requests.rbegin(), requests.rend(), [](const Request& r) { return r.path == "/bg"; });
    ASSERT_NE(page, requests.end());
    auto before = std::count_if(requests.begin(), page, [](const Request& r) { return r.path == "/bg"; });
    // `rend() - last - 1` turns the reverse iterator into a forward index: with 41 requests, the
    // page at 0 and the last /bg at 40, the check is 0 < 40.
    EXPECT_LT(page - requests.begin(), requests.rend() - last - 1) << "the start page came after every background page";
    // They start once it has been answered.
    EXPECT_EQ(before, 0) << "background pages that ran before the start page was asked for";
    EXPECT_TRUE(program.running());
    program.terminate();
}

}
}
