// Shared pieces of the fault sweeps: every call that a module makes to a platform service is
// made to fail in turn, and the module must react as its design says for that call.
//
// A sweep is a table of rows. A row names one service, a run of its calls (counted from 0 at
// the start of the module's run, in the order of a clean run) and what the module does when
// one of them fails. Each call of each row becomes one test case, so a case name such as
// "AllocatePool_3_ModeList" says exactly which call failed. A clean run counts the calls of
// every swept service and checks that the rows of that service cover each call exactly once:
// a new call site in a module shows up as a gap in its table instead of going unswept.
#pragma once

#include <Host/Machine/SimMachine.h>
#include <Uefi/BaseTypes.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace keru::test::sweep {

// The status every injected failure returns; the modules must not depend on which error it is.
inline constexpr EFI_STATUS kInjected = EFI_DEVICE_ERROR;
inline const std::string kInjectedName = "Device Error";

// "\r\nASSERT_EFI_ERROR (Status = Device Error)\r\n": what ASSERT_EFI_ERROR prints before its
// assertion line when the injected status reaches it.
inline std::string EfiErrorPreamble() {
  return "\r\nASSERT_EFI_ERROR (Status = " + kInjectedName + ")\r\n";
}

// Calls First to Last (inclusive) of Service fail, one per case.
template <typename ServiceT, typename ExpectT>
struct Row {
  ServiceT Service;
  UINTN First;
  UINTN Last;
  const char *Site;  // where the call is made, for the case name
  ExpectT Expected;
};

// One case of a sweep: a row and the one call of it that fails.
template <typename RowT>
struct Case {
  const RowT *From;
  UINTN Call;
};

// How GoogleTest shows a case in a failure message.
template <typename RowT>
void PrintTo(const Case<RowT> &Value, std::ostream *Out) {
  *Out << "call " << Value.Call << " (" << Value.From->Site << ")";
}

// Every call of every row, in table order. Rows must outlive the cases (keep them static).
template <typename RowT>
std::vector<Case<RowT>> Expand(const std::vector<RowT> &Rows) {
  std::vector<Case<RowT>> Cases;
  for (const RowT &Entry : Rows) {
    for (UINTN Call = Entry.First; Call <= Entry.Last; ++Call) {
      Cases.push_back({&Entry, Call});
    }
  }
  return Cases;
}

// "<Service>_<Call>_<Site>", with every character that GoogleTest does not allow in a name
// left out of the site.
inline std::string CaseName(const std::string &Service, UINTN Call, const std::string &Site) {
  std::string Name = Service + "_" + std::to_string(Call) + "_";
  bool Upper = true;
  for (char Character : Site) {
    const bool Alphanumeric = (Character >= 'a' && Character <= 'z') ||
                              (Character >= 'A' && Character <= 'Z') ||
                              (Character >= '0' && Character <= '9');
    if (!Alphanumeric) {
      Upper = true;
      continue;
    }
    Name += Upper && Character >= 'a' && Character <= 'z' ? static_cast<char>(Character - 'a' + 'A')
                                                          : Character;
    Upper = false;
  }
  return Name;
}

// Empty when the rows of Service (among Rows) cover calls 0 to Calls - 1 exactly once each;
// otherwise a description of the calls without a row or with more than one. Rows whose
// Select is false (another variant of the scenario) are left out.
template <typename RowT, typename ServiceT, typename SelectT>
std::string CoverageGaps(const std::vector<RowT> &Rows, ServiceT Service, UINTN Calls,
                         SelectT Select) {
  std::vector<UINTN> Covered(Calls, 0);
  std::string Gaps;
  for (const RowT &Entry : Rows) {
    if (Entry.Service != Service || !Select(Entry)) {
      continue;
    }
    for (UINTN Call = Entry.First; Call <= Entry.Last; ++Call) {
      if (Call >= Calls) {
        Gaps += " call " + std::to_string(Call) + " (" + Entry.Site + ") is never made;";
      } else if (++Covered[Call] > 1) {
        Gaps += " call " + std::to_string(Call) + " has two rows;";
      }
    }
  }
  for (UINTN Call = 0; Call < Calls; ++Call) {
    if (Covered[Call] == 0) {
      Gaps += " call " + std::to_string(Call) + " has no row;";
    }
  }
  return Gaps;
}

// What a failing PEI service leaves in its output (the HOB, buffer, list or PPI pointer):
// the address of a record every 8-byte slot of which holds the address of a function that
// stops the run. A module that uses an output after an error status either calls through it
// (the run stops with "<stale output used>") or writes into it (Untouched turns false).
class StaleOutput {
 public:
  void Arm() {
    Sprung = false;
    for (UINT64 &Slot : Slots) {
      Slot = reinterpret_cast<UINT64>(&Spring);
    }
  }
  bool Untouched() const {
    for (const UINT64 &Slot : Slots) {
      if (Slot != reinterpret_cast<UINT64>(&Spring)) {
        return false;
      }
    }
    return !Sprung;
  }
  void *Address() { return Slots; }

 private:
  static EFI_STATUS EFIAPI Spring() {
    Sprung = true;
    throw sim::DeadLoopReached{"<stale output used>"};
  }
  static inline bool Sprung = false;
  alignas(16) UINT64 Slots[64] = {};
};

}  // namespace keru::test::sweep
