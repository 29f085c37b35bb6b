// Find in page on a very large page: the page builds about 54 MB of text (320000 paragraphs)
// itself, then the find script searches it in the real engine. For each query the figures are
// the time from the search call until the result is complete and the longest time the page's
// event loop was held at once (what a user waits for a click or a key to answer).
//
//   find [--runs N] [--paragraphs N] [--script FILE]
//
//   --script FILE   search with another copy of the find script, to compare two versions
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "loopback_server.h"
#include "util/assets.h"
#include "web_fixture.h"

namespace {

using namespace vorn::test;

struct Figures {
    double total_ms = 0;
    double longest_block_ms = 0;
    int matches = 0;
};

// Builds the page's text in the page, so the server sends a few hundred bytes.
std::string page_html(int paragraphs) {
    std::string half = std::to_string(paragraphs / 2);
    return "<!doctype html><html><body><main id=big></main><script>"
           "const chunk = '<p>' + 'lorem ipsum dolor sit amet, consectetur adipiscing elit sed do '.repeat(2)"
           " + 'eiusmod tempor incididunt ut labore et dolore magna</p>';"
           "big.innerHTML = chunk.repeat(" +
           half + ") + '<p>a zebra in the middle</p>' + chunk.repeat(" + half +
           ") + '<p>the last zebra</p>';"
           "</script></body></html>";
}

// Searches `query` and polls with timers until the result is complete: the gaps between the
// polls are the times the loop was held.
Figures search(WebFixture& page, const std::string& query) {
    std::string body =
        "const start = performance.now();"
        "let state = vornFind.search(" +
        js_quote(query) +
        ");"
        "let last = performance.now(), longest = last - start;"
        "while (state.searching) {"
        "  await new Promise(resolve => setTimeout(resolve, 0));"
        "  const now = performance.now(); longest = Math.max(longest, now - last); last = now;"
        "  state = vornFind.getState();"
        "}"
        "return [performance.now() - start, longest, state.matchCount];";
    auto result = page.call_async(body, {}, std::chrono::minutes(5));
    if (!result) {
        std::fprintf(stderr, "search %s failed: %s\n", query.c_str(), result.error().c_str());
        std::exit(1);
    }
    auto values = nlohmann::json::parse(*result);
    return {values[0].get<double>(), values[1].get<double>(), values[2].get<int>()};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}

int main(int argc, char** argv) {
    int runs = 5, paragraphs = 320000;
    std::string script(vorn::assets::text("scripts/find.js"));
    std::string script_name = "as built";
    for (int index = 1; index < argc; ++index) {
        std::string arg = argv[index];
        if (arg == "--runs" && index + 1 < argc) runs = std::max(1, std::atoi(argv[++index]));
        else if (arg == "--paragraphs" && index + 1 < argc) paragraphs = std::max(2, std::atoi(argv[++index]));
        else if (arg == "--script" && index + 1 < argc) {
            script_name = argv[++index];
            std::ifstream in(script_name);
            script.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            if (script.empty()) {
                std::fprintf(stderr, "cannot read %s\n", script_name.c_str());
                return 2;
            }
        } else {
            std::fprintf(stderr, "usage: %s [--runs N] [--paragraphs N] [--script FILE]\n", argv[0]);
            return 2;
        }
    }
    if (!ensure_gtk()) return 1;
    LoopbackServer server;
    server.serve("/", page_html(paragraphs));
    WebFixtureOptions options;
    options.scripts = {{"window.vornConfig = {\"enable_find\": true};", Frames::Top},
                       {std::string(vorn::assets::text("scripts/style_injector.js")), Frames::Top},
                       {script, Frames::Top}};
    WebFixture page(options);
    if (!page.load(server.url("/"), std::chrono::minutes(2))) return 1;
    // Laid out, as a page is by the time anyone searches it.
    auto size = page.evaluate("document.body.offsetHeight, document.body.textContent.length", std::chrono::minutes(1));
    std::printf("find script: %s; page text: %s characters in %d paragraphs; %d runs each\n", script_name.c_str(),
                size ? size->c_str() : "?", paragraphs, runs);
    std::printf("%-16s %8s %10s %10s %14s\n", "query", "matches", "median ms", "max ms", "longest block");
    for (const char* query : {"no such words", "zebra", "LOREM"}) {
        std::vector<double> totals, blocks;
        int matches = 0;
        for (int run = 0; run < runs; ++run) {
            auto figures = search(page, query);
            totals.push_back(figures.total_ms);
            blocks.push_back(figures.longest_block_ms);
            matches = figures.matches;
        }
        std::string each;
        for (double total : totals) each += " " + std::to_string(static_cast<int>(total));
        std::printf("%-16s %8d %10.1f %10.1f %11.1f ms   each run (ms):%s\n", (std::string("'") + query + "'").c_str(),
                    matches, median(totals), *std::max_element(totals.begin(), totals.end()),
                    *std::max_element(blocks.begin(), blocks.end()), each.c_str());
    }
    return 0;
}
