#pragma once
#include "app/download/toast.h"
#include "framework/window.h"

namespace vorn::invoke {

// Download toasts go to a window's page.
class WindowScripts : public download::ScriptTarget {
public:
    explicit WindowScripts(kiln::Window window) : window_(std::move(window)) {}
    Status evaluate_script(const std::string& script) override { return window_.eval(script); }

private:
    kiln::Window window_;
};

}
