/*
 * Supplies the "oauth" plugin, whose class overrides only the name it is registered under.
 */
#include "framework/plugins/oauth.h"

namespace vorn::kiln {

namespace {
class OAuthPlugin : public Plugin {
public:
    std::string name() const override { return "oauth"; }
};
}

std::unique_ptr<Plugin> make_oauth_plugin() { return std::make_unique<OAuthPlugin>(); }

}
