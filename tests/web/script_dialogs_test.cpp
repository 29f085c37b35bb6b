// The page's alert, confirm and prompt answered through the native dialogs, in the real engine.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/dialogs/script_dialogs.h"
#include "framework/main_thread.h"
#include "web_fixture.h"

namespace vorn::test {
namespace {

GtkWidget* open_message_dialog() {
    GtkWidget* found = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item; item = item->next) {
        auto* widget = GTK_WIDGET(item->data);
        if (GTK_IS_MESSAGE_DIALOG(widget) && gtk_widget_get_mapped(widget)) found = widget;
    }
    g_list_free(toplevels);
    return found;
}

std::vector<std::string> button_labels(GtkWidget* dialog) {
    std::vector<std::string> labels;
    for (int response : {GTK_RESPONSE_OK, GTK_RESPONSE_CANCEL})
        if (GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response))
            labels.emplace_back(gtk_button_get_label(GTK_BUTTON(button)));
    return labels;
}

std::string message_text(GtkWidget* dialog) {
    char* text = nullptr;
    g_object_get(dialog, "text", &text, nullptr);
    std::string result = text ? text : "";
    g_free(text);
    return result;
}

class ScriptDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ensure_gtk());
        kiln::mark_main_thread();
        dialogs::connect_script_dialogs(page.view());
        ASSERT_TRUE(page.load_html("<p>dialogs</p>", "http://127.0.0.1/"));
    }
    void TearDown() override { unsetenv("LANGUAGE"); }

    // Starts `call` in the page and waits for its dialog.
    GtkWidget* open(const std::string& call) {
        page.js("window.answer = 'pending'; setTimeout(() => { window.answer = JSON.stringify(" + call + "); }, 0); 0");
        GtkWidget* dialog = nullptr;
        run_until([&] { return (dialog = open_message_dialog()) != nullptr; }, 5s);
        return dialog;
    }
    std::string answer() {
        EXPECT_TRUE(page.wait_until("window.answer !== 'pending'"));
        return page.js("window.answer");
    }

    WebFixture page;
};

struct Case {
    const char* call;
    const char* language;
    guint key;
    std::vector<std::string> buttons;
    const char* answer;  // as JSON text of the JSON text the page got
};

TEST_F(ScriptDialogs, AnswersEachKindWithTheKeysInEachLanguage) {
    const std::vector<Case> cases = {
        {"alert('Hello')", "en_US", GDK_KEY_Return, {"OK"}, "undefined"},
        {"alert('Hello')", "zh_CN", GDK_KEY_Escape, {"好"}, "undefined"},
        {"confirm('Sure?')", "en_US", GDK_KEY_Return, {"OK", "Cancel"}, "\"true\""},
        {"confirm('Sure?')", "en_US", GDK_KEY_Escape, {"OK", "Cancel"}, "\"false\""},
        {"confirm('Sure?')", "zh_TW", GDK_KEY_Return, {"好", "取消"}, "\"true\""},
        {"confirm('Sure?')", "zh_CN", GDK_KEY_Escape, {"好", "取消"}, "\"false\""},
        {"prompt('Name?', 'Ada')", "en_US", GDK_KEY_Return, {"OK", "Cancel"}, "\"\\\"Ada\\\"\""},
        {"prompt('Name?')", "en_US", GDK_KEY_Return, {"OK", "Cancel"}, "\"\\\"\\\"\""},
        {"prompt('Name?', 'Ada')", "zh_HK", GDK_KEY_Escape, {"好", "取消"}, "\"null\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " " + c.language);
        setenv("LANGUAGE", c.language, 1);
        GtkWidget* dialog = open(c.call);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), page.window());
        // Modal to its own window's group only, not to every window of the program.
        EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
        EXPECT_EQ(gtk_window_get_group(GTK_WINDOW(dialog)), gtk_window_get_group(page.window()));
        EXPECT_NE(gtk_window_get_group(GTK_WINDOW(dialog)), gtk_window_get_group(nullptr));
        EXPECT_EQ(button_labels(dialog), c.buttons);
        key_tap_in(dialog, c.key);
        // JSON.stringify(undefined) is undefined: the page's value is then the bare undefined.
        EXPECT_EQ(answer(), c.answer);
        EXPECT_TRUE(run_until([] { return open_message_dialog() == nullptr; }, 2s));
    }
}

