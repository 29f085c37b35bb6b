// The global shortcut text: modifier names joined by "+", then one key.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include "framework/plugins/shortcut_syntax.h"
#include "framework/plugins/shortcut_portal.h"

namespace vorn::kiln {
namespace {

// modifiers is a bitmask of Shortcut flags, and keysym is the X11 key symbol the last part should
// yield.
struct Parsed {
    const char* text;
    uint32_t modifiers;
    unsigned long keysym;
};

// These cases show that names ignore case and that spaces around parts are trimmed. Cmd, Meta and
// Super all map to Super, CmdOrCtrl maps to Control, and Option maps to Alt. Key names may be
// written as DOM codes such as KeyJ or Digit3 or as punctuation characters. Letters map to the
// lowercase keysym, and a repeated modifier counts once.
TEST(ShortcutSyntax, ReadsModifiersAndKeys) {
    const Parsed cases[] = {
        {"CmdOrCtrl+Shift+K", Shortcut::Control | Shortcut::Shift, XK_k},
        {"commandorcontrol+shift+k", Shortcut::Control | Shortcut::Shift, XK_k},
        {"Ctrl+Alt+Delete", Shortcut::Control | Shortcut::Alt, XK_Delete},
        {"Super+Space", Shortcut::Super, XK_space},
        {"Cmd+Option+F12", Shortcut::Super | Shortcut::Alt, XK_F12},
        {" Control + Shift + 9 ", Shortcut::Control | Shortcut::Shift, XK_9},
        {"Alt+KeyJ", Shortcut::Alt, XK_j},
        {"Shift+Digit3", Shortcut::Shift, XK_3},
        {"F1", 0, XK_F1},
        {"Meta+F24", Shortcut::Super, XK_F24},
        {"Ctrl+ArrowUp", Shortcut::Control, XK_Up},
        {"Ctrl+PageDown", Shortcut::Control, XK_Page_Down},
        {"Ctrl+,", Shortcut::Control, XK_comma},
        {"Ctrl+Slash", Shortcut::Control, XK_slash},
        {"Ctrl+`", Shortcut::Control, XK_grave},
        {"Shift+Shift+A", Shortcut::Shift, XK_a},
    };
    for (const auto& c : cases) {
        auto parsed = parse_shortcut(c.text);
        ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error();
        EXPECT_EQ(parsed->modifiers, c.modifiers) << c.text;
        EXPECT_EQ(parsed->keysym, c.keysym) << c.text;
    }
}

// Parsed shortcuts compare equal when they have the same modifier set and key, whatever the
// spelling or order of the modifiers.
TEST(ShortcutSyntax, SpellingsOfTheSameShortcutAreEqual) {
    EXPECT_EQ(*parse_shortcut("CmdOrCtrl+Shift+K"), *parse_shortcut("shift+control+k"));
    EXPECT_FALSE(*parse_shortcut("Ctrl+K") == *parse_shortcut("Ctrl+Shift+K"));
}

// Only the last part is taken as the key, and every earlier part must be a modifier, so "K+Ctrl"
// reports K as an unknown modifier. Function keys run from F1 to F24 without a leading zero, and
// KeyX takes a single letter.
TEST(ShortcutSyntax, RefusesWhatIsNotOneKeyWithModifiers) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "the shortcut is empty"},
        {"   ", "the shortcut is empty"},
        {"Ctrl+Shift", "the shortcut `Ctrl+Shift` has no key"},
        {"Ctrl+", "the shortcut `Ctrl+` has an empty part"},
        {"Ctrl++K", "the shortcut `Ctrl++K` has an empty part"},
        {"Hyper+K", "unknown modifier `Hyper`"},
        {"K+Ctrl", "unknown modifier `K`"},
        {"Ctrl+Banana", "unknown key `Banana`"},
        {"Ctrl+F0", "unknown key `F0`"},
        {"Ctrl+F25", "unknown key `F25`"},
        {"Ctrl+F01", "unknown key `F01`"},
        {"Ctrl+KeyAB", "unknown key `KeyAB`"},
    };
    for (const auto& [text, message] : cases) {
        auto parsed = parse_shortcut(text);
        ASSERT_FALSE(parsed.ok()) << text;
        EXPECT_EQ(parsed.error(), message) << text;
    }
}

}
}

namespace vorn::kiln {
namespace {

// The portal's trigger syntax: its own modifier names in a fixed order, then the keysym name.
TEST(ShortcutSyntax, TranslatesToThePortalTrigger) {
    // The trigger lists modifiers as SHIFT, CTRL, ALT, LOGO whatever the input order, followed by
    // the keysym name, for example "slash", "Return" or "space".
    const std::pair<const char*, const char*> cases[] = {
        {"Ctrl+Alt+K", "CTRL+ALT+k"},
        {"CmdOrCtrl+Shift+F5", "SHIFT+CTRL+F5"},
        {"Super+Space", "LOGO+space"},
        {"Alt+Shift+/", "SHIFT+ALT+slash"},
        {"Control+Option+Command+Shift+Enter", "SHIFT+CTRL+ALT+LOGO+Return"},
        {"Ctrl+1", "CTRL+1"},
    };
    for (const auto& [text, trigger] : cases) {
        auto shortcut = parse_shortcut(text);
        ASSERT_TRUE(shortcut.ok()) << text;
        EXPECT_EQ(portal_trigger(*shortcut), trigger) << text;
    }
}

}
}
