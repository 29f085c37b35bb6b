// The feature folders under src/app include each other in one direction only: a circle between
// two folders means neither can be understood or changed alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// folder -> folder it includes -> one include that shows it
using Edges = std::map<std::string, std::map<std::string, std::string>>;

// Without VORN_SOURCE_DIR the path is relative to the current directory, so the test must then be
// run from the source root.
fs::path app_folder() {
    const char* source = std::getenv("VORN_SOURCE_DIR");
    return fs::path(source ? source : ".") / "src" / "app";
}

Edges folder_edges(const fs::path& app) {
    // Captures the first folder after "app/" in a quoted include, so #include
    // "app/auth/sign_in_dialog.h" gives "auth"; angle-bracket includes and "app/x.h" without a
    // folder are not matched.
    static const std::regex include_line(R"re(^\s*#\s*include\s*"app/([^/"]+)/[^"]+")re");
    Edges edges;
    for (const auto& entry : fs::recursive_directory_iterator(app)) {
        if (!entry.is_regular_file()) continue;
        auto relative = fs::relative(entry.path(), app);
        // The first component of the relative path names the feature folder; for a file lying
        // directly in src/app it is the whole path, which the next line skips.
        std::string from = relative.begin()->string();
        if (from == relative.string()) continue;  // a file directly in src/app
        std::ifstream in(entry.path());
        std::string line;
        std::smatch match;
        while (std::getline(in, line)) {
            // Includes within the same folder are skipped, so no folder ever gets an edge to
            // itself.
            if (!std::regex_search(line, match, include_line) || match[1] == from) continue;
            // try_emplace keeps the first include found for each folder pair, and that include is
            // the one shown when a circle is reported.
            edges[from].try_emplace(match[1], relative.string() + ": " + line);
        }
    }
    return edges;
}

// The first circle found, as the includes that make it.
std::optional<std::vector<std::string>> find_circle(const Edges& edges) {
    // operator[] gives 0 for a folder not yet visited, which the checks below rely on.
    std::map<std::string, int> state;  // 1 on the path, 2 done
    std::vector<std::string> path;
    std::function<std::optional<std::vector<std::string>>(const std::string&)> visit =
        [&](const std::string& folder) -> std::optional<std::vector<std::string>> {
        state[folder] = 1;
        path.push_back(folder);
        if (auto found = edges.find(folder); found != edges.end()) {
            for (const auto& [next, example] : found->second) {
                // A target already on the current path closes a circle: the includes are collected
                // from that target's place in path to the end, with the last step leading back to
                // the target.
                if (state[next] == 1) {
                    std::vector<std::string> circle;
                    auto start = std::find(path.begin(), path.end(), next);
                    for (auto at = start; at != path.end(); ++at) {
                        auto to = (at + 1 == path.end()) ? next : *(at + 1);
                        circle.push_back(edges.at(*at).at(to));
                    }
                    return circle;
                }
                // Folders in state 2 are skipped because a full search from them already found no
                // circle.
                if (state[next] == 0)
                    if (auto circle = visit(next)) return circle;
            }
        }
        path.pop_back();
        state[folder] = 2;
        return std::nullopt;
    };
    // Searches start from every folder with outgoing includes in map order; folders that are only
    // included are reached from those.
    for (const auto& [folder, _] : edges)
        if (state[folder] == 0)
            if (auto circle = visit(folder)) return circle;
    return std::nullopt;
}

TEST(AppFolders, IncludeEachOtherWithoutCircles) {
    auto app = app_folder();
    ASSERT_TRUE(fs::is_directory(app)) << app;
    auto edges = folder_edges(app);
    ASSERT_FALSE(edges.empty()) << "no includes between feature folders found under " << app;
    auto circle = find_circle(edges);
    std::string shown;
    if (circle)
        for (const auto& include : *circle) shown += "\n  " + include;
    EXPECT_FALSE(circle) << "feature folders include each other in a circle:" << shown;
}

TEST(AppFolders, CircleFinderReportsTheIncludesOfACircle) {
    // In map order auth is visited first, then common, which has no edges, then window, whose edge
    // back to auth (still on the path) closes the circle [auth, window], reported as auth's
    // include of window followed by window's include of auth.
    Edges edges{{"window", {{"auth", "window/a.cpp: w->a"}}},
                {"auth", {{"common", "auth/b.cpp: a->c"}, {"window", "auth/c.h: a->w"}}},
                {"common", {}}};
    auto circle = find_circle(edges);
    ASSERT_TRUE(circle);
    EXPECT_EQ(*circle, (std::vector<std::string>{"auth/c.h: a->w", "window/a.cpp: w->a"}));
    // Without auth's include of window, the edges form a chain with no circle.
    edges["auth"].erase("window");
    EXPECT_FALSE(find_circle(edges));
}

}