TEST_F(ScriptDialogs, PromptShowsTheMessageAndFocusesTheFieldWithItsDefaultText) {
    GtkWidget* dialog = open("prompt('Your name?', 'Ada')");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(message_text(dialog), "Your name?");
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(dialog));
    ASSERT_TRUE(focus && GTK_IS_ENTRY(focus));
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(focus)), "Ada");
    gtk_entry_set_text(GTK_ENTRY(focus), "Grace Hopper");
    key_tap_in(dialog, GDK_KEY_Return);
    EXPECT_EQ(answer(), "\"\\\"Grace Hopper\\\"\"");
}

std::string accessible_description(GtkWidget* dialog) {
    const char* text = atk_object_get_description(gtk_widget_get_accessible(dialog));
    return text ? text : "";
}

// Each dialog says who asks: the host of the page it belongs to, in the user's language, with
// the message as what a screen reader reads after the title.
TEST_F(ScriptDialogs, TheTitleNamesThePagesHostAndTheMessageDescribesTheDialog) {
    const struct {
        const char* call;
        const char* language;
        const char* title;
        const char* message;
    } cases[] = {
        {"alert('Saved')", "en_US", "127.0.0.1 says", "Saved"},
        {"confirm('Delete it?')", "zh_CN", "127.0.0.1 显示", "Delete it?"},
        {"prompt('Name?', 'Ada')", "zh_TW", "127.0.0.1 顯示", "Name?"},
        {"alert('')", "en_US", "127.0.0.1 says", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " " + c.language);
        setenv("LANGUAGE", c.language, 1);
        GtkWidget* dialog = open(c.call);
        ASSERT_NE(dialog, nullptr);
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), c.title);
        EXPECT_EQ(accessible_description(dialog), c.message);
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        answer();
    }
}

// A screen reader says what the prompt's field asks for: the message names it and labels it;
// a prompt without a message names it after who asks.
TEST_F(ScriptDialogs, ThePromptFieldIsNamedAndLabelledByTheMessage) {
    const struct {
        const char* call;
        const char* name;
        std::vector<std::string> labels;
    } cases[] = {
        {"prompt('Your name?', 'Ada')", "Your name?", {"Your name?"}},
        {"prompt('New folder name:')", "New folder name:", {"New folder name:"}},
        {"prompt('')", "127.0.0.1 says", {""}},
        {"prompt()", "127.0.0.1 says", {""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        GtkWidget* dialog = open(c.call);
        ASSERT_NE(dialog, nullptr);
        GtkWidget* field = gtk_window_get_focus(GTK_WINDOW(dialog));
        ASSERT_TRUE(field && GTK_IS_ENTRY(field));
        EXPECT_EQ(accessible_name(field), c.name);
        EXPECT_EQ(labelled_by(field), c.labels);
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        EXPECT_EQ(answer(), "\"null\"");
    }
}

// A navigation the page starts to another host does not make its dialog speak for that host,
// and a page without a host gets a title that names none.
TEST_F(ScriptDialogs, ThePageShownNotAPendingNavigationNamesTheHost) {
    GtkWidget* dialog = open("(location.href = 'http://localhost:9/elsewhere', alert('Still here'))");
    ASSERT_NE(dialog, nullptr);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "127.0.0.1 says");
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    EXPECT_TRUE(run_until([] { return open_message_dialog() == nullptr; }, 2s));

    ASSERT_TRUE(page.load_html("<p>no host</p>", "about:blank"));
    dialog = open("alert('Blank')");
    ASSERT_NE(dialog, nullptr);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "This page says");
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
}

