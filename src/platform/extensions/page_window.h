#pragma once
#include <memory>
#include <string>

#include "util/gobject_ptr.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _GtkWidget GtkWidget;

// A small window of its own for an extension's popup or options page. Closing it only hides
// it; it is destroyed when its owner lets go of it.
namespace vorn::platform::extensions {

class PageWindow {
public:
    static constexpr int kWidth = 420;
    static constexpr int kHeight = 620;

    // Centred, 420 by 620, holding `view`; not shown until brought forward.
    static std::shared_ptr<PageWindow> create(const std::string& title, GObjectPtr<WebKitWebView> view);
    ~PageWindow();
    PageWindow(const PageWindow&) = delete;
    PageWindow& operator=(const PageWindow&) = delete;

    bool is_visible() const;
    bool is_minimized() const;
    void load(const std::string& url);
    // Restores it from the dock or taskbar and raises it with the focus.
    void bring_forward();
    GtkWidget* widget() const { return window_.get(); }
    WebKitWebView* view() const { return view_.get(); }

private:
    PageWindow() = default;
    GObjectPtr<GtkWidget> window_;
    GObjectPtr<WebKitWebView> view_;
    bool minimized_ = false;
};

}
