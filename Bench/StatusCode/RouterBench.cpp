// One status code report, end to end: the PEI service ReportStatusCode of the core double,
// relayhub's RouterDispatch, traillog's MemoryLogHandler, with 1, 10, 100 and 1000 HOBs in
// front of the handler table and the log. Both modules walk the HOB list from its start on
// every report, so the rows grow by the cost of one HOB walked (twice: the router walks to the
// end for handler tables, the handler walks to the log).
#include <Bench/Support/Bench.h>

#include <Guid/MemoryLog.h>
#include <Host/Machine/SimMachine.h>
#include <Host/PeiCore/PeiCore.h>
#include <Library/HobLib.h>
#include <MdeModulePkg/Universal/ReportStatusCodeRouter/Pei/relayhub.h>
#include <MdeModulePkg/Universal/StatusCodeHandler/Pei/traillog.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace keru::bench {
namespace {

// The progress code of the resume: wakeboot's caller GUID, type 1, 0x03031005.
constexpr EFI_GUID kCallerId = {
    0x89E549B0, 0x7CFE, 0x449D, {0x9B, 0xA3, 0x10, 0xD8, 0xB2, 0x31, 0x2D, 0x71}};
constexpr EFI_STATUS_CODE_TYPE kProgressCode = 1;
constexpr EFI_STATUS_CODE_VALUE kResumeValue = 0x03031005;

// GUID extension HOBs of another owner: the walks compare a GUID at each of them.
constexpr EFI_GUID kOtherGuid = {
    0x0F0E0D0C, 0x0B0A, 0x0908, {0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x00}};

constexpr const char *kSection =
    "Host build: status code report (ReportStatusCode -> RouterDispatch -> MemoryLogHandler)";

// A fresh machine and core with HobCount GUID HOBs, then relayhub and traillog as the PEI
// dispatcher runs them.
void Boot(UINT16 HobCount) {
  sim::TheMachine().Reset();
  sim::PeiCore &Core = sim::ThePeiCore();
  Core.Reset(128 * 1024);
  for (UINT16 Index = 0; Index < HobCount; ++Index) {
    if (Core.AppendGuidHob(kOtherGuid, nullptr, 0) == nullptr) {
      std::fprintf(stderr, "router bench: the HOB list is full\n");
      std::abort();
    }
  }
  if (Core.RunPeim(RelayhubEntry) != EFI_SUCCESS || Core.RunPeim(TraillogEntry) != EFI_SUCCESS) {
    std::fprintf(stderr, "router bench: relayhub or traillog did not start\n");
    std::abort();
  }
  sim::TheMachine().ClearLog();
}

// The simulated machine logs every descriptor-register read; Boot empties that log, which
// then grows by a few records per report until the next Boot.
void Report() {
  sim::ThePeiCore().ReportStatusCode(kProgressCode, kResumeValue, 0, &kCallerId, nullptr);
}

// The report reached the log: the last record is the one just made.
std::string CheckLogged() {
  const auto *Log = static_cast<const MemoryLogHob *>(FindFirstGuidHob(&MemoryLogGuid));
  if (Log == nullptr) {
    return "no MemoryLog HOB";
  }
  const UINT16 Last = Log->PacketHeader.NextRecord == 0 ? MemoryLogRecordCapacity - 1
                                                        : Log->PacketHeader.NextRecord - 1;
  const MemoryLogRecord &Record = Log->LogRecord[Last];
  if (Record.Type != kProgressCode || Record.Value != kResumeValue || Record.Instance != 0) {
    return "the report is not in the log";
  }
  return "";
}

std::string HobText(UINT16 Count) {
  return std::to_string(Count) + (Count == 1 ? " HOB" : " HOBs") + " before the log";
}

constexpr UINT16 kHobCounts[] = {1, 10, 100, 1000};

const bool Registered = [] {
  for (UINT16 Count : kHobCounts) {
    AddRow({.Section = kSection,
            .Name = HobText(Count),
            .Keru = Report,
            .Check = CheckLogged,
            .Setup = [Count] { Boot(Count); }});
  }
  AddSectionNote(kSection, [](const std::map<std::string, double> &Instructions) {
    std::vector<std::string> Lines;
    const auto Few = Instructions.find(HobText(1));
    const auto Many = Instructions.find(HobText(1000));
    if (Few == Instructions.end() || Many == Instructions.end()) {
      return Lines;
    }
    const double PerHob = (Many->second - Few->second) / 999.0;
    char Text[160];
    std::snprintf(Text, sizeof(Text),
                  "per HOB walked: %.1f instructions; fixed cost (no HOB before the log): %.0f",
                  PerHob, Few->second - PerHob);
    Lines.push_back(Text);
    return Lines;
  });
  return true;
}();

}  // namespace
}  // namespace keru::bench
