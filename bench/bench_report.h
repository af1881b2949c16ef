#pragma once

// The figures of one benchmark program, each with its limit, as lines that
// scripts/bench gathers into its summary table:
//
//   BENCH <name> <value> <unit> <limit> <result> [note]
//
// <limit> is "<=N", ">=N" or "-" (a figure shown for its own sake), <result>
// "pass", "FAIL" or "-". A figure that could not be measured is a FAIL with
// value "-". ExitCode() is non-zero when any figure failed, so a program that
// cannot measure, or measures past a limit, never ends as a success.

#include <cmath>
#include <cstdio>
#include <string>

namespace bench {

class Report {
 public:
  // A figure that must not be above limit.
  void AtMost(const std::string& name, double value, const char* unit, double limit,
              const std::string& note = "") {
    Line(name, value, unit, "<=" + Number(limit), std::isfinite(value) && value <= limit, note);
  }
  // A figure that must not be below limit.
  void AtLeast(const std::string& name, double value, const char* unit, double limit,
               const std::string& note = "") {
    Line(name, value, unit, ">=" + Number(limit), std::isfinite(value) && value >= limit, note);
  }
  // A figure without a limit of its own, shown beside the others.
  void Shown(const std::string& name, double value, const char* unit,
             const std::string& note = "") {
    std::printf("BENCH %s %s %s - - %s\n", name.c_str(), Number(value).c_str(), unit, note.c_str());
    std::fflush(stdout);
  }
  // A figure the run could not measure, with the reason: always a failure.
  void Unmeasured(const std::string& name, const std::string& reason) {
    std::printf("BENCH %s - - - FAIL not measured: %s\n", name.c_str(), reason.c_str());
    std::fflush(stdout);
    ++failed_;
  }
  int ExitCode() const { return failed_ == 0 ? 0 : 1; }

  static std::string Number(double value) {
    char text[64];
    if (!std::isfinite(value)) return "-";
    if (value == std::floor(value) && std::fabs(value) < 1e15) {
      std::snprintf(text, sizeof(text), "%.0f", value);
    } else {
      std::snprintf(text, sizeof(text), std::fabs(value) < 10 ? "%.3g" : "%.1f", value);
    }
    return text;
  }

 private:
  void Line(const std::string& name, double value, const char* unit, const std::string& limit,
            bool pass, const std::string& note) {
    std::printf("BENCH %s %s %s %s %s %s\n", name.c_str(), Number(value).c_str(), unit,
                limit.c_str(), pass ? "pass" : "FAIL", note.c_str());
    std::fflush(stdout);
    if (!pass) ++failed_;
  }

  int failed_ = 0;
};

}  // namespace bench
