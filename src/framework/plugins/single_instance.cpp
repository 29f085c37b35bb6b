/*
 * Wraps a second-instance callback in a plugin named "single-instance" that forwards the App to
 * the callback; when the callback is empty, the notice does nothing.
 */
#include "framework/plugins/single_instance.h"

namespace vorn::kiln {

namespace {

class SingleInstancePlugin : public Plugin {
public:
    explicit SingleInstancePlugin(SecondInstanceCallback callback) : callback_(std::move(callback)) {}
    std::string name() const override { return "single-instance"; }
    void on_second_instance(App app) override {
        if (callback_) callback_(app);
    }

private:
    SecondInstanceCallback callback_;
};

}

std::unique_ptr<Plugin> make_single_instance_plugin(SecondInstanceCallback callback) {
    return std::make_unique<SingleInstancePlugin>(std::move(callback));
}

}
