#pragma once
#include <functional>
#include <memory>
#include <string>

#include "framework/app.h"
#include "framework/plugin.h"
#include "framework/plugins/shortcut_syntax.h"
#include "util/result.h"

namespace vorn::kiln {

// Called on the main thread with the shortcut's text as it was registered, once when it is
// pressed and once when it is released (a held key does not repeat).
using ShortcutHandler = std::function<void(App, const std::string& shortcut, bool pressed)>;

// "global-shortcut": system-wide shortcuts as X11 key grabs on the root window, or through the
// desktop portal where no grab can be had.
std::unique_ptr<Plugin> make_global_shortcut_plugin(ShortcutHandler handler);

// Grabs the shortcut for the registered plugin. Any thread. Fails when the text does not
// parse, the plugin is not registered, the display is not X11, the key is not on the keyboard,
// another program holds the same grab, or the shortcut is registered already.
Status register_shortcut(const App& app, const std::string& text);
// The outcome of a bind, on the main thread.
using BindDone = std::function<void(Status)>;

// Binds the shortcut as register_shortcut does where it can; where the display is not X11, or
// another program holds the key, through the desktop's GlobalShortcuts portal, which asks the
// user and answers later. `done` runs once with the outcome; without a portal it carries the
// grab's own error.
void bind_shortcut(const App& app, const std::string& text, BindDone done);

Status unregister_shortcut(const App& app, const std::string& text);

}
