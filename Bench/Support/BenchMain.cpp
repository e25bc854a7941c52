// The two runs of a bench executable: instruction counting under callgrind, and the table
// (checks, times, printing) natively. See Bench.h.
#include "Bench.h"

#include <benchmark/benchmark.h>
#include <valgrind/callgrind.h>

#include <dirent.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

namespace keru::bench {
namespace {

// The vector is built on first use, because AddRow is called from initialisers in other sources
// whose order relative to this file the language leaves open. A row's position here is its
// identity in both runs, so the counting and the table run must register the same rows in the same
// order.
std::vector<Row> &Rows() {
  static std::vector<Row> Entries;
  return Entries;
}

std::map<std::string, std::vector<SectionNote>> &Notes() {
  static std::map<std::string, std::vector<SectionNote>> Entries;
  return Entries;
}

std::vector<SectionPrinter> &Printers() {
  static std::vector<SectionPrinter> Entries;
  return Entries;
}

// Each loop runs kLoop and then 2 * kLoop times; the difference of the two dumps divided by
// kLoop is one call, free of the loop's entry, the client requests and the dump itself.
constexpr int kLoop = 16;

enum class Side { Keru, Baseline };

const char *SideName(Side Which) {
  return Which == Side::Keru ? "keru" : "base";
}

// This name is the only link between the two runs: CountInstructions writes it into a dump and
// PerCall searches for it. Row 3 gives "row 3 keru 16" and "row 3 keru 32" for our side.
std::string DumpName(size_t Index, Side Which, int Times) {
  return "row " + std::to_string(Index) + " " + SideName(Which) + " " + std::to_string(Times);
}

void Repeat(const std::function<void()> &Operation, int Times) {
  for (int Turn = 0; Turn < Times; ++Turn) {
    Operation();
  }
}

// Calls with a Reset before each: callgrind collects only around the operation itself (the
// toggles cost a few instructions per call, which stay in the count).
void RepeatWithReset(const std::function<void()> &Operation, const std::function<void()> &Reset,
                     int Times) {
  for (int Turn = 0; Turn < Times; ++Turn) {
    // A toggle flips the state rather than setting it, so collection must be on at entry. The pair
    // around Reset leaves it on again for Operation and for the next turn.
    CALLGRIND_TOGGLE_COLLECT;
    Reset();
    CALLGRIND_TOGGLE_COLLECT;
    Operation();
  }
}

int CountInstructions() {
  // Outside valgrind the client requests do nothing, so the loops would run without leaving a
  // dump.
  if (!RUNNING_ON_VALGRIND) {
    std::fprintf(stderr, "--instructions needs valgrind --tool=callgrind\n");
    return 2;
  }
  for (size_t Index = 0; Index < Rows().size(); ++Index) {
    for (Side Which : {Side::Keru, Side::Baseline}) {
      const auto &Operation = Which == Side::Keru ? Rows()[Index].Keru : Rows()[Index].Baseline;
      // A row without a baseline writes no dump for that side; PerCall then finds nothing and the
      // table shows "-".
      if (!Operation) {
        continue;
      }
      // Setup runs once per side, so the baseline does not start from what our side left behind.
      // It is not repeated between the warm-up and the two counted series; an operation that needs
      // fresh state for each call must supply Reset.
      if (Rows()[Index].Setup) {
        Rows()[Index].Setup();
      }
      const auto &Reset = Rows()[Index].Reset;
      auto Series = [&](int Times) {
        if (Reset) {
          RepeatWithReset(Operation, Reset, Times);
        } else {
          Repeat(Operation, Times);
        }
      };
      // Warm-up: lazy symbol binding and first-touch paths stay out of the counts.
      Series(2);
      for (int Times : {kLoop, 2 * kLoop}) {
        const std::string Name = DumpName(Index, Which, Times);
        // Zeroing drops whatever was collected before it: Setup, the warm-up and the building of
        // Name, which is why Name is made first.
        CALLGRIND_ZERO_STATS;
        Series(Times);
        CALLGRIND_DUMP_STATS_AT(Name.c_str());
      }
    }
  }
  return 0;
}

// Dump name -> instructions, from every file PREFIX.N that callgrind wrote.
std::map<std::string, double> ReadDumps(const std::string &Prefix) {
  std::map<std::string, double> Totals;
  const auto Slash = Prefix.rfind('/');
  // "out/cg" splits into directory "out" and stem "cg."; a bare "cg" searches the current
  // directory. The final dot keeps files of another prefix, such as "cg2.1", from matching.
  const std::string Directory = Slash == std::string::npos ? "." : Prefix.substr(0, Slash);
  const std::string Stem = (Slash == std::string::npos ? Prefix : Prefix.substr(Slash + 1)) + ".";
  DIR *Listing = opendir(Directory.c_str());
  // An unreadable directory gives the same empty map as one without dumps, which PrintTable
  // reports when there are rows.
  if (Listing == nullptr) {
    return Totals;
  }
  while (dirent *Entry = readdir(Listing)) {
    if (std::strncmp(Entry->d_name, Stem.c_str(), Stem.size()) != 0) {
      continue;
    }
    std::ifstream Dump(Directory + "/" + Entry->d_name);
    std::string Line;
    std::string Name;
    std::optional<double> Total;
    const std::string Trigger = "desc: Trigger: Client Request: ";
    // One file yields at most one entry, since a later trigger or totals line replaces an earlier
    // one. Each dump therefore has to be in its own file.
    while (std::getline(Dump, Line)) {
      if (Line.rfind(Trigger, 0) == 0) {
        Name = Line.substr(Trigger.size());
      } else if (Line.rfind("totals: ", 0) == 0) {
        // The 8 skips "totals: ", and strtod stops after the first number, so further event
        // columns are ignored.
        Total = std::strtod(Line.c_str() + 8, nullptr);
      }
    }
    // Dumps not caused by a client request, such as the one at program exit, have no Name and are
    // dropped.
    if (!Name.empty() && Total) {
      Totals[Name] = *Total;
    }
  }
  closedir(Listing);
  return Totals;
}

std::optional<double> PerCall(const std::map<std::string, double> &Dumps, size_t Index,
                              Side Which) {
  const auto Once = Dumps.find(DumpName(Index, Which, kLoop));
  const auto Twice = Dumps.find(DumpName(Index, Which, 2 * kLoop));
  if (Once == Dumps.end() || Twice == Dumps.end()) {
    return std::nullopt;
  }
  // With 500 instructions of fixed cost and 40 per call, the dumps hold 1140 and 1780; the
  // difference of 640 over 16 calls gives 40.
  return (Twice->second - Once->second) / kLoop;
}

// Median real time per call of every benchmark, by benchmark name.
class TimeCollector : public benchmark::BenchmarkReporter {
 public:
  // Returning true lets the run go on; printing nothing here keeps the library's header out of the
  // table.
  bool ReportContext(const Context &) override { return true; }
  void ReportRuns(const std::vector<Run> &Runs) override {
    for (const Run &Result : Runs) {
      // Five repetitions produce several aggregates, and only the median is kept. The function
      // name carries no suffix for minimum time or repetitions, so it equals TimeName.
      if (Result.run_type == Run::RT_Aggregate && Result.aggregate_name == "median") {
        Medians[Result.run_name.function_name] = Result.GetAdjustedRealTime();
      }
    }
  }
  std::map<std::string, double> Medians;
};

std::string TimeName(size_t Index, Side Which) {
  return "row" + std::to_string(Index) + "/" + SideName(Which);
}

std::map<std::string, double> MeasureTimes() {
  for (size_t Index = 0; Index < Rows().size(); ++Index) {
    for (Side Which : {Side::Keru, Side::Baseline}) {
      // Both branches are lvalues of one type, so this binds to the stored function without a
      // copy. The lambda below keeps these references until the benchmarks run, so no row may be
      // added in between.
      const auto &Operation = Which == Side::Keru ? Rows()[Index].Keru : Rows()[Index].Baseline;
      if (!Operation) {
        continue;
      }
      const auto &Setup = Rows()[Index].Setup;
      const auto &Reset = Rows()[Index].Reset;
      benchmark::RegisterBenchmark(TimeName(Index, Which).c_str(),
                                   [&Operation, &Setup, &Reset](benchmark::State &State) {
                                     // The library enters this function repeatedly while it looks
                                     // for an iteration count and for each repetition, so Setup
                                     // runs each time, before the timed loop starts.
                                     if (Setup) {
                                       Setup();
                                     }
                                     for (auto _ : State) {
                                       if (Reset) {
                                         State.PauseTiming();
                                         Reset();
                                         State.ResumeTiming();
                                       }
                                       Operation();
                                     }
                                   })
          ->Unit(benchmark::kNanosecond)
          ->MinTime(0.02)
          ->Repetitions(5)
          ->ReportAggregatesOnly(true);
    }
  }
  // The library gets a made-up command line, so it never sees this program's own --table
  // arguments.
  int Argc = 1;
  char Program[] = "keru-bench";
  char *Argv[] = {Program, nullptr};
  benchmark::Initialize(&Argc, Argv);
  TimeCollector Collector;
  benchmark::RunSpecifiedBenchmarks(&Collector);
  benchmark::Shutdown();
  return Collector.Medians;
}

// Format must hold exactly one floating-point conversion, as it is applied to a double.
std::string Number(std::optional<double> Value, const char *Format) {
  if (!Value) {
    return "-";
  }
  char Text[32];
  std::snprintf(Text, sizeof(Text), Format, *Value);
  return Text;
}

std::optional<double> Lookup(const std::map<std::string, double> &Values, const std::string &Key) {
  const auto Found = Values.find(Key);
  return Found == Values.end() ? std::nullopt : std::optional<double>(Found->second);
}

std::optional<double> Ratio(std::optional<double> Ours, std::optional<double> Theirs) {
  if (!Ours || !Theirs || *Theirs <= 0) {
    return std::nullopt;
  }
  return *Ours / *Theirs;
}

// Returns 2 when rows exist but no dumps are found, and 1 when any row's results differ. Missed
// targets are printed but do not change the result.
int PrintTable(const std::string &DumpPrefix, const std::map<std::string, std::string> &Options) {
  int Failures = 0;
  std::vector<std::string> Differences(Rows().size());
  for (size_t Index = 0; Index < Rows().size(); ++Index) {
    const Row &Entry = Rows()[Index];
    if (Entry.Check) {
      if (Entry.Setup) {
        Entry.Setup();
      }
      if (Entry.Reset) {
        Entry.Reset();
      }
      // Both sides share the one Setup and Reset above, so Baseline runs on whatever state Keru
      // left, and Check has to allow for that.
      Entry.Keru();
      if (Entry.Baseline) {
        Entry.Baseline();
      }
      Differences[Index] = Entry.Check();
    }
  }

  bool Missed = false;
  for (const SectionPrinter &Printer : Printers()) {
    // The |= does not short-circuit, so each printer runs even after one has missed its target.
    Missed |= !Printer(Options);
  }

  const auto Dumps = ReadDumps(DumpPrefix);
  // Checked before MeasureTimes, so a wrong prefix ends the run before the slow part. An
  // executable with section printers but no rows needs no dumps.
  if (Dumps.empty() && !Rows().empty()) {
    std::fprintf(stderr, "no callgrind dumps under %s.*\n", DumpPrefix.c_str());
    return 2;
  }
  const auto Times = MeasureTimes();

  std::string Section;
  std::map<std::string, double> SectionInstructions;
  // Notes see only the rows gathered since the heading. Rows of one section must be registered
  // next to each other, or the heading and its notes are printed again with partial data.
  auto CloseSection = [&] {
    for (const SectionNote &Note : Notes()[Section]) {
      for (const std::string &Line : Note(SectionInstructions)) {
        std::printf("    %s\n", Line.c_str());
      }
    }
    SectionInstructions.clear();
  };
  for (size_t Index = 0; Index < Rows().size(); ++Index) {
    const Row &Entry = Rows()[Index];
    if (Entry.Section != Section) {
      if (!Section.empty()) {
        CloseSection();
      }
      Section = Entry.Section;
      std::printf("\n%s\n  %-38s %9s %9s %6s %6s  %9s %9s %6s  %s\n", Section.c_str(), "",
                  "keru Ir", "base Ir", "ratio", "target", "keru ns", "base ns", "ratio",
                  "verdict");
    }
    const auto OurInstructions = PerCall(Dumps, Index, Side::Keru);
    const auto BaseInstructions = PerCall(Dumps, Index, Side::Baseline);
    const auto InstructionRatio = Ratio(OurInstructions, BaseInstructions);
    const auto OurTime = Lookup(Times, TimeName(Index, Side::Keru));
    const auto BaseTime = Lookup(Times, TimeName(Index, Side::Baseline));
    // A row without counts is left out of the map, so a note has to cope with a missing name.
    if (OurInstructions) {
      SectionInstructions[Entry.Name] = *OurInstructions;
    }

    std::string Verdict = "-";
    // A difference takes precedence over the target: such a row counts as a failure and not as a
    // miss.
    if (!Differences[Index].empty()) {
      Verdict = "DIFFERS: " + Differences[Index];
      ++Failures;
    } else if (Entry.Target > 0) {
      // A target with no ratio, for want of a baseline or a dump, is a MISS. With target 1.5, 300
      // against 200 instructions is ok and 310 against 200 (1.55) is a MISS.
      const bool Met = InstructionRatio && *InstructionRatio <= Entry.Target;
      Verdict = Met ? "ok" : "MISS";
      Missed |= !Met;
    }
    std::printf("  %-38s %9s %9s %6s %6s  %9s %9s %6s  %s\n", Entry.Name.c_str(),
                Number(OurInstructions, "%.0f").c_str(), Number(BaseInstructions, "%.0f").c_str(),
                Number(InstructionRatio, "%.2f").c_str(),
                Entry.Target > 0 ? Number(Entry.Target, "<=%.2f").c_str() : "-",
                Number(OurTime, "%.1f").c_str(), Number(BaseTime, "%.1f").c_str(),
                Number(Ratio(OurTime, BaseTime), "%.2f").c_str(), Verdict.c_str());
  }
  // The last section has no following row to close it; Section is still empty when there were no
  // rows.
  if (!Section.empty()) {
    CloseSection();
  }
  if (Missed) {
    std::printf("\n  some targets are missed (MISS above)\n");
  }
  return Failures == 0 ? 0 : 1;
}

}  // namespace

// The result is there so that a namespace-scope variable can be initialised with the call, which
// makes registration happen before main.
bool AddRow(Row Entry) {
  Rows().push_back(std::move(Entry));
  return true;
}

bool AddSectionNote(const std::string &Section, SectionNote Note) {
  Notes()[Section].push_back(std::move(Note));
  return true;
}

bool AddSectionPrinter(SectionPrinter Printer) {
  Printers().push_back(std::move(Printer));
  return true;
}

}  // namespace keru::bench

int main(int Argc, char **Argv) {
  using namespace keru::bench;
  if (Argc == 2 && std::strcmp(Argv[1], "--instructions") == 0) {
    return CountInstructions();
  }
  if (Argc >= 3 && std::strcmp(Argv[1], "--table") == 0) {
    std::map<std::string, std::string> Options;
    // Arguments are taken in pairs: "--images out" becomes Options["images"] = "out". A last name
    // without a value is ignored, and so is a pair whose first word lacks the dashes.
    for (int Index = 3; Index + 1 < Argc; Index += 2) {
      if (std::strncmp(Argv[Index], "--", 2) == 0) {
        Options[Argv[Index] + 2] = Argv[Index + 1];
      }
    }
    return PrintTable(Argv[2], Options);
  }
  std::fprintf(stderr,
               "usage: %s --instructions            (under valgrind --tool=callgrind)\n"
               "       %s --table DUMP_PREFIX [--images DIR]\n",
               Argv[0], Argv[0]);
  return 2;
}
