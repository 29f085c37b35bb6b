#pragma once
#include <string>

// The pages the start-up bench loads: about 50 KB of HTML with a style sheet, a script and an
// image. The script reports the page's load event to "/loaded" with the page's own query.
namespace vorn::bench {

struct PageAssets {
    std::string html;
    std::string css;
    std::string script;
    std::string png;
    // A page of 50 same-origin frames (each a small document of its own), for the per-frame cost
    // of injected scripts; it reports its load like the main page.
    std::string frames_html;
    std::string frame_html;
};

PageAssets make_page_assets();

}
