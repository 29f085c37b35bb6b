// The passkey store file: reading rules, layout, upsert, the save sequence and its failures.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "app/passkey/store.h"
#include "passkey_fixtures.h"

namespace vorn::passkey {
namespace {

namespace fs = std::filesystem;
using test::permissions;
using test::TempFolder;

// Reads the whole file as raw bytes, so layout checks compare exact text, including the absence of
// a final newline.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Truncates or creates the file. The temporary stream is flushed and closed at the end of the
// statement, before any later read.
void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Builds a passkey that varies only in id, relying party, user handle and creation time; user
// name, display name and key are fixed.
Passkey passkey(std::string id, std::string rp_id, std::string handle, std::uint64_t created = 1700000000) {
    return {std::move(id), std::move(rp_id), std::move(handle), "ann", "Ann", "S0VZ", created};
}

// The result of one logged load: whether it succeeded, how many passkeys it held (0 on failure),
// and all stderr output written meanwhile.
struct Loaded {
    bool ok;
    std::size_t count;
    std::string log;
};

Loaded load_logged(const fs::path& path) {
    testing::internal::CaptureStderr();
    auto store = load_store(path);
    std::string log = testing::internal::GetCapturedStderr();
    return {store.ok(), store.ok() ? store->passkeys.size() : 0, log};
}

// One passkey in object form with all seven fields. It is both an accepted input and the text that
// a failed save must leave untouched.
const char* kOnePasskey =
    R"({"passkeys":[{"id":"a","rp_id":"example.com","user_handle":"h","user_name":"","display_name":"","key":"S0VZ","created":5}]})";

TEST(PasskeyStoreLoad, AcceptedForms) {
    TempFolder temp;
    auto path = temp / kStoreFile;
    // A missing store counts as empty, logs nothing, and is not created by loading.
    EXPECT_EQ(load_logged(path).count, 0u);  // missing: empty, silently
    EXPECT_FALSE(fs::exists(path));

    struct Case {
        const char* text;
        std::size_t count;
    };
    // Accepted: an empty object, surrounding whitespace, the object form, a bare array, the array
    // form with seven-element passkeys, unknown keys at either level even when repeated, and
    // created up to the largest unsigned 64-bit value.
    const Case cases[] = {
        {"{}", 0},
        {" \n{\"passkeys\": []}\n ", 0},
        {kOnePasskey, 1},
        {"[]", 0},
        {R"([[["a","example.com","h","u","d","S0VZ",5]]])", 1},
        {R"({"extra":{"x":[1,2]},"passkeys":[{"id":"a","rp_id":"r","user_handle":"h","user_name":"","display_name":"","key":"","created":0,"note":1}],"extra":2})",
         1},
        {R"({"passkeys":[{"id":"a","rp_id":"r","user_handle":"h","user_name":"","display_name":"","key":"","created":18446744073709551615}]})",
         1},
    };
    for (const auto& c : cases) {
        write(path, c.text);
        Loaded loaded = load_logged(path);
        EXPECT_TRUE(loaded.ok) << c.text;
        EXPECT_EQ(loaded.count, c.count) << c.text;
        EXPECT_EQ(loaded.log, "") << c.text;
    }
    write(path, R"([[["a","example.com","h","u","d","S0VZ",5]]])");
    // The array form maps by position: id, rp_id, user_handle, user_name, display_name, key,
    // created.
    EXPECT_EQ(load_store(path)->passkeys[0], (Passkey{"a", "example.com", "h", "u", "d", "S0VZ", 5}));
}

TEST(PasskeyStoreLoad, UnparsableFilesFailWithTheParseLine) {
    TempFolder temp;
    auto path = temp / kStoreFile;
    const std::string passkey_head =
        R"({"passkeys":[{"id":"a","rp_id":"r","user_handle":"h","user_name":"","display_name":"","key":"")";
    // Rejected: empty text, null, an array holding a number, and created missing, negative,
    // fractional, in exponent form or quoted. Also a repeated field, a repeated or null passkeys
    // list, six or eight array elements, and trailing text. Each case logs the same parse line.
    const std::string cases[] = {
        "",
        "null",
        "[1]",
        passkey_head + "}]}",  // "created" missing
        passkey_head + ",\"created\":-1}]}",
        passkey_head + ",\"created\":1.5}]}",
        passkey_head + ",\"created\":1e3}]}",
        passkey_head + ",\"created\":\"5\"}]}",
        passkey_head + ",\"created\":5,\"key\":\"\"}]}",  // repeated key
        R"({"passkeys":[],"passkeys":[]})",
        R"({"passkeys":null})",
        R"({"passkeys":[["a","r","h","u","d","k"]]})",  // six of seven
        R"({"passkeys":[["a","r","h","u","d","k",1,2]]})",
        R"({"passkeys":[]} x)",
    };
    for (const auto& text : cases) {
        write(path, text);
        Loaded loaded = load_logged(path);
        EXPECT_FALSE(loaded.ok) << text;
        EXPECT_EQ(loaded.log, "[Vorn] The passkey store could not be parsed\n") << text;
    }
}

TEST(PasskeyStoreLoad, UnreadableFilesFailWithTheReadLine) {
    TempFolder temp;
    auto path = temp / kStoreFile;
    // A byte that is not UTF-8 is a read failure carrying the decoder's message, not a parse
    // failure, so the two log lines tell encoding problems apart from structure problems.
    write(path, "{\"passkeys\":[],\"x\":\"\xff\"}");
    EXPECT_EQ(load_logged(path).log,
              "[Vorn] The passkey store could not be read: stream did not contain valid UTF-8\n");
    fs::remove(path);
    // A directory at the store path is also a read failure, and the line names the path.
    fs::create_directory(path);
    Loaded loaded = load_logged(path);
    EXPECT_FALSE(loaded.ok);
    EXPECT_EQ(loaded.log, "[Vorn] The passkey store could not be read: " + path.string() + " is not a regular file\n");
}

// upsert drops any passkey with the same relying party and user handle, then appends the new one.
// So 4 replaces 1 but lands at the end, giving 2, 3, 4, while 3 (the same handle on another
// relying party) stays.
TEST(PasskeyStoreUpsert, ReplacesOnlyTheSameRelyingPartyAndUser) {
    Store store;
    upsert(store, passkey("1", "example.com", "ann"));
    upsert(store, passkey("2", "example.com", "bob"));
    upsert(store, passkey("3", "other.com", "ann"));
    upsert(store, passkey("4", "example.com", "ann"));
    std::vector<std::string> ids;
    for (const auto& p : store.passkeys) ids.push_back(p.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"2", "3", "4"}));
}

