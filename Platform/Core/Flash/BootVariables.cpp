// The variable store of a boot (BootVariables.h).
#include "Flash/BootVariables.h"

#include "Machine/Console.h"

namespace keru::platform {
namespace {

constinit FlashVariables mFlashVariables = {};

void LogReportLine(void *, const CHAR8 *Line) {
  Log("%s\n", (const char *)Line);
}

}  // namespace

void ReportHolding(varstore::Store &Store) {
  UINT32 Width = 0, Height = 0;
  if (!Store.Ready) {
    Log("variable store: not ready; this boot has no variables\n");
  } else if (ReadPlatformConfig(Store, &Width, &Height)) {
    Log("variable store: PlatformConfig holds %ux%u\n", Width, Height);
  } else {
    Log("variable store: no PlatformConfig\n");
  }
}

void AttachFlashToDxe(dxe::VariableStore &Variables) {
  mFlashVariables = {};
  mFlashVariables.Flash = VariableFlash();
  Variables.UseFlash(CfiFlashDevice(&mFlashVariables.Flash), LogReportLine, nullptr);
}

varstore::Store &StartVariableStore() {
  mFlashVariables = {};
  mFlashVariables.Flash = VariableFlash();
  const FlashDevice Device = CfiFlashDevice(&mFlashVariables.Flash);
  varstore::Store &Store = mFlashVariables.Store;
  varstore::Initialize(&Store, Device, LogReportLine, nullptr);
  ReportHolding(Store);
  return Store;
}

FlashVariables &BootFlashVariables() {
  return mFlashVariables;
}

bool ReadPlatformConfig(varstore::Store &Store, UINT32 *Width, UINT32 *Height, UINT32 *Attributes) {
  UINT32 Value[2] = {};
  UINTN Size = sizeof(Value);
  UINT32 Stored = 0;
  if (varstore::GetVariable(&Store, kPlatformConfigVariable, &kPlatformSettingsVendorGuid, &Stored,
                            &Size, Value) != EFI_SUCCESS ||
      Size != sizeof(Value)) {
    return false;
  }
  *Width = Value[0];
  *Height = Value[1];
  if (Attributes != nullptr) {
    *Attributes = Stored;
  }
  return true;
}

}  // namespace keru::platform
