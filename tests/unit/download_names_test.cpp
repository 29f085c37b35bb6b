#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "app/download/file_names.h"
#include "app/download/output_file.h"
#include "download_test_support.h"
#include "file_text.h"

using namespace vorn::download;
using vorn::test::TempFolder;

TEST(SanitizeDownloadFilename, KeepsOnlyTheLastMeaningfulPiece) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a/b\\c.txt", "c.txt"},
        {"dir/ ", "dir"},
        {"  report.pdf  ", "report.pdf"},
        {"../../x", "x"},
        {"..\\..\\x", "x"},
        {"", "download"},
        {"/", "download"},
        {"..", "download"},
        {".", "download"},
        {"a/..", "download"},  // the last non-empty piece decides, even when it is ".."
        {" .. ", "download"},
        {"...", "download"},
        {"....", "download"},
        {"\t\n report.pdf \r\n", "report.pdf"},
        {"\u3000全角.txt\u00a0", "全角.txt"},
        {"\u0085x\u2028", "x"},
        {"a b.txt", "a b.txt"},  // inner white space stays
        {"x/\u2003/", "x"},
        {"中文/报告.pdf", "报告.pdf"},
    };
    for (const auto& [proposed, expected] : cases) {
        EXPECT_EQ(sanitize_download_filename(proposed), expected) << "proposed: " << proposed;
    }
}

// One rule for every name: nothing hidden, no control characters, no ragged end, nothing in the
// form of the program's own partial files, and a length a file system takes.
TEST(SanitizeDownloadFilename, NamesNothingHiddenReservedOrTooLong) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {".bash_profile", "bash_profile"},
        {"..xsessionrc", "xsessionrc"},
        {" . .profile", "profile"},
        {"dir/.ssh", "ssh"},
        {"line\nbreak.txt", "line_break.txt"},
        {"a\tb.txt", "a_b.txt"},
        {"ctl\x01x.txt", "ctl_x.txt"},
        {"\x1b[31mred.txt", "_[31mred.txt"},
        {"del\x7f.txt", "del_.txt"},
        {"c1\u0085\u009bx.txt", "c1__x.txt"},
        {std::string("nul\0.txt", 8), "nul_.txt"},
        {"report.pdf. . .", "report.pdf"},
        {"trailing   ", "trailing"},
        {"report.AbCdEf.vorn.part", "report.AbCdEf_vorn.part"},
        {"mine.AbCdEf.vorn.part..", "mine.AbCdEf_vorn.part"},
        {"x.vorn.part.vorn.part", "x_vorn.part_vorn.part"},
        {std::string(300, 'n'), std::string(239, 'n')},
        {std::string(300, 'n') + ".tar.gz", std::string(236, 'n') + ".gz"},
        // The cut leaves the partial form: it is broken again.
        {std::string(222, 'a') + ".AbCdEf.vorn" + std::string(50, 'q') + ".part",
         std::string(222, 'a') + ".AbCdEf_vorn.part"},
    };
    for (const auto& [proposed, expected] : cases) {
        EXPECT_EQ(sanitize_download_filename(proposed), expected) << "proposed: " << proposed;
    }
    // Cut at a character boundary: 2-byte characters, the extension kept.
    std::string wide;
    for (int i = 0; i < 200; ++i) wide += "\u00e9";
    const auto cut = sanitize_download_filename(wide + ".txt");
    EXPECT_LE(cut.size(), kLongestCleanName);
    EXPECT_TRUE(cut.ends_with("\u00e9.txt")) << cut;
    EXPECT_TRUE(g_utf8_validate(cut.data(), static_cast<gssize>(cut.size()), nullptr));
    for (const auto& [proposed, expected] : cases)
        EXPECT_FALSE(is_partial_file_name(sanitize_download_filename(proposed)));
}

