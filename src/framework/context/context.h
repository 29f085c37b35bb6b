#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/acl/acl.h"
#include "framework/acl/manifest.h"
#include "framework/config/framework_config.h"
#include "framework/context/icon.h"
#include "util/result.h"

namespace vorn::kiln {

struct PackageInfo {
    std::string name;
    std::string version;
    std::string authors;
    std::string description;
};

// A page the framework can serve from inside the program, by path ("/index.html").
struct FrontendAsset {
    std::string path;
    std::string_view mime_type;
    std::string_view content;
};

// Everything the framework runs with, made from the embedded texts.
struct Context {
    FrameworkConfig config;
    PackageInfo package;
    Icon default_window_icon;
    // The image of the framework's own tray entry (config.app.tray_icon).
    std::optional<Icon> tray_icon;
    std::vector<FrontendAsset> assets;
    std::shared_ptr<const Manifests> manifests;
    // The embedded capabilities with their permissions resolved.
    std::vector<ResolvedCapability> capabilities;

    const FrontendAsset* find_asset(std::string_view path) const;

    // Takes the identity of a framework configuration text: its identifier always, and its
    // product name, as product and package name, when it names one.
    void take_identity(const FrameworkConfig& text);

    // A fresh ACL holding the context's capabilities; more can be added to it at run time.
    std::shared_ptr<Acl> make_acl() const;
};

// The embedded texts the context is made from.
inline constexpr std::string_view kCapabilityAsset = "config/capabilities/default.json";
inline constexpr std::string_view kAppPermissionsAsset = "config/permissions/app-acl.json";

// Builds the context; fails when an embedded text cannot be read or a permission does not
// resolve (both are faults of the build, not of the user's machine).
Result<Context> generate_context();

}
