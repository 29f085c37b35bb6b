/*
 * Event handlers the startup wires into the framework. Page loads reveal windows. A close request
 * on the main window may save its address and hide it instead. Exit saves state and removes
 * unfinished downloads, and a dock reopen or a second instance brings the main window forward. The
 * shared StartupRevealed flag records that the main window has been shown or deliberately handled,
 * so the one-time startup reveal runs at most once and never undoes a user's toggle or hide.
 */
#include "app/startup/hooks.h"

#include "app/common/window_labels.h"
#include "app/download/running_downloads.h"
#include "app/title_bar_color/color_file.h"
#include "framework/main_thread.h"
#include "app/window/last_url.h"
#include "app/window/windows.h"

namespace vorn::startup {

namespace {
// The scheme is compared without regard to case, so "ABOUT:blank" counts. An address without a
// colon has no scheme and is not an about page.
bool is_about(const std::string& url) {
    auto colon = url.find(':');
    if (colon == std::string::npos) return false;
    std::string scheme = url.substr(0, colon);
    for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme == "about";
}

// Leaving fullscreen animates; hiding before it ends leaves the window fullscreen when shown.
void hide_after_close(const kiln::Window& window) {
    auto fullscreen = window.is_fullscreen();
    // A failed fullscreen query counts as not fullscreen, and the window hides at once.
    if (fullscreen && *fullscreen) {
        (void)window.set_fullscreen(false);
        kiln::after_ms(900, [window] { (void)window.hide(); });
        return;
    }
    (void)window.hide();
}

void show_and_bring_forward(const kiln::Window& window) {
    (void)window.unminimize();
    (void)window.show();
    window::apply_initial_fullscreen(window);
    (void)window.bring_forward();
}
}

void reveal_startup_window(const kiln::Window& main, const state::StartupRevealed& revealed) {
    // exchange sets the flag and returns its old value, so only the first of any concurrent
    // callers goes on. The show is posted because callers may run off the main thread.
    if (revealed->exchange(true, std::memory_order_acq_rel)) return;
    kiln::post_to_main([main] {
        (void)main.show();
        window::apply_initial_fullscreen(main);
    });
}

void schedule_startup_reveal_fallback(const kiln::Window& main, const state::StartupRevealed& revealed) {
    kiln::after_ms(3000, [main, revealed] { reveal_startup_window(main, revealed); });
}

void handle_page_load(const kiln::Window& window, const kiln::PageLoad& load, const state::StartupRevealed& revealed,
                      bool start_hidden) {
    // Only finished loads of pages other than about pages count, so a blank placeholder does not
    // reveal a window before its real content.
    if (load.event != kiln::PageLoad::Event::Finished || is_about(load.url)) return;
    const auto& label = window.label();
    auto app = window.app();
    if (label == common::window_label::main) {
        // A main window meant to start in the tray stays hidden.
        if (start_hidden) return;
        if (auto main = app.get_window(common::window_label::main)) reveal_startup_window(*main, revealed);
        return;
    }
    if (common::window_label::is_additional(label) || common::window_label::is_popup(label)) {
        if (auto found = app.get_window(label)) window::reveal_window(*found);
    }
}

void handle_window_event(const kiln::Window& window, kiln::WindowEvent& event, bool restore, bool hide_on_close,
                         const state::StartupRevealed& revealed) {
    if (event.kind != kiln::WindowEvent::Kind::CloseRequested) return;
    bool main = window.label() == common::window_label::main;
    // The address is saved on every close request of the main window, whether it then hides or
    // closes.
    if (restore && main) window::save_last_url(window.app());
    if (hide_on_close && main) {
        // Marking the window revealed stops a pending startup reveal from showing the window just
        // hidden.
        revealed->store(true, std::memory_order_release);
        kiln::post_to_main([window] { hide_after_close(window); });
        event.prevent_close();
    }
}

void handle_run_event(const kiln::App& app, const kiln::RunEvent& event, const state::StartupRevealed& revealed,
                      bool restore) {
    if (event.kind == kiln::RunEvent::Kind::Exit) {
        if (restore) window::save_last_url(app);
        title_bar_color::write_pending_now(app);
        // Unfinished downloads would otherwise stay behind as a reserved name and a partial file.
        if (auto downloads = app.try_state<download::RunningDownloads>()) downloads->remove_all();
        return;
    }
    // A dock's activation is the only request it sends: no system brings the program forward
    // for it here, so a main window that is covered or on another workspace comes forward too.
    if (event.kind == kiln::RunEvent::Kind::Reopen) {
        auto main = app.get_window(common::window_label::main);
        if (!main) return;
        // A failed activity query counts as inactive, so the window still comes forward.
        if (auto active = main->is_active(); active.ok() && *active) return;
        revealed->store(true, std::memory_order_release);
        show_and_bring_forward(*main);
    }
}

void on_second_instance(const kiln::App& app, const state::StartupRevealed& revealed, bool multi_window) {
    if (multi_window) {
        // With multiple windows enabled, a second launch opens a new window instead of raising the
        // main one.
        window::open_additional_window_safe(app);
        return;
    }
    auto main = app.get_window(common::window_label::main);
    if (!main) return;
    revealed->store(true, std::memory_order_release);
    show_and_bring_forward(*main);
}

bool should_save_window_state(const std::string& label) { return !common::window_label::is_popup(label); }

}
