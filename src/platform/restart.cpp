/*
 * Restarts the program in place: it reads its own arguments from /proc/self/cmdline, splits them
 * at NUL bytes, and hands them to execv on /proc/self/exe, returning an error only when they
 * cannot be read or the exec fails.
 */
#include "platform/restart.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vorn::platform {

namespace {

std::vector<std::string> own_arguments() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    std::size_t start = 0;
    while (start < all.size()) {
        auto end = all.find('\0', start);
        // A final NUL ends the loop without adding an empty argument: "a\0b\0" yields "a" and "b".
        if (end == std::string::npos) end = all.size();
        arguments.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

}

Status restart_process() {
    auto arguments = own_arguments();
    if (arguments.empty()) return Err{std::string("the program's arguments cannot be read")};
    std::vector<char*> argv;
    // argv points into `arguments`, which must stay alive until execv runs.
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // Open descriptors of GLib and the engine are close-on-exec, so the new start owns nothing
    // of this one (the bus name included).
    execv("/proc/self/exe", argv.data());
    // execv returns only when it fails, with errno set.
    return Err{std::string("cannot start the program again: ") + std::strerror(errno)};
}

}
