// The login item as an XDG autostart entry: its text, its quoting and when the file changes.
#include <gtest/gtest.h>
#include <gio/gdesktopappinfo.h>
#include <glib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/login_item/login_item.h"
#include "platform/autostart/autostart_entry.h"
#include "program.h"
#include "util/gobject_ptr.h"

namespace vorn {
namespace {

using login_item::sync_login_item;

using test::TempFolder;

// Reads the whole file as bytes. A file that cannot be opened yields an empty string, which the
// launch test's wait loop treats as "not written yet".
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Sets XDG_CONFIG_HOME for the object's lifetime. The destructor unsets the variable rather than
// restoring an earlier value, so afterwards it is absent whatever it held before.
class ConfigHome {
public:
    explicit ConfigHome(const std::string& folder) { g_setenv("XDG_CONFIG_HOME", folder.c_str(), TRUE); }
    ~ConfigHome() { g_unsetenv("XDG_CONFIG_HOME"); }
};

// Each case pairs a raw path with the Exec text expected in the file. Double quote, dollar,
// backquote and backslash get a backslash for the quoting, and each backslash is doubled again
// because the Exec value is an escaped string. For example, /opt/a"b becomes "/opt/a\\"b". A
// percent sign doubles to %%, a real newline becomes the two characters \n, and & and ; pass
// unchanged inside the quotes.
TEST(LoginItem, ExecArgumentIsQuotedThenEscaped) {
    struct Case {
        const char* path;
        const char* exec;
    };
    const Case cases[] = {
        {"/usr/bin/vorn", R"("/usr/bin/vorn")"},
        {"/opt/My App/vorn", R"("/opt/My App/vorn")"},
        {"/opt/a\"b", R"("/opt/a\\"b")"},
        {"/opt/$HOME`x`", R"("/opt/\\$HOME\\`x\\`")"},
        // A backslash is escaped for the quoting and again for the string value: four in all.
        {"/opt/a\\b", R"("/opt/a\\\\b")"},
        {"/opt/100%", R"("/opt/100%%")"},
        {"/opt/a&b;c", R"("/opt/a&b;c")"},
        {"/opt/line\nbreak", R"("/opt/line\nbreak")"},
    };
    // Streaming the raw path into the failure message names the case that failed.
    for (const auto& c : cases) EXPECT_EQ(platform::autostart::quote_exec_argument(c.path), c.exec) << c.path;
}

// A path with "%" runs through env, which launchers find; the rest is the quoted path alone.
TEST(LoginItem, ExecLineFindsProgramsWhosePathHoldsAPercentSign) {
    EXPECT_EQ(platform::autostart::exec_line("/opt/My App/vorn"), R"("/opt/My App/vorn")");
    // Only a path holding "%" gets the /usr/bin/env prefix; its percent sign is still doubled as
    // in quote_exec_argument.
    EXPECT_EQ(platform::autostart::exec_line("/opt/100%/vorn"), R"(/usr/bin/env "/opt/100%%/vorn")");
}

// The entry as the desktop launches it: validated, loaded and launched through GIO, for paths
// with a percent sign, a space, quotes and a backslash. The program it names leaves a mark.
TEST(LoginItem, GioLaunchesTheEntry) {
    TempFolder dir;
    // When desktop-file-validate is not on PATH, the validation step is skipped and only GIO's
    // loading and launching are checked.
    const bool validator = GCharPtr(g_find_program_in_path("desktop-file-validate")) != nullptr;
    // The folder names carry "%%" and "%u", which must stay literal text and not act as field
    // codes, next to a space, quotes, $, backquotes and a backslash.
    for (const char* folder : {"100%", "My App", "a%%b \"q\" $x `y`", "back\\slash %u"}) {
        SCOPED_TRACE(folder);
        // Each folder gets its own mark file, named from a hash of the folder text, so a mark left
        // by one case cannot satisfy a later one.
        std::string mark = dir.file(std::string("mark-") + std::to_string(std::hash<std::string>{}(folder)));
        std::string program = dir.file(std::string(folder) + "/vorn");
        // The script writes its own $0, the path it was started by. A match therefore proves the
        // Exec line unquotes back to exactly this program path.
        test::write_file(program, "#!/bin/sh\necho \"$0\" > '" + mark + "'\n");
        ASSERT_EQ(chmod(program.c_str(), 0755), 0);
        // One entry file is rewritten for every folder.
        std::string entry = dir.file("entry.desktop");
        test::write_file(entry, platform::autostart::entry_text("Example", program));
        if (validator) {
            std::string command = "desktop-file-validate '" + entry + "'";
            gchar* out = nullptr;
            gchar* err = nullptr;
            gint status = -1;
            // The entry path is single-quoted because g_spawn_command_line_sync splits the command
            // with shell-style quoting. This assertion fails only if the validator cannot be run;
            // its verdict is checked on the next lines.
            ASSERT_TRUE(g_spawn_command_line_sync(command.c_str(), &out, &err, &status, nullptr));
            // These own the captured output so it is freed even when the expectation below fails.
            GCharPtr out_text(out), err_text(err);
            EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << out << err;
        }
        // Null when GIO rejects the file, for example an Exec line it cannot parse; the entry text
        // is printed to show why.
        GObjectPtr<GDesktopAppInfo> info = adopt_gobject(g_desktop_app_info_new_from_filename(entry.c_str()));
        ASSERT_TRUE(info) << slurp(entry);
        GErrorSlot error;
        ASSERT_TRUE(g_app_info_launch(G_APP_INFO(info.get()), nullptr, nullptr, error.out())) << error.message();
        // The launch returns once the process is spawned, so the mark is polled every 10 ms for up
        // to 10 s. A timeout falls through to the comparison, which then fails with whatever was
        // read.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (slurp(mark).empty() && std::chrono::steady_clock::now() < deadline) g_usleep(10000);
        // The newline is the one echo appends.
        EXPECT_EQ(slurp(mark), program + "\n");
    }
}

TEST(LoginItem, EntryTextNamesTheProgram) {
    // Exact text, in this order and ending in a newline. The path has no percent sign, so Exec
    // holds the quoted path with no env prefix.
    EXPECT_EQ(platform::autostart::entry_text("Vorn", "/opt/My App/vorn"),
              "[Desktop Entry]\nType=Application\nName=Vorn\nExec=\"/opt/My App/vorn\"\n"
              "X-GNOME-Autostart-enabled=true\n");
}

// An absolute XDG_CONFIG_HOME wins. A relative one is ignored in favour of HOME/.config. With
// neither usable, entry_path returns an error, not a path.
TEST(LoginItem, PathFollowsConfigHomeOrHome) {
    {
        ConfigHome config("/tmp/cfg");
        EXPECT_EQ(*platform::autostart::entry_path("org.example.app"), "/tmp/cfg/autostart/org.example.app.desktop");
    }
    // HOME is saved and written back at the end because this test changes it for the rest of the
    // process.
    std::string home = g_getenv("HOME") ? g_getenv("HOME") : "";
    g_setenv("HOME", "/home/someone", TRUE);
    {
        ConfigHome relative("relative/cfg");  // not absolute: ignored
        EXPECT_EQ(*platform::autostart::entry_path("id"), "/home/someone/.config/autostart/id.desktop");
    }
    g_unsetenv("HOME");
    // With no HOME and no XDG_CONFIG_HOME there is nowhere to put the entry.
    EXPECT_FALSE(platform::autostart::entry_path("id").ok());
    g_setenv("HOME", home.c_str(), TRUE);
}

TEST(LoginItem, WritesOnceCreatesFoldersAndKeepsAnIdenticalFile) {
    TempFolder dir;
    ConfigHome config(dir.file("deep/config"));
    const std::string path = dir.file("deep/config/autostart/org.example.app.desktop");

    // The deep/config/autostart folders do not exist yet; writing the entry creates them.
    sync_login_item("org.example.app", "Example", true);
    std::string text = slurp(path);
    EXPECT_NE(text.find("Name=Example\n"), std::string::npos) << text;
    // The program path depends on where the test binary lives, so only the start of a quoted
    // absolute path is checked.
    EXPECT_NE(text.find("Exec=\"/"), std::string::npos) << text;

    // Same text: left untouched (its inode and time stay).
    struct stat before {};
    // An unchanged inode and nanosecond modification time show the file was neither replaced
    // through a rename nor rewritten in place.
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    sync_login_item("org.example.app", "Example", true);
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);