TEST(PasskeyStoreSave, LayoutIsTwoSpaceIndentedWithoutFinalNewline) {
    TempFolder temp;
    auto path = temp / "nested/folder" / kStoreFile;
    ASSERT_TRUE(save_store(path, Store{}).ok());
    EXPECT_EQ(read(path), "{\n  \"passkeys\": []\n}");

    Store store;
    // The user name holds a quote, a backslash and a newline, which must come out escaped; the
    // display name's non-ASCII text is written as it is.
    store.passkeys.push_back({"AAAAAAAAAAAAAAAAAAAAAA", "example.com", "AQID", "ann\"\\\n", "Änne 李", "S0VZ", 42});
    ASSERT_TRUE(save_store(path, store).ok());
    EXPECT_EQ(read(path),
              "{\n"
              "  \"passkeys\": [\n"
              "    {\n"
              "      \"id\": \"AAAAAAAAAAAAAAAAAAAAAA\",\n"
              "      \"rp_id\": \"example.com\",\n"
              "      \"user_handle\": \"AQID\",\n"
              "      \"user_name\": \"ann\\\"\\\\\\n\",\n"
              "      \"display_name\": \"Änne 李\",\n"
              "      \"key\": \"S0VZ\",\n"
              "      \"created\": 42\n"
              "    }\n"
              "  ]\n"
              "}");
    EXPECT_EQ(load_store(path)->passkeys, store.passkeys);  // reads back what it wrote
}

// The save goes through passkeys.json.tmp, which is renamed into place. The store ends with mode
// 0600, and the temporary is gone.
TEST(PasskeyStoreSave, PrivateFileAndNoTemporaryLeft) {
    TempFolder temp;
    auto path = temp / kStoreFile;
    ASSERT_TRUE(save_store(path, Store{}).ok());
    EXPECT_EQ(permissions(path), 0600u);
    EXPECT_FALSE(fs::exists(temp / "passkeys.json.tmp"));

    // A temporary left by an earlier failure, readable by everyone: overwritten, renamed away,
    // and the store it becomes is private all the same.
    write(temp / "passkeys.json.tmp", "stale");
    fs::permissions(temp / "passkeys.json.tmp", fs::perms(0644));
    ASSERT_TRUE(save_store(path, Store{{passkey("1", "example.com", "ann")}}).ok());
    EXPECT_FALSE(fs::exists(temp / "passkeys.json.tmp"));
    EXPECT_EQ(permissions(path), 0600u);
    EXPECT_EQ(load_store(path)->passkeys.size(), 1u);
}

