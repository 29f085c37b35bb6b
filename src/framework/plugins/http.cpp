/*
 * Supplies the "http" plugin, whose class overrides only the name it is registered under.
 */
#include "framework/plugins/http.h"

namespace vorn::kiln {

namespace {
class HttpPlugin : public Plugin {
public:
    std::string name() const override { return "http"; }
};
}

std::unique_ptr<Plugin> make_http_plugin() { return std::make_unique<HttpPlugin>(); }

}