    // Another text (the program moved): replaced.
    test::write_file(path, "[Desktop Entry]\nExec=/old/place\n");
    // The stale text differs from the computed text, so the whole file is rewritten with exactly
    // the text first produced.
    sync_login_item("org.example.app", "Example", true);
    EXPECT_EQ(slurp(path), text);

    // Turning the switch off deletes the file.
    sync_login_item("org.example.app", "Example", false);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(LoginItem, RemovalOfAMissingEntryIsQuietAndFailuresAreReported) {
    TempFolder dir;
    ConfigHome config(dir.path());
    testing::internal::CaptureStderr();
    // Removing an entry that does not exist prints nothing.
    sync_login_item("org.example.app", "Example", false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // A folder where the autostart folder should be: nothing can be written there.
    test::write_file(dir.file("autostart"), "a file, not a folder");
    testing::internal::CaptureStderr();
    // A plain file named autostart makes folder creation fail. The failure is reported on stderr
    // with this prefix and the call still returns.
    sync_login_item("org.example.app", "Example", true);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("[Vorn] Failed to update the login item: "),
              std::string::npos);
}

TEST(LoginItem, AnExecutableThatCannotBeFoundIsReportedWhicheverWayTheSwitchStands) {
    TempFolder dir;
    ConfigHome config(dir.path());
    const std::string path = dir.file("autostart/org.example.app.desktop");
    test::write_file(path, "[Desktop Entry]\nExec=/old/place\n");
    for (bool launch_at_login : {true, false}) {
        SCOPED_TRACE(launch_at_login);
        testing::internal::CaptureStderr();
        // This overload receives the executable lookup as a Result. With an error it prints one
        // line and returns before reading or touching the entry, in both switch positions, so an
        // existing entry is neither removed nor rewritten.
        login_item::sync_login_item(Err{std::string("No such file or directory")}, "org.example.app", "Example",
                                    launch_at_login);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "[Vorn] Failed to resolve the executable for its login item: No such file or directory\n");
        // Nothing is decided without it: the entry stays as it was.
        EXPECT_EQ(slurp(path), "[Desktop Entry]\nExec=/old/place\n");
    }
}

}
}
