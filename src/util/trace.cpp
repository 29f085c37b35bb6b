/*
 * Appends timing lines for start-up steps to a file named by the environment.
 */
#include "util/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace vorn {

namespace {

int open_trace_file() {
    const char* path = std::getenv("VORN_TRACE_FILE");
    if (!path || !*path) return -1;
    // The mode 0600 applies only when the file is created.
    return ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

}

void trace_step(const char* step) {
    // Because this is a function-local static, the variable is read and the file opened on the
    // first call only.
    static const int fd = open_trace_file();
    if (fd < 0) return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    char line[128];
    // Seconds times 1e9 plus nanoseconds, so 2 s and 5 ns give 2000000005.
    int length = std::snprintf(line, sizeof line, "%s %lld\n", step,
                               static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    // One write per line, so lines from several threads never interleave.
    if (length > 0) [[maybe_unused]]
        auto written = ::write(fd, line, static_cast<size_t>(length));
}

}