TEST(PasskeyStoreSave, CrashBeforeRenameKeepsTheOldStore) {
    TempFolder temp;
    auto path = temp / kStoreFile;
    Store old_store{{passkey("old", "example.com", "ann")}};
    ASSERT_TRUE(save_store(path, old_store).ok());
    const std::string old_text = read(path);

    // The process dies after writing and syncing the temporary file, before the rename.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // detail::save_store takes a hook that runs at that point. The child's hook exits with status
    // 9, and _exit keeps the child out of the test framework's exit handling.
    if (child == 0) {
        Store next{{passkey("old", "example.com", "ann"), passkey("new", "example.com", "bob")}};
        (void)detail::save_store(path, next, [] { ::_exit(9); });
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // Status 9 proves the hook ran, so the rename was really cut off rather than the save failing
    // earlier.
    ASSERT_EQ(WEXITSTATUS(status), 9);

    EXPECT_EQ(read(path), old_text);
    EXPECT_EQ(load_store(path)->passkeys, old_store.passkeys);
    // The old store is intact, while the leftover temporary already holds the new passkey.
    EXPECT_NE(read(temp / "passkeys.json.tmp").find("\"new\""), std::string::npos);

    // The next save goes through and takes the leftover with it.
    ASSERT_TRUE(add_passkey(path, passkey("later", "example.com", "cy")).ok());
    // Two passkeys: the leftover's new entry never reached the store, so the reload holds old plus
    // later.
    EXPECT_EQ(load_store(path)->passkeys.size(), 2u);
    EXPECT_FALSE(fs::exists(temp / "passkeys.json.tmp"));
}

TEST(PasskeyStoreAdd, ReloadsUpsertsAndSaves) {
    TempFolder temp;
    auto path = temp / kStoreFile;
    write(
        path,
        R"({"unknown":true,"passkeys":[{"id":"a","rp_id":"example.com","user_handle":"ann","user_name":"","display_name":"","key":"","created":1,"x":0}]})");
    // add_passkey loads, upserts and saves. b is appended, then c replaces a because both belong
    // to ann on example.com, giving b then c.
    ASSERT_TRUE(add_passkey(path, passkey("b", "example.com", "bob")).ok());
    ASSERT_TRUE(add_passkey(path, passkey("c", "example.com", "ann")).ok());
    auto store = load_store(path);
    ASSERT_TRUE(store.ok());
    ASSERT_EQ(store->passkeys.size(), 2u);
    EXPECT_EQ(store->passkeys[0].id, "b");
    EXPECT_EQ(store->passkeys[1].id, "c");
    EXPECT_EQ(read(path).find("unknown"), std::string::npos);  // unknown keys dropped on save
    EXPECT_EQ(permissions(path), 0600u);
}

TEST(PasskeyStoreAdd, DamagedStoreIsNeverOverwritten) {
    TempFolder temp;
    auto path = temp / kStoreFile;
    // An empty file fails to parse, so add_passkey stops with the parse line instead of saving
    // over it.
    write(path, "");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(add_passkey(path, passkey("b", "example.com", "bob")).ok());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Vorn] The passkey store could not be parsed\n");
    EXPECT_EQ(read(path), "");
}

TEST(PasskeyStoreAdd, FailedSaveLogsAndKeepsTheStore) {
    TempFolder temp;
    auto path = temp / kStoreFile;
    write(path, kOnePasskey);
    // A directory where the temporary goes makes the save fail with the system's error text, and
    // the existing store keeps its exact bytes.
    fs::create_directory(temp / "passkeys.json.tmp");  // the temporary cannot be opened
    testing::internal::CaptureStderr();
    EXPECT_FALSE(add_passkey(path, passkey("b", "example.com", "bob")).ok());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Vorn] Failed to save a passkey: Is a directory\n");
    EXPECT_EQ(read(path), kOnePasskey);
}

TEST(PasskeyStoreAdd, ConcurrentProcessesLoseNoPasskey) {
    TempFolder temp;
    auto path = temp / kStoreFile;
    // Four forked writers add 25 passkeys each, all with distinct handles, so no upsert replaces
    // another. Every add must survive the others' load, upsert and save, leaving 100.
    constexpr int kWriters = 4;
    constexpr int kEach = 25;
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            bool all = true;
            for (int i = 0; i < kEach; ++i) {
                std::string handle = "w" + std::to_string(w) + "-" + std::to_string(i);
                all = add_passkey(path, passkey(handle, "example.com", handle)).ok() && all;
            }
            ::_exit(all ? 0 : 1);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    auto store = load_store(path);
    ASSERT_TRUE(store.ok());
    EXPECT_EQ(store->passkeys.size(), static_cast<std::size_t>(kWriters * kEach));
}

}
}
