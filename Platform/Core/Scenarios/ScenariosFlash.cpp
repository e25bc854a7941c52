// The machine's flash devices under the core's CFI driver: the layout the emulator gives
// pc and q35, programs and erases on a blank variables device, and the error paths of a
// write-protected one.
#include "Flash/BootVariables.h"
#include "Flash/CfiFlash.h"
#include "Machine/Console.h"
#include "Machine/Memory.h"
#include "Scenarios/Scenario.h"
#include "Uefi/DxeBoot.h"

namespace keru::platform {
namespace {

constexpr UINT64 kLastBlock = kVariableFlashSize - kFlashBlockSize;

// Every byte of [Offset, Offset + Length) reads Value.
bool ReadsAs(CfiFlash &Flash, UINT64 Offset, UINT64 Length, UINT8 Value) {
  UINT8 Chunk[256];
  for (UINT64 Done = 0; Done < Length; Done += sizeof(Chunk)) {
    const UINT64 Size = Length - Done < sizeof(Chunk) ? Length - Done : sizeof(Chunk);
    if (!CfiFlashRead(&Flash, Offset + Done, Chunk, Size)) {
      return false;
    }
    for (UINT64 Index = 0; Index < Size; Index++) {
      if (Chunk[Index] != Value) {
        return false;
      }
    }
  }
  return true;
}

void CheckLayout() {
  CfiFlash Code{kCodeFlashBase, kCodeFlashSize, kFlashBlockSize, 0, {}, 0, 0};
  CfiFlash Variables = VariableFlash();
  CfiGeometry Geometry{};
  Expect(CfiFlashQuery(Code, &Geometry) && Geometry.Size == kCodeFlashSize &&
             Geometry.BlockSize == kFlashBlockSize,
         "code flash at 0x%llX: CFI query answers, %llu KiB in %u blocks of %u bytes",
         kCodeFlashBase, Geometry.Size >> 10, Geometry.Blocks, Geometry.BlockSize);
  // The reset vector is the stub's: the far jump at 4 GiB - 16 reads back from the device.
  UINT8 Vector = 0;
  Expect(CfiFlashRead(&Code, kCodeFlashSize - 16, &Vector, 1) && Vector == 0xE9,
         "the code flash holds the reset stub (0x%02X at the reset vector)", Vector);
  Geometry = {};
  Expect(CfiFlashQuery(Variables, &Geometry) && Geometry.Size == kVariableFlashSize &&
             Geometry.BlockSize == kFlashBlockSize,
         "variables flash at 0x%llX..0x%llX: CFI query answers, %llu KiB in %u blocks of %u bytes",
         kVariableFlashBase, kVariableFlashBase + kVariableFlashSize - 1, Geometry.Size >> 10,
         Geometry.Blocks, Geometry.BlockSize);
}

void FlashDeviceScenario() {
  CheckLayout();
  CfiFlash Flash = VariableFlash();
  Expect(ReadsAs(Flash, 0, kVariableFlashSize, 0xFF), "the variables device is blank (0xFF)");

  const UINT8 Pattern[8] = {0x00, 0x5A, 0xA5, 0x0F, 0xF0, 0x12, 0x34, 0xFE};
  UINT8 Back[sizeof(Pattern)] = {};
  Expect(CfiFlashProgram(&Flash, 0, Pattern, sizeof(Pattern)) &&
             CfiFlashProgram(&Flash, kLastBlock + kFlashBlockSize - sizeof(Pattern), Pattern,
                             sizeof(Pattern)) &&
             Flash.LastStatus == kFlashStatusReady,
         "programs at the first and the last bytes of the device (status 0x%02X)",
         Flash.LastStatus);
  Expect(CfiFlashRead(&Flash, 0, Back, sizeof(Back)) && SameBytes(Back, Pattern, sizeof(Back)),
         "the device is back in read-array mode and reads the program back");
  // Clearing more bits of a programmed byte is what flash can do; setting one needs an erase.
  const UINT8 Fewer = 0x0A;
  Expect(CfiFlashProgram(&Flash, 1, &Fewer, 1), "0x5A programmed again as 0x0A (bits cleared)");
  const UINT8 More = 0xFF;
  Expect(!CfiFlashProgram(&Flash, 1, &More, 1), "0x0A programmed as 0xFF is refused");
  Expect(CfiFlashRead(&Flash, 1, Back, 1) && Back[0] == 0x0A,
         "the byte still reads 0x%02X, in read-array mode", Back[0]);
  Expect(!CfiFlashProgram(&Flash, kVariableFlashSize - 4, Pattern, 8) &&
             !CfiFlashRead(&Flash, kVariableFlashSize, Back, 1) &&
             !CfiFlashErase(&Flash, kVariableFlashSize),
         "programs, reads and erases past the device are refused");

  const UINT64 ErasesBefore = Flash.Erases;
  Expect(CfiFlashErase(&Flash, 5) && Flash.Erases == ErasesBefore + 1 &&
             Flash.LastStatus == kFlashStatusReady,
         "block 0 erased (status 0x%02X)", Flash.LastStatus);
  Expect(ReadsAs(Flash, 0, kFlashBlockSize, 0xFF), "block 0 reads 0xFF");
  Expect(CfiFlashRead(&Flash, kVariableFlashSize - sizeof(Pattern), Back, sizeof(Back)) &&
             SameBytes(Back, Pattern, sizeof(Back)),
         "the last block keeps its program");
  Expect(CfiFlashErase(&Flash, kLastBlock + 100) && ReadsAs(Flash, 0, kVariableFlashSize, 0xFF),
         "the last block erased: the whole device is blank again");
}

// The variables device write-protected (--vars-readonly): every program and erase fails with
// the status error bits, the device stays in read-array mode and nothing changes.
void FlashReadOnlyScenario() {
  CheckLayout();
  CfiFlash Flash = VariableFlash();
  const UINT8 Zero = 0;
  Expect(!CfiFlashProgram(&Flash, 16, &Zero, 1) &&
             Flash.LastStatus == (kFlashStatusReady | kFlashStatusProgramError),
         "a program fails with status 0x%02X (ready, program error)", Flash.LastStatus);
  // The status bits stick until a clear status: after the driver's clear, an erase reports
  // its own error alone, and the next program its own again.
  Expect(
      !CfiFlashErase(&Flash, 0) && Flash.LastStatus == (kFlashStatusReady | kFlashStatusEraseError),
      "an erase fails with status 0x%02X (ready, erase error)", Flash.LastStatus);
  Expect(!CfiFlashProgram(&Flash, kVariableFlashSize - 1, &Zero, 1) &&
             Flash.LastStatus == (kFlashStatusReady | kFlashStatusProgramError),
         "the next program fails with status 0x%02X again", Flash.LastStatus);
  Expect(ReadsAs(Flash, 0, kVariableFlashSize, 0xFF),
         "the device reads as it was, in read-array mode");
  const UINT8 Same = 0xFF;
  Expect(CfiFlashProgram(&Flash, 16, &Same, 1), "a program that changes no bit issues no command");
}

// cfgpanel at a boot whose store on the variables flash has no "PlatformConfig": the
// platform settings stay at their defaults and the driver comes up and goes as at any boot.
// Check looks at the store first.
void BootWithoutPreference(void (*Check)(dxeboot::Boot &Machine, varstore::Store &Store)) {
  dxeboot::Boot Machine = dxeboot::PowerOn(1, true);
  Check(Machine, dxeboot::mVariables.NonVolatile());
  Expect(Machine.Core->PcdSetCount(kConsoleWidthToken) == 0 &&
             Machine.Core->PcdSetCount(kConsoleHeightToken) == 0,
         "cfgpanel boots as without a preference: tokens 34 and 35 not written");
  dxeboot::PowerOff(Machine, "boot 1");
}

// The store on a write-protected blank device: it cannot be formatted, the core says so with
// the device's status, and the boot goes on without variables.
void StoreReadOnlyScenario() {
  BootWithoutPreference([](dxeboot::Boot &Machine, varstore::Store &Store) {
    const CfiFlash &Flash = BootFlashVariables().Flash;
    Log("variables flash: the last command ended with status 0x%02X\n", Flash.LastStatus);
    Expect(!Store.Ready && (Flash.LastStatus & kFlashStatusErrors) != 0,
           "the store is not ready on the write-protected device (status 0x%02X)",
           Flash.LastStatus);
    UINT32 Value[2] = {1024, 768};
    UINTN Size = sizeof(Value);
    EFI_RUNTIME_SERVICES *Runtime = Machine.Core->SystemTable()->RuntimeServices;
    const EFI_STATUS Read = Runtime->GetVariable(
        kPlatformConfigVariable, &kPlatformSettingsVendorGuid, nullptr, &Size, Value);
    const EFI_STATUS Write = Runtime->SetVariable(
        kPlatformConfigVariable, &kPlatformSettingsVendorGuid, 7, sizeof(Value), Value);
    Expect(Read == EFI_NOT_FOUND && Write == EFI_DEVICE_ERROR,
           "GetVariable answers EFI_NOT_FOUND (0x%llX), SetVariable EFI_DEVICE_ERROR (0x%llX)",
           Read, Write);
  });
}

// A variables file that holds no store (random bytes, zeros, a torn header): the store says
// what it found, formats the device, and the boot goes on without a preference.
void StoreDamagedScenario() {
  BootWithoutPreference([](dxeboot::Boot &, varstore::Store &Store) {
    UINT32 Width = 0, Height = 0;
    Expect(Store.Ready && Store.LiveRecords == 0 && !ReadPlatformConfig(Store, &Width, &Height),
           "the store is formatted and holds no variable");
  });
}

// The store's variables on the serial log, one a line, each read back; returns how many.
UINT32 ListVariables(varstore::Store &Store, UINT32 Number) {
  CHAR16 Name[varstore::kMaxNameLength + 1] = {};
  EFI_GUID Vendor = {};
  UINT32 Count = 0;
  UINTN NameSize = sizeof(Name);
  while (varstore::GetNextVariableName(&Store, &NameSize, Name, &Vendor) == EFI_SUCCESS) {
    char Text[varstore::kMaxNameLength + 1];
    UINTN Length = 0;
    for (; Name[Length] != 0; Length++) {
      Text[Length] = Name[Length] >= 0x20 && Name[Length] < 0x7F ? (char)Name[Length] : '?';
    }
    Text[Length] = '\0';
    UINT8 Data[varstore::kMaxDataSize];
    UINTN DataSize = sizeof(Data);
    UINT32 Attributes = 0;
    const EFI_STATUS Status =
        varstore::GetVariable(&Store, Name, &Vendor, &Attributes, &DataSize, Data);
    Expect(Status == EFI_SUCCESS,
           "boot %u: variable \"%s\" %08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X reads "
           "back: %u bytes, attributes %u (0x%llX)",
           Number, Text, Vendor.Data1, Vendor.Data2, Vendor.Data3, Vendor.Data4[0], Vendor.Data4[1],
           Vendor.Data4[2], Vendor.Data4[3], Vendor.Data4[4], Vendor.Data4[5], Vendor.Data4[6],
           Vendor.Data4[7], (UINT32)DataSize, Attributes, Status);
    Count++;
    NameSize = sizeof(Name);
  }
  return Count;
}

// Boot Number of vars-damaged-record: what the store kept reads back, and cfgpanel applies
// the "PlatformConfig" that is left or, with none, boots as without a preference.
void BootOnRepairedStore(UINT32 Number) {
  dxeboot::Boot Machine = dxeboot::PowerOn(Number, true);
  varstore::Store &Store = dxeboot::mVariables.NonVolatile();
  Expect(Store.Ready, "boot %u: the store is ready", Number);
  const UINT32 Listed = ListVariables(Store, Number);
  Expect(Listed == Store.LiveRecords, "boot %u: the walk over the store finds its %u variables",
         Number, Store.LiveRecords);
  dxeboot::ShowPcds(Machine, Number);
  UINT32 Width = 0, Height = 0, TokenWidth = 0, TokenHeight = 0;
  Machine.Core->PcdValue(kConsoleWidthToken, &TokenWidth);
  Machine.Core->PcdValue(kConsoleHeightToken, &TokenHeight);
  if (ReadPlatformConfig(Store, &Width, &Height)) {
    Expect(TokenWidth == Width && TokenHeight == Height,
           "boot %u: cfgpanel applies the stored %ux%u: tokens 34 and 35 hold %u x %u", Number,
           Width, Height, TokenWidth, TokenHeight);
  } else {
    Expect(Machine.Core->PcdSetCount(kConsoleWidthToken) == 0 &&
               Machine.Core->PcdSetCount(kConsoleHeightToken) == 0,
           "boot %u: cfgpanel boots as without a preference: tokens 34 and 35 not written", Number);
  }
  dxeboot::PowerOff(Machine, Number == 1 ? "boot 1" : "boot 2");
}

// A store with a damaged record (the harness made it): the first boot's start reports and
// repairs it, the second boot's start finds the store settled and writes nothing, and both
// boots see the same variables.
void StoreDamagedRecordScenario() {
  BootOnRepairedStore(1);
  const CfiFlash &Flash = BootFlashVariables().Flash;
  const UINT64 Programs = Flash.Programs, Erases = Flash.Erases;
  const UINT32 Live = dxeboot::mVariables.NonVolatile().LiveRecords;
  const UINT32 Dead = dxeboot::mVariables.NonVolatile().DeadRecords;
  Log("variables flash at boot 1: programmed bytes %llu, erased blocks %llu\n", Programs, Erases);
  Log("reset: the variable store keeps its non-volatile variables\n");
  BootOnRepairedStore(2);
  Expect(Flash.Programs == Programs && Flash.Erases == Erases,
         "boot 2: the store starts without a write (programmed bytes %llu, erased blocks %llu)",
         Flash.Programs - Programs, Flash.Erases - Erases);
  Expect(dxeboot::mVariables.NonVolatile().LiveRecords == Live &&
             dxeboot::mVariables.NonVolatile().DeadRecords == Dead,
         "boot 2: the same %u variables and %u obsolete records as boot 1", Live, Dead);
}

}  // namespace

const Scenario kFlashScenarios[] = {
    {"flash-device",
     "the CFI flash devices: the layout, programs, read-back and erases on the variables device",
     FlashDeviceScenario},
    {"flash-readonly",
     "a write-protected variables device: programs and erases fail with the status error bits",
     FlashReadOnlyScenario},
    {"vars-readonly",
     "the variable store on a write-protected blank device: reported, and cfgpanel boots as "
     "without a preference",
     StoreReadOnlyScenario},
    {"vars-damaged",
     "a variables file that holds no store: reported and formatted, and cfgpanel boots as "
     "without a preference",
     StoreDamagedScenario},
    {"vars-damaged-record",
     "a store with a damaged record (sizes past the device, a bad checksum, two live copies): "
     "reported and repaired, what is valid kept and applied by cfgpanel, and the next boot "
     "starts without a write",
     StoreDamagedRecordScenario},
};
const UINTN kFlashScenarioCount = sizeof(kFlashScenarios) / sizeof(kFlashScenarios[0]);

}  // namespace keru::platform
