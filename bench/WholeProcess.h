// Timing whole commands for the benchmarks that set a process of ours beside
// a peer tool's process: each figure is a command's first run, the best and
// the median of several, start-up and exit included on both sides.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace vex::bench {

struct TFigure {
  double First = 0;
  double Best = 1e9;
  double Median = 0;
};

// Runs command `runs` times through the shell, each after `before` (not
// timed; e.g. emptying the output folder). Ends the benchmark when a run
// fails: a figure of a failed run would compare nothing.
inline TFigure MeasureCommand(const std::string& command, int runs,
                              const std::string& before = "") {
  TFigure figure;
  std::vector<double> times;
  for (int run = 0; run < runs; ++run) {
    if (!before.empty() && std::system(before.c_str()) != 0) std::exit(1);
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(command.c_str());
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "failed: %s\n", command.c_str());
      std::exit(1);
    }
    if (run == 0) figure.First = seconds;
    figure.Best = std::min(figure.Best, seconds);
    times.push_back(seconds);
  }
  std::sort(times.begin(), times.end());
  if (!times.empty()) figure.Median = times[times.size() / 2];
  return figure;
}

// This program's own path, to run one of its modes as a process of its own.
inline std::string SelfPath(const char* fallback) {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : fallback;
}

}  // namespace vex::bench
