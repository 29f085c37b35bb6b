#include "framework/builder.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "framework/core_plugins.h"
#include "framework/main_thread.h"
#include "framework/rendering_path.h"
#include "util/log.h"
#include "util/trace.h"

namespace vorn::kiln {

Builder::Builder() : core_(std::make_shared<AppCore>()) {}

Builder& Builder::on_web_process_terminated(WebProcessTerminatedHook hook) {
    core_->hooks.web_process_terminated = std::move(hook);
    return *this;
}
Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
    core_->plugins.push_back(std::move(plugin));
    return *this;
}
Builder& Builder::on_page_load(PageLoadHook hook) {
    core_->hooks.page_load = std::move(hook);
    return *this;
}
Builder& Builder::invoke_handler(InvokeHandler handler) {
    core_->hooks.invoke = std::move(handler);
    return *this;
}
Builder& Builder::setup(SetupHook hook) {
    core_->hooks.setup = std::move(hook);
    return *this;
}
Builder& Builder::on_window_event(WindowEventHook hook) {
    core_->hooks.window_event = std::move(hook);
    return *this;
}
Builder& Builder::channel(std::string name, ChannelHandler handler) {
    core_->channels[std::move(name)] = std::move(handler);
    return *this;
}
Builder& Builder::access_control(std::shared_ptr<Acl> acl) {
    core_->acl = std::move(acl);
    return *this;
}

Builder& Builder::web_extensions_dir(std::string dir) {
    core_->webext_dir = std::move(dir);
    return *this;
}

Result<Application> Builder::build(AppInfo info) {
    if (!g_application_id_is_valid(info.identifier.c_str()))
        return Err{"invalid application identifier `" + info.identifier + "`"};
    core_->info = std::move(info);
    std::error_code error;
    if (core_->webext_dir.empty() || !std::filesystem::is_directory(core_->webext_dir, error))
        return Err{"the web process extension folder " + core_->webext_dir + " does not exist"};
    // The window, web view and path commands are the framework's own.
    auto core_plugins = make_core_plugins();
    core_->plugins.insert(core_->plugins.begin(), std::make_move_iterator(core_plugins.begin()),
                          std::make_move_iterator(core_plugins.end()));
    return Application(core_);
}

