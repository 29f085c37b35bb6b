// The login item as an XDG autostart entry: its text, its quoting and when the file changes.
#include <gtest/gtest.h>
#include <glib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/login_item/login_item.h"
#include "platform/autostart/autostart_entry.h"
#include "program.h"

namespace vorn {
namespace {

using login_item::sync_login_item;

using test::TempFolder;

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class ConfigHome {
public:
    explicit ConfigHome(const std::string& folder) { g_setenv("XDG_CONFIG_HOME", folder.c_str(), TRUE); }
    ~ConfigHome() { g_unsetenv("XDG_CONFIG_HOME"); }
};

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
    for (const auto& c : cases) EXPECT_EQ(platform::autostart::quote_exec_argument(c.path), c.exec) << c.path;
}

TEST(LoginItem, EntryTextNamesTheProgram) {
    EXPECT_EQ(platform::autostart::entry_text("Vorn", "/opt/My App/vorn"),
              "[Desktop Entry]\nType=Application\nName=Vorn\nExec=\"/opt/My App/vorn\"\n"
              "X-GNOME-Autostart-enabled=true\n");
}

TEST(LoginItem, PathFollowsConfigHomeOrHome) {
    {
        ConfigHome config("/tmp/cfg");
        EXPECT_EQ(*platform::autostart::entry_path("org.example.app"), "/tmp/cfg/autostart/org.example.app.desktop");
    }
    std::string home = g_getenv("HOME") ? g_getenv("HOME") : "";
    g_setenv("HOME", "/home/someone", TRUE);
    {
        ConfigHome relative("relative/cfg");  // not absolute: ignored
        EXPECT_EQ(*platform::autostart::entry_path("id"), "/home/someone/.config/autostart/id.desktop");
    }
    g_unsetenv("HOME");
    EXPECT_FALSE(platform::autostart::entry_path("id").ok());
    g_setenv("HOME", home.c_str(), TRUE);
}

TEST(LoginItem, WritesOnceCreatesFoldersAndKeepsAnIdenticalFile) {
    TempFolder dir;
    ConfigHome config(dir.file("deep/config"));
    const std::string path = dir.file("deep/config/autostart/org.example.app.desktop");

    sync_login_item("org.example.app", "Example", true);
    std::string text = slurp(path);
    EXPECT_NE(text.find("Name=Example\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Exec=\"/"), std::string::npos) << text;

    // Same text: left untouched (its inode and time stay).
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    sync_login_item("org.example.app", "Example", true);
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);

    // Another text (the program moved): replaced.
    test::write_file(path, "[Desktop Entry]\nExec=/old/place\n");
    sync_login_item("org.example.app", "Example", true);
    EXPECT_EQ(slurp(path), text);

    sync_login_item("org.example.app", "Example", false);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(LoginItem, RemovalOfAMissingEntryIsQuietAndFailuresAreReported) {
    TempFolder dir;
    ConfigHome config(dir.path());
    testing::internal::CaptureStderr();
    sync_login_item("org.example.app", "Example", false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // A folder where the autostart folder should be: nothing can be written there.
    test::write_file(dir.file("autostart"), "a file, not a folder");
    testing::internal::CaptureStderr();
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
