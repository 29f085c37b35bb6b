#pragma once
#include <string>

// The page the start-up bench loads: about 50 KB of HTML with a style sheet, a script and an
// image. The script reports the page's load event to "/loaded" with the page's own query.
namespace vorn::bench {

struct PageAssets {
    std::string html;
    std::string css;
    std::string script;
    std::string png;
};

PageAssets make_page_assets();

}