namespace {

bool has_plugin(const AppCore& core, const std::string& name) {
    for (const auto& plugin : core.plugins)
        if (plugin->name() == name) return true;
    return false;
}

// The session bus, or none. GLib keeps one shared connection only while someone holds it, and the
// application registers on that same one: held until then, it is not opened twice.
GObjectPtr<GDBusConnection> session_bus() {
    GErrorSlot error;
    return adopt_gobject(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
}

struct RunState {
    std::shared_ptr<AppCore> core;
    bool ready = false;
    guint bus_name = 0;
};

// A minimized window is out of sight too: a dock's "reopen" of a minimized program is meant to
// bring it back.
bool any_window_visible(const AppCore& core) {
    for (const auto& window : core.window_list())
        if (window->window && !window->destroyed && !window->minimized &&
            gtk_widget_get_visible(GTK_WIDGET(window->window)))
            return true;
    return false;
}

// A later activation comes from a dock or shell asking the running program to come forward
// (org.freedesktop.Application.Activate), which is what the reopen event stands for.
void on_activated_again(AppCore& core) {
    RunEvent reopen{RunEvent::Kind::Reopen};
    reopen.has_visible_windows = any_window_visible(core);
    core.emit_run_event(reopen);
}

// A start from the command line hands its command line to the instance that runs, so a second
// launch arrives here and never as an activation; the first one starts the program.
int on_command_line(GApplication* application, GApplicationCommandLine*, gpointer data) {
    auto* state = static_cast<RunState*>(data);
    if (!state->ready) {
        g_application_activate(application);
        return 0;
    }
    App app = state->core->handle();
    for (auto& plugin : state->core->plugins) plugin->on_second_instance(app);
    return 0;
}

// Runs once registered on the bus and GTK is set up.
// Several instances may run; the first one holds the application's name on the session bus,
// so that docks and shells can reach it. The others go without.
void on_startup(GApplication* application, gpointer data) {
    trace_step("registered");
    g_application_hold(application);
    auto* state = static_cast<RunState*>(data);
    // Windows carry the identifier as their class, which the desktop entry names. GTK has set its
    // own from the program name by now; the windows come later.
    gdk_set_program_class(state->core->info.identifier.c_str());
    auto* bus = g_application_get_dbus_connection(application);
    const auto flags = g_application_get_flags(application);
    if (!bus || !(flags & G_APPLICATION_NON_UNIQUE)) return;
    state->bus_name = g_bus_own_name_on_connection(bus, g_application_get_application_id(application),
                                                   G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, nullptr, nullptr, nullptr,
                                                   nullptr);
}

void on_activate(GApplication*, gpointer data) {
    trace_step("app-activate");
    auto* state = static_cast<RunState*>(data);
    auto& core = *state->core;
    App app = core.handle();
    if (state->ready) return on_activated_again(core);
    state->ready = true;
    for (auto& plugin : core.plugins) plugin->setup(app);
    if (core.hooks.setup) {
        auto status = core.hooks.setup(app);
        if (!status) {
            std::fprintf(stderr, "Failed to setup app: %s\n", status.error().c_str());
            std::fflush(stderr);
            std::_Exit(1);
        }
    }
    trace_step("app-ready");
    RunEvent ready{RunEvent::Kind::Ready};
    core.emit_run_event(ready);
}

// Options that answer without starting anything: no display and no bus are needed.
const GOptionEntry kOptions[] = {
    {"version", 0, 0, G_OPTION_ARG_NONE, nullptr, "Show the version and exit", nullptr},
    {},
};

gint on_handle_local_options(GApplication*, GVariantDict* options, gpointer data) {
    auto* state = static_cast<RunState*>(data);
    if (!g_variant_dict_contains(options, "version")) return -1;
    const auto& info = state->core->info;
    std::printf("%s %s\n", info.product_name.c_str(), info.version.c_str());
    return 0;
}

void on_shutdown(GApplication*, gpointer data) {
    auto* state = static_cast<RunState*>(data);
    RunEvent exit{RunEvent::Kind::Exit, state->core->exit_code.load()};
    state->core->emit_run_event(exit);
}

}

int Application::run(RunEventHook on_run_event, int argc, char** argv) {
    mark_main_thread();
    // First, while this is the only thread: it may set the engine's environment.
    choose_rendering_path();
    g_set_application_name(core_->info.product_name.c_str());
    core_->hooks.run_event = std::move(on_run_event);
    GObjectPtr<GDBusConnection> bus;
    if (has_plugin(*core_, "single-instance")) bus = session_bus();
    bool unique = static_cast<bool>(bus);
    auto flags = GApplicationFlags(G_APPLICATION_HANDLES_COMMAND_LINE |
                                   (unique ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE));
    GObjectPtr<GtkApplication> gtk_app = adopt_gobject(gtk_application_new(core_->info.identifier.c_str(), flags));
    core_->gtk_app = gtk_app.get();
    RunState state{core_};
    g_signal_connect(gtk_app.get(), "activate", G_CALLBACK(on_activate), &state);
    g_signal_connect(gtk_app.get(), "command-line", G_CALLBACK(on_command_line), &state);
    g_signal_connect(gtk_app.get(), "shutdown", G_CALLBACK(on_shutdown), &state);
    // Hidden windows and the tray keep the application alive; only exit() ends it.
    g_signal_connect(gtk_app.get(), "startup", G_CALLBACK(on_startup), &state);
    g_application_add_main_option_entries(G_APPLICATION(gtk_app.get()), kOptions);
    g_signal_connect(gtk_app.get(), "handle-local-options", G_CALLBACK(on_handle_local_options), &state);
    // A session that ends, or a terminal's Ctrl+C, quits like the menu's Quit does.
    auto quit = +[](gpointer data) -> gboolean {
        static_cast<AppCore*>(data)->handle().exit(0);
        return G_SOURCE_CONTINUE;
    };
    guint term = g_unix_signal_add(SIGTERM, quit, core_.get());
    guint interrupt = g_unix_signal_add(SIGINT, quit, core_.get());
    trace_step("app-run");
    int status = g_application_run(G_APPLICATION(gtk_app.get()), argc, argv);
    g_source_remove(term);
    g_source_remove(interrupt);
    if (state.bus_name) g_bus_unown_name(state.bus_name);
    core_->gtk_app = nullptr;
    // Work already handed to the pool (a file being saved) gets a short while to finish.
    core_->runtime.finish_queued(Application::kFinishQueuedLimit);
    return status != 0 ? status : core_->exit_code.load();
}

}