TEST_F(ScriptDialogs, ADialogThatGoesAwayUnansweredCountsAsCancelOnce) {
    GtkWidget* dialog = open("prompt('Name?', 'Ada')");
    ASSERT_NE(dialog, nullptr);
    gtk_widget_destroy(dialog);
    EXPECT_EQ(answer(), "\"null\"");
    // The page goes on and can ask again.
    dialog = open("confirm('Again?')");
    ASSERT_NE(dialog, nullptr);
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    EXPECT_EQ(answer(), "\"true\"");
}

// A dialog holds its own window only: another window still takes the keyboard meanwhile.
TEST_F(ScriptDialogs, AnotherWindowWorksWhileADialogIsOpen) {
    WebFixture other;
    dialogs::connect_script_dialogs(other.view());
    ASSERT_TRUE(
        other.load_html("<p>other</p><script>window.keys = 0; addEventListener('keydown', () => keys++);</script>",
                        "http://127.0.0.1/other"));
    GtkWidget* dialog = open("alert('Hold on')");
    ASSERT_NE(dialog, nullptr);
    other.key_tap(GDK_KEY_a);
    EXPECT_TRUE(other.wait_until("window.keys === 1"));
    EXPECT_EQ(open_message_dialog(), dialog);
    key_tap_in(dialog, GDK_KEY_Return);
    EXPECT_EQ(answer(), "undefined");
}

// A page that asks to be kept gets the program's own question in its language; Cancel stays.
TEST_F(ScriptDialogs, LeavingAPageThatAsksToBeKeptIsANativeQuestion) {
    const struct {
        const char* language;
        const char* question;
        std::vector<std::string> buttons;
    } cases[] = {
        {"en_US", "Leave this page? Changes you made may not be saved.", {"OK", "Cancel"}},
        {"zh_CN", "要离开此页面吗？你所做的更改可能不会保存。", {"好", "取消"}},
        {"zh_TW", "要離開此頁面嗎？你所做的變更可能不會儲存。", {"好", "取消"}},
    };
    page.js(
        "window.kept = true; addEventListener('beforeunload', (e) => { e.preventDefault();"
        " e.returnValue = 'the page would say this'; }); window.clicks = 0;"
        " addEventListener('click', () => clicks++); 0");
    // The engine asks only on a page the user has touched; the click reaches the page
    // after scripts sent later may have run.
    page.click(10, 10);
    ASSERT_TRUE(page.wait_until("clicks === 1"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        setenv("LANGUAGE", c.language, 1);
        page.js("setTimeout(() => { location.href = 'about:blank'; }, 0); 0");
        GtkWidget* dialog = nullptr;
        ASSERT_TRUE(run_until([&] { return (dialog = open_message_dialog()) != nullptr; }, 5s));
        EXPECT_EQ(message_text(dialog), c.question);
        EXPECT_EQ(button_labels(dialog), c.buttons);
        key_tap_in(dialog, GDK_KEY_Escape);
        EXPECT_TRUE(run_until([] { return open_message_dialog() == nullptr; }, 2s));
        EXPECT_EQ(page.js("window.kept === true && location.href"), "\"http://127.0.0.1/\"");
    }
    page.js("setTimeout(() => { location.href = 'about:blank'; }, 0); 0");
    GtkWidget* dialog = nullptr;
    ASSERT_TRUE(run_until([&] { return (dialog = open_message_dialog()) != nullptr; }, 5s));
    key_tap_in(dialog, GDK_KEY_Return);
    EXPECT_TRUE(page.wait_until("location.href === 'about:blank'"));
}

TEST_F(ScriptDialogs, OffTheMainThreadTheAnswerIsNoAtOnce) {
    int calls = 0;
    bool accepted = true;
    std::thread worker([&] {
        dialogs::present(nullptr, "x", std::nullopt, dialogs::Kind::Confirm,
                         [&](bool yes, std::optional<std::string>) { ++calls, accepted = yes; });
    });
    worker.join();
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(accepted);
    EXPECT_EQ(open_message_dialog(), nullptr);
}

}
}