TEST(CheckFileOrAppend, CountsUpToTheFirstFreeName) {
    struct Case {
        std::vector<std::string> present;
        std::string asked;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{}, "a.pdf", "a.pdf"},
        {{"a.pdf"}, "a.pdf", "a-1.pdf"},
        {{"a.pdf", "a-1.pdf"}, "a.pdf", "a-2.pdf"},
        {{"x-7.pdf"}, "x-7.pdf", "x-8.pdf"},
        {{"x-007.pdf"}, "x-007.pdf", "x-8.pdf"},
        {{"x-+5.pdf"}, "x-+5.pdf", "x-6.pdf"},
        {{"x-.pdf"}, "x-.pdf", "x--1.pdf"},
        {{"x-4294967296.pdf"}, "x-4294967296.pdf", "x-4294967296-1.pdf"},  // beyond 32 bits: not a counter
        {{"archive.tar.gz"}, "archive.tar.gz", "archive.tar-1.gz"},
        {{"notes"}, "notes", "notes-1"},
        {{".profile"}, ".profile", ".profile-1"},
        {{"name."}, "name.", "name-1."},
        {{"..."}, "...", "..-1."},
        {{"download"}, "download", "download-1"},
    };
    for (const auto& c : cases) {
        TempFolder dir;
        for (const auto& name : c.present) dir.touch(name);
        EXPECT_EQ(check_file_or_append(dir / c.asked), dir / c.expected) << "asked: " << c.asked;
    }
}

TEST(CheckFileOrAppend, SkipsAHundredTakenNamesAndDanglingLinks) {
    TempFolder dir;
    dir.touch("r.pdf");
    for (int i = 1; i < 100; ++i) dir.touch("r-" + std::to_string(i) + ".pdf");
    EXPECT_EQ(check_file_or_append(dir / "r.pdf"), dir / "r-100.pdf");

    // A dangling link takes its name: a create-new open would fail on it.
    ASSERT_EQ(symlink((dir / "missing-target").c_str(), (dir / "link.pdf").c_str()), 0);
    EXPECT_TRUE(path_is_taken(dir / "link.pdf"));
    EXPECT_EQ(check_file_or_append(dir / "link.pdf"), dir / "link-1.pdf");
}

TEST(CheckFileOrAppend, TheLastCounterGivesBackThePathItWasGiven) {
    TempFolder dir;
    dir.touch("x-4294967294.pdf");
    dir.touch("x-4294967295.pdf");
    EXPECT_EQ(check_file_or_append(dir / "x-4294967294.pdf"), dir / "x-4294967294.pdf");
}

TEST(FitFileName, CutsTheStemAtACharacterAndKeepsAShortExtension) {
    std::string accents;
    for (int i = 0; i < 10; ++i) accents += "\xc3\xa9";  // "é", two bytes each
    struct Case {
        std::string name;
        size_t limit;
        std::string fitted;
    };
    const Case cases[] = {
        {"report.pdf", 20, "report.pdf"},
        {"abcdefghij.pdf", 10, "abcdef.pdf"},
        {accents + ".pdf", 13, "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9.pdf"},  // 9 bytes of stem would split the fifth
        {"name.averyveryverylongextension", 10, "name.avery"},           // such an extension is no type
        {"noextension", 4, "noex"},
        {".profile", 4, ".pro"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fit_file_name(c.name, c.limit), c.fitted);
    }
}

TEST(OutputFile, CreatesFreeNamesWithoutOverwriting) {
    TempFolder dir;
    dir.touch("report.pdf", "old");
    std::vector<std::string> created;
    for (int i = 0; i < 2; ++i) {
        auto file = OutputFile::create_free(dir / "report.pdf");
        ASSERT_TRUE(file.ok()) << file.error();
        ASSERT_EQ(::write(file->fd(), "new", 3), 3);
        ASSERT_TRUE(file->finish().ok());
        created.push_back(file->path());
    }
    EXPECT_EQ(created, (std::vector<std::string>{dir / "report-1.pdf", dir / "report-2.pdf"}));
    gchar* old = nullptr;
    ASSERT_TRUE(g_file_get_contents((dir / "report.pdf").c_str(), &old, nullptr, nullptr));
    EXPECT_STREQ(old, "old");
    g_free(old);
}

