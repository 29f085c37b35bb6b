#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

// A process and every process below it, read from /proc.
namespace vorn::bench {

struct ProcessSample {
    pid_t pid = 0;
    std::string name;                    // the kernel's short command name
    unsigned long long start_ticks = 0;  // tells a pid apart from a later one that reuses it
    long pss_kib = 0;                    // from smaps_rollup
    long private_kib = 0;                // pages no other process maps (steadier than PSS on a busy machine)
    double cpu_seconds = 0;              // utime + stime, plus those of reaped children
};

std::vector<ProcessSample> sample_tree(pid_t root);
// True while `sample` still names a living process.
bool still_running(const ProcessSample& sample);

}
