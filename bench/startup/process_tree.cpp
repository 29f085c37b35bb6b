/*
 * Takes a snapshot of a process and its descendants from /proc. sample_tree first reads the stat
 * file of every numeric /proc entry. It then walks the ppid links depth-first from the root, and
 * adds each visited process's memory from smaps_rollup. still_running checks a sample again later,
 * comparing start ticks so that a reused pid does not count.
 */
#include "process_tree.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace vorn::bench {

namespace {

struct Stat {
    char state = '?';
    pid_t ppid = 0;
    std::string name;
    unsigned long long start_ticks = 0;
    double cpu_seconds = 0;
};

bool read_stat(pid_t pid, Stat& stat) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(in, text)) return false;
    // The command name may contain spaces or parentheses, so the last ')' marks its end, and the
    // fields begin two characters later.
    auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) return false;
    stat.name = text.substr(open + 1, close - open - 1);
    // Fields from the third on: state ppid pgrp session tty tpgid flags minflt cminflt majflt
    // cmajflt utime stime cutime cstime priority nice threads itrealvalue starttime.
    std::istringstream fields(text.substr(close + 2));
    std::vector<std::string> values;
    // Of these 20 fields, index 0 is the state, 1 the ppid, 11 to 14 utime, stime, cutime and
    // cstime, and 19 the start time in ticks.
    for (std::string value; fields >> value && values.size() < 20;) values.push_back(value);
    if (values.size() < 20) return false;
    stat.state = values[0][0];
    stat.ppid = std::atoi(values[1].c_str());
    double ticks = 0;
    for (int index = 11; index <= 14; ++index) ticks += std::strtod(values[index].c_str(), nullptr);
    // Divides by the kernel's ticks per second to get seconds.
    stat.cpu_seconds = ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
    stat.start_ticks = std::strtoull(values[19].c_str(), nullptr, 10);
    return true;
}

void read_memory(pid_t pid, ProcessSample& sample) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(in, line);) {
        // Pss overwrites the field, while the clean and dirty private counts add up; atol skips
        // the padding and stops at " kB". If the file cannot be read, both stay 0.
        if (line.rfind("Pss:", 0) == 0) sample.pss_kib = std::atol(line.c_str() + 4);
        if (line.rfind("Private_Clean:", 0) == 0) sample.private_kib += std::atol(line.c_str() + 14);
        if (line.rfind("Private_Dirty:", 0) == 0) sample.private_kib += std::atol(line.c_str() + 14);
    }
}

}

std::vector<ProcessSample> sample_tree(pid_t root) {
    std::map<pid_t, Stat> all;
    std::error_code error;
    // Uses the error-code overload, so an unreadable /proc gives an empty tree instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        pid_t pid = std::atoi(entry.path().filename().c_str());
        Stat stat;
        if (pid > 0 && read_stat(pid, stat)) all[pid] = stat;
    }
    std::vector<ProcessSample> tree;
    std::vector<pid_t> pending{root};
    while (!pending.empty()) {
        pid_t pid = pending.back();
        pending.pop_back();
        auto found = all.find(pid);
        // A pid that has gone, or a root not found, is skipped.
        if (found == all.end()) continue;
        ProcessSample sample{pid, found->second.name, found->second.start_ticks, 0, 0, found->second.cpu_seconds};
        read_memory(pid, sample);
        tree.push_back(sample);
        for (const auto& [child, stat] : all)
            if (stat.ppid == pid) pending.push_back(child);
    }
    return tree;
}

bool still_running(const ProcessSample& sample) {
    Stat stat;
    // A zombie, or a pid now held by a later process, counts as not running.
    return read_stat(sample.pid, stat) && stat.start_ticks == sample.start_ticks && stat.state != 'Z';
}

}
