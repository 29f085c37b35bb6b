/*
 * Adapts a kiln::Window to ScriptTarget so toasts reach that window's page; evaluate_script
 * forwards to the window's eval and returns its status.
 */
#pragma once
#include "app/toast/toast.h"
#include "framework/window.h"

namespace vorn::toast {

// Toasts go to a window's page.
class WindowScripts : public ScriptTarget {
public:
    explicit WindowScripts(kiln::Window window) : window_(std::move(window)) {}
    Status evaluate_script(const std::string& script) override { return window_.eval(script); }

private:
    kiln::Window window_;
};

}
