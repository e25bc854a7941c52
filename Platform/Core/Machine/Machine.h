// What the test core needs of the processor beyond the shared processor interface
// (Keru/Processor.h): the entry stubs, the checked call into an image, the entry probes
// and the stack switch of Entry.S, and the fixed addresses of the boot protocol between the
// harness, the reset stub and the core.
#pragma once

#include <Keru/Processor.h>
#include <Keru/X86.h>
#include <Uefi/BaseTypes.h>

namespace keru::platform {

// Boot manifest, written by the harness with -device loader before the reset.
inline constexpr UINTN kManifestAddress = 0x9000;
inline constexpr UINT32 kManifestSignature = 0x5552454B;  // "KERU"
inline constexpr UINTN kImageCount = 4;

struct BootManifest {
  UINT32 Signature;
  UINT32 Flags;
  // File size of each staged image; 0 when the harness staged none.
  UINT32 ImageFileSize[kImageCount];
  // Name of the scenario to run, NUL-padded.
  char ScenarioName[32];
};
static_assert(sizeof(BootManifest) == 56);
static_assert(__builtin_offsetof(BootManifest, ImageFileSize) == 8);
static_assert(__builtin_offsetof(BootManifest, ScenarioName) == 24);

// Flags of the manifest: what the harness attached to the machine, so that the core can
// tell a probe answer or a device count that does not match the command line.
inline constexpr UINT32 kManifestConsoleAttached = 1u << 0;
inline constexpr UINT32 kManifestMachineQ35 = 1u << 1;
inline constexpr UINT32 kManifestSecondProcessor = 1u << 2;
// The harness takes pictures of the screen: the core waits for each (Screenshot.h).
inline constexpr UINT32 kManifestScreenshots = 1u << 3;
// A debugger holds the machine (./keru debug): a hang is reported but not ended, so that the
// person can look at the loop.
inline constexpr UINT32 kManifestDebugger = 1u << 4;

// Staging slots of the image files (where -device loader puts them), 1 MiB each.
inline constexpr UINTN kStagingBase = 0x01000000;
inline constexpr UINTN kStagingSlotSize = 0x00100000;

// Per-processor SMI counters and SMBASE relocation requests, indexed by xAPIC ID; the SMI
// handler of Entry.S uses the same addresses.
inline constexpr UINTN kSmiCounters = 0x9800;
inline constexpr UINTN kSmbaseRequests = 0x9880;
inline constexpr UINTN kDefaultSmbase = 0x30000;
inline constexpr UINTN kSmiEntryOffset = 0x8000;

// Interrupt frame as InterruptCommon builds it.
struct InterruptFrame {
  UINT64 R15, R14, R13, R12, R11, R10, R9, R8;
  UINT64 Rdi, Rsi, Rbp, Rbx, Rdx, Rcx, Rax;
  UINT64 Vector;
  UINT64 ErrorCode;
  UINT64 Rip;
  UINT64 Cs;
  UINT64 Rflags;
  UINT64 Rsp;
  UINT64 Ss;
};

// Result of CallMsAbi's register check.
struct MsAbiCheck {
  UINT64 Clobbered;  // bit per register: RBX, RBP, RDI, RSI, R12, R13, R14, R15
  UINT64 Flags;      // RFLAGS at the return
};

// Processor state recorded by an entry probe (layout fixed by Entry.S).
#pragma pack(push, 1)
struct EntrySnapshot {
  UINT64 Rsp;  // as the entry found it: the return address is at [Rsp]
  UINT64 Rflags;
  UINT64 Cr3;
  UINT16 Cs, Ss, Ds, Es, Fs, Gs;
  IdtRecord Idtr;
  GdtRecord Gdtr;
};
#pragma pack(pop)
static_assert(__builtin_offsetof(EntrySnapshot, Cs) == 24);
static_assert(__builtin_offsetof(EntrySnapshot, Idtr) == 36);
static_assert(__builtin_offsetof(EntrySnapshot, Gdtr) == 46);

}  // namespace keru::platform

extern "C" {
extern const UINT64 InterruptStubTable[32];
extern const UINT64 SpuriousStub;
extern const UINT8 SmiHandlerStart[];
extern const UINT8 SmiHandlerEnd[];
extern UINT8 CorePml4[];
extern UINT8 CoreStack[];
extern UINT8 CoreStackTop[];
extern UINT8 __core_start[];
extern UINT8 __core_end[];

UINT64 CallMsAbi(const void *Function, UINT64 Arg1, UINT64 Arg2, UINT64 Arg3, UINT64 Arg4,
                 keru::platform::MsAbiCheck *Check);
[[noreturn]] void SwitchToStack(const void *Entry, UINT64 Context1, UINT64 Context2,
                                UINT64 NewStack, UINT16 CodeSelector);
UINT64 ReadCr0();
UINT64 ReadCr2();
UINT64 ReadCr3();
UINT64 ReadCr4();
UINT16 ReadCodeSegment();

// Entry probes (Entry.S) and the snapshots they fill.
void ExecutorEntry();
void SmmResumeEntry();
void WakingVector32Entry();
void WakingVector64Entry();
void WakeTransferEntry();
extern keru::platform::EntrySnapshot ExecutorEntrySnapshot;
extern keru::platform::EntrySnapshot SmmResumeEntrySnapshot;
extern keru::platform::EntrySnapshot WakingVector32EntrySnapshot;
extern keru::platform::EntrySnapshot WakingVector64EntrySnapshot;
extern keru::platform::EntrySnapshot WakeTransferEntrySnapshot;
}
