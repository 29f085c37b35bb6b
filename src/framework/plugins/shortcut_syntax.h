#pragma once
#include <cstdint>
#include <string>

#include "util/result.h"

namespace vorn::kiln {

// A key with modifiers, read from a text such as "CmdOrCtrl+Shift+K".
struct Shortcut {
    enum Modifier : uint32_t { Shift = 1, Control = 2, Alt = 4, Super = 8 };
    uint32_t modifiers = 0;
    unsigned long keysym = 0;  // the X11 keysym of the key
    bool operator==(const Shortcut&) const = default;
};

// Modifier and key names joined by "+", the key last; names ignore case. Modifiers: Shift;
// Ctrl, Control, CmdOrCtrl, CommandOrControl; Alt, Option; Super, Cmd, Command, Meta. Keys:
// letters, digits, F1 to F24, named keys (Space, Enter, Tab, Escape, arrows, ...) and
// punctuation by name or by character.
Result<Shortcut> parse_shortcut(const std::string& text);

}
