/*
 * Passes each download toast script to one window for evaluation and returns that window's status
 * for it.
 */
#pragma once
#include "app/download/toast.h"
#include "framework/window.h"

namespace vorn::download {

// Download toasts go to a window's page.
class WindowScripts : public ScriptTarget {
public:
    explicit WindowScripts(kiln::Window window) : window_(std::move(window)) {}
    Status evaluate_script(const std::string& script) override { return window_.eval(script); }

private:
    kiln::Window window_;
};

}
