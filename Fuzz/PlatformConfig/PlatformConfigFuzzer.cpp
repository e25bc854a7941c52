// PlatformConfigRead with arbitrary variable sizes and bytes.
//
// Input: one byte of scenario (bits 0-1: the variable exists, does not exist, the first read
// fails, the second read fails; bit 2: the variable grows between the two reads), two bytes of
// variable size, then the variable's bytes (repeated to fill the size, zeros without any).
// The variable services are a stand-in that follows GetVariable's size protocol exactly and
// writes no more than the size it is given; pool memory is heap memory of exactly the
// requested size. Checked against the variable's rules: the status, the record (the first 8
// bytes, zero-filled when shorter), ResolutionPresent (exactly when 8 bytes or more), the
// record and elements untouched on failure, and no pool buffer left allocated.
#include <Fuzz/Support/HeapPool.h>
#include <Host/Machine/SimMachine.h>
#include <KeruPkg/cfgpanel/Platform.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

enum class Scenario : UINT8 { Exists, Missing, FirstReadFails, SecondReadFails };

struct Variable {
  Scenario Case = Scenario::Exists;
  bool Grows = false;
  std::vector<UINT8> Bytes;
  UINTN Reads = 0;
} TheVariable;

bool IsPlatformConfig(const CHAR16 *Name, const EFI_GUID *VendorGuid) {
  if (Name == nullptr || VendorGuid == nullptr ||
      std::memcmp(VendorGuid, &PlatformSettingsGuid, sizeof(EFI_GUID)) != 0) {
    return false;
  }
  for (UINTN Index = 0;; ++Index) {
    if (Name[Index] != kPlatformConfigName[Index]) {
      return false;
    }
    if (Name[Index] == 0) {
      return true;
    }
  }
}

EFI_STATUS EFIAPI GetVariable(const CHAR16 *Name, const EFI_GUID *VendorGuid, UINT32 *Attributes,
                              UINTN *DataSize, void *Data) {
  const UINTN Read = ++TheVariable.Reads;
  if (DataSize == nullptr || !IsPlatformConfig(Name, VendorGuid) ||
      TheVariable.Case == Scenario::Missing) {
    return EFI_NOT_FOUND;
  }
  if ((TheVariable.Case == Scenario::FirstReadFails && Read == 1) ||
      (TheVariable.Case == Scenario::SecondReadFails && Read == 2)) {
    return EFI_DEVICE_ERROR;
  }
  if (TheVariable.Grows && Read == 2) {
    TheVariable.Bytes.push_back(0x5A);
  }
  if (*DataSize < TheVariable.Bytes.size()) {
    *DataSize = TheVariable.Bytes.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Data == nullptr && !TheVariable.Bytes.empty()) {
    return EFI_INVALID_PARAMETER;
  }
  // Exactly the variable's bytes, into a buffer the caller claims is *DataSize long.
  if (!TheVariable.Bytes.empty()) {
    std::memcpy(Data, TheVariable.Bytes.data(), TheVariable.Bytes.size());
  }
  *DataSize = TheVariable.Bytes.size();
  if (Attributes != nullptr) {
    *Attributes = kPlatformConfigAttributes;
  }
  return EFI_SUCCESS;
}

[[noreturn]] void Fail(const char *What) {
  std::fprintf(stderr, "platformconfig fuzz: %s (variable of %zu bytes)\n", What,
               TheVariable.Bytes.size());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static EFI_RUNTIME_SERVICES Runtime = [] {
    EFI_RUNTIME_SERVICES Table{};
    Table.GetVariable = GetVariable;
    return Table;
  }();
  gRT = &Runtime;
  gBS = keru::fuzz::HeapBootServices();
  if (Size < 3) {
    return 0;
  }
  TheVariable = {};
  TheVariable.Case = static_cast<Scenario>(Data[0] & 3);
  TheVariable.Grows = (Data[0] & 4) != 0;
  const size_t VariableSize = Data[1] | (Data[2] << 8);
  TheVariable.Bytes.resize(VariableSize);
  for (size_t Index = 0; Index < VariableSize; ++Index) {
    TheVariable.Bytes[Index] = Size > 3 ? Data[3 + Index % (Size - 3)] : 0;
  }
  const std::vector<UINT8> Stored = TheVariable.Bytes;

  PlatformConfigRecord Record;
  std::memset(&Record, 0xEE, sizeof(Record));
  ConfigElements Elements = 0xDEADBEEF;
  EFI_STATUS Status = EFI_SUCCESS;
  try {
    Status = PlatformConfigRead(&Record, &Elements);
  } catch (const sim::DeadLoopReached &Stop) {
    std::fprintf(stderr, "console: %s\n", Stop.Console.c_str());
    Fail("a check failed");
  }
  if (!keru::fuzz::LivePoolBuffers().empty()) {
    Fail("a pool buffer was left allocated");
  }

  // What the variable's rules say, given what the reads answered.
  EFI_STATUS Expected = EFI_SUCCESS;
  if (TheVariable.Case == Scenario::Missing) {
    Expected = EFI_NOT_FOUND;
  } else if (TheVariable.Case == Scenario::FirstReadFails) {
    Expected = EFI_DEVICE_ERROR;
  } else if (!Stored.empty() && TheVariable.Case == Scenario::SecondReadFails) {
    Expected = EFI_DEVICE_ERROR;
  } else if (!Stored.empty() && TheVariable.Grows) {
    Expected = EFI_BUFFER_TOO_SMALL;
  }
  if (Status != Expected) {
    Fail("the status differs from the variable's rules");
  }
  if (EFI_ERROR(Status)) {
    PlatformConfigRecord Untouched;
    std::memset(&Untouched, 0xEE, sizeof(Untouched));
    if (std::memcmp(&Record, &Untouched, sizeof(Record)) != 0 || Elements != 0xDEADBEEF) {
      Fail("a failed read wrote the record or the elements");
    }
    return 0;
  }
  UINT8 Want[sizeof(PlatformConfigRecord)] = {};
  if (!Stored.empty()) {
    std::memcpy(Want, Stored.data(), Stored.size() < sizeof(Want) ? Stored.size() : sizeof(Want));
  }
  if (std::memcmp(&Record, Want, sizeof(Want)) != 0) {
    Fail("the record is not the variable's first 8 bytes, zero-filled");
  }
  if (Elements != (Stored.size() >= sizeof(PlatformConfigRecord) ? ResolutionPresent : 0)) {
    Fail("ResolutionPresent does not follow the variable's size");
  }
  return 0;
}
