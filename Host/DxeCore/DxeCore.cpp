// The DXE double's system table and its construction (each service group fills its own slots:
// MemoryServices, EventServices, ProtocolServices, ImageServices, Pcd, Variables for the
// runtime services), the platform protocols, and failure injection for every service.
#include <Host/DxeCore/DxeCore.h>
#include <Host/DxeCore/ServiceSupport.h>

namespace dxe {

// Brings one core to life, publishes its platform protocols and decides, call by call, whether a
// service is to fail. Construction makes the core active, prepares the heap, drops volatile
// variables, fills the tables and then installs the protocols, whose interfaces point into the
// core itself. The service functions ask TakeFailure, which counts the call and consumes the plan
// that FailService stored.
DxeCore *DxeCore::ActiveCore = nullptr;

// ---------------------------------------------------------------------------------------------
// Construction

DxeCore::DxeCore(void *HeapBase, UINTN HeapSize, VariableStore &Variables) : Store(Variables) {
  // Cores nest: if B is built while A is active, destroying B makes A active again.
  PreviousCore = ActiveCore;
  ActiveCore = this;
  Heap.Initialize(HeapBase, HeapSize);
  // A reset keeps only what the variable store holds in non-volatile storage.
  Store.DropVolatile();
  // The interfaces are filled before installation publishes their addresses.
  BuildTables();
  InstallPlatformProtocols();
}

DxeCore::~DxeCore() {
  for (PackageListRecord &List : Lists) {
    if (List.InUse) {
      ReleasePackages(List);
    }
  }
  ActiveCore = PreviousCore;
}

void DxeCore::BuildTables() {
  // Clearing first leaves null every slot that the fill functions do not set.
  ZeroBytes(&Boot, sizeof(Boot));
  Boot.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  Boot.Hdr.Revision = 0x00020046;
  Boot.Hdr.HeaderSize = sizeof(Boot);
  FillMemoryServices(Boot);
  FillEventServices(Boot);
  FillProtocolServices(Boot);

  ZeroBytes(&Runtime, sizeof(Runtime));
  Runtime.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  Runtime.Hdr.Revision = 0x00020046;
  Runtime.Hdr.HeaderSize = sizeof(Runtime);
  FillRuntimeServices(Runtime);

  ZeroBytes(&System, sizeof(System));
  System.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  System.Hdr.Revision = 0x00020046;
  System.Hdr.HeaderSize = sizeof(System);
  System.FirmwareVendor = u"KERU DXE double";
  System.BootServices = &Boot;
  System.RuntimeServices = &Runtime;

  FillHiiDatabase(Database);
  FillHiiString(Strings);
  FillHiiConfigRouting(Routing);
  FillPcd(Pcd);
  FillDevicePathUtilities(DevicePathUtilities);
}

void DxeCore::InstallPlatformProtocols() {
  struct {
    const EFI_GUID *Protocol;
    void *Interface;
  } const Platform[] = {
      {&gEfiHiiDatabaseProtocolGuid, &Database},
      {&gEfiHiiStringProtocolGuid, &Strings},
      {&gEfiHiiConfigRoutingProtocolGuid, &Routing},
      {&gEfiDevicePathUtilitiesProtocolGuid, &DevicePathUtilities},
      {&gPcdProtocolGuid, &Pcd},
  };
  for (const auto &Entry : Platform) {
    // A null handle asks for a new one, so the protocols do not share a handle.
    EFI_HANDLE Handle = nullptr;
    InstallPairs(&Handle, &Entry.Protocol, const_cast<void *const *>(&Entry.Interface), 1);
  }
}

// Removes the first instance found in slot order; FALSE means that none is installed or that the
// removal was refused.
BOOLEAN DxeCore::UninstallPlatformProtocol(const EFI_GUID &Protocol) {
  for (HandleRecord &Handle : Handles) {
    if (!Handle.InUse) {
      continue;
    }
    for (InterfaceRecord &Entry : Handle.Interfaces) {
      if (Entry.InUse && SameGuid(Entry.Protocol, Protocol)) {
        const EFI_GUID *Guid = &Protocol;
        return UninstallPairs(&Handle, &Guid, &Entry.Interface, 1) == EFI_SUCCESS;
      }
    }
  }
  return FALSE;
}

// ---------------------------------------------------------------------------------------------
// Failure injection

void DxeCore::FailService(Service Which, EFI_STATUS Status, UINT32 Skip, UINT32 Times) {
  // Each service has one plan, so a new call replaces what was left of the old one.
  Failures[static_cast<UINT32>(Which)] = {Skip, Times, Status};
}

// Disarms the plans but leaves the call counts as they are.
void DxeCore::ClearFailures() {
  for (FailurePlan &Plan : Failures) {
    Plan = {};
  }
}

BOOLEAN DxeCore::TakeFailure(Service Which, EFI_STATUS *Status) {
  const UINT32 Index = static_cast<UINT32>(Which);
  // Counted before the plan is consulted, so calls made to fail are included.
  ++CallCounts[Index];
  FailurePlan &Plan = Failures[Index];
  if (Plan.Times == 0) {
    return FALSE;
  }
  // With Skip 2 and Times 1, calls one and two pass, the third fails, and Times reaches 0, so the
  // fourth passes again. Status is written only for the failing call.
  if (Plan.Skip > 0) {
    --Plan.Skip;
    return FALSE;
  }
  --Plan.Times;
  *Status = Plan.Status;
  return TRUE;
}

}  // namespace dxe
