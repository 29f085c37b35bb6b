/*
 * Tests how a download gets its file on disk: cleaning and fitting names, picking a free name with
 * a counter, creating output files without overwriting, the journal that records partial files so
 * a later start can sweep what a killed process left, the RunningDownloads registry of taken
 * names, and EnginePartial for downloads the engine writes. A sweep removes a recorded file only
 * while it is still the file recorded and no live lock holds it. Some tests fork a child that
 * exits without cleaning up, as a killed run does.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <time.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "app/download/file_names.h"
#include "app/download/output_file.h"
#include "app/download/partial_journal.h"
#include "app/download/running_downloads.h"
#include "download_test_support.h"
#include "file_text.h"

using namespace vorn::download;
using vorn::test::TempFolder;

TEST(SanitizeDownloadFilename, KeepsOnlyTheLastMeaningfulPiece) {
    // Slash and backslash both separate; the last non-empty piece, trimmed of Unicode white space,
    // is kept, and one that is empty or only dots becomes "download".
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
    // Leading dots and spaces go, control, invisible and direction-changing characters each become
    // one underscore, trailing dots and spaces are trimmed, a lone tilde becomes "download", and
    // ".vorn.part" is broken by turning its dot into an underscore. A 300-byte name is cut to 239
    // bytes; with ".tar.gz" only ".gz" is kept, so 236 bytes of stem plus ".gz" also make 239.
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
        // What shows nothing or reorders what follows.
        {"invoice\u202etxt.exe", "invoice_txt.exe"},
        {"a\u202a\u202b\u202c\u202d.txt", "a____.txt"},
        {"a\u2066\u2067\u2068\u2069.txt", "a____.txt"},
        {"zero\u200bwidth\u200c\u200d\u200e\u200f.txt", "zero_width____.txt"},
        {"bom\ufeff\u2060\u00ad\u061c.txt", "bom____.txt"},
        {"line\u2028para\u2029.txt", "line_para_.txt"},
        {"\u202e.txt", "_.txt"},
        {"tag\U000E0041.txt", "tag_.txt"},
        {"nbsp\u00a0kept.txt", "nbsp\u00a0kept.txt"},
        {"~", "download"},
        {" ~ ", "download"},
        {"~x", "~x"},
        {"a/~", "download"},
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
    // In the last case the cut stem is 222 + 12 bytes ending in ".AbCdEf.vorn", and with ".part"
    // that rebuilds the partial form, so it is broken again after cutting.
    for (const auto& [proposed, expected] : cases) {
        EXPECT_EQ(sanitize_download_filename(proposed), expected) << "proposed: " << proposed;
    }
    // Cut at a character boundary: 2-byte characters, the extension kept.
    std::string wide;
    // 200 two-byte characters make 400 bytes, so the cut must fall between characters and still
    // keep ".txt".
    for (int i = 0; i < 200; ++i) wide += "\u00e9";
    const auto cut = sanitize_download_filename(wide + ".txt");
    EXPECT_LE(cut.size(), kLongestCleanName);
    EXPECT_TRUE(cut.ends_with("\u00e9.txt")) << cut;
    EXPECT_TRUE(g_utf8_validate(cut.data(), static_cast<gssize>(cut.size()), nullptr));
    // No cleaned name in the table is ever taken for one of the program's partial files.
    for (const auto& [proposed, expected] : cases)
        EXPECT_FALSE(is_partial_file_name(sanitize_download_filename(proposed)));
}

// The server's name when it leaves a usable one, else the page's: on both roads.
TEST(DownloadFileName, TheServersUsableNameElseThePages) {
    struct Case {
        std::optional<std::string> server;
        std::string page;
        std::string expected;
    };
    // The server's name is tried first; the page's is used when the server's is missing, not
    // UTF-8, holds a NUL byte, or cleans down to the "download" default, while any other cleaned
    // result, even "_", wins.
    const std::vector<Case> cases = {
        {"report.pdf", "page.bin", "report.pdf"},
        {std::nullopt, "page.bin", "page.bin"},
        {"", "page.bin", "page.bin"},
        {"  ", "page.bin", "page.bin"},
        {"..", "page.bin", "page.bin"},
        {".", "page.bin", "page.bin"},
        {"~", "page.bin", "page.bin"},
        {"a/..", "page.bin", "page.bin"},
        {"caf\xe9.txt", "page.bin", "page.bin"},  // not UTF-8
        {std::string("a\0b", 3), "page.bin", "page.bin"},
        {"\u202e", "page.bin", "_"},
        {"..", "..", "download"},
        {std::nullopt, "~", "download"},
        {".bashrc", "page.bin", "bashrc"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(download_file_name(c.server, c.page), c.expected) << c.server.value_or("<none>") << " / " << c.page;
    }
}

TEST(CheckFileOrAppend, CountsUpToTheFirstFreeName) {
    struct Case {
        std::vector<std::string> present;
        std::string asked;
        std::string expected;
    };
    // A "-N" before the last extension is read as a counter and raised, leading zeros and a plus
    // sign included; with no digits, or a number beyond 32 bits, "-1" is added instead. Only the
    // final dot counts, so "archive.tar.gz" gets "archive.tar-1.gz", a leading-dot name has no
    // extension, and "..." splits into ".." and ".".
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
        // A fresh folder per case, so one case's files cannot affect another.
        TempFolder dir;
        for (const auto& name : c.present) dir.touch(name);
        EXPECT_EQ(check_file_or_append(dir / c.asked), dir / c.expected) << "asked: " << c.asked;
    }
}

TEST(CheckFileOrAppend, SkipsAHundredTakenNamesAndDanglingLinks) {
    TempFolder dir;
    dir.touch("r.pdf");
    for (int i = 1; i < 100; ++i) dir.touch("r-" + std::to_string(i) + ".pdf");
    // With r.pdf and r-1 to r-99 present, counting reaches 100, so at least a hundred tries are
    // made.
    EXPECT_EQ(check_file_or_append(dir / "r.pdf"), dir / "r-100.pdf");

    // A dangling link takes its name: a create-new open would fail on it.
    ASSERT_EQ(symlink((dir / "missing-target").c_str(), (dir / "link.pdf").c_str()), 0);
    // The link itself is looked at, not its target, so a dangling link counts as taken.
    EXPECT_TRUE(path_is_taken(dir / "link.pdf"));
    EXPECT_EQ(check_file_or_append(dir / "link.pdf"), dir / "link-1.pdf");
}

TEST(CheckFileOrAppend, TheLastCounterGivesBackThePathItWasGiven) {
    TempFolder dir;
    dir.touch("x-4294967294.pdf");
    dir.touch("x-4294967295.pdf");
    // There is no counter after 4294967295, so the asked path comes back unchanged even though it
    // exists; create_free then reports that no name is free.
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
    // Worked case: limit 13 with ".pdf" leaves 9 bytes of stem, which would split the fifth
    // two-byte character, so four are kept and the result is 12 bytes. An extension too long to be
    // a type is cut as part of the name, and a name without one, dot files included, is cut at the
    // limit.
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
        // Each run picks the next free name and opens it as new, so the first lands on report-1
        // and the second on report-2, and the old file keeps its content.
        auto file = OutputFile::create_free(dir / "report.pdf");
        ASSERT_TRUE(file.ok()) << file.error();
        ASSERT_EQ(::write(file->fd(), "new", 3), 3);
        // The data sits in a partial file until finish, so path() is read only afterwards.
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
    // The link makes a-1.pdf the chosen name, and opening does not follow it to create its target.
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
    // Picking a name does not object to the NUL byte; only creation refuses it, and nothing is
    // left in the folder.
    EXPECT_EQ(check_file_or_append(dir / name), dir / name);
    auto file = OutputFile::create_free(dir / name);
    ASSERT_FALSE(file.ok());
    EXPECT_EQ(file.error(), "file name contains a NUL byte");
    EXPECT_TRUE(dir.names().empty());
}

TEST(OutputFile, RemovePartialDeletesTheFile) {
    TempFolder dir;
    // remove_partial deletes the unfinished file, so the folder ends empty.
    auto file = OutputFile::create_free(dir / "part.bin");
    ASSERT_TRUE(file.ok());
    ASSERT_EQ(::write(file->fd(), "abc", 3), 3);
    file->remove_partial();
    EXPECT_TRUE(dir.names().empty());
}

TEST(OutputFile, QuittingRemovesUnfinishedFilesAndRefusesNewOnes) {
    TempFolder dir;
    // Files made with a shared RunningDownloads are registered there, so remove_all can delete the
    // unfinished ones when the application closes.
    auto running = std::make_shared<RunningDownloads>();
    auto finished = OutputFile::create_free(dir / "done.bin", running);
    ASSERT_TRUE(finished.ok());
    ASSERT_EQ(::write(finished->fd(), "all", 3), 3);
    ASSERT_TRUE(finished->finish().ok());
    auto unfinished = OutputFile::create_free(dir / "half.bin", running);
    ASSERT_TRUE(unfinished.ok());
    ASSERT_EQ(::write(unfinished->fd(), "ha", 2), 2);
    EXPECT_EQ(dir.names().size(), 2u);  // done.bin and the partial file of half.bin, whose name is only taken

    // Only the unfinished partial file goes; done.bin, already finished, stays.
    running->remove_all();
    EXPECT_EQ(dir.names(), std::set<std::string>{"done.bin"});
    EXPECT_FALSE(unfinished->finish().ok());  // the body never reaches the final name
    EXPECT_EQ(dir.names(), std::set<std::string>{"done.bin"});
    // After remove_all the registry refuses new files and answers a new reservation with an empty
    // path.
    auto late = OutputFile::create_free(dir / "late.bin", running);
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(late.error(), "the application is closing");
    EXPECT_TRUE(running->reserve(dir / "late.bin").empty());
}

namespace {
// A process that makes a partial file, or an engine download's files, recorded in `journal`, and
// dies without cleaning up, as a killed one does: its locks go with it.
void killed_run(const std::string& journal, const std::function<bool(RunningDownloads&)>& work) {
    // The child ends with _exit, skipping destructors, so its files and journal records stay as a
    // killed process leaves them, while its locks go with the process.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        RunningDownloads running(std::make_shared<PartialJournal>(journal));
        _exit(work(running) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A nonzero exit means the child's work failed, so the sweep checks that follow would prove
    // nothing.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The user's own files, named exactly as partial files and what an engine download leaves.
const std::set<std::string> users_files = {"report.AbCdEf.vorn.part", "report.AbCdEf.vorn.part.engine",
                                           "report.AbCdEf.vorn.part.engine.wkdownload", "notes.part",
                                           "setup.exe.Zz0011.vorn.part"};
}

TEST(PartialJournal, AKilledRunsRecordedFilesAreRemovedAndTheUsersFilesNeverAre) {
    TempFolder dir;
    TempFolder data;
    const std::string journal_path = data.file("downloads.journal");
    // The user's files copy partial names exactly, yet none is in the journal, so no sweep may
    // touch them.
    for (const auto& name : users_files) dir.touch(name, "the user's");
    // A FIFO with a partial-style name is not recorded either and must survive.
    ASSERT_EQ(mkfifo((dir / "pipe.bin.AbCdEf.vorn.part").c_str(), 0600), 0);
    killed_run(journal_path, [&](RunningDownloads& running) {
        auto file = OutputFile::create_free(dir / "killed.bin",
                                            std::shared_ptr<RunningDownloads>(&running, [](auto*) {}));
        return file.ok() && ::write(file->fd(), "half", 4) == 4;
    });
    // Two entries beyond the user's files: the FIFO and the killed run's partial file.
    ASSERT_EQ(dir.names().size(), users_files.size() + 2);

    // A running instance's download: locked, so kept.
    auto journal = std::make_shared<PartialJournal>(journal_path);
    auto running = std::make_shared<RunningDownloads>(journal);
    // This live download holds its lock, so every sweep counts it as held and keeps it.
    auto live = OutputFile::create_free(dir / "live.bin", running);
    ASSERT_TRUE(live.ok()) << live.error();
    const auto live_name = live->temporary_path().substr(dir.path().size() + 1);

    auto expected = users_files;
    expected.insert({"pipe.bin.AbCdEf.vorn.part", live_name});
    // Three sweeps in a row: the first removes the killed run's file, later ones find nothing
    // more, and the live one is held each time.
    for (int start = 0; start < 3; ++start) {
        SCOPED_TRACE(start);
        auto swept = PartialJournal(journal_path).sweep();
        ASSERT_TRUE(swept.ok()) << swept.error();
        EXPECT_EQ(swept->removed, start == 0 ? 1 : 0);
        EXPECT_EQ(swept->held, 1);
        EXPECT_EQ(dir.names(), expected);
    }
    // The contents are read back to show no user file was replaced or truncated.
    for (const auto& name : users_files) EXPECT_EQ(vorn::test::read_file(dir / name), "the user's") << name;
    ASSERT_TRUE(live->finish().ok());
    EXPECT_TRUE(dir.names().contains("live.bin"));
    auto swept = PartialJournal(journal_path).sweep();
    ASSERT_TRUE(swept.ok());
    EXPECT_EQ(swept->held, 0);
    // Finishing cleared the live file's record, so the journal ends empty.
    EXPECT_EQ(vorn::test::read_file(journal_path), "");  // nothing is recorded any more
}

namespace {
// A partial file recorded in `journal` and left as a killed run leaves it: closed, its lock free.
std::string left_partial(PartialJournal& journal, const TempFolder& dir, const std::string& name,
                         PartialKind kind = PartialKind::command) {
    std::string path = dir.file(name + ".XXXXXX.vorn.part");
    // Records and makes the file, writes four bytes and closes it, leaving no lock, as a killed
    // run leaves it.
    auto fd = journal.create(path, kind);
    EXPECT_TRUE(fd.ok()) << fd.error();
    if (fd.ok()) {
        EXPECT_EQ(::write(*fd, "half", 4), 4);
        ::close(*fd);
    }
    return path;
}

// Writes a raw intent record at a given wall-clock time in nanoseconds, as if a run died after
// recording but before making or writing the file.
std::string intent_line(const std::string& path, std::int64_t when_ns) {
    return "intent c " + std::to_string(when_ns) + " - " + path + "\n";
}

std::int64_t now_ns() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Seconds are scaled to nanoseconds in 64 bits before tv_nsec is added, matching the unit of
    // intent records.
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void append_text(const std::string& path, const std::string& text) {
    // Appends by rewriting the whole file with the old text plus the new.
    vorn::test::write_file(path, vorn::test::read_file(path) + text);
}
}

// What stands at a recorded path when the next start looks decides: anything but the file the
// record names is kept, and the record forgotten.
TEST(PartialJournal, OnlyTheRecordedFileItselfIsRemoved) {
    namespace fs = std::filesystem;
    TempFolder dir;
    TempFolder data;
    PartialJournal journal(data.file("downloads.journal"));
    // stale stays untouched and must be removed; each later file changes what stands at its
    // recorded path.
    const auto stale = left_partial(journal, dir, "stale");
    const auto replaced = left_partial(journal, dir, "replaced");
    dir.touch("new.txt", "the user's");
    // A user's file renamed over the recorded path is another file, so it is kept.
    fs::rename(dir / "new.txt", replaced);
    const auto linked = left_partial(journal, dir, "linked");
    fs::remove(linked);
    dir.touch("target.txt", "the user's");
    // The recorded path becomes a link to a user's file; neither the link nor its target is
    // removed.
    fs::create_symlink(dir / "target.txt", linked);
    const auto gone = left_partial(journal, dir, "gone");
    // Nothing stands at the path, so only the record is dropped.
    fs::remove(gone);
    const auto cleared = left_partial(journal, dir, "cleared");
    // Its record is withdrawn, so the file stays though it looks partial.
    journal.clear(cleared);
    // Killed between making a file and recording what it is: only an empty file made after the
    // record can be the program's.
    const auto intended = dir.file("intended.AbCdEf.vorn.part");
    // An intent two seconds old followed by an empty file made afterwards is taken as the
    // program's file and removed.
    append_text(journal.path(), intent_line(intended, now_ns() - 2000000000));
    dir.touch("intended.AbCdEf.vorn.part");
    const auto older = dir.file("older.AbCdEf.vorn.part");
    dir.touch("older.AbCdEf.vorn.part");
    // An intent dated an hour ahead means the file already there is older than the record, so it
    // is kept.
    append_text(journal.path(), intent_line(older, now_ns() + 3600LL * 1000000000));
    const auto written = dir.file("written.AbCdEf.vorn.part");
    append_text(journal.path(), intent_line(written, now_ns() - 2000000000));
    // A file with content cannot be the empty file an intent leads to, so it is kept.
    dir.touch("written.AbCdEf.vorn.part", "the user's");

    auto swept = journal.sweep();
    ASSERT_TRUE(swept.ok()) << swept.error();
    // Two removals: stale and intended.
    EXPECT_EQ(swept->removed, 2);
    const auto name = [&](const std::string& path) { return path.substr(dir.path().size() + 1); };
    EXPECT_EQ(dir.names(), (std::set<std::string>{name(replaced), name(linked), "target.txt", name(cleared),
                                                  "older.AbCdEf.vorn.part", "written.AbCdEf.vorn.part"}));
    EXPECT_EQ(vorn::test::read_file(replaced), "the user's");
    EXPECT_EQ(vorn::test::read_file(dir / "target.txt"), "the user's");
    EXPECT_EQ(vorn::test::read_file(journal.path()), "");  // every record settled
}

TEST(PartialJournal, AJournalThatCannotBeReadIsKeptAndRemovesNothing) {
    TempFolder dir;
    TempFolder data;
    PartialJournal journal(data.file("downloads.journal"));
    const auto stale = left_partial(journal, dir, "stale");
    const std::string recorded = vorn::test::read_file(journal.path());
    // Each case adds one malformed line after a valid record; any of them fails the whole sweep,
    // leaving the journal text and the stale file as they were.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"garbage", "garbage\n"},
        {"a torn last line", "made c 1 2 /x"},
        {"a field missing", "made c 1 /x\n"},
        {"an unknown kind", "made z 1 2 /x\n"},
        {"a time that is no number", "intent c soon - /x\n"},
        {"a relative path", "gone x\n"},
        {"a bad escape", "gone /x%G1\n"},
        {"too long", "gone /" + std::string(PartialJournal::kLongestJournal, 'x') + "\n"},
    };
    for (const auto& [what, text] : cases) {
        SCOPED_TRACE(what);
        vorn::test::write_file(journal.path(), recorded + text);
        auto swept = PartialJournal(journal.path()).sweep();
        EXPECT_FALSE(swept.ok());
        EXPECT_TRUE(vorn::test::read_file(journal.path()) == recorded + text);  // kept as it was
        EXPECT_TRUE(std::filesystem::exists(stale));
    }
    std::filesystem::remove(journal.path());
    // A FIFO in the journal's place is refused instead of being read.
    ASSERT_EQ(mkfifo(journal.path().c_str(), 0600), 0);
    auto swept = PartialJournal(journal.path()).sweep();
    ASSERT_FALSE(swept.ok());
    EXPECT_EQ(swept.error(), "not a regular file");
    EXPECT_TRUE(std::filesystem::exists(stale));
}

TEST(PartialJournal, StaysSmallWhileKeepingWhatIsStillRecorded) {
    TempFolder dir;
    TempFolder data;
    PartialJournal journal(data.file("downloads.journal"));
    const auto stale = left_partial(journal, dir, "stale");
    // 3000 files recorded and then cleared would grow the journal without end; compaction keeps it
    // within kCompactAt plus a 4096-byte margin, while the still-recorded stale file survives it
    // and is swept.
    for (int i = 0; i < 3000; ++i) {
        const auto path = left_partial(journal, dir, "file" + std::to_string(i));
        ::unlink(path.c_str());
        journal.clear(path);
    }
    EXPECT_LE(std::filesystem::file_size(journal.path()), PartialJournal::kCompactAt + 4096);
    auto swept = journal.sweep();
    ASSERT_TRUE(swept.ok()) << swept.error();
    EXPECT_EQ(swept->removed, 1);
    EXPECT_TRUE(dir.names().empty());
}

TEST(PartialJournal, ReadsItsOwnRecordsOfAnyPath) {
    TempFolder dir;
    TempFolder data;
    PartialJournal journal(data.file("downloads.journal"));
    // The path holds a space, a percent sign, a newline, a control byte and non-ASCII bytes, so
    // the journal's escaping must carry them through parse unchanged.
    std::string path = dir.file("a b%c\n\x01\xc3\xa9.XXXXXX.vorn.part");
    auto fd = journal.create(path, PartialKind::engine);
    ASSERT_TRUE(fd.ok()) << fd.error();
    ::close(*fd);
    auto records = PartialJournal::parse(vorn::test::read_file(journal.path()));
    ASSERT_TRUE(records.ok()) << records.error();
    ASSERT_EQ(records->size(), 1u);
    EXPECT_EQ(records->begin()->first, path);
    EXPECT_EQ(records->begin()->second.kind, PartialKind::engine);
    // parse maps each recorded path to its record, which keeps the kind and an identity of the
    // file made.
    EXPECT_TRUE(records->begin()->second.identity.has_value());
}

TEST(RunningDownloads, ANameTakenByARunningDownloadIsSkippedUntilReleased) {
    TempFolder dir;
    RunningDownloads running;
    // reserve hands out a name neither held by the registry nor present on disk, counting as
    // check_file_or_append does; release makes a name free again.
    EXPECT_EQ(running.reserve(dir / "a.pdf"), dir / "a.pdf");
    EXPECT_EQ(running.reserve(dir / "a.pdf"), dir / "a-1.pdf");  // nothing on disk yet, still taken
    dir.touch("a-2.pdf");
    // a-1 is reserved and a-2 exists on disk, so this reservation gets a-3.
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
    TempFolder data;
    auto journal = std::make_shared<PartialJournal>(data.file("downloads.journal"));
    auto running = std::make_shared<RunningDownloads>(journal);
    // The final name is reserved first; EnginePartial then makes a partial-named marker whose name
    // begins the engine's destination.
    const auto final_path = running->reserve(dir / "report.pdf");
    auto files = EnginePartial::create(final_path, running.get());
    ASSERT_TRUE(files.ok()) << files.error();
    const std::string marker_name = *dir.names().begin();
    EXPECT_TRUE(is_partial_file_name(marker_name)) << marker_name;
    EXPECT_TRUE(files->destination().starts_with((dir / marker_name).string()));
    engine_writes(files->destination(), "");
    auto swept = PartialJournal(journal->path()).sweep();  // another instance's start
    ASSERT_TRUE(swept.ok()) << swept.error();
    EXPECT_EQ(swept->held, 1);  // locked: a running download
    // Three files: the marker, the empty destination and the body beside it.
    EXPECT_EQ(dir.names().size(), 3u);

    // The engine moves its body onto the destination; another program took the final name meanwhile.
    std::filesystem::rename(files->destination() + ".wkdownload", files->destination());
    vorn::test::write_file(dir / "report.pdf", "another program's");
    // report.pdf was taken meanwhile, so publishing moves the finished file to report-1.pdf and
    // releases the reserved name.
    auto published = files->publish(running.get());
    ASSERT_TRUE(published.ok()) << published.error();
    EXPECT_EQ(*published, dir / "report-1.pdf");
    EXPECT_EQ(dir.names(), (std::set<std::string>{"report.pdf", "report-1.pdf"}));
    EXPECT_FALSE(running->taken(final_path));

    // A failed one leaves nothing.
    auto failed = EnginePartial::create(running->reserve(dir / "failed.bin"), running.get());
    ASSERT_TRUE(failed.ok());
    engine_writes(failed->destination(), "half");
    // remove deletes the marker and the engine's files, leaving only the two earlier files.
    failed->remove(running.get());
    EXPECT_EQ(dir.names(), (std::set<std::string>{"report.pdf", "report-1.pdf"}));

    // Quitting removes a running one's files, the engine's with them.
    auto unfinished = EnginePartial::create(running->reserve(dir / "big.iso"), running.get());
    ASSERT_TRUE(unfinished.ok());
    engine_writes(unfinished->destination(), "part");
    // remove_all also reaches engine downloads still running, their engine files included.
    running->remove_all();
    EXPECT_EQ(dir.names(), (std::set<std::string>{"report.pdf", "report-1.pdf"}));
}

TEST(EnginePartial, WhatAKilledRunLeftIsRemovedAtTheNextStartAndNothingElse) {
    TempFolder dir;
    TempFolder data;
    const std::string journal = data.file("downloads.journal");
    for (const auto& name : users_files) dir.touch(name, "the user's");
    // The killed child leaves the marker and the engine's two files, three entries beyond the
    // user's files.
    killed_run(journal, [&](RunningDownloads& running) {
        auto files = EnginePartial::create(dir / "setup.exe", &running);
        if (!files.ok()) return false;
        engine_writes(files->destination(), "half");
        return true;
    });
    ASSERT_EQ(dir.names().size(), users_files.size() + 3);
    // A user's file appears at the final name later; it was never recorded and must survive every
    // sweep.
    dir.touch("setup.exe", "the user's");

    auto expected = users_files;
    expected.insert("setup.exe");
    for (int start = 0; start < 3; ++start) {
        SCOPED_TRACE(start);
        auto swept = PartialJournal(journal).sweep();
        ASSERT_TRUE(swept.ok()) << swept.error();
        // The single record counts as one removal even though the marker and both engine files go.
        EXPECT_EQ(swept->removed, start == 0 ? 1 : 0);
        EXPECT_EQ(dir.names(), expected);
    }
}
