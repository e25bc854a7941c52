// The platform that an S3 resume meets, for host tests of wakeboot: the records an earlier
// boot left behind (lock box store at its fixed address, ACPI S3 context, executor variable,
// FACS, SMRAM descriptor HOB, SMM resume record), the PPIs of the SMM side (MM access with N
// regions, SMM communication), a progress code PPI that records status codes, and the
// outside agents (SMM resume routine, boot script executor, 32-bit and 64-bit waking
// vectors, the executor's 16-bit transfer routine) as stubs on sim agent slots.
//
// Everything the doubles and agents see goes into one ordered event list (Events()), in
// short readable lines, so a test can state the order of a whole resume in one expectation:
//   "Open 0"  "Close 2"  "Lock 1"             MM access calls with their index
//   "Communicate <GUID>"                      an SMM signal
//   "StatusCode 0x00000001 0x03031005"        a report through the progress code PPI
//   "IPI 0x00004200 to 0x03000000"            an xAPIC ICR write (LocalApic.h): ICR low, high
//   "Agent SmmResume" "Agent Executor" "Agent WakingVector32" "Agent WakingVector64"
//   "Agent WakeTransfer"                      an agent entered
//
// The agents by default behave as the real ones: the SMM resume routine comes back through
// the return fields of the SMM resume record, the executor sets ScriptStatus and the
// transfer routine, loads an IDT of its own and comes back through ReturnEntryPoint on
// ReturnStackPointer, and the waking vectors and the transfer routine end the scenario (the
// operating system runs). Each can instead stop at once or return to its caller.
#pragma once

#include <Guid/AcpiS3Context.h>
#include <Guid/LockBox.h>
#include <Host/Machine/SimModes.h>
#include <IndustryStandard/Acpi.h>
#include <Pi/PeiServices.h>
#include <Ppi/MmAccess.h>
#include <Ppi/SmmCommunication.h>
#include <Ppi/StatusCode.h>

#include <string>
#include <vector>

namespace s3 {

std::vector<std::string> &Events();

// ---- Lock box store at kLockBoxStoreAddress (its page is mapped at first use) ----
LockBoxStore &Store();
// Every byte of the store Fill; the signature "LBGS" when WriteSignature.
void ResetStore(bool WriteSignature = true, UINT8 Fill = 0);
// Fills the first free slot; returns it.
LockBoxSlot &AddLockBox(const EFI_GUID &Guid, const void *Home, const void *SavedCopy, UINT32 Size,
                        UINT64 Attributes);

// 64 KiB of memory below 4 GiB at kLowMemoryAddress, for records whose address must fit
// in 32 bits (mapped at first use).
inline constexpr UINT64 kLowMemoryAddress = 0x900000;
inline constexpr UINTN kLowMemorySize = 64 * 1024;
void *LowMemory();

// ---- Outside agents ----
enum class AgentAction {
  Continue,  // what the real agent does (for waking vectors: the OS runs, the scenario ends)
  Stop,      // end the scenario at entry
  Return,    // return to the caller
};

enum AgentSlot : UINTN {
  kSmmResumeSlot = 0,
  kExecutorSlot = 1,
  kWakingVector32Slot = 2,
  kWakingVector64Slot = 3,
  kWakeTransferSlot = 4,
};

struct AgentVisit {
  sim::AgentEntry Entry;
  UINTN ConsoleLength;  // console bytes printed before the entry
};

// ---- Status codes through the progress code PPI ----
struct StatusCodeReport {
  EFI_STATUS_CODE_TYPE Type;
  EFI_STATUS_CODE_VALUE Value;
  UINT32 Instance;
  const EFI_GUID *CallerId;
  const EFI_STATUS_CODE_DATA *Data;
};

struct MmAccessCall {
  char Operation;  // 'O'pen, 'C'lose, 'L'ock
  UINTN Index;
  const EFI_PEI_SERVICES **PeiServices;
};

struct CommunicateCall {
  std::vector<UINT8> Buffer;  // the bytes of the message (CommSize bytes as passed)
  UINTN CommSize;
};

class Platform {
 public:
  // A fresh platform on the current machine and PEI core: records filled with plausible
  // values (context and executor variable in their saved copies only, their home copies
  // 0xCC until restored), the executor's entry at its agent, the FACS with a 32-bit
  // XFirmwareWakingVector at the 32-bit vector agent, an SMM record with signature
  // "SMMS3_32", agents on their defaults, no lock boxes, no HOB, no PPI installed.
  void Reset();

