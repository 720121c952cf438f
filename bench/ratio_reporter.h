// A console reporter that also keeps each benchmark's real time per
// iteration, so a program can print the ratios of its figures after the run,
// and the goal printed beside a figure that has one.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace yz::bench {

// How a figure must compare with its goal's bound.
enum class Goal { at_most, below, at_least };

// The goal as printed beside its figure, "(goal <= 0.8)", with MISSED after
// it when the figure misses it (a figure that could not be worked out, NaN,
// misses every goal), so a run's misses stand out.
inline std::string GoalText(double value, Goal goal, double bound) {
  const char* op = goal == Goal::at_most ? "<=" : goal == Goal::below ? "<" : ">=";
  const bool met = goal == Goal::at_most ? value <= bound
                   : goal == Goal::below ? value < bound
                                         : value >= bound;
  char text[64];
  std::snprintf(text, sizeof text, "(goal %s %g)%s", op, bound, met ? "" : "  MISSED");
  return text;
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.run_type == Run::RT_Iteration) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // The time of the named benchmark in its own unit, 0 when it did not run.
  double Time(const std::string& name) const {
    auto it = times_.find(name);
    return it == times_.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace yz::bench
