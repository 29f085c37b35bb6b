#pragma once
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "process_tree.h"

// Starting a program in a home folder of its own and ending it with everything it started.
namespace vorn::bench {

// A fresh folder under /tmp with "home" (and its XDG folders) and "runtime" inside.
std::filesystem::path make_run_folder();
// This process's environment with HOME and the XDG folders pointing into `folder`, then `extra`.
std::vector<std::string> environment_for(const std::filesystem::path& folder,
                                         const std::map<std::string, std::string>& extra);
// Starts `args` in a process group of its own, standard output and error going to `output`.
// Returns the process id, or -1.
pid_t launch(std::vector<std::string> args, std::vector<std::string> env, const std::filesystem::path& output);
// Ends the program `pid` and every process of `tree`, then waits until they are all gone.
void stop(pid_t pid, const std::vector<ProcessSample>& tree);

// A program to measure: its name and its command line for a page address, given the run's folder.
struct Variant {
    std::string name;
    std::function<std::vector<std::string>(const std::string& url, const std::filesystem::path& folder)> command;
    std::map<std::string, std::string> env;
};

// The minimal window `binary` with `options` before the address.
Variant minimal_window(std::string name, std::string binary, std::vector<std::string> options);

}