TEST(OutputFile, CreatesBesideADanglingLinkInsteadOfFailing) {
    TempFolder dir;
    ASSERT_EQ(symlink((dir / "elsewhere").c_str(), (dir / "a.pdf").c_str()), 0);
    auto file = OutputFile::create_free(dir / "a.pdf");
    ASSERT_TRUE(file.ok()) << file.error();
    EXPECT_EQ(file->path(), dir / "a-1.pdf");
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));  // the link's target was not created
}

TEST(OutputFile, FailsWhenNoNameIsFree) {
    TempFolder dir;
    dir.touch("x-4294967295.pdf");
    auto file = OutputFile::create_free(dir / "x-4294967295.pdf");
    ASSERT_FALSE(file.ok());
    EXPECT_EQ(file.error(), "no free download filename");
}

TEST(OutputFile, ANameWithANulByteFailsInsteadOfBeingCutShort) {
    TempFolder dir;
    const std::string name = std::string("safe.txt") + '\0' + "rest";
    EXPECT_EQ(check_file_or_append(dir / name), dir / name);
    auto file = OutputFile::create_free(dir / name);
    ASSERT_FALSE(file.ok());
    EXPECT_EQ(file.error(), "file name contains a NUL byte");
    EXPECT_TRUE(dir.names().empty());
}

TEST(OutputFile, RemovePartialDeletesTheFile) {
    TempFolder dir;
    auto file = OutputFile::create_free(dir / "part.bin");
    ASSERT_TRUE(file.ok());
    ASSERT_EQ(::write(file->fd(), "abc", 3), 3);
    file->remove_partial();
    EXPECT_TRUE(dir.names().empty());
}

TEST(OutputFile, QuittingRemovesUnfinishedFilesAndRefusesNewOnes) {
    TempFolder dir;
    auto running = std::make_shared<RunningDownloads>();
    auto finished = OutputFile::create_free(dir / "done.bin", running);
    ASSERT_TRUE(finished.ok());
    ASSERT_EQ(::write(finished->fd(), "all", 3), 3);
    ASSERT_TRUE(finished->finish().ok());
    auto unfinished = OutputFile::create_free(dir / "half.bin", running);
    ASSERT_TRUE(unfinished.ok());
    ASSERT_EQ(::write(unfinished->fd(), "ha", 2), 2);
    EXPECT_EQ(dir.names().size(), 2u);  // done.bin and the partial file of half.bin, whose name is only taken

    running->remove_all();
    EXPECT_EQ(dir.names(), std::set<std::string>{"done.bin"});
    EXPECT_FALSE(unfinished->finish().ok());  // the body never reaches the final name
    EXPECT_EQ(dir.names(), std::set<std::string>{"done.bin"});
    auto late = OutputFile::create_free(dir / "late.bin", running);
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(late.error(), "the application is closing");
    EXPECT_TRUE(running->reserve(dir / "late.bin").empty());
}

