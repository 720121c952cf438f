// A console reporter that also keeps each benchmark's real time per
// iteration, so a program can print the ratios of its figures after the run;
// the two sides of a comparison timed in turn within one loop; and the goal
// printed beside a figure that has one.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace yz::bench {

// How a figure must compare with its goal's bound.
enum class Goal { at_most, below, at_least };

// The goal as printed beside its figure, "(goal <= 0.8)" ("(goal <= 10000
// us)" with the figure's unit), with MISSED after it when the figure misses
// it (a figure that could not be worked out, NaN, misses every goal), so a
// run's misses stand out.
inline std::string GoalText(double value, Goal goal, double bound, const char* unit = "") {
  const char* op = goal == Goal::at_most ? "<=" : goal == Goal::below ? "<" : ">=";
  const bool met = goal == Goal::at_most ? value <= bound
                   : goal == Goal::below ? value < bound
                                         : value >= bound;
  char text[64];
  std::snprintf(text, sizeof text, "(goal %s %g%s%s)%s", op, bound, *unit ? " " : "", unit, met ? "" : "  MISSED");
  return text;
}

// Without colours: the programs' output is read as often from a file as on
// a terminal, and the escapes would stand in the file.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : benchmark::ConsoleReporter(OO_Tabular) {}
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

// Our side and the reference taken in turn within one loop, so that a slow
// spell of the machine touches both alike: each Run times ours, then the
// reference; the figures are the medians over the same runs.
class InTurn {
 public:
  template <class Ours, class Reference>
  void Run(Ours&& ours, Reference&& reference) {
    ours_.push_back(Ns(ours));
    reference_.push_back(Ns(reference));
  }
  // Medians in ns, 0 before the first run.
  double Ours() const { return Median(ours_); }
  double Reference() const { return Median(reference_); }
  // Ours over the reference's, 0 when either is missing.
  double Ratio() const {
    const double r = Reference();
    return r > 0 ? Ours() / r : 0;
  }
  // Counters "ours ms" and "reference ms" (or us, ns) on the benchmark.
  void Count(benchmark::State& state, const char* unit = "ms") const {
    const double scale = unit[0] == 'm' ? 1e-6 : unit[0] == 'u' ? 1e-3 : 1;
    state.counters[std::string("ours ") + unit] = Ours() * scale;
    state.counters[std::string("reference ") + unit] = Reference() * scale;
    state.counters["ratio"] = Ratio();
  }

 private:
  template <class F>
  static double Ns(F& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
  }
  static double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
  }
  std::vector<double> ours_, reference_;
};

}  // namespace yz::bench
