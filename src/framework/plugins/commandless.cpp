/*
 * A plugin that answers only its name. It inherits Plugin's no-op hooks and empty command list, so
 * handle always answers false; the two factories give it the names "oauth" and "http".
 */
#include "framework/plugins/commandless.h"

#include <string>
#include <utility>

namespace vorn::kiln {

namespace {

class CommandlessPlugin : public Plugin {
public:
    explicit CommandlessPlugin(std::string name) : name_(std::move(name)) {}
    std::string name() const override { return name_; }

private:
    std::string name_;
};

}

std::unique_ptr<Plugin> make_oauth_plugin() { return std::make_unique<CommandlessPlugin>("oauth"); }

std::unique_ptr<Plugin> make_http_plugin() { return std::make_unique<CommandlessPlugin>("http"); }

}
