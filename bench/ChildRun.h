#pragma once

// Runs a program as a child and takes its figures from the kernel's account
// of it (wait4): wall time from start to end, processor time (user + system)
// and peak resident memory.
//
//   const ChildFigures figures = RunChild({"curl", "--parallel", ...});
//   const ChildFigures posted = RunChild({self, "--post-child", url}, pipeReadEnd); // child's stdin
//
// A child's peak RSS also counts the memory of the process it was started
// from until its exec: start a child whose memory matters from a small
// process (see download_bench's --measure mode).

#include <chrono>
#include <cstdio>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace Korvel {
namespace Bench {

struct ChildFigures {
    double wall = 0;
    double cpu = 0;
    long peakRssKiB = 0;
};

// Throws when the program cannot start or does not end with code 0.
inline ChildFigures RunChild(const std::vector<std::string>& args, int standardInput = -1)
{
    std::vector<char*> argv;
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (standardInput >= 0) {
        posix_spawn_file_actions_adddup2(&actions, standardInput, 0);
    }
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) {
        throw std::runtime_error("cannot start " + args[0]);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) {
        throw std::runtime_error("wait4 failed");
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(args[0] + " failed");
    }
    auto seconds = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
    };
    return {elapsed.count(), seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_maxrss};
}

} // namespace Bench
} // namespace Korvel