TEST(OutputFile, StalePartialFilesAreRemovedAndLiveOnesKept) {
    TempFolder dir;
    // A download of another process that was killed: its lock went with it.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto file = OutputFile::create_free(dir / "killed.bin");
        _exit(file.ok() && ::write(file->fd(), "half", 4) == 4 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(dir.names().size(), 1u);
    EXPECT_TRUE(is_partial_file_name(*dir.names().begin())) << *dir.names().begin();

    auto live = OutputFile::create_free(dir / "live.bin");
    ASSERT_TRUE(live.ok());
    dir.touch("notes.part", "the user's");
    dir.touch("report.pdf.part", "the user's");
    ASSERT_EQ(mkfifo((dir / "pipe.bin.AbCdEf.vorn.part").c_str(), 0600), 0);

    EXPECT_EQ(remove_stale_partials(dir.path()), 1);
    const auto live_name = live->temporary_path().substr(dir.path().size() + 1);
    EXPECT_EQ(dir.names(),
              (std::set<std::string>{live_name, "notes.part", "report.pdf.part", "pipe.bin.AbCdEf.vorn.part"}));
    ASSERT_TRUE(live->finish().ok());
    EXPECT_TRUE(dir.names().contains("live.bin"));
}

TEST(RunningDownloads, ANameTakenByARunningDownloadIsSkippedUntilReleased) {
    TempFolder dir;
    RunningDownloads running;
    EXPECT_EQ(running.reserve(dir / "a.pdf"), dir / "a.pdf");
    EXPECT_EQ(running.reserve(dir / "a.pdf"), dir / "a-1.pdf");  // nothing on disk yet, still taken
    dir.touch("a-2.pdf");
    EXPECT_EQ(running.reserve(dir / "a.pdf"), dir / "a-3.pdf");
    running.release(dir / "a.pdf");
    EXPECT_EQ(running.reserve(dir / "a.pdf"), dir / "a.pdf");
}

namespace {
// What the engine does with its destination: an empty file at once, the body beside it.
void engine_writes(const std::string& destination, const std::string& body) {
    vorn::test::write_file(destination, "");
    vorn::test::write_file(destination + ".wkdownload", body);
}
}

TEST(EnginePartial, TheEngineWritesBesideAMarkerAndTheFileTakesItsNameOnlyWhenFinished) {
    TempFolder dir;
    auto running = std::make_shared<RunningDownloads>();
    const auto final_path = running->reserve(dir / "report.pdf");
    auto files = EnginePartial::create(final_path, running.get());
    ASSERT_TRUE(files.ok()) << files.error();
    const std::string marker_name = *dir.names().begin();
    EXPECT_TRUE(is_partial_file_name(marker_name)) << marker_name;
    EXPECT_TRUE(files->destination().starts_with((dir / marker_name).string()));
    engine_writes(files->destination(), "");
    EXPECT_EQ(remove_stale_partials(dir.path()), 0);  // locked: a running download
    EXPECT_EQ(dir.names().size(), 3u);

    // The engine moves its body onto the destination; another program took the final name meanwhile.
    std::filesystem::rename(files->destination() + ".wkdownload", files->destination());
    vorn::test::write_file(dir / "report.pdf", "another program's");
    auto published = files->publish(running.get());
    ASSERT_TRUE(published.ok()) << published.error();
    EXPECT_EQ(*published, dir / "report-1.pdf");
    EXPECT_EQ(dir.names(), (std::set<std::string>{"report.pdf", "report-1.pdf"}));
    EXPECT_FALSE(running->taken(final_path));

    // A failed one leaves nothing.
    auto failed = EnginePartial::create(running->reserve(dir / "failed.bin"), running.get());
    ASSERT_TRUE(failed.ok());
    engine_writes(failed->destination(), "half");
    failed->remove(running.get());
    EXPECT_EQ(dir.names(), (std::set<std::string>{"report.pdf", "report-1.pdf"}));

    // Quitting removes a running one's files, the engine's with them.
    auto unfinished = EnginePartial::create(running->reserve(dir / "big.iso"), running.get());
    ASSERT_TRUE(unfinished.ok());
    engine_writes(unfinished->destination(), "part");
    running->remove_all();
    EXPECT_EQ(dir.names(), (std::set<std::string>{"report.pdf", "report-1.pdf"}));
}

TEST(EnginePartial, WhatAKilledRunLeftIsRemovedAtTheNextStartAndNothingElse) {
    TempFolder dir;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto files = EnginePartial::create(dir / "setup.exe", nullptr);
        if (!files.ok()) _exit(1);
        engine_writes(files->destination(), "half");
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(dir.names().size(), 3u);
    // Saved files whose names look alike stay: no final name takes the partial form.
    const auto saved = sanitize_download_filename("report.AbCdEf.vorn.part");
    dir.touch(saved, "saved");
    dir.touch("notes.engine", "the user's");
    dir.touch("setup.exe", "the user's");

    EXPECT_EQ(remove_stale_partials(dir.path()), 1);
    EXPECT_EQ(dir.names(), (std::set<std::string>{saved, "notes.engine", "setup.exe"}));
}
