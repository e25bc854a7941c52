// The benchmark table: every row measures one operation of ours and, where the C library has
// the same operation, that baseline, side by side in the same run.
//
// Instruction counts come from valgrind's callgrind (deterministic); times come from Google
// Benchmark (noisy, for orientation). Each bench executable is run twice by Tools/keru.d/bench.sh:
//   EXE --instructions        under callgrind: each row's loop ends in a named stats dump;
//   EXE --table DUMPS [...]   reads those dumps, times every row, prints its table sections.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace keru::bench {

struct Row {
  std::string Section;  // table section heading; rows of one section stay together
  std::string Name;     // row label
  std::function<void()> Keru;
  std::function<void()> Baseline;  // empty when nothing in the C library compares
  // Largest accepted ratio of our instructions to the baseline's; 0 when the row has no target.
  double Target = 0;
  // Empty when Keru and Baseline produced the same result, else what differs. Runs once,
  // before anything is measured.
  std::function<std::string()> Check;
  // Brings shared state (a core double, a HOB list) to the row's starting point; runs before
  // each series of calls of the row, outside every count and time.
  std::function<void()> Setup;
  // Brings the state back before every single call, for operations that change what the next
  // call sees (a form that grows with each insertion); outside every count and time.
  std::function<void()> Reset;
};

// Lines printed under a section, derived from our instructions per call of its rows (by name).
using SectionNote =
    std::function<std::vector<std::string>(const std::map<std::string, double> &Instructions)>;

// A part of the table that is not a measured row (image sizes). Options holds the command
// line's "--name value" pairs. Returns false when a target is missed.
using SectionPrinter = std::function<bool(const std::map<std::string, std::string> &Options)>;

// Registration from the bench sources' namespace-scope initialisers.
bool AddRow(Row Entry);
bool AddSectionNote(const std::string &Section, SectionNote Note);
bool AddSectionPrinter(SectionPrinter Printer);

// Keeps the compiler from dropping the work that produced Value.
template <typename Type>
inline void KeepAlive(const Type &Value) {
  __asm__ __volatile__("" : : "r"(&Value) : "memory");
}

}  // namespace keru::bench
