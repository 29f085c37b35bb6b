// storage.local's file as the pool reads and writes it: one at a time, changes made meanwhile
// coalesced into the next, the newest state last, each change answered once a state holding it is
// in the file, and a failed write failing and undoing every change not yet written.
#include <glib.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "file_text.h"
#include "platform/extensions/local_storage.h"
#include "program.h"

namespace vorn {
namespace {

using platform::extensions::LocalStorage;
using test::TempFolder;

// A pool that runs its tasks only when told, each on a thread of its own.
struct HeldPool {
    std::vector<std::function<void()>> tasks;
    platform::extensions::StorageSpawner spawner() {
        return [this](std::function<void()> task) {
            tasks.push_back(std::move(task));
            return success();
        };
    }
    // Runs the oldest task, then the main loop until what it posted back has run.
    void run_one() {
        ASSERT_FALSE(tasks.empty());
        auto task = std::move(tasks.front());
        tasks.erase(tasks.begin());
        std::thread(std::move(task)).join();
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }
};

// What a change's callback was told, once it was told.
struct Answer {
    std::optional<Status> outcome;
    LocalStorage::Done done() {
        return [this](Status status) { outcome = std::move(status); };
    }
    bool succeeded() const { return outcome && outcome->ok(); }
};

std::string file_text(const std::string& path) { return test::read_file(path); }

TEST(ExtensionStorage, WritesAreCoalescedAndAnsweredOnceWritten) {
    TempFolder dir;
    std::string path = dir.file("ext/local-storage.json");
    HeldPool pool;
    auto storage = LocalStorage::create(path, pool.spawner());
    Answer first, second, third;
    storage->set({{"n", 1}}, first.done());
    storage->set({{"n", 2}, {"other", "x"}}, second.done());
    storage->set({{"n", 3}}, third.done());
    // Seen at once; nothing answered before it is in the file.
    EXPECT_EQ(storage->get("n")->dump(), R"({"n":3})");
    EXPECT_FALSE(first.outcome || second.outcome || third.outcome);
    ASSERT_EQ(pool.tasks.size(), 1u);  // one write at a time

    pool.run_one();
    EXPECT_EQ(file_text(path), R"({"n":1})");
    EXPECT_TRUE(first.succeeded());
    EXPECT_FALSE(second.outcome || third.outcome);
    // The two changes made meanwhile go into one write, of the newest state.
    ASSERT_EQ(pool.tasks.size(), 1u);
    pool.run_one();
    EXPECT_EQ(file_text(path), R"({"n":3,"other":"x"})");
    EXPECT_TRUE(second.succeeded());
    EXPECT_TRUE(third.succeeded());
    EXPECT_TRUE(pool.tasks.empty());

    Answer removed, cleared;
    storage->remove("other", removed.done());
    pool.run_one();
    EXPECT_EQ(file_text(path), R"({"n":3})");
    storage->clear(cleared.done());
    pool.run_one();
    EXPECT_EQ(file_text(path), "{}");
    EXPECT_TRUE(removed.succeeded() && cleared.succeeded());
}

// The quota is counted on the change, before anything is written, and the file reads back.
TEST(ExtensionStorage, QuotaRefusesAtOnceAndTheFileReadsBack) {
    TempFolder dir;
    std::string path = dir.file("local-storage.json");
    HeldPool pool;
    auto storage = LocalStorage::create(path, pool.spawner());
    Answer kept, refused, exact;
    std::string half(LocalStorage::kQuota / 2, 'a');
    storage->set({{"a", half}, {"b", 1}}, kept.done());
    storage->set({{"c", half}}, refused.done());
    ASSERT_TRUE(refused.outcome.has_value());
    EXPECT_NE(refused.outcome->error().find("more than the quota of 10485760 bytes"), std::string::npos);
    EXPECT_EQ(storage->get("c")->dump(), "{}");
    // Up to the byte: {"a":"…","b":1,"c":"…"} with c's string filling what is left.
    std::size_t used = 2 + (4 + half.size() + 2) + 1 + 5;
    std::size_t room = LocalStorage::kQuota - used - 1 - 4 - 2;
    storage->set({{"c", std::string(room, 'c')}}, exact.done());
    EXPECT_FALSE(exact.outcome.has_value()) << exact.outcome->error();
    while (!pool.tasks.empty()) pool.run_one();
    EXPECT_EQ(file_text(path).size(), LocalStorage::kQuota);
    EXPECT_TRUE(kept.succeeded() && exact.succeeded());
    auto reopened = LocalStorage::create(path);
    EXPECT_EQ(reopened->get(nlohmann::json::array({"b"}))->dump(), R"({"b":1})");
}

// A write that fails fails every change not yet in the file, and undoes them; the next change
// is written on top of what the file holds.
TEST(ExtensionStorage, AFailedWriteFailsAndUndoesTheChangesNotWritten) {
    TempFolder dir;
    std::string folder = dir.file("ext");
    std::string path = folder + "/local-storage.json";
    HeldPool pool;
    auto storage = LocalStorage::create(path, pool.spawner());
    Answer kept;
    storage->set({{"kept", 1}}, kept.done());
    pool.run_one();
    ASSERT_TRUE(kept.succeeded());

    // A file where the folder was: the next write fails (for root too).
    ASSERT_EQ(rename(folder.c_str(), (folder + ".away").c_str()), 0);
    test::write_file(folder, "not a folder");
    Answer lost, later;
    storage->set({{"lost", 1}}, lost.done());
    storage->set({{"later", 1}}, later.done());
    EXPECT_EQ(storage->get(nullptr)->dump(), R"({"kept":1,"later":1,"lost":1})");
    pool.run_one();
    ASSERT_TRUE(lost.outcome && later.outcome);
    EXPECT_FALSE(lost.outcome->ok());
    EXPECT_FALSE(later.outcome->ok());
    EXPECT_EQ(storage->get(nullptr)->dump(), R"({"kept":1})");
    EXPECT_TRUE(pool.tasks.empty());
    std::filesystem::remove(folder);
    ASSERT_EQ(rename((folder + ".away").c_str(), folder.c_str()), 0);
    EXPECT_EQ(file_text(path), R"({"kept":1})");
    Answer again;
    storage->set({{"again", 2}}, again.done());
    while (!pool.tasks.empty()) pool.run_one();
    EXPECT_TRUE(again.succeeded());
    EXPECT_EQ(file_text(path), R"({"again":2,"kept":1})");
}

// A pool that refuses the task fails the change from the main loop, never inside the call.
TEST(ExtensionStorage, AWriteThePoolRefusesFailsTheChange) {
    TempFolder dir;
    auto storage = LocalStorage::create(dir.file("local-storage.json"), [](std::function<void()>) {
        return Status(Err{std::string("the pool is closed")});
    });
    Answer answer;
    storage->set({{"k", 1}}, answer.done());
    EXPECT_FALSE(answer.outcome.has_value());
    while (!answer.outcome && g_main_context_iteration(nullptr, TRUE)) {
    }
    ASSERT_TRUE(answer.outcome.has_value());
    EXPECT_EQ(answer.outcome->error(), "the pool is closed");
    EXPECT_EQ(storage->get(nullptr)->dump(), "{}");
}

// The file is read on the pool before the first call runs; one that cannot be read is kept as it
// is, and every call fails.
TEST(ExtensionStorage, TheFileIsReadOnThePoolAndAnUnreadableOneIsKept) {
    TempFolder dir;
    std::string good = dir.file("good.json"), bad = dir.file("bad.json");
    test::write_file(good, R"({"kept":1})");
    test::write_file(bad, R"({"kept":)");
    HeldPool pool;
    auto storage = LocalStorage::create(good, pool.spawner());
    std::vector<std::string> seen;
    storage->when_loaded([&] { seen.push_back(storage->get(nullptr)->dump()); });
    storage->when_loaded([&] { seen.push_back("second"); });
    EXPECT_TRUE(seen.empty());
    ASSERT_EQ(pool.tasks.size(), 1u);  // one read for both
    pool.run_one();
    EXPECT_EQ(seen, (std::vector<std::string>{R"({"kept":1})", "second"}));
    storage->when_loaded([&] { seen.push_back("at once"); });
    EXPECT_EQ(seen.back(), "at once");

    auto unreadable = LocalStorage::create(bad, pool.spawner());
    Answer refused;
    testing::internal::CaptureStderr();
    unreadable->when_loaded([&] { unreadable->set({{"k", 1}}, refused.done()); });
    pool.run_one();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[Vorn] Cannot read the extension storage " + bad), std::string::npos) << log;
    ASSERT_TRUE(refused.outcome.has_value());
    EXPECT_NE(refused.outcome->error().find("the file is kept as it is"), std::string::npos);
    EXPECT_TRUE(pool.tasks.empty());
    EXPECT_EQ(file_text(bad), R"({"kept":)");
}

}
}
