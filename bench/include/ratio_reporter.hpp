#pragma once
// A console reporter that keeps each benchmark's time per iteration (the median when repeated),
// so a benchmark program can print its ratios against the bare loops after the table.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace kel::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration)
        times_.emplace(r.run_name.function_name, r.GetAdjustedRealTime());
      else if (r.aggregate_name == "median")  // repeated runs: the median stands for the run
        times_[r.run_name.function_name] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // The time of the benchmark named `name`, 0 when it did not run.
  double time(const std::string& name) const {
    auto it = times_.find(name);
    return it == times_.end() ? 0.0 : it->second;
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace kel::bench
