/*
 * Starts the application. It reads the embedded application and framework configuration and builds
 * the framework context on its own thread. It then sets up a builder with web-process recovery,
 * the passkey channel, plugins, access control, the web-process module and the event hooks, runs
 * it, and exits with its status. The first window configuration's settings drive close, restore,
 * shortcut, fullscreen and tray behaviour for the whole program. One StartupRevealed flag is
 * shared by every hook that can show or hide the main window. Any configuration or build failure
 * ends the process with a message on standard error.
 */
#include "app/startup/run.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/config/vorn_config.h"
#include "app/invoke/dispatcher.h"
#include "app/login_item/login_item.h"
#include "app/passkey/passkey_channel.h"
#include "app/startup/context_thread.h"
#include "app/recovery/web_process_recovery.h"
#include "app/startup/setup_app.h"
#include "app/state/startup_revealed.h"
#include "app/state/window_state_saver.h"
#include "framework/builder.h"
#include "util/trace.h"
#include "framework/config/framework_config.h"
#include "framework/context/context.h"
#include "framework/plugins/commandless.h"
#include "framework/plugins/notification.h"
#include "framework/plugins/opener.h"
#include "framework/plugins/shell.h"
#include "framework/plugins/single_instance.h"
#include "framework/plugins/window_state.h"
#include "app/startup/hooks.h"
#include "util/assets.h"
#include "util/log.h"

// The build says where it puts the program and its module, and where installing puts the module
// relative to the program.
#if !defined(VORN_BUILD_BINDIR) || !defined(VORN_BUILD_WEBEXT_DIR) || !defined(VORN_WEBEXT_FROM_BINDIR) || \
    !defined(VORN_BUILD_PASSWORD_CHECK) || !defined(VORN_PASSWORD_CHECK_FROM_BINDIR)
#error "the build must name the program's folder and its web-process module's and password check's places"
#endif

namespace vorn::startup {

namespace {

// Prints the message and exits with 101 unless given another status; it never returns, so callers
// need nothing after it.
[[noreturn]] void fatal(const std::string& message, int status = 101) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::exit(status);
}

// The folder of the program's web-process module: the one built beside the program when it runs
// from its build folder, else the one installed with it. Empty when the program cannot tell where
// it runs from.
// `built` when the program runs from its build folder, else `installed` from the program's own
// folder; empty when the program cannot tell where it runs from.
std::string beside_program(const char* built, const char* installed) {
    std::error_code error;
    // /proc/self/exe is Linux's link to the running program; if it cannot be read, the result is
    // empty.
    auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    auto folder = program.parent_path();
    // With an error code, equivalent answers false on failure, for example when the build folder
    // no longer exists, so the installed place is used.
    if (std::filesystem::equivalent(folder, VORN_BUILD_BINDIR, error)) return built;
    // Example: a program in /usr/bin with installed "../lib/x" gives "/usr/lib/x".
    return (folder / installed).lexically_normal().string();
}

std::string program_webext_dir() { return beside_program(VORN_BUILD_WEBEXT_DIR, VORN_WEBEXT_FROM_BINDIR); }

// The password-check program, found as the module is.
std::string program_password_check() {
    return beside_program(VORN_BUILD_PASSWORD_CHECK, VORN_PASSWORD_CHECK_FROM_BINDIR);
}

kiln::AppInfo app_info(const kiln::Context& context) {
    // The configuration's product name and version win over the package's when present.
    return {context.config.identifier, context.config.product_name.value_or(context.package.name),
            context.config.version.value_or(context.package.version), context.config.app.with_global_kiln};
}

}

StartupTexts embedded_texts() {
    return {std::string(assets::text("config/vorn.json")), std::string(assets::text(kiln::kFrameworkConfigAsset))};
}

// With no switches, every place comes from the defaults found beside the program.
void run(int argc, char** argv) { run_app(embedded_texts(), {}, argc, argv); }