  // The four lock boxes of the resume: the two 8-byte addresses, then the context and the
  // executor variable restorable in place.
  void SaveResumeLockBoxes();
  // The SMRAM descriptor HOB with CpuStart at SmmRecord.
  void AddSmramHob();
  // Installs the doubles into the PEI core.
  void InstallMmAccess(UINTN Regions);
  void InstallSmmCommunication(EFI_STATUS Result = EFI_SUCCESS);
  void InstallStatusCodeRecorder(EFI_STATUS Result = EFI_SUCCESS);

  // Home copies (what wakeboot reads) and saved copies (what the lock boxes hold).
  ACPI_S3_CONTEXT Context{};
  ACPI_S3_CONTEXT SavedContext{};
  BOOT_SCRIPT_EXECUTOR_VARIABLE ExecutorVariable{};
  BOOT_SCRIPT_EXECUTOR_VARIABLE SavedExecutorVariable{};
  UINT64 ContextAddress = 0;           // saved copy of lock box 1
  UINT64 ExecutorVariableAddress = 0;  // saved copy of lock box 3
  alignas(64) EFI_ACPI_3_0_FIRMWARE_ACPI_CONTROL_STRUCTURE Facs{};
  alignas(16) SMM_S3_RESUME_STATE SmmRecord{};
  alignas(16) UINT8 BootScriptStack[64 * 1024]{};
  alignas(16) UINT8 SmmStack[64 * 1024]{};
  // The IDT that the executor loads (its 8 bytes below the base are 0).
  alignas(16) UINT64 ExecutorIdt[1 + 32]{};

  // Agents.
  AgentAction SmmResumeAction = AgentAction::Continue;
  AgentAction ExecutorAction = AgentAction::Continue;
  AgentAction WakingVectorAction = AgentAction::Continue;
  AgentAction WakeTransferAction = AgentAction::Continue;
  UINT64 ScriptStatus = 0;
  UINT64 WakeTransferRoutine = 0;  // set by Reset to the transfer agent
  bool ExecutorLoadsOwnIdt = true;
  // The executor comes back with RSP 16-byte aligned at ReturnEntryPoint's first instruction
  // (as after a far jump to ReturnStackPointer) instead of 8 below that (as after a call).
  bool ExecutorEntersAligned = false;
  std::vector<AgentVisit> SmmResumeVisits;
  std::vector<AgentVisit> ExecutorVisits;
  std::vector<AgentVisit> WakingVector32Visits;
  std::vector<AgentVisit> WakingVector64Visits;
  std::vector<AgentVisit> WakeTransferVisits;
  // Copies of the records as the agents found them at entry.
  std::vector<SMM_S3_RESUME_STATE> SmmRecordAtEntry;
  std::vector<PEI_S3_RESUME_STATE> ResumeStateAtEntry;

  // Doubles.
  UINTN MmRegions = 0;
  std::vector<MmAccessCall> MmAccessCalls;
  EFI_STATUS CommunicateResult = EFI_SUCCESS;
  std::vector<CommunicateCall> CommunicateCalls;
  EFI_STATUS StatusCodeResult = EFI_SUCCESS;
  std::vector<StatusCodeReport> StatusCodes;

  static UINT64 AgentAddress(AgentSlot Slot) { return sim::AgentEntryPoint(Slot); }

 private:
  void InstallAgents();
  void Visit(std::vector<AgentVisit> &Visits, const char *Name, const sim::AgentEntry &Entry);

  struct MmAccessInterface {
    EFI_PEI_MM_ACCESS_PPI Ppi;
  };
  MmAccessInterface MmAccess{};
  EFI_PEI_PPI_DESCRIPTOR MmAccessDescriptor{};
  EFI_PEI_SMM_COMMUNICATION_PPI SmmCommunication{};
  EFI_PEI_PPI_DESCRIPTOR SmmCommunicationDescriptor{};
  EFI_PEI_PROGRESS_CODE_PPI ProgressCode{};
  EFI_PEI_PPI_DESCRIPTOR ProgressCodeDescriptor{};
};

// The one platform of the host build.
Platform &ThePlatform();

// Upper-case hexadecimal of the low 32 bits without leading zeros: what the firmware's %x
// prints for a pointer or a 64-bit value.
std::string Hex(UINT64 Value);
// "8F9D4825-797D-48FC-8471-845025792EF6", as %g prints a GUID.
std::string GuidText(const EFI_GUID &Guid);

}  // namespace s3
