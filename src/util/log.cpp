/*
 * Builds the whole prefixed line first, so it goes out in one write, then flushes.
 */
#include "util/log.h"

#include <cstdio>
#include <string>

namespace vorn {
void log_line(std::string_view message) {
    std::string line = "[Vorn] ";
    line.append(message);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}
}
