/*
 * Assembles the Context from texts embedded in the program: the framework configuration, the
 * application's list of permitted commands and the default capability. That capability is resolved
 * against the framework's manifests plus one made from the command list. generate_context reads
 * them in that order and stops at the first failure, so it returns a Context only when every step
 * succeeded. Context then offers asset lookup by path, taking the identity of another
 * configuration text, and creating a fresh ACL.
 */
#include "framework/context/context.h"

#include "framework/acl/builtin_manifests.h"
#include "util/assets.h"
#include "util/json/record.h"

namespace vorn::kiln {

namespace {

struct AppCommands {
    std::vector<std::string> commands;
};

Result<Manifest> embedded_app_manifest() {
    static const json::RecordReader<AppCommands> reader(
        "AppCommands", {json::required("commands", &AppCommands::commands, json::list(json::read_string))});
    auto read = json::read_text(assets::text(kAppPermissionsAsset), reader);
    if (!read) return Err{"Failed to read the program's permissions: " + read.error().to_string()};
    // These string_views point into read, which lives only until this function returns.
    std::vector<std::string_view> names(read->commands.begin(), read->commands.end());
    return app_manifest(names);
}

// Copies the framework manifests into a new set and adds the application's under kAppManifestKey.
// The set is handed out as const, so the Context and every ACL made from it share one read-only
// set.
Result<std::shared_ptr<const Manifests>> all_manifests() {
    TRY(app, embedded_app_manifest());
    auto manifests = std::make_shared<Manifests>(framework_manifests());
    manifests->emplace(std::string(kAppManifestKey), std::move(*app));
    return std::shared_ptr<const Manifests>(std::move(manifests));
}

// Resolution needs the complete manifest set, including the app manifest, so all_manifests has to
// run first.
Result<ResolvedCapability> embedded_capability(const Manifests& manifests) {
    auto capability = parse_capability(assets::text(kCapabilityAsset));
    if (!capability) return Err{"Failed to read the capability: " + capability.error()};
    return resolve_capability(*capability, manifests);
}

// A missing product name or version becomes an empty string.
PackageInfo package_info(const FrameworkConfig& config) {
    return {config.product_name.value_or(""), config.version.value_or(""), "The Lystrand team",
            "Lystrand: one web site in a desktop window"};
}

std::vector<FrontendAsset> frontend_assets() {
    return {{"/index.html", "text/html", assets::text("config/frontend/index.html")}};
}

}

// Matches the exact path in vector order; the pointer returned points into assets and stays valid
// only while that vector is unchanged.
const FrontendAsset* Context::find_asset(std::string_view path) const {
    for (const auto& asset : assets)
        if (asset.path == path) return &asset;
    return nullptr;
}

// The identifier is always replaced; a text without a product name leaves the current product and
// package names as they were.
void Context::take_identity(const FrameworkConfig& text) {
    config.identifier = text.identifier;
    if (!text.product_name) return;
    config.product_name = text.product_name;
    package.name = *text.product_name;
}

std::shared_ptr<Acl> Context::make_acl() const {
    auto acl = std::make_shared<Acl>(manifests);
    // The result of add is discarded, so a capability the ACL does not take leaves no trace here.
    for (const auto& capability : capabilities) (void)acl->add(capability);
    return acl;
}

Result<Context> generate_context() {
    TRY(config, embedded_framework_config());
    TRY(manifests, all_manifests());
    TRY(capability, embedded_capability(**manifests));

    Context context;
    context.package = package_info(*config);
    context.config = std::move(*config);
    context.default_window_icon = app_icon();
    // The tray image is set only when the configuration asks for a tray icon, and it is the same
    // large icon the windows use.
    if (context.config.app.tray_icon) context.tray_icon = context.default_window_icon;
    context.assets = frontend_assets();
    context.manifests = std::move(*manifests);
    context.capabilities.push_back(std::move(*capability));
    return context;
}

}