void run_app(const StartupTexts& texts, const StartupSwitches& switches, int argc, char** argv) {
    trace_step("start");
    auto config = config::read_vorn_config(texts.app_config);
    if (!config) fatal("Failed to parse vorn config: " + config.error().to_string());
    // The switches overwrite whatever the configuration text set for these two fields.
    config->extensions_dir = switches.extensions_dir;
    config->use_config_identity = switches.use_config_identity;
    auto framework = kiln::parse_framework_config(texts.framework_config);
    if (!framework) fatal("Failed to parse kiln config: " + framework.error());
    if (config->use_config_identity) {
        // Synced before the context is built, with the framework identifier standing in for a
        // missing product name.
        login_item::sync_login_item(framework->identifier, framework->product_name.value_or(framework->identifier),
                                    config->launch_at_login);
    }
    auto built = build_context_on_thread();
    if (!built) fatal(built.error());
    kiln::Context context = std::move(built).value();
    if (config->use_config_identity) context.take_identity(*framework);

    kiln::Builder builder;
    builder.on_web_process_terminated(recovery::on_web_process_terminated);
    passkey::UserVerification verification;
    if (switches.pam_config_dir) verification.pam.config_dir = *switches.pam_config_dir;
    // An explicit password-check path wins; otherwise it is found beside the program, as the
    // module is.
    verification.pam.helper = switches.password_check.value_or(program_password_check());
    passkey::register_passkey_channel(builder, std::move(verification));

    bool system_tray = config->system_tray.current();
    // Every setting below is read from the first window configuration, so at least one must exist.
    if (config->windows.empty()) fatal("vorn.json must define at least one window configuration");
    const auto& first = config->windows.front();
    bool hide_on_close = first.hide_on_close;
    bool restore = first.should_restore_last_url();
    std::string activation_shortcut = first.activation_shortcut;
    bool fullscreen = first.fullscreen;
    bool start_to_tray = first.start_to_tray;
    bool multi_window = config->multi_window;
    bool enable_find = first.enable_find;
    auto revealed = state::make_startup_revealed();
    // start_to_tray has no effect while the system tray is off; the main window is then revealed
    // as usual.
    bool start_hidden = start_to_tray && system_tray;

    kiln::WindowStateOptions window_state;
    window_state.filter = should_save_window_state;
    window_state.flags = state::startup_state_flags(fullscreen);
    builder.plugin(kiln::make_window_state_plugin(window_state));
    builder.plugin(kiln::make_oauth_plugin())
        .plugin(kiln::make_http_plugin())
        .plugin(kiln::make_shell_plugin())
        .plugin(kiln::make_notification_plugin())
        .plugin(kiln::make_opener_plugin());
    // The single-instance plugin is added only when multiple instances are disallowed; a second
    // launch then reaches on_second_instance in this process.
    if (!config->multi_instance) {
        builder.plugin(kiln::make_single_instance_plugin(
            [revealed, multi_window](kiln::App app) { on_second_instance(app, revealed, multi_window); }));
    }

    builder.access_control(context.make_acl());
    builder.web_extensions_dir(switches.webext_dir.value_or(program_webext_dir()));
    builder.on_page_load([revealed, start_hidden](kiln::Window window, const kiln::PageLoad& load) {
        handle_page_load(window, load, revealed, start_hidden);
    });
    builder.invoke_handler(invoke::invoke_handler);
    SetupValues values{*framework,  *config,     activation_shortcut, revealed,    multi_window,
                       enable_find, system_tray, fullscreen,          start_hidden};
    builder.setup([values](kiln::App app) { return setup_app(app, values); });
    builder.on_window_event([revealed, restore, hide_on_close](kiln::Window window, kiln::WindowEvent& event) {
        handle_window_event(window, event, restore, hide_on_close, revealed);
    });

    auto application = builder.build(app_info(context));
    // A build failure exits with status 1, not fatal's 101.
    if (!application) {
        log_line("Fatal error while building kiln application: " + application.error());
        std::exit(1);
    }
    // The process exits with whatever status run returns.
    int status = application->run(
        [revealed, restore](kiln::App app, kiln::RunEvent& event) { handle_run_event(app, event, revealed, restore); },
        argc, argv);
    std::exit(status);
}

}
